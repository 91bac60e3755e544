// Whole remote caller sessions through zelk-session over a pseudo-terminal,
// the caller's side played by the real lrzsz programs: download a packet and
// a held file, answer it, upload the answer; and every way the packet can
// fail to reach the caller.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "hostdata/message_base.h"
#include "platform/process.h"
#include "tests/host/host_fixture.h"
#include "tests/support/caller_line.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Writes what it can; a side that went away takes nothing more.
void Relay(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= w;
  }
}

struct CallerEnd {
  int status = -1;
  std::string errors;  // its standard error
};

// Runs a caller-side program in dir, talking to the line through a socket
// pair that this process relays to the line (the program never sees a
// terminal, so it changes no settings of the line). Bytes relayed from the
// line that the program ended without reading are kept in unread: they
// belong to the next program on that line (the next sender's first frame). The program is found in
// PATH before it starts, and started with posix_spawn: this process has
// other threads, and nothing runs between fork and exec here.
CallerEnd RunOnLine(int lineFd, std::string& unread, const std::string& dir, std::vector<std::string> args) {
  CallerEnd end;
  signal(SIGPIPE, SIG_IGN);  // the program may be gone while bytes are relayed
  std::string path = platform::FindProgram(args[0]);
  if (path.empty()) {
    end.errors = args[0] + " not found in PATH";
    return end;
  }
  int sv[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || pipe2(err, O_CLOEXEC) != 0) return end;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(err[1]);
  if (rc != 0) {
    end.errors = "posix_spawn " + path + ": " + std::to_string(rc);
    close(sv[0]);
    close(sv[1]);
    close(err[0]);
    return end;
  }
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  Relay(sv[0], unread.data(), static_cast<ssize_t>(unread.size()));
  unread.clear();
  int status = 0;
  char buf[8192];
  for (;;) {
    pollfd p[3] = {{lineFd, POLLIN, 0}, {sv[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(p, 3, 20);
    if (p[0].revents & POLLIN) Relay(sv[0], buf, read(lineFd, buf, sizeof buf));
    if (p[1].revents & POLLIN) Relay(lineFd, buf, read(sv[0], buf, sizeof buf));
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) end.errors.append(buf, static_cast<size_t>(n));
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  // What the program wrote last still goes to the line.
  for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) Relay(lineFd, buf, n);
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) unread.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) end.errors.append(buf, static_cast<size_t>(n));
  close(sv[0]);
  close(sv[1]);
  close(err[0]);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

struct RemoteTest : HostTest {
  std::string callerDir;
  void SetUp() override {
    if (platform::FindProgram("rz").empty() || platform::FindProgram("sz").empty()) GTEST_SKIP() << "no lrzsz";
    HostTest::SetUp();
    caller.connect = 'R';
    callerDir = board.root.path + "/caller/";
    std::filesystem::create_directories(callerDir);
  }
  Started StartOn(const PseudoTerminal& pty, const std::string& kind, const std::string& wait = "60") {
    return Start(Args(kind, caller, {"-w", wait}), {{"ZELK_LINE", pty.linePath}});
  }
  // Another caller's console download on the same node.
  RunResult OtherCallersDownload() {
    Caller other;
    other.user = 2;
    other.doorUserId = 2002;
    return RunDoorProgram(board, Args("download", other), {}, "zelk-session");
  }
};

}  // namespace

TEST_F(RemoteTest, DownloadAnswerAndUpload) {
  // A held file whose name starts with "-" (a plain DOS name) goes too.
  OrderFile("-T.ZIP");
  {
    PseudoTerminal pty;
    std::string unread;
    Started run = StartOn(pty, "download");
    std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 60000);
    ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
    for (int file = 0; file < 2; ++file) {
      CallerEnd rz = RunOnLine(pty.caller, unread, callerDir, {"rz", "-b", "-y", "-q"});
      EXPECT_EQ(rz.status, 0) << "file " << file << ": " << rz.errors;
    }
    EXPECT_EQ(run.Finish(), 0) << run.output;
    EXPECT_TRUE(Has(run.output, "TESTBBS.QWK transfered OK")) << run.output;
  }
  EXPECT_EQ(ReadFile(callerDir + "-T.ZIP").size(), 1000u);
  EXPECT_FALSE(Exists(board.holdDir + "-T.ZIP"));
  EXPECT_FALSE(Exists(board.workDir + "XFER1"));
  ASSERT_TRUE(Exists(callerDir + "TESTBBS.QWK"));
  ShellResult unzipped = Shell("cd " + callerDir + " && unzip -o TESTBBS.QWK");
  ASSERT_EQ(unzipped.status, 0) << unzipped.output;
  std::string messages = ReadFile(callerDir + "MESSAGES.DAT");
  EXPECT_FALSE(Has(messages, "Fjord news 1"));
  for (int i = 2; i <= 3; ++i) EXPECT_TRUE(Has(messages, "Fjord news " + std::to_string(i))) << unzipped.output;
  EXPECT_EQ(Pointer(caller.user, 0), 3);

  // The caller answers message 2 and sends the reply packet.
  RepMessage reply;
  reply.to = "SYSOP";
  reply.subject = "Re: Fjord news 2";
  reply.reference = "2";
  reply.conference = 0;
  reply.text = RepText({"Thanks for the news.", "Ola"});
  WriteFile(callerDir + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
  ShellResult zipped = Shell("cd " + callerDir + " && rm -f TESTBBS.REP && zip -q TESTBBS.REP TESTBBS.MSG");
  ASSERT_EQ(zipped.status, 0) << zipped.output;
  {
    PseudoTerminal pty;
    std::string unread;
    Started run = StartOn(pty, "upload");
    std::string seen = WaitFor(pty.caller, "Ready to receive TESTBBS.REP", 60000);
    ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
    CallerEnd sz = RunOnLine(pty.caller, unread, callerDir, {"sz", "-b", "-q", "TESTBBS.REP"});
    EXPECT_EQ(sz.status, 0) << sz.errors;
    EXPECT_EQ(run.Finish(), 0) << run.output;
    EXPECT_TRUE(Has(run.output, "TESTBBS.REP received OK")) << run.output;
  }
  std::string headers = ReadFile(board.Data("MESSAGE.00"));
  ASSERT_EQ(headers.size(), 4u * hostdata::kMessageHeaderSize);
  hostdata::MessageHeader h;
  std::copy_n(headers.begin() + 3 * hostdata::kMessageHeaderSize, hostdata::kMessageHeaderSize, h.raw.begin());
  EXPECT_EQ(h.Subject(), "Re: Fjord news 2");
  EXPECT_EQ(h.ReplyTo(), 2);
  EXPECT_TRUE(RepEmpty());
}

// The packet is on its way when something ends the transfer: the caller's
// pointers go back, the ordered file waits for this caller, nothing is left.
struct RemoteFault {
  const char* name;
  void (*strike)(PseudoTerminal& pty, Started& run);
  const char* line;  // before the restore's verdict
};

struct RemoteFaultTest : RemoteTest, ::testing::WithParamInterface<RemoteFault> {};

TEST_P(RemoteFaultTest, RestoresThePointers) {
  OrderFile("UTIL.ZIP");
  PseudoTerminal pty;
  Started run = StartOn(pty, "download");
  std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 60000);
  ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  GetParam().strike(pty, run);
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_TRUE(Has(run.output, GetParam().line + RestoreVerdict())) << run.output;
  EXPECT_FALSE(Has(run.output, "sz:")) << "no raw errors: " << run.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1);
  EXPECT_FALSE(Exists(board.holdDir + "UTIL.ZIP"));
  EXPECT_TRUE(Exists(Held(caller.doorUserId, "UTIL.ZIP")));
  EXPECT_FALSE(Exists(board.workDir + "XFER1"));
  EXPECT_FALSE(Exists(board.localDir + "TESTBBS.QWK"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RemoteFaultTest,
    ::testing::Values(
        // A row of CAN characters aborts the ZMODEM send.
        RemoteFault{"CallerCancels",
                    [](PseudoTerminal& pty, Started&) {
                      CallerWrite(pty.caller, std::string(10, '\x18') + std::string(10, '\x08'));
                    },
                    "Error sending TESTBBS.QWK"},
        RemoteFault{"CallerHangsUp", [](PseudoTerminal& pty, Started&) { pty.HangUp(); },
                    "Error sending TESTBBS.QWK"},
        RemoteFault{"Terminated", [](PseudoTerminal&, Started& run) { run.Signal(SIGTERM); },
                    "Session ended (SIGTERM)"},
        RemoteFault{"HungUpSignal", [](PseudoTerminal&, Started& run) { run.Signal(SIGHUP); },
                    "Session ended (SIGHUP)"},
        RemoteFault{"Interrupted", [](PseudoTerminal&, Started& run) { run.Signal(SIGINT); },
                    "Session ended (SIGINT)"},
        RemoteFault{"Quit", [](PseudoTerminal&, Started& run) { run.Signal(SIGQUIT); }, "Session ended (SIGQUIT)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteTest, SecondSessionOnABusyNode) {
  PseudoTerminal pty;
  Started first = StartOn(pty, "download", "5");
  std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 60000);
  ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
  RunResult second = OtherCallersDownload();
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_TRUE(Has(second.output, "Node 1 is busy with another session, try again later")) << second.output;
  EXPECT_FALSE(Has(second.output, "Packing")) << second.output;
  EXPECT_EQ(first.Finish(), 1) << first.output;  // nobody receives: the send times out
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

TEST_F(RemoteTest, TimedOutSendRestoresThePointers) {
  PseudoTerminal pty;
  Started run = StartOn(pty, "download", "2");
  // The caller never starts a receiver.
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_TRUE(Has(run.output, "Error sending TESTBBS.QWK" + RestoreVerdict())) << run.output;
  EXPECT_TRUE(Has(run.output, "not sent: timed out")) << run.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

TEST_F(RemoteTest, CancelledUploadLeavesNothing) {
  WriteFile(board.RepDir() + "TESTBBS.MSG", ReplyText("TESTBBS", "FORGED by the last caller"));
  PseudoTerminal pty;
  Started run = StartOn(pty, "upload");
  std::string seen = WaitFor(pty.caller, "Ready to receive TESTBBS.REP", 60000);
  ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
  CallerWrite(pty.caller, std::string(10, '\x18') + std::string(10, '\x08'));
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_TRUE(Has(run.output, "Error receiving TESTBBS.REP")) << run.output;
  EXPECT_EQ(MessageCount(0), 3u);
  EXPECT_TRUE(RepEmpty());
  EXPECT_FALSE(Exists(board.Door("LUSR1")));
  EXPECT_FALSE(Exists(board.workDir + "XFER1"));
}

// The restore run could not put the caller's record back (its saved copy
// spoiled while the packet was on its way): the session says so and the
// sysop is told, never "reset".
TEST_F(RemoteTest, RestoreThatFailsIsReported) {
  FakeProgram("sz", "printf short > '" + board.Door("X$1.GUG") + "'; exit 1");
  PseudoTerminal pty;
  Started run = StartOn(pty, "download");
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_TRUE(Has(run.output, "Error sending TESTBBS.QWK, the pointers could not be reset - tell SysOp")) << run.output;
  EXPECT_FALSE(Has(run.output, "reset to previous state")) << run.output;
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")), "pointers NOT reset")) << run.output;
}

// Started with SIGCHLD ignored (as some supervisors leave it), the session
// must still learn that the send failed.
TEST_F(RemoteTest, InheritedIgnoredChildSignal) {
  FakeProgram("sz", "exit 1");
  launcher = {"/bin/bash", "-c", "trap '' CHLD; exec \"$0\" \"$@\""};
  PseudoTerminal pty;
  Started run = StartOn(pty, "download");
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_FALSE(Has(run.output, "transfered OK")) << run.output;
  EXPECT_TRUE(Has(run.output, "Error sending TESTBBS.QWK" + RestoreVerdict())) << run.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

// A stale end marker that cannot be removed: the outcome of a run could
// not be told, so the door does not run.
TEST_F(RemoteTest, StaleEndMarkerThatCannotBeRemoved) {
  std::filesystem::create_directories(board.Door("X$END.1") + "/x");
  PseudoTerminal pty;
  Started run = StartOn(pty, "download");
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_TRUE(Has(run.output, "ZELK could not start: X$END.1 cannot be removed - tell SysOp")) << run.output;
  EXPECT_FALSE(Has(run.output, "Packing")) << run.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

// The session is killed outright while sz sends: the orphaned sz still
// holds the node, so no second session can start on the node under it.
TEST_F(RemoteTest, KilledSessionsOrphanKeepsTheNode) {
  PseudoTerminal pty;
  Started first = StartOn(pty, "download", "20");
  std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 60000);
  ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  first.Signal(SIGKILL);
  first.Finish();
  RunResult second = OtherCallersDownload();
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_TRUE(Has(second.output, "Node 1 is busy with another session, try again later")) << second.output;
}

// A serial line is held by the session from before the door's run with
// HUPCL cleared, so the door closing the port does not hang up the modem;
// its settings come back at the end.
TEST_F(RemoteTest, TheLineIsHeldWithoutHangUpOnClose) {
  PseudoTerminal pty;
  int probe = open(pty.linePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(probe, &before), 0);
  before.c_cflag |= HUPCL;  // as a modem line is set: hang up on the last close
  ASSERT_EQ(tcsetattr(probe, TCSANOW, &before), 0);
  Started run = StartOn(pty, "download", "2");
  std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 60000);
  ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
  termios held{};
  ASSERT_EQ(tcgetattr(probe, &held), 0);
  EXPECT_EQ(held.c_cflag & HUPCL, 0u);
  EXPECT_EQ(run.Finish(), 1) << run.output;  // nobody receives
  termios after{};
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_NE(after.c_cflag & HUPCL, 0u);
  EXPECT_NE(after.c_lflag & ICANON, 0u) << "raw only while the session holds it";
  close(probe);
}

// A signal to the session's whole process group while the restore run
// waits for users.dat (another node holds it): the restore run still
// finishes and the caller's pointers go back.
TEST_F(RemoteTest, GroupSignalDoesNotCutTheRestoreRunShort) {
  std::string flag = board.root.path + "/sz-ended";
  FakeProgram("sz", std::string(ZELK_HOLDFILE_BINARY) + " '" + board.Data("users.dat") +
                        "' exclusive 2 >/dev/null 2>&1 & sleep 0.3; : > '" + flag + "'; exit 1");
  launcher = {"/usr/bin/setsid"};  // the session leads a process group of its own
  PseudoTerminal pty;
  Started run = StartOn(pty, "download");
  for (int i = 0; i < 600 && !Exists(flag); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(Exists(flag)) << run.output;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(-run.pid, SIGTERM);
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1) << run.output;
}
