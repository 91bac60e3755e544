#!/usr/bin/env bash
# Builds ZELK and runs every test twice: a normal build and one with the
# address and undefined-behaviour sanitizers. Installs what the machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
command -v sz >/dev/null || need+=(lrzsz)
command -v arj >/dev/null || need+=(arj)
command -v lha >/dev/null || need+=(lhasa)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/archive.h ] || need+=(libarchive-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

jobs=$(nproc 2>/dev/null || echo 2)
for variant in build-test build-sanitize; do
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = build-sanitize ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON)
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ASAN_OPTIONS=detect_leaks=0 ctest -j "$jobs" --output-on-failure --timeout 600)
done
