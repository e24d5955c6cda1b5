#!/usr/bin/env bash
# Installs what is needed, builds the library and its recording example, records a
# short test file with it and shows the file's streams.
#   record.sh [OUTPUT [example options...]]   (default OUTPUT: build/release/recording.mp4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
output=${1:-$root/build/release/recording.mp4}
shift || true
"$root/build/release/examples/tovimar_record" "$@" "$output"
echo "Streams of $output:"
ffprobe -v error -show_entries stream=index,codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,duration \
  -of compact=p=0 "$output"
