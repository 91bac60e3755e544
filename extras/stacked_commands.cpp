/*
 * Carries out the command stack of one node. RunStackedCommands reads the stack file, compares its
 * first line with the door user's id and hands the later lines, cut and in upper case, to RunLine,
 * which picks a handler by prefix. The handlers answer with a message for the post conference, a
 * file copied to HOLD or a list, and print the outcome on the console. Texts built here go to a
 * work file named after the node, which is closed before SendListMessage gets its name. All of
 * them share ctx, whose hold byte total AddFileToHold checks and raises from file to file. The
 * stack is removed once the commands have run.
 */
#include "extras/stacked_commands.h"

#include <vector>

#include "common/dates.h"
#include "common/text.h"
#include "console/host_files.h"
#include "console/output.h"
#include "extras/archive_list.h"
#include "extras/command_stack.h"
#include "extras/file_base.h"
#include "extras/file_lists.h"
#include "extras/statistics.h"
#include "hostdata/conferences.h"
#include "hostdata/mbbs_config.h"
#include "hostdata/space_monitor.h"
#include "hostdata/user_base.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "qwk/door_messages.h"
#include "session/session_context.h"

namespace zelk::extras {
namespace {

using common::LongToText;
using common::PadRight;
using common::WordAt;
using console::Colored;
using console::PutLine;
using console::PutText;
using session::ctx;

// Commands are cut again to this length before they run, so a handler sees nothing of a parameter
// beyond character 50, although ReadStack keeps more.
constexpr size_t kProcessedLength = 50;
constexpr int kEchoWidth = 40;

// The conference every answer is posted to; the configured number is narrowed to the 16 bits the
// message calls take.
uint16_t PostConference() { return static_cast<uint16_t>(ctx.config.postConference); }

using common::Quoted;

// RunStackedCommands prints this before each command. RunSeek and RunListDate print it again,
// because their "Wait for file scan..." line ends the row that held the first echo.
std::string Echo(const std::string& line) { return PadRight(Colored(10, line), kEchoWidth); }

// The stack's lines as read: each cut to 80 characters. readFailed is set
// when the file could not be read to its end; the lines before the failure
// are kept.
struct StackLines {
  std::vector<std::string> lines;
  bool readFailed = false;
};

// Gathers the whole file in one string before splitting it, so a line that crosses a 4096-byte
// block boundary stays whole. For example, "7\r\nDL A.ZIP\r\n" gives the two lines "7" and "DL
// A.ZIP"; the final line break adds no empty third line, since start then equals the size.
StackLines ReadStack(platform::File& file) {
  StackLines out;
  std::string content;
  std::vector<uint8_t> block(4096);
  for (;;) {
    long got = file.Read(block);
    // A negative count is a read error and zero is the end of the file; only the first one sets
    // readFailed.
    if (got < 0) {
      out.readFailed = true;
      break;
    }
    if (got == 0) break;
    content.append(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(got));
  }
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Takes off one carriage return, so lines ended by CR LF and by LF alone come out the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.lines.push_back(common::Cut(line, kStackedCommandLength));
    // A last line without a line break has been added by now; leaving here keeps start from being
    // computed from npos.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// DL and AUTODL.
struct DownloadTexts {
  const char* leadIn;
  const char* failure;
  const char* head;
  const char* body1;
  const char* body2;
  // Chooses only the wording and the order of the closing messages; the copy into HOLD and its
  // booking are the same for both commands.
  bool automatic;
};

constexpr DownloadTexts kDownload{"Downloading ", "Failed - file could not be downloaded!",
                                  "Download notification message for: ",
                                  "ZELK has sent this file to you because you ordered it. Please",
                                  "check your download directory, the file should be located there.", false};
constexpr DownloadTexts kAutoDownload{"Autodownloading ", "Failed - file could not be autodownloaded!",
                                      "Autodownload notification message for: ",
                                      "ZELK has automaticly sent you this private file. Please check",
                                      "your download directory - the file should be located there.", true};

// Puts the file into HOLD first and only then writes and posts a note about it, so no note
// announces a file that was refused or failed to copy.
void RunDownload(const std::string& line, const DownloadTexts& t) {
  const std::string name = WordAt(line, 2);
  PutLine(t.leadIn + name + ":");
  // AddFileToHold has already shown the exact reason; this adds the general failure line of the
  // command.
  if (!AddFileToHold(name)) {
    PutLine(Colored(12, t.failure));
    return;
  }
  platform::File note;
  if (platform::CreateFile(note, AutoDownloadFileName(), platform::Deny::Write) != platform::kDosOk) return;
  const std::string text = std::string(t.head) + name + "\r\n" + ctx.separatorLine.substr(0, 60) + "\r\n\r\n" +
                           t.body1 + "\r\n" + t.body2 + "\r\n";
  bool written = note.Write(text);
  // Closed before sending, because SendListMessage gets the name and not this handle, and the text
  // must be complete by then.
  note.Close();
  if (!written) return;
  if (!qwk::SendListMessage(AutoDownloadFileName(), PostConference())) return;
  if (t.automatic) {
    console::WriteActivity("Added: " + name, true);
    PutLine(Colored(10, "OK - File added to HOLD."));
  } else {
    PutLine(Colored(10, "OK - file added to HOLD."));
    console::WriteActivity("Added: " + name, true);
  }
}

// VIEW and FILEINFO show what the lists show the caller; the SysOp, who
// inspects uploads before releasing them, sees every file.
bool MaySeeFile(const FileRecord& record) {
  return FileVisibleToCaller(record) || hostdata::IsSystemAdmin(*ctx.caller);
}

// Word 2 is looked up as the conference and word 3 is the message number. An unknown conference,
// one the caller may not read and a number out of range all get the same answer.
void RunMessage(const std::string& line) {
  int conf = hostdata::FindConference(*ctx.board, WordAt(line, 2));
  int32_t number = common::TextToLong(WordAt(line, 3));
  // A conference the caller may not read is answered as one that is not
  // there.
  const bool readable = conf >= 0 && conf <= hostdata::kMaxConference &&
                        ((ctx.caller->Rights(conf) & hostdata::kRightRead) || hostdata::IsSystemAdmin(*ctx.caller));
  // The range test keeps the casts below from wrapping: 70000 would otherwise turn into message
  // 4464. In readable, the bounds of conf are tested before Rights is asked, so a failed search
  // (negative conf) never reaches it.
  if (!readable || number < 0 || number > 65533) {
    PutLine(Colored(12, "  Parameter error!"));
    return;
  }
  if (qwk::DeliverMessage(static_cast<uint16_t>(conf), PostConference(), static_cast<uint16_t>(number), true))
    PutText("OK");
  else
    PutText(Colored(12, "Message not found!"));
}

// Builds the listing in the node's view file: heading, one part written by ListArchive, then the
// count. The file is posted only when at least one member was listed and both writes made here
// succeeded.
void RunView(const std::string& line) {
  const std::string name = WordAt(line, 2);
  int type = 0;
  // These tests need the upper-case line that RunStackedCommands passes. If both extensions occur
  // in the line, the later test wins and the type is LZH.
  if (line.find(".ZIP") != std::string::npos) type = kZipArchive;
  if (line.find(".LZH") != std::string::npos) type = kLzhArchive;
  if (type == 0) {
    PutText(Colored(12, "Unknown archive type: " + name));
    return;
  }
  platform::File view;
  if (platform::CreateFile(view, ViewFileName(), platform::Deny::Write) != platform::kDosOk) {
    PutText(Colored(12, "Unable to create temporary view file"));
    return;
  }
  const std::string& sep = ctx.separatorLine;
  bool ok = view.Write(sep.substr(0, 28) + "\r\nZELK file view: " + name + "\r\n" + sep.substr(0, 28) +
                       "\r\n\r\nName           Date\r\n" + sep.substr(0, 12) + "   " + sep.substr(0, 8) + "\r\n");
  // An archive the caller may not see in the lists is not listed either.
  FileRecord record;
  // FindFile fills record, so it must come before MaySeeFile; the && also skips that test when
  // nothing was found. A hidden or unknown file gives count -1 below, and so the same answer as an
  // archive that cannot be listed.
  const bool visible = FindFile(*ctx.board, record, common::Cut(name, 12)) >= 0 && MaySeeFile(record);
  int count = visible ? ListArchive(*ctx.board, name, type, view) : -1;
  // The write stands before "&& ok", so the closing lines are written even after a failed heading,
  // while ok still stays false.
  ok = view.Write(sep.substr(0, 28) + "\r\nFiles in archive: " + LongToText(count) + "\r\n") && ok;
  view.Close();
  // Three outcomes: members listed and written are sent; members listed but a failed write gives
  // "VIEW failed!"; a count of 0 or -1 gives the error line with the name.
  if (count > 0 && ok) {
    if (qwk::SendListMessage(ViewFileName(), PostConference()))
      PutText("OK (" + LongToText(count) + " files in archive)");
    else
      PutText(Colored(12, "VIEW failed!"));
    platform::RemoveFile(ViewFileName());
  } else if (count > 0) {
    PutText(Colored(12, "VIEW failed!"));
  } else {
    PutText(Colored(12, "Error viewing ZIP-file: " + name));
  }
}

// Joins words 2 and 3 to one user name. The trim matters for a name of one word: "USERINFO SYSOP"
// first gives "SYSOP " with a trailing blank.
void RunUserInfo(const std::string& line) {
  hostdata::LoadUserIndex(*ctx.board, ctx.lookup);
  int32_t user = hostdata::FindUser(*ctx.board, ctx.lookup, common::TrimText(WordAt(line, 2) + " " + WordAt(line, 3)));
  // The index serves this one search and is freed before the first return, so no exit below has to
  // release it.
  hostdata::FreeUserIndex(ctx.lookup);
  if (user < 0) {
    PutText(Colored(12, "User does not exist!"));
    return;
  }
  hostdata::UserRecord record;
  hostdata::ReadUserRecord(*ctx.board, user, record);
  uint16_t resume = record.ResumeMessage();
  // 0 means that no message is linked; 65534 and 65535 are not accepted as message numbers, the
  // same upper bound as in RunMessage.
  if (resume == 0 || resume > 65533) {
    PutText(Colored(12, "User has not written a resum\x8A!"));
    return;
  }
  int conf = hostdata::FindResumeConference();
  if (conf < 0) {
    PutText(Colored(12, "No resum\x8A conference found!"));
    return;
  }
  if (qwk::DeliverMessage(static_cast<uint16_t>(conf), PostConference(), resume, false))
    PutText("OK");
  else
    PutText(Colored(12, "Resum\x8A message not found!"));
}

void RunFileInfo(const std::string& line) {
  FileRecord record;
  // A file the caller may not see in the lists does not exist for them.
  if (FindFile(*ctx.board, record, WordAt(line, 2)) < 0 || !MaySeeFile(record)) {
    PutText(Colored(12, "File does not exist!"));
    return;
  }
  uint16_t info = record.InfoMessage();
  // Same rule as for the resume number: 0 is no message, and 65533 is the highest number taken.
  if (info == 0 || info > 65533) {
    PutText(Colored(12, "There is no file info for this file!"));
    return;
  }
  int32_t conf = hostdata::FindConferenceByType(*ctx.board, 0, hostdata::kConfFileInfo);
  if (conf < 0) {
    PutText(Colored(12, "No file info conference found!"));
    return;
  }
  if (qwk::DeliverMessage(static_cast<uint16_t>(conf), PostConference(), info, false))
    PutText("OK");
  else
    PutText(Colored(12, "File info message not found!"));
}

void RunSeek(const std::string& line) {
  const std::string keyword = WordAt(line, 2);
  // Without a keyword the lister would append the whole file list to
  // NEWFILES.DAT instead of answering the search.
  if (keyword.empty()) {
    PutText(Colored(12, "No keyword given!"));
    return;
  }
  PutLine("Wait for file scan...");
  console::ShowLine("");
  // Date 0 searches files of any age, and the keyword makes the lister write a new NEWFILES.TMP in
  // repDir. The name sent below must match that path.
  ListFiles(0, keyword, "SEEK results for keyword: " + keyword);
  PutLine(" ");
  if (qwk::SendListMessage(ctx.repDir + "NEWFILES.TMP", PostConference())) {
    PutText(Echo(line) + " - OK");
  } else {
    PutText(Echo(line) + " - ");
    PutText(Colored(12, "SEEK failed!"));
  }
}

// Only sends the text; WriteStatistics wrote it when it stacked the STAT command, so the figures
// are from that moment.
void RunStatistics() {
  if (qwk::SendListMessage(StatisticsFileName(ctx.node), PostConference()))
    PutText(Colored(10, "BBS statistics sent OK"));
  else
    PutText(Colored(12, "Unable to send statistics, tell SysOp"));
  // Removed whether or not it was sent; the next WriteStatistics makes the file anew.
  platform::RemoveFile(StatisticsFileName(ctx.node));
}

void RunListDate(const std::string& line) {
  // "LISTDATE " is 9 characters long, so the date is all that follows from index 9, blanks inside
  // it included. The size test covers a line with nothing after the command.
  const std::string dateText = common::TrimText(line.size() > 9 ? line.substr(9) : "");
  int32_t date = common::PackDate(dateText);
  // Tested while the value is still signed; after the cast for ListFiles the error value would
  // pass as a date.
  if (date == common::kBadNumber) {
    PutText(Colored(12, "Invalid list date (" + dateText + ")"));
    return;
  }
  PutLine("Wait for file scan...");
  console::ShowLine("");
  // The empty keyword makes the lister append to NEWFILES.DAT, so nothing is posted here. The
  // title does not begin with "New files since", so no AUTODL commands are stacked either.
  ListFiles(static_cast<uint32_t>(date), "", "This list was generated as a response to the command: " + line);
  PutLine(" ");
  PutText(Echo(line) + " - OK (See NEWFILES.DAT file)");
}

// The tests are independent, but no two prefixes can match the same line: "AUTODL " does not begin
// with "DL ", for instance. A line that matches none prints nothing after its echo.
void RunLine(const std::string& line) {
  if (line.starts_with("MSG ")) RunMessage(line);
  if (line.starts_with("SEARCH ")) {
    PutLine("");
    PutText(Colored(12, "Sorry, SEARCH is the only command not yet implemented!"));
  }
  if (line.starts_with("DL ")) RunDownload(line, kDownload);
  if (line.starts_with("VIEW ")) RunView(line);
  if (line.starts_with("USERINFO ")) RunUserInfo(line);
  if (line.starts_with("FILEINFO ")) RunFileInfo(line);
  if (line.starts_with("SEEK ")) RunSeek(line);
  // Has no trailing blank, unlike the others, because WriteStatistics stacks the bare word "STAT".
  if (line.starts_with("STAT")) RunStatistics();
  if (line.starts_with("AUTODL ")) RunDownload(line, kAutoDownload);
  if (line.starts_with("LISTDATE ")) RunListDate(line);
}

// Adds to the node's list when it can be opened and creates it otherwise, so the first file of a
// HOLD starts the list.
void AppendHoldLine(const std::string& line) {
  platform::File hold;
  if (platform::OpenFile(hold, HoldListName(), platform::Access::ReadWrite, platform::Deny::Write) == platform::kDosOk) {
    // Without the move to the end, the new line would overwrite the entries of earlier files.
    if (!hold.SeekEnd()) return;
  } else if (platform::CreateFile(hold, HoldListName(), platform::Deny::Write) != platform::kDosOk) {
    return;
  }
  hold.Write(line + "\r\n");
}

}  // namespace

std::string AutoDownloadFileName() { return "AUTODL." + LongToText(ctx.node); }
std::string ViewFileName() { return "TMP$VW." + LongToText(ctx.node); }
// Callers join the file name directly to the result, so the board's path must end in a separator.
std::string HoldDir() {
  std::string dir = ctx.board->HoldDir();
  hostdata::ExpandNodeMarker(dir, ctx.node);
  return dir;
}

std::string HoldListName() { return "X$HOLD." + LongToText(ctx.node); }

// The checks run from lookup through access and plain name to the limits, all before the copy.
// Counters, booking and the HOLD list follow only a successful copy, so a refused file changes
// none of them.
bool AddFileToHold(std::string_view nameText) {
  // 12 characters hold a full DOS name: 8, the dot and 3.
  const std::string name = common::Cut(common::TrimText(nameText), 12);
  FileRecord record;
  int32_t number = FindFile(*ctx.board, record, name);
  if (number < 0) {
    PutLine(Colored(12, "  Unable to find file " + Quoted(name)));
    return false;
  }
  hostdata::UserRecord& me = *ctx.caller;
  const int conf = record.Conference();
  const int dir = record.Directory();
  const bool confRight =
      dir < 0 || (conf >= 0 && conf <= hostdata::kMaxConference && (me.Rights(conf) & hostdata::kRightDownload) != 0);
  // Also passed to BookFileDownload, which takes a private file off the lists once its receiver
  // has it.
  const bool mine = dir < 0 && record.Receiver() == ctx.userNumber;
  const bool reachable = (dir == 0 && conf == 0) || mine || (dir < 0 && hostdata::IsSystemAdmin(me));
  // The name becomes a file name in HOLD: it must be a plain name.
  const std::string fileName = record.Name();
  const bool plainName = fileName.find_first_of("/\\:") == std::string::npos && fileName != "." && fileName != "..";
  if (!confRight || !reachable || !plainName) {
    PutLine(Colored(12, "  Unable to access file " + Quoted(name)));
    return false;
  }
  const int64_t size = record.Size();
  // A file that reaches the limit exactly still fits: with a limit of 1000000 and 900000 bytes
  // held, 100000 more pass and 100001 are refused. The sum is made in 64 bits, so large files
  // cannot overflow it.
  if (ctx.stack.runHoldBytes + size > ctx.config.limits[hostdata::kLimitFile] ||
      hostdata::WorkDriveLow(ctx.config, ctx.workDriveFree, hostdata::SpaceShort::AtMostHalf)) {
    PutLine(Colored(12, "  [Break: BBS download byte limit reached]"));
    return false;
  }
  if (!platform::CopyFile(record.Path(), HoldDir() + fileName)) {
    PutLine(Colored(12, "  Copying file " + Quoted(name) + " failed (please tell SysOp)"));
    return false;
  }
  // Raised at once, so the next DL or AUTODL of this run is measured against the new total.
  ctx.stack.runHoldBytes += size;
  const int32_t size32 = record.Size();
  me.AddToCounter(hostdata::user::kBytesDownloaded, size32);
  me.AddToCounter(hostdata::user::kFilesDownloaded, 1);
  me.AddToCounter(hostdata::user::kBytesDownloaded2, size32);
  me.AddToCounter(hostdata::user::kFilesDownloaded2, 1);
  // Booked on the record as it is now: another node may have changed it
  // while the file was copied. A private file delivered to its receiver
  // leaves the file base's lists.
  if (!BookFileDownload(*ctx.board, number, fileName, mine, record)) record.SetDownloads(record.Downloads() + 1);
  // If the booking failed, the count in record was raised just above, so the line includes this
  // download even then.
  AppendHoldLine(FormatFileLine(record, false));
  return true;
}

void RunStackedCommands() {
  console::SetFileName(console::kCommandStackFile, CommandStackName(ctx.node));
  StackLines stack;
  {
    // A missing stack ends here, before any heading is shown. The closer ends with this block, so
    // the file is closed while the commands run and when it is removed below.
    if (!console::OpenHostFile(console::kCommandStackFile, console::ModeShared)) return;
    console::HostFileCloser closer(console::kCommandStackFile);
    stack = ReadStack(console::HostFile(console::kCommandStackFile));
  }
  // Only the caller who made the stack gets its answers.
  const bool owner = !stack.lines.empty() && common::TextToLong(stack.lines[0]) == ctx.doorUserId;
  const std::string rule = ctx.separatorLine.substr(0, 78);
  PutLine(" ");
  PutLine(Colored(15, "Processing stacked ZELK commands"));
  PutLine(Colored(9, rule));
  // A stack of another caller, or an empty one, skips the commands and goes on to the removal;
  // only the heading and the rules are shown.
  if (owner) {
    for (size_t i = 1; i < stack.lines.size(); ++i) {
      // The prefixes in RunLine and the extensions in RunView are compared in upper case, so
      // commands stacked in lower case depend on this step.
      const std::string line = common::UpperText(common::Cut(stack.lines[i], kProcessedLength));
      PutText(Echo(line) + " - ");
      RunLine(line);
      PutLine(" ");
    }
    // Comes after the lines that could be read have been carried out.
    if (stack.readFailed) PutLine(Colored(12, "Error processing stacked ZELK commands!"));
  }
  // Done for every stack that was opened, even after a read error, so that the next run does not
  // carry out the same commands again.
  platform::RemoveFile(CommandStackName(ctx.node));
  PutLine(Colored(9, rule));
}

}  // namespace zelk::extras
