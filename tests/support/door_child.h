// The door's run in a child of this process (forked, not executed), so that
// a test can set a fault or a kill of the platform layer in it first: the
// run ends as the process would, and the test process goes on.
#pragma once

#include <functional>
#include <string>

#include "tests/support/board.h"

namespace zelk::testing {

struct DoorChildEnd {
  int status = 0;         // its wait status
  bool reported = false;  // it came to its end and told whether the file fault fired
  bool fired = false;     // the file fault set last fired in it
  // Ended in order: exit code 0, or 1 when the fault stopped the run.
  bool EndedInOrder() const;
};

// A run of kind for the caller, its standard output thrown away, with
// LC_ALL=C: arm runs in the child just before program, the door's main
// block, runs with the door's command line.
DoorChildEnd RunDoorInChild(const Board& board, const std::string& kind, const Caller& caller,
                            const std::function<void()>& arm, int (*program)(int, char**));

}  // namespace zelk::testing
