#!/usr/bin/env bash
# Installs what is needed, builds the library and runs its main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "Built $root/build/release/libTovimar.so, exporting:"
nm -D --defined-only "$root/build/release/libTovimar.so" | awk '{print "  " $3}'
