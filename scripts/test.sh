#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a short libFuzzer run of the
# H.264 parser and splitters and of the IVF and JPEG frame readers, and a
# ThreadSanitizer build of the multi-threaded tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=${JOBS:-$(nproc)}

echo "== normal build"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build/release" --output-on-failure -j"$jobs"

echo "== address + undefined behaviour sanitizers"
"$root/scripts/build.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug \
  -DTOVIMAR_SANITIZE=address,undefined -DTOVIMAR_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs"

echo "== fuzzing the H.264 parser and splitters and the frame readers (bounded time)"
"$root/scripts/fuzz.sh"

echo "== thread sanitizer (multi-threaded tests)"
"$root/scripts/build.sh" "$root/build/tsan" -DCMAKE_BUILD_TYPE=Debug \
  -DTOVIMAR_SANITIZE=thread -DTOVIMAR_BUILD_BENCH=OFF -DTOVIMAR_BUILD_EXAMPLES=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j"$jobs"
echo "All tests passed."
