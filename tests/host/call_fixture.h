// A caller who reaches the board over the network the ways docs/hosting.md
// wires it - a super-server handing over the TCP connection, telnetd, sshd -
// each in front of the shipped wrapper zelk-caller. The caller's side is the
// real rz and sz on a descriptor that carries the call (the TCP connection
// itself, or the standard input and output of a telnet or ssh client).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board.h"

namespace zelk::testing {

// Plays inetd: accepts one connection on 127.0.0.1 within the time given and
// starts a program for it with the connection as its standard input and
// output (standard error into a log).
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  std::thread server;
  int sessionStatus = -1;
  std::string peerAddress, peerPort;  // of the connection accepted

  Listener();
  ~Listener();
  // env: the program's whole environment. With socatEnv, the peer's address
  // is added the way socat hands it over (SOCAT_PEERADDR, SOCAT_PEERPORT).
  void ServeOnce(std::vector<std::string> args, std::map<std::string, std::string> env, const std::string& errLog,
                 int timeoutMs, bool socatEnv = false);
};

// A TCP connection to 127.0.0.1:port; -1 when it cannot be made.
int Connect(uint16_t port);
// Reads until the other side closes (or time is up).
void DrainUntilClosed(int fd, int timeoutMs);
// rz or sz in dir with the descriptor as its standard input and output; its
// exit status.
int Transfer(int fd, const std::string& dir, std::vector<std::string> args);

// A client program (telnet, ssh) whose standard input and output are one
// end of a socket pair; the other end is `fd`, for the test.
struct Client {
  pid_t pid = -1;
  int fd = -1;
  std::string errors;  // its standard error, once it has ended
  int errFd = -1;
  // The client's end, held here as well: like a terminal program that
  // stays open when the connection ends, what the caller's rz or sz writes
  // last never meets a closed line.
  int held = -1;
  Client(std::vector<std::string> args, const std::string& dir);
  ~Client();
  bool WaitEnd(int timeoutMs);  // the client has ended (the call is over)
  std::string seen;             // what came on the call while WaitEnd waited
  int Finish(int timeoutMs);    // closes fd, waits; its exit status
  int status = -1;
};

struct CallTest : ::testing::Test {
  Board board;
  Caller caller;
  std::string callerDir;
  std::string screenLog;  // the local screen, written by the wrapper
  void SetUp() override;
  // The wrapper's command line for the caller of this board: options of the
  // wrapper, then the node and the kind.
  std::vector<std::string> Wrapper(const std::string& kind, std::vector<std::string> wrapperOptions = {});
  // The caller's side of a download on the call: waits for the session's
  // words, receives with rz. The packet it got, checked byte for byte by
  // unzip's CRCs and holding 0xFF bytes, with the new messages.
  void ReceivePacket(int callFd);
  // Writes the reply packet (a stored ZIP, so 0xFF bytes of its text are
  // in it as they are) and sends it with sz once the session is ready. The
  // caller then waits for the session to hang up.
  void SendReply(int callFd, const std::string& marker);
  // The reply's text reached the message base.
  void ExpectImported(const std::string& marker);
  std::string LastLogLine();
};

}  // namespace zelk::testing
