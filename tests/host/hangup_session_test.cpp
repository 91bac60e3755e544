// A remote caller who hangs up as soon as the reply packet is sent: the
// packet is imported whole all the same, through the real zelk-session, rz
// and sz over a pseudo-terminal.
#include <gtest/gtest.h>

#include "hostdata/message_base.h"
#include "tests/host/host_fixture.h"
#include "tests/support/caller_line.h"
#include "tests/support/caller_program.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

struct HangUpTest : RemoteCallerTest {
  // TESTBBS.REP in the caller's directory: a reply to message 2, a letter
  // and a command message.
  void WriteReplyPacket() {
    std::vector<RepMessage> messages(3);
    messages[0].to = "SYSOP";
    messages[0].subject = "Re: Fjord news 2";
    messages[0].reference = "2";
    messages[0].text = RepText({"Thanks for the news.", "Ola"});
    messages[1].to = "ALL";
    messages[1].subject = "Summer meeting";
    messages[1].text = RepText({"Who comes along?"});
    messages[2].to = "ZELK";
    messages[2].subject = "Config";
    messages[2].text = RepText({"STATS ON"});
    WriteFile(callerDir + "TESTBBS.MSG", RepPacketBytes("TESTBBS", messages));
    ShellResult zipped = Shell("cd " + callerDir + " && rm -f TESTBBS.REP && zip -q TESTBBS.REP TESTBBS.MSG");
    ASSERT_EQ(zipped.status, 0) << zipped.output;
  }
  // An upload session whose caller sends TESTBBS.REP with sz, the line
  // dropping before cutBefore in what sz sends (never: sz ends first), and
  // then hangs up; run is the session, sz the caller's program.
  void SendThenHangUp(const std::string& cutBefore, Started& run, CallerProgramEnd& sz) {
    PseudoTerminal pty;
    std::string unread;
    run = StartOn(pty, "upload");
    std::string seen = WaitFor(pty.caller, "Ready to receive TESTBBS.REP", 60000);
    ASSERT_TRUE(Has(seen, "Ready to receive")) << seen;
    CallerStyle cut;
    cut.hangUpBefore = cutBefore;
    sz = RunCallerProgram(pty.caller, unread, callerDir, {"sz", "-b", "-q", "TESTBBS.REP"}, cut);
    pty.HangUp();
  }
};

// The caller's terminal hangs up at once, before the host has unpacked the
// packet or started the door: when the caller's sz has ended, or as the
// packet has arrived whole but before sz could end the transfer (rz then
// reports the hang-up).
struct HangUp {
  const char* name;
  std::string cutBefore;  // where the caller's line drops in what sz sends
};

void PrintTo(const HangUp& h, std::ostream* os) { *os << h.name; }

struct HangUpAfterSendingTest : HangUpTest, ::testing::WithParamInterface<HangUp> {};

TEST_P(HangUpAfterSendingTest, RepliesAreImported) {
  ASSERT_NO_FATAL_FAILURE(WriteReplyPacket());
  const size_t before = MessageCount(0);
  Started run;
  CallerProgramEnd sz;
  ASSERT_NO_FATAL_FAILURE(SendThenHangUp(GetParam().cutBefore, run, sz));
  if (GetParam().cutBefore.empty()) {
    EXPECT_EQ(sz.status, 0) << sz.errors;
  }
  EXPECT_EQ(run.Finish(), 0) << run.output;
  EXPECT_TRUE(Has(run.output, "TESTBBS.REP received OK")) << run.output;
  EXPECT_FALSE(Has(run.output, "Carrier Lost")) << run.output;
  EXPECT_EQ(MessageCount(0), before + 2) << run.output;
  // The receipt table still reaches the console and the session log.
  EXPECT_TRUE(Has(run.output, "Msg #  Receiver")) << run.output;
  EXPECT_TRUE(Has(run.output, "Messages Installed :   2")) << run.output;
  const std::string log = ReadFile(board.QwkDir() + "SESSION.TXT");
  EXPECT_TRUE(Has(log, "Msg #  Receiver")) << log;
  EXPECT_TRUE(Has(log, "STATS set to ON")) << log;
  EXPECT_TRUE(Has(log, "Messages Installed :   2")) << log;
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")), "reply packet imported")) << run.output;
  EXPECT_TRUE(RepEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lines, HangUpAfterSendingTest,
                         ::testing::Values(HangUp{"WhenSzHasEnded", ""},
                                           // ZDLE "B08": the hex header of ZFIN, sz's last frame.
                                           HangUp{"BeforeTheLastFrame", std::string("\x18" "B08")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line drops in the middle of the packet (before the archive's central
// directory): what arrived is no packet, nothing is imported.
TEST_F(HangUpTest, PacketCutOffInTheTransferIsNotImported) {
  ASSERT_NO_FATAL_FAILURE(WriteReplyPacket());
  const size_t before = MessageCount(0);
  Started run;
  CallerProgramEnd sz;
  ASSERT_NO_FATAL_FAILURE(SendThenHangUp(std::string("PK\x01\x02"), run, sz));
  EXPECT_EQ(run.Finish(), 1) << run.output;
  EXPECT_FALSE(Has(run.output, "received OK")) << run.output;
  EXPECT_EQ(MessageCount(0), before) << run.output;
  EXPECT_TRUE(RepEmpty());
  EXPECT_FALSE(Exists(board.workDir + "XFER1"));
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")), "not received")) << run.output;
}

}  // namespace
