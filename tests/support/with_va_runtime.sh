#!/bin/sh
# Runs a va_* test program on one of Intel's real runtimes, on the project's VA driver:
#
#   with_va_runtime.sh LIBMFX_GEN_DIR VA_DRIVERS_DIR PROGRAM [ARGUMENTS...]
#
# TOVIMAR_VA_RUNTIME names the runtime (unset: libmfxhw64) and is passed on, so that
# the program knows which one it runs on:
#   libmfxhw64  Media SDK's runtime (Debian libmfx1, installed), which the dispatcher
#               loads for INTEL_MEDIA_RUNTIME=MSDK whatever the render nodes say; the
#               interposer shows its default node (device 0x3E92, Coffee Lake);
#   libmfx-gen  oneVPL's GPU runtime (Debian libmfx-gen1.2), unpacked into
#               LIBMFX_GEN_DIR by the build and found there by the dispatcher (the library
#               search path holds that folder only, never the stand-in runtime's), which
#               loads it, with INTEL_MEDIA_RUNTIME unset, for the interposer's node
#               of device 0x4680 (Alder Lake).
set -eu
gen=$1
drivers=$2
shift 2
runtime=${TOVIMAR_VA_RUNTIME:-libmfxhw64}
case $runtime in
  libmfxhw64)
    exec env -u LD_LIBRARY_PATH -u TOVIMAR_DRM_NODES INTEL_MEDIA_RUNTIME=MSDK TOVIMAR_VA_RUNTIME=libmfxhw64 \
      LIBVA_DRIVERS_PATH="$drivers" LIBVA_DRIVER_NAME=tovimar "$@" ;;
  libmfx-gen)
    if [ ! -f "$gen/libmfx-gen.so.1.2" ]; then
      echo "with_va_runtime.sh: $gen/libmfx-gen.so.1.2 is missing (the build unpacks it from" \
        "the package that scripts/fetch-libmfx-gen.sh downloads)" >&2
      exit 1
    fi
    exec env -u INTEL_MEDIA_RUNTIME LD_LIBRARY_PATH="$gen" TOVIMAR_DRM_NODES=renderD128=0x8086:0x4680 \
      TOVIMAR_VA_RUNTIME=libmfx-gen LIBVA_DRIVERS_PATH="$drivers" LIBVA_DRIVER_NAME=tovimar "$@" ;;
  *)
    echo "with_va_runtime.sh: TOVIMAR_VA_RUNTIME=$runtime names no runtime (libmfxhw64, libmfx-gen)" >&2
    exit 1 ;;
esac
