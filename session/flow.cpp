#include "session/flow.h"

namespace zelk::session {

int RunZelk(int, char**) { return 0; }
void ScanNewFiles() {}
void ScanNewBulletins() {}
void EndSession() {}
void SessionExitHandler(platform::ExitInfo&) {}

std::string HexWord(uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) s[static_cast<size_t>(i)] = digits[value & 0xF];
  return s;
}

}  // namespace zelk::session
