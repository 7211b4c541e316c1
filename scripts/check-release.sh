#!/usr/bin/env bash
# Tries the project as a new user would on a fresh Debian release: makes a
# minimal system with debootstrap, installs git in it, clones this project
# (the commit checked out here; uncommitted changes are not taken) and runs
# the README's test command there.
#
#   scripts/check-release.sh RELEASE [DIR]      e.g. scripts/check-release.sh trixie
#
# Needs root and the Debian mirror apt uses (QUORVEL_MIRROR overrides it).
# DIR (default /var/tmp/quorvel-check-RELEASE) must not exist yet; it is kept
# afterwards for a look inside (remove it with rm -rf once the script is done:
# it unmounts what it mounted). The last lines say how long the run took and
# how many tests passed; the exit status is the test command's.
set -euo pipefail

release=${1:?usage: scripts/check-release.sh RELEASE [DIR]}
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
bind() {
  mount --bind "$1" "$dir$1"
  mount --make-private "$dir$1"
  mounted+=("$dir$1")
}
mount -t proc proc "$dir/proc" && mounted+=("$dir/proc")
bind /sys
bind /dev
bind /dev/pts
mount -t tmpfs -o mode=1777 shm "$dir/dev/shm" && mounted+=("$dir/dev/shm")
cp /etc/resolv.conf "$dir/etc/resolv.conf"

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
exit "$status"
