// Whole download runs: what the files, bulletins and statistics part adds to
// the packet of a first-time caller and of a returning one.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/qwk/grab_fixture.h"
#include "tests/support/board_file_base.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Runs the door program on a prepared board and judges each run by its output and the files it
// leaves. SetUp installs the program, a file base with one public file and one for the caller, two
// bulletins and the three welcome texts. Each test then makes the kind of caller through the door
// record: none for a first-time caller, one with scan flags for a returning caller, and the
// refresh flag on top for a refresh. A run sees only what is in the board's files, so a test
// changes them before RunDoorProgram and reads them back afterwards.
struct DownloadRoad : ::testing::Test {
  GrabBoard g;
  Caller caller;
  void SetUp() override {
    InstallProgram(g.board, ZELK_BINARY);
    TestFile mine = FileNamed("FORME.ZIP", -1, 2000);
    // User number 1 is the caller, whose record the returning test reads back from users.dat.
    mine.receiver = 1;
    WriteFileBase(g.board, {MakeFileRecord(g.board, FileNamed("PUBLIC.ZIP", 0)), MakeFileRecord(g.board, mine)});
    // The file base holds only the record; this puts the content in place, whose 2000 bytes are
    // looked for in the hold directory later.
    PutUploadedFile(g.board, "FORME.ZIP", 2000);
    WriteFile(g.board.root.path + "/bull1/BULL.TXT", "Main bulletins\r\n");
    // BULL.TXT becomes BLT-0.0 and this one BLT-0.1. The second tells a full scan from a run that
    // sends lists only.
    WriteFile(g.board.root.path + "/bull1/BULL1.TXT", "First bulletin\r\n");
    // These are the texts from the source tree, so the tests depend on their wording. copy_file
    // throws if the target is already there.
    for (const char* m : {"MSG1", "MSG2", "MSG3"})
      std::filesystem::copy_file(std::string(ZELK_SOURCE_DIR) + "/data/" + m, g.board.Door(m));
  }
  std::string Packet() { return ReadFile(g.Qwk("MESSAGES.DAT")); }
};

TEST_F(DownloadRoad, FirstTimeCallerGetsEverything) {
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(g.board.Door("ZELKERR.1"))) << ReadFile(g.board.Door("ZELKERR.1"));
  std::string packet = Packet();
  // Start-up stacked USERINFO SYSOP and STAT; both ran and the stack is gone.
  EXPECT_NE(r.output.find("USERINFO SYSOP"), std::string::npos) << r.output;
  EXPECT_NE(packet.find("BBS statistics:"), std::string::npos);
  EXPECT_NE(packet.find("These statistics are sent automaticly the first time"), std::string::npos);
  EXPECT_FALSE(Exists(g.board.Door("UECMDS.1")));
  EXPECT_FALSE(Exists(g.board.Door("$TAT.1")));
  // The welcome messages, MSG3 with its ADD lines.
  EXPECT_NE(packet.find("Welcome to ZELK"), std::string::npos);
  EXPECT_NE(packet.find("How to give ZELK commands"), std::string::npos);
  // QWK ends a line with byte E3, so two in a row are a line end and an empty line. The literal is
  // split because a hex escape takes in all hex digits after it, and the A and D of ADD are hex
  // digits.
  EXPECT_NE(packet.find("their messages:\xE3\xE3" "ADD LOCAL\xE3"), std::string::npos);
  // The whole file list and the bulletin lists only.
  std::string list = ReadFile(g.Qwk("NEWFILES.DAT"));
  EXPECT_NE(list.find("Note: The whole file list is sent automaticly the first time you use ZELK."), std::string::npos);
  EXPECT_NE(list.find("PUBLIC.ZIP"), std::string::npos);
  EXPECT_NE(list.find("FORME.ZIP"), std::string::npos);
  EXPECT_EQ(ReadFile(g.Qwk("BLT-0.0")), "Main bulletins\r\n");
  // BULL1.TXT is on the board, so its absence here shows that just the lists were sent.
  EXPECT_FALSE(Exists(g.Qwk("BLT-0.1")));
}

TEST_F(DownloadRoad, ReturningCallerScansAndFetchesPrivateFiles) {
  // A stored door record with the caller's id is what makes this a returning caller; the
  // first-time test adds none.
  hostdata::DoorUserRecord door = BulkDoorUser(g.board, caller.doorUserId);
  door.SetNewFiles(1);
  door.SetBulletins(1);
  door.SetStatistics(1);
  // Both scan dates lie far enough back for the file and the bulletins to count as new. They are
  // also below the 2020 limit checked at the end, so the run itself must have written the later
  // values.
  door.SetLastFileScan(common::PackDateTime(1990, 1, 1, 0, 0, 0));
  door.SetLastBulletinScan(0);
  AddDoorUser(g.board, door);
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(g.board.Door("ZELKERR.1"))) << ReadFile(g.board.Door("ZELKERR.1"));
  // New-files scan: listed and auto-stacked, then fetched by the stack.
  std::string list = ReadFile(g.Qwk("NEWFILES.DAT"));
  EXPECT_NE(list.find("New files since last new files scan"), std::string::npos);
  EXPECT_NE(r.output.find("Autostacking download request for private file: FORME.ZIP"), std::string::npos);
  // The full size shows that the file was copied whole and not just listed.
  EXPECT_EQ(ReadFile(g.board.holdDir + "FORME.ZIP").size(), 2000u);
  EXPECT_NE(Packet().find("Autodownload notification message for: FORME.ZIP"), std::string::npos);
  EXPECT_NE(ReadFile(g.board.Door("X$HOLD.1")).find("FORME.ZIP"), std::string::npos);
  // Bulletins and statistics.
  EXPECT_EQ(ReadFile(g.Qwk("BLT-0.1")), "First bulletin\r\n");
  EXPECT_NE(Packet().find("These statistics are sent as a response"), std::string::npos);
  // In the order of the run: grab, the two scans, then the stack.
  auto at = [&](const std::string& text) { return r.output.find(text); };
  // find gives npos, the largest value, for a missing text. A text missing on the left side of a
  // comparison therefore fails it.
  EXPECT_LT(at("Messages Dumped"), at("New file scan:"));
  EXPECT_LT(at("New file scan:"), at("New bulletins scan:"));
  EXPECT_LT(at("New bulletins scan:"), at("Processing stacked ZELK commands"));
  // The last text stands only on the right side above, where npos would pass as the latest
  // position, so it needs a check of its own.
  EXPECT_NE(at("Processing stacked ZELK commands"), std::string::npos);
  // The scan dates moved on and the download was booked.
  std::string doors = ReadFile(g.board.Door("ZELKUSER.DAT"));
  hostdata::DoorUserRecord stored;
  // The test added a single door record, so the caller's is the first in the file. copy_n takes a
  // full record without checking the length of the text read.
  std::copy_n(doors.data(), hostdata::kDoorUserRecordSize, reinterpret_cast<char*>(stored.raw.data()));
  EXPECT_GT(stored.LastFileScan(), common::PackDateTime(2020, 1, 1, 0, 0, 0));
  EXPECT_GT(stored.LastBulletinScan(), common::PackDateTime(2020, 1, 1, 0, 0, 0));
  std::string users = ReadFile(g.board.Data("users.dat"));
  hostdata::UserRecord u;
  // User records are 1024 bytes long, so user 1 starts at byte 1024, after user 0.
  std::copy_n(users.data() + 1024, 1024, reinterpret_cast<char*>(u.raw.data()));
  EXPECT_EQ(u.FilesDownloaded(), 1);
}

TEST_F(DownloadRoad, RefreshRunSendsTheListsWithoutTheFirstTimeTexts) {
  hostdata::DoorUserRecord door = BulkDoorUser(g.board, caller.doorUserId);
  // The three flags below are those of the returning test, which ran both scans; the refresh flag
  // alone makes the difference.
  door.SetRefresh(1);
  door.SetNewFiles(1);
  door.SetBulletins(1);
  door.SetStatistics(1);
  AddDoorUser(g.board, door);
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // No scans: the whole file list and the bulletin lists come instead.
  EXPECT_EQ(r.output.find("New file scan:"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("New bulletins scan:"), std::string::npos);
  std::string list = ReadFile(g.Qwk("NEWFILES.DAT"));
  EXPECT_NE(list.find("Note: The whole file list is sent automaticly when you order a REFRESH."), std::string::npos);
  EXPECT_EQ(ReadFile(g.Qwk("BLT-0.0")), "Main bulletins\r\n");
  // Without the first-time headings, welcome messages and last note.
  EXPECT_EQ(r.output.find("New user file list:"), std::string::npos);
  // The first-time run without MSG2 does show this note, so its absence belongs to the refresh.
  EXPECT_EQ(r.output.find("Last note:"), std::string::npos);
  EXPECT_EQ(Packet().find("Welcome to ZELK"), std::string::npos);
  EXPECT_NE(r.output.find("Please wait while I dump the entire BBS file list."), std::string::npos);
  // The refresh byte is cleared in the stored record.
  std::string doors = ReadFile(g.board.Door("ZELKUSER.DAT"));
  // The caller's record is the first in the file, so its byte 8 is also byte 8 of the file.
  EXPECT_EQ(doors[8], 0);
}

TEST_F(DownloadRoad, WithoutMsg2TheWelcomeMessagesStopButTheListsFollow) {
  std::filesystem::remove(g.board.Door("MSG2"));
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  // A missing welcome text is no error: the run still ends with exit code 0.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string packet = Packet();
  EXPECT_NE(packet.find("Welcome to ZELK"), std::string::npos);
  // This text comes from MSG3, which is still in place. The run stops at the gap and does not go
  // on to the next message.
  EXPECT_EQ(packet.find("ADD LOCAL"), std::string::npos);
  EXPECT_NE(ReadFile(g.Qwk("NEWFILES.DAT")).find("PUBLIC.ZIP"), std::string::npos);
  EXPECT_EQ(ReadFile(g.Qwk("BLT-0.0")), "Main bulletins\r\n");
  EXPECT_NE(r.output.find("Last note:"), std::string::npos);
}

TEST_F(DownloadRoad, AFailedUploadKeepsTheStackAFailedDownloadDropsIt) {
  // With a door record the caller is not a first-time one, for whom start-up would stack commands
  // of its own.
  AddDoorUser(g.board, BulkDoorUser(g.board, caller.doorUserId));
  // The stack file starts with the caller's door id, followed by the commands, one to a line.
  const std::string stack = std::to_string(caller.doorUserId) + "\r\nSTAT\r\n";
  std::filesystem::create_directories(g.board.RepDir());
  RepMessage reply;
  reply.text = RepText({"Hello"});
  WriteFile(g.board.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
  WriteFile(g.board.Door("UECMDS.1"), stack);
  // Kept so that the file can be put back before the second run, which must then fail at the grab
  // and not over the texts.
  const std::string texts = ReadFile(g.board.Data("MTEXT.00"));
  std::filesystem::remove(g.board.Data("MTEXT.00"));  // the reply's text cannot be stored
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "REP", caller));
  EXPECT_NE(r.output.find("File error:"), std::string::npos) << r.output;
  WriteFile(g.board.Data("MTEXT.00"), texts);
  // The stack must be the same byte for byte, with the id line and the command still waiting.
  EXPECT_EQ(ReadFile(g.board.Door("UECMDS.1")), stack);
  // The grab comes before the stack in a download, so this run fails with STAT still stacked.
  std::filesystem::remove(g.board.Data("MINDEX.00"));  // the grab cannot open MAIN's index
  r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  EXPECT_NE(r.output.find("File error:"), std::string::npos) << r.output;
  EXPECT_FALSE(Exists(g.board.Door("UECMDS.1")));
}

}  // namespace
