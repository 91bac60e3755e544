/*
 * Searches the board's configuration for conferences and answers access questions from the rights
 * in a user's record. Both searches stop at LastConference, that number included, and give -1 when
 * nothing fits. Conference 0 has a special part: its rights decide who is a system administrator.
 */
#include "hostdata/conferences.h"

#include <algorithm>

#include "common/text.h"
#include "console/output.h"
#include "hostdata/message_base.h"

namespace zelk::hostdata {

namespace {
int Count(const MbbsConfig& board) { return board.ConferenceCount(); }
int LastConference(const MbbsConfig& board) { return std::min(Count(board), kMaxConference); }
}  // namespace

int FindConference(const MbbsConfig& board, std::string_view name) {
  std::string wanted = common::Cut(name, 30);
  for (int c = 0; c <= LastConference(board); ++c)
    if (common::UpperText(common::Cut(board.ConferenceName(c), 30)) == wanted) return c;
  return -1;
}

std::string ConferenceName(const MbbsConfig& board, int c) {
  if (c < 0 || c > LastConference(board)) return "";
  return board.ConferenceName(c);
}

int32_t FindConferenceByType(const MbbsConfig& board, int start, uint8_t mask) {
  for (int c = std::max(start, 0); c <= LastConference(board); ++c) {
    uint8_t flags = board.ConferenceFlags(c);
    // Holds only when mask adds no bit: flags 0x80 fail mask 0x88, flags 0x8C pass. A zero mask
    // takes the first conference looked at.
    if ((flags | mask) == flags) return c;
  }
  return -1;
}

int FindResumeConference() { return 0; }

bool IsConferenceAdmin(const UserRecord& user, int c) {
  return (user.Rights(c) & (kRightAdmin | kRightAdmin2)) != 0;
}

bool IsSystemAdmin(const UserRecord& user) { return (user.Rights(0) & kRightAdmin2) != 0; }

bool TakesPartInGrab(const UserRecord& user, int c) {
  return user.IsMember(c) && ((user.Rights(c) & kRightRead) != 0 || IsSystemAdmin(user));
}

bool MayReadMessage(const UserRecord& reader, int32_t readerNumber, const MessageHeader& message, int c) {
  if (message.Privacy() == 0 || message.ToUser() == -1) return true;
  // Any privacy value other than 0 or 2 skips this test, so unless addressed to all, only
  // administrators read it.
  if (message.Privacy() == 2 && (message.ToUser() == readerNumber || message.FromUser() == readerNumber)) return true;
  return IsConferenceAdmin(reader, c);
}

void AutoJoin(const MbbsConfig& board, UserRecord& user, int c) {
  MessageRange range = GetMessageRange(board, c);
  int32_t v = board.NewMemberCount(c);
  int32_t start = static_cast<int32_t>(range.last) - v;
  uint16_t pointer;
  // With first 100 and last 150, a count of 20 gives pointer 130; a count of 80 gives 70, so 99 is
  // used. The signed subtraction lets start go below zero, and first 0 must not wrap to 65535.
  if (start > static_cast<int32_t>(range.first))
    pointer = static_cast<uint16_t>(start);
  else
    pointer = range.first > 0 ? static_cast<uint16_t>(range.first - 1) : 0;
  user.SetLastRead(c, pointer);
  console::WriteActivity("Automatic join to " + ConferenceName(board, c), true);
}

}  // namespace zelk::hostdata
