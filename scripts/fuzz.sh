#!/usr/bin/env bash
# fuzz.sh [seconds per target]: builds the libFuzzer targets with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer on) and runs each for a bounded time: the H.264 parser
# and splitters on a corpus seeded from libx264 streams (12 s each by default), the
# IVF and JPEG frame readers on corpora seeded from libvpx IVF files and MJPEG
# streams (10 s each). Any finding fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-12}}
reader_seconds=${1:-${FUZZ_READER_SECONDS:-10}}
dir="$root/build/fuzz"

cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"

encode() {  # encode <output> <ffmpeg output options...>
  local out=$1; shift
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 "$@" "$out"
}

# Seeds: the streams the tests made, or a few of our own when the tests have not run.
seeds="$dir/seeds"
mkdir -p "$seeds"
if compgen -G "$root/build/release/tests/output/h264/*.h264" >/dev/null; then
  cp "$root"/build/release/tests/output/h264/*.h264 "$seeds/"
else
  i=0
  for args in "-profile:v baseline -x264-params slices=3" "-profile:v high -bf 2" \
              "-x264-params interlaced=1:aud=1" "-bf 0 -x264-params intra-refresh=1:keyint=4"; do
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 \
      -frames:v 6 -c:v libx264 $args -f h264 "$seeds/seed$i.h264"
    i=$((i + 1))
  done
fi

# Small VP8 and VP9 files (with alternate reference frames) and MJPEG streams.
ivf_seeds="$dir/seeds-ivf"
jpeg_seeds="$dir/seeds-jpeg"
mkdir -p "$ivf_seeds" "$jpeg_seeds"
encode "$ivf_seeds/vp8.ivf" -frames:v 8 -c:v libvpx -b:v 100k -f ivf
encode "$ivf_seeds/vp8-altref.ivf" -frames:v 8 -c:v libvpx -b:v 100k -auto-alt-ref 1 -lag-in-frames 4 -f ivf
encode "$ivf_seeds/vp9.ivf" -frames:v 8 -c:v libvpx-vp9 -b:v 100k -f ivf
encode "$jpeg_seeds/q2.mjpeg" -frames:v 3 -q:v 2 -f mjpeg
encode "$jpeg_seeds/q20.mjpeg" -frames:v 4 -q:v 20 -pix_fmt yuvj422p -f mjpeg

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run() {  # run <target> <seconds> <seed directory>
  local target=$1 time=$2 seed_dir=$3
  local corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  echo "== fuzzing $target for ${time}s"
  local log="$dir/$target.log"
  if ! (cd "$dir" && "./$target" -max_total_time="$time" -max_len=65536 -rss_limit_mb=2048 \
          -timeout=10 -print_final_stats=1 "$corpus" "$seed_dir" >"$log" 2>&1); then
    cat "$log"
    echo "$target found a fault; the input is saved in $dir (crash-*, timeout-*, oom-*)"
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" || true
}
run h264_frame_splitter_fuzz "$seconds" "$seeds"
run h264_headers_fuzz "$seconds" "$seeds"
run ivf_frame_reader_fuzz "$reader_seconds" "$ivf_seeds"
run jpeg_frame_reader_fuzz "$reader_seconds" "$jpeg_seeds"
