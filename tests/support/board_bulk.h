// Bulk writers for big or hand-made boards (the demo board, benchmarks,
// grab tests): users, door users and whole conferences written straight into
// the board's files, without the door's locking. Use them only while no run
// is going on.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/dates.h"
#include "hostdata/door_user.h"
#include "hostdata/message_base.h"
#include "hostdata/user_record.h"
#include "tests/support/board.h"

namespace zelk::testing {

// A user record with a name, rights in the given conferences (read and
// write), last-read pointers 0xFFFF elsewhere, colour off.
hostdata::UserRecord BulkUser(const std::string& name);
// Makes the user a member of conf with the pointer and rights byte.
void Join(hostdata::UserRecord& user, int conf, uint16_t pointer, uint8_t rights = 0x03);
// Writes record n of users.dat and entry n of users.idx.
void PutUser(const Board& board, int32_t n, const hostdata::UserRecord& user);

// A door record with the usual defaults (limits of the board's door
// configuration, all standard file types) for the id.
hostdata::DoorUserRecord BulkDoorUser(const Board& board, int32_t id);
// Appends the record to ZELKUSER.DAT and its hash byte to ZELKUSER.IDX.
void AddDoorUser(const Board& board, const hostdata::DoorUserRecord& record);

struct BulkMessage {
  int16_t from = 0;
  int16_t to = -1;
  uint8_t privacy = 0;
  uint8_t deleted = 0;
  std::string subject;
  int16_t replyTo = -1;
  common::Stamp written{100, 1, 1, 12, 0, 0};
  // The text as lines; a line may start with one of the control marks
  // (hidden, full sender, full receiver).
  std::vector<std::string> lines;
};

// Writes one conference's MINDEX, MESSAGE and MTEXT, appending to what is
// there. Answers are linked into their parents' chains when the writer is
// closed. Messages are numbered from the conference's last number + 1.
struct ConferenceWriter {
  const Board* board = nullptr;
  int conf = 0;
  uint16_t nextNumber = 1;
  uint64_t textSize = 0;
  std::vector<hostdata::MessageHeader> headers;  // those already there, then the new ones
  size_t oldCount = 0;
  std::ofstream text;
  std::string textBuffer;
};

void OpenConference(ConferenceWriter& w, const Board& board, int conf);
uint16_t AddMessage(ConferenceWriter& w, const BulkMessage& m);
void CloseConference(ConferenceWriter& w);

// The counted-line text of a message.
std::string CountedLines(const std::vector<std::string>& lines);

}  // namespace zelk::testing
