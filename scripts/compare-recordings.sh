#!/usr/bin/env bash
# compare-recordings.sh OLD_LIBRARY_DIR [NEW_LIBRARY_DIR]: records the fixed set of
# tests/identity/recording_set.cpp with the libTovimar.so in each directory (the new one
# defaults to build/release) and compares the files byte for byte. Each build records
# the set twice first, so that a file that differs from run to run is not taken for a
# change. Exit code 0 when every file is identical.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "$1" && pwd)
new=$(cd "${2:-$root/build/release}" && pwd)
program=${RECORDING_SET:-$root/build/release/tests/identity/tovimar_recording_set}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for side in old new; do
  lib=$old; [ "$side" = new ] && lib=$new
  for run in 1 2; do
    mkdir -p "$work/$side$run"
    LD_LIBRARY_PATH=$lib "$program" "$work/$side$run" > "$work/$side$run.list" 2> "$work/$side$run.log"
  done
  if ! diff -r -q "$work/${side}1" "$work/${side}2" >/dev/null; then
    echo "the $side build does not record the same bytes twice:"; diff -r -q "$work/${side}1" "$work/${side}2" || true
    exit 2
  fi
done
status=0
while read -r file; do
  a=$(md5sum < "$work/old1/$file" | cut -d' ' -f1)
  b=$(md5sum < "$work/new1/$file" | cut -d' ' -f1)
  size=$(stat -c %s "$work/new1/$file")
  if [ "$a" = "$b" ]; then
    printf '  identical  %-20s %9d bytes  md5 %s\n' "$file" "$size" "$b"
  else
    printf '  DIFFERENT  %-20s old md5 %s  new md5 %s\n' "$file" "$a" "$b"; status=1
  fi
done < "$work/new1.list"
cmp -s "$work/old1.list" "$work/new1.list" || { echo "the two builds recorded different sets of files"; status=1; }
echo "old: $old/libTovimar.so"
echo "new: $new/libTovimar.so"
[ $status -eq 0 ] && echo "all $(wc -l < "$work/new1.list") recordings byte-identical"
exit $status
