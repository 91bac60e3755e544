// A download run cut off before each of its file operations in turn (a
// failing operation writes nothing, so each n leaves the disk as a process
// killed just before it), then the restore run the host side starts after
// such an end: the caller's pointers are back where they were before the
// run, whatever n. Then the caller joins a conference and reads on in
// another on a second node, and the restore run comes once more: it
// changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "hostdata/user_record.h"
#include "platform/files.h"
#include "session/flow.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/door_child.h"

using namespace zelk;
using namespace zelk::testing;
namespace fs = std::filesystem;

namespace {

struct RestoreCountdown : ::testing::Test {
  Board board;
  Caller caller;
  TempDir pristine;

  void SetUp() override {
    MakeBoard(board, 1);
    InstallProgram(board, ZELK_BINARY);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    hostdata::UserRecord u = BulkUser("OLA NORDMANN");
    Join(u, 0, 0);
    Join(u, 1, 1);
    PutUser(board, caller.user, u);
    for (int c = 0; c < 2; ++c) {
      ConferenceWriter w;
      OpenConference(w, board, c);
      for (int i = 1; i <= 3; ++i) {
        BulkMessage m;
        m.from = 2;
        m.subject = "News " + std::to_string(i);
        m.lines = {"Text " + std::to_string(i)};
        AddMessage(w, m);
      }
      CloseConference(w);
    }
    WriteFile(board.mbbs.AuditTrailName(), "");
    fs::copy(board.root.path, pristine.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void Restore() {
    for (const auto& e : fs::directory_iterator(board.root.path)) fs::remove_all(e.path());
    fs::copy(pristine.path, board.root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  hostdata::UserRecord User() {
    hostdata::UserRecord u;
    std::string all = ReadFile(board.Data("users.dat"));
    std::copy_n(all.begin() + caller.user * static_cast<long>(hostdata::kUserRecordSize), hostdata::kUserRecordSize,
                u.raw.begin());
    return u;
  }
  // The download run in a child of this process with its n-th file
  // operation failing (0: none); true when the fault fired.
  bool RunFaulted(long n) {
    DoorChildEnd end = RunDoorInChild(
        board, "QWK", caller, [n] { platform::FailFileOperation(n, platform::kDosFileNotFound); }, session::RunZelk);
    EXPECT_TRUE(end.EndedInOrder()) << "n = " << n << ", status " << end.status;
    return end.fired;
  }
  RunResult RestoreRun() {
    auto args = RunArguments(board, "QWK", caller);
    args.push_back("XQYP");
    return RunDoorProgram(board, args);
  }
};

TEST_F(RestoreCountdown, EveryCrashPointOfADownloadRunThenTwoRestoreRuns) {
  const hostdata::UserRecord before = User();
  long n = 0;
  for (; n < 5000; ++n) {
    Restore();
    bool fired = RunFaulted(n);
    if (n > 0 && !fired) break;
    if (n == 0) {
      ASSERT_NE(User().LastRead(0), before.LastRead(0)) << "the run grabs MAIN";
    }
    RunResult first = RestoreRun();
    hostdata::UserRecord restored = User();
    for (int c = 0; c < hostdata::kConferenceEntries; ++c)
      ASSERT_EQ(restored.LastRead(c), before.LastRead(c)) << "n = " << n << ", conference " << c << "\n"
                                                          << first.output;
    // Another node: the caller joins NORDIC and reads on in LOCAL.
    hostdata::UserRecord later = restored;
    later.SetLastRead(2, 2);
    later.SetLastRead(1, 3);
    PutUser(board, caller.user, later);
    RunResult second = RestoreRun();
    ASSERT_EQ(User().raw, later.raw) << "n = " << n << ": the second restore run changed the record\n"
                                     << second.output;
  }
  std::printf("a download run: %ld crash points\n", n - 1);
  EXPECT_GT(n - 1, 20);
}

}  // namespace
