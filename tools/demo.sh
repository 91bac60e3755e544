#!/bin/sh
# The demo: builds the door (Release), makes a demo board, runs a local
# download run for the demo caller with the door's screen output shown, and
# packs the download work directory with zip into <QWK-ID>.QWK.
#
#   tools/demo.sh [DIRECTORY]      (default: demo/ in the source tree)
set -e
src="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$src/demo}"

if ! command -v zip >/dev/null 2>&1; then
  echo "Installing zip..."
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq && apt-get install -y -qq zip >/dev/null
  else sudo apt-get update -qq && sudo apt-get install -y -qq zip >/dev/null; fi
fi

echo "Building (Release)..."
cmake -S "$src" -B "$src/build-demo" -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF >/dev/null
cmake --build "$src/build-demo" -j"$(nproc)" --target zelk make_demo_board >/dev/null

rm -rf "$out"
mkdir -p "$out"
eval "$("$src/build-demo/make_demo_board" "$out" "$src/build-demo/zelk")"
echo "Demo board in $DEMO_ROOT"
echo "Local download run for OLA NORDMANN:"
echo
cd "$DEMO_DOOR"
# shellcheck disable=SC2086
./zelk $DEMO_ARGS
echo

packet="$out/$DEMO_QWKID.QWK"
(cd "$DEMO_QWK" && zip -q -j "$packet" ./*)
echo "Packet contents:"
unzip -l "$packet" 2>/dev/null || ls -l "$DEMO_QWK"
echo
echo "The QWK packet is $packet"
