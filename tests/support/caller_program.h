// A program of the caller's side (sz, rz, a telnet or ssh client) started
// on the caller's end of the line, as the caller's terminal program runs it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelk::testing {

// Starts args (args[0] found in PATH) in dir with io as its standard input
// and output, and err as its standard error (-1: /dev/null). Started with
// posix_spawn: nothing runs between fork and exec in a process that has
// other threads. Its process id, or -1 with the reason in why.
pid_t StartCallerProgram(std::vector<std::string> args, const std::string& dir, int io, int err, std::string& why);

struct CallerProgramEnd {
  int status = -1;     // its exit status (128 + signal when killed)
  std::string errors;  // its standard error
};

// How the caller's side behaves on the line.
struct CallerStyle {
  bool loseClosing = false;  // the sender's closing "OO" never reaches the line (a program
                             // that flushes its output at its end)
  int latencyMs = 0;         // the line is read again only this long after the program wrote
  // Not empty: the line is cut where the program first sends this text:
  // what came before it reaches the line, the program is killed, and
  // nothing more is relayed (the caller's modem hung up in mid-sentence).
  std::string hangUpBefore;
};

// Runs args in dir, talking to the line through a socket pair that this
// process relays to lineFd, so the program never sees a terminal and
// changes no settings of the line. Bytes relayed from the line that the
// program ended without reading are kept in unread: they belong to the
// next program on that line (the next sender's first frame). What the
// program writes waits for room on the line while the line is read on (the
// other side's cancel gets through while a sender's data backs up); a line
// the session closed ends the program's side.
CallerProgramEnd RunCallerProgram(int lineFd, std::string& unread, const std::string& dir,
                                  std::vector<std::string> args, const CallerStyle& style = {});

}  // namespace zelk::testing
