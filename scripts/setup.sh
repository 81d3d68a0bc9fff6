#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only the missing ones).
set -euo pipefail
packages=(
  cmake ninja-build clang-14 llvm-14-dev llvm-14-tools libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev zlib1g-dev
  binutils python3 locales libcli11-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Locales whose decimal point is not '.', for the tests that the hyperparameter reader and
# the fuel and signature of a call ignore the host's locale: a decimal comma (de_DE) and a
# point of two bytes in UTF-8 (ps_AF, U+066B).
for name in de_DE ps_AF; do
  if ! locale -a 2>/dev/null | grep -qi "^$name\.utf-\?8\$"; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done
