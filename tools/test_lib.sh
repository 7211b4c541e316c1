# Shared by the shell tests of the tools (sourced, not run): a scratch folder
# $tmp removed when the test ends, and the count of checks that passed and
# failed. A test calls ok or fail for each check and ends with finish, which
# prints the closing line "N passed, N failed" and gives the exit status.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0

# ok: one more check passed.
ok() { passed=$((passed + 1)); }

# fail WHAT: one more check failed; prints "FAIL: WHAT" (details may follow
# on the lines after it).
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

# finish: the closing line; the status is 0 only when nothing failed.
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
