// The caller's own commands: membership, pointers, preferences, limits,
// help, resume and away messages.
#include <regex>

#include "hostdata/message_base.h"
#include "tests/commands/command_fixture.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Conference numbers on the test board. The command lines use the names MAIN, LOCAL, NORDIC, CHAT
// and SALES, the record checks use these indexes.
constexpr int kMain = 0, kLocal = 1, kNordic = 2, kChat = 3, kSales = 5;

TEST_F(CommandTest, AddJoinsWithTheJoinPointer) {
  WriteMessages(board, kChat, {{1, 1}, {2, 1}, {3, 2}});
  // With a new member count of 1 and 3 as the last message, the join pointer becomes 3 - 1 = 2,
  // which leaves one message unread.
  board.mbbs.SetNewMemberCount(kChat, 1);
  users[kOla].SetLastRead(kChat, hostdata::kNotMember);
  std::string out = Run({"ADD CHAT"});
  EXPECT_TRUE(Has(out, "  Conference CHAT joined\r\n")) << out;
  EXPECT_EQ(Me().LastRead(kChat), 2);
  auto log = Activity();
  EXPECT_EQ(log, (std::vector<std::string>{"ZELK command: ADD CHAT", "Automatic join to CHAT", "Joined CHAT"}));

  // Already a member: the pointer is set anew, both lines again.
  Me().SetLastRead(kChat, 3);
  // The command is recognised in lower case and without a space before its argument. The three log
  // lines of the first join are written again, which makes six.
  Run({"addchat"});
  EXPECT_EQ(Me().LastRead(kChat), 2);
  EXPECT_EQ(Activity().size(), 6u);
}

// A conference the caller may not read is answered exactly as one that
// does not exist: the caller learns neither that it is there nor more.
TEST_F(CommandTest, AConferenceTheCallerMayNotReadIsAnsweredAsMissing) {
  WriteMessages(board, kSales, {{1, 1}, {2, 1}});
  users[kOla].SetRights(kSales, 0);
  users[kOla].SetLastRead(kSales, 1);  // a member once, who may no longer read it
  struct Case {
    std::string hidden, missing;
  } cases[] = {
      {"ADD SALES", "ADD NOWHERE"},
      {"DROP SALES", "DROP NOWHERE"},
      {"SET SALES 2", "SET NOWHERE 2"},
      {"SET SALES X", "SET NOWHERE X"},
  };
  // Needed here because CallerText is read before the first Run.
  Begin();
  for (const Case& c : cases) {
    std::string before = CallerText();
    // Run returns all text given to the caller so far, so the length before the call is cut off to
    // leave the answer to this one line.
    std::string hidden = Run({c.hidden}).substr(before.size());
    before = CallerText();
    std::string missing = Run({c.missing}).substr(before.size());
    // The name typed by the caller is the one permitted difference. It is swapped in the answer
    // for the missing conference, and the rest must match byte for byte.
    EXPECT_EQ(hidden, std::regex_replace(missing, std::regex("NOWHERE"), "SALES")) << c.hidden;
  }
  // Neither DROP nor SET may touch the pointer of a hidden conference, even though the old
  // membership is still in the record.
  EXPECT_EQ(Me().LastRead(kSales), 1);
}

TEST_F(CommandTest, AddOfAnUnknownConference) {
  std::string out = Run({"ADD NOWHERE"});
  EXPECT_TRUE(Has(out, "  Unable to find conference \"NOWHERE\"\r\n")) << out;
}

TEST_F(CommandTest, SysopAddsWithoutReadRights) {
  caller = kSysop;
  // Without read rights an ordinary caller would be told that SALES cannot be found. The SysOp
  // joins all the same.
  users[kSysop].SetRights(kSales, 0);
  users[kSysop].SetLastRead(kSales, hostdata::kNotMember);
  std::string out = Run({"ADD SALES"});
  EXPECT_TRUE(Has(out, "  Conference SALES joined")) << out;
  EXPECT_NE(Me().LastRead(kSales), hostdata::kNotMember);
}

TEST_F(CommandTest, DropWithAndWithoutArgument) {
  // DROP without an argument resigns from the conference the message was written in, here CHAT.
  // The answer repeats the empty argument, hence the two spaces in it and the bare name in the
  // log.
  std::string out = Run({"DROP"}, "", kChat);
  EXPECT_TRUE(Has(out, "  Conference  resigned\r\n")) << out;
  EXPECT_EQ(Me().LastRead(kChat), hostdata::kNotMember);
  out = Run({"DROP LOCAL", "DROP NOWHERE"});
  EXPECT_TRUE(Has(out, "  Conference LOCAL resigned\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find to conference \"NOWHERE\"\r\n")) << out;
  EXPECT_EQ(Me().LastRead(kLocal), hostdata::kNotMember);
  auto log = Activity();
  // Every command line is logged before its result, so the results of the first two DROP commands
  // stand at 1 and 3.
  EXPECT_EQ(log[1], "Resigned from .");
  EXPECT_EQ(log[3], "Resigned from LOCAL.");
}

TEST_F(CommandTest, NoDropConferenceRefusedEvenForSysop) {
  caller = kSysop;
  std::string out = Run({"DROP NORDIC"});
  EXPECT_TRUE(Has(out, "  No access to drop conference \"NORDIC\"\r\n")) << out;
  // Pointer 0 still counts as membership, since leaving would have stored kNotMember.
  EXPECT_EQ(Me().LastRead(kNordic), 0);
}


TEST_F(CommandTest, SetClampsAndKeeps) {
  // The numbers have gaps on purpose: the valid range runs from 100 to 300, although there are
  // only three messages.
  WriteMessages(board, kLocal, {{100, 1}, {150, 1}, {300, 2}});
  // Relative moves are clamped to the range: 105 - 10 = 95 gives 100, and 105 + 500 = 605 gives
  // 300. An absolute number below the first message, such as 50, leaves the pointer at 105. One
  // inside the range is taken even if no message has it, as with 200. A caller who is not a member
  // counts from the last message, so 300 - 10 = 290. Zero, 65534, text and an empty argument are
  // refused, and the answer shows the number without its minus sign.
  struct Case {
    std::string line;
    uint16_t before;
    std::string answer;
    uint16_t after;
  } cases[] = {
      {"SET LOCAL -10", 105, "  Last read pointer in LOCAL set to 100", 100},
      {"SET LOCAL +500", 105, "  Last read pointer in LOCAL set to 300", 300},
      {"SET LOCAL 50", 105, "  Last read pointer in LOCAL set to 105", 105},
      {"SET LOCAL 200", 105, "  Last read pointer in LOCAL set to 200", 200},
      {"SET LOCAL -10", hostdata::kNotMember, "  Last read pointer in LOCAL set to 290", 290},
      {"SET LOCAL +1", hostdata::kPointerNotSet, "  Last read pointer in LOCAL set to 300", 300},
      {"SET LOCAL 0", 105, "  Message number out of range \"0\"", 105},
      {"SET LOCAL -65534", 105, "  Message number out of range \"65534\"", 105},
      {"SET LOCAL X5", 105, "  Message number out of range \"X5\"", 105},
      {"SET LOCAL", 105, "  Message number out of range \"\"", 105},
      {"SET NOWHERE 5", 105, "  Unable to find conference \"NOWHERE\"", 105},
  };
  Begin();
  for (const auto& c : cases) {
    // Each case sets its own starting pointer, so the result of one does not carry over into the
    // next.
    Me().SetLastRead(kLocal, c.before);
    std::string before = CallerText();
    std::string out = Run({c.line}).substr(before.size());
    EXPECT_TRUE(Has(out, c.answer + "\r\n")) << c.line << ": " << out;
    EXPECT_EQ(Me().LastRead(kLocal), c.after) << c.line;
  }
}

TEST_F(CommandTest, PreferenceSwitchesAndLimits) {
  // These cases run on the same records without a reset. A refused value mostly follows an
  // accepted one for the same setting, so the checks after the loop also show that the refusal
  // changed nothing.
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {"PACKING ARJ", "  Packets format set to ARJ"},
      {"PACKING RAR", "  Unable to send packets in format \"RAR\""},
      {"FULLCONF ONE", "  Full conference list ONE"},
      {"FULLCONF MAYBE", "  Unable to set conference list to \"MAYBE\""},
      {"BULLETINS ANSI", "  Bulletins to get set to ANSI"},
      {"BULLETINS COLOUR", "  Unable to get \"COLOUR\" bulletins"},
      {"NEWFILES ON", "  Files to list set to ON"},
      {"NEWFILES ALL", "  Unable to list \"ALL\" files"},
      {"STATS ON", "  STATS set to ON"},
      {"STATS YES", "  Unknown statistics parameter \"YES\""},
      {"LIMIT MSG 7", "  Limit set to 7"},
      {"LIMIT MSGS 50000", "  Limit set to 50000"},
      {"LIMIT OBJ 0", "  Limit set to 0"},
      {"LIMIT OBJS 10240001", "  Unable to set limit to \"10240001\""},
      {"LIMIT OBJS -1", "  Unable to set limit to \"-1\""},
      {"LIMIT OBJS MANY", "  Unable to set limit to \"MANY\""},
      {"LIMIT AUTO 10240000", "  Limit set to 10240000"},
      {"LIMIT LIST 5", "  Limit set to Default (300)"},
      {"GETFTYPE 7", "  Standard QWK file type #7 enabled"},
      {"NOTFTYPE 1", "  Standard QWK file type #1 disabled"},
      {"GETFTYPE 8", "  Unknown standard QWK file type \"8\""},
      {"REFRESH", "  ZELK will refresh your reader"},
  };
  Begin();
  // A value that no case sets. The three LIMIT OBJS lines are all refused, one of them just above
  // the accepted 10240000, so 77 must survive.
  MyDoor().SetLimit(hostdata::kLimitObjects, 77);
  // The file types start as 0x3F. GETFTYPE 7 sets bit 6, giving 0x7F, and NOTFTYPE 1 clears bit 0,
  // giving the 0x7E checked below. Type n is thus bit n - 1.
  MyDoor().SetFileTypes(0x3F | 0x04);
  for (const auto& c : cases) {
    std::string before = CallerText();
    EXPECT_TRUE(Has(Run({c.line}).substr(before.size()), c.answer + "\r\n")) << c.line;
  }
  EXPECT_EQ(Me().Archiver(), hostdata::kArchiverArj);
  EXPECT_EQ(MyDoor().FullConference(), 1);
  EXPECT_EQ(MyDoor().Bulletins(), 2);
  EXPECT_EQ(MyDoor().NewFiles(), 1);
  EXPECT_EQ(MyDoor().Statistics(), 1);
  EXPECT_EQ(MyDoor().Limit(hostdata::kLimitMessage), 7);
  EXPECT_EQ(MyDoor().Limit(hostdata::kLimitGrab), 50000);
  EXPECT_EQ(MyDoor().Limit(hostdata::kLimitObject), 0);
  EXPECT_EQ(MyDoor().Limit(hostdata::kLimitObjects), 77);
  EXPECT_EQ(MyDoor().Limit(hostdata::kLimitAuto), 10240000);
  // LIMIT LIST 5 is neither refused nor stored as given: it falls back to the default of 300. The
  // value 120 further down is kept.
  EXPECT_EQ(MyDoor().ListLimit(), 300);
  EXPECT_EQ(MyDoor().FileTypes(), 0x7E);
  EXPECT_EQ(MyDoor().Refresh(), 1);

  Run({"LIMIT LIST 120", "FULLCONF OFF", "BULLETINS OFF"});
  EXPECT_EQ(MyDoor().ListLimit(), 120);
  EXPECT_EQ(MyDoor().FullConference(), 0);
  EXPECT_EQ(MyDoor().Bulletins(), 0);
}

TEST_F(CommandTest, HelpCopiesUserDoc) {
  std::string out = Run({"HELP"});
  EXPECT_TRUE(Has(out, "  Help file USER.DOC not found! Ask SysOp.\r\n")) << out;
  WriteFile(board.Door("USER.DOC"), "How to use ZELK\r\n");
  out = Run({"HELP"});
  EXPECT_TRUE(Has(out, "  Help file USER.DOC implemented OK\r\n")) << out;
  // HELP copies the file from the door directory to the QWK directory unchanged.
  EXPECT_EQ(ReadFile(board.QwkDir() + "USER.DOC"), "How to use ZELK\r\n");
}

TEST_F(CommandTest, ResumeAwayAndNotAway) {
  // The subject makes this a RESUME in any mix of capitals, and the lines are then the text of the
  // resume and not commands.
  std::string out = Run({"I live by the fjord.", "", "Ola"}, "Resume");
  EXPECT_TRUE(Has(out, "\xFE Command: RESUME\r\n  Resume installed OK\r\n")) << out;
  const uint16_t resume = Me().ResumeMessage();
  // MAIN was empty, so the resume becomes message 1, and the caller's record keeps that number.
  // The header reads below depend on the message being there, hence the ASSERT.
  ASSERT_EQ(resume, 1);
  hostdata::MessageHeader h = hostdata::ReadMessageHeader(*session::ctx.board, 0, kMain);
  EXPECT_EQ(h.FromUser(), kOla);
  EXPECT_EQ(h.ToUser(), -1);
  EXPECT_EQ(h.Privacy(), 0);
  // The stored subject is the caller's name and not the word RESUME from the incoming message.
  EXPECT_EQ(h.Subject(), "OLA NORDMANN");
  // The blank line in the middle counts as a line of the text.
  EXPECT_EQ(h.LineCount(), 3);

  out = Run({"Back in May"}, "AWAY");
  EXPECT_TRUE(Has(out, "  Away message installed OK - (Use NOTAWAY to clear)\r\n")) << out;
  EXPECT_EQ(Me().AwayMessage(), 2);
  // The two messages have separate fields in the record, so installing an away message leaves the
  // resume number alone.
  EXPECT_EQ(Me().ResumeMessage(), resume);
  Run({"NOTAWAY"});
  EXPECT_EQ(Me().AwayMessage(), 0);
  // RESUME and AWAY come in by subject and log just their result, while NOTAWAY is a command line
  // and is logged as such first. The byte 0x82 is an e with acute accent in code page 437.
  EXPECT_EQ(Activity(), (std::vector<std::string>{"Resum\x82 updated.", "Warning message added.",
                                                   "ZELK command: NOTAWAY", "Warning message deleted."}));
  // NOTAWAY clears the number in the caller's record. The message itself still counts in MAIN.
  EXPECT_EQ(hostdata::GetMessageRange(*session::ctx.board, kMain).count, 2);
}

TEST_F(CommandTest, EmptyResumeChangesNothing) {
  std::string out = Run({""}, "RESUME");
  // A text of one blank line is taken as empty: the command is echoed, with no result line after
  // it.
  EXPECT_EQ(out, "\xFE Command: RESUME\r\n");
  EXPECT_EQ(Me().ResumeMessage(), 0);
  EXPECT_EQ(hostdata::GetMessageRange(*session::ctx.board, kMain).count, 0);
}

// The numbers above 65533 are the pointer values of membership and would
// break the index order: a full conference takes no door message.
TEST_F(CommandTest, AResumeIntoAFullConferenceIsRefusedAndNothingWritten) {
  // With 65533 as the last number the next message would get 65534, so the refusal has to come at
  // exactly this point.
  WriteMessages(board, kMain, {{65532, 1}, {65533, 1}});
  const std::string texts = ReadFile(board.Data("MTEXT.00"));
  std::string out = Run({"I live by the fjord."}, "RESUME");
  EXPECT_TRUE(Has(out, "  Conference MAIN is full and must be packed\r\n")) << out;
  EXPECT_EQ(out.find("installed OK"), std::string::npos) << out;
  EXPECT_EQ(Me().ResumeMessage(), 0);
  EXPECT_EQ(hostdata::GetMessageRange(*session::ctx.board, kMain).last, 65533);
  // The unchanged text file shows that the refusal comes before the text is appended, so no
  // orphaned text is left behind.
  EXPECT_EQ(ReadFile(board.Data("MTEXT.00")), texts);
}

TEST_F(CommandTest, CallersRecordsReachTheFilesOnlyAtTheEnd) {
  const hostdata::UserRecord before = users[kOla];
  Run({"DROP LOCAL", "PACKING LZH", "NOTAWAY"});
  // Stored reads users.dat, Me the record held in memory. After the commands the two differ, and
  // the file must still hold the old bytes.
  EXPECT_EQ(Stored(kOla).raw, before.raw);
  EXPECT_EQ(Me().LastRead(kLocal), hostdata::kNotMember);
  // The door user file may be absent or empty at this point. It fails the test once it holds any
  // data.
  EXPECT_FALSE(Exists(board.Door("ZELKUSER.DAT")) && !ReadFile(board.Door("ZELKUSER.DAT")).empty());
}

}  // namespace
