// A caller over TCP, wired as docs/hosting.md tells: a listener on
// 127.0.0.1 plays the super-server (socat's EXEC:, systemd's Accept=yes),
// starting the shipped wrapper zelk-caller for each connection with the
// connection as its standard input and output and the caller's address in
// the environment, as socat hands it over. The caller's side is the real rz
// and sz on the client socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/host/call_fixture.h"
#include "tests/support/caller_line.h"

namespace zelk::testing {
namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

using SocketSession = CallTest;

const std::map<std::string, std::string> kEnv = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};

TEST_F(SocketSession, ACallerOverTcpDownloadsAndUploadsWithZmodem) {
  {
    Listener l;
    ASSERT_NE(l.port, 0);
    l.ServeOnce(Wrapper("download"), kEnv, screenLog, 90000, true);
    int sock = Connect(l.port);
    ASSERT_GE(sock, 0);
    ReceivePacket(sock);
    close(sock);
    l.server.join();
    EXPECT_EQ(l.sessionStatus, 0);
    EXPECT_TRUE(Has(LastLogLine(), "download OLA NORDMANN (user 1, id 1001, remote from 127.0.0.1:" + l.peerPort +
                                       ", pid "))
        << LastLogLine();
  }
  std::string screen = ReadFile(screenLog);
  EXPECT_TRUE(Has(screen, "TESTBBS.QWK transfered OK")) << screen;
  EXPECT_TRUE(Has(screen, "MAIN")) << "the local screen is the log\n" << screen;
  EXPECT_FALSE(Has(screen, "\b")) << "no meter drawing in a log\n" << screen;
  {
    Listener l;
    l.ServeOnce(Wrapper("upload"), kEnv, screenLog, 90000, true);
    int sock = Connect(l.port);
    ASSERT_GE(sock, 0);
    SendReply(sock, "Received over TCP.");
    // The caller stays on the line until the session hangs up.
    DrainUntilClosed(sock, 60000);
    close(sock);
    l.server.join();
    EXPECT_EQ(l.sessionStatus, 0);
  }
  ExpectImported("Received over TCP.");
}

}  // namespace
}  // namespace zelk::testing
