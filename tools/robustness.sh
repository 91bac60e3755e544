#!/usr/bin/env bash
# The long forms of the robustness checks, each for a chosen time:
#   tools/robustness.sh soak <seconds> [nodes]   8 nodes (by default) of real
#                                                download and upload runs on one board
#   tools/robustness.sh crash <seconds>          posters killed at random moments
#   tools/robustness.sh fuzz <seconds-per-target> all fuzz targets side by side
# The soak and the crash test use a release build in build-robust/ and leave
# their board in a temporary directory only when they fail (the path is
# printed). The fuzz targets are built with clang in build-fuzz/ (as
# tools/fuzz.sh does); crashes land in build-fuzz/crashes/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 soak|crash|fuzz <seconds> [nodes]" >&2
  exit 2
fi
mode=$1
seconds=$2
jobs=$(nproc 2>/dev/null || echo 2)

build_release() {
  cmake -S "$root" -B "$root/build-robust" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_TESTS=OFF >/dev/null
  cmake --build "$root/build-robust" -j "$jobs" --target zelk soak crash_test post_messages >/dev/null
}

case $mode in
  soak)
    build_release
    exec "$root/build-robust/soak" --zelk "$root/build-robust/zelk" --seconds "$seconds" --nodes "${3:-8}"
    ;;
  crash)
    build_release
    exec "$root/build-robust/crash_test" --zelk "$root/build-robust/zelk" \
      --poster "$root/build-robust/post_messages" --seconds "$seconds"
    ;;
  fuzz)
    build=$root/build-fuzz
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_FUZZ=ON \
      -DCMAKE_CXX_COMPILER=clang++ -DZELK_TESTS=OFF >/dev/null
    targets=()
    for src in "$root"/fuzz/*_fuzz.cpp; do
      name=$(basename "$src" .cpp)
      targets+=("${name%_fuzz}")
    done
    cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}" >/dev/null
    mkdir -p "$build/logs"
    pids=()
    for t in "${targets[@]}"; do
      mkdir -p "$build/corpus/$t" "$build/crashes/$t" "$root/fuzz/corpus/$t"
      (cd "$build" && "$build/${t}_fuzz" -max_total_time="$seconds" -artifact_prefix="$build/crashes/$t/" \
        "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1) &
      pids+=($!)
    done
    status=0
    for i in "${!targets[@]}"; do
      t=${targets[$i]}
      if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
      runs=$(grep -o 'Done [0-9]* runs' "$build/logs/$t.log" | grep -o '[0-9]*' || echo 0)
      crashes=$(find "$build/crashes/$t" -type f | wc -l)
      printf '%-14s %s  executions %s  crash files %s  log %s\n' "$t" "$result" "${runs:-0}" "$crashes" \
        "$build/logs/$t.log"
    done
    exit $status
    ;;
  *)
    echo "unknown mode $mode (soak, crash or fuzz)" >&2
    exit 2
    ;;
esac
