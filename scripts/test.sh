#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The same suite, cross-built for AArch64 and run under qemu-aarch64.
bash scripts/test-aarch64.sh
# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, the concurrent-host test
# under ThreadSanitizer, and a bounded run of each fuzz target.
bash scripts/test-sanitizers.sh
bash scripts/test-fuzz.sh
