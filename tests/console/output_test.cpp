/*
 * Checks the exact bytes that console output leaves in the host's files: audit records, activity
 * lines and the session log. Each test starts from a fresh session context and empty audit and
 * activity files in its own temporary directory, then reads the files back whole.
 */
#include "console/output.h"

#include <gtest/gtest.h>

#include "console/host_files.h"
#include "platform/exit.h"
#include "session/session_context.h"
#include "tests/support/temp_dir.h"

using namespace zelk::console;
using zelk::session::ctx;
using zelk::testing::ReadFile;
using zelk::testing::TempDir;
using zelk::testing::WriteFile;

namespace {

struct OutputTest : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    zelk::session::ResetSessionContext();
    SetFileName(kAuditFile, dir.File("AUDIT.DAT"));
    SetFileName(kActivityFile, dir.File("ACTIV1.LOG"));
    WriteFile(dir.File("AUDIT.DAT"), "");
    WriteFile(dir.File("ACTIV1.LOG"), "");
  }
  void TearDown() override {
    CloseAllHostFiles();
    zelk::session::ResetSessionContext();
  }
};

}  // namespace

TEST_F(OutputTest, BoardLogRecords) {
  WriteAudit("before setup");
  WriteActivity("before setup", true);
  EXPECT_EQ(ReadFile(dir.File("AUDIT.DAT")), "");
  EXPECT_EQ(ReadFile(dir.File("ACTIV1.LOG")), "");
  ctx.setupComplete = true;
  std::string hundred(100, 'a');
  WriteAudit(hundred);
  WriteAudit("short");
  // Audit records are 72 bytes with no line end: the 6-byte prefix leaves 66 for text, so the long
  // text is cut and "short" gets 61 blanks.
  EXPECT_EQ(ReadFile(dir.File("AUDIT.DAT")), "ZELK: " + std::string(66, 'a') + "ZELK: short" + std::string(61, ' '));
  WriteActivity("Joined CHAT", false);
  WriteActivity(hundred, true);
  std::string log = ReadFile(dir.File("ACTIV1.LOG"));
  ASSERT_EQ(log.size(), 144u);
  EXPECT_EQ(log.substr(0, 72), "      Joined CHAT" + std::string(53, ' ') + "\r\n");
  // The second line starts at 72 with its time: colon at 74, blank at 77, then 64 bytes of text
  // and CR LF, 72 in all.
  EXPECT_EQ(log[74], ':');
  EXPECT_EQ(log[77], ' ');
  EXPECT_EQ(log.substr(78, 64), std::string(64, 'a'));
  EXPECT_EQ(log.substr(142), "\r\n");
}

TEST_F(OutputTest, AuditTrailThatCannotBeOpenedStopsTheRun) {
  ctx.setupComplete = true;
  // The directory does not exist, so the open must fail; the stop arrives here as an exception.
  SetFileName(kAuditFile, dir.File("missing/AUDIT.DAT"));
  EXPECT_THROW(WriteAudit("x"), zelk::platform::RunStopped);
}

TEST_F(OutputTest, SessionLogGetsPutTextButNotShowText) {
  ctx.caller = std::make_unique<zelk::hostdata::UserRecord>();
  ctx.doorUser = std::make_unique<zelk::hostdata::DoorUserRecord>();
  ctx.doorUser->raw[86] = 0x04;
  SetFileName(kSessionLogFile, dir.File("SESSION.TXT"));
  ASSERT_EQ(zelk::platform::CreateFile(HostFile(kSessionLogFile), dir.File("SESSION.TXT"), zelk::platform::Deny::None),
            zelk::platform::kDosOk);
  PutLine(Colored(10, ""));  // only a colour: just CR LF
  PutLine(Colored(12, "  Refused"));
  ShowLine("Please wait");
  ClearScreen();  // colour is off: two lines of one blank
  CloseHostFile(kSessionLogFile);
  EXPECT_EQ(ReadFile(dir.File("SESSION.TXT")), "\r\n  Refused\r\n \r\n \r\n");
}
