#!/usr/bin/env bash
# Checks quorvel-run from the outside: standard output byte for byte, standard
# error and the exit status. QUORVEL_RUN names the binary.
set -u
run=${QUORVEL_RUN:?}
. "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"

# check NAME EXPECTED_STATUS EXPECTED_STDOUT(printf format) STDERR_PART -- ARGS... (stdin from $input)
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  printf '%s' "$input" | "$run" "$@" >"$tmp/out" 2>"$tmp/err"
  local status=$?
  printf "$want_out" >"$tmp/want"
  if [ "$status" -ne "$want_status" ] || ! cmp -s "$tmp/out" "$tmp/want" ||
     { [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$tmp/err"; }; then
    fail "$name (status $status, want $want_status)"
    echo "  stdout: $(od -An -c "$tmp/out" | head -3)"
    echo "  want:   $(od -An -c "$tmp/want" | head -3)"
    echo "  stderr: $(cat "$tmp/err")"
  else
    ok
  fi
}

input='a1b22c'
check "worked example" 0 '第 1次->1\r\n第 2次->22\r\na◆b◆c\r\n' "" -- '(\d+)'
check "no steps" 0 'a◆b◆c\r\n' "" -- --no-steps '(\d+)'
check "group 0 and a template" 0 '第 1次->1\r\n第 2次->22\r\na<1>b<22>c\r\n' "" -- --group 0 --template '<$0>' '\d+'
check "empty template" 0 'abc\r\n' "" -- --template '' --no-steps '\d'
check "options in any form" 0 'x1b22c\r\n' "" -- --options=foo,preCaseLess --template x --no-steps '^A'
check "blank pattern prints nothing" 0 '' "" -- '  '
check "pattern after --" 0 'a1b22x\r\n' "" -- --no-steps --template x -- '-?c'
check "compile error" 1 '' 'TRegexMatcher.Compile() - Error in regex at offset 4: missing )' -- '(abc'
check "number error" 1 '' "'x' is not a valid integer value" -- --group x '\d'
check "usage error" 2 '' 'unknown option' -- --bogus 'a'
check "no pattern" 2 '' 'no PATTERN' --
# A file or text fault is no usage mistake: no pointer to --help.
printf 'a\377' | "$run" b >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -qF 'not valid UTF-8 from byte 2 on' "$tmp/err" && ! grep -qF -- '--help' "$tmp/err" && ok ||
  fail "invalid UTF-8 input: $(cat "$tmp/err")"
# The place counts from the start of the input, however it was read: a bad
# byte far behind the first piece, and one in the pattern.
{ head -c 300001 /dev/zero | tr '\0' 'a'; printf '\344\270x'; } | "$run" b >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -qF 'not valid UTF-8 from byte 300002 on' "$tmp/err" && ok || fail "a bad byte far in: $(cat "$tmp/err")"
printf 'a' | "$run" "ab$(printf '\377')" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -qF 'PATTERN: The text is not valid UTF-8 from byte 3 on' "$tmp/err" && ok ||
  fail "a bad byte in the pattern: $(cat "$tmp/err")"
"$run" b /nonexistent/file >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] && grep -qF 'cannot read /nonexistent/file' "$tmp/err" && ! grep -qF -- '--help' "$tmp/err" && ok ||
  fail "missing file: $(cat "$tmp/err")"
# Chinese when the locale asks for it.
LANG=zh_CN.UTF-8 "$run" --bogus a </dev/null >/dev/null 2>"$tmp/err"
grep -qF '未知选项 --bogus' "$tmp/err" && grep -qF '请用“quorvel-run --help”查看用法。' "$tmp/err" && ok ||
  fail "usage in Chinese: $(cat "$tmp/err")"
LANG=zh_CN.UTF-8 "$run" --help >"$tmp/out" 2>&1
grep -qF '用法：quorvel-run [OPTIONS] [--] PATTERN [FILE]' "$tmp/out" &&
  grep -qF -- '--no-steps        不输出步骤行，只输出修改后的文本' "$tmp/out" &&
  grep -qF '（默认为 "◆"；可以为空）' "$tmp/out" && ! grep -q 'Usage' "$tmp/out" && ok ||
  fail "help in Chinese: $(head -c 300 "$tmp/out")"
LC_ALL=C LANG=zh_CN.UTF-8 "$run" --help >"$tmp/out" 2>&1
grep -qxF 'Usage: quorvel-run [OPTIONS] [--] PATTERN [FILE]' "$tmp/out" &&
  grep -qF 'replacement template (default "◆"; may be empty):' "$tmp/out" && ok ||
  fail "help in English: $(head -c 300 "$tmp/out")"
printf 'x\360\237\230\200' | LANG=zh_CN.UTF-8 "$run" x >/dev/null 2>"$tmp/err"
grep -qF '字符 U+1F600 不能用代码页 936（GBK）表示' "$tmp/err" && ok ||
  fail "a character the code page cannot hold, in Chinese: $(cat "$tmp/err")"

input='x'$(printf '\360\237\230\200')
check "text the code page cannot hold" 2 '' 'U+1F600' -- 'x'

input="x$(head -c 40 /dev/zero | tr '\0' a)"
# the output holds the replacement made before the give-up
check "engine gave up" 3 "y${input#x}\\r\\n" 'gave up' -- --no-steps --template y 'x|(a+)+\d'

input=$(printf 'a\r\nb')
check "lines stay CR LF" 0 'a\r\n◆\r\n' "" -- --no-steps 'b'

# UTF-8 input is converted as it is read, in pieces: a text of several
# pieces, its characters cut at every place a piece may end, from a file and
# from standard input, comes back byte for byte; a character the code page
# cannot hold far into the text is still refused, after a pattern's.
for lead in '' a ab; do
  perl -CS -e 'print $ARGV[0], "\x{4E2D}" x 50000, "\x{E9}\x{B7}" x 40000, "\x{672B}"' "$lead" >"$tmp/pieces"
  { cat "$tmp/pieces"; printf '\r\n'; } >"$tmp/want"
  "$run" --no-steps 'q' "$tmp/pieces" >"$tmp/out" 2>"$tmp/err" && cmp -s "$tmp/out" "$tmp/want" && ok ||
    fail "UTF-8 read in pieces from a file (lead '$lead'): $(cat "$tmp/err")"
  "$run" --no-steps 'q' <"$tmp/pieces" >"$tmp/out" 2>"$tmp/err" && cmp -s "$tmp/out" "$tmp/want" && ok ||
    fail "UTF-8 read in pieces from standard input (lead '$lead'): $(cat "$tmp/err")"
done
perl -CS -e 'print "\x{4E2D}" x 100000, "\x{0E01}", "\x{4E2D}" x 10' >"$tmp/pieces"
input=''
check "a character far into the text" 2 '' 'input: The character U+0E01 cannot be held' -- 'q' "$tmp/pieces"
check "the pattern's fault first" 2 '' 'PATTERN: The character U+0E01' -- "$(printf '\340\270\201')" "$tmp/pieces"
printf '\340\202\267' >"$tmp/overlong"  # · in three bytes, which UTF-8 forbids
check "an overlong form is no UTF-8" 2 '' 'input: The text is not valid UTF-8 from byte' -- 'q' "$tmp/overlong"

# --raw: bytes of code page 936 in and out (第 = B5 DA, ◆ = A1 F4)
input=$(printf '\326\320\326\320')
check "raw bytes" 0 '\265\332 1\264\316->\326\320\r\n\265\332 2\264\316->\326\320\r\n\241\364\241\364\r\n' "" -- --raw '(\326\320)'
input='中'
check "half a character shown as escape" 0 '\\xD6\r\n' 'use --raw' -- --no-steps --template '' '\xd0'

printf 'q1' >"$tmp/file"
input=''
check "file argument" 0 'q◆\r\n' "" -- --no-steps '\d' "$tmp/file"
check "missing file" 2 '' 'cannot read' -- 'a' "$tmp/none"

# A run that would take hours: --timeout stops it with the output so far
# (the match before the long search stays replaced).
ab=$(perl -e 'print "ab" x 300000')
input="x$ab"
check "timeout stops a long run" 3 "第 1次->\\r\\ny$ab\\r\\n" 'stopped' -- --timeout 1 --template y 'x|(a|b)*[cd]'
check "timeout that is no number" 2 '' '--timeout needs' -- --timeout 0 'a'

# SIGTERM stops the run the same way. Wait until the run has taken over the
# signal, then send it.
printf '%s' "$input" >"$tmp/long"
"$run" --no-steps --template y 'x|(a|b)*[cd]' "$tmp/long" >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 600); do
  mask=$(awk '/^SigCgt/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  [ -n "$mask" ] && [ $(( 0x$mask & 0x4000 )) -ne 0 ] && break
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
status=$?
if [ "$status" -eq 143 ] && [ "$(head -c 1 "$tmp/out")" = y ] && [ "$(wc -c <"$tmp/out")" -eq $((${#input} + 2)) ] &&
   grep -q SIGTERM "$tmp/err"; then
  ok
else
  fail "SIGTERM stops the run (status $status, $(wc -c <"$tmp/out") bytes, stderr: $(cat "$tmp/err"))"
fi

"$run" --help | grep -q -- '--no-steps' && ok || fail "help"

# 乗 is 81 5C in code page 936: by bytes its second byte is a backslash, the
# run damages it and warns (exit status unchanged); by characters it does not.
input='乗\'
check "a cut character is warned of" 0 '\\x81//\r\n' 'warning: 1 matches began or ended between the two bytes' -- \
  --no-steps --template / '\\'
check "by characters" 0 '乗/\r\n' '' -- --options preCharacters --no-steps --template / '\\'
grep -q 'between the two bytes' "$tmp/err" && fail "no warning by characters: $(cat "$tmp/err")" || ok
printf '%s' "$input" | LANG=zh_CN.UTF-8 "$run" --no-steps '\\' >/dev/null 2>"$tmp/err"
grep -qF '警告：有 1 个匹配从字符的两个字节之间开始或结束' "$tmp/err" && ok ||
  fail "the cut-character warning in Chinese: $(cat "$tmp/err")"
check "a pattern byte that is no character" 1 '' 'byte 0x80 is no character of code page 936' -- \
  --raw --options preCharacters "$(printf 'a\200')"

# --profile: one JSON object instead of the output, the same run profiled.
# profile NAME STATUS ARGS... (stdin from $input): the JSON must hold every
# string given in $want (one per line).
profile() {
  local name=$1 want_status=$2
  shift 2
  printf '%s' "$input" | "$run" --profile "$@" >"$tmp/out" 2>"$tmp/err"
  local status=$? missing=
  while IFS= read -r part; do
    [ -n "$part" ] && ! grep -qF -- "$part" "$tmp/out" && missing="$missing [$part]"
  done <<<"$want"
  if [ "$status" -ne "$want_status" ] || [ -n "$missing" ] || [ "$(wc -l <"$tmp/out")" -ne 1 ]; then
    fail "$name (status $status, want $want_status; missing$missing)"
    echo "  stdout: $(head -c 600 "$tmp/out")"
    echo "  stderr: $(cat "$tmp/err")"
  else
    ok
  fi
}
input="$(perl -e 'print "a" x 16')b c"
want='{"steps":
,"complete":true,"verdict":"exponential","degree":null,"items":[{"offset":0,"length":1,"text":"(","entered":
{"offset":3,"length":1,"text":"a","entered":
{"offset":4,"length":2,"text":")*","entered":
],"hottest":3,"explanation":"Every further \"a\" multiplies the steps by about 2.00
For example: (?>(a|a))*c"}'
profile "profile of overlapping alternatives" 0 '(a|a)*c'
input="$(perl -e 'print "a" x 40')b c"
want='"verdict":"polynomial","degree":3,
"hottest":1,'
profile "profile of neighbouring repeats" 0 -- 'a*a*a*c'
input="$(perl -e 'print "a" x 16')b c"
want='"explanation":"每多一个“a”，步数约乘以 2.00：代价按指数增长'
LANG=zh_CN.UTF-8 profile "profile explained in Chinese" 0 '(a|a)*c'
# Offsets and lengths count the pattern's bytes in code page 936, and the
# engine matches byte by byte: half a character is shown escaped.
input='中文x'
want='{"offset":0,"length":1,"text":"\\xD6","entered":
{"offset":4,"length":1,"text":"x","entered":'
profile "profile offsets in code page bytes" 0 '中文x'
# The run sees the other options: here the template makes the look-behind
# match again and again.
input='caaa'
want='"complete":true,"verdict":"linear","degree":null,"items":[{"offset":0,"length":4,"text":"(?<=",'
profile "profile follows the replacements" 0 --template b '(?<=b)a|c'
want=''
profile "profile of a blank pattern" 0 '  '
input="x$(perl -e 'print "a" x 40')"
want='"complete":false,'
profile "profile stopped by --timeout" 3 --timeout 0.5 '(a|a)*c|x(a|a)*b'
printf 'a' | "$run" --profile '(a' >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] && [ ! -s "$tmp/out" ] && grep -qF 'missing )' "$tmp/err" && ok || fail "profile of a pattern that does not compile"
"$run" --help | grep -q -- '--profile' && ok || fail "help names --profile"
# --budget: the profile ends at that many steps and reports what it counted.
input="$(perl -e 'print "a" x 40')b c"
want='{"steps":5000,"complete":false,
"hottest":3,'
profile "profile stopped at --budget" 3 --budget 5000 '(a|a)*c'
grep -qF 'budget of 5000 steps' "$tmp/err" && ! grep -qF 'gave up' "$tmp/err" && ok ||
  fail "the budget is named, not a give-up: $(cat "$tmp/err")"
# A profile that cannot be written is a failure, as the run's output is.
if [ -w /dev/full ]; then
  printf 'abc' | "$run" --profile 'b' >/dev/full 2>"$tmp/err"
  [ $? -eq 2 ] && grep -qF 'cannot write the output' "$tmp/err" && ok || fail "profile to a full disk: $(cat "$tmp/err")"
fi
# ‹a› over "aaa" takes 9 steps: a budget of 9 is enough, one of 8 is not.
input='aaa'
want='"steps":9,"complete":true,'
profile "profile just within --budget" 0 --budget=9 'a'
want='"steps":8,"complete":false,'
profile "profile one step over --budget" 3 --budget 8 'a'
for bad in x 0 -5 1.5 '' 99999999999999999999; do
  printf 'a' | "$run" --profile --budget "$bad" 'a' >"$tmp/out" 2>"$tmp/err"
  [ $? -eq 2 ] && [ ! -s "$tmp/out" ] && grep -qF -- "--budget needs a whole number of steps above 0, not '$bad'" "$tmp/err" &&
    ok || fail "--budget '$bad' is refused: $(cat "$tmp/err")"
done
printf 'a' | "$run" --budget 10 'a' >"$tmp/out" 2>"$tmp/err"
[ $? -eq 2 ] && [ ! -s "$tmp/out" ] && grep -qF -- '--budget works only with --profile' "$tmp/err" && ok ||
  fail "--budget without --profile: $(cat "$tmp/err")"
"$run" --help | grep -q -- '--budget STEPS' && ok || fail "help names --budget"
# A trace maps items to the typed bytes, which character mode decodes.
printf 'a' | "$run" --profile --options preCharacters 'a' >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] && [ ! -s "$tmp/out" ] && grep -qF 'turn preCharacters off' "$tmp/err" && ok ||
  fail "profile in character mode is refused: $(cat "$tmp/err")"

finish
