#!/usr/bin/env bash
# Checks quorvel-lib from the outside: files, standard output and error, exit
# status, on real reg.mdb files in fresh working folders. QUORVEL_LIB names
# the binary.
set -u
lib=${QUORVEL_LIB:?}
. "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"

# expect NAME WANT_STATUS STREAM_PART -- ARGS... (runs in the current folder;
# STREAM_PART must occur in standard output or error)
expect() {
  local name=$1 want_status=$2 want_part=$3
  shift 4
  "$lib" "$@" >"$tmp/out" 2>"$tmp/err"
  local status=$?
  if [ "$status" -ne "$want_status" ] || { [ -n "$want_part" ] && ! grep -qF -- "$want_part" "$tmp/out" "$tmp/err"; }; then
    fail "$name (status $status, want $want_status; want \"$want_part\")"
    echo "  stdout: $(head -c 400 "$tmp/out")"
    echo "  stderr: $(head -c 400 "$tmp/err")"
  else
    ok
  fi
}

mkdir "$tmp/a" "$tmp/b" "$tmp/c"
cd "$tmp/a"

expect "help" 0 "export [--category NAME] [FILE]" -- --help
expect "no command" 2 "no command" --
expect "unknown command" 2 "unknown command" -- merge x
expect "import needs a file" 2 "import takes one FILE" -- import
expect "list takes no file" 2 "list takes no FILE" -- list x
expect "category goes with export" 2 "export and test only" -- list --category x
expect "unknown option" 2 "unknown option" -- export --all
expect "export without a library" 1 "there is no reg.mdb" -- export
[ ! -e reg.mdb ] && ok || fail "export created reg.mdb"

# A file as a person might write it, with escaped texts: 0x01 inside a
# record, bytes that form no GBK character, a backslash, CR LF, quotes.
cat >"$tmp/mine.json" <<'JSON'
{"format": "quorvel-favourites", "version": 1, "categories": [
  {"name": "常用", "samples": [
    {"title": "日期", "pattern": "(\\d+)-(\\d+)", "options": ["preCaseLess", "preMultiLine"],
     "testText": "a 1-2\r\nb 3-4", "note": "\"dates\"; DROP TABLE sample; --"},
    {"title": {"escaped": "\\\\a\\x81"}, "pattern": {"escaped": "\\x80\\xD6"}, "options": [],
     "testText": "", "note": ""}]},
  {"name": "其他", "samples": [
    {"title": "五段", "record": {"escaped": "\\x01p\\x01o\\x01t1\\x01t2\\x01n"}}]}]}
JSON
expect "import into a new library" 0 "2 categories added, 3 samples added, 0 skipped" -- import "$tmp/mine.json"
expect "escaped texts counted" 0 "3 escaped texts" -- import "$tmp/mine.json"
expect "the same file again is skipped" 0 "0 samples added, 3 skipped" -- import "$tmp/mine.json"
"$lib" list >"$tmp/list" 2>&1
printf '常用 (2)\n  日期\n  \\a\\x81\n其他 (1)\n  五段\n' | cmp -s - "$tmp/list" && ok || fail "list: $(cat "$tmp/list")"

# Round trip: export, import into an empty library, export again.
expect "export to a file" 0 "Exported 2 categories and 3 samples to $tmp/all.json (3 texts in the escaped form)" \
  -- export "$tmp/all.json"
"$lib" export >"$tmp/stdout.json" 2>"$tmp/err"
cmp -s "$tmp/all.json" "$tmp/stdout.json" && ok || fail "export to standard output differs"
grep -qF "Exported 2 categories" "$tmp/err" && ok || fail "summary of an export to standard output"
(cd "$tmp/b" && "$lib" import "$tmp/all.json" >/dev/null && "$lib" export "$tmp/again.json" >/dev/null)
cmp -s "$tmp/all.json" "$tmp/again.json" && ok || fail "export, import, export differ"
(cd "$tmp/b" && "$lib" import - <"$tmp/all.json" | grep -qF "3 skipped") && ok || fail "import from standard input"

# A pipe is written to, not replaced; a link keeps pointing at its file.
mkfifo "$tmp/pipe"
# The reader gives up if the export never opens the pipe, instead of
# leaving the test hanging.
timeout 60 cat "$tmp/pipe" >"$tmp/piped.json" &
"$lib" export "$tmp/pipe" >/dev/null 2>&1
wait
[ -p "$tmp/pipe" ] && cmp -s "$tmp/all.json" "$tmp/piped.json" && ok || fail "export into a pipe"
printf 'old' >"$tmp/real.json" && ln -s "$tmp/real.json" "$tmp/link.json"
"$lib" export "$tmp/link.json" >/dev/null 2>&1
[ -L "$tmp/link.json" ] && cmp -s "$tmp/all.json" "$tmp/real.json" && ok || fail "export through a link"

expect "one category" 0 "" -- export --category 其他 "$tmp/one.json"
grep -qF '"name": "其他"' "$tmp/one.json" && ! grep -qF '常用' "$tmp/one.json" && ok || fail "category export: $(cat "$tmp/one.json")"
expect "no such category" 1 'There is no category named "无"' -- export --category 无

# Refusals leave the library as it was.
"$lib" export "$tmp/before.json" >/dev/null
sed 's/"title": "日期"/"title": 7/' "$tmp/mine.json" >"$tmp/bad.json"
expect "wrong type" 1 "$tmp/bad.json: categories[0].samples[0].title: expected a string" -- import "$tmp/bad.json"
printf '{"format": "quorvel-favourites", "version": 9, "categories": []}' >"$tmp/new.json"
expect "newer version" 1 "version: the file has version 9" -- import "$tmp/new.json"
printf 'title,pattern\n' >"$tmp/csv.json"
expect "not JSON" 1 "not a JSON file" -- import "$tmp/csv.json"
expect "missing file" 1 "cannot read $tmp/none.json" -- import "$tmp/none.json"
"$lib" export "$tmp/after.json" >/dev/null
cmp -s "$tmp/before.json" "$tmp/after.json" && ok || fail "a refused import changed the library"
expect "unwritable file" 1 "cannot write $tmp/no/such.json" -- export "$tmp/no/such.json"
ls "$tmp" | grep -q 'unfinished' && fail "a temporary file was left behind" || ok

# The command line's edge cases: empty names, "--", options given twice.
cd "$tmp/a"
expect "import of an empty name" 2 "the FILE name is empty" -- import ''
expect "export to an empty name" 2 "the FILE name is empty" -- export ''
expect "-- ends the options" 0 "" -- export -- "$tmp/dashes.json"
[ -s "$tmp/dashes.json" ] && ok || fail "export after -- wrote nothing"
expect "--category twice" 2 "--category is given twice" -- export --category a --category=b
expect "--library twice" 2 "--library is given twice" -- --library a --library b list
mkdir "$tmp/folder.json"
expect "import of a folder names the reason" 1 "cannot read $tmp/folder.json: Is a directory" -- import "$tmp/folder.json"

# Faults of a file are named with the file and the place, echoed short and
# escaped; nothing of the file reaches the terminal raw.
printf '{"format": "quorvel-favourites", "version": 1, "x": 1e400, "categories": []}' >"$tmp/number.json"
expect "a number out of range" 1 "$tmp/number.json: line 1, column 53: the number 1e400 is out of range" \
  -- import "$tmp/number.json"
printf '{"format": "\\u001b]0;owned\\u0007", "version": 1, "categories": []}' >"$tmp/esc.json"
expect "control characters in a refusal" 1 'format: "\x1B]0;owned\x07" is not' -- import "$tmp/esc.json"
printf '{"format": "quorvel-favourites", "version": 1, "categories": []}\0trailing' >"$tmp/nul.json"
expect "a NUL byte after the value" 1 "line 1, column 65: not a JSON file in UTF-8: a NUL byte" -- import "$tmp/nul.json"
cat >"$tmp/hostile.json" <<'JSON'
{"format": "quorvel-favourites", "version": 1, "categories": [
  {"name": "\u001b[2J\u001b]0;title\u0007", "samples": [
    {"title": "line\nfake line", "pattern": "p", "options": [], "testText": "", "note": ""}]}]}
JSON
(cd "$tmp/c2" 2>/dev/null || { mkdir "$tmp/c2" && cd "$tmp/c2"; } && "$lib" import "$tmp/hostile.json" >/dev/null &&
  "$lib" list >"$tmp/hostile.list")
printf '\\x1B[2J\\x1B]0;title\\x07 (1)\n  line\\x0Afake line\n' | cmp -s - "$tmp/hostile.list" && ok ||
  fail "list shows control characters: $(od -c "$tmp/hostile.list" | head -5)"

# Never over the open library, also through a link or with --library.
cd "$tmp/a"
cp reg.mdb "$tmp/reg.copy"
ln -s "$tmp/a/reg.mdb" "$tmp/link.mdb"
expect "export over the library" 1 "reg.mdb is the library itself" -- export reg.mdb
expect "export over a link to the library" 1 "is the library itself" -- export "$tmp/link.mdb"
expect "export over the --library file" 1 "is the library itself" -- --library "$tmp/reg.copy" export "$tmp/reg.copy"
cmp -s reg.mdb "$tmp/reg.copy" && ok || fail "the library was written over"

# --library: another library file than reg.mdb in the working folder.
cd "$tmp/b"
expect "--library for list" 0 "常用 (2)" -- --library "$tmp/reg.copy" list
expect "--library for import" 0 "1 category added" -- --library="$tmp/other.mdb" import "$tmp/one.json"
[ -s "$tmp/other.mdb" ] && ok || fail "import with --library made no library"
expect "--library that is not there" 1 "there is no library $tmp/none.mdb" -- --library "$tmp/none.mdb" list

# An existing file keeps its mode and its other hard links; a new one gets
# the mode of the umask.
cd "$tmp/a"
printf 'old' >"$tmp/private.json" && chmod 600 "$tmp/private.json"
"$lib" export "$tmp/private.json" >/dev/null
[ "$(stat -c %a "$tmp/private.json")" = 600 ] && cmp -s "$tmp/all.json" "$tmp/private.json" && ok ||
  fail "mode after export: $(stat -c %a "$tmp/private.json")"
printf 'old' >"$tmp/linked.json" && ln "$tmp/linked.json" "$tmp/hard.json"
"$lib" export "$tmp/linked.json" >/dev/null
cmp -s "$tmp/all.json" "$tmp/hard.json" && ok || fail "the other hard link does not show the export"
(umask 077 && "$lib" export "$tmp/new077.json" >/dev/null)
(umask 022 && "$lib" export "$tmp/new022.json" >/dev/null)
[ "$(stat -c %a "$tmp/new077.json") $(stat -c %a "$tmp/new022.json")" = "600 644" ] && ok ||
  fail "modes of new files: $(stat -c %a "$tmp/new077.json") $(stat -c %a "$tmp/new022.json")"
# An export killed while writing (here by the file size limit) leaves the
# old file as it was and no unfinished file.
printf 'old' >"$tmp/killed.json"
{ (ulimit -f 0 && exec "$lib" export "$tmp/killed.json") >/dev/null 2>&1; } 2>/dev/null
[ "$(cat "$tmp/killed.json")" = old ] && ok || fail "a killed export changed the file"
ls "$tmp" | grep -q '^killed\.json.' && fail "a killed export left its unfinished file" || ok
ls -a "$tmp" | grep -q 'unfinished' && fail "an unfinished file was left behind" || ok

# The tool speaks Chinese when the locale asks for it, English otherwise.
cd "$tmp/a"
LANG=zh_CN.UTF-8 "$lib" list x >/dev/null 2>"$tmp/err"
grep -qF "list 不接受 FILE" "$tmp/err" && grep -qF "请用“quorvel-lib --help”查看用法。" "$tmp/err" && ok ||
  fail "usage in Chinese: $(cat "$tmp/err")"
LC_ALL=zh_CN.UTF-8 "$lib" import "$tmp/number.json" >/dev/null 2>"$tmp/err"
grep -qF "$tmp/number.json：第 1 行第 53 列：数字 1e400 超出范围" "$tmp/err" && ok || fail "file fault in Chinese: $(cat "$tmp/err")"
LANG=zh_CN.UTF-8 "$lib" --help >"$tmp/out" 2>&1
grep -qF '用法：quorvel-lib [--library FILE] export [--category NAME] [FILE]' "$tmp/out" &&
  grep -qF '退出状态：0 完成' "$tmp/out" && ! grep -q 'Usage' "$tmp/out" && ok ||
  fail "help in Chinese: $(head -c 300 "$tmp/out")"
printf '{"a": tru}' >"$tmp/syntax.json"
LANG=zh_CN.UTF-8 "$lib" import "$tmp/syntax.json" >/dev/null 2>"$tmp/err"
grep -qF '第 1 行第 10 列：不是 UTF-8 编码的 JSON 文件：不是 JSON 的值' "$tmp/err" && ! grep -q 'syntax error' "$tmp/err" &&
  ok || fail "a syntax fault in Chinese: $(cat "$tmp/err")"
LANG=zh_CN.UTF-8 LC_ALL=C "$lib" list x 2>&1 | grep -qF "list takes no FILE" && ok || fail "LC_ALL=C is English"


# test: the favourites' tests on a real library; exit 0 all pass, 1 any
# fails, 2 usage. A runaway pattern is stopped at the time limit.
mkdir "$tmp/t" && cd "$tmp/t"
runaway='(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)(?:a|a)[xy]'
cat >"$tmp/tests.json" <<JSON
{"format": "quorvel-favourites", "version": 2, "categories": [
  {"name": "常用", "samples": [
    {"title": "日期", "pattern": "(?P<y>\\\\d{4})-(\\\\d\\\\d)", "options": ["preCaseLess"], "testText": "on 2024-05\r\nx",
     "note": "", "tests": {"match": ["2024-05", {"line": "1999-12", "groups": {"y": "1999", "2": "12"}}],
                           "noMatch": ["12-2024"], "output": "on #\r\nx\r\n", "template": "#", "stepGroup": null}},
    {"title": "无测试", "pattern": "a", "options": [], "testText": "", "note": ""}]},
  {"name": "其他", "samples": [
    {"title": "词", "pattern": "^\\\\w+\$", "options": [], "testText": "", "note": "",
     "tests": {"match": ["word"], "noMatch": ["two words"]}}]}]}
JSON
"$lib" import "$tmp/tests.json" >/dev/null
expect "all tests pass" 0 "2 passed, 0 failed" -- test
[ "$(tail -n 1 "$tmp/out")" = "2 passed, 0 failed" ] && [ "$(wc -l <"$tmp/out")" -eq 1 ] && ok ||
  fail "passing run prints only the last line: $(cat "$tmp/out")"
expect "test of one category" 0 "1 passed, 0 failed" -- test --category 其他
# Tests travel in the file (version 2) and come back whole; a library
# without tests still exports as version 1.
"$lib" export "$tmp/with-tests.json" >/dev/null
grep -qF '"version": 2,' "$tmp/with-tests.json" && grep -qF '"stepGroup": null' "$tmp/with-tests.json" && ok ||
  fail "export with tests: $(head -c 300 "$tmp/with-tests.json")"
(mkdir "$tmp/t2" && cd "$tmp/t2" && "$lib" import "$tmp/with-tests.json" >/dev/null &&
  "$lib" export "$tmp/with-tests-again.json" >/dev/null)
cmp -s "$tmp/with-tests.json" "$tmp/with-tests-again.json" && ok || fail "tests changed on the way through a file"
grep -qF '"version": 1,' "$tmp/all.json" && ok || fail "a library without tests is not version 1"
# Importing a skipped favourite with a new case merges it, and says so.
sed 's/"noMatch": \["two words"\]/"noMatch": ["two words", "x y"]/' "$tmp/tests.json" >"$tmp/more.json"
expect "import merges cases" 0 "Tests merged into 1 sample already there" -- import "$tmp/more.json"
expect "merged cases run" 0 "2 passed, 0 failed" -- test
expect "merging again adds nothing" 0 "3 skipped" -- import "$tmp/more.json"
grep -qF "Tests merged" "$tmp/out" && fail "merged twice" || ok
expect "test of a library without tests" 0 "0 passed, 0 failed" -- --library "$tmp/other.mdb" test
expect "test of no library" 1 "there is no library $tmp/none.mdb" -- test --library "$tmp/none.mdb"
expect "test takes no file" 2 "test takes no FILE" -- test x
expect "--junit goes with test" 2 "--junit goes with test only" -- list --junit x
expect "a bad time limit" 2 "--time-limit needs a number" -- test --time-limit 0
expect "a time limit that is no number" 2 "--time-limit needs a number" -- test --time-limit 1s
# Only decimal numbers: strtod alone takes blanks and hexadecimal too.
for limit in ' 5' 0x10 inf nan '' 1e99 .; do
  expect "time limit '$limit'" 2 "--time-limit needs a" -- test --time-limit="$limit"
done
expect "a time limit of 1.5e1 seconds" 0 "2 passed" -- test --time-limit 1.5e1

# A pattern breaks: the failing cases are named, with their reasons, and
# the exit status is 1; control characters of a case never reach the
# terminal raw. The JUnit report names every case.
cat >"$tmp/broken.json" <<JSON
{"format": "quorvel-favourites", "version": 2, "categories": [
  {"name": "常用", "samples": [
    {"title": "日期", "pattern": "(?P<y>\\\\d{4})-(\\\\d\\\\d)", "options": ["preCaseLess"], "testText": "on 2024-05\r\nx",
     "note": "", "tests": {"match": ["1999-1", {"line": "1999-12", "groups": {"y": "1998"}}],
                           "noMatch": ["\\u001b[2J 2024-05"], "output": "on #\r\ny\r\n", "template": "#", "stepGroup": null}}]},
  {"name": "坏", "samples": [
    {"title": "不能编译", "pattern": "a(", "options": [], "testText": "", "note": "", "tests": {"match": ["a("]}},
    {"title": "失控", "pattern": "$runaway", "options": [], "testText": "", "note": "",
     "tests": {"noMatch": ["$(printf 'a%.0s' $(seq 3000))"], "match": ["aaaaaaaaaaaaaaaaaaaax"]}}]}]}
JSON
cd "$tmp" && mkdir broken && cd broken && "$lib" import "$tmp/broken.json" >/dev/null
expect "a failing library" 1 "0 passed, 3 failed" -- test --time-limit 0.2 --junit "$tmp/report.xml"
cat >"$tmp/want" <<'OUT'
常用 / 日期: must-match line 1: no match
常用 / 日期: must-match line 2: group y is "1999", expected "1998"
常用 / 日期: must-not-match line 1: matched "2024-05"
常用 / 日期: expected output: output differs at line 2, column 1
坏 / 不能编译: must-match line 1: TRegexMatcher.Compile() - Error in regex at offset 2: missing )
坏 / 失控: must-not-match line 1: stopped after the time limit of 200 ms
0 passed, 3 failed
OUT
cmp -s "$tmp/want" "$tmp/out" && ok || fail "failing cases: $(diff "$tmp/want" "$tmp/out")"
grep -qF '<testsuite name="坏" tests="3" failures="2">' "$tmp/report.xml" &&
  grep -qF '<testcase classname="坏" name="失控: must-match line 1"/>' "$tmp/report.xml" &&
  grep -qF '<failure message="group y is &quot;1999&quot;, expected &quot;1998&quot;"/>' "$tmp/report.xml" &&
  ok || fail "JUnit report: $(cat "$tmp/report.xml")"
if command -v xmllint >/dev/null; then
  xmllint --noout "$tmp/report.xml" && ok || fail "the JUnit report is not well-formed XML"
fi
# "--junit -": the report alone on standard output, the lines for the
# reader on standard error.
"$lib" test --time-limit 0.2 --junit - >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] && head -n 1 "$tmp/out" | grep -qF '<?xml' && [ "$(tail -n 1 "$tmp/out")" = "</testsuites>" ] &&
  [ "$(tail -n 1 "$tmp/err")" = "0 passed, 3 failed" ] && grep -qF "坏 / 不能编译" "$tmp/err" && ok ||
  fail "--junit - mixes the report with the lines: $(head -c 300 "$tmp/out")"
LANG=zh_CN.UTF-8 "$lib" test --time-limit 0.2 >"$tmp/out" 2>&1
grep -qF '常用 / 日期：必须匹配的第 1 行：没有匹配' "$tmp/out" && [ "$(tail -n 1 "$tmp/out")" = "0 passed, 3 failed" ] && ok ||
  fail "test in Chinese: $(cat "$tmp/out")"

# Tests damaged in the library (an outside edit): list reads past them, and
# test fails that favourite alone, with the reason, and runs the others.
if command -v sqlite3 >/dev/null; then
  cd "$tmp/t" && cp reg.mdb "$tmp/damaged.mdb"
  sqlite3 "$tmp/damaged.mdb" "UPDATE sample_tests SET tests = '{no' WHERE sampleid = (SELECT MIN(sampleid) FROM sample_tests)"
  expect "list past damaged tests" 0 "常用 (2)" -- --library "$tmp/damaged.mdb" list
  expect "test past damaged tests" 1 "1 passed, 1 failed" -- --library "$tmp/damaged.mdb" test
  grep -qF "常用 / 日期: stored tests: cannot be read: line 1, column 3" "$tmp/out" && ok ||
    fail "damaged tests: $(cat "$tmp/out")"
  expect "export refuses damaged tests" 1 'The tests of the favourite "日期" cannot be read' -- \
    --library "$tmp/damaged.mdb" export "$tmp/damaged.json"
fi

# Export and list never change the library: a 0-byte reg.mdb stays empty.
mkdir "$tmp/empty" && cd "$tmp/empty" && : >reg.mdb
expect "export of a 0-byte library" 1 "reg.mdb" -- export "$tmp/from-empty.json"
expect "list of a 0-byte library" 1 "reg.mdb" -- list
[ -f reg.mdb ] && [ ! -s reg.mdb ] && ok || fail "a read-only command wrote into the empty reg.mdb"

# A store error: reg.mdb that is not a database.
cd "$tmp/c" && printf 'not a database at all, not at all.' >reg.mdb
expect "damaged library" 1 "reg.mdb" -- list

finish
