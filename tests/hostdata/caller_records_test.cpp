// Whole runs: the caller's user record and door record are read at the
// start and written back at the end; the restore run puts the saved copy
// back.
#include <gtest/gtest.h>

#include "hostdata/door_user.h"
#include "hostdata/record_merge.h"
#include "hostdata/user_record.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::hostdata;
using namespace zelk::testing;

namespace {

struct CallerRecordsTest : ::testing::Test {
  Board board;
  Caller caller;
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
  }
  RunResult Run(const std::string& kind) { return RunDoorProgram(board, RunArguments(board, kind, caller)); }
  std::string DoorUsers() { return ReadFile(board.Door("ZELKUSER.DAT")); }
  DoorUserRecord DoorUser(size_t r) {
    DoorUserRecord d;
    std::string all = DoorUsers();
    std::copy_n(all.begin() + static_cast<long>(r * kDoorUserRecordSize), kDoorUserRecordSize, d.raw.begin());
    return d;
  }
  UserRecord User(int n) {
    UserRecord u;
    std::string all = ReadFile(board.Data("users.dat"));
    std::copy_n(all.begin() + n * static_cast<long>(kUserRecordSize), kUserRecordSize, u.raw.begin());
    return u;
  }
  static bool Has(const RunResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }
};

TEST_F(CallerRecordsTest, FirstUploadExplainsAndMakesNoRecord) {
  RunResult r = Run("REP");
  EXPECT_TRUE(Has(r, "Welcome as a new user to Fast ZELK, OLA!")) << r.output;
  EXPECT_TRUE(Has(r, "As this is the first time you use ZELK on Fjordheim BBS,"));
  EXPECT_TRUE(Has(r, "Otherwise, enter [D] in the ZELK-menu to download a QWK packet now."));
  EXPECT_EQ(DoorUsers(), "");
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << r.output;
}

TEST_F(CallerRecordsTest, FirstDownloadMakesTheRecordAndLaterRunsFindIt) {
  RunResult r = Run("QWK");
  EXPECT_TRUE(Has(r, "Welcome as a new user to Fast ZELK, OLA!")) << r.output;
  EXPECT_TRUE(Has(r, std::string(40, '\xC4')));  // character set 0: box lines
  ASSERT_EQ(DoorUsers().size(), kDoorUserRecordSize);
  EXPECT_EQ(ReadFile(board.Door("ZELKUSER.IDX")), std::string(1, static_cast<char>(1001 & 0xFF)));
  DoorUserRecord d = DoorUser(0);
  EXPECT_EQ(d.Id(), 1001);
  EXPECT_EQ(d.ListLimit(), 400);
  EXPECT_EQ(d.Limit(kLimitObject), board.config.limits[kLimitMessage]);
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << ReadFile(board.Door("ZELKERR.1"));

  // A returning caller who asked for a refresh: found, the byte cleared in
  // the file at the end, the time of the run stored.
  d.SetRefresh(1);
  d.SetLastRun(0);
  std::string all = DoorUsers();
  std::copy(d.raw.begin(), d.raw.end(), all.begin());
  WriteFile(board.Door("ZELKUSER.DAT"), all);
  r = Run("QWK");
  EXPECT_FALSE(Has(r, "Welcome as a new user")) << r.output;
  ASSERT_EQ(DoorUsers().size(), kDoorUserRecordSize);
  DoorUserRecord after = DoorUser(0);
  EXPECT_EQ(after.Refresh(), 0);
  EXPECT_NE(after.LastRun(), 0u);
  EXPECT_EQ(after.Id(), 1001);
  EXPECT_EQ(User(1).Name(), "OLA NORDMANN");
}

TEST_F(CallerRecordsTest, SevenBitCharacterSetGetsDashes) {
  UserRecord u = User(1);
  u.SetCharacterSet(5);
  PutUser(board, 1, u);
  RunResult r = Run("QWK");
  EXPECT_TRUE(Has(r, "Welcome as a new user to Fast ZELK, OLA!\r\n" + std::string(40, '-'))) << r.output;
  EXPECT_TRUE(Has(r, "* QWK standard welcome screen file was not available")) << r.output;
  EXPECT_FALSE(Has(r, "\xFE")) << r.output;
}

TEST_F(CallerRecordsTest, RestoreRunPutsTheSavedRecordBack) {
  RunResult r = Run("QWK");
  std::string saved = ReadFile(board.Door("X$1.GUG"));
  ASSERT_EQ(saved.size(), kUserRecordSize);
  UserRecord changed = User(1);
  changed.SetLastRead(0, 4711);
  // Meanwhile the SysOp on another node kills the caller and changes a right.
  changed.SetKilled(1);
  changed.SetRights(5, 0x07);
  PutUser(board, 1, changed);
  auto args = RunArguments(board, "QWK", caller);
  args.push_back("XQYP");
  r = RunDoorProgram(board, args);
  // The pointers are as before the download; every other byte as the file
  // held it.
  UserRecord restored = User(1);
  UserRecord expected = changed;
  for (int c = 0; c < hostdata::kConferenceEntries; ++c) {
    const size_t at = UserRecord::LastReadOffset(c);
    expected.raw[at] = static_cast<uint8_t>(saved[at]);
    expected.raw[at + 1] = static_cast<uint8_t>(saved[at + 1]);
  }
  EXPECT_EQ(restored.raw, expected.raw) << r.output;
  EXPECT_EQ(restored.LastRead(0), 0);
  EXPECT_EQ(restored.Killed(), 1);
  // Other users stay as they were.
  EXPECT_EQ(User(2).Name(), "KARI HANSEN");

  // Without a saved copy the restore run changes nothing.
  std::remove(board.Door("X$1.GUG").c_str());
  std::string users = ReadFile(board.Data("users.dat"));
  r = RunDoorProgram(board, args);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(board.Data("users.dat")), users);
  EXPECT_FALSE(Exists(board.Door("X$1.GUG")));
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << r.output;

  // The marker is exact: any other fifteenth parameter makes a normal run,
  // which saves the record again.
  args.back() = "xqyp";
  r = RunDoorProgram(board, args);
  EXPECT_TRUE(Exists(board.Door("X$1.GUG"))) << r.output;
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << r.output;
}

}  // namespace

// A pointer is taken whole (never half the run's and half another node's),
// a counter gets the run's addition, and what the run left alone keeps the
// file's value.
TEST(MergeRecordChanges, FieldsWholeCountersAddedTheRestAsTheFileHolds) {
  UserRecord asRead;
  asRead.SetLastRead(0, 0x0105);
  asRead.SetLastRead(1, 7);
  asRead.SetMessagesWritten(10);
  asRead.SetKilled(0);
  asRead.SetColorOn(1);
  UserRecord mine = asRead, current = asRead;
  mine.SetLastRead(0, 0x0110);  // the run read on
  mine.SetMessagesWritten(13);  // and wrote three
  mine.SetColorOn(0);           // and the caller turned colour off
  current.SetLastRead(0, 0x0205);
  current.SetLastRead(1, 9);
  current.SetMessagesWritten(50);
  current.SetKilled(1);
  current.SetColorOn(1);
  MergeRecordChanges(asRead.raw, mine.raw, current.raw, UserRecordFields());
  EXPECT_EQ(current.LastRead(0), 0x0110);
  EXPECT_EQ(current.LastRead(1), 9);
  EXPECT_EQ(current.MessagesWritten(), 53);
  EXPECT_EQ(current.Killed(), 1);
  EXPECT_FALSE(current.ColorOn());
}
