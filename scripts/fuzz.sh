#!/usr/bin/env bash
# fuzz.sh [seconds per target]: builds the libFuzzer targets of the H.264 parser and
# splitters with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs
# each for a bounded time on a corpus seeded from libx264 streams. Any finding fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-12}}
dir="$root/build/fuzz"

cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"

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

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in h264_frame_splitter_fuzz h264_headers_fuzz; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  echo "== fuzzing $target for ${seconds}s"
  log="$dir/$target.log"
  if ! (cd "$dir" && "./$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
          -timeout=10 -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1); then
    cat "$log"
    echo "$target found a fault; the input is saved in $dir (crash-*, timeout-*, oom-*)"
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" || true
done
