#!/usr/bin/env bash
# Cross-builds everything for 64-bit Linux on AArch64 in build-aarch64 and runs the whole
# test suite under qemu-aarch64. The metering pass is a plugin of the build machine's clang,
# so it comes from the native build (build/, or the folder given as NATIVE_BUILD; the cross
# build's folder may be given as AARCH64_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/setup-aarch64.sh
native="${NATIVE_BUILD:-build}"
cross="${AARCH64_BUILD:-build-aarch64}"
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$native" --target metering_pass
cmake -S . -B "$cross" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DQKP_PASS_PLUGIN="$(realpath "$native")/metering_pass.so" -DQKP_BUILD_BENCHMARKS=OFF
cmake --build "$cross"
ctest --test-dir "$cross" --output-on-failure -j "$(nproc)"
