// Crash consistency: writers of the message base killed at random moments
// while others keep posting, and what the door does with a conference whose
// index a crash of some other writer has broken.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/bytes.h"
#include "tests/support/base_check.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_nodes.h"
#include "tests/support/board_users.h"
#include "tests/support/crash_run.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

TEST(Crash, KilledWritersLeaveABaseThatTheNextWriterAndReaderUse) {
  CrashOptions o;
  o.zelkBinary = ZELK_BINARY;
  o.posterBinary = ZELK_POST_MESSAGES_BINARY;
  o.seconds = 10;
  CrashReport r = RunCrashTest(o);
  std::string summary = CrashSummary(r);
  std::printf("%s", summary.c_str());
  EXPECT_TRUE(r.errors.empty()) << summary;
  EXPECT_GE(r.posterKills, 3) << summary;
  EXPECT_GE(r.uploadKills, 3) << summary;
  EXPECT_EQ(r.readerRuns, r.liveChecks) << summary;
  EXPECT_GT(r.readerMessages, 0) << summary;
}

// An index whose last number is below its entry count is what the door
// calls broken. A download run reports it to the audit trail and to the
// caller and goes on with the other conferences; an upload run posts into
// the others as always.
TEST(Crash, ABrokenConferenceIsReportedAndTheRunsGoOn) {
  Board b;
  MakeNodeBoard(b, 1);
  InstallProgram(b, ZELK_BINARY);
  Caller caller;
  AddDoorUser(b, BulkDoorUser(b, caller.doorUserId));
  for (int conf : {0, 1, 2}) {
    ConferenceWriter w;
    OpenConference(w, b, conf);
    for (int i = 1; i <= 3; ++i) {
      BulkMessage m;
      m.from = 2;
      m.subject = "Conf " + std::to_string(conf) + " message " + std::to_string(i);
      m.lines = {m.subject};
      AddMessage(w, m);
    }
    CloseConference(w);
  }
  hostdata::UserRecord u = BulkUser("OLA NORDMANN");
  for (int conf : {0, 1, 2}) Join(u, conf, 1);
  PutUser(b, 1, u);
  // LOCAL's index: 1, 2, 2.
  std::string index = ReadFile(b.Data("MINDEX.01"));
  common::Put16(reinterpret_cast<uint8_t*>(index.data()) + 4, 2);
  WriteFile(b.Data("MINDEX.01"), index);

  RunResult r = RunNode(b, 1, "QWK", caller, b.root.File("qwk.txt"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(b.Door("ZELKERR.1"))) << ReadFile(b.Door("ZELKERR.1"));
  EXPECT_NE(AuditText(b).find("Conf LOCAL has errors. Pack conference now!"), std::string::npos) << AuditText(b);
  EXPECT_NE(r.output.find("[Error in conference LOCAL! Please notify SysOp]"), std::string::npos) << r.output;
  std::string packet = ReadFile(b.QwkDir() + "MESSAGES.DAT");
  for (const char* subject : {"Conf 0 message 3", "Conf 2 message 2"})
    EXPECT_NE(packet.find(subject), std::string::npos) << subject;

  RepMessage m;
  m.subject = "After the damage";
  m.conference = 2;
  m.text = RepText({"Still here"});
  std::filesystem::create_directories(b.RepDir());
  WriteFile(b.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {m}));
  r = RunNode(b, 1, "REP", caller, b.root.File("rep.txt"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(b.Door("ZELKERR.1"))) << ReadFile(b.Door("ZELKERR.1"));
  BaseCheck nordic = CheckMessageBase(b, 2, true);
  EXPECT_TRUE(nordic.errors.empty());
  ASSERT_EQ(nordic.headers.size(), 4u);
  EXPECT_EQ(nordic.headers[3].Subject(), "After the damage");
  EXPECT_EQ(nordic.headers[3].Number(), 4);
}
