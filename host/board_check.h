// zelk-session check: reads a board as the door reads it at start-up and
// tells the sysop, in plain words, every problem that would stop a caller's
// run, each with its fix.
#pragma once

#include <string>

namespace zelk::host {

// argv holds the arguments after the word "check":
//   [-d DOORDIR] [-c MBBS-CONFIG-FILE] [-n NODE] [-u USER]
// Without -d the board of defaultDoor is checked; with -u also whether
// that caller's record can be read and written.
// Prints the findings on standard output. The exit status is 0 only when
// the board is ready for callers, 1 when a problem was found, 2 for a
// command line it does not understand.
int RunBoardCheck(int argc, char** argv, const std::string& defaultDoor);

}  // namespace zelk::host
