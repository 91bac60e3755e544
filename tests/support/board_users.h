// Users and door users of a test board, and the board loaded into the run's
// context for tests that call the host-data operations in this process.
#pragma once

#include <string>

#include "hostdata/user_record.h"
#include "tests/support/board.h"

namespace zelk::testing {

// The standard users: 0 SYSOP (system administrator), 1 OLA NORDMANN (the
// default caller), 2 KARI HANSEN; each a member of the board's conferences
// 0..2 with read and write rights and pointer 0. Empty door user files.
void WriteStandardUsers(const Board& board);

// Makes the board the context of a run in this process: its configuration
// and MBBS record, the logs named, the door directory the current one, and
// setupComplete set so that the audit trail and activity log are written.
// A fresh context and name cache each time.
void UseBoard(const Board& board);

// The board's audit trail and activity log as text.
std::string AuditText(const Board& board);
std::string ActivityText(const Board& board);

}  // namespace zelk::testing
