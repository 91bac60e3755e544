/*
 * Runs one door session from start-up to the last file removed. RunZelk has the start-up code
 * choose the kind of run, hands the work to the packet, upload or restore code, and for a download
 * or upload then closes the session and leaves an end marker. The steps share the session context:
 * the scans stamp the caller's door record in memory, and EndSession merges it to disk and frees
 * it. SessionExitHandler does the final clean-up from the same context, so the fields it tests
 * must outlive EndSession.
 */
#include "session/flow.h"

#include "commands/command_messages.h"
#include "common/text.h"
#include "console/diagnostics.h"
#include "console/host_files.h"
#include "console/line.h"
#include "console/output.h"
#include "extras/bulletins.h"
#include "extras/file_base.h"
#include "extras/file_lists.h"
#include "extras/stacked_commands.h"
#include "extras/statistics.h"
#include "hostdata/door_users.h"
#include "hostdata/record_merge.h"
#include "hostdata/user_base.h"
#include "platform/directory.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "qwk/door_messages.h"
#include "qwk/grab.h"
#include "rep/reply_journal.h"
#include "rep/reply_packet.h"
#include "session/session_context.h"
#include "session/start.h"

namespace zelk::session {
namespace {

using console::Colored;
using console::PutLine;
using console::ShowLine;

// The first-time caller's three welcome messages, each only when the one
// before went into the packet. MSG3.<node> is MSG3 with the conferences the
// caller may join but has not joined, as ADD lines.
void SendWelcomeMessages() {
  uint16_t postConf = static_cast<uint16_t>(ctx.config.postConference);
  if (!qwk::SendListMessage("MSG1", postConf) || !qwk::SendListMessage("MSG2", postConf)) return;
  std::string msg3 = "MSG3." + common::LongToText(ctx.node);
  // The ADD lines go onto a copy for this node, so MSG3 itself stays unchanged for the next new
  // caller and nodes do not write into each other's text.
  if (!platform::CopyFile("MSG3", msg3)) return;
  platform::File file;
  if (platform::OpenFile(file, msg3, platform::Access::ReadWrite, platform::Deny::Write) != platform::kDosOk ||
      !file.SeekEnd())
    return;
  std::string lines = "\r\n";
  // The smaller of the two counts bounds the loop, because c indexes both the board's conferences
  // and the entries of the caller's record.
  int count = std::min<int>(ctx.board->ConferenceCount(), hostdata::kConferenceEntries);
  for (int c = 0; c < count; ++c) {
    uint8_t rights = ctx.caller->Rights(c);
    if ((rights & hostdata::kRightRead || rights & hostdata::kRightAdmin2) &&
        ctx.caller->LastRead(c) >= hostdata::kPointerNotSet)
      lines += "ADD " + ctx.board->ConferenceName(c) + "\r\n";
  }
  bool written = file.Write(lines);
  // Closed before sending, so that the complete text is on disk when the message is built from it.
  // After a failed write the message is not sent.
  file.Close();
  if (written) qwk::SendListMessage(msg3, postConf);
}

// The first-time caller's and the refresh run's extras: welcome messages,
// the whole file list and all bulletin lists.
void SendEverything() {
  bool first = ctx.firstTimeUser;
  PutLine("");
  if (first) {
    PutLine(Colored(15, "New user file list:"));
    // The underline is cut to the heading's length: "New user file list:" has 19 characters. The
    // other headings follow the same rule, so a changed heading needs a new number here.
    PutLine(Colored(9, ctx.separatorLine.substr(0, 19)));
  }
  ShowLine(Colored(14, "Please wait while I dump the entire BBS file list."));
  if (first) ShowLine("(This procedure only runs the first time you use ZELK)");
  if (first) SendWelcomeMessages();
  PutLine("");
  // A zero start stamp asks for the whole list, where ScanNewFiles passes the caller's last scan.
  extras::ListFiles(0, "",
                    first ? "Note: The whole file list is sent automaticly the first time you use ZELK."
                          : "Note: The whole file list is sent automaticly when you order a REFRESH.");
  PutLine("");
  if (first) {
    PutLine(Colored(15, "New user bulletin scan:"));
    PutLine(Colored(9, ctx.separatorLine.substr(0, 23)));
  }
  ShowLine(Colored(14, "Please wait while I include any available bulletin lists."));
  if (first) ShowLine("(This procedure only runs the first time you use ZELK)");
  PutLine("");
  bool bulletins = extras::ScanBulletins(0, extras::kBulletinLists);
  PutLine("");
  PutLine(Colored(10, bulletins ? "Bulletin lists saved as BLT-X.Y files" : "No available bulletin lists on this BBS"));
  PutLine("");
  if (first) {
    PutLine(Colored(15, "Last note:"));
    PutLine(Colored(9, ctx.separatorLine.substr(0, 10)));
    PutLine(Colored(14, "You will find some Post messages from ZELK in your QWK-file, these"));
    PutLine("messages will explain how to use ZELK, and offers a fast and easy");
    PutLine("way to configure ZELK on " + ctx.board->BoardName() + ".");
    PutLine("");
    PutLine(Colored(10, "Thank you for trying Fast ZELK! Please wait for packing and sending..."));
  }
}

}  // namespace

// Returns 0 after a completed download, upload or restore and 1 when there was nothing to run. The
// early returns skip both EndSession and the end marker.
int RunZelk(int argc, char** argv) {
  platform::IgnoreBreakAndBrokenLine();
  platform::KeyboardOpen();
  SetCommandLine(argc, argv);
  SessionType kind = StartSession();
  switch (kind) {
    case QwkSession:
      qwk::GrabMessages();
      // A first-time caller gets the full lists from SendEverything in EndSession instead. A
      // refresh run gets them there too, so it skips the two scans but still has its statistics
      // written.
      if (!ctx.firstTimeUser) {
        if (!ctx.refreshRun) {
          ScanNewFiles();
          ScanNewBulletins();
        }
        if (ctx.doorUser->Statistics() != 0)
          extras::WriteStatistics(*ctx.board, *ctx.caller, ctx.node, ctx.doorUserId, ctx.bulletChar, ctx.separatorLine,
                                  ctx.firstTimeUser);
      }
      extras::RunStackedCommands();
      break;
    case RepSession:
      rep::ImportReplyPacket(commands::kReplyCommands);
      break;
    case RestoreRun:
      return ctx.sessionType == RestoreRun ? 0 : 1;  // the record put back, or not
    default:
      return 1;  // no run: the command line, the directory or the caller's first upload
  }
  // The records are written back before the marker is created, so a marker from this run means
  // that EndSession has returned.
  EndSession();
  WriteEndMarker();
  return 0;
}

// One name per node: node 3 gives X$END.3.
std::string EndMarkerName(int node) { return "X$END." + common::LongToText(node); }

void WriteEndMarker() {
  platform::File f;
  if (platform::CreateFile(f, EndMarkerName(ctx.node), platform::Deny::None) != platform::kDosOk) return;
  const char* kind = ctx.sessionType == RepSession ? "REP" : ctx.sessionType == RestoreRun ? "XQYP" : "QWK";
  f.Write(std::string(kind) + "\r\n");
}

// Runs only when the setting is exactly 1. The new scan stamp changes just the record in memory
// and reaches the disk in EndSession, so a run that stops earlier lists the same files again.
void ScanNewFiles() {
  if (ctx.doorUser->NewFiles() != 1) return;
  PutLine("");
  PutLine(Colored(15, "New file scan:"));
  PutLine(Colored(9, ctx.separatorLine.substr(0, 14)));
  extras::ListFiles(ctx.doorUser->LastFileScan(), "", "New files since last new files scan");
  ctx.doorUser->SetLastFileScan(hostdata::PackedNow());
  PutLine("");
  PutLine(Colored(10, "New file scan OK - See NEWFILES.DAT file"));
}

// The setting is both switch and selection: 0 turns the scan off, another value is passed on as
// the kind of scan. The stamp moves forward even when nothing was found.
void ScanNewBulletins() {
  if (ctx.doorUser->Bulletins() == 0) return;
  PutLine("");
  PutLine(Colored(15, "New bulletins scan:"));
  PutLine(Colored(9, ctx.separatorLine.substr(0, 19)));
  bool found = extras::ScanBulletins(ctx.doorUser->LastBulletinScan(), ctx.doorUser->Bulletins());
  PutLine(Colored(10, found ? "New bulletins scan OK - See BLT-X.Y files" : "No new bulletins found"));
  ctx.doorUser->SetLastBulletinScan(hostdata::PackedNow());
}

// The extras come first because the welcome messages read the caller's record, which is freed at
// the end. Without a completed set-up nothing is written, but the records are still freed.
void EndSession() {
  if (ctx.firstTimeUser || ctx.refreshRun) SendEverything();
  if (ctx.setupComplete && ctx.caller && ctx.doorUser) {
    // Other nodes may have changed the records since the run read them: only
    // the run's own changes go onto them.
    ctx.doorUser->SetLastRun(hostdata::PackedNow());
    if (ctx.callerAsRead && ctx.doorUserAsRead) {
      // Keeping the record before the write and marking it after brackets the write: a download
      // run that stops in between leaves a kept record without the mark.
      if (ctx.sessionType == QwkSession) KeepWrittenRecord(*ctx.caller);
      hostdata::WriteUserRecordChanges(*session::ctx.board, ctx.userNumber, *ctx.callerAsRead, *ctx.caller,
                                       ctx.sessionType == RepSession ? rep::JournalCallerRecordWriting : nullptr);
      // Noted between the two writes, so the journal can tell a run that stopped before the
      // caller's record was written from one that stopped before the door record.
      if (ctx.sessionType == RepSession) rep::JournalCallerRecordWritten(ctx.doorDir, ctx.userNumber);
      if (ctx.sessionType == QwkSession) MarkRecordWrittenBack();
      hostdata::WriteDoorUserChanges(ctx.doorUserIndex, *ctx.doorUserAsRead, *ctx.doorUser);
    } else {
      // With no copy of the records as read there is nothing to compare against, so both are
      // written whole.
      if (ctx.sessionType == QwkSession) KeepWrittenRecord(*ctx.caller);
      hostdata::WriteUserRecord(*session::ctx.board, ctx.userNumber, *ctx.caller);
      if (ctx.sessionType == QwkSession) MarkRecordWrittenBack();
      hostdata::WriteDoorUser(ctx.doorUserIndex, *ctx.doorUser);
    }
    // The packet's stamp is in the door record now: its journal has done
    // its work.
    if (ctx.sessionType == RepSession) rep::RemoveJournal(ctx.doorDir, ctx.userNumber);
  }
  // The board's record stays: the exit handler still needs the local
  // transfer directory.
  ctx.caller.reset();
  ctx.doorUser.reset();
  ctx.callerAsRead.reset();
  ctx.doorUserAsRead.reset();
}

// Takes itself off first, so a failure during the clean-up does not enter it again. The caller's
// line is closed before the report is written, so the error text goes to the logs and the local
// screen.
void SessionExitHandler(platform::ExitInfo& info) {
  platform::RemoveExitHandler();
  console::SetColor(15);
  if (!ctx.localLogon && console::LineIsOpen()) {
    console::SendLine("");
    console::SendLine("");
  }
  console::SetColor(7);
  PutLine("");
  console::CloseLine();
  console::CloseHostFile(console::kSessionLogFile);
  console::CloseHostFile(console::kPacketFile);
  if (info.failure != 0) {
    std::string text = "Internal error " + common::LongToText(info.failure) + " at " + HexWord(info.segment) + ":" +
                       HexWord(info.offset) + " - Notify Tarvik!";
    platform::File log;
    if (console::OpenErrorLog(log)) console::WriteErrorReport(log, text);
    console::Diagnose(text);
    console::LocalLine("");
    console::LocalLine(text);
    console::LocalLine("");
    // Reported: the run ends in order, but did not do what it was started for.
    platform::SetExitCode(console::kExitRunFailed);
    if (ctx.setupComplete) console::WriteAudit("Internal error - see ZELKERR." + common::LongToText(ctx.node) + " for info");
    // Cleared to mark the failure as handled; the exit code set above still tells the starting
    // program that the run failed.
    info.failure = 0;
  }
  console::CloseHostFile(console::kCommandStackFile);
  // Closed just before, then removed after every kind of run except an upload, whose stacked
  // commands stay on disk.
  if (ctx.sessionType != RepSession) platform::RemoveFile(console::FileName(console::kCommandStackFile));
  // The upload directory is emptied only after a completed set-up. For a local caller the packet
  // itself goes too: with the id MYBBS that is MYBBS.REP in the local transfer directory, whose
  // path comes from the board record.
  if (ctx.setupComplete && ctx.sessionType == RepSession) {
    platform::EmptyDirectory(ctx.repDir);
    if (ctx.localLogon && ctx.board)
      platform::RemoveFile(ctx.board->LocalTransferDir() + ctx.config.qwkId + ".REP");
  }
  console::CloseAllHostFiles();
  platform::ScreenFlush();
}

// Fills the four digits from the right, taking the lowest four bits each time, so leading zeros
// stay: 0x02F gives F, 2, 0, 0 from the right and thus "002F".
std::string HexWord(uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, value >>= 4) s[static_cast<size_t>(i)] = digits[value & 0xF];
  return s;
}

}  // namespace zelk::session
