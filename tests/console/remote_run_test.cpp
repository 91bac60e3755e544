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
#include <filesystem>
#include <future>
#include <string>

#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/caller_line.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

struct RemoteRunTest : ::testing::Test {
  Board board;
  Caller caller;
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    caller.connect = 'R';
    PutUser(board, caller.user, BulkUser("OLA NORDMANN"));  // a first-time caller of the door
    // What SETUP and the board leave: empty door user files and logs.
    for (const std::string& f : {board.Door("ZELKUSER.DAT"), board.Door("ZELKUSER.IDX"), board.Data("AUDIT.DAT"),
                                 board.Data("ACTIV1.LOG")})
      if (!Exists(f)) WriteFile(f, "");
  }
  std::future<RunResult> Start(const std::string& line, const std::string& kind = "QWK") {
    auto args = RunArguments(board, kind, caller);
    std::map<std::string, std::string> env = {{"ZELK_LINE", line}};
    return std::async(std::launch::async, [this, args, env] { return RunDoorProgram(board, args, env); });
  }
  // A returning caller who is a member of MAIN and LOCAL, each with new
  // messages.
  void ReturningCaller(uint8_t colourSwitch, int messagesInMain = 4) {
    hostdata::UserRecord user = BulkUser("OLA NORDMANN");
    Join(user, 0, 1);  // message 1 read, 2 to 4 new
    Join(user, 1, 1);
    user.raw[268] = colourSwitch;
    PutUser(board, caller.user, user);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    for (int conf = 0; conf < 2; ++conf) {
      ConferenceWriter w;
      OpenConference(w, board, conf);
      for (int i = 0; i < (conf == 0 ? messagesInMain : 4); ++i) {
        BulkMessage m;
        m.from = 0;
        m.subject = "Subject " + std::to_string(i);
        m.lines = {"Hello from conference " + std::to_string(conf), "Second line"};
        AddMessage(w, m);
      }
      CloseConference(w);
    }
  }
  // The returning caller's reply to all in MAIN.
  static RepMessage BackAgain() {
    RepMessage reply;
    reply.subject = "Back again";
    reply.text = RepText({"A reply from offline"});
    return reply;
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
  explicit HeldFile(const std::string& path, const std::string& seconds = "60",
                    const std::string& how = "exclusive") {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string bin = ZELK_HOLDFILE_BINARY;
    std::string mode = how, secs = seconds;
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
  // Not even opened: a line that cannot be opened does not matter.
  r = Start(board.root.File("no-such-tty")).get();  // now a returning caller
  EXPECT_TRUE(Has(r.output, "[Local Fast Grab Mode]")) << r.output;
  EXPECT_FALSE(Has(r.output, "#21")) << r.output;
}

TEST_F(RemoteRunTest, LineThatCannotBeOpenedIsAFileErrorOfTheLine) {
  for (const std::string& line : {board.root.File("no-such-tty"), std::string("fd:77")}) {
    RunResult r = Start(line).get();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.output, "Could not open file #21. Read ZELK.DOC.")) << r.output;
    EXPECT_FALSE(Has(r.output, "Welcome")) << r.output;
    EXPECT_TRUE(Has(ErrorLog(), "File error: Could not open file #21\r\n")) << ErrorLog();
  }
  // Without ZELK_LINE a port base that names no serial port does the same.
  caller.portBase = 0x100;
  RunResult r = RunDoorProgram(board, RunArguments(board, "QWK", caller));
  EXPECT_EQ(r.exitCode, 1);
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
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, "System error:")) << r.output;
  EXPECT_TRUE(Has(r.output, "Carrier Lost. Read ZELK.DOC.")) << r.output;
  EXPECT_LT(seconds, 15.0);  // about 20 tries, not the 401 of a held file
  EXPECT_FALSE(Has(ErrorLog(), "Carrier")) << ErrorLog();
  std::string audit = Exists(board.Data("AUDIT.DAT")) ? ReadFile(board.Data("AUDIT.DAT")) : "";
  EXPECT_FALSE(Has(audit, "Carrier")) << audit;
}

TEST_F(RemoteRunTest, GrabReachesTheCallerInColourOnlyWhenSwitchedOn) {
  for (uint8_t colourSwitch : {1, 0}) {
    ReturningCaller(colourSwitch);
    PseudoTerminal pty;
    auto run = Start(pty.linePath);
    RunResult r;
    std::string seen = SeenUntilEnd(pty.caller, run, r);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Has(seen, "Conference")) << seen;
    EXPECT_TRUE(Has(seen, "MAIN")) << seen;
    EXPECT_TRUE(Has(seen, "LOCAL")) << seen;
    // The meter is drawn with backspaces for the caller; the local screen
    // here is a pipe (a log), which gets the conference lines without it.
    EXPECT_TRUE(Has(seen, "\b")) << seen;
    EXPECT_FALSE(Has(r.output, "\b")) << r.output;
    EXPECT_FALSE(Has(r.output, "\xDB")) << r.output;
    EXPECT_TRUE(Has(r.output, "LOCAL")) << r.output;
    EXPECT_TRUE(Has(r.output, "LOCAL                       [")) << r.output;
    if (colourSwitch) {
      EXPECT_TRUE(Has(seen, "\x1B[1;37mConference")) << seen;
      EXPECT_TRUE(Has(seen, "\x1B[2J")) << seen;
    } else {
      EXPECT_FALSE(Has(seen, "\x1B")) << seen;
    }
    for (size_t i = seen.find('\n'); i != std::string::npos; i = seen.find('\n', i + 1))
      ASSERT_TRUE(i > 0 && seen[i - 1] == '\r') << i;
  }
}

TEST_F(RemoteRunTest, CallerGoneDuringTheGrabEndsTheRunAfterTheCurrentBlock) {
  ReturningCaller(1, 250);
  std::string usersBefore = ReadFile(board.Data("users.dat"));
  std::string doorUsersBefore = ReadFile(board.Door("ZELKUSER.DAT"));
  SocketLine sock;
  ASSERT_EQ(fcntl(sock.door, F_SETFD, 0), 0);
  sock.HangUp();
  RunResult r = Start(sock.LineName()).get();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.output, "Carrier Lost. Read ZELK.DOC.")) << r.output;
  // The packet holds the first 200 headers' messages of MAIN, one block of
  // the message base, and nothing after it.
  std::string packet = ReadFile(board.QwkDir() + "MESSAGES.DAT");
  int messages = 0;
  size_t at = 128;
  while (at + 128 <= packet.size()) {
    ++messages;
    EXPECT_EQ(packet[at + 123] | packet[at + 124] << 8, 0) << at;  // MAIN's conference number
    at += 128 * static_cast<size_t>(std::stoi(packet.substr(at + 116, 6)));
  }
  EXPECT_EQ(at, packet.size());
  EXPECT_EQ(messages, 200);
  // Nothing was written back, nothing was logged.
  EXPECT_EQ(ReadFile(board.Data("users.dat")), usersBefore);
  EXPECT_EQ(ReadFile(board.Door("ZELKUSER.DAT")), doorUsersBefore);
  EXPECT_FALSE(Has(ErrorLog(), "Carrier")) << ErrorLog();
  std::string audit = Exists(board.Data("AUDIT.DAT")) ? ReadFile(board.Data("AUDIT.DAT")) : "";
  EXPECT_FALSE(Has(audit, "Carrier")) << audit;
}

// An upload carries out in full what the caller sent: a caller gone from
// the line only gets no more output, and the receipt table still reaches
// the local screen and the session log.
TEST_F(RemoteRunTest, CallerGoneDuringTheUploadGetsEveryReplyPosted) {
  for (bool gone : {true, false}) {
    ReturningCaller(0);
    std::filesystem::create_directories(board.RepDir());
    RepMessage reply = BackAgain();
    RepMessage command;
    command.to = "ZELK";
    command.subject = "Config";
    command.text = RepText({"STATS ON"});
    WriteFile(board.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply, command}));
    // Another packet each time (by its time stamp): the same one twice is refused.
    std::filesystem::last_write_time(board.RepDir() + "TESTBBS.MSG", std::filesystem::file_time_type::clock::now() -
                                                                         std::chrono::hours(gone ? 2 : 1));
    const size_t headersBefore = ReadFile(board.Data("MESSAGE.00")).size();
    const uint8_t writtenBefore = static_cast<uint8_t>(ReadFile(board.Data("users.dat"))[1024 + 223]);
    SocketLine sock;
    ASSERT_EQ(fcntl(sock.door, F_SETFD, 0), 0);
    if (gone) sock.HangUp();
    auto run = Start(sock.LineName(), "REP");
    RunResult r;
    std::string seen;
    if (gone)
      r = run.get();
    else
      seen = SeenUntilEnd(sock.caller, run, r);  // the caller takes what is sent
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(Has(r.output, "Carrier Lost")) << r.output;
    EXPECT_TRUE(Has(r.output, "Msg #  Receiver")) << r.output;
    EXPECT_TRUE(Has(r.output, "STATS set to ON")) << r.output;
    EXPECT_EQ(Has(seen, "STATS set to ON"), !gone) << seen;
    const std::string log = ReadFile(board.QwkDir() + "SESSION.TXT");
    EXPECT_TRUE(Has(log, "Msg #  Receiver")) << log;
    EXPECT_TRUE(Has(log, "STATS set to ON")) << log;
    EXPECT_EQ(ReadFile(board.Data("MESSAGE.00")).size(), headersBefore + 62) << gone;
    // The run ended normally: the caller's records were written back.
    const std::string users = ReadFile(board.Data("users.dat"));
    EXPECT_EQ(static_cast<uint8_t>(users[1024 + 223]), writtenBefore + 1) << "messages written, gone " << gone;
    EXPECT_FALSE(Has(ErrorLog(), "Carrier")) << ErrorLog();
  }
}

// A caller who hangs up while the upload waits for a host file that another
// node holds: the upload waits on, as long as for a caller on the line.
// Held past the 20 tries of a host file, and (shared reading allowed) past
// the first pause of the message writer's lock, either of which ends a
// download whose caller is gone.
TEST_F(RemoteRunTest, CallerGoneWhileTheUploadWaitsForAHostFile) {
  for (const char* how : {"exclusive", "r/none"}) {
    ReturningCaller(0);
    std::filesystem::create_directories(board.RepDir());
    RepMessage reply = BackAgain();
    WriteFile(board.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
    std::filesystem::last_write_time(board.RepDir() + "TESTBBS.MSG",
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(std::string_view(how) == "exclusive" ? 2 : 1));
    const size_t headersBefore = ReadFile(board.Data("MESSAGE.00")).size();
    HeldFile other(board.Data("MINDEX.00"), "3", how);
    ASSERT_TRUE(other.held) << how;
    SocketLine sock;
    ASSERT_EQ(fcntl(sock.door, F_SETFD, 0), 0);
    sock.HangUp();
    RunResult r = Start(sock.LineName(), "REP").get();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(Has(r.output, "Carrier Lost")) << how << r.output;
    EXPECT_EQ(ReadFile(board.Data("MESSAGE.00")).size(), headersBefore + 62) << how << r.output;
  }
}

// The caller's side of a pseudo-terminal closed before the upload run began:
// the line is gone, the reply packet is imported without it.
TEST_F(RemoteRunTest, UploadWhoseLineIsGoneBeforeTheRun) {
  ReturningCaller(0);
  std::filesystem::create_directories(board.RepDir());
  RepMessage reply = BackAgain();
  WriteFile(board.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
  const size_t headersBefore = ReadFile(board.Data("MESSAGE.00")).size();
  // A hung-up pseudo-terminal's name is gone; a freed one may be handed to
  // another test running beside this one, so a name that never was stands in.
  const std::string line = board.root.path + "/pts-gone";
  RunResult r = Start(line, "REP").get();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(Has(r.output, "#21")) << r.output;
  EXPECT_TRUE(Has(r.output, "Msg #  Receiver")) << r.output;
  EXPECT_EQ(ReadFile(board.Data("MESSAGE.00")).size(), headersBefore + 62) << r.output;
  EXPECT_EQ(ErrorLog(), "");
  // A download on that line tells the sysop of the line, as ever.
  r = Start(line).get();
  EXPECT_TRUE(Has(r.output, "Could not open file #21. Read ZELK.DOC.")) << r.output;
}

TEST_F(RemoteRunTest, EscapeFromTheCallerBreaksTheGrabBetweenConferences) {
  ReturningCaller(0);
  SocketLine sock;
  ASSERT_EQ(fcntl(sock.door, F_SETFD, 0), 0);
  CallerWrite(sock.caller, "\x1B" "abc");  // typed ahead, waiting on the line
  auto run = Start(sock.LineName());
  RunResult r;
  std::string seen = SeenUntilEnd(sock.caller, run, r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Has(seen, "MAIN")) << seen;
  EXPECT_TRUE(Has(seen, "\r\n[Break: User Abort]\r\n")) << seen;
  EXPECT_FALSE(Has(seen, "LOCAL")) << seen;
  EXPECT_TRUE(Has(r.output, "[Break: User Abort]")) << r.output;
  EXPECT_FALSE(Has(r.output, "Carrier Lost")) << r.output;
}

TEST_F(RemoteRunTest, EndedFromOutsideTheLineSettingsComeBack) {
  PseudoTerminal pty;
  int probe = open(pty.linePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(probe, &before), 0);
  // Another node holds the door's user index: the run waits in its retries
  // with the line open (raw) until the host ends it.
  HeldFile held(board.Door("ZELKUSER.IDX"));
  ASSERT_TRUE(held.held);
  std::vector<std::string> store = {board.Door("zelk")};
  for (const std::string& a : RunArguments(board, "QWK", caller)) store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string line = "ZELK_LINE=" + pty.linePath;
  char* envp[] = {line.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  termios during{};
  for (int i = 0; i < 200; ++i) {  // until the door has made the line raw
    ASSERT_EQ(tcgetattr(probe, &during), 0);
    if (during.c_lflag != before.c_lflag) break;
    CallerRead(pty.caller, 0, 10);
  }
  EXPECT_NE(during.c_lflag, before.c_lflag);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  termios after{};
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(probe);
}

TEST_F(RemoteRunTest, RestoreRunSendsNothingOnTheLine) {
  ReturningCaller(1);
  WriteFile(board.Door("X$1.GUG"), ReadFile(board.Data("users.dat")).substr(1024, 1024));
  PseudoTerminal pty;
  auto args = RunArguments(board, "QWK", caller);
  args.push_back("XQYP");
  std::map<std::string, std::string> env = {{"ZELK_LINE", pty.linePath}};
  auto run = std::async(std::launch::async, [&] { return RunDoorProgram(board, args, env); });
  RunResult r;
  std::string seen = SeenUntilEnd(pty.caller, run, r);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(seen, "");
}

}  // namespace
