#!/usr/bin/env bash
# Builds the Debian package of Quorvel for the release this machine runs
# (Release build, installed under /usr; the Depends line comes from the
# libraries of this release) and prints the package's path as its last line:
#   scripts/package.sh          then   sudo apt install ./build/package/quorvel_…deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The package's revision names the release: 1~deb12, 1~deb13.
. /etc/os-release
release="1~deb${VERSION_ID:-${VERSION_CODENAME:-unknown}}"
release=${release%%.*}
build=${QUORVEL_PACKAGE_BUILD:-build/package}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVEL_DEBIAN_RELEASE="$release" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
# Only what the package holds (the tests and benchmarks are not built).
cmake --build "$build" -j"$(nproc)" --target quorvel quorvel-run quorvel-lib quorvel_man_pages \
  quorvel_catalogues
rm -f "$build"/quorvel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/quorvel_*.deb)
dpkg-deb --field "$package" Package Version Depends Recommends >&2
realpath "$package"
