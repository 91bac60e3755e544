// A caller over telnet, wired as docs/hosting.md tells: Debian's telnetd,
// started for the connection as inetd starts it, runs the shipped wrapper
// in place of login (-E), with the door on the pseudo-terminal it makes. The
// caller's side is the real telnet client in binary mode with the real rz
// and sz on its standard input and output: 0xFF, telnet's IAC, goes both
// ways byte-exact.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/host/call_fixture.h"

namespace zelk::testing {
namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

const char* kTelnetd = "/usr/sbin/telnetd";

struct TelnetSession : CallTest {
  void SetUp() override {
    if (access(kTelnetd, X_OK) != 0 || platform::FindProgram("telnet").empty())
      GTEST_SKIP() << "no telnetd or telnet (apt-get install inetutils-telnetd inetutils-telnet)";
    CallTest::SetUp();
  }
  // telnetd's command line: the wrapper with the caller's host (%h) as
  // its address. telnetd splits the program's line at blanks.
  std::vector<std::string> Telnetd(const std::string& kind) {
    std::string login;
    for (const std::string& word : Wrapper(kind, {"-a", "%h"})) login += (login.empty() ? "" : " ") + word;
    return {kTelnetd, "-h", "-E", login};
  }
  // The caller's telnet client: 8-bit both ways (binary), no escape
  // character.
  Client Dial(uint16_t port) { return Client({"telnet", "-8", "-E", "127.0.0.1", std::to_string(port)}, callerDir); }
};

const std::map<std::string, std::string> kEnv = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LC_ALL", "C"}};

TEST_F(TelnetSession, ACallerOverTelnetDownloadsAndUploadsWithZmodem) {
  const std::string daemonLog = board.root.File("telnetd.log");
  {
    Listener l;
    ASSERT_NE(l.port, 0);
    l.ServeOnce(Telnetd("download"), kEnv, daemonLog, 90000);
    Client telnet = Dial(l.port);
    ASSERT_GE(telnet.fd, 0);
    ReceivePacket(telnet.fd);
    EXPECT_TRUE(telnet.WaitEnd(60000)) << "the session hangs up";
    telnet.Finish(30000);
    l.server.join();
    EXPECT_TRUE(Has(LastLogLine(), "download OLA NORDMANN (user 1, id 1001, remote from ")) << LastLogLine();
    EXPECT_TRUE(Has(LastLogLine(), "): packet delivered")) << LastLogLine() << "\n" << ReadFile(daemonLog);
  }
  EXPECT_TRUE(Has(ReadFile(screenLog), "TESTBBS.QWK transfered OK")) << ReadFile(screenLog);
  {
    Listener l;
    l.ServeOnce(Telnetd("upload"), kEnv, daemonLog, 90000);
    Client telnet = Dial(l.port);
    ASSERT_GE(telnet.fd, 0);
    SendReply(telnet.fd, "Received over telnet.");
    EXPECT_TRUE(telnet.WaitEnd(60000)) << "the session hangs up";
    EXPECT_TRUE(Has(telnet.seen, "TESTBBS.REP received OK")) << "the session's last words reach the caller\n" << telnet.seen;
    telnet.Finish(30000);
    l.server.join();
    EXPECT_TRUE(Has(LastLogLine(), "): reply packet imported")) << LastLogLine() << "\n" << ReadFile(daemonLog);
  }
  ExpectImported("Received over telnet.");
}

}  // namespace
}  // namespace zelk::testing
