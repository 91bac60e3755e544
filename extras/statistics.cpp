/*
 * Builds the statistics message for one caller: the user and file counts come from the host files,
 * the other figures from the board's configuration and the user's record. WriteStatistics collects
 * the whole text in memory, writes it to the node's $TAT file in one go and then stacks STAT, the
 * command that sends the file in a later step. The host files must be named before they are
 * counted. The command is stacked last, so it never refers to a text that failed to be written.
 */
#include "extras/statistics.h"

#include "common/text.h"
#include "console/host_files.h"
#include "extras/command_stack.h"
#include "extras/file_base.h"
#include "hostdata/user_base.h"
#include "platform/files.h"

namespace zelk::extras {
namespace {

using common::LongToText;

// The record count of a numbered host file; -1 when it cannot be opened.
int64_t CountRecords(int number) {
  // A failed open gives -1, which keeps it apart from a file with 0 records. The closer is made
  // only after a successful open and closes the file once the count has been taken.
  if (!console::OpenHostFile(number, console::ModeShared)) return -1;
  console::HostFileCloser closer(number);
  return console::HostRecordCount(number);
}

// -1 becomes "Not available", while an empty file shows as "0".
std::string CountText(int64_t count) { return count < 0 ? "Not available" : LongToText(static_cast<int32_t>(count)); }

// Joins the three values without separators: 93, 4 and 7 give "930407".
std::string TwoDigits(uint8_t a, uint8_t b, uint8_t c) {
  return common::ZeroPad(a, 2) + common::ZeroPad(b, 2) + common::ZeroPad(c, 2);
}

// The six-character date of three bytes (year - 1900, month, day).
std::string ShortDateText(const hostdata::ShortDate& d) { return common::Cut(TwoDigits(d[0], d[1], d[2]), 6); }

}  // namespace

// The writer and the stacked STAT both take the name from here, so both must use the same node
// number to meet at the same file.
std::string StatisticsFileName(uint8_t node) { return "$TAT." + LongToText(node); }

// The figures are a snapshot: what changes between this call and the sending of the message does
// not show in it.
void WriteStatistics(const hostdata::MbbsConfig& board, const hostdata::UserRecord& me, uint8_t node, int32_t doorUserId,
                     char bulletChar, const std::string& sep, bool firstTimeUser) {
  // CountRecords opens the host files by number only, so both names must be set from this board
  // first.
  NameFileBaseFiles(board);
  hostdata::NameUserFiles(board);
  const int64_t files = CountRecords(console::kFildirFile);
  const int64_t users = CountRecords(console::kUsersFile);

  // Made a string because adding a char to a literal such as " " would move the pointer instead of
  // joining text.
  const std::string bullet(1, bulletChar);
  std::string text;
  // Each line ends in CR LF; item builds on this, so a value must not bring its own line break.
  auto line = [&text](const std::string& s) { text += s + "\r\n"; };
  auto item = [&](const std::string& label, const std::string& value) { line(bullet + " " + label + value); };
  auto number = [](uint32_t v) { return LongToText(static_cast<int32_t>(v)); };

  line("Note:");
  // Each rule is cut to the length of its heading, here the 5 characters of "Note:". A changed
  // heading needs a new length; a shorter separator line only gives a shorter rule.
  line(sep.substr(0, 5));
  // Chooses the wording of the note only; the sections below are the same in both cases.
  if (firstTimeUser) {
    line(bullet + " These statistics are sent automaticly the first time you use ZELK");
    line("  on a new BBS. If you wish to continue receiving them, issue the");
    line("  \"STATS ON\"-command in a command message to ZELK.");
  } else {
    line(bullet + " These statistics are sent as a response to the \"STATS ON\" ZELK-command");
  }
  // 0 means no message is linked. The two notes test opposite cases: a missing resume is
  // mentioned, and so is an away message that exists.
  if (me.ResumeMessage() == 0) line(bullet + " You have not left a resume on this BBS");
  if (me.AwayMessage() != 0) line(bullet + " You have an away message active on this BBS");
  line("");
  line("BBS statistics:");
  line(sep.substr(0, 15));
  item("Number of users         : ", CountText(users));
  item("Number of files         : ", CountText(files));
  item("Number of conferences   : ", number(board.ConferenceCount()));
  item("Number of file dirs     : ", number(board.HighestFileDir()));
  line("");
  line("BBS facts:");
  line(sep.substr(0, 10));
  item("Maximum message lines   : ", number(board.MaxMessageLines()));
  item("New user time limit     : ", number(board.NewUserTimeLimit()) + " minutes");
  item("New user file limit     : ", number(board.NewUserFileTimeLimit()) + " minutes");
  item("Number of nodes         : ", number(board.NodeCount()));
  item("Number of doors         : ", number(board.DoorCount()));
  item("Minimum modem speed     : ", number(board.MinModemSpeed()));
  // 0 stands for no limit and must not be shown as a time: 30 gives "30 minutes", 0 gives "No
  // limit".
  if (board.MaxChatTime() != 0)
    item("Maximum chat time       : ", number(board.MaxChatTime()) + " minutes");
  else
    item("Maximum chat time       : ", "No limit");
  if (board.HiddenUploads()) line(bullet + " Uploads to the BBS are hidden till inspected by SysOp");
  if (board.ChatNeedsPermission()) line(bullet + " New users need permission from SysOp before they can CHAT");
  line("");
  line("Your statistics:");
  line(sep.substr(0, 16));
  const hostdata::ShortDate reg = me.Registered();
  item("First registration date : ", TwoDigits(reg[0], reg[1], reg[2]));
  item("Number of visits since  : ", LongToText(me.Visits()));
  item("Total time used on BBS  : ", LongToText(me.TimeUsed()) + " minutes");
  line("");
  item("BBS time limit          : ", LongToText(me.TimeLimit()) + " minutes");
  item("BBS file time limit     : ", LongToText(me.FileTimeLimit()) + " minutes");
  item("Last newfile scan       : ", ShortDateText(me.LastFileScan()));
  item("Last visit on this BBS  : ", ShortDateText(me.LastVisit()));
  line("");
  item("Files downloaded        : ", LongToText(me.FilesDownloaded()));
  item("Bytes downloaded        : ", LongToText(me.BytesDownloaded()));
  item("Files uploaded          : ", LongToText(me.FilesUploaded()));
  item("Bytes uploaded          : ", LongToText(me.BytesUploaded()));
  item("Messages written        : ", LongToText(me.MessagesWritten()));
  item("Messages read online    : ", LongToText(me.MessagesRead()));
  item("Messages dumped         : ", LongToText(me.MessagesDumped()));

  platform::File out;
  // Nothing has been written or stacked up to here, so leaving now needs no cleaning up.
  if (platform::CreateFile(out, StatisticsFileName(node), platform::Deny::Write) != platform::kDosOk) return;
  bool written = out.Write(text);
  out.Close();
  // The file is closed before the command that refers to it is stacked. RunStatistics later sends
  // the file and removes it.
  if (written) StackCommand(node, doorUserId, "STAT", true);
}

}  // namespace zelk::extras
