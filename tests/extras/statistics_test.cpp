// The statistics text and the STAT command it stacks.
#include "extras/statistics.h"

#include "tests/extras/extras_fixture.h"

using namespace zelk;
using namespace zelk::testing;
using session::ctx;

namespace {

// WriteStatistics leaves its text in $TAT.1 for the stacked STAT command to deliver. These tests
// read the file directly, without running the stack.
struct StatisticsTest : ExtrasTest {
  std::string Text() { return ReadFile(board.Door("$TAT.1")); }
};

// Sets the values that bring out the optional lines: 0 for the chat time gives No limit, resume
// message 0 gives the reminder to leave one, and away message 3 gives the notice that one is
// active.
TEST_F(StatisticsTest, FirstTimeCallerWithEveryOptionalLine) {
  board.mbbs.Set16(hostdata::mbbs::kMaxChatTime, 0);
  board.mbbs.Set8(hostdata::mbbs::kHiddenUploads, 1);
  board.mbbs.Set16(hostdata::mbbs::kMinModemSpeed, 2400);
  caller.SetRegistered({94, 7, 5});
  caller.SetLastVisit({95, 12, 31});
  caller.SetResumeMessage(0);
  caller.SetAwayMessage(3);
  // A negative limit must be printed with its sign and not as a large unsigned number.
  caller.SetTimeLimit(-1);
  caller.SetBytesDownloaded(123456);
  WriteFileBase(board, {MakeFileRecord(board, FileNamed("A.ZIP")), MakeFileRecord(board, FileNamed("B.ZIP"))});
  Load();
  // Selects the opening note for a first call; without it the note names the STATS ON command
  // instead.
  ctx.firstTimeUser = true;
  extras::WriteStatistics(*ctx.board, *ctx.caller, ctx.node, ctx.doorUserId,
                          ctx.bulletChar, ctx.separatorLine, ctx.firstTimeUser);

  std::vector<std::string> lines = SplitLines(Text());
  // Asserted, because the checks below index the lines and would read past the end of a short
  // text.
  ASSERT_GE(lines.size(), 40u);
  EXPECT_EQ(lines[0], "Note:");
  EXPECT_EQ(lines[1], "-----");
  EXPECT_EQ(lines[2], "* These statistics are sent automaticly the first time you use ZELK");
  EXPECT_EQ(lines[3], "  on a new BBS. If you wish to continue receiving them, issue the");
  EXPECT_EQ(lines[4], "  \"STATS ON\"-command in a command message to ZELK.");
  EXPECT_EQ(lines[5], "* You have not left a resume on this BBS");
  EXPECT_EQ(lines[6], "* You have an away message active on this BBS");
  std::string t = Text();
  EXPECT_TRUE(Contains(t, "\r\nBBS statistics:\r\n---------------\r\n* Number of users         : 3\r\n"
                          "* Number of files         : 2\r\n* Number of conferences   : 3\r\n"));
  EXPECT_TRUE(Contains(t, "* Minimum modem speed     : 2400\r\n* Maximum chat time       : No limit\r\n"
                          "* Uploads to the BBS are hidden till inspected by SysOp\r\n\r\n"));
  EXPECT_FALSE(Contains(t, "CHAT\r\n"));
  EXPECT_TRUE(Contains(t, "* First registration date : 940705\r\n"));
  EXPECT_TRUE(Contains(t, "* BBS time limit          : -1 minutes\r\n"));
  EXPECT_TRUE(Contains(t, "* Last visit on this BBS  : 951231\r\n"));
  EXPECT_TRUE(Contains(t, "* Bytes downloaded        : 123456\r\n"));
  EXPECT_EQ(lines.back(), "* Messages dumped         : 0");
  // STAT is stacked quietly under the caller's id.
  EXPECT_EQ(ReadFile(board.Door("UECMDS.1")), "1001\r\nSTAT\r\n");
  EXPECT_FALSE(WasShown("Command stacked"));
}

TEST_F(StatisticsTest, ReturningCallerAndMissingFileBase) {
  board.mbbs.Set16(hostdata::mbbs::kMaxChatTime, 30);
  // Only 0 stands for no resume. 65535, the largest 16-bit value, counts as one left, so the note
  // carries no reminder.
  caller.SetResumeMessage(65535);
  // A file base that cannot be read must give Not available, not a count of 0, and the rest of the
  // text is still written.
  platform::RemoveFile(board.Data("fildir"));
  Load();
  extras::WriteStatistics(*ctx.board, *ctx.caller, ctx.node, ctx.doorUserId,
                          ctx.bulletChar, ctx.separatorLine, ctx.firstTimeUser);
  std::string t = Text();
  // With neither a resume nor an away line due, the heading follows the note after one empty line.
  EXPECT_TRUE(Contains(t, "Note:\r\n-----\r\n* These statistics are sent as a response to the \"STATS ON\" ZELK-command"
                          "\r\n\r\nBBS statistics:"));
  EXPECT_TRUE(Contains(t, "* Number of files         : Not available\r\n"));
  EXPECT_TRUE(Contains(t, "* Maximum chat time       : 30 minutes\r\n"));
  EXPECT_FALSE(Contains(t, "resume")) << t;
  // A second text replaces the first.
  extras::WriteStatistics(*ctx.board, *ctx.caller, ctx.node, ctx.doorUserId,
                          ctx.bulletChar, ctx.separatorLine, ctx.firstTimeUser);
  EXPECT_EQ(Text(), t);
  // The text is replaced but the stack is added to, so two calls leave one text and two STAT
  // commands.
  EXPECT_EQ(ReadFile(board.Door("UECMDS.1")), "1001\r\nSTAT\r\nSTAT\r\n");
}

}  // namespace
