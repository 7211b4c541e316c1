#!/usr/bin/env bash
# Tries the project as a new user would on a fresh Debian release: makes a
# minimal system with debootstrap, installs git in it, clones this project
# (the commit checked out here; uncommitted changes are not taken) and runs
# the README's test command there.
#
#   scripts/check-release.sh RELEASE [DIR]      e.g. scripts/check-release.sh trixie
#
# With --package first, it then also builds the package there
# (scripts/package.sh), installs it with apt on a second fresh system
# (DIR-install), checks the programs, manual pages, menu entry, metadata and
# icons, removes the package again and lists anything it left behind.
#
# Needs root and the Debian mirror apt uses (QUORVEL_MIRROR overrides it).
# DIR (default /var/tmp/quorvel-check-RELEASE) must not exist yet; it is kept
# afterwards for a look inside (remove it with rm -rf once the script is done:
# it unmounts what it mounted). The last lines say how long the run took and
# how many tests passed; the exit status is the test command's.
set -euo pipefail

package=false
if [ "${1:-}" = --package ]; then
  package=true
  shift
fi
release=${1:?usage: scripts/check-release.sh [--package] RELEASE [DIR]}
dir=${2:-/var/tmp/quorvel-check-$release}
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "check-release: needs root (debootstrap and chroot)" >&2
  exit 2
fi
if [ -e "$dir" ]; then
  echo "check-release: $dir exists; give a new folder" >&2
  exit 2
fi
command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap

# The mirror apt uses here, unless told otherwise.
mirror=${QUORVEL_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(grep -rhoE '^(URIs:|deb) +https?://[^ ]+/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ \
             2>/dev/null | head -n1 | awk '{print $2}' || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

start=$(date +%s)
echo "== debootstrap --variant=minbase $release $dir $mirror"
debootstrap --variant=minbase "$release" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
  tail -n 20 "$dir.debootstrap.log" >&2
  exit 1
}

# What the window tests need of a running system: /proc, /sys, devices, a
# terminal and shared memory. Each mount is private, so that nothing mounted
# inside propagates back to this machine's folders.
mount_system() {  # mount_system ROOT
  local root=$1 path
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  for path in /sys /dev /dev/pts; do
    mount --bind "$path" "$root$path"
    mount --make-private "$root$path"
    mounted+=("$root$path")
  done
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}
mount_system "$dir"

git -C "$root" bundle create "$dir/root/quorvel.bundle" HEAD 2>/dev/null
commit=$(git -C "$root" rev-parse --short HEAD)

echo "== $release: apt-get install git; git clone; the README's test command (commit $commit)"
set +e
chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -euo pipefail -c '
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends git ca-certificates >/dev/null
    git clone -q /root/quorvel.bundle /root/quorvel 2>/dev/null
    cd /root/quorvel
    scripts/test.sh' 2>&1 | tee "$dir.test.log"
status=${PIPESTATUS[0]}
set -e

end=$(date +%s)
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$dir.test.log" | tail -n1 || true)
echo "== $release (commit $commit): $(( (end - start) / 60 )) min $(( (end - start) % 60 )) s from debootstrap to the last test"
echo "== $release: ${summary:-no test summary (see $dir.test.log)}"
[ "$package" = true ] || exit "$status"

echo "== $release: scripts/package.sh"
deb=$(chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c 'cd /root/quorvel && scripts/package.sh' 2>"$dir.package.log" | tail -n1)
[ -n "$deb" ] || { tail -n 20 "$dir.package.log" >&2; exit 1; }
grep -E '^(Package|Version|Depends|Recommends):' "$dir.package.log" || true

fresh=$dir-install
echo "== $release: apt install ./$(basename "$deb") on a fresh system ($fresh)"
debootstrap --variant=minbase "$release" "$fresh" "$mirror" >"$fresh.debootstrap.log" 2>&1
mount_system "$fresh"
cp "$dir$deb" "$fresh/root/"
chroot "$fresh" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  DEB="/root/$(basename "$deb")" /bin/bash -uo pipefail -c '
    export DEBIAN_FRONTEND=noninteractive
    snapshot() { find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /root \
                   -o -path /var/lib/apt -o -path /var/cache -o -path /var/log -o -path /var/lib/dpkg \) -prune \
                   -o -print | sort; }
    apt-get update -qq
    # What any desktop has beside the package: the tools that read menu
    # entries, metadata and manual pages (installed before the snapshot).
    apt-get install -y -qq --no-install-recommends man-db desktop-file-utils appstream >/dev/null
    # The menu cache those tools keep exists on any desktop; make it now, so
    # that it does not count as left behind.
    update-desktop-database -q /usr/share/applications 2>/dev/null || true
    snapshot >/root/before
    apt-get install -y -qq "$DEB" >/dev/null || { echo "FAIL apt install"; exit 1; }
    failed=0
    ok() { echo "ok   $1"; }
    bad() { echo "FAIL $1"; failed=1; }
    for p in quorvel quorvel-run quorvel-lib; do command -v $p >/dev/null && ok "$p on the PATH" || bad "$p on the PATH"; done
    printf "a1b22c" | quorvel-run --no-steps "\d+" | grep -q "a◆b◆c" && ok "quorvel-run runs" || bad "quorvel-run runs"
    quorvel-lib --help >/dev/null && ok "quorvel-lib runs" || bad "quorvel-lib runs"
    for p in quorvel quorvel-run quorvel-lib; do
      MANWIDTH=80 man $p 2>/dev/null | grep -q "EXIT STATUS" && ok "man $p" || bad "man $p"
    done
    desktop-file-validate /usr/share/applications/org.quorvel.Quorvel.desktop && ok "menu entry valid" || bad "menu entry"
    appstreamcli validate --no-net /usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml >/dev/null \
      && ok "AppStream metadata valid" || bad "AppStream metadata"
    for s in 16x16 32x32 48x48 128x128 256x256 scalable; do
      ls /usr/share/icons/hicolor/$s/apps/quorvel.* >/dev/null 2>&1 || bad "icon $s"
    done
    ok "icons in hicolor"
    QT_QPA_PLATFORM=offscreen timeout 5 quorvel --data-folder; [ $? -eq 124 ] && ok "the window starts" || bad "the window starts"
    [ -f /root/.local/share/quorvel/reg.mdb ] && ok "library made in the data folder" || bad "library in the data folder"
    dpkg -L quorvel >/root/owned
    apt-get purge -y -qq quorvel >/dev/null
    apt-get autoremove --purge -y -qq >/dev/null
    # What the package owned, and anything named after it; the dependencies
    # removed with it may leave their own state (/etc/machine-id, /run/...).
    left=$( (while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done </root/owned
             comm -13 /root/before <(snapshot) | grep -i quorvel) | sort -u)
    [ -z "$left" ] && ok "nothing of the package left after apt purge" || { bad "left after apt purge:"; echo "$left"; }
    exit $failed' 2>&1 | tee "$dir.install.log"
install_status=${PIPESTATUS[0]}
[ "$status" -ne 0 ] && exit "$status"
exit "$install_status"
