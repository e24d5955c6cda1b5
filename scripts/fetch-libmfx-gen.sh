#!/usr/bin/env bash
# fetch-libmfx-gen.sh [download-dir]: downloads Debian's package of oneVPL's GPU runtime
# (libmfx-gen1.2, libmfx-gen.so.1.2, Intel's runtime for Tiger Lake and newer GPUs) into
# download-dir (default build/downloads) without installing it, and prints the package's
# path. A package already there is used as it is. The build unpacks it into the build
# tree for the va_* tests (tests/CMakeLists.txt); an installed copy would sit where the
# dispatcher looks after the stand-in runtime of the same name refuses a session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/downloads}
package=libmfx-gen1.2
arch=$(dpkg --print-architecture)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

cached() { find "$dir" -maxdepth 1 -name "${package}_*_${arch}.deb" | sort -V | tail -n 1; }

deb=$(cached)
if [ -z "$deb" ]; then
  work=$(mktemp -d "$dir/.fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # apt-get download writes into the current directory; as root it warns that it
  # downloads unsandboxed, which is harmless here.
  if ! (cd "$work" && apt-get download -q "$package" >&2); then
    # A fresh system may have no package lists yet.
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    echo "fetch-libmfx-gen.sh: updating the package lists and trying again" >&2
    if ! { $SUDO apt-get update -qq >&2 && (cd "$work" && apt-get download -q "$package" >&2); }; then
      echo "fetch-libmfx-gen.sh: error: could not download the Debian package $package" \
        "(Intel's runtime libmfx-gen.so.1.2, which the va_* tests run on);" \
        "put ${package}_<version>_${arch}.deb into $dir or configure with" \
        "-DTOVIMAR_VA_RUNTIMES=libmfxhw64 to leave its tests out" >&2
      exit 1
    fi
  fi
  mv "$work"/"${package}"_*_"${arch}".deb "$dir"/
  deb=$(cached)
fi
echo "$deb"
