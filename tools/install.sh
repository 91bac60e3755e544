#!/bin/sh
# Builds the door (Release) where it is not built yet and lays out a door
# directory, or upgrades one: programs and manuals are replaced, a file the
# sysop edits (ZELKCFG.TXT, MSG1 to MSG3, the screens) is replaced only
# where the sysop never edited it, else the new copy goes beside it as
# NAME.new.
#
#   tools/install.sh DIRECTORY
#
# ZELK_INSTALL_BUILD names another build directory to install from (one
# that is configured already is only brought up to date); ZELK_JOBS the
# number of parallel build jobs.
set -e
usage() {
  echo "usage: tools/install.sh DIRECTORY   (the door directory to lay out or upgrade)"
}
case "$1" in
  -h|--help) usage; exit 0 ;;
  ""|-*) usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { usage >&2; exit 2; }
dir="$1"
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZELK_INSTALL_BUILD:-$src/build-install}"
jobs="${ZELK_JOBS:-$(nproc)}"

for tool in cmake g++ pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "install.sh: $tool is missing: run bash tools/demo.sh once (it installs what is needed), or apt-get install cmake g++ pkg-config libarchive-dev" >&2
    exit 1
  }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "Configuring $build (Release)..."
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF >/dev/null
fi
echo "Building..."
cmake --build "$build" -j"$jobs" --target zelk setup zelk-session holdfile make_demo_board >/dev/null
echo "Installing into $dir..."
said="$(cmake --install "$build" --prefix "$dir" 2>&1)" || { printf '%s\n' "$said" >&2; exit 1; }
# What the sysop should know: files replaced or kept, not every copy.
printf '%s\n' "$said" | grep -v -e '^-- Installing:' -e '^-- Up-to-date:' -e '^-- Install configuration:' || true
dir="$(cd "$dir" && pwd)"

echo
echo "The door directory is $dir."
for f in "$dir"/*.new; do
  [ -e "$f" ] && echo "  $(basename "$f") is the new shipped copy beside your edited $(basename "$f" .new): compare them"
done
cat <<EOF
Next:
  edit $dir/ZELKCFG.TXT (see ZELK.DOC, section 3), then run $dir/setup in
  the door directory on the board's machine (it needs the MBBS installation:
  the node's configuration file in CFGPATH, BBS.EXE and BBSTXT.*);
  $dir/zelk-session check -c CONFIG -n NODE, as the service user, before
  the first caller.
Without a board, $dir/zelk-demo-board DIRECTORY makes one to try SETUP and
whole sessions on.
EOF
