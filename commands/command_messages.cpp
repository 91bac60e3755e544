/*
 * Carries out the commands of a command message. ProcessCommandMessage first tries the subject for
 * AWAY, UL and RESUME, then for a bare ADD or DROP, and otherwise takes the body line by line:
 * MatchCommand finds the keyword and leaves the argument in ctx.command, and RunCommand decides
 * whether CarryOut is called. Commands with an effect outside the caller's records are numbered
 * within the message, so that a message sent again after a cut-off import skips those already
 * done. ReaderAreaChange and ConferenceCommand are further ways in, for joining and leaving
 * conferences. The functions at the end walk the buffer of length-prefixed lines.
 */
#include "commands/command_messages.h"

#include <algorithm>
#include <cstring>

#include "commands/answers.h"
#include "commands/conference_commands.h"
#include "commands/file_upload.h"
#include "commands/sysop_commands.h"
#include "common/text.h"
#include "console/output.h"
#include "extras/command_stack.h"
#include "hostdata/conferences.h"
#include "session/session_context.h"

namespace zelk::commands {

using common::Cut;
using common::TrimText;
using common::UpperText;
using console::Colored;
using console::PutLine;
using console::WriteActivity;
using session::ctx;

namespace {

// Limits both the line before matching and the argument left after it; the shorter kEchoLength is
// for the screen and the activity log.
inline constexpr size_t kCommandLineLength = 80;
inline constexpr size_t kEchoLength = 65;

std::string Bullet() { return std::string(1, ctx.bulletChar); }

// Commands that only a download can answer: stacked with their argument.
bool IsStackedCommand(int n) {
  switch (n) {
    case kMsg:
    case kSearch:
    case kUserInfo:
    case kFileInfo:
    case kSeek:
    case kDl:
    case kListDate:
    case kView:
      return true;
    default:
      return false;
  }
}

// On a replay, RunCommand may skip UserRecord and Outside commands; None and DoorRecord ones are
// run again.
enum class Effect { None, UserRecord, DoorRecord, Outside };

// Where a command's effect lands: a command message sent again after a
// cut-off import carries out again only what that run's records lost.
Effect CommandEffect(int n) {
  // Must come first: the switch below has no cases for the stacked commands, which would otherwise
  // end up as DoorRecord.
  if (IsStackedCommand(n)) return Effect::Outside;
  switch (n) {
    case kAdd:
    case kDrop:
    case kSet:
    case kPacking:
    case kNotAway:
      return Effect::UserRecord;
    case kInstBull:
    case kCIcon:
    case kFIcon:
    case kInvite:
    case kRemove:
    case kGiveDl:
    case kNoDl:
    case kZap:
    case kKill:
    case kDelete:
      return Effect::Outside;
    case kNoCommand:
    case kSending:
    case kResume:
    case kAway:
    case kUpload:
      return Effect::None;
    // A new command not listed above lands here and is carried out again on a replay. One that
    // must not happen twice needs its own case.
    default:
      return Effect::DoorRecord;
  }
}

// Counts an outside command; true when the cut-off import carried it out.
bool OutsideBefore() {
  // Call it exactly once per outside command, as each call moves the count on. It counts without a
  // replay too, because the number is also what OutsideCarriedOut reports. With outsideDone at 2,
  // the first two calls return true and the third false.
  CommandState& state = ctx.command;
  ++state.outsideCount;
  return state.replay.active && state.outsideCount <= state.replay.outsideDone;
}

void OutsideCarriedOut(uint16_t message) {
  // The callback is optional. The message argument is the number of the message posted by AWAY or
  // RESUME, and 0 for other commands.
  if (ctx.command.outsideCarriedOut) ctx.command.outsideCarriedOut(ctx.command.outsideCount, message);
}

void CarriedOutBefore() { PutLine(Colored(11, "  Carried out before")); }

// True just for the first outside command the cut-off import had not recorded as done: with
// outsideDone at 2, while the count is 3. The next... fields of the replay describe that one
// command, so this is asked only after OutsideBefore has counted it.
bool NextAfterCutOff() {
  const CommandState& state = ctx.command;
  return state.replay.active && state.outsideCount == state.replay.outsideDone + 1;
}

void CarryOut(int n, int conference);

void RunCommand(int n, int conference) {
  const Effect effect = CommandEffect(n);
  if (effect == Effect::Outside) {
    if (OutsideBefore()) return CarriedOutBefore();
    CarryOut(n, conference);
    // Reported only after the command has returned, so a run cut off in between leaves it
    // unrecorded rather than recorded but not done.
    return OutsideCarriedOut(0);
  }
  // If the user record was held, the effects of these commands are in it already; if not, they
  // were lost and are carried out again.
  if (effect == Effect::UserRecord && ctx.command.replay.active && ctx.command.replay.userRecordHeld)
    return CarriedOutBefore();
  CarryOut(n, conference);
}

void CarryOut(int n, int conference) {
  if (IsStackedCommand(n)) {
    // Command numbers start at 1, the keyword table at 0.
    std::string text(CommandKeywords[n - 1]);
    text += ' ';
    text += CommandArgument();
    extras::StackCommand(ctx.node, ctx.doorUserId, text, false);
    return;
  }
  switch (n) {
    case kAdd: AddCommand(); break;
    case kDrop: DropCommand(conference); break;
    case kSet: SetCommand(); break;
    case kPacking: PackingCommand(); break;
    case kDelete: DeleteCommand(); break;
    case kStats: StatsCommand(); break;
    case kBulletins: BulletinsCommand(); break;
    case kNewFiles: NewFilesCommand(); break;
    case kRefresh: RefreshCommand(); break;
    case kLimitMsg: LimitCommand(1); break;
    case kLimitMsgs: LimitCommand(2); break;
    case kLimitObj: LimitCommand(3); break;
    case kLimitObjs: LimitCommand(4); break;
    case kLimitAuto: LimitCommand(5); break;
    case kLimitList: LimitCommand(6); break;
    case kInstBull: InstallBulletinCommand(); break;
    case kCIcon: IconCommand(kConferenceIcon); break;
    case kFIcon: IconCommand(kFileDirIcon); break;
    case kInvite: MemberCommand(kInviteAction); break;
    case kRemove: MemberCommand(kRemoveAction); break;
    case kGiveDl: MemberCommand(kGiveDlAction); break;
    case kNoDl: MemberCommand(kNoDlAction); break;
    case kZap: ZapCommand(); break;
    case kKill: KillCommand(); break;
    case kGetFType: FileTypeCommand(true); break;
    case kNotFType: FileTypeCommand(false); break;
    case kFullConf: FullConfCommand(); break;
    case kNotAway: NotAwayCommand(); break;
    case kHelp: HelpCommand(); break;
    default:
      // SENDING, and RESUME, AWAY and UL in a body line: echoed and logged only.
      break;
  }
}

}  // namespace

// A reference into the shared session state: MatchCommand, ReaderAreaChange and ConferenceCommand
// write the argument through it before a command runs.
std::string& CommandLine() { return ctx.command.commandLine; }

// These three tell what the interrupted command had reached. The values 0, false and -1 mean there
// is nothing to take up again.
uint16_t DoorMessageBefore() { return NextAfterCutOff() ? ctx.command.replay.nextDoorMessage : 0; }
bool UploadCopyBegunBefore() { return NextAfterCutOff() && ctx.command.replay.nextUploadCopying; }
int32_t UploadRecordBefore() { return NextAfterCutOff() ? ctx.command.replay.nextUploadRecord : -1; }

// Character n - 1 of the allow string stands for command n, and only '0' forbids. With "101"
// command 2 is refused, while command 4, beyond the end of the string, is allowed. Testing n < 1
// first keeps the index from going below zero.
bool CommandAllowed(int n) {
  const std::string& allow = ctx.config.allow;
  return n < 1 || static_cast<size_t>(n) > allow.size() || allow[n - 1] != '0';
}

// Compares in upper case, so the caller must convert the subject first. Only its beginning counts:
// "AWAY UNTIL MAY" is still AWAY.
int SubjectCommand(std::string_view subject) {
  if (subject.starts_with("AWAY")) return kAway;
  if (subject.starts_with("UL")) return kUpload;
  if (subject.starts_with("RESUME")) return kResume;
  return kNoCommand;
}

// Expects the line in CommandLine() in upper case. The longest keyword that begins the line wins,
// whatever the order of the table, so a keyword that is the start of another cannot hide it.
int MatchCommand() {
  std::string& line = CommandLine();
  // Copied before the line is cut down to its argument, so the echo shows the command as a whole.
  const std::string echo = Cut(line, kEchoLength);
  int found = kNoCommand;
  size_t foundLength = 0;
  for (int n = 1; n <= kCommandCount; ++n) {
    std::string_view keyword = CommandKeywords[n - 1];
    if (keyword.size() > foundLength && std::string_view(line).starts_with(keyword)) {
      found = n;
      foundLength = keyword.size();
    }
  }
  if (found == kNoCommand) return kNoCommand;
  // A prohibited command comes back as no command: RunCommand then does nothing and does not count
  // it as an outside command.
  if (!AnnounceCommand(found, echo)) return kNoCommand;
  // Only the argument stays: "DROP 5" becomes "5".
  line = Cut(TrimText(std::string_view(line).substr(foundLength)), kCommandLineLength);
  return found;
}

bool AnnounceCommand(int n, std::string_view echo) {
  if (!CommandAllowed(n)) {
    PutLine(Colored(12, Bullet() + " SysOp has prohibited use of the " + std::string(CommandKeywords[n - 1]) +
                            " command, sorry"));
    // Leaves before the activity log is written, so a refused command is answered on the screen
    // only.
    return false;
  }
  const std::string shown = Cut(echo, kEchoLength);
  PutLine(Colored(11, Bullet() + " Command: " + shown));
  WriteActivity("ZELK command: " + shown, true);
  return true;
}

namespace {

// A line that MatchCommand would take for a command.
bool HasCommandLine(const rep::LineBuffer& buffer) {
  const int lines = CountLines(buffer);
  for (int n = 1; n <= lines; ++n) {
    const std::string line = UpperText(LineAt(buffer, n));
    // The same lines are passed over in ProcessCommandMessage; keep the two tests alike, or a bare
    // ADD or DROP subject would be judged by lines that are never run.
    if (line.empty() || line[0] == '#' || line[0] == '>') continue;
    for (std::string_view keyword : CommandKeywords)
      if (std::string_view(line).starts_with(keyword)) return true;
  }
  return false;
}

// ADD or DROP as the whole subject of a message without commands in its
// text: what a reader sends from its area list for the conference the
// message is in. 0 for any other subject.
int AreaSubjectCommand(std::string_view subject) {
  // The whole subject must be the keyword: " add " counts, "ADD 5" does not.
  const std::string key = TrimText(UpperText(Cut(subject, 30)));
  if (key == CommandKeywords[kAdd - 1]) return kAdd;
  if (key == CommandKeywords[kDrop - 1]) return kDrop;
  return kNoCommand;
}

}  // namespace

// Reads a line such as "AREA 5 D" or "RESET 5 100": the word, the conference number and a third
// word. The third word keeps its case, since a capital D drops while a small a, p or g joins. D is
// tested first and wins when both occur.
void ReaderAreaChange(std::string_view text) {
  const std::string line = TrimText(text);
  const std::string word = UpperText(common::WordAt(line, 1));
  const std::string number = common::WordAt(line, 2);
  const std::string third = common::WordAt(line, 3);
  // Anything but digits gives -1, which the range test below turns into an unknown conference.
  const int32_t value = number.find_first_not_of("0123456789") == std::string::npos ? common::TextToLong(number) : -1;
  // A conference the caller may not read is answered as one that is not
  // there: by the number as written, never by its name.
  const int c = value >= 0 && value <= ctx.board->ConferenceCount() && MayReadConference(static_cast<int>(value))
                    ? static_cast<int>(value)
                    : -1;
  int n = kNoCommand;
  if (word == "AREA" && third.find('D') != std::string::npos)
    n = kDrop;
  else if (word == "AREA" && third.find_first_of("apg") != std::string::npos)
    n = kAdd;
  else if (word == "RESET")
    n = kSet;
  // An unknown word is passed over without an answer; a prohibited command has been answered by
  // AnnounceCommand.
  if (n == kNoCommand || !AnnounceCommand(n, line)) return;
  CommandLine() = c >= 0 ? UpperText(hostdata::ConferenceName(*ctx.board, c)) : Cut(number, kCommandLineLength);
  if (n == kDrop) return ResignConference(c);
  if (n == kSet) return ResetPointer(c, third);
  // Joined already: the reader only chose what to get of it, which the
  // door does not tell apart; the pointer stays.
  if (c >= 0 && ctx.caller->LastRead(c) != hostdata::kNotMember)
    return Success("  Conference " + hostdata::ConferenceName(*ctx.board, c) + " joined");
  JoinConference(c);
}

void ConferenceCommand(int n, int conference) {
  // One the caller may write in but not read goes by its number.
  const int c = MayReadConference(conference) ? conference : -1;
  // For conference 7 that the caller may not read, an ADD is echoed as "ADD 7" and JoinConference
  // gets -1.
  const std::string name =
      c >= 0 ? UpperText(hostdata::ConferenceName(*ctx.board, c)) : common::LongToText(conference);
  if (!AnnounceCommand(n, std::string(CommandKeywords[n - 1]) + " " + name)) return;
  CommandLine() = name;
  if (n == kAdd)
    JoinConference(c);
  else
    ResignConference(c);
}

void ProcessCommandMessage(std::string_view subject, int conference, rep::LineBuffer& buffer) {
  // Outside commands are numbered from 1 within each message, and the replay's outsideDone is
  // compared with that number.
  ctx.command.outsideCount = 0;
  const CommandState::Replay& replay = ctx.command.replay;
  switch (const int n = SubjectCommand(UpperText(Cut(subject, 30)))) {
    case kResume:
    case kAway:
      if (OutsideBefore()) {
        // Posted by the cut-off import; its number went with that run's
        // records unless the user record holds it.
        PutLine(Colored(11, Bullet() + " Command: " + std::string(CommandKeywords[n - 1])));
        // When the user record was held it has the number already, and 0 means that there is none
        // to restore.
        if (!replay.userRecordHeld && replay.personalMessage != 0) {
          if (n == kAway)
            ctx.caller->SetAwayMessage(replay.personalMessage);
          else
            ctx.caller->SetResumeMessage(replay.personalMessage);
        }
        return CarriedOutBefore();
      }
      // Must follow OutsideBefore, whose count decides whether this is the command that was
      // interrupted.
      if (const uint16_t posted = DoorMessageBefore(); posted != 0) {
        // Cut off after the message went in, before that was recorded.
        PutLine(Colored(11, Bullet() + " Command: " + std::string(CommandKeywords[n - 1])));
        if (n == kAway)
          ctx.caller->SetAwayMessage(posted);
        else
          ctx.caller->SetResumeMessage(posted);
        CarriedOutBefore();
        // Makes up for the report the cut-off run did not get to, with the number of the message
        // it posted, so that no second message is needed.
        return OutsideCarriedOut(posted);
      }
      if (n == kAway) {
        AwayCommand(conference, buffer);
        // The message number is read back from the caller's record once the command has run.
        return OutsideCarriedOut(ctx.caller->AwayMessage());
      }
      ResumeCommand(conference, buffer);
      return OutsideCarriedOut(ctx.caller->ResumeMessage());
    case kUpload:
      if (OutsideBefore()) {
        PutLine(Colored(11, Bullet() + " Command: UL"));
        return CarriedOutBefore();
      }
      UploadCommand(conference, buffer);
      return OutsideCarriedOut(0);
    default: break;
  }
  // Commands in the body take precedence: with any there, the subject is ignored and the lines
  // below are run instead.
  if (const int n = AreaSubjectCommand(subject); n != kNoCommand && !HasCommandLine(buffer)) {
    // This way does not pass through RunCommand, so it makes the same test for user record
    // commands itself.
    if (replay.active && replay.userRecordHeld) return CarriedOutBefore();
    ConferenceCommand(n, conference);
    return;
  }
  const int lines = CountLines(buffer);
  for (int n = 1; n <= lines; ++n) {
    std::string line = UpperText(LineAt(buffer, n));
    if (line.empty() || line[0] == '#' || line[0] == '>') continue;
    CommandLine() = Cut(line, kCommandLineLength);
    // MatchCommand runs first and cuts CommandLine() down to the argument. Ordinary text gives
    // kNoCommand, for which CarryOut does nothing.
    RunCommand(MatchCommand(), conference);
  }
}

// Each line is a length byte followed by that many characters, and a length of 0 is an empty line
// that counts too. The bytes 5 Hello 0 2 ok, 10 in all, have lines at 0, 6 and 7: three lines. A
// last line whose length runs past the end is still counted.
int CountLines(const rep::LineBuffer& buffer) {
  if (!buffer.Allocated()) return 0;
  const size_t end = std::min<size_t>(buffer.used, rep::kLineBufferSize);
  int count = 0;
  for (size_t pos = 0; pos < end; pos += size_t{1} + buffer.data()[pos]) ++count;
  return count;
}

// Counts from 1 and walks from the start on every call. A number out of range gives an empty
// string, the same as an empty line does.
std::string LineAt(const rep::LineBuffer& buffer, int n) {
  if (n < 1) return std::string();
  size_t offset = 0;
  std::string_view line;
  for (int k = 1; rep::NextLine(buffer, offset, line); ++k)
    if (k == n) return TrimText(line);
  return std::string();
}

// Removes the lines before line k, so that line k becomes the first. When it returns false the
// buffer is unchanged.
bool DropLines(rep::LineBuffer& buffer, int k) {
  if (k < 1 || !buffer.Allocated()) return false;
  const size_t end = std::min<size_t>(buffer.used, rep::kLineBufferSize);
  uint8_t* bytes = buffer.data();
  size_t pos = 0;
  for (int line = 1; line < k; ++line) {
    if (pos >= end) return false;
    pos += size_t{1} + bytes[pos];
  }
  // Line k must exist and have something after it. In the 10 bytes 5 Hello 0 2 ok, k = 2 starts at
  // 6 and ends at 7, so 4 bytes are kept; k = 3 ends at 10, the end of the buffer, and is refused.
  if (pos >= end || pos + 1 + bytes[pos] >= end) return false;
  // The source and target ranges can overlap, which memcpy does not allow.
  std::memmove(bytes, bytes + pos, end - pos);
  buffer.used = static_cast<uint16_t>(end - pos);
  return true;
}

}  // namespace zelk::commands
