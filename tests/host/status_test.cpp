// zelk-session status: each node idle, or busy with which caller since when
// and which kind of session; told from the lock, never by taking it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/host/host_fixture.h"
#include "tests/host/host_programs.h"
#include "tests/support/caller_line.h"

using namespace zelk::testing;

namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Status : HostTest {
  ShellResult Show(const std::string& more = "") {
    return Shell(Quote(ZelkSessionProgram()) + " status -d " + Quote(board.doorDir) + " " + more);
  }
  // Waits until the file is there (the fake sender has started).
  bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 3000; ++i) {
      if (std::filesystem::exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(Status, ASessionHeldBusyIsListedWithItsCallerSinceWhenAndItsKind) {
  caller.connect = 'R';
  const std::string started = board.root.path + "/sending", release = board.root.path + "/release";
  // The sender holds the session until the test lets it go.
  FakeProgram("sz", "touch '" + started + "'; i=0; while [ ! -e '" + release +
                        "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; exit 1");
  PseudoTerminal pty;
  Started run = Start(Args("download", caller, {"-w", "120"}),
                      {{"ZELK_LINE", pty.linePath}, {"SOCAT_PEERADDR", "192.0.2.9"}, {"SOCAT_PEERPORT", "4711"}});
  ASSERT_TRUE(WaitForFile(started)) << "the session never reached its transfer";

  ShellResult busy = Show("-n 2");
  EXPECT_EQ(busy.status, 0) << busy.output;
  std::regex row("  node 1: busy since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, download for OLA NORDMANN \\(user " +
                 std::to_string(caller.user) + ", id " + std::to_string(caller.doorUserId) +
                 "\\), remote from 192\\.0\\.2\\.9:4711, pid " + std::to_string(run.pid) + "\n");
  EXPECT_TRUE(std::regex_search(busy.output, row)) << busy.output;
  EXPECT_TRUE(Has(busy.output, "  node 2: idle\n")) << "a node asked for with -n\n" << busy.output;
  EXPECT_EQ(busy.output.rfind("Nodes:\n", 0), 0u) << busy.output;
  // The packet is being sent: its delivery is pending until the send ends.
  EXPECT_TRUE(Has(busy.output, "Pending deliveries:\n  the delivery of a packet to OLA NORDMANN (user " +
                                   std::to_string(caller.user) + ", id " + std::to_string(caller.doorUserId) +
                                   ") on node 1 is pending since "))
      << busy.output;

  // Looking does not take the lock: a second session on the node is still
  // refused as busy, and the first is still listed.
  RunResult second = Session("download");
  EXPECT_EQ(second.exitCode, 3) << second.output;
  EXPECT_TRUE(std::regex_search(Show().output, row));

  WriteFile(release, "");
  EXPECT_EQ(run.Finish(), 1) << run.output;
  ShellResult idle = Show();
  EXPECT_TRUE(Has(idle.output, "  node 1: idle\n")) << idle.output;
  // The failed send was undone at once: nothing is left pending.
  EXPECT_TRUE(Has(idle.output, "Pending deliveries:\n  none\n")) << idle.output;
}

// A session killed outright leaves its facts behind, but nobody holds the
// lock: the node is idle, and the sysop learns whose session did not end.
TEST_F(Status, AFileWhoseLockNobodyHoldsIsAnEndedSession) {
  WriteFile(board.Door("NODELOCK.3"), "kind upload\nuser 9\nid 4242\nname KARI HANSEN\nline console\n"
                                      "since 2026-01-02 03:04:05\npid 777\n");
  WriteFile(board.Door("NODELOCK.4"), "");
  ShellResult r = Show();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "  node 3: idle; the upload for KARI HANSEN (user 9, id 4242) that began "
                            "2026-01-02 03:04:05 (pid 777) ended without a word"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "  node 4: idle\n")) << r.output;
}

TEST_F(Status, ABadNodeNumberOrDoorDirectoryIsSaidWithItsReason) {
  ShellResult r = Show("-n 300");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.output, "-n takes a node number from 0 to 200, not 300")) << r.output;
  ShellResult none = Shell(Quote(ZelkSessionProgram()) + " status -d " + Quote(board.root.path + "/nowhere"));
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none.output, "no door directory " + board.root.path + "/nowhere/")) << none.output;
}

}  // namespace
