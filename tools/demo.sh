#!/bin/sh
# The demo: builds the door (Release), makes a demo board and plays one
# caller's session on it through zelk-session, as the board's script
# would: a local download run (the packet packed with zip), then a reply
# packet answering it, uploaded and imported with its receipt table.
#
#   tools/demo.sh [DIRECTORY]      (default: demo/ in the source tree)
#
# It ends with the door directory, the configuration's name and the check
# and inspect lines to paste.
set -e
src="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$src/demo}"

need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v zip >/dev/null 2>&1 || need="$need zip"
command -v unzip >/dev/null 2>&1 || need="$need unzip"
command -v pkg-config >/dev/null 2>&1 || need="$need pkg-config"
pkg-config --exists libarchive 2>/dev/null || need="$need libarchive-dev"
if [ -n "$need" ]; then
  echo "Installing$need..."
  # shellcheck disable=SC2086
  if [ "$(id -u)" -eq 0 ]; then apt-get update -qq && apt-get install -y -qq $need >/dev/null
  else sudo apt-get update -qq && sudo apt-get install -y -qq $need >/dev/null; fi
fi

echo "Building (Release)..."
cmake -S "$src" -B "$src/build-demo" -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF >/dev/null
cmake --build "$src/build-demo" -j"${ZELK_JOBS:-$(nproc)}" --target zelk make_demo_board make_reply zelk-session >/dev/null

rm -rf "$out"
mkdir -p "$out"
# The board's paths lie on drive D:, mapped to the board's directory: they
# fit the fields of the MBBS configuration wherever the clone is.
eval "$("$src/build-demo/make_demo_board" "$out" "$src/build-demo/zelk")"
export ZELK_DRIVE_D="$DEMO_DRIVE_D"
session="${DEMO_DOOR}zelk-session"
who="-c $DEMO_CONFIG -n 1 -u 1 -i 1001 -f OLA -l NORDMANN -t L"
local_dir=$DEMO_LOCAL

echo "Demo board in $DEMO_ROOT"
echo
echo "=== Download: OLA NORDMANN takes the new messages home"
# shellcheck disable=SC2086
"$session" download $who
packet="$local_dir$DEMO_QWKID.QWK"
cp "$packet" "$out/"
echo
echo "Packet contents:"
unzip -l "$out/$DEMO_QWKID.QWK"

echo
echo "=== Upload: two answers and a command message to ZELK"
reader="$out/reader"
mkdir -p "$reader"
(cd "$reader" && unzip -qq -o "$out/$DEMO_QWKID.QWK")
"$src/build-demo/make_reply" "$DEMO_QWKID" "$reader/$DEMO_QWKID.MSG" <<'MESSAGES'
0|5|KARI NORDBY|Re: Welcome to Fjordheim|Thank you, Kari!|See you in the NORDIC conference.
2|0|ALL|Greetings from Ola|Hei alle sammen - hello everyone!
0|0|ZELK|Settings|LIMIT MSG 200|NEWFILES ON|DL OFFREAD.ZIP
MESSAGES
(cd "$reader" && rm -f "$DEMO_QWKID.REP" && zip -q "$DEMO_QWKID.REP" "$DEMO_QWKID.MSG")
cp "$reader/$DEMO_QWKID.REP" "$local_dir"
# shellcheck disable=SC2086
"$session" upload $who

echo
echo "=== Download again: the stacked order is answered, the file comes along"
# shellcheck disable=SC2086
"$session" download $who
cp "$packet" "$out/${DEMO_QWKID}2.QWK"
unzip -l "$out/${DEMO_QWKID}2.QWK" | tail -n +4 | head -n -2
ls -l "$local_dir"

echo
echo "The QWK packet is $out/$DEMO_QWKID.QWK (the second one $out/${DEMO_QWKID}2.QWK)"
echo "The reply packet is $reader/$DEMO_QWKID.REP"
echo
echo "The door directory is $DEMO_DOOR"
echo "The node's MBBS configuration is $DEMO_CONFIG (in ${DEMO_ROOT}/cfg/), node 1;"
echo "the board's paths lie on drive D:, mapped by ZELK_DRIVE_D=$DEMO_DRIVE_D."
echo "Next, paste:"
q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
echo "  ZELK_DRIVE_D=$(q "$DEMO_DRIVE_D") $(q "${DEMO_DOOR}zelk-session") check -c $DEMO_CONFIG -n 1 -u 1"
echo "  $(q "${DEMO_DOOR}zelk-session") inspect $(q "$out/$DEMO_QWKID.QWK")"
echo "  $(q "${DEMO_DOOR}zelk-session") inspect $(q "$reader/$DEMO_QWKID.REP")"
