#!/usr/bin/env bash
# The packaging files checked by the tools made for them, and an install to
# a fresh prefix: every file the package holds, nothing else.
# QUORVEL_BUILD: a configured and built build folder. Exit 77: a tool is missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${QUORVEL_BUILD:?QUORVEL_BUILD names the build folder}
for tool in desktop-file-validate appstreamcli groff; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

failed=0
check() {  # check NAME COMMAND...: runs the command, reports its output on failure
  local out
  if out=$("${@:2}" 2>&1); then
    echo "ok   $1"
  else
    echo "FAIL $1"; echo "$out" | sed 's/^/     /'; failed=1
  fi
}

check "desktop entry" desktop-file-validate "$here/org.quorvel.Quorvel.desktop"
check "AppStream metadata" appstreamcli validate --no-net "$build/packaging/org.quorvel.Quorvel.metainfo.xml"
for page in quorvel quorvel-run quorvel-lib; do
  # Warnings are failures; -k reads the UTF-8 text.
  check "manual page $page" sh -c "out=\$(LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z '$here/man/$page.1' 2>&1); [ -z \"\$out\" ] || { echo \"\$out\"; exit 1; }"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES EXAMPLES; do
    grep -q "^\.SH \"\?$section\"\?\$" "$here/man/$page.1" || { echo "FAIL $page has no $section section"; failed=1; }
  done
  grep -q 'reg\.mdb' "$here/man/$page.1" || { echo "FAIL $page does not name reg.mdb"; failed=1; }
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
if cmake --install "$build" --prefix "$prefix" >/dev/null; then
  expected="bin/quorvel
bin/quorvel-lib
bin/quorvel-run
share/applications/org.quorvel.Quorvel.desktop
share/doc/quorvel/README.md
share/doc/quorvel/exchange-format.md
share/icons/hicolor/128x128/apps/quorvel.png
share/icons/hicolor/16x16/apps/quorvel.png
share/icons/hicolor/22x22/apps/quorvel.png
share/icons/hicolor/24x24/apps/quorvel.png
share/icons/hicolor/256x256/apps/quorvel.png
share/icons/hicolor/32x32/apps/quorvel.png
share/icons/hicolor/48x48/apps/quorvel.png
share/icons/hicolor/64x64/apps/quorvel.png
share/icons/hicolor/scalable/apps/quorvel.svg
share/locale/zh_CN/LC_MESSAGES/quorvel.mo
share/man/man1/quorvel-lib.1.gz
share/man/man1/quorvel-run.1.gz
share/man/man1/quorvel.1.gz
share/metainfo/org.quorvel.Quorvel.metainfo.xml"
  got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$got" = "$(echo "$expected" | LC_ALL=C sort)" ]; then
    echo "ok   cmake --install gives the package's files"
  else
    echo "FAIL cmake --install gives other files:"
    diff <(echo "$expected" | LC_ALL=C sort) <(echo "$got") | sed 's/^/     /'
    failed=1
  fi
  for png in "$prefix"/share/icons/hicolor/*x*/apps/quorvel.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    # Width and height from the PNG header.
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{printf "%dx%d", $3*256+$4, $7*256+$8}')
    [ "$dims" = "$size" ] || { echo "FAIL icon $size is $dims"; failed=1; }
  done
  man_out=$(MANWIDTH=80 man -l "$prefix/share/man/man1/quorvel-run.1.gz" 2>/dev/null | head -n 5 || true)
  if echo "$man_out" | grep -q "quorvel-run - run a Quorvel test"; then
    echo "ok   man reads the installed page"
  elif command -v man >/dev/null; then
    echo "FAIL man cannot read the installed page"; failed=1
  fi
else
  echo "FAIL cmake --install"; failed=1
fi
exit $failed
