// Command messages in whole upload runs of the door program: the caller's
// own records reach users.dat and ZELKUSER.DAT at the end of a normal run,
// and not at all when the run ends through a fatal error.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/bytes.h"
#include "hostdata/door_user.h"
#include "hostdata/user_record.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/rep_packet.h"
#include "tests/support/upload_run.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Conference number of LOCAL on the test board. The commands name the conference, while the record
// check reads the last-read pointer at this index.
constexpr int kLocal = 1;

struct CommandRunTest : ::testing::Test {
  Board board;
  Caller caller;  // user 1, OLA NORDMANN, door id 1001

  // MakeBoard comes first because every later step takes its paths from the filled Board.
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    WriteStandardUsers(board);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    WriteEmptyMessageBases(board);
    WriteFile(board.Data("ACTIV1.LOG"), "");
    WriteFile(board.Data("AUDIT.DAT"), "");
    std::filesystem::create_directories(board.RepDir());
  }
  // All lines travel as one message to ZELK, so they are carried out in order within a single run
  // and a failing line can cut off those after it.
  RunResult Upload(const std::vector<std::string>& lines) {
    RepMessage m;
    m.to = "ZELK";
    m.subject = "Commands";
    m.text = RepText(lines);
    WriteFile(board.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {m}));
    return RunDoorProgram(board, RunArguments(board, "REP", caller));
  }
  hostdata::UserRecord StoredCaller() {
    hostdata::UserRecord u;
    std::string dat = ReadFile(board.Data("users.dat"));
    // Records are 1024 bytes each and start at user 0, so user 1 lies at bytes 1024 to 2047.
    std::copy_n(dat.begin() + 1024, 1024, u.raw.begin());
    return u;
  }
  hostdata::DoorUserRecord StoredDoorUser() {
    hostdata::DoorUserRecord d;
    std::string dat = ReadFile(board.Door("ZELKUSER.DAT"));
    // SetUp adds a single door user, so the caller's record is the first one and starts at byte 0.
    std::copy_n(dat.begin(), d.raw.size(), d.raw.begin());
    return d;
  }
};

TEST_F(CommandRunTest, ChangesAreWrittenAtTheEndOfTheRun) {
  RunResult r = Upload({"drop local", "limit msgs 5000", "packing arj", "dl file.zip"});
  EXPECT_NE(r.output.find("Command: DROP LOCAL"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("  Command stacked for QWK-session"), std::string::npos) << r.output;
  EXPECT_EQ(StoredCaller().LastRead(kLocal), hostdata::kNotMember);
  EXPECT_EQ(StoredCaller().Archiver(), hostdata::kArchiverArj);
  EXPECT_EQ(StoredDoorUser().Limit(hostdata::kLimitGrab), 5000);
  // A stacked command is kept for later as the door id on one line and the command, in capitals,
  // on the next.
  EXPECT_EQ(ReadFile(board.Door("UECMDS.1")), "1001\r\nDL FILE.ZIP\r\n");
}

TEST_F(CommandRunTest, AFatalErrorKeepsTheRecordsAsTheyWere) {
  const std::string usersBefore = ReadFile(board.Data("users.dat"));
  const std::string doorBefore = ReadFile(board.Door("ZELKUSER.DAT"));
  std::remove(board.Data("MINDEX.00").c_str());  // DELETE cannot read the index
  RunResult r = Upload({"drop local", "limit msgs 5000", "delete main 1", "packing arj"});
  EXPECT_NE(r.output.find("Command: DELETE MAIN 1"), std::string::npos) << r.output;
  // PACKING ARJ stands after the failing DELETE, so its missing echo shows that the run stopped
  // there.
  EXPECT_EQ(r.output.find("Command: PACKING ARJ"), std::string::npos) << r.output;
  // DROP LOCAL and LIMIT had already been carried out before the failure. Whole files are
  // compared, so a change to any record would show.
  EXPECT_EQ(ReadFile(board.Data("users.dat")), usersBefore);
  EXPECT_EQ(ReadFile(board.Door("ZELKUSER.DAT")), doorBefore);
}

}  // namespace
