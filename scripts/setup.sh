#!/usr/bin/env bash
# Installs the Debian packages Quorvel builds, tests and runs with.
# Idempotent: when everything is present it returns at once without apt.
set -euo pipefail

packages=(
  build-essential cmake pkg-config gettext
  libpcre2-dev libicu-dev libsqlite3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev libgl-dev qt6-translations-l10n qt6-l10n-tools
  fonts-arphic-uming xvfb xauth
  desktop-file-utils appstream groff-base man-db file
  locales
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests of the shell tools' Chinese messages need a Chinese locale, as a
# Chinese user's system has one; a minimal system has none.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "Making the locale zh_CN.UTF-8"
  $sudo localedef -i zh_CN -c -f UTF-8 -A /usr/share/locale/locale.alias zh_CN.UTF-8
fi
