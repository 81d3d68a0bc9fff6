#!/usr/bin/env bash
# A bounded run of every libFuzzer target (FUZZ_SECONDS, default 60; the targets side by side,
# the cores shared out among them as fork-mode workers) from its seed corpus in fuzz/corpus/,
# on the sanitized unmetered module of build-sanitize (or SANITIZE_BUILD). New inputs go to a
# scratch folder, never into the repository; a crashing input is kept as
# <build>/fuzz/crash-<target>-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"

source scripts/configure-sanitize.sh
targets=()
for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build "$sanitize_build" --target "${targets[@]}"

workers=$(( $(nproc) / ${#targets[@]} ))
[ "$workers" -ge 1 ] || workers=1
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
pids=()
for target in "${targets[@]}"; do
  name="${target%_fuzz}"
  mkdir -p "$scratch/$name"
  # Standard error of the module (its fault reports) is closed; libFuzzer's own output and
  # any sanitizer report still go to the log.
  UBSAN_OPTIONS=print_stacktrace=1 "$sanitize_build/fuzz/$target" -max_total_time="$seconds" -fork="$workers" \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$sanitize_build/fuzz/crash-$name-" \
    "$scratch/$name" "fuzz/corpus/$name" >"$scratch/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!targets[@]}"; do
  if wait "${pids[$k]}"; then result=passed; else result=FAILED; status=1; fi
  name="${targets[$k]%_fuzz}"
  runs="$(grep -Eo '^#[0-9]+:' "$scratch/$name.log" | tail -n 1 | tr -d '#:' || true)"
  echo "fuzz ${targets[$k]}: $result, ${runs:-?} inputs in ${seconds} s on $workers workers"
  [ "$result" = passed ] || tail -n 60 "$scratch/$name.log"
done
exit "$status"
