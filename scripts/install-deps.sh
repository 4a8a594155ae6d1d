#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing. Idempotent.
# As root it installs them; otherwise it prints the exact command and stops.
set -euo pipefail

packages=(cmake make g++ clang clang-format lld llvm pkg-config libyaml-dev libre2-dev nlohmann-json3-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev libssl-dev
          ovmf qemu-system-x86 linux-image-amd64 busybox-static cpio python3)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
