// Whole remote caller sessions through zelk-session over a pseudo-terminal,
// the caller's side played by the real lrzsz programs: download a packet and
// a held file, answer it, upload the answer; and every way the packet can
// fail to reach the caller.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "hostdata/message_base.h"
#include "tests/host/host_fixture.h"
#include "tests/support/caller_line.h"
#include "tests/support/caller_program.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

struct RemoteTest : RemoteCallerTest {
  // The caller's reply packet TESTBBS.REP in callerDir: one reply, and
  // `extra` stored beside it.
  void WriteReplyPacket(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::vector<std::pair<std::string, std::string>> members = {{"TESTBBS.MSG", ReplyText("TESTBBS", "Re: news")}};
    members.insert(members.end(), extra.begin(), extra.end());
    WriteFile(callerDir + "TESTBBS.REP", ZipBytes(members));
  }
  std::string Log() { return ReadFile(board.Door("SESSIONS.LOG")); }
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
      CallerProgramEnd rz = RunCallerProgram(pty.caller, unread, callerDir, {"rz", "-b", "-y", "-q"});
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
    CallerProgramEnd sz = RunCallerProgram(pty.caller, unread, callerDir, {"sz", "-b", "-q", "TESTBBS.REP"});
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
  const char* line;     // before the restore's verdict
  const char* outcome;  // what the log says of it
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
  EXPECT_TRUE(Has(Log(), std::string(": not sent: ") + GetParam().outcome)) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RemoteFaultTest,
    ::testing::Values(
        // A row of CAN characters aborts the ZMODEM send.
        RemoteFault{"CallerCancels",
                    [](PseudoTerminal& pty, Started&) {
                      CallerWrite(pty.caller, std::string(10, '\x18') + std::string(10, '\x08'));
                    },
                    "Error sending TESTBBS.QWK", "the caller cancelled (sz exit status "},
        RemoteFault{"CallerHangsUp", [](PseudoTerminal& pty, Started&) { pty.HangUp(); },
                    "Error sending TESTBBS.QWK", "the line dropped (sz "},
        RemoteFault{"Terminated", [](PseudoTerminal&, Started& run) { run.Signal(SIGTERM); },
                    "Session ended (SIGTERM)", "session ended by SIGTERM"},
        RemoteFault{"HungUpSignal", [](PseudoTerminal&, Started& run) { run.Signal(SIGHUP); },
                    "Session ended (SIGHUP)", "session ended by SIGHUP"},
        RemoteFault{"Interrupted", [](PseudoTerminal&, Started& run) { run.Signal(SIGINT); },
                    "Session ended (SIGINT)", "session ended by SIGINT"},
        RemoteFault{"Quit", [](PseudoTerminal&, Started& run) { run.Signal(SIGQUIT); }, "Session ended (SIGQUIT)",
                    "session ended by SIGQUIT"}),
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
  // Nothing ever came from the caller's side.
  EXPECT_TRUE(Has(run.output, "not sent: no answer within the wait time (2 s) (sz ")) << run.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

// The caller's sz is stopped while it sends the reply packet: nothing is
// imported, nothing stays, and the log says what happened in words.
struct UploadFault {
  const char* name;
  void (*strike)(PseudoTerminal& pty);
  const char* outcome;
};

struct UploadFaultTest : RemoteTest, ::testing::WithParamInterface<UploadFault> {};

TEST_P(UploadFaultTest, LeavesNothing) {
  WriteFile(board.RepDir() + "TESTBBS.MSG", ReplyText("TESTBBS", "FORGED by the last caller"));
  PseudoTerminal pty;
  Started run = StartOn(pty, "upload");
  std::string seen = WaitFor(pty.caller, "Ready to receive TESTBBS.REP", 60000);
  ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
  GetParam().strike(pty);
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_TRUE(Has(run.output, "Error receiving TESTBBS.REP")) << run.output;
  EXPECT_EQ(MessageCount(0), 3u);
  EXPECT_TRUE(RepEmpty());
  EXPECT_FALSE(Exists(board.Door("LUSR1")));
  EXPECT_FALSE(Exists(board.workDir + "XFER1"));
  EXPECT_TRUE(Has(Log(), std::string(": not received: ") + GetParam().outcome)) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadFaultTest,
    ::testing::Values(UploadFault{"CallerCancels",
                                  [](PseudoTerminal& pty) {
                                    CallerWrite(pty.caller, std::string(10, '\x18') + std::string(10, '\x08'));
                                  },
                                  "the caller cancelled (rz "},
                      UploadFault{"CallerHangsUp", [](PseudoTerminal& pty) { pty.HangUp(); }, "the line dropped (rz "}),
    [](const auto& info) { return std::string(info.param.name); });

// Without sz or rz in PATH the log names the missing program.
TEST_F(RemoteTest, TransferProgramNotFound) {
  std::string empty = board.root.path + "/nobin";
  std::filesystem::create_directories(empty);
  for (const char* kind : {"download", "upload"}) {
    SCOPED_TRACE(kind);
    PseudoTerminal pty;
    Started run = StartOn(pty, kind, "60", {{"PATH", empty}});
    EXPECT_EQ(run.Finish(), 1) << run.output;
    EXPECT_TRUE(Has(Log(), std::string(kind) == "download" ? ": not sent: the program sz was not found, restored"
                                                           : ": not received: the program rz was not found"))
        << Log();
  }
  EXPECT_EQ(Pointer(caller.user, 0), 1);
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

// The session is killed outright while its transfer program runs: a program
// that outlives it still holds the node, so no second session can start on
// the node under it. (The real sz loses the line with the session that
// relayed it, and ends.)
TEST_F(RemoteTest, KilledSessionsOrphanKeepsTheNode) {
  FakeProgram("sz", "trap '' PIPE HUP; sleep 5");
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

// The end of a transfer is prompt. The sender's closing "OO" reaches the
// caller however slowly the caller's side reads (it was thrown away by sz's
// flush at its end when it still waited on the line), and the import starts
// at once after the caller's send, even when the caller's program never
// sends its "OO".
namespace {
long long MillisecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

TEST_F(RemoteTest, TheCallersReceiverEndsPromptly) {
  OrderFile("UTIL.ZIP");
  PseudoTerminal pty;
  std::string unread;
  Started run = StartOn(pty, "download");
  std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 60000);
  ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
  for (const char* file : {"TESTBBS.QWK", "UTIL.ZIP"}) {
    auto started = std::chrono::steady_clock::now();
    CallerStyle slow;
    slow.latencyMs = 100;
    CallerProgramEnd rz = RunCallerProgram(pty.caller, unread, callerDir, {"rz", "-b", "-y", "-q"}, slow);
    EXPECT_EQ(rz.status, 0) << file << ": " << rz.errors;
    // Waiting for an "OO" that never comes takes rz 10 s and more.
    EXPECT_LT(MillisecondsSince(started), 6000) << file;
    EXPECT_TRUE(Exists(callerDir + file)) << file;
  }
  EXPECT_EQ(run.Finish(), 0) << run.output;
}

struct PromptImportTest : RemoteTest, ::testing::WithParamInterface<bool> {};

TEST_P(PromptImportTest, StartsWithinSeconds) {
  WriteReplyPacket();
  PseudoTerminal pty;
  std::string unread;
  Started run = StartOn(pty, "upload");
  std::string seen = WaitFor(pty.caller, "Ready to receive TESTBBS.REP", 60000);
  ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
  CallerStyle style;
  style.loseClosing = GetParam();
  CallerProgramEnd sz = RunCallerProgram(pty.caller, unread, callerDir, {"sz", "-b", "-q", "TESTBBS.REP"}, style);
  auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(sz.status, 0) << sz.errors;
  // What sz left unread on the line may hold the line already.
  std::string after = unread;
  if (!Has(after, "TESTBBS.REP received OK")) after += WaitFor(pty.caller, "TESTBBS.REP received OK", 60000);
  // rz waits 10 s three times for an "OO" it does not get.
  EXPECT_LT(MillisecondsSince(ended), 5000);
  EXPECT_TRUE(Has(after, "TESTBBS.REP received OK")) << after;
  EXPECT_EQ(run.Finish(), 0) << run.output;
  EXPECT_EQ(MessageCount(0), 4u);
}

INSTANTIATE_TEST_SUITE_P(Closing, PromptImportTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ClosingLost" : "ClosingSent"; });

// One bound for the whole upload: at most 16 MB and at most 8 files
// received in all, watched while rz runs; past it the caller's send is
// ended, nothing is imported and nothing stays.
struct UploadBound {
  const char* name;
  std::vector<std::pair<std::string, size_t>> before;  // files the caller sends before the packet
  size_t packetSize;                                   // 0: a good reply packet
  const char* line;                                    // empty: imported
  bool cutShort;  // the caller's send ends before its end (small files may all be in before rz is seen)
};

struct UploadBoundTest : RemoteTest, ::testing::WithParamInterface<UploadBound> {};

TEST_P(UploadBoundTest, OneBoundPerUpload) {
  const UploadBound& row = GetParam();
  std::vector<std::string> args = {"sz", "-b", "-q"};
  for (const auto& [name, size] : row.before) {
    WriteFile(callerDir + name, std::string(size, 'x'));
    args.push_back(name);
  }
  if (row.packetSize > 0)
    WriteFile(callerDir + "TESTBBS.REP", std::string(row.packetSize, 'r'));
  else
    WriteReplyPacket();
  args.push_back("TESTBBS.REP");
  PseudoTerminal pty;
  std::string unread;
  Started run = StartOn(pty, "upload");
  std::string seen = WaitFor(pty.caller, "Ready to receive TESTBBS.REP", 60000);
  ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
  CallerProgramEnd sz = RunCallerProgram(pty.caller, unread, callerDir, args);
  int rc = run.Finish();
  if (std::string(row.line).empty()) {
    EXPECT_EQ(sz.status, 0) << sz.errors;
    EXPECT_EQ(rc, 0) << run.output;
    EXPECT_EQ(MessageCount(0), 4u);
  } else {
    if (row.cutShort) {
      EXPECT_NE(sz.status, 0) << "the send was ended before its end";
    }
    EXPECT_EQ(rc, 1) << run.output;
    EXPECT_TRUE(Has(run.output, std::string("Reply packet refused: ") + row.line + "\r\n")) << run.output;
    EXPECT_TRUE(Has(Log(), std::string(": refused: ") + row.line)) << Log();
    EXPECT_FALSE(Has(run.output, "received OK")) << run.output;
    EXPECT_EQ(MessageCount(0), 3u);
  }
  EXPECT_TRUE(RepEmpty());
  EXPECT_FALSE(Exists(board.workDir + "XFER1"));
}

std::vector<std::pair<std::string, size_t>> Files(int n, size_t size) {
  std::vector<std::pair<std::string, size_t>> files;
  for (int i = 1; i <= n; ++i) files.push_back({"F" + std::to_string(i) + ".TXT", size});
  return files;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, UploadBoundTest,
    ::testing::Values(
        UploadBound{"TwoFilesOf10MB", {{"A.BIN", 10u << 20}, {"B.BIN", 10u << 20}}, 0, "more than 16 MB sent", true},
        UploadBound{"OnePacketOf17MB", {}, 17u << 20, "more than 16 MB sent", true},
        UploadBound{"NineFiles", Files(8, 100), 0, "more than 8 files sent", false},
        UploadBound{"TwelveFilesOf1MB", Files(11, 1u << 20), 0, "more than 8 files sent", true},
        UploadBound{"EightFilesPass", Files(7, 100), 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A remote session needs the caller's line: without a usable one it is
// refused before the door runs, and the line names ZELK_LINE.
struct NoLine {
  const char* name;
  const char* line;  // ZELK_LINE; nullptr: not set
  std::vector<std::string> more;
};

struct NoLineTest : RemoteTest, ::testing::WithParamInterface<NoLine> {};

TEST_P(NoLineTest, RefusedBeforeTheDoorRuns) {
  std::map<std::string, std::string> env;
  if (GetParam().line) env["ZELK_LINE"] = std::string(GetParam().line) == "MISSING" ? board.root.path + "/no-tty"
                                                                                      : GetParam().line;
  for (const char* kind : {"download", "upload"}) {
    SCOPED_TRACE(kind);
    RunResult r = RunDoorProgram(board, Args(kind, caller, GetParam().more), env, "zelk-session");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "ZELK_LINE")) << r.output;
    EXPECT_FALSE(Has(r.output, "Grab")) << r.output;
    EXPECT_FALSE(Has(r.output, "Packing")) << r.output;
    EXPECT_FALSE(Has(r.output, "Ready to receive")) << r.output;
    EXPECT_FALSE(Exists(board.Door("X$END.1")));
  }
  EXPECT_EQ(Pointer(caller.user, 0), 1);
  EXPECT_TRUE(Has(Log(), ": refused: no caller's line")) << Log();
}

INSTANTIATE_TEST_SUITE_P(Lines, NoLineTest,
                         ::testing::Values(NoLine{"NotSet", nullptr, {}}, NoLine{"Empty", "", {}},
                                           NoLine{"NoSuchDevice", "MISSING", {}},
                                           NoLine{"ClosedDescriptor", "fd:9", {}},
                                           NoLine{"PortOfNoSerialLine", nullptr, {"-p", "999"}}),
                         [](const auto& info) { return std::string(info.param.name); });
