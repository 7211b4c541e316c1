#!/usr/bin/env python3
"""Replace-all side by side with the yardstick, case by case, in one run.

    python3 bench/speed.py [--mb 16] [--runs 7] [--build build/release]
                           [--only NAME] [--keep DIR] [--no-growth]

Builds quorvel-run and the yardstick limit_replace (Release), writes the test
texts, checks that both give the same bytes on every case, then times pairs
of whole processes run one after the other (A B A B ...), CPU time (user +
sys) of each run from the kernel's accounting, and prints the median of the
ratios of the pairs, with each program's peak memory against its input and
output.

The yardstick (bench/limit_replace.cpp) is the raw engine loop with every
memory advantage quorvel-run has: large pages on the text and the output,
one output reservation, the output written once, step lines streamed.

Figures (each quorvel-run --raw against the yardstick on the same pattern,
unless said):
    \\d+ where the output is longer than the input, and where it is shorter
    step lines of \\d+ (--group 0) against the yardstick's step mode
    (?i)error on log text; a 20-word alternation; (\\w+)@(\\w+)\\.com -> $2 at $1
    with step lines of group 1; (?<=\\d)\\s+; [\\x81-\\xFE][\\x40-\\xFE] on
    Chinese text; ^.*$ with preMultiLine over 1,000,000 lines; a no-match scan
    over 4n; (\\w)\\1
    UTF-8 mode against raw mode on Chinese text (quorvel-run against itself)
    t(2n) / t(n) of every case (growth), and the output cliff: n of "a" with
    70 against 60 single "x" replaced by "yy"
    \\d+ against perl -0777 -pe

--keep DIR keeps the texts there (for timing by hand). The machine may be
shared and noisy: trust the medians of ratios, not one run.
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
WORDS20 = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"foxtrot", b"golf", b"hotel", b"india", b"juliet",
           b"kilo", b"lima", b"mike", b"november", b"oscar", b"papa", b"quebec", b"romeo", b"sierra", b"tango"]


def mixed_text(size, max_digits, seed=42):
    """ASCII words, GBK characters, digit runs of 1 to max_digits digits and
    CR LF breaks; about one digit run per 9 bytes. Cut at a character
    boundary."""
    rng = random.Random(seed)
    words = [b"alpha", b"re", b"x", b"test", b"\xD6\xD0\xCE\xC4", b"\xB2\xE2\xCA\xD4", b"\r\n", b", "]
    digits = [str(d).encode() for d in range(10)]
    parts, length = [], 0
    while length < size:
        piece = words[rng.randrange(8)] + b" "
        if rng.random() < 0.62:
            piece += b"".join(digits[rng.randrange(10)] for _ in range(1 + rng.randrange(max_digits)))
        parts.append(piece)
        length += len(piece)
    return cut_gbk(b"".join(parts), size)


def cut_gbk(text, size):
    text = text[:size]
    while True:
        try:
            text.decode("gbk")
            return text
        except UnicodeDecodeError:
            text = text[:-1]


def word_list(rng, count):
    syllables = [b"ka", b"lo", b"mi", b"ne", b"ru", b"sa", b"to", b"vi", b"wen", b"xu", b"yo", b"zer", b"pa", b"qi"]
    return [b"".join(rng.choice(syllables) for _ in range(1 + rng.randrange(4))) for _ in range(count)]


def words_text(size, seed, emails=0.0, alternation=0.0):
    """Lower-case words, blanks, commas and CR LF breaks; with `emails`, that
    share of words is an address name@host.com; with `alternation`, that share
    is one of the 20 words of the alternation case."""
    rng = random.Random(seed)
    vocabulary = word_list(rng, 500)
    parts, length, column = [], 0, 0
    while length < size:
        r = rng.random()
        if r < emails:
            w = rng.choice(vocabulary) + b"@" + rng.choice(vocabulary) + b".com"
        elif r < emails + alternation:
            w = rng.choice(WORDS20)
        else:
            w = rng.choice(vocabulary)
        column += 1
        sep = b"\r\n" if column % 12 == 0 else (b", " if rng.random() < 0.05 else b" ")
        parts.append(w + sep)
        length += len(w) + len(sep)
    return b"".join(parts)[:size]


def log_text(size, seed=7):
    """Log lines; about one in twenty says error in some letter case."""
    rng = random.Random(seed)
    levels = [b"INFO", b"DEBUG", b"WARN", b"INFO", b"TRACE"]
    errors = [b"ERROR", b"error", b"Error"]
    vocabulary = word_list(rng, 300)
    parts, length = [], 0
    n = 0
    while length < size:
        n += 1
        level = rng.choice(errors) if rng.random() < 0.05 else rng.choice(levels)
        line = b"2026-12-16 %02d:%02d:%02d.%03d [%s] %s: %s %s id=%d\r\n" % (
            n // 3600 % 24, n // 60 % 60, n % 60, n % 1000, level, rng.choice(vocabulary),
            rng.choice(vocabulary), rng.choice(vocabulary), rng.randrange(100000))
        parts.append(line)
        length += len(line)
    return b"".join(parts)[:size]


def chinese_text(size, seed=3):
    """Mostly two-byte GB2312 characters, with punctuation, digits and CR LF."""
    rng = random.Random(seed)
    chars = [bytes([lead, trail]) for lead in range(0xB0, 0xD8) for trail in range(0xA1, 0xFF)
             if not (lead == 0xD7 and trail > 0xF9)]
    parts, length = [], 0
    while length < size:
        piece = b"".join(rng.choice(chars) for _ in range(2 + rng.randrange(12)))
        r = rng.random()
        piece += b"\xA3\xAC" if r < 0.5 else (b"\xA1\xA3\r\n" if r < 0.7 else str(rng.randrange(1000)).encode())
        parts.append(piece)
        length += len(piece)
    return cut_gbk(b"".join(parts), size)


def lines_text(count, seed=5):
    """`count` short lines, CR LF after each."""
    rng = random.Random(seed)
    vocabulary = word_list(rng, 200)
    return b"".join(rng.choice(vocabulary) + b" " + rng.choice(vocabulary) + b"\r\n" for _ in range(count))


def a_with_x(size, xs):
    """`size` bytes of "a" with `xs` single "x" spread evenly."""
    text = bytearray(b"a" * size)
    for k in range(xs):
        text[(k + 1) * size // (xs + 1)] = ord("x")
    return bytes(text)


# name -> (generator, size factor of n)
TEXTS = {
    "mixed": (lambda n: mixed_text(n, 4), 1),
    "mixed1": (lambda n: mixed_text(n, 1, seed=43), 1),
    "log": (log_text, 1),
    "alt": (lambda n: words_text(n, 11, alternation=0.04), 1),
    "mail": (lambda n: words_text(n, 12, emails=0.01), 1),
    "chinese": (chinese_text, 1),
    "lines": (None, 1),  # 1,000,000 lines whatever n is
    "scan": (lambda n: words_text(n, 13), 4),
    "words": (lambda n: words_text(n, 14), 1),
    "a60": (lambda n: a_with_x(n, 60), 1),
    "a70": (lambda n: a_with_x(n, 70), 1),
}

# name, text, pattern, template, quorvel-run options, step group or None
CASES = [
    ("\\d+ (output longer)", "mixed1", rb"\d+", DIAMOND_GBK, None, None),
    ("\\d+ (output shorter)", "mixed", rb"\d+", DIAMOND_GBK, None, None),
    ("\\d+ step lines", "mixed", rb"\d+", DIAMOND_GBK, None, 0),
    ("(?i)error on log text", "log", rb"(?i)error", DIAMOND_GBK, None, None),
    ("20-word alternation", "alt", b"|".join(WORDS20), DIAMOND_GBK, None, None),
    ("(\\w+)@(\\w+)\\.com, steps of 1", "mail", rb"(\w+)@(\w+)\.com", b"$2 at $1", None, 1),
    ("(?<=\\d)\\s+", "mixed", rb"(?<=\d)\s+", DIAMOND_GBK, None, None),
    ("[\\x81-\\xFE][\\x40-\\xFE] Chinese", "chinese", rb"[\x81-\xFE][\x40-\xFE]", DIAMOND_GBK, None, None),
    ("^.*$ preMultiLine, 1e6 lines", "lines", rb"^.*$", DIAMOND_GBK, "preMultiLine", None),
    ("no-match scan over 4n", "scan", rb"(\w+)@(\w+)\.org", DIAMOND_GBK, None, None),
    ("(\\w)\\1", "words", rb"(\w)\1", DIAMOND_GBK, None, None),
]


def run_once(cmd, stdout=subprocess.DEVNULL):
    """CPU seconds (user + sys) and peak resident MiB of one run."""
    proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {cmd}")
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


def text_path(folder, name, scale):
    return os.path.join(folder, f"{name}-{scale}.gbk")


def helper_mode():
    """The jobs of the child processes; True when one was done."""
    if len(sys.argv) >= 2 and sys.argv[1] == "--make-texts":
        folder, mb, names = sys.argv[2], int(sys.argv[3]), sys.argv[4].split(",")
        for name in names:
            make, factor = TEXTS[name]
            for scale in (1, 2):
                path = text_path(folder, name, scale)
                if os.path.exists(path):
                    continue
                with open(path, "wb") as f:
                    f.write(lines_text(1_000_000 * scale) if make is None else make((mb << 20) * factor * scale))
        chinese = text_path(folder, "chinese", 1)
        if "chinese" in names and not os.path.exists(chinese + ".utf8"):
            with open(chinese, "rb") as f, open(chinese + ".utf8", "wb") as g:
                g.write(f.read().decode("gbk").encode("utf-8"))
        return True
    if len(sys.argv) >= 2 and sys.argv[1] == "--gbk-to-utf8":
        sys.stdout.buffer.write(sys.stdin.buffer.read().decode("gbk").encode("utf-8"))
        return True
    return False


def commands(qrun, limit, case, path):
    """quorvel-run --raw and the yardstick for one case over one text."""
    _, _, pattern, template, options, group = case
    q = [os.fsencode(qrun), b"--raw", b"--template", template]
    y = [os.fsencode(limit)]
    if options:
        q += [b"--options", options.encode()]
        y += [b"--multiline"]
    if group is None:
        q += [b"--no-steps"]
    else:
        q += [b"--group", str(group).encode()]
        y += [b"--steps=%d" % group]
    return q + [b"--", pattern, os.fsencode(path)], y + [pattern, template, os.fsencode(path)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mb", type=int, default=16, help="text size n in MiB (growth compares 2n with n)")
    parser.add_argument("--runs", type=int, default=7, help="pairs per figure (at least 5)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--only", help="only the figures whose name contains this (UTF-8, x -> yy, perl too)")
    parser.add_argument("--keep", help="make and keep the texts in this folder")
    parser.add_argument("--no-growth", action="store_true", help="leave out the t(2n) / t(n) figures")
    args = parser.parse_args()
    if args.runs < 5:
        parser.error("--runs must be at least 5")

    subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j2", "--target", "quorvel-run", "limit_replace"], check=True,
                   stdout=subprocess.DEVNULL)
    qrun = os.path.join(args.build, "tools", "quorvel-run")
    limit = os.path.join(args.build, "bench", "limit_replace")
    def wanted(label):
        return not args.only or args.only in label

    cases = [c for c in CASES if wanted(c[0])]
    utf8_label, cliff_label, perl_label = "UTF-8 mode / raw, Chinese text", "x -> yy: 70 x / 60 x", "\\d+ / perl"

    with tempfile.TemporaryDirectory() as tmp:
        folder = args.keep or tmp
        os.makedirs(folder, exist_ok=True)
        names = sorted({c[1] for c in cases} | ({"chinese"} if wanted(utf8_label) else set()) |
                       ({"a60", "a70"} if wanted(cliff_label) else set()) | ({"mixed"} if wanted(perl_label) else set()))
        # Texts are made by a child process: this one stays small, since a
        # run's peak memory counts the memory of the process it was forked
        # from (the kernel keeps the largest figure across exec).
        subprocess.run([sys.executable, __file__, "--make-texts", folder, str(args.mb), ",".join(names)], check=True)

        print(f"Replace-all, n = {args.mb} MiB; {args.runs} pairs each, CPU time, median of the pair ratios.")
        print(f"{'figure':40} {'ratio':>6} {'goal':>5}   {'A cpu s':>8} {'B cpu s':>8}   "
              f"{'A peak MiB':>10} {'B peak MiB':>10}  {'A peak/(in+out)':>15}")

        def row(label, a, b, goal, in_out):
            ratio, ta, tb, pa, pb = paired(a, b, args.runs)
            mark = "ok" if ratio <= goal else "OVER"
            peak = pa * 2**20 / in_out
            print(f"{label:40} {ratio:6.3f} {goal:5.2f}   {ta:8.3f} {tb:8.3f}   {pa:10.1f} {pb:10.1f}  "
                  f"{peak:15.2f}  {mark}{'' if peak <= 2.5 else ' (peak over 2.5)'}", flush=True)

        for case in cases:
            path = text_path(folder, case[1], 1)
            q, y = commands(qrun, limit, case, path)
            out_q = output_of(q)
            if output_of(y) != out_q:
                sys.exit(f"outputs differ: quorvel-run and the yardstick on {case[0]}")
            goal = 1.0 if case[0].endswith("step lines") else (1.05 if case[0].startswith("\\d+") else 1.15)
            row(case[0] + " / yardstick", q, y, goal, os.path.getsize(path) + out_q[1])
            if not args.no_growth:
                q2, _ = commands(qrun, limit, case, text_path(folder, case[1], 2))
                row(f"  t(2n) / t(n)", q2, q, 2.1, os.path.getsize(text_path(folder, case[1], 2)) + output_of(q2)[1])

        if wanted(utf8_label):
            # UTF-8 mode: the same bytes as raw mode, converted.
            chinese = text_path(folder, "chinese", 1)
            raw = [qrun, "--raw", "--no-steps", r"\d+", chinese]
            utf = [qrun, "--no-steps", r"\d+", chinese + ".utf8"]
            out_utf = output_of(utf)
            if output_of([sys.executable, __file__, "--gbk-to-utf8"], stdin=raw) != out_utf:
                sys.exit("outputs differ: UTF-8 mode and raw mode")
            row(utf8_label, utf, raw, 1.3, os.path.getsize(chinese + ".utf8") + out_utf[1])

        if wanted(cliff_label):
            # The output cliff: ten more bytes of output must cost nothing.
            a60, a70 = text_path(folder, "a60", 1), text_path(folder, "a70", 1)
            x60 = [qrun, "--raw", "--no-steps", "--template", "yy", "x", a60]
            x70 = [qrun, "--raw", "--no-steps", "--template", "yy", "x", a70]
            row(cliff_label, x70, x60, 1.1, os.path.getsize(a70) + output_of(x70)[1])

        if wanted(perl_label):
            mixed = text_path(folder, "mixed", 1)
            perl = ["perl", "-0777", "-pe", r"s/\d+/\xA1\xF4/g", mixed]
            raw = [qrun, "--raw", "--no-steps", r"\d+", mixed]
            out_raw = output_of(raw)
            if output_of(perl, b"\r\n") != out_raw:
                sys.exit("outputs differ: quorvel-run and perl")
            row(perl_label, raw, perl, 0.65, os.path.getsize(mixed) + out_raw[1])
        print("Peak memory goal: at most 2.5 x (input + output) for quorvel-run.")


if __name__ == "__main__":
    if not helper_mode():
        main()
