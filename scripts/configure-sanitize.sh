# Sourced by test-sanitizers.sh and test-fuzz.sh, which share this build: the unmetered
# module under AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzz targets and
# without the benchmarks, in SANITIZE_BUILD (default build-sanitize). Sets sanitize_build.
sanitize_build="${SANITIZE_BUILD:-build-sanitize}"
cmake -S . -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQKP_METERING=OFF \
  -DQKP_SANITIZE=address,undefined -DQKP_FUZZ=ON -DQKP_BUILD_BENCHMARKS=OFF
