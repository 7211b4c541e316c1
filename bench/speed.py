#!/usr/bin/env python3
"""Replace-all of \\d+ by the diamond over mixed text, side by side in one run.

    python3 bench/speed.py [--mb 16] [--runs 7] [--build build/release]

Builds quorvel-run and the yardstick limit_replace (Release), writes the test
texts, checks that every program gives the same bytes, then times pairs of
whole processes run one after the other (A B A B ...), CPU time (user + sys)
of each run from the kernel's accounting, and prints the median of the ratios
of the pairs, with each program's peak memory:

    quorvel-run --raw / perl -0777 -pe 's/\\d+/<diamond>/g'
    quorvel-run --raw / limit_replace                    (the floor on this engine)
    quorvel-run --raw --group 0 / limit_replace --steps  (step lines)
    quorvel-run (UTF-8) / quorvel-run --raw
    quorvel-run --raw at 2n / at n                        (growth)

The machine may be shared and noisy: trust the medians of ratios, not one run.
"""
import argparse
import hashlib
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIAMOND_GBK = b"\xA1\xF4"


def mixed_text(size):
    """ASCII words, GBK characters, digit runs and CR LF breaks; about one
    digit run per 9 bytes. Cut at a character boundary."""
    rng = random.Random(42)
    words = [b"alpha", b"re", b"x", b"test", b"\xD6\xD0\xCE\xC4", b"\xB2\xE2\xCA\xD4", b"\r\n", b", "]
    parts, length = [], 0
    while length < size:
        piece = words[rng.randrange(8)] + b" "
        if rng.random() < 0.62:
            piece += "".join(str(rng.randrange(10)) for _ in range(1 + rng.randrange(4))).encode()
        parts.append(piece)
        length += len(piece)
    text = b"".join(parts)[:size]
    text.decode("gbk")  # a cut in the middle of a character would fail here
    return text


def run_once(cmd, stdout=subprocess.DEVNULL):
    """CPU seconds (user + sys) and peak resident MiB of one run."""
    proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(cmd)}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def paired(a, b, runs):
    """Median of the ratios A/B over `runs` pairs, with each side's median
    CPU time and peak memory."""
    run_once(a)
    run_once(b)
    ratios, ta, tb, ma, mb = [], [], [], [], []
    for _ in range(runs):
        ca, pa = run_once(a)
        cb, pb = run_once(b)
        ratios.append(ca / cb)
        ta.append(ca)
        tb.append(cb)
        ma.append(pa)
        mb.append(pb)
    return statistics.median(ratios), statistics.median(ta), statistics.median(tb), max(ma), max(mb)


def output_of(cmd, suffix=b"", stdin=None):
    """The digest and length of what the command prints, followed by
    `suffix`; with `stdin`, another command's output is piped into it."""
    digest = hashlib.sha256()
    length = 0
    feeder = subprocess.Popen(stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) if stdin else None
    with subprocess.Popen(cmd, stdin=feeder.stdout if feeder else None, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL) as proc:
        if feeder:
            feeder.stdout.close()
        for chunk in iter(lambda: proc.stdout.read(1 << 20), b""):
            digest.update(chunk)
            length += len(chunk)
    if feeder:
        feeder.wait()
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {cmd}")
    digest.update(suffix)
    return digest.hexdigest(), length + len(suffix)


def helper_mode():
    """The jobs of the child processes; True when one was done."""
    if len(sys.argv) >= 2 and sys.argv[1] == "--make-texts":
        tmp, mb = sys.argv[2], int(sys.argv[3])
        for name, size in (("n", mb << 20), ("2n", 2 * mb << 20)):
            with open(os.path.join(tmp, f"text-{name}.gbk"), "wb") as f:
                f.write(mixed_text(size))
        with open(os.path.join(tmp, "text-n.gbk"), "rb") as f, open(os.path.join(tmp, "text-n.utf8"), "wb") as g:
            g.write(f.read().decode("gbk").encode("utf-8"))
        return True
    if len(sys.argv) >= 2 and sys.argv[1] == "--gbk-to-utf8":
        sys.stdout.buffer.write(sys.stdin.buffer.read().decode("gbk").encode("utf-8"))
        return True
    if len(sys.argv) >= 3 and sys.argv[1] == "--count-matches":
        with open(sys.argv[2], "rb") as f:
            print(sum(1 for _ in re.finditer(rb"\d+", f.read())))
        return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mb", type=int, default=16, help="text size n in MiB (growth compares 2n with n)")
    parser.add_argument("--runs", type=int, default=7, help="pairs per figure (at least 5)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")

    subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j2", "--target", "quorvel-run", "limit_replace"], check=True,
                   stdout=subprocess.DEVNULL)
    qrun = os.path.join(args.build, "tools", "quorvel-run")
    limit = os.path.join(args.build, "bench", "limit_replace")

    with tempfile.TemporaryDirectory() as tmp:
        n = args.mb << 20
        # Texts and expected outputs are made by child processes: this one
        # stays small, since a run's peak memory counts the memory of the
        # process it was forked from (the kernel keeps the largest figure
        # across exec).
        subprocess.run([sys.executable, __file__, "--make-texts", tmp, str(args.mb)], check=True)
        files = {"n": os.path.join(tmp, "text-n.gbk"), "2n": os.path.join(tmp, "text-2n.gbk")}
        text = files["n"]
        utf8 = os.path.join(tmp, "text-n.utf8")

        raw = [qrun, "--raw", "--no-steps", r"\d+", text]
        raw2n = [qrun, "--raw", "--no-steps", r"\d+", files["2n"]]
        steps = [qrun, "--raw", "--group", "0", r"\d+", text]
        utf = [qrun, "--no-steps", r"\d+", utf8]
        perl = ["perl", "-0777", "-pe", r"s/\d+/\xA1\xF4/g", text]
        # The template's two bytes go to the yardstick as they are.
        lim = [os.fsencode(limit), rb"\d+", DIAMOND_GBK, os.fsencode(text)]
        lim_steps = [os.fsencode(limit), b"--steps", rb"\d+", DIAMOND_GBK, os.fsencode(text)]

        # Same bytes everywhere (quorvel-run ends its last line with CR LF).
        out_raw = output_of(raw)
        out_steps = output_of(steps)
        out_utf = output_of(utf)
        checks = [
            ("perl", output_of(perl, b"\r\n") == out_raw),
            ("limit", output_of(lim) == out_raw),
            ("limit --steps", output_of(lim_steps) == out_steps),
            ("UTF-8 mode", output_of([sys.executable, __file__, "--gbk-to-utf8"], stdin=raw) == out_utf),
        ]
        for name, same in checks:
            if not same:
                sys.exit(f"outputs differ: quorvel-run and {name}")
        in_out = {
            "raw": os.path.getsize(text) + out_raw[1],
            "steps": os.path.getsize(text) + out_steps[1],
            "utf": os.path.getsize(utf8) + out_utf[1],
            "2n": os.path.getsize(files["2n"]) + output_of(raw2n)[1],
        }
        matches = int(subprocess.run([sys.executable, __file__, "--count-matches", text], check=True,
                                     stdout=subprocess.PIPE).stdout)
        print(f"Replace-all of \\d+ over {args.mb} MiB of mixed text ({matches} matches); "
              f"{args.runs} pairs each, CPU time, median of the pair ratios.")
        rows = [
            ("quorvel-run --raw / perl", raw, perl, 0.65, "raw", None),
            ("quorvel-run --raw / limit", raw, lim, 1.15, "raw", None),
            ("steps (--group 0) / limit --steps", steps, lim_steps, 1.0, "steps", None),
            ("UTF-8 mode / raw mode", utf, raw, 1.5, "utf", "raw"),
            (f"t(2n) / t(n), n = {args.mb} MiB", raw2n, raw, 2.2, "2n", "raw"),
        ]
        print(f"{'figure':36} {'ratio':>6} {'goal':>6}   {'A cpu s':>8} {'B cpu s':>8}   "
              f"{'A peak MiB':>10} {'B peak MiB':>10}  {'A peak/(in+out)':>15}")
        for label, a, b, goal, a_io, _ in rows:
            ratio, ta, tb, pa, pb = paired(a, b, args.runs)
            mark = "ok" if ratio <= goal else "OVER"
            print(f"{label:36} {ratio:6.3f} {goal:6.2f}   {ta:8.3f} {tb:8.3f}   {pa:10.1f} {pb:10.1f}  "
                  f"{pa * 2**20 / in_out[a_io]:15.2f}  {mark}")
        print("Peak memory goal: at most 2.5 x (input + output) for quorvel-run.")


if __name__ == "__main__":
    if not helper_mode():
        main()
