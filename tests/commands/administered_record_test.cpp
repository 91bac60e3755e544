// A SysOp's command on another caller's record while that caller's own run
// ends on another node: both change the record, neither undoes the other.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "hostdata/user_record.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_nodes.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

constexpr int kJane = 2, kKari = 1;
constexpr int kJaneNode = 2, kSysopNode = 5;

bool Has(const std::string& s, const std::string& text) { return s.find(text) != std::string::npos; }

hostdata::UserRecord Stored(const Board& b, int n) {
  hostdata::UserRecord u;
  std::string all = ReadFile(b.Data("users.dat"));
  std::copy_n(all.begin() + n * static_cast<long>(hostdata::kUserRecordSize), hostdata::kUserRecordSize,
              u.raw.begin());
  return u;
}

// Waits until the file holds the text; false after about a minute.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1200; ++i) {
    if (Exists(path) && Has(ReadFile(path), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// JANE SMITH's download on node 2 moves her pointers in MAIN and LOCAL from
// 3 to 10; KARI SYSOP's upload on node 5 kills her. Another process holds
// users.dat for reading, denying write, until both runs wait to write it;
// then it lets go and the two writers go in whichever order they come.
TEST(AdministeredRecord, KillDuringTheTargetsOwnRunKeepsItsPointers) {
  for (int round = 0; round < 4; ++round) {
    Board b;
    MakeNodeBoard(b, kSysopNode);
    InstallProgram(b, ZELK_BINARY);
    for (int conf : {0, 1}) {
      ConferenceWriter w;
      OpenConference(w, b, conf);
      for (int i = 1; i <= 10; ++i) {
        BulkMessage m;
        m.from = kKari;
        m.subject = "News " + std::to_string(i);
        m.lines = {m.subject};
        AddMessage(w, m);
      }
      CloseConference(w);
    }
    hostdata::UserRecord kari = BulkUser("KARI SYSOP");
    Join(kari, 0, 10, 0x23);
    PutUser(b, kKari, kari);
    hostdata::UserRecord jane = BulkUser("JANE SMITH");
    Join(jane, 0, 3);
    Join(jane, 1, 3);
    PutUser(b, kJane, jane);
    Caller sysop;
    sysop.user = kKari, sysop.first = "KARI", sysop.last = "SYSOP", sysop.doorUserId = 1001;
    Caller target;
    target.user = kJane, target.first = "JANE", target.last = "SMITH", target.doorUserId = 2002;
    AddDoorUser(b, BulkDoorUser(b, sysop.doorUserId));
    AddDoorUser(b, BulkDoorUser(b, target.doorUserId));
    RepMessage order;
    order.from = "KARI SYSOP";
    order.to = "ZELK";
    order.subject = "Admin";
    order.text = RepText({"KILL JANE SMITH"});
    std::filesystem::create_directories(NodeRepDir(b, kSysopNode));
    WriteFile(NodeRepDir(b, kSysopNode) + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {order}));

    const std::string holdOut = b.root.File("hold.txt");
    int holder = StartProgram(ZELK_HOLDFILE_BINARY, {b.Data("users.dat"), "r/write", "120"}, holdOut);
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(WaitForText(holdOut, "held"));
    const std::string janeOut = b.root.File("jane.txt"), sysopOut = b.root.File("sysop.txt");
    int janeRun = StartProgram(b.Door("zelk"), NodeArguments(b, kJaneNode, "QWK", target), janeOut);
    int sysopRun = StartProgram(b.Door("zelk"), NodeArguments(b, kSysopNode, "REP", sysop), sysopOut);
    ASSERT_GT(janeRun, 0);
    ASSERT_GT(sysopRun, 0);
    // Each run says so once it has waited for users.dat a while.
    EXPECT_TRUE(WaitForText(janeOut, "waiting for")) << ReadFile(janeOut);
    EXPECT_TRUE(WaitForText(sysopOut, "waiting for")) << ReadFile(sysopOut);
    kill(holder, SIGTERM);
    WaitProgram(holder);
    EXPECT_EQ(WaitProgram(janeRun), 0);
    EXPECT_EQ(WaitProgram(sysopRun), 0);
    ASSERT_TRUE(Has(ReadFile(sysopOut), "Killed user JANE SMITH")) << ReadFile(sysopOut);

    const hostdata::UserRecord after = Stored(b, kJane);
    EXPECT_EQ(after.Killed(), 1) << "round " << round;
    EXPECT_EQ(after.LastRead(0), 10) << "round " << round;
    EXPECT_EQ(after.LastRead(1), 10) << "round " << round;
    EXPECT_EQ(after.MessagesDumped(), jane.MessagesDumped() + 14) << "round " << round;
  }
}

}  // namespace
