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
command -v mm >/dev/null || need+=(multimail)
command -v tmux >/dev/null || need+=(tmux)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/archive.h ] || need+=(libarchive-dev)
command -v setpriv >/dev/null || need+=(util-linux)
command -v telnet >/dev/null || need+=(inetutils-telnet)
command -v ssh >/dev/null || need+=(openssh-client)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# The telnet and SSH callers' end-to-end tests start telnetd and sshd
# themselves, on loopback ports: the packages are installed without their
# services being started or left enabled.
daemons=()
[ -x /usr/sbin/telnetd ] || daemons+=(inetutils-telnetd)
[ -x /usr/sbin/sshd ] || daemons+=(openssh-server)
if [ ${#daemons[@]} -gt 0 ]; then
  echo "Installing (services not started): ${daemons[*]}"
  policy=/usr/sbin/policy-rc.d
  own_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && own_policy=1
  fi
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${daemons[@]}" >/dev/null
  [ -z "$own_policy" ] || rm -f "$policy"
  if [ -d /run/systemd/system ]; then
    for d in "${daemons[@]}"; do
      case $d in
        openssh-server) systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true ;;
        inetutils-telnetd) systemctl disable --now inetutils-inetd.service >/dev/null 2>&1 || true ;;
      esac
    done
  fi
fi

# Layering. A folder includes its own headers and those of lower tiers only:
#   0 platform   1 common   2 console   3 hostdata   4 qwk   5 rep, extras
#   6 commands   7 session, setup      (tools/, tests/, benchmarks/, fuzz/
#   sit on top and are not checked)
# Storage (hostdata/, extras/file_base) takes the board's configuration, the
# caller's records and the lookup state as parameters. The console is the
# run's voice and reads the run's context; so do the subsystems of a run
# (qwk, rep, extras, commands) for now, through session/session_context.h
# and nothing else of session/. Those uses are the exceptions below, file by
# file: a new one is added here on purpose, never by accident.
layering_exceptions="
console/host_files.cpp:session/session_context.h
console/output.cpp:session/session_context.h
qwk/control_files.cpp:session/session_context.h
qwk/door_messages.cpp:session/session_context.h
qwk/grab.cpp:session/session_context.h
rep/reply_packet.cpp:session/session_context.h
rep/reply_posting.cpp:session/session_context.h
extras/bulletins.cpp:session/session_context.h
extras/file_lists.cpp:session/session_context.h
extras/stacked_commands.cpp:session/session_context.h
commands/command_messages.cpp:session/session_context.h
commands/conference_commands.cpp:session/session_context.h
commands/file_upload.cpp:session/session_context.h
commands/sysop_commands.cpp:session/session_context.h
"
tier() {
  case $1 in
    platform) echo 0 ;; common) echo 1 ;; console) echo 2 ;; hostdata) echo 3 ;; qwk) echo 4 ;;
    rep | extras) echo 5 ;; commands) echo 6 ;; session | setup) echo 7 ;; *) echo 99 ;;
  esac
}
layering_ok=1
while IFS=: read -r file line included; do
  from=${file%%/*} to=${included%%/*}
  [ "$from" = "$to" ] && continue
  [ "$(tier "$to")" -lt "$(tier "$from")" ] && continue
  grep -qxF "$file:$included" <<<"$layering_exceptions" && continue
  echo "Layering: $file:$line includes $included ($to/ is not below $from/)" >&2
  layering_ok=0
done < <(grep -rHnE '^#include "[a-z_]+/' --include='*.cpp' --include='*.h' \
           platform common console hostdata qwk rep extras commands session setup |
         sed -E 's/:#include "([^"]+)".*/:\1/')
[ "$layering_ok" = 1 ] || { echo "Layering check failed: see tools/test.sh for the tiers" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
for variant in build-test build-sanitize; do
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$variant" = build-sanitize ] && flags=(-DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON)
  cmake -S . -B "$variant" "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  (cd "$variant" && ASAN_OPTIONS=detect_leaks=0 ctest -j "$jobs" --output-on-failure --timeout 600)
done
