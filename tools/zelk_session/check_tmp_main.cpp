// A stand-in for zelk-session's own main while the board check and the
// packet inspector are built apart from it: dispatches "check" and
// "inspect" as zelk-session does.
#include <cstdio>
#include <string>

#include "tools/zelk_session/board_check.h"
#include "tools/zelk_session/packet_inspect.h"

namespace {

int Dispatch(int argc, char** argv) {
  std::string word = argc > 1 ? argv[1] : "";
  if (word == "check") return zelk::host::RunBoardCheck(argc - 2, argv + 2);
  if (word == "inspect") return zelk::host::RunPacketInspect(argc - 2, argv + 2);
  std::printf("usage: zelk-check-tmp check [-d DOORDIR] [-c CFG] [-n NODE] | inspect FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return Dispatch(argc, argv); }
