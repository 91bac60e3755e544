// An upload run in the test process: the session context set up as
// StartSession leaves it for a REP run, so that commands can be called
// directly. What the caller is told is kept in the session log.
#pragma once

#include <string>
#include <vector>

#include "hostdata/door_user.h"
#include "hostdata/user_record.h"
#include "rep/line_buffer.h"
#include "tests/support/board.h"

namespace zelk::testing {

// The door directory becomes the current directory; the caller's records
// are the ones given. The session-log bit of the door record is set.
void BeginUploadRun(const Board& board, int32_t userNumber, const hostdata::UserRecord& caller,
                    const hostdata::DoorUserRecord& door = {});
// Closes the session log and frees what the run took.
void EndUploadRun();

// The text the caller has been shown so far.
std::string CallerText();
// The texts of the board's activity log, time stamps removed, blanks at the
// end trimmed.
std::vector<std::string> ActivityTexts(const Board& board);

// users.dat and users.idx of the board: record n for user n.
void WriteUsers(const Board& board, const std::vector<hostdata::UserRecord>& users);
// A user record with a name and membership in conferences 0..count - 1:
// pointer 0, the given rights.
hostdata::UserRecord MakeUser(const std::string& name, uint8_t rights = 0x03);

// The message base of a conference holding the given messages (number and
// sender; no texts).
struct StoredMessage {
  uint16_t number;
  int16_t from;
};
void WriteMessages(const Board& board, int conf, const std::vector<StoredMessage>& messages);
// Every conference 0..count gets an empty message base.
void WriteEmptyMessageBases(const Board& board);

// A message text of the given lines.
void SetText(rep::LineBuffer& buffer, const std::vector<std::string>& lines);

}  // namespace zelk::testing
