#!/usr/bin/env bash
# Builds the window and renders it, with a small sample library, to a PNG,
# and the four message boxes beside it (box-notice.png, box-question.png,
# box-input.png, box-error.png):
#   scripts/screenshot.sh [OUTPUT.png]     (default: build/screenshot/quorvel.png)
# No display is needed: the window is drawn offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=${1:-build/screenshot/quorvel.png}
# Any configured build folder will do (QUORVEL_BUILD_DIR); a Release one by default.
build=${QUORVEL_BUILD_DIR:-build/screenshot}
mkdir -p "$(dirname "$out")"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target quorvel_screenshot
QT_QPA_PLATFORM=offscreen "$build/app/quorvel_screenshot" "$out" "$build/screenshot-workdir" "$(dirname "$out")"
