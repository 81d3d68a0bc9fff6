#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a real solve of a generated
# instance through the loaded module (or the qkp command given as arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
if [ $# -eq 0 ]; then
  set -- solve --items 200 --capacity-percent 50
fi
./build/qkp "$@"
