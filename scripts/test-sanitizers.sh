#!/usr/bin/env bash
# The whole suite on the unmetered module under AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-sanitize; any report fails the run), then the concurrent-host test
# under ThreadSanitizer on the metered module, fuel and signature included (build-tsan).
# The folders may be given as SANITIZE_BUILD and TSAN_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
tsan="${TSAN_BUILD:-build-tsan}"

source scripts/configure-sanitize.sh
cmake --build "$sanitize_build"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$sanitize_build" --output-on-failure -j "$(nproc)"

cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQKP_METERING=ON \
  -DQKP_SANITIZE=thread -DQKP_BUILD_BENCHMARKS=OFF
cmake --build "$tsan" --target module_tests
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/module_tests" --gtest_filter='ConcurrentHosts.*'
