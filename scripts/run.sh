#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: load the module and show its words.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
./build/qkp "$@"
