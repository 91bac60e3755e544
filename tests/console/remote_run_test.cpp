// Whole runs of the door for a remote caller: the caller's side of the line
// is a pseudo-terminal or a socket held by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/support/board.h"
#include "tests/support/caller_line.h"

using namespace zelk::testing;

namespace {

struct RemoteRunTest : ::testing::Test {
  Board board;
  Caller caller;
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    caller.connect = 'R';
  }
  std::future<RunResult> Start(const std::string& line, const std::string& kind = "QWK") {
    auto args = RunArguments(board, kind, caller);
    std::map<std::string, std::string> env = {{"ZELK_LINE", line}};
    return std::async(std::launch::async, [this, args, env] { return RunDoorProgram(board, args, env); });
  }
  std::string ErrorLog() { return Exists(board.Door("ZELKERR.1")) ? ReadFile(board.Door("ZELKERR.1")) : ""; }
};

bool Has(const std::string& s, const std::string& text) { return s.find(text) != std::string::npos; }

// What the caller sees until the run has ended.
std::string SeenUntilEnd(int fd, std::future<RunResult>& run, RunResult& result) {
  std::string seen;
  while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) seen += CallerRead(fd, 0, 20);
  result = run.get();
  return seen + CallerRead(fd, 0, 50);
}

// Another node holding a host file: holdfile until it is ended.
struct HeldFile {
  pid_t pid = -1;
  explicit HeldFile(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string bin = ZELK_HOLDFILE_BINARY;
    std::string mode = "exclusive", secs = "60";
    char* argv[] = {bin.data(), const_cast<char*>(path.c_str()), mode.data(), secs.data(), nullptr};
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    held = CallerRead(fds[0], 5, 5000) == "held\n";
    close(fds[0]);
  }
  ~HeldFile() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool held = false;
};

TEST_F(RemoteRunTest, DownloadOverPseudoTerminalWithColourOff) {
  PseudoTerminal pty;
  int probe = open(pty.linePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(probe, &before), 0);

  auto run = Start(pty.linePath);
  RunResult r;
  std::string seen = SeenUntilEnd(pty.caller, run, r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(seen, "Welcome as a new user to Fast ZELK, OLA!\r\n")) << seen;
  EXPECT_TRUE(Has(r.output, "Welcome as a new user to Fast ZELK, OLA!")) << r.output;
  EXPECT_FALSE(Has(seen, "\x1B")) << seen;
  // Every line end is CR LF, and the exit handler's two empty lines come last.
  for (size_t i = seen.find('\n'); i != std::string::npos; i = seen.find('\n', i + 1))
    ASSERT_TRUE(i > 0 && seen[i - 1] == '\r') << i;
  EXPECT_TRUE(seen.size() >= 7 && seen.substr(seen.size() - 7) == "\r\n\r\n \r\n") << seen;

  termios after{};
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(probe);
}

TEST_F(RemoteRunTest, InheritedSocketIsTheLine) {
  SocketLine sock;
  ASSERT_EQ(fcntl(sock.door, F_SETFD, 0), 0);  // handed down to the door
  auto run = Start(sock.LineName());
  RunResult r;
  std::string seen = SeenUntilEnd(sock.caller, run, r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(seen, "Welcome as a new user to Fast ZELK, OLA!\r\n")) << seen;
}

TEST_F(RemoteRunTest, LocalCallerNeverTouchesTheLine) {
  PseudoTerminal pty;
  caller.connect = 'L';
  RunResult r = Start(pty.linePath).get();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(r.output, "Welcome as a new user")) << r.output;
  EXPECT_EQ(CallerRead(pty.caller, 0, 100), "");
}

TEST_F(RemoteRunTest, LineThatCannotBeOpenedIsAFileErrorOfTheLine) {
  for (const std::string& line : {board.root.File("no-such-tty"), std::string("fd:77")}) {
    RunResult r = Start(line).get();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Has(r.output, "Could not open file #21. Read ZELK.DOC.")) << r.output;
    EXPECT_FALSE(Has(r.output, "Welcome")) << r.output;
    EXPECT_TRUE(Has(ErrorLog(), "File error: Could not open file #21\r\n")) << ErrorLog();
  }
  // Without ZELK_LINE a port base that names no serial port does the same.
  caller.portBase = 0x100;
  RunResult r = RunDoorProgram(board, RunArguments(board, "QWK", caller));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(r.output, "Could not open file #21")) << r.output;
}

TEST_F(RemoteRunTest, HangUpWhileAHostFileIsHeldEndsWithCarrierLost) {
  std::string nodes = board.Data("NODES.DAT");
  if (!Exists(nodes)) WriteFile(nodes, std::string(130 * 8, '\0'));
  HeldFile other(nodes);
  ASSERT_TRUE(other.held);
  PseudoTerminal pty;
  auto start = std::chrono::steady_clock::now();
  auto run = Start(pty.linePath);
  std::string seen = CallerRead(pty.caller, 0, 500);
  ASSERT_TRUE(Has(seen, "Welcome")) << seen;
  pty.HangUp();
  RunResult r = run.get();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(r.output, "System error:")) << r.output;
  EXPECT_TRUE(Has(r.output, "Carrier Lost. Read ZELK.DOC.")) << r.output;
  EXPECT_LT(seconds, 15.0);  // about 20 tries, not the 401 of a held file
  EXPECT_FALSE(Has(ErrorLog(), "Carrier")) << ErrorLog();
  std::string audit = Exists(board.Data("AUDIT.DAT")) ? ReadFile(board.Data("AUDIT.DAT")) : "";
  EXPECT_FALSE(Has(audit, "Carrier")) << audit;
}

}  // namespace
