/*
 * Carries out the commands with which a caller changes their own settings, joins or leaves
 * conferences and moves last-read pointers. A command reads the argument left in the session's
 * command line, checks it, changes one of the two records behind Caller() and Door(), and answers
 * through Success or Refuse. Refusals come before the record is touched, so a refused command
 * leaves the settings as they were. Conference commands pass the looked-up number through
 * MayReadConference before using it.
 */
#include "commands/conference_commands.h"

#include <algorithm>
#include <string>

#include "commands/answers.h"
#include "commands/command_messages.h"
#include "common/text.h"
#include "console/output.h"
#include "extras/file_base.h"
#include "hostdata/conferences.h"
#include "hostdata/message_base.h"
#include "platform/files.h"
#include "rep/reply_posting.h"
#include "session/session_context.h"

namespace zelk::commands {

using common::Cut;
using common::LongToText;
using common::TextToLong;
using common::WordAt;
using console::Colored;
using console::PutLine;
using console::WriteActivity;
using session::ctx;

namespace {

// The limit slot of LIMIT MSG, MSGS, OBJ, OBJS and AUTO.
constexpr std::array<int, 5> kSlotOfKind = {hostdata::kLimitMessage, hostdata::kLimitGrab, hostdata::kLimitObject,
                                            hostdata::kLimitObjects, hostdata::kLimitAuto};
// 10,240,000, the ceiling LimitCommand applies to every kind of limit before it looks at the kind.
constexpr int32_t kLargestLimit = 10000 * 1024;
// The answer text "Default (300)" in LimitCommand spells this number out, so the two must change
// together.
constexpr uint16_t kDefaultListLimit = 300;
constexpr uint16_t kHighestMessage = 65533;

// Rights, pointers, packet format and the resume and away numbers live in the first record;
// switches, limits, file types and the refresh flag in the second. Both pointers are followed
// untested, so they must be set before a command runs.
hostdata::UserRecord& Caller() { return *ctx.caller; }
hostdata::DoorUserRecord& Door() { return *ctx.doorUser; }

using common::Quoted;

// The switch commands: the argument is tested for each word at its start,
// in order; the first one that matches gives the value.
struct SwitchWord {
  std::string_view word;
  uint8_t value;
};

// Only the start of the argument is compared, so "ONLY" counts as "ON", and a word that begins
// another must be listed after it. An empty argument matches none of the words; on false the
// record is unchanged.
bool SetSwitch(void (hostdata::DoorUserRecord::*set)(uint8_t), std::initializer_list<SwitchWord> words) {
  const std::string& arg = CommandArgument();
  for (const SwitchWord& w : words) {
    if (std::string_view(arg).starts_with(w.word)) {
      (Door().*set)(w.value);
      return true;
    }
  }
  return false;
}

// RESUME and AWAY: the body becomes a public message from the caller in the
// resume conference.
void PostPersonalMessage(bool away, rep::LineBuffer& buffer) {
  PutLine(Colored(11, std::string(1, ctx.bulletChar) + (away ? " Command: AWAY" : " Command: RESUME")));
  const int conference = hostdata::FindResumeConference();
  if (conference < 0) {
    Refuse(away ? "  No resum\x8A conference found for away message!" : "  No resum\x8A conference found for resum\x8A!");
    return;
  }
  const uint16_t number = rep::PostDoorMessage(buffer, conference, ctx.userNumber, -1, 0, Cut(Caller().Name(), 30));
  // Without a posted message the record keeps its earlier resume or away number.
  if (number == 0) return;
  if (away) {
    Caller().SetAwayMessage(number);
    Success("  Away message installed OK - (Use NOTAWAY to clear)");
    WriteActivity("Warning message added.", true);
  } else {
    Caller().SetResumeMessage(number);
    Success("  Resume installed OK");
    WriteActivity("Resum\x82 updated.", true);
  }
}

}  // namespace

// Validity is tested first, so the rights are looked up only for a number that passed it; callers
// hand in the result of a lookup unchecked.
bool MayReadConference(int c) {
  return ValidConference(c) &&
         ((Caller().Rights(c) & hostdata::kRightRead) || hostdata::IsSystemAdmin(Caller()));
}

void AddCommand() { JoinConference(hostdata::FindConference(*ctx.board, CommandArgument())); }

void JoinConference(int c) {
  const std::string arg = CommandArgument();
  // One the caller may not read is answered as one that is not there.
  if (!MayReadConference(c)) return Refuse("  Unable to find conference " + Quoted(arg));
  hostdata::AutoJoin(*ctx.board, Caller(), c);
  const std::string name = hostdata::ConferenceName(*ctx.board, c);
  Success("  Conference " + name + " joined");
  WriteActivity("Joined " + name, true);
}

void DropCommand(int conference) {
  const std::string& arg = CommandArgument();
  ResignConference(arg.empty() ? conference : hostdata::FindConference(*ctx.board, arg));
}

void ResignConference(int c) {
  const std::string arg = CommandArgument();
  if (!MayReadConference(c)) return Refuse("  Unable to find to conference " + Quoted(arg));
  // Tested after the read right, so a conference the caller may not read does not show itself
  // through a different refusal.
  if (ctx.board->ConferenceFlags(c) & hostdata::kConfNoDrop)
    return Refuse("  No access to drop conference " + Quoted(arg));
  Success("  Conference " + arg + " resigned");
  // Membership has no field of its own here: the not-a-member mark takes the place of the
  // last-read pointer, so the old position is lost.
  Caller().SetLastRead(c, hostdata::kNotMember);
  WriteActivity("Resigned from " + arg + ".", true);
}

// Takes a conference name and a number; a sign makes the number relative to the present pointer.
// With messages 100 to 500 and the pointer at 450, "-100" gives 350, "-400" stops at 100, "+100"
// stops at 500 and "200" gives 200.
void SetCommand() {
  const std::string arg = CommandArgument();
  const std::string confName = WordAt(arg, 1);
  // Six characters hold a sign and five digits, enough for the highest number accepted.
  std::string number = Cut(WordAt(arg, 2), 6);
  const char kind = number.empty() ? '\0' : number[0];
  if (kind == '-' || kind == '+') number.erase(0, 1);
  const int32_t n = TextToLong(number);
  if (!(kind == '-' || kind == '+' || (kind >= '0' && kind <= '9')) || n < 1 || n > kHighestMessage)
    return Refuse("  Message number out of range " + Quoted(number));
  const int c = hostdata::FindConference(*ctx.board, confName);
  if (!MayReadConference(c)) return Refuse("  Unable to find conference " + Quoted(confName));
  const hostdata::MessageRange range = hostdata::GetMessageRange(*ctx.board, c);
  // Held in 32 bits so that a subtraction may fall below zero and still be clamped, where 16 bits
  // would wrap round.
  int32_t pointer = Caller().LastRead(c);
  // These two values are marks, not positions, so a relative move then counts from the last
  // message.
  if (pointer == hostdata::kPointerNotSet || pointer == hostdata::kNotMember) pointer = range.last;
  if (kind == '-')
    pointer = std::max<int32_t>(pointer - n, range.first);
  else if (kind == '+')
    pointer = std::min<int32_t>(pointer + n, range.last);
  else if (n >= range.first && n <= range.last)
    pointer = n;
  Caller().SetLastRead(c, static_cast<uint16_t>(pointer));
  Success("  Last read pointer in " + confName + " set to " + LongToText(pointer));
}

void ResetPointer(int c, std::string_view count) {
  const std::string arg = CommandArgument();
  if (!MayReadConference(c)) return Refuse("  Unable to find conference " + Quoted(arg));
  int32_t back = -1;
  if (!count.empty()) {
    // The digit test turns away signs and trailing letters, such as "-5" or "5x", before
    // conversion.
    back = count.find_first_not_of("0123456789") == std::string_view::npos ? TextToLong(count) : -1;
    if (back < 0 || back == common::kBadNumber)
      return Refuse("  Message count out of range " + Quoted(std::string(count)));
  }
  const hostdata::MessageRange range = hostdata::GetMessageRange(*ctx.board, c);
  // A pointer of 0 counts as not set (the next grab joins afresh), so the
  // first message of a conference that starts at 1 cannot be given back.
  const int32_t start = range.first > 1 ? range.first - 1 : range.first;
  // With messages 101 to 500, start is 100, which leaves 101 unread; a count of 50 gives 450, and
  // 1000 stops at 100.
  const int32_t pointer = back < 0 ? start : std::max<int32_t>(range.last - back, start);
  Caller().SetLastRead(c, static_cast<uint16_t>(pointer));
  Success("  Last read pointer in " + arg + " set to " + LongToText(pointer));
}

void PackingCommand() {
  const std::string arg = CommandArgument();
  // 0 marks that no format matched, so an archiver code must never be 0.
  uint8_t archiver = 0;
  if (arg.starts_with("ZIP"))
    archiver = hostdata::kArchiverZip;
  else if (arg.starts_with("ARJ"))
    archiver = hostdata::kArchiverArj;
  else if (arg.starts_with("LZH"))
    archiver = hostdata::kArchiverLzh;
  if (archiver == 0) return Refuse("  Unable to send packets in format " + Quoted(arg));
  Caller().SetArchiver(archiver);
  Success("  Packets format set to " + arg);
}

void FullConfCommand() {
  const std::string& arg = CommandArgument();
  if (SetSwitch(&hostdata::DoorUserRecord::SetFullConference, {{"OFF", 0}, {"ON", 1}}))
    Success("  Full conference list " + arg);
  else
    Refuse("  Unable to set conference list to " + Quoted(arg));
}

void BulletinsCommand() {
  const std::string& arg = CommandArgument();
  if (SetSwitch(&hostdata::DoorUserRecord::SetBulletins, {{"OFF", 0}, {"ASCII", 1}, {"ANSI", 2}}))
    Success("  Bulletins to get set to " + arg);
  else
    Refuse("  Unable to get " + Quoted(arg) + " bulletins");
}

void NewFilesCommand() {
  const std::string& arg = CommandArgument();
  if (SetSwitch(&hostdata::DoorUserRecord::SetNewFiles, {{"OFF", 0}, {"ON", 1}}))
    Success("  Files to list set to " + arg);
  else
    Refuse("  Unable to list " + Quoted(arg) + " files");
}

void StatsCommand() {
  const std::string& arg = CommandArgument();
  if (SetSwitch(&hostdata::DoorUserRecord::SetStatistics, {{"OFF", 0}, {"ON", 1}}))
    Success("  STATS set to " + arg);
  else
    Refuse("  Unknown statistics parameter " + Quoted(arg));
}

void LimitCommand(int kind) {
  std::string arg = CommandArgument();
  const int32_t value = TextToLong(arg);
  if (value < 0 || value > kLargestLimit) return Refuse("  Unable to set limit to " + Quoted(arg));
  if (kind >= 1 && kind <= 5) {
    Door().SetLimit(kSlotOfKind[kind - 1], value);
  } else {
    // A list limit outside 10 to 300 is replaced, not refused: 50 is stored as 50, while 5 stores
    // 300 and the answer names the default.
    uint16_t stored = kDefaultListLimit;
    if (value >= 10 && value <= 300)
      stored = static_cast<uint16_t>(value);
    else
      arg = "Default (300)";
    Door().SetListLimit(stored);
  }
  Success("  Limit set to " + arg);
}

void FileTypeCommand(bool enable) {
  const std::string& arg = CommandArgument();
  const int32_t n = TextToLong(arg);
  if (n < 1 || n > 7) return Refuse("  Unknown standard QWK file type " + Quoted(arg));
  // Type n has bit n - 1, so type 3 is 4. With types 1 and 3 on (5), enabling 2 gives 7 and
  // disabling 3 gives 1; the other types keep their state.
  const uint8_t bit = static_cast<uint8_t>(1u << (n - 1));
  const uint8_t types = Door().FileTypes();
  Door().SetFileTypes(enable ? (types | bit) : (types & ~bit));
  Success("  Standard QWK file type #" + arg + (enable ? " enabled" : " disabled"));
}

void RefreshCommand() {
  Door().SetRefresh(1);
  Success("  ZELK will refresh your reader");
}

void HelpCommand() {
  if (platform::CopyFile("USER.DOC", ctx.qwkDir + "USER.DOC"))
    Success("  Help file USER.DOC implemented OK");
  else
    Refuse("  Help file USER.DOC not found! Ask SysOp.");
}

void NotAwayCommand() {
  // Only the number in the caller's record is cleared; the posted message is not deleted here.
  Caller().SetAwayMessage(0);
  Success("  AWAY message removed OK");
  WriteActivity("Warning message deleted.", true);
}

// The conference the command came in is ignored, because the post goes to the resume conference.
void ResumeCommand(int, rep::LineBuffer& buffer) { PostPersonalMessage(false, buffer); }
void AwayCommand(int, rep::LineBuffer& buffer) { PostPersonalMessage(true, buffer); }

}  // namespace zelk::commands
