// A program of the caller's side (sz, rz) run on the caller's end of the
// line, as the caller's terminal program runs it.
#pragma once

#include <string>
#include <vector>

namespace zelk::testing {

struct CallerProgramEnd {
  int status = -1;     // its exit status (128 + signal when killed)
  std::string errors;  // its standard error
};

// Runs args (found in PATH) in dir, talking to the line through a socket
// pair that this process relays to lineFd, so the program never sees a
// terminal and changes no settings of the line. Bytes relayed from the line
// that the program ended without reading are kept in unread for the next
// program on that line. Started with posix_spawn: nothing runs between fork
// and exec in a process that has other threads.
//
// With hangUpBefore set, the line is cut where the program first sends that
// text: what came before it reaches the line, the program is killed, and
// nothing more is relayed (the caller's modem hung up in mid-sentence).
CallerProgramEnd RunCallerProgram(int lineFd, std::string& unread, const std::string& dir,
                                  std::vector<std::string> args, const std::string& hangUpBefore = "");

}  // namespace zelk::testing
