#include "hostdata/conferences.h"

#include <algorithm>

#include "common/text.h"
#include "console/output.h"
#include "hostdata/message_base.h"
#include "session/session_context.h"

namespace zelk::hostdata {

namespace {
int Count() { return session::ctx.board->ConferenceCount(); }
int LastConference() { return std::min(Count(), kMaxConference); }
}  // namespace

int FindConference(std::string_view name) {
  std::string wanted = common::Cut(name, 30);
  for (int c = 0; c <= LastConference(); ++c)
    if (common::UpperText(common::Cut(session::ctx.board->ConferenceName(c), 30)) == wanted) return c;
  return -1;
}

std::string ConferenceName(int c) {
  if (c < 0 || c > LastConference()) return "";
  return session::ctx.board->ConferenceName(c);
}

int32_t FindConferenceByType(int start, uint8_t mask) {
  for (int c = std::max(start, 0); c <= LastConference(); ++c) {
    uint8_t flags = session::ctx.board->ConferenceFlags(c);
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
  if (message.Privacy() == 2 && (message.ToUser() == readerNumber || message.FromUser() == readerNumber)) return true;
  return IsConferenceAdmin(reader, c);
}

void AutoJoin(UserRecord& user, int c) {
  MessageRange range = GetMessageRange(c);
  int32_t v = session::ctx.board->NewMemberCount(c);
  int32_t start = static_cast<int32_t>(range.last) - v;
  uint16_t pointer;
  if (start > static_cast<int32_t>(range.first))
    pointer = static_cast<uint16_t>(start);
  else
    pointer = range.first > 0 ? static_cast<uint16_t>(range.first - 1) : 0;
  user.SetLastRead(c, pointer);
  console::WriteActivity("Automatic join to " + ConferenceName(c), true);
}

}  // namespace zelk::hostdata
