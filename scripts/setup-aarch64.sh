#!/usr/bin/env bash
# Installs what the AArch64 cross build and its emulated tests need (only the missing parts):
# the cross C/C++ runtime, GoogleTest's sources, qemu-aarch64, and zlib for arm64 through
# dpkg multiarch.
set -euo pipefail
packages=(
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross
  libstdc++-12-dev-arm64-cross googletest qemu-user zlib1g-dev:arm64
)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
  need_update=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
