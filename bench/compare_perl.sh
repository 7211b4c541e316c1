#!/usr/bin/env bash
# Replace-all of \d+ by ◆ over 8 MB (and 16 MB) of mixed text: quorvel-run
# against perl on the same file, best of five runs each. Builds a release
# build first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target quorvel-run replace_bench >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Mixed text like the benchmark binary's: words, GBK characters, digit runs
# and CR LF breaks, about 900,000 digit runs in 8 MB.
make_text() {
  perl -e 'srand(42); my @w = ("alpha","re","x","test","\xD6\xD0\xCE\xC4","\xB2\xE2\xCA\xD4","\r\n",", ");
    my $n = shift; my $t = "";
    while (length($t) < $n) { $t .= $w[int(rand(8))] . " "; if (rand() < 0.62) { $t .= int(rand(10)) for 1 .. 1 + int(rand(4)); } }
    print substr($t, 0, $n);' "$1" >"$2"
}

best_of_five() {
  local best=""
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t=$2-$1; if ($3=="" || t<$3) print t; else print $3}')
  done
  echo "$best"
}

for mb in 8 16; do
  make_text $((mb * 1024 * 1024)) "$tmp/text$mb"
  matches=$(grep -aoE '[0-9]+' "$tmp/text$mb" | wc -l)
  q=$(best_of_five build/release/tools/quorvel-run --raw --no-steps '\d+' "$tmp/text$mb")
  p=$(best_of_five perl -0777 -pe 's/\d+/\xA1\xF4/g' "$tmp/text$mb")
  # Both must produce the same text (quorvel-run adds the memo's final CR LF).
  cmp -s <(build/release/tools/quorvel-run --raw --no-steps '\d+' "$tmp/text$mb") \
         <(perl -0777 -pe 's/\d+/\xA1\xF4/g; $_ .= "\r\n"' "$tmp/text$mb") || { echo "outputs differ"; exit 1; }
  printf '%2d MB, %d matches: quorvel-run %.3f s, perl %.3f s\n' "$mb" "$matches" "$q" "$p"
done
build/release/bench/replace_bench --benchmark_min_time=1
