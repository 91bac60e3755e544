#!/bin/sh
# Builds the fuzz targets with clang and runs one of them over its corpus.
#   tools/fuzz.sh <target> <seconds> [extra libFuzzer options]
# The target is the name of fuzz/<target>_fuzz.cpp (with or without the
# _fuzz suffix). The seeds in fuzz/corpus/<target>/ are read; the inputs a
# run finds go to build-fuzz/corpus/<target>/ and crashes to
# build-fuzz/crashes/<target>/.
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 <target> <seconds> [libFuzzer options]" >&2
  exit 2
fi
target=${1%_fuzz}
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
if [ ! -f "$root/fuzz/${target}_fuzz.cpp" ]; then
  echo "no fuzz target fuzz/${target}_fuzz.cpp" >&2
  exit 2
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DZELK_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target "${target}_fuzz"
seeds=$root/fuzz/corpus/$target
corpus=$build/corpus/$target
crashes=$build/crashes/$target
mkdir -p "$seeds" "$corpus" "$crashes"
# Parallel jobs (-jobs=N) leave their fuzz-N.log files in the build directory.
cd "$build"
exec "$build/${target}_fuzz" -max_total_time="$seconds" -artifact_prefix="$crashes/" "$@" "$corpus" "$seeds"
