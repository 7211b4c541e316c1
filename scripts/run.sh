#!/usr/bin/env bash
# Builds Quorvel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
if [ -x build/release/app/quorvel ]; then
  # reg.mdb lives in the working folder; keep it out of the source tree.
  mkdir -p workdir && cd workdir && exec ../build/release/app/quorvel "$@"
fi
exec build/release/tools/quorvel-run --help
