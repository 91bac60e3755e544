// A run loaded into the test process by hand, as start-up leaves it: the
// board's configurations and the caller's records in the session context,
// the node's work directories present.
#pragma once

#include <cstdint>

#include "hostdata/door_user.h"
#include "hostdata/user_record.h"
#include "session/session_context.h"
#include "tests/support/board.h"

namespace zelk::testing {

// Resets the run's state and loads the board (its MBBS configuration record
// written out, node markers expanded) and the caller, user userNumber with
// door user id 1000 + userNumber, logged on locally.
void LoadRun(const Board& board, int32_t userNumber, const hostdata::UserRecord& caller,
             const hostdata::DoorUserRecord& door, session::SessionType type);

// Names and creates the run's session log, SESSION.TXT in qwkDir.
void StartSessionLog();

}  // namespace zelk::testing
