// Whole runs: the caller's user record and door record are read at the
// start and written back at the end; the restore run puts the saved copy
// back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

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

// The restore run takes back exactly what the failed download changed:
// its pointers and its counters; what another node changed meanwhile stays.
TEST_F(CallerRecordsTest, RestoreRunTakesBackTheDownloadsChanges) {
  UserRecord before = User(1);
  Join(before, 0, 0);
  PutUser(board, 1, before);
  ConferenceWriter w;
  OpenConference(w, board, 0);
  BulkMessage m;
  m.from = 2, m.subject = "News", m.lines = {"Hello"};
  AddMessage(w, m);
  AddMessage(w, m);
  CloseConference(w);
  RunResult r = Run("QWK");
  std::string copies = ReadFile(board.Door("X$1.GUG"));
  ASSERT_GE(copies.size(), 2 * kUserRecordSize) << r.output;
  UserRecord saved, written;
  std::copy_n(copies.begin(), kUserRecordSize, saved.raw.begin());
  std::copy_n(copies.begin() + kUserRecordSize, kUserRecordSize, written.raw.begin());
  EXPECT_EQ(User(1).raw, written.raw);
  int grabbed = -1;
  for (int c = 0; c < hostdata::kConferenceEntries && grabbed < 0; ++c)
    if (saved.LastRead(c) != written.LastRead(c)) grabbed = c;
  ASSERT_GE(grabbed, 0) << r.output;
  const int untouched = grabbed == 0 ? 1 : 0;
  ASSERT_EQ(saved.LastRead(untouched), written.LastRead(untouched));
  // Meanwhile the SysOp on another node kills the caller, changes a right
  // and a pointer of a conference the run never touched; the caller reads
  // a message elsewhere.
  UserRecord changed = User(1);
  changed.SetKilled(1);
  changed.SetRights(5, 0x07);
  changed.SetLastRead(untouched, 4711);
  changed.SetMessagesRead(changed.MessagesRead() + 3);
  PutUser(board, 1, changed);
  auto args = RunArguments(board, "QWK", caller);
  args.push_back("XQYP");
  std::remove(board.Door("X$END.1").c_str());
  r = RunDoorProgram(board, args);
  UserRecord restored = User(1);
  UserRecord expected = changed;
  for (int c = 0; c < hostdata::kConferenceEntries; ++c)
    if (saved.LastRead(c) != written.LastRead(c)) expected.SetLastRead(c, saved.LastRead(c));
  expected.SetMessagesRead(saved.MessagesRead() + 3);
  expected.SetVisits(changed.Visits() - (written.Visits() - saved.Visits()));
  EXPECT_EQ(restored.raw, expected.raw) << r.output;
  EXPECT_EQ(restored.LastRead(untouched), 4711);
  EXPECT_EQ(ReadFile(board.Door("X$END.1")), "XQYP\r\n");
  // Taken back once: between two restore runs the caller joins a
  // conference on another node and reads on in the one the download
  // grabbed; the second restore run leaves all of it as it is.
  UserRecord later = User(1);
  later.SetLastRead(2, 9);
  later.SetLastRead(grabbed, written.LastRead(grabbed) + 1);
  later.SetMessagesRead(later.MessagesRead() + 1);
  PutUser(board, 1, later);
  std::remove(board.Door("X$END.1").c_str());
  r = RunDoorProgram(board, args);
  EXPECT_EQ(User(1).raw, later.raw) << r.output;
  EXPECT_EQ(ReadFile(board.Door("X$END.1")), "XQYP\r\n");

  // A copy of one record: the download run ended before its write-back
  // and changed nothing in users.dat, so there is nothing to take back.
  WriteFile(board.Door("X$1.GUG"), copies.substr(0, kUserRecordSize));
  r = RunDoorProgram(board, args);
  EXPECT_EQ(User(1).raw, later.raw) << r.output;
  EXPECT_EQ(ReadFile(board.Door("X$END.1")), "XQYP\r\n");
  // Other users stay as they were.
  EXPECT_EQ(User(2).Name(), "KARI HANSEN");

  // Without a saved copy the restore run changes nothing and leaves no
  // end marker.
  std::remove(board.Door("X$1.GUG").c_str());
  std::remove(board.Door("X$END.1").c_str());
  std::string users = ReadFile(board.Data("users.dat"));
  r = RunDoorProgram(board, args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(ReadFile(board.Data("users.dat")), users);
  EXPECT_FALSE(Exists(board.Door("X$1.GUG")));
  EXPECT_FALSE(Exists(board.Door("X$END.1")));
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << r.output;

  // The marker is exact: any other fifteenth parameter makes a normal run,
  // which saves the record again.
  args.back() = "xqyp";
  r = RunDoorProgram(board, args);
  EXPECT_TRUE(Exists(board.Door("X$1.GUG"))) << r.output;
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << r.output;
}

// A copy whose run may or may not have come to its write-back (stopped
// between the copy and users.dat), and one whose restore was stopped half
// way: the pointers the run moved go back, the counters stay, for the
// caller gets messages twice rather than never. A copy of two records
// without a state (the door before the state) is taken back whole.
TEST_F(CallerRecordsTest, RestoreRunOfACopyInDoubt) {
  UserRecord saved = User(1);
  Join(saved, 0, 1);
  Join(saved, 1, 5);
  saved.SetMessagesRead(10);
  UserRecord written = saved;
  written.SetLastRead(0, 3);
  written.SetMessagesRead(12);
  UserRecord now = written;
  now.SetLastRead(1, 7);  // another node
  std::string two = std::string(saved.raw.begin(), saved.raw.end()) + std::string(written.raw.begin(), written.raw.end());
  auto args = RunArguments(board, "QWK", caller);
  args.push_back("XQYP");
  struct Row {
    std::string copy;
    int32_t messagesRead;
  } rows[] = {{two + "I", 12}, {two + "R", 12}, {two, 10}, {two + "D", 10}};
  for (const auto& row : rows) {
    PutUser(board, 1, now);
    WriteFile(board.Door("X$1.GUG"), row.copy);
    std::remove(board.Door("X$END.1").c_str());
    RunResult r = RunDoorProgram(board, args);
    EXPECT_EQ(ReadFile(board.Door("X$END.1")), "XQYP\r\n") << r.output;
    UserRecord expected = now;
    expected.SetLastRead(0, 1);
    expected.SetMessagesRead(row.messagesRead);
    EXPECT_EQ(User(1).raw, expected.raw) << "copy of " << row.copy.size() << " bytes\n" << r.output;
    // And only once.
    UserRecord after = User(1);
    after.SetLastRead(0, 2);
    PutUser(board, 1, after);
    r = RunDoorProgram(board, args);
    EXPECT_EQ(User(1).raw, after.raw) << "copy of " << row.copy.size() << " bytes, again\n" << r.output;
  }
}

// Copies of other callers left for a day and more go at the start of a
// download run, but not one a restore run may still need: its caller's
// session was killed during the send, and the caller may call again much
// later.
TEST_F(CallerRecordsTest, OldCopiesGoUnlessARestoreMayNeedThem) {
  std::string record(kUserRecordSize, 'r');
  struct Row {
    std::string name, content;
    bool stays;
  } rows[] = {
      {"X$7.GUG", record, false},                        // its run never wrote back
      {"X$8.GUG", record + record + "U", false},         // restored
      {"X$9.GUG", record + record + "D", true},          // written back, never restored
      {"X$10.GUG", record + record + "I", true},         // in doubt
      {"X$11.GUG", record + record + "R", true},         // a restore stopped half way
      {"X$12.GUG", record + record, true},               // the door before the state
      {"X$HOLD.9", "another node's, old", false},
  };
  for (const auto& row : rows) {
    WriteFile(board.Door(row.name), row.content);
    std::filesystem::last_write_time(board.Door(row.name),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(49));
  }
  WriteFile(board.Door("X$13.GUG"), record + record + "U");  // young: stays
  RunResult r = Run("QWK");
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << r.output;
  for (const auto& row : rows) EXPECT_EQ(Exists(board.Door(row.name)), row.stays) << row.name;
  EXPECT_TRUE(Exists(board.Door("X$13.GUG")));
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
