// The stacked-command executor: the stack's owner, line handling, and the
// commands with their answers in the packet and in HOLD.
#include "extras/stacked_commands.h"

#include "common/bytes.h"
#include "common/dates.h"
#include "extras/command_stack.h"
#include "extras/file_lists.h"
#include "extras/statistics.h"
#include "tests/support/upload_run.h"
#include "tests/extras/extras_fixture.h"

#include <chrono>
#include <thread>

using namespace zelk;
using namespace zelk::testing;
using extras::RunStackedCommands;
using session::ctx;

namespace {

// Builds one stored LZH member: a header, then the data unpacked. The first two bytes are set
// aside for the header size and the checksum; the size goes in last, when the header is complete,
// and the checksum stays zero. An archive is several of these strings joined.
std::string LzhMember(const std::string& name, const std::string& data) {
  std::string h(2, '\0');
  h += "-lh0-";
  uint8_t n[4];
  common::Put32(n, static_cast<uint32_t>(data.size()));
  // Method -lh0- stores without packing, so the same four bytes serve as packed size and as
  // original size.
  h.append(reinterpret_cast<char*>(n), 4);
  h.append(reinterpret_cast<char*>(n), 4);
  // The explicit length keeps the zero bytes; a plain literal would end at the first one and add
  // nothing.
  h += std::string("\0\0", 2);
  // The DOS date word is 0x1E61, low byte first: 15 years after 1980, month 3, day 1. VIEW shows
  // it as 01.03.95.
  h += std::string("\x61\x1E", 2);  // 1995-03-01
  h += std::string("\x20\0", 2);
  h += static_cast<char>(name.size());
  h += name;
  h += std::string("\0\0", 2);
  // The size leaves out its own byte and the checksum byte: readme.txt makes a 34-byte header, so
  // 32 is written. The data must not be counted, so it is joined on afterwards.
  h[0] = static_cast<char>(h.size() - 2);
  return h + data;
}

struct StackTest : ExtrasTest {
  // A stack holds its owner's id on the first line and one command on each line after it.
  void Stack(const std::string& owner, const std::vector<std::string>& lines) {
    std::string text = owner + "\r\n";
    for (const auto& l : lines) text += l + "\r\n";
    WriteFile(board.Door("UECMDS.1"), text);
  }
  // 1001 is the id of the fixture's caller. Under another id, such as 1002, the run discards the
  // stack.
  void Stack(const std::vector<std::string>& lines) { Stack("1001", lines); }
  std::string Packet() { return ReadFile(Qwk("MESSAGES.DAT")); }
  std::string Hold(const std::string& name) { return board.holdDir + name; }
  // The run shows a command in a column of 39 characters before its answer. STAT gets 35 spaces
  // and then the dash; a longer line loses its end.
  std::string Echo(const std::string& line) {
    std::string e = line.substr(0, 39);
    e.resize(39, ' ');
    return e + " - ";
  }
  void SetUp() override {
    ExtrasTest::SetUp();
    // The order of the records matters: tests read them back by position, PUBLIC.ZIP at 0 and
    // FORME.ZIP at 2.
    std::vector<extras::FileRecord> records;
    TestFile pub = FileNamed("PUBLIC.ZIP", 0, 600000);
    pub.uploaded = {95, 2, 20, 9, 0, 0};
    TestFile util = FileNamed("UTIL.ZIP", 3, 1000);
    util.uploaded = {95, 3, 1, 0, 0, 0};
    // A private file for user 1. Its uploader is 0, so user 2 is neither its sender nor its
    // receiver.
    TestFile mine = FileNamed("FORME.ZIP", -1, 1200);
    mine.receiver = 1;
    mine.uploader = 0;
    mine.uploaded = {95, 3, 2, 0, 0, 0};
    TestFile big = FileNamed("BIG.ZIP", 0, 500000);
    big.uploaded = {95, 3, 5, 0, 0, 0};
    TestFile lzh = FileNamed("A.LZH.ZIP", 0, 100);
    lzh.uploaded = {94, 12, 24, 0, 0, 0};
    lzh.info = 7;
    for (const TestFile& f : {pub, util, mine, big, lzh}) records.push_back(MakeFileRecord(board, f));
    WriteFileBase(board, records);
    PutUploadedFile(board, "PUBLIC.ZIP", 600000);
    PutUploadedFile(board, "UTIL.ZIP", 1000);
    PutUploadedFile(board, "FORME.ZIP", 1200);
    PutUploadedFile(board, "BIG.ZIP", 500000);
    // The zero byte stands where the next header size would be and so ends the archive after two
    // members, the second of them empty.
    WriteFile(board.root.path + "/upload/A.LZH.ZIP", LzhMember("readme.txt", "hello") + LzhMember("x.doc", "") +
                                                         std::string(1, '\0'));
    // Set before Load, so that the session is loaded with UTIL.ZIP's directory 3 inside the
    // board's range.
    board.mbbs.Set16(hostdata::mbbs::kHighestFileDir, 3);
    Load();
  }
};

// Without a stack file not even the heading is shown.
TEST_F(StackTest, MissingStackShowsNothing) {
  RunStackedCommands();
  EXPECT_EQ(Shown(), "");
}

TEST_F(StackTest, AnotherCallersStackIsDiscarded) {
  Stack("1002", {"DL PUBLIC.ZIP", "STAT"});
  RunStackedCommands();
  // The heading and both rules still appear, with nothing between them, since none of the other
  // caller's commands is run.
  std::string rule(78, '-');
  EXPECT_EQ(Shown(), " \r\nProcessing stacked ZELK commands\r\n" + rule + "\r\n" + rule + "\r\n");
  EXPECT_FALSE(Exists(board.Door("UECMDS.1")));
  EXPECT_FALSE(Exists(Hold("PUBLIC.ZIP")));
}

TEST_F(StackTest, LinesAreCutEchoedAndMatched) {
  const std::string unknown = "NOTACOMMAND " + std::string(38, 'X') + "0123456789";  // 60 characters
  // 9 + 41 = 50 characters stand before the date. The empty brackets in the answer show that the
  // line is cut there, before its parameter is read.
  const std::string listDate = "listdate " + std::string(41, ' ') + "950301";        // the date is cut off
  Stack({unknown, listDate, "MSG MAIN 70000", "MSG NOWHERE 1", "SEARCH FOR THIS", "STATISTICS"});
  RunStackedCommands();
  std::string shown = Shown();
  EXPECT_TRUE(Contains(shown, Echo(unknown) + " \r\n")) << shown;
  EXPECT_FALSE(Contains(shown, "0123456789"));
  EXPECT_TRUE(Contains(shown, Echo("LISTDATE") + "Invalid list date ()"));
  EXPECT_TRUE(Contains(shown, Echo("MSG MAIN 70000") + "  Parameter error!\r\n"));
  EXPECT_TRUE(Contains(shown, Echo("MSG NOWHERE 1") + "  Parameter error!\r\n"));
  EXPECT_TRUE(Contains(shown, Echo("SEARCH FOR THIS") + " \r\nSorry, SEARCH is the only command not yet implemented!"));
  // STAT matches any line that begins with it; no statistics text waits.
  EXPECT_TRUE(Contains(shown, Echo("STATISTICS") + "Unable to send statistics, tell SysOp"));
  // The stack is removed after the run although every command in it failed, so nothing is tried
  // again.
  EXPECT_FALSE(Exists(board.Door("UECMDS.1")));
}

// MSG of a conference the caller may not read is answered as MSG of one
// that is not there, whatever it holds.
TEST_F(StackTest, MsgOfAConferenceTheCallerMayNotReadIsAParameterError) {
  WriteMessages(board, 1, {{1, 2}});  // LOCAL, which the caller may not read
  Stack({"MSG LOCAL 1", "MSG NOWHERE 1"});
  RunStackedCommands();
  std::string shown = Shown();
  EXPECT_TRUE(Contains(shown, Echo("MSG LOCAL 1") + "  Parameter error!\r\n")) << shown;
  EXPECT_TRUE(Contains(shown, Echo("MSG NOWHERE 1") + "  Parameter error!\r\n")) << shown;
  // A missing packet is as good as one without a delivery, so the file is read only if it exists.
  EXPECT_FALSE(Exists(Qwk("MESSAGES.DAT")) && Contains(Packet(), "ZELK message delivery"));
}

TEST_F(StackTest, DownloadsAccessAndLimits) {
  // PUBLIC.ZIP takes 600000 of the 1000000 bytes. BIG.ZIP would make it 1100000 and is refused,
  // while FORME.ZIP fits with 601200: a refused file ends neither the run nor the later downloads.
  ctx.config.limits[hostdata::kLimitFile] = 1000000;
  Stack({"DL UTIL.ZIP", "DL NOSUCH.ZIP", "DL PUBLIC.ZIP", "DL BIG.ZIP", "AUTODL FORME.ZIP"});
  RunStackedCommands();
  std::string shown = Shown();
  // Directory 3 is listed but may not be fetched.
  EXPECT_TRUE(Contains(shown, "Downloading UTIL.ZIP:\r\n  Unable to access file \"UTIL.ZIP\"\r\n"
                              "Failed - file could not be downloaded!\r\n"));
  EXPECT_TRUE(Contains(shown, "  Unable to find file \"NOSUCH.ZIP\"\r\n"));
  EXPECT_TRUE(Contains(shown, "Downloading PUBLIC.ZIP:\r\nOK - file added to HOLD.\r\n"));
  // Together the two files exceed FILELIMIT.
  EXPECT_TRUE(Contains(shown, "Downloading BIG.ZIP:\r\n  [Break: BBS download byte limit reached]\r\n"));
  EXPECT_TRUE(Contains(shown, "Autodownloading FORME.ZIP:\r\nOK - File added to HOLD.\r\n"));
  // Neither the access check nor the byte limit may leave a part of a refused file in HOLD.
  EXPECT_FALSE(Exists(Hold("UTIL.ZIP")));
  EXPECT_FALSE(Exists(Hold("BIG.ZIP")));
  EXPECT_EQ(ReadFile(Hold("PUBLIC.ZIP")).size(), 600000u);
  EXPECT_EQ(ReadFile(Hold("FORME.ZIP")).size(), 1200u);
  EXPECT_EQ(ctx.stack.runHoldBytes, 601200);

  // Booked for the caller and in the file base.
  EXPECT_EQ(ctx.caller->FilesDownloaded(), 2);
  // The caller's record keeps two pairs of counters, and a download must be booked in both.
  EXPECT_EQ(ctx.caller->BytesDownloaded(), 601200);
  EXPECT_EQ(ctx.caller->FilesDownloaded2(), 2);
  EXPECT_EQ(ctx.caller->BytesDownloaded2(), 601200);
  extras::FileRecord pub = ReadBackRecord(board, 0);
  EXPECT_EQ(pub.Downloads(), 1);
  EXPECT_EQ(pub.Name(), "PUBLIC.ZIP");
  extras::FileRecord mine = ReadBackRecord(board, 2);
  // Delivery uses a private file up: its record is marked deleted, though its download is still
  // counted. PUBLIC.ZIP stays available.
  EXPECT_TRUE(mine.IsDeleted());
  EXPECT_EQ(mine.Downloads(), 1);
  EXPECT_EQ(mine.raw[200], 200);  // bytes the door does not use stay
  // The hold list names both, the private one with its name.
  std::vector<std::string> hold = SplitLines(ReadFile(board.Door("X$HOLD.1")));
  ASSERT_EQ(hold.size(), 2u);
  // Sizes are rounded to the nearest KB: 600000 / 1024 is 585.9 and shows as 586, while 1200 bytes
  // show as 1. The last column is the download count after booking.
  EXPECT_EQ(hold[0].substr(0, 31), "  PUBLIC.ZIP   950220   586   1");
  EXPECT_EQ(hold[1].substr(0, 31), "* FORME.ZIP    950302     1   1");
  // Notifications in the packet, and the activity log.
  EXPECT_TRUE(Contains(Packet(), "Download notification message for: PUBLIC.ZIP"));
  EXPECT_TRUE(Contains(Packet(), "Autodownload notification message for: FORME.ZIP"));
  EXPECT_TRUE(Contains(Activity(), "Added: PUBLIC.ZIP"));
  EXPECT_TRUE(Contains(Activity(), "Added: FORME.ZIP"));

  // The delivered private file is gone from later lists.
  extras::ListFiles(0, "", "");
  EXPECT_FALSE(Contains(ReadFile(Qwk("NEWFILES.DAT")), "FORME.ZIP"));
  EXPECT_TRUE(Contains(ReadFile(Qwk("NEWFILES.DAT")), "PUBLIC.ZIP"));
}

// Another node books a download of the same file and changes its
// description while this run copies it into HOLD: both changes stay.
TEST_F(StackTest, ADownloadIsBookedOnTheRecordAsAnotherNodeLeftIt) {
  ctx.config.limits[hostdata::kLimitFile] = 1000000;
  Stack({"DL PUBLIC.ZIP"});
  platform::File held;  // the other node, writing fildir
  // Deny::Write lets the run read the file base but keeps it from booking until this handle is
  // closed. The open is asserted before the thread starts, because leaving the test with an
  // unjoined thread would end the program.
  ASSERT_EQ(platform::OpenFile(held, board.Data("fildir"), platform::Access::ReadWrite, platform::Deny::Write),
            platform::kDosOk);
  std::thread run([] { RunStackedCommands(); });
  // The full size in HOLD means that the run has read the record and copied the file, and has only
  // the booking left. The wait ends after 3000 x 10 ms, so a failed copy cannot hang the test.
  for (int i = 0; i < 3000 && ReadFile(Hold("PUBLIC.ZIP")).size() < 600000u; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  extras::FileRecord other = ReadBackRecord(board, 0);
  other.SetDownloads(other.Downloads() + 1);
  other.SetDescription("Changed on node 2");
  // EXPECT and not ASSERT, since the test must go on to close the handle and join the thread.
  EXPECT_TRUE(held.WriteAt(0, other.raw));
  held.Close();
  run.join();
  EXPECT_TRUE(WasShown("Downloading PUBLIC.ZIP:\r\nOK - file added to HOLD.\r\n"));
  extras::FileRecord pub = ReadBackRecord(board, 0);
  // One download from each node. Had the run written back the record it read before copying, the
  // count would be 1 and the new description lost.
  EXPECT_EQ(pub.Downloads(), 2);
  EXPECT_EQ(pub.Description(), "Changed on node 2");
}

TEST_F(StackTest, ListDateViewSeekAndFileInfo) {
  // The limit of 1 stops SEEK but not LISTDATE, which still lists both BIG.ZIP and FORME.ZIP.
  door.SetListLimit(1);
  Load();
  Stack({"LISTDATE 950301", "LISTDATE 951301", "VIEW X.ARJ", "VIEW A.LZH.ZIP", "VIEW NONE.ZIP", "SEEK ZIP",
         "FILEINFO NOSUCH.ZIP", "FILEINFO PUBLIC.ZIP", "FILEINFO A.LZH.ZIP", "FILEINFO FORME.ZIP"});
  RunStackedCommands();
  std::string shown = Shown();
  EXPECT_TRUE(Contains(shown, "Wait for file scan...\r\n"));
  EXPECT_TRUE(Contains(shown, Echo("LISTDATE 950301") + "OK (See NEWFILES.DAT file)"));
  std::string list = ReadFile(Qwk("NEWFILES.DAT"));
  EXPECT_TRUE(Contains(list, "This list was generated as a response to the command: LISTDATE 950301\r\n"));
  EXPECT_TRUE(Contains(list, "BIG.ZIP"));
  EXPECT_TRUE(Contains(list, "FORME.ZIP"));
  EXPECT_FALSE(Contains(list, "PUBLIC.ZIP"));  // uploaded in February
  // Month 13 is refused, and the answer repeats the date as it was read.
  EXPECT_TRUE(Contains(shown, Echo("LISTDATE 951301") + "Invalid list date (951301)"));

  EXPECT_TRUE(Contains(shown, Echo("VIEW X.ARJ") + "Unknown archive type: X.ARJ"));
  EXPECT_TRUE(Contains(shown, Echo("VIEW A.LZH.ZIP") + "OK (2 files in archive)"));
  EXPECT_TRUE(Contains(Packet(), "ZELK file view: A.LZH.ZIP"));
  // The member was stored as readme.txt; the listing shows its name in capitals and the date from
  // its header.
  EXPECT_TRUE(Contains(Packet(), "README.TXT     01.03.95"));
  EXPECT_TRUE(Contains(shown, Echo("VIEW NONE.ZIP") + "Error viewing ZIP-file: NONE.ZIP"));
  // The listing of the archive that could not be viewed stays.
  EXPECT_TRUE(Contains(ReadFile(board.Door("TMP$VW.1")), "ZELK file view: NONE.ZIP"));
  EXPECT_TRUE(Contains(ReadFile(board.Door("TMP$VW.1")), "Files in archive: -1\r\n"));

  // SEEK: a list limit of 1 stops after the first match.
  EXPECT_TRUE(Contains(shown, Echo("SEEK ZIP") + "Wait for file scan...\r\n"));
  // SEEK is echoed twice, before the scan and again with its result, because the scan's own output
  // comes between.
  EXPECT_TRUE(Contains(shown, " \r\n" + Echo("SEEK ZIP") + "OK"));
  EXPECT_TRUE(Contains(Packet(), "SEEK results for keyword: ZIP"));
  EXPECT_TRUE(Contains(Packet(), "[Break: List limit reached]"));

  EXPECT_TRUE(Contains(shown, Echo("FILEINFO NOSUCH.ZIP") + "File does not exist!"));
  EXPECT_TRUE(Contains(shown, Echo("FILEINFO PUBLIC.ZIP") + "There is no file info for this file!"));
  // Info number 7 takes this file past the answer the other two get, as far as the search for the
  // conference.
  EXPECT_TRUE(Contains(shown, Echo("FILEINFO A.LZH.ZIP") + "No file info conference found!"));
  EXPECT_TRUE(Contains(shown, Echo("FILEINFO FORME.ZIP") + "There is no file info for this file!"));
}

TEST_F(StackTest, HiddenFilesCannotBeViewed) {
  // Another caller's private archive: neither its listing nor its info.
  caller.SetName("KARI HANSEN");
  Load();
  // Set again after each Load, so that the run is made as user 2.
  ctx.userNumber = 2;
  Stack({"VIEW A.LZH.ZIP", "FILEINFO FORME.ZIP"});
  RunStackedCommands();
  // A.LZH.ZIP is public; FORME.ZIP belongs to user 1.
  EXPECT_TRUE(WasShown("OK (2 files in archive)"));
  // The answer is the same as for a name that is not in the file base, so it does not give away
  // that the file exists.
  EXPECT_TRUE(WasShown(Echo("FILEINFO FORME.ZIP") + "File does not exist!"));

  // The SysOp sees every file, released or not.
  caller.SetRights(0, 0x3B);
  Load();
  ctx.userNumber = 2;
  Stack({"FILEINFO FORME.ZIP"});
  RunStackedCommands();
  // The answer now comes from the file's own record, which shows that the file was found.
  EXPECT_TRUE(WasShown(Echo("FILEINFO FORME.ZIP") + "There is no file info for this file!"));
}

TEST_F(StackTest, StatisticsAndUserInfo) {
  extras::WriteStatistics(*ctx.board, *ctx.caller, ctx.node, ctx.doorUserId,
                          ctx.bulletChar, ctx.separatorLine, ctx.firstTimeUser);  // stacks STAT
  extras::StackCommand(ctx.node, ctx.doorUserId, "USERINFO SYSOP", true);
  extras::StackCommand(ctx.node, ctx.doorUserId, "USERINFO NO BODY", true);
  RunStackedCommands();
  std::string shown = Shown();
  EXPECT_TRUE(Contains(shown, Echo("STAT") + "BBS statistics sent OK"));
  // STAT moves the text into the packet and removes the file, so a second STAT would find none
  // waiting.
  EXPECT_FALSE(Exists(board.Door("$TAT.1")));
  EXPECT_TRUE(Contains(Packet(), "BBS statistics:"));
  // The hex escape ends at the exclamation mark, which is no hex digit; a letter from A to F there
  // would be read as part of it.
  EXPECT_TRUE(Contains(shown, Echo("USERINFO SYSOP") + "User has not written a resum\x8A!"));
  EXPECT_TRUE(Contains(shown, Echo("USERINFO NO BODY") + "User does not exist!"));
}

}  // namespace
