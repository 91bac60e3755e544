// A download run cut off before each of its file operations in turn (a
// failing operation writes nothing, so each n leaves the disk as a process
// killed just before it), then the restore run the host side starts after
// such an end: the caller's pointers are back where they were before the
// run, whatever n. Then the caller joins a conference and reads on in
// another on a second node, and the restore run comes once more: it
// changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "hostdata/user_record.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "session/flow.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"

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
    int report[2];
    if (pipe(report) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
      setenv("LC_ALL", "C", 1);
      std::vector<std::string> args = RunArguments(board, "QWK", caller);
      args.insert(args.begin(), board.Door("zelk"));
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      platform::FailFileOperation(n, platform::kDosFileNotFound);
      int code = platform::RunProgram(session::RunZelk, static_cast<int>(args.size()), argv.data());
      char fired = platform::FileFaultFired() ? 1 : 0;
      ssize_t ignored = write(report[1], &fired, 1);
      (void)ignored;
      std::fflush(stdout);
      _exit(code);
    }
    close(report[1]);
    char fired = 0;
    bool got = read(report[0], &fired, 1) == 1;
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Ended in order: exit code 0, or 1 when the fault stopped the run.
    EXPECT_TRUE(got && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (fired && WEXITSTATUS(status) == 1)))
        << "n = " << n << ", status " << status;
    return fired != 0;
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
