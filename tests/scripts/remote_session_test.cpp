// A whole remote caller session through the session script, over a
// pseudo-terminal, with the caller's side played by the real transfer and
// packing tools: download a packet, answer it, upload the answer; and a
// download whose transfer the caller cancels.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "hostdata/message_base.h"
#include "hostdata/user_record.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/caller_line.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

extern char** environ;

namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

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

// Runs a caller-side program in dir, talking to the line through a socket
// pair that this process relays to the line: the program itself never sees a
// terminal, so it changes no terminal settings of the line. Its exit status.
int RunOnLine(int lineFd, const std::string& dir, std::vector<std::string> args) {
  signal(SIGPIPE, SIG_IGN);  // the program may be gone while bytes are relayed
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(sv[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(sv[1]);
  int status = 0;
  char buf[8192];
  for (;;) {
    pollfd p[2] = {{lineFd, POLLIN, 0}, {sv[0], POLLIN, 0}};
    poll(p, 2, 20);
    if (p[0].revents & POLLIN) {
      ssize_t n = read(lineFd, buf, sizeof buf);
      Relay(sv[0], buf, n);
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = read(sv[0], buf, sizeof buf);
      Relay(lineFd, buf, n);
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  // What the program wrote last still goes to the line.
  for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    Relay(lineFd, buf, n);
  close(sv[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// Reads the caller's side until the text has come (or time is up).
std::string WaitFor(int fd, const std::string& text, int timeoutMs) {
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Has(seen, text) && std::chrono::steady_clock::now() < end) seen += CallerRead(fd, 1, 50);
  return seen;
}

struct RemoteSessionTest : ::testing::Test {
  Board board;
  Caller caller;
  std::string callerDir;
  void SetUp() override {
    if (Shell("command -v rz; command -v sz; command -v zip; command -v unzip").find("unzip") == std::string::npos)
      GTEST_SKIP() << "no lrzsz or zip";
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    InstallProgram(board, std::string(ZELK_BUILD_DIR) + "/boardinfo", "boardinfo");
    InstallProgram(board, std::string(ZELK_BUILD_DIR) + "/archive_names", "archive_names");
    InstallProgram(board, std::string(ZELK_SOURCE_DIR) + "/scripts/zelk-session", "zelk-session");
    caller.connect = 'R';
    callerDir = board.root.path + "/caller/";
    std::filesystem::create_directories(callerDir);
    // A returning caller who has read message 1 of MAIN: 2 and 3 are new.
    hostdata::UserRecord user = BulkUser("OLA NORDMANN");
    Join(user, 0, 1);
    Join(user, 1, 1);
    PutUser(board, caller.user, user);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    ConferenceWriter w;
    OpenConference(w, board, 0);
    for (int i = 1; i <= 3; ++i) {
      BulkMessage m;
      m.subject = "Fjord news " + std::to_string(i);
      m.lines = {"Line one of message " + std::to_string(i), "The end"};
      AddMessage(w, m);
    }
    CloseConference(w);
  }
  std::future<RunResult> Script(const std::string& kind, const std::string& line) {
    std::vector<std::string> args = {kind, "-d", board.doorDir, "-n", "1", "-u", std::to_string(caller.user),
                                     "-i", std::to_string(caller.doorUserId), "-f", caller.first, "-l", caller.last,
                                     "-t", "R", "-w", "20"};
    std::map<std::string, std::string> env = {{"ZELK_LINE", line}};
    return std::async(std::launch::async,
                      [this, args, env] { return RunDoorProgram(board, args, env, "zelk-session"); });
  }
  uint16_t Pointer(int conf) {
    std::string users = ReadFile(board.Data("users.dat"));
    hostdata::UserRecord u;
    std::copy_n(users.begin() + caller.user * 1024, 1024, u.raw.begin());
    return u.LastRead(conf);
  }
};

}  // namespace

TEST_F(RemoteSessionTest, DownloadAnswerAndUpload) {
  // A held file whose name starts with "-" (a plain DOS name) goes too.
  WriteFile(board.holdDir + "-T.ZIP", "held file");
  {
    PseudoTerminal pty;
    auto run = Script("download", pty.linePath);
    std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 30000);
    ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
    EXPECT_EQ(RunOnLine(pty.caller, callerDir, {"rz", "-b", "-y", "-q"}), 0);
    EXPECT_EQ(RunOnLine(pty.caller, callerDir, {"rz", "-b", "-y", "-q"}), 0);
    RunResult r = run.get();
    EXPECT_TRUE(Has(r.output, "TESTBBS.QWK transfered OK")) << r.output;
    EXPECT_FALSE(Has(r.output, "Error sending")) << r.output;
  }
  EXPECT_EQ(ReadFile(callerDir + "-T.ZIP"), "held file");
  EXPECT_FALSE(Exists(board.holdDir + "-T.ZIP"));
  ASSERT_TRUE(Exists(callerDir + "TESTBBS.QWK"));
  std::string unzipped = Shell("cd " + callerDir + " && unzip -o TESTBBS.QWK");
  std::string messages = ReadFile(callerDir + "MESSAGES.DAT");
  EXPECT_FALSE(Has(messages, "Fjord news 1"));
  for (int i = 2; i <= 3; ++i) EXPECT_TRUE(Has(messages, "Fjord news " + std::to_string(i))) << unzipped;
  EXPECT_TRUE(Exists(callerDir + "CONTROL.DAT")) << ReadFile(callerDir + "SESSION.TXT");
  EXPECT_TRUE(Exists(callerDir + "MESSAGES.DAT")) << ReadFile(callerDir + "SESSION.TXT");
  EXPECT_EQ(Pointer(0), 3);

  // The caller answers message 2 and sends the reply packet.
  RepMessage reply;
  reply.to = "SYSOP";
  reply.subject = "Re: Fjord news 2";
  reply.reference = "2";
  reply.conference = 0;
  reply.text = RepText({"Thanks for the news.", "Ola"});
  WriteFile(callerDir + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
  Shell("cd " + callerDir + " && rm -f TESTBBS.REP && zip -q TESTBBS.REP TESTBBS.MSG");
  {
    PseudoTerminal pty;
    auto run = Script("upload", pty.linePath);
    std::string seen = WaitFor(pty.caller, "Ready to receive TESTBBS.REP", 30000);
    ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
    EXPECT_EQ(RunOnLine(pty.caller, callerDir, {"sz", "-b", "-q", "TESTBBS.REP"}), 0);
    RunResult r = run.get();
    EXPECT_TRUE(Has(r.output, "TESTBBS.REP received OK")) << r.output;
  }
  std::string headers = ReadFile(board.Data("MESSAGE.00"));
  ASSERT_EQ(headers.size(), 4u * hostdata::kMessageHeaderSize);
  hostdata::MessageHeader h;
  std::copy_n(headers.begin() + 3 * hostdata::kMessageHeaderSize, hostdata::kMessageHeaderSize, h.raw.begin());
  EXPECT_EQ(h.Number(), 4);
  EXPECT_EQ(h.Subject(), "Re: Fjord news 2");
  EXPECT_EQ(h.ReplyTo(), 2);
  EXPECT_TRUE(Has(ReadFile(board.Data("MTEXT.00")), "Thanks for the news."));
}

TEST_F(RemoteSessionTest, CancelledSendRestoresThePointers) {
  PseudoTerminal pty;
  auto run = Script("download", pty.linePath);
  std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 30000);
  ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
  // The caller cancels: a row of CAN characters aborts the ZMODEM send.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  CallerWrite(pty.caller, std::string(10, '\x18') + std::string(10, '\x08'));
  RunResult r = run.get();
  EXPECT_TRUE(Has(r.output, "Error sending TESTBBS.QWK, pointers reset to previous state")) << r.output;
  // The restore run put the saved record back: the messages are new again.
  EXPECT_EQ(Pointer(0), 1);
}
