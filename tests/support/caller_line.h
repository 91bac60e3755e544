// The caller's side of the line for tests: a pseudo-terminal whose slave the
// door opens by path, or a socket pair whose one end the door inherits.
#pragma once

#include <string>

namespace zelk::testing {

struct PseudoTerminal {
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  void HangUp();         // closes the caller's side
  int caller = -1;       // the master: what the caller types and sees
  std::string linePath;  // the slave's path, for ZELK_LINE
};

struct SocketLine {
  SocketLine();
  ~SocketLine();
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;
  void HangUp();
  int caller = -1;
  int door = -1;  // handed to the door as "fd:N"
  std::string LineName() const { return "fd:" + std::to_string(door); }
};

// Writes all bytes to the caller's side.
void CallerWrite(int fd, const std::string& bytes);
// Reads what arrives within timeoutMs, ending early once `want` bytes came
// (0: read until nothing comes for timeoutMs).
std::string CallerRead(int fd, size_t want, int timeoutMs);
// Reads the caller's side until the text has come (or time is up); all
// that was read.
std::string WaitFor(int fd, const std::string& text, int timeoutMs);

}  // namespace zelk::testing
