// A caller over TCP, wired as docs/hosting.md tells: a listener on
// 127.0.0.1 plays the super-server (systemd's Accept=yes, socat's EXEC:),
// starting zelk-session for each connection with the connection as
// ZELK_LINE=fd:3 and its standard output (the local screen) in a log. The
// caller's side is the real rz and sz on the client socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "hostdata/message_base.h"
#include "tests/host/host_programs.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/caller_line.h"
#include "tests/support/rep_packet.h"
#include "tests/support/shell.h"

extern char** environ;

namespace zelk::testing {
namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// The super-server: accepts one connection within the time it is given and
// runs zelk-session on it, as inetd-style servers do (the connection as
// descriptor 3, standard output and standard error to the log).
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  std::thread server;
  int sessionStatus = -1;

  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (server.joinable()) server.join();
    if (fd >= 0) close(fd);
  }

  void ServeOnce(std::vector<std::string> args, const std::string& log, int timeoutMs) {
    server = std::thread([this, args, log, timeoutMs]() mutable {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) != 1) return;
      int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      posix_spawn_file_actions_adddup2(&fa, conn, 3);
      std::vector<std::string> envStore = {"PATH=/usr/bin:/bin", "LC_ALL=C", "ZELK_LINE=fd:3"};
      std::vector<char*> envp;
      for (auto& e : envStore) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid;
      int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&fa);
      close(conn);
      if (rc != 0) return;
      // Bounded: a session that hangs is ended.
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      sessionStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
  }
};

int Connect(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Reads until the other side closes the connection (or time is up).
void DrainUntilClosed(int sock, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 50) == 1 && read(sock, buf, sizeof buf) <= 0) return;
  }
}

// rz or sz in dir with the socket as its standard input and output; its exit
// status.
int Transfer(int sock, const std::string& dir, std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(sock, 0);
    dup2(sock, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    alarm(60);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct SocketSession : ::testing::Test {
  Board board;
  Caller caller;
  std::string callerDir;
  void SetUp() override {
    if (RunShell("command -v rz && command -v sz && command -v zip && command -v unzip").status != 0)
      GTEST_SKIP() << "no lrzsz or zip";
    signal(SIGPIPE, SIG_IGN);
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    callerDir = board.root.File("caller");
    std::filesystem::create_directories(callerDir);
    hostdata::UserRecord user = BulkUser("OLA NORDMANN");
    Join(user, 0, 1);  // message 1 read: 2 and 3 are new
    PutUser(board, caller.user, user);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    ConferenceWriter w;
    OpenConference(w, board, 0);
    for (int i = 1; i <= 3; ++i) {
      BulkMessage m;
      m.subject = "Over the wire " + std::to_string(i);
      m.lines = {"Message " + std::to_string(i)};
      AddMessage(w, m);
    }
    CloseConference(w);
  }
  std::vector<std::string> Session(const std::string& kind) {
    return {ZelkSessionProgram(), kind, "-d", board.doorDir, "-c", board.configFileName, "-n", "1", "-u",
            std::to_string(caller.user), "-i", std::to_string(caller.doorUserId), "-f", caller.first, "-l",
            caller.last, "-t", "R", "-w", "20"};
  }
};

}  // namespace

TEST_F(SocketSession, ACallerOverTcpDownloadsAndUploadsWithZmodem) {
  const std::string log = board.root.File("session.log");
  {
    Listener l;
    ASSERT_NE(l.port, 0);
    l.ServeOnce(Session("download"), log, 60000);
    int sock = Connect(l.port);
    ASSERT_GE(sock, 0);
    std::string seen = WaitFor(sock, "Sending TESTBBS.QWK", 30000);
    ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
    EXPECT_TRUE(Has(seen, "[    2] [     ]")) << "the grab is shown to the caller\n" << seen;
    EXPECT_EQ(Transfer(sock, callerDir, {"rz", "-b", "-y", "-q"}), 0);
    close(sock);
    l.server.join();
    EXPECT_EQ(l.sessionStatus, 0);
  }
  std::string screen = ReadFile(log);
  EXPECT_TRUE(Has(screen, "TESTBBS.QWK transfered OK")) << screen;
  EXPECT_TRUE(Has(screen, "MAIN")) << "the local screen is the log\n" << screen;
  EXPECT_FALSE(Has(screen, "\b")) << "no meter drawing in a log\n" << screen;
  ASSERT_TRUE(Exists(callerDir + "/TESTBBS.QWK")) << screen;
  RunShell("cd " + ShellQuote(callerDir) + " && unzip -qq -o TESTBBS.QWK");
  std::string messages = ReadFile(callerDir + "/MESSAGES.DAT");
  EXPECT_TRUE(Has(messages, "Over the wire 2"));
  EXPECT_FALSE(Has(messages, "Over the wire 1"));

  RepMessage reply;
  reply.to = "SYSOP";
  reply.subject = "Re: Over the wire 2";
  reply.text = RepText({"Received over TCP."});
  WriteFile(callerDir + "/TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
  RunShell("cd " + ShellQuote(callerDir) + " && zip -q TESTBBS.REP TESTBBS.MSG");
  {
    Listener l;
    l.ServeOnce(Session("upload"), log, 60000);
    int sock = Connect(l.port);
    ASSERT_GE(sock, 0);
    std::string seen = WaitFor(sock, "Ready to receive TESTBBS.REP", 30000);
    ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
    EXPECT_EQ(Transfer(sock, callerDir, {"sz", "-b", "-q", "TESTBBS.REP"}), 0);
    // The caller stays on the line until the session hangs up.
    DrainUntilClosed(sock, 30000);
    close(sock);
    l.server.join();
    EXPECT_EQ(l.sessionStatus, 0);
  }
  EXPECT_TRUE(Has(ReadFile(log), "TESTBBS.REP received OK")) << ReadFile(log);
  EXPECT_TRUE(Has(ReadFile(board.Data("MTEXT.00")), "Received over TCP."));
}

}  // namespace zelk::testing
