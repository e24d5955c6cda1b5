#!/usr/bin/env bash
# Installs the Debian 12 packages the library, its tests, benchmarks and example need,
# and downloads (without installing) the package of Intel's runtime for newer GPUs that
# the va_* tests also run on (scripts/fetch-libmfx-gen.sh).
# Safe to run again: apt-get skips what is already there, a downloaded package is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=(
  build-essential cmake pkg-config ninja-build
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev libswscale-dev libswresample-dev
  libopenh264-dev libmfx-dev libboost-thread-dev libyuv-dev libffmpeg-nvenc-dev
  libva-dev libva-drm2 libdrm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
deb=$("$root/scripts/fetch-libmfx-gen.sh")
echo "libmfx-gen1.2, downloaded, not installed: $deb"
