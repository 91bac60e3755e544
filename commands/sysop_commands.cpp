/*
 * Carries out the administrators' commands. Each takes its words from the command's argument,
 * works out which conference, user or file they mean, checks the caller's rights and only then
 * changes a host file and answers; a failed check leaves through Refuse with nothing changed.
 * Conference commands ask MaySee before MayAdminister, so a "no access" reply is given only for a
 * conference the caller can already see. Changes to user records share ChangeTarget, and file
 * names from the packet must pass IsPlainDosFileName before they are joined to a path. Everything
 * works on ctx, whose board and caller must be set first.
 */
#include "commands/sysop_commands.h"

#include <functional>
#include <string>

#include "commands/answers.h"
#include "commands/command_messages.h"
#include "commands/conference_commands.h"
#include "common/text.h"
#include "console/host_files.h"
#include "console/output.h"
#include "extras/file_base.h"
#include "hostdata/conferences.h"
#include "hostdata/message_base.h"
#include "hostdata/record_merge.h"
#include "hostdata/user_base.h"
#include "platform/files.h"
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

// Fits in 16 bits, so DeleteCommand's cast to uint16_t loses nothing after the range check.
// TextToLong's error value, kBadNumber, lies above it and is refused by the same check.
constexpr int32_t kHighestMessage = 65533;
constexpr int32_t kHighestUser = 30000;
constexpr int kHighestBulletin = 99;
// INVITE gives no download right; GIVEDL adds that separately.
constexpr uint8_t kInvitedRights = hostdata::kRightRead | hostdata::kRightWrite;

// Dereferences ctx.caller without a check, so a caller must be loaded before a command runs.
hostdata::UserRecord& Caller() { return *ctx.caller; }
using common::Quoted;

bool IsSysop() { return hostdata::IsSystemAdmin(Caller()); }
// A SysOp passes for whatever number c is, even one that is no conference. The commands therefore
// call this only after MaySee, which pairs it with ValidConference.
bool MayAdminister(int c) { return hostdata::IsConferenceAdmin(Caller(), c) || IsSysop(); }

// A conference the caller may neither read nor administer is answered as one
// that is not there, so no answer tells of it.
bool MaySee(int c) { return MayReadConference(c) || (ValidConference(c) && MayAdminister(c)); }

// The bulletin file for conference c and number k, with the source's
// extension: bull.TXT, bull3.TXT, bl12c.ANS, bl12c3.TXT.
std::string BulletinName(int c, int k, std::string_view source) {
  // Conference 0 has no number in its names. Otherwise the "c" keeps the two numbers apart:
  // conference 12 with bulletin 3 is bl12c3, conference 1 with bulletin 23 is bl1c23.
  std::string name = c == 0 ? std::string("bull") : "bl" + LongToText(c) + "c";
  if (k > 0) name += LongToText(k);
  // Takes the dot and up to three characters after it; a source without a dot gives a name without
  // an extension.
  const size_t dot = source.find('.');
  if (dot != std::string_view::npos) name += source.substr(dot, 4);
  // A three-digit conference with a two-digit bulletin just fits: bl123c45.TXT has 12 characters.
  return Cut(name, 12);
}

// A user named by the caller that may be administered: user 1..30000.
int32_t FindAdministeredUser(const std::string& name) {
  // A number outside 1..30000 becomes -1, so callers need only test for a negative result.
  const int32_t u = hostdata::FindUser(*ctx.board, ctx.lookup, name);
  return u >= 1 && u <= kHighestUser ? u : -1;
}

// Another user's record is changed where users.dat holds it, read and
// written under one open that keeps other writers out: a write-back of that
// user's own run on another node, between the read and the write, is never
// undone. The caller's own record is the one in memory, which reaches
// users.dat at the end of the run; a command on it changes a copy only.
// change answers whether it applies; so does this.
bool ChangeTarget(int32_t u, const std::function<bool(hostdata::UserRecord&)>& change) {
  if (u != ctx.userNumber) return hostdata::ChangeUserRecord(*ctx.board, u, change);
  hostdata::UserRecord copy = Caller();
  return change(copy);
}

}  // namespace

// Splits the name at its first dot and checks both halves, then each byte. REPORT.TXT passes with
// 6 + 3 characters; "README" and "README." pass with an empty extension. ".TXT" and ".." fail on
// the empty stem, and "A.B.C" fails because its extension, "B.C", holds another dot.
bool IsPlainDosFileName(std::string_view name) {
  if (name.empty() || name.size() > 12) return false;
  const size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || ext.size() > 3) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  // The bytes are read as unsigned: as negative chars, letters from 0x80 up would count as control
  // characters and be refused.
  for (unsigned char ch : name) {
    if (ch <= ' ' || ch == 0x7F) return false;
    // These characters include the drive colon, both slashes and the wildcards, so a name that
    // passes cannot lead out of the directory it is joined to.
    if (std::string_view("\"*+,/:;<=>?[\\]|").find(static_cast<char>(ch)) != std::string_view::npos) return false;
  }
  return true;
}

// Takes a conference and a message number, finds the record's index, then marks the record deleted
// while the message file is held exclusively. The author may delete the message without being an
// administrator.
void DeleteCommand() {
  const std::string arg = CommandArgument();
  const std::string confWord = WordAt(arg, 1);
  const std::string numberWord = WordAt(arg, 2);
  const int32_t n = TextToLong(numberWord);
  if (n < 1 || n > kHighestMessage) return Refuse("  Unable to find message " + Quoted(numberWord));
  const int c = hostdata::FindConference(*ctx.board, confWord);
  if (!MaySee(c)) return Refuse("  Unable to find conference " + Quoted(confWord));
  const std::string gone = "  Message " + LongToText(n) + " does not exist";
  const int32_t r = hostdata::FindMessage(*ctx.board, static_cast<uint16_t>(n), c);
  if (r < 0) return Refuse(gone);

  // OpenHostFile opens whatever name is set for the file number, so the names for conference c
  // must be set first.
  hostdata::NameMessageFiles(*ctx.board, c);
  if (!console::OpenHostFile(console::kMessageFile, console::ModeExclusive))
    console::FatalFileError(console::kMessageFile, console::VerbOpen);
  console::HostFileCloser closer(console::kMessageFile);
  hostdata::MessageHeader header;
  if (!console::ReadHostRecord(console::kMessageFile, static_cast<uint32_t>(r), header.raw))
    console::FatalFileError(console::kMessageFile, console::VerbRead);
  // The index was looked up before the exclusive open. If the record at r no longer carries number
  // n, another message stands there and must not be touched.
  if (header.Number() != n) return Refuse(gone);
  const bool author = header.FromUser() == ctx.userNumber;
  if (!author && !MayAdminister(c))
    return Refuse("  No access to delete message #" + LongToText(n) + " in " + confWord);
  // Only the mark changes; the record is written back at its own index, so no other record moves.
  header.SetDeleted(1);
  if (!console::WriteHostRecord(console::kMessageFile, static_cast<uint32_t>(r), header.raw))
    console::FatalFileError(console::kMessageFile, console::VerbWrite);
  // Closed before the answer and the log line, so the exclusive hold lasts no longer than the read
  // and write.
  console::CloseHostFile(console::kMessageFile);
  const std::string name = hostdata::ConferenceName(*ctx.board, c);
  Success("  " + name + " message #" + LongToText(n) + " deleted");
  WriteActivity(name + " message " + LongToText(n) + " killed.", true);
}

// Argument words are conference, file in the packet, bulletin number. The words "12 NEWS.TXT 3",
// with 12 found as conference 12, copy NEWS.TXT to bl12c3.TXT in the bulletin directory.
void InstallBulletinCommand() {
  const std::string arg = CommandArgument();
  const std::string confWord = WordAt(arg, 1);
  const std::string file = Cut(WordAt(arg, 2), 12);
  const int c = hostdata::FindConference(*ctx.board, confWord);
  const int32_t k = TextToLong(WordAt(arg, 3));
  // A missing or unreadable third word arrives as kBadNumber and is refused as above 99. Zero is
  // accepted and gives the name without a bulletin number.
  if (!MaySee(c) || k < 0 || k > kHighestBulletin)
    return Refuse("  Unable to install bulletin " + Quoted(arg));
  if (!MayAdminister(c)) return Refuse("  No access to install bulletins in " + confWord);
  const std::string refusal = "  Unable to find bulletin " + Quoted(WordAt(arg, 2));
  if (!IsPlainDosFileName(file)) return Refuse(refusal);
  const std::string target = ctx.board->BulletinDir1() + BulletinName(c, k, file);
  if (!platform::CopyFile(ctx.repDir + file, target)) return Refuse(refusal);
  Success("  Bulletin " + LongToText(k) + " installed in " + confWord);
}

// Both kinds share the argument words and the copy, but differ in lookup and rights: a conference
// icon needs an administrator of that conference, a file directory icon needs the SysOp.
// Conference 7 gives ICOC007.ICO, directory 7 gives ICOD007.ICO.
void IconCommand(IconKind kind) {
  const std::string arg = CommandArgument();
  const std::string where = WordAt(arg, 1);
  const std::string file = WordAt(arg, 2);
  int n;
  bool inRange;
  if (kind == kConferenceIcon) {
    n = hostdata::FindConference(*ctx.board, where);
    inRange = MaySee(n);
  } else {
    n = extras::FindFileDir(*ctx.board, where);
    inRange = n >= 1 && n <= hostdata::kMaxFileDir;
  }
  if (!inRange) return Refuse("  Icon number out of range " + Quoted(where));
  const bool allowed = kind == kConferenceIcon ? MayAdminister(n) : IsSysop();
  if (!allowed) return Refuse("  No access to install icon in " + where);
  const std::string refusal = "  Unable to find icon " + Quoted(file);
  if (!IsPlainDosFileName(file)) return Refuse(refusal);
  const std::string target =
      ctx.config.objectPath + (kind == kConferenceIcon ? "ICOC" : "ICOD") + common::ZeroPad(n, 3) + ".ICO";
  if (!platform::CopyFile(ctx.repDir + file, target)) return Refuse(refusal);
  Success("  Conference icon installed as " + target);
}

// Finds conference and user, lets ChangeTarget apply the action to the user's record, then words
// the reply by whether the action applied. The user's name is made of the second and third words
// only, cut to 30 characters.
void MemberCommand(MemberAction action) {
  const std::string arg = CommandArgument();
  const std::string confWord = WordAt(arg, 1);
  const int c = hostdata::FindConference(*ctx.board, confWord);
  if (!MaySee(c)) return Refuse("  Unable to find conference " + Quoted(confWord));
  if (!MayAdminister(c)) return Refuse("  No access to administer users in " + confWord);
  const std::string name = Cut(WordAt(arg, 2) + " " + WordAt(arg, 3), 30);
  const int32_t u = FindAdministeredUser(name);
  if (u < 0) return Refuse("  Unable to find user " + name);

  const std::string confName = hostdata::ConferenceName(*ctx.board, c);
  const std::string access = "Set access in " + confName + " for " + name + ": ";
  // Only the rights byte and the last-read word of c change, on the record
  // as it is when the change is made.
  auto change = [action, c](hostdata::UserRecord& record) {
    // The rights are read from the record handed in, not looked up earlier, so a bit changed
    // meanwhile by another node is kept.
    const uint8_t rights = record.Rights(c);
    switch (action) {
      case kInviteAction:
        // Membership is judged by the last-read word here. REMOVE sets that word back to
        // kNotMember, which is what lets a removed user be invited again.
        if (record.LastRead(c) != hostdata::kNotMember) return false;
        record.SetRights(c, kInvitedRights);
        record.SetLastRead(c, hostdata::kPointerNotSet);
        return true;
      case kRemoveAction:
        if (!(rights & hostdata::kRightRead)) return false;
        record.SetRights(c, 0);
        record.SetLastRead(c, hostdata::kNotMember);
        return true;
      case kGiveDlAction:
        if (rights & hostdata::kRightDownload) return false;
        // Only the download bit is added or cleared in these two actions; the other rights stay as
        // they are.
        record.SetRights(c, rights | hostdata::kRightDownload);
        return true;
      case kNoDlAction:
        if (!(rights & hostdata::kRightDownload)) return false;
        record.SetRights(c, rights & ~hostdata::kRightDownload);
        return true;
    }
    return false;
  };
  // False means the record already was as the action would leave it, so it becomes a refusal below
  // and no activity line is written.
  const bool changed = ChangeTarget(u, change);
  switch (action) {
    case kInviteAction:
      if (!changed) return Refuse("  " + name + " is already a member of " + confWord);
      Success("  Invited " + name + " to " + confWord);
      WriteActivity("Invited " + name + " to " + confName + " conference.", true);
      break;
    case kRemoveAction:
      if (!changed) return Refuse("  " + name + " was not a member of " + confWord);
      Success("  Removed " + name + " from " + confWord);
      WriteActivity(access + "-RW", true);
      break;
    case kGiveDlAction:
      if (!changed) return Refuse("  " + name + " had download access in " + confWord);
      Success("  Download access given to " + name + " in " + confWord);
      WriteActivity(access + "+D", true);
      break;
    case kNoDlAction:
      if (!changed) return Refuse("  " + name + " did not have download access in " + confWord);
      Success("  Download access removed from " + name + " in " + confWord);
      WriteActivity(access + "-D", true);
      break;
  }
}

void ZapCommand() {
  const std::string arg = CommandArgument();
  // Asked before the lookup, so a caller without the right does not learn whether the file exists.
  if (!IsSysop()) return Refuse("  No access to delete files");
  extras::FileRecord record;
  const int32_t r = extras::FindFile(*ctx.board, record, Cut(arg, 12));
  if (r < 0) return Refuse("  Unable to find file " + arg);
  // An emptied name is the whole deletion: the record is written back at index r, and the records
  // after it keep their places.
  record.SetName("");
  extras::WriteFileRecord(*ctx.board, record, r);
  Success("  File " + arg + " deleted");
}

// Takes the whole argument, cut to 30 characters, as the name, where MemberCommand joins two
// words. The record is marked killed and not removed.
void KillCommand() {
  const std::string arg = CommandArgument();
  if (!IsSysop()) return Refuse("  No access to administer users in " + WordAt(arg, 1));
  const int32_t u = FindAdministeredUser(Cut(arg, 30));
  if (u < 0) return Refuse("  Unable to find user " + arg);
  ChangeTarget(u, [](hostdata::UserRecord& record) {
    record.SetKilled(1);
    return true;
  });
  Success("  Killed user " + arg);
  WriteActivity("KILLED: " + arg + " (R.I.P.)", true);
}

}  // namespace zelk::commands
