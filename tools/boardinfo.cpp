// boardinfo CONFIGFILE: what the session script needs to know of a door
// installation, run in the door directory. Prints shell assignments:
//   QWKID, WORKDIR, LOCALDIR, HOLDDIR (native paths), NODE
// for the node whose MBBS configuration record CONFIGFILE is (in CFGPATH).
#include <algorithm>
#include <cstdio>
#include <string>

#include "hostdata/door_config.h"
#include "hostdata/mbbs_config.h"
#include "platform/files.h"
#include "platform/paths.h"

using namespace zelk;

namespace {

std::string Native(const std::string& dosPath) {
  auto p = platform::NativePath(dosPath);
  std::string s = p ? *p : std::string();
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// Single-quoted for the shell.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: boardinfo CONFIGFILE   (run in the door directory)\n");
    return 2;
  }
  hostdata::DoorConfig config;
  if (!hostdata::ReadDoorConfig(config)) {
    std::fprintf(stderr, "boardinfo: ZELKCFG.TXT is missing or has errors\n");
    return 1;
  }
  std::string record;
  if (!platform::ReadWholeFile(config.cfgPath + argv[1], record) || record.size() < hostdata::kMbbsConfigSize) {
    std::fprintf(stderr, "boardinfo: cannot read %s%s\n", config.cfgPath.c_str(), argv[1]);
    return 1;
  }
  hostdata::MbbsConfig board;
  std::copy_n(record.begin(), hostdata::kMbbsConfigSize, board.raw.begin());
  hostdata::ExpandNodeMarkers(board);
  std::printf("QWKID=%s\n", Quoted(config.qwkId).c_str());
  std::printf("WORKDIR=%s\n", Quoted(Native(config.workPath)).c_str());
  std::printf("LOCALDIR=%s\n", Quoted(Native(board.LocalTransferDir())).c_str());
  std::printf("HOLDDIR=%s\n", Quoted(Native(board.HoldDir())).c_str());
  std::printf("NODE=%d\n", board.NodeNumber());
  return 0;
}
