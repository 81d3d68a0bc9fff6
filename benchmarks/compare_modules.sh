#!/usr/bin/env bash
# Compares two builds of the module, each metered and unmetered, in one pinned process:
# time and fuel per solve of generated instances of 1000, 2500 and 5000 items at 50 %
# capacity, with the speed-up and fuel factor of the new metered module over the old
# one and the metering overhead (metered over unmetered) of each build.
#
#   benchmarks/compare_modules.sh [-c CORE] [-b BUILD] OLD_METERED OLD_UNMETERED \
#       NEW_METERED NEW_UNMETERED [module_timing options, e.g. --rounds 20]
#
# BUILD is the build folder that holds benchmarks/module_timing (default: build). The
# unmetered modules come from a configuration with -DQKP_METERING=OFF.
set -euo pipefail
core=2
build=build
while getopts "c:b:" flag; do
  case "$flag" in
    c) core="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ "$#" -lt 4 ]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
old_m="$1" old_u="$2" new_m="$3" new_u="$4"
shift 4
exec taskset -c "$core" "$build/benchmarks/module_timing" \
  --ratio old_m/new_m --ratio old_u/new_u --ratio old_m/old_u --ratio new_m/new_u \
  "$@" old_m="$old_m" old_u="$old_u" new_m="$new_m" new_u="$new_u"
