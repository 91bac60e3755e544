/*
 * Runs both ends of a call for the host tests. A Listener starts a program on one accepted
 * loopback connection from a background thread, while the caller's side is either a plain TCP
 * connection or a Client program on a socket pair. CallTest prepares a board with one read and two
 * new messages, then drives rz and sz on the descriptor that carries the call. ReceivePacket and
 * SendReply first read the session's words up to an exact point, so that the transfer protocol
 * starts with its first byte still unread. ExpectImported and LastLogLine look at files the
 * session writes, so they belong after its end.
 */
#include "tests/host/call_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "hostdata/message_base.h"
#include "platform/process.h"
#include "tests/host/host_programs.h"
#include "tests/support/board_bulk.h"
#include "tests/support/caller_line.h"
#include "tests/support/caller_program.h"
#include "tests/support/rep_packet.h"
#include "tests/support/shell.h"

namespace zelk::testing {
namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// Builds the null-terminated pointer array that posix_spawn takes for arguments and environment:
// two strings give three entries. The pointers lead into the strings of v, which must outlive the
// array and stay unchanged while it is used.
std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Text lines of high-entropy bytes (no control characters, no 0xE3, the
// QWK line end): deflate cannot squeeze them, so the packet holds every
// byte value, 0xFF (telnet's IAC) among them.
std::vector<std::string> NoiseLines() {
  std::vector<std::string> lines;
  // A fixed seed gives the same bytes on every run. It must not be zero: the shifts and XORs below
  // would then stay at zero, every byte would be rejected, and the loop would not end.
  uint32_t x = 2463534242u;
  for (int l = 0; l < 60; ++l) {
    std::string line;
    while (line.size() < 70) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      unsigned char c = static_cast<unsigned char>(x >> 24);
      // A rejected byte is drawn again rather than replaced, so each line still reaches 70 bytes,
      // 4200 over the 60 lines.
      if (c < 0x20 || c == 0x7F || c == 0xE3) continue;
      line += static_cast<char>(c);
    }
    lines.push_back(line);
  }
  return lines;
}

// Waits for the program, killing it once timeoutMs have passed: its wait
// status.
int WaitOrKill(pid_t pid, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Reaps the killed child and fills status with its signal, which callers can tell from a
      // normal exit through WIFEXITED.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// Reads the call one byte at a time until the text has come (or time is
// up): nothing after it is taken, so the first frame of the session's
// sz or rz that follows its words is left for the caller's own.
std::string WaitForWords(int fd, const std::string& text, int timeoutMs) {
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Has(seen, text) && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The short poll lets the loop look at the deadline again even when the line is silent.
    if (poll(&p, 1, 50) != 1) continue;
    char c;
    // The other side has closed or the read failed. What came so far is returned without the text,
    // so callers must search the result themselves.
    if (read(fd, &c, 1) != 1) break;
    seen += c;
  }
  return seen;
}

}  // namespace

// Port 0 lets the kernel choose a free port, which getsockname then reads back; on failure port
// stays 0. Since the socket already listens here, a caller may connect before the thread of
// ServeOnce gets to accept: the connection waits in the backlog.
Listener::Listener() {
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

Listener::~Listener() {
  // The join comes before the close because the thread polls and accepts on fd. Destroying a
  // std::thread that is still joinable would also end the test process.
  if (server.joinable()) server.join();
  if (fd >= 0) close(fd);
}

void Listener::ServeOnce(std::vector<std::string> args, std::map<std::string, std::string> env,
                         const std::string& errLog, int timeoutMs, bool socatEnv) {
  // The arguments are copied into the thread, but this is a plain pointer, so the Listener must
  // not move or go away meanwhile. The thread writes sessionStatus and the peer fields without a
  // lock: join server before reading them. Another call before that join would terminate the
  // process, as assigning to a joinable std::thread does.
  server = std::thread([this, args, env, errLog, timeoutMs, socatEnv]() mutable {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int conn = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (conn < 0) return;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    peerAddress = text;
    peerPort = std::to_string(ntohs(peer.sin_port));
    if (socatEnv) {
      env["SOCAT_PEERADDR"] = peerAddress;
      env["SOCAT_PEERPORT"] = peerPort;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made by dup2 lack the close-on-exec flag, so the program keeps descriptors 0 and
    // 1 while conn and the listening socket close when it starts.
    posix_spawn_file_actions_adddup2(&fa, conn, 0);
    posix_spawn_file_actions_adddup2(&fa, conn, 1);
    posix_spawn_file_actions_addopen(&fa, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> envStore;
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp = Pointers(envStore);
    std::vector<char*> argv = Pointers(args);
    pid_t pid;
    // Unlike posix_spawnp, this does not search PATH, so args[0] has to be a path to the program.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // With this copy left open, the caller would not see the connection end when the session
    // exits.
    close(conn);
    if (rc != 0) return;
    // Bounded: a session that hangs is ended.
    int status = WaitOrKill(pid, timeoutMs);
    // Death by a signal gives -1, the same value as when no program was started.
    sessionStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
}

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

void DrainUntilClosed(int fd, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Data is thrown away; only end of stream or a read error ends the loop before the deadline.
    if (poll(&p, 1, 50) == 1 && read(fd, buf, sizeof buf) <= 0) return;
  }
}

int Transfer(int fd, const std::string& dir, std::vector<std::string> args) {
  std::string why;
  pid_t pid = StartCallerProgram(std::move(args), dir, fd, -1, why);
  // 127 means the program could not be started. A program ended by a signal gives 128 plus its
  // number, so one killed at the time limit returns 128 + 9 = 137.
  if (pid < 0) return 127;
  // Bounded: a transfer that hangs is ended.
  int status = WaitOrKill(pid, 90000);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Client::Client(std::vector<std::string> args, const std::string& dir) {
  int sv[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(sv[0]);
    close(sv[1]);
    return;
  }
  std::string why;
  pid = StartCallerProgram(std::move(args), dir, sv[1], err[1], why);
  close(err[1]);
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    close(err[0]);
    return;
  }
  // As this copy keeps the client's end open, fd shows no end of stream when the client exits.
  // WaitEnd therefore learns of the end from waitpid.
  held = sv[1];
  fd = sv[0];
  errFd = err[0];
  // The loops in WaitEnd and Finish read until read returns nothing more; a blocking read would
  // hang there while the client runs without writing errors.
  fcntl(errFd, F_SETFL, O_NONBLOCK);
}

// After an explicit Finish this does nothing more, because Finish sets the pid and the descriptors
// to -1.
Client::~Client() { Finish(10000); }

bool Client::WaitEnd(int timeoutMs) {
  if (pid < 0) return true;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    // Emptied on each round so that a client with much to report does not block on a full pipe.
    // What it writes after this read and before its end stays in the pipe for Finish.
    for (ssize_t n; (n = read(errFd, buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid = -1;
      return true;
    }
    // Whatever the session still says is read, so the client never waits to write.
    pollfd p{fd, POLLIN, 0};
    if (fd >= 0 && poll(&p, 1, 20) == 1 && (p.revents & POLLIN)) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
  }
  return false;
}

int Client::Finish(int timeoutMs) {
  // Closing the test's end gives the client end of input, its cue to stop. From here on nothing is
  // added to seen, so a test that wants the session's last words calls WaitEnd first.
  if (fd >= 0) close(fd);
  fd = -1;
  if (held >= 0) close(held);
  held = -1;
  if (pid >= 0 && !WaitEnd(timeoutMs)) {
    int st = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    status = 128 + SIGKILL;
    pid = -1;
  }
  char buf[4096];
  if (errFd >= 0) {
    for (ssize_t n; (n = read(errFd, buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
    close(errFd);
    errFd = -1;
  }
  return status;
}

void CallTest::SetUp() {
  if (platform::FindProgram("rz").empty() || platform::FindProgram("sz").empty() ||
      platform::FindProgram("zip").empty() || platform::FindProgram("unzip").empty())
    GTEST_SKIP() << "no lrzsz or zip";
  // A write to a closed connection then fails with EPIPE instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  MakeBoard(board);
  InstallProgram(board, ZELK_BINARY);
  InstallProgram(board, ZELK_SESSION_BINARY, "zelk-session");
  // The shipped wrapper, as installed beside zelk-session.
  std::filesystem::create_symlink(std::string(ZELK_SOURCE_DIR) + "/host/system/zelk-caller", board.Door("zelk-caller"));
  caller.connect = 'R';
  callerDir = board.root.File("caller");
  screenLog = board.root.File("screen.log");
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
    // The noise goes into a message that is still new, so it ends up in the packet, where
    // ReceivePacket looks for 0xFF bytes.
    if (i == 3) {
      auto noise = NoiseLines();
      m.lines.insert(m.lines.end(), noise.begin(), noise.end());
    }
    AddMessage(w, m);
  }
  CloseConference(w);
}

std::vector<std::string> CallTest::Wrapper(const std::string& kind, std::vector<std::string> wrapperOptions) {
  std::vector<std::string> a = {board.Door("zelk-caller"), "-o", screenLog};
  a.insert(a.end(), wrapperOptions.begin(), wrapperOptions.end());
  std::vector<std::string> rest = {"1", kind, "-c", board.configFileName, "-u", std::to_string(caller.user), "-i",
                                   std::to_string(caller.doorUserId), "-f", caller.first, "-l", caller.last, "-w",
                                   "30"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// A failed ASSERT leaves only this method; the calling test goes on unless it checks for the fatal
// failure itself.
void CallTest::ReceivePacket(int callFd) {
  std::string seen = WaitForWords(callFd, "Sending TESTBBS.QWK", 60000);
  ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen << "\nscreen:\n" << ReadFile(screenLog);
  EXPECT_TRUE(Has(seen, "[    2] [     ]")) << "the grab is shown to the caller\n" << seen;
  EXPECT_EQ(Transfer(callFd, callerDir, {"rz", "-b", "-y", "-q"}), 0) << ReadFile(screenLog);
  const std::string packet = callerDir + "/TESTBBS.QWK";
  ASSERT_TRUE(Exists(packet)) << ReadFile(screenLog);
  EXPECT_TRUE(Has(ReadFile(packet), "\xff")) << "the packet holds 0xFF bytes";
  ShellResult test = RunShell("cd " + ShellQuote(callerDir) + " && unzip -tq TESTBBS.QWK && unzip -qq -o TESTBBS.QWK");
  EXPECT_EQ(test.status, 0) << "every member's CRC holds\n" << test.output;
  std::string messages = ReadFile(callerDir + "/MESSAGES.DAT");
  EXPECT_TRUE(Has(messages, "Over the wire 2"));
  EXPECT_TRUE(Has(messages, "Over the wire 3"));
  EXPECT_FALSE(Has(messages, "Over the wire 1"));
}

void CallTest::SendReply(int callFd, const std::string& marker) {
  RepMessage reply;
  reply.to = "SYSOP";
  reply.subject = "Re: Over the wire 2";
  reply.text = RepText({marker, "Bytes telnet escapes: \xff\xff\xff and \xff\xfa\xff\xf0 end"});
  // zip updates an archive that already exists, so an earlier packet is removed to start afresh.
  std::filesystem::remove(callerDir + "/TESTBBS.REP");
  WriteFile(callerDir + "/TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
  RunShell("cd " + ShellQuote(callerDir) + " && zip -0 -q TESTBBS.REP TESTBBS.MSG");
  ASSERT_TRUE(Has(ReadFile(callerDir + "/TESTBBS.REP"), "\xff\xff\xff")) << "the reply packet holds 0xFF bytes";
  // The packet is ready before this wait, so sz can start as soon as the session says it is
  // receiving.
  std::string seen = WaitForWords(callFd, "Ready to receive TESTBBS.REP", 60000);
  ASSERT_TRUE(Has(seen, "Ready to receive")) << seen << "\nscreen:\n" << ReadFile(screenLog);
  EXPECT_EQ(Transfer(callFd, callerDir, {"sz", "-b", "-q", "TESTBBS.REP"}), 0) << ReadFile(screenLog);
}

// The marker must not occur in the messages SetUp wrote, or the second check would pass without an
// import.
void CallTest::ExpectImported(const std::string& marker) {
  EXPECT_TRUE(Has(ReadFile(screenLog), "TESTBBS.REP received OK")) << ReadFile(screenLog);
  EXPECT_TRUE(Has(ReadFile(board.Data("MTEXT.00")), marker)) << ReadFile(screenLog);
}

// getline cuts at the line feed and leaves the carriage return, so a blank line arrives as a lone
// "\r" and is passed over. A log of "a\r\n\r\n" gives "a"; an empty log gives an empty string.
std::string CallTest::LastLogLine() {
  std::istringstream in(ReadFile(board.Door("SESSIONS.LOG")));
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty() && line != "\r") last = line;
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

}  // namespace zelk::testing
