// holdfile FILE MODE SECONDS: holds a file open through the door's sharing
// layer, the way another node would, so tests and sysops can play a busy board.
//   MODE: shared | update | exclusive | <r|rw>/<none|write|all>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"

using namespace zelk::platform;

namespace {

bool ParseMode(const std::string& m, Access& access, Deny& deny) {
  if (m == "shared") return access = Access::Read, deny = Deny::None, true;
  if (m == "update") return access = Access::ReadWrite, deny = Deny::Write, true;
  if (m == "exclusive") return access = Access::ReadWrite, deny = Deny::All, true;
  size_t slash = m.find('/');
  if (slash == std::string::npos) return false;
  std::string a = m.substr(0, slash), d = m.substr(slash + 1);
  if (a == "r")
    access = Access::Read;
  else if (a == "rw")
    access = Access::ReadWrite;
  else
    return false;
  if (d == "none")
    deny = Deny::None;
  else if (d == "write")
    deny = Deny::Write;
  else if (d == "all")
    deny = Deny::All;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Access access;
  Deny deny;
  if (argc != 4 || !ParseMode(argv[2], access, deny)) {
    std::fprintf(stderr, "usage: holdfile FILE shared|update|exclusive|r/none|rw/write|... SECONDS\n");
    return 2;
  }
  File f;
  int err = OpenFile(f, argv[1], access, deny);
  if (err != kDosOk) {
    std::printf("denied\n");
    std::fflush(stdout);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  SleepMilliseconds(static_cast<int>(std::atof(argv[3]) * 1000));
  return 0;
}
