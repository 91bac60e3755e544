// Command messages: the line access, keyword matching, ALLOW:, the echo and
// the stacking of download commands.
#include "commands/command_messages.h"

#include "extras/command_stack.h"
#include "tests/commands/command_fixture.h"

using namespace zelk;
using namespace zelk::testing;
using commands::CommandLine;
using commands::MatchCommand;

namespace {

// The byte that stands before the echo of a command and before a refusal.
const std::string kBullet = "\xFE";

TEST(CommandLines, CountReadAndDrop) {
  rep::LineBuffer b;
  // Each line is stored as a length byte and its characters. LineAt counts from 1, trims the
  // blanks at both ends and gives an empty text for a number out of range.
  SetText(b, {"ADD CHAT", "  spaced  ", "", "LAST"});
  EXPECT_EQ(commands::CountLines(b), 4);
  EXPECT_EQ(commands::LineAt(b, 1), "ADD CHAT");
  EXPECT_EQ(commands::LineAt(b, 2), "spaced");
  EXPECT_EQ(commands::LineAt(b, 3), "");
  EXPECT_EQ(commands::LineAt(b, 4), "LAST");
  EXPECT_EQ(commands::LineAt(b, 5), "");
  EXPECT_EQ(commands::LineAt(b, 0), "");

  const uint16_t used = b.used;
  EXPECT_FALSE(commands::DropLines(b, 4));  // no line follows the last one
  EXPECT_FALSE(commands::DropLines(b, 5));
  EXPECT_FALSE(commands::DropLines(b, 0));
  EXPECT_EQ(b.used, used);
  EXPECT_TRUE(commands::DropLines(b, 3));
  EXPECT_EQ(BufferLines(b), (std::vector<std::string>{"", "LAST"}));
  // The empty line takes its length byte alone; LAST takes one length byte and four letters.
  EXPECT_EQ(b.used, 1 + 5);

  // A length byte that runs past the used bytes still counts as a line,
  // cut where the text ends.
  b.data()[0] = 9;
  b.data()[1] = 'A';
  b.data()[2] = 'B';
  b.used = 3;
  EXPECT_EQ(commands::CountLines(b), 1);
  EXPECT_EQ(commands::LineAt(b, 1), "AB");
  EXPECT_FALSE(commands::DropLines(b, 1));

  b.used = 0;
  // Only the used count matters: the bytes of the former line still stand in the buffer.
  EXPECT_EQ(commands::CountLines(b), 0);
}

TEST(CommandLines, SubjectCommands) {
  EXPECT_EQ(commands::SubjectCommand("RESUME"), commands::kResume);
  EXPECT_EQ(commands::SubjectCommand("AWAY TILL MAY"), commands::kAway);
  // A subject is matched by its beginning, and the keyword UL needs no blank after it.
  EXPECT_EQ(commands::SubjectCommand("ULTRA"), commands::kUpload);
  EXPECT_EQ(commands::SubjectCommand("HELLO"), commands::kNoCommand);
  EXPECT_EQ(commands::SubjectCommand(""), commands::kNoCommand);
}

// The longer keyword has to be tried first: with LIMIT MSG before LIMIT MSGS, "LIMIT MSGS 50000"
// would give the wrong command and the argument "S 50000".
TEST_F(CommandTest, KeywordsLongestFirstNoBlankNeeded) {
  Begin();
  struct Case {
    std::string line;
    int number;
    std::string argument;
  } cases[] = {
      {"ADD CHAT", commands::kAdd, "CHAT"},
      {"ADDCHAT", commands::kAdd, "CHAT"},
      {"LIMIT MSGS 50000", commands::kLimitMsgs, "50000"},
      {"LIMIT MSG 5", commands::kLimitMsg, "5"},
      {"LIMIT OBJS 3", commands::kLimitObjs, "3"},
      {"LIMIT LIST", commands::kLimitList, ""},
      {"DELETE MAIN 5", commands::kDelete, "MAIN 5"},
      {"DL   FILE.ZIP  ", commands::kDl, "FILE.ZIP"},
      {"NOTAWAY", commands::kNotAway, ""},
      {"NOTFTYPE 2", commands::kNotFType, "2"},
      {"ULTRA", commands::kUpload, "TRA"},
      {"HELP", commands::kHelp, ""},
      {"HELLO", commands::kNoCommand, "HELLO"},
      {"LIMITS 5", commands::kNoCommand, "LIMITS 5"},
  };
  for (const auto& c : cases) {
    // MatchCommand works on this shared line: it takes the keyword off and leaves the trimmed
    // argument, or leaves the line whole when nothing matches.
    CommandLine() = c.line;
    EXPECT_EQ(MatchCommand(), c.number) << c.line;
    EXPECT_EQ(CommandLine(), c.argument) << c.line;
  }
  EXPECT_EQ(commands::CommandKeywords.size(), 41u);
  // Command numbers start at 1 and the table at 0, so a keyword stands at its number less 1. A
  // keyword put in or taken out shifts the numbers that ALLOW: refers to.
  EXPECT_EQ(commands::CommandKeywords[commands::kHelp - 1], "HELP");
}

TEST_F(CommandTest, EchoIsUpperCaseCutTo65AndLogged) {
  const std::string tail(70, 'x');
  std::string out = Run({"sending " + tail});
  // "SENDING " and 70 letters make 78 characters, of which 65 are shown: the keyword, its blank
  // and 57 letters.
  const std::string echoed = ("SENDING " + std::string(70, 'X')).substr(0, 65);
  EXPECT_TRUE(Has(out, kBullet + " Command: " + echoed + "\r\n")) << out;
  auto log = Activity();
  ASSERT_EQ(log.size(), 1u);
  // The log has a limit of its own: its 14 leading characters leave room for the first 50 of the
  // echo.
  EXPECT_EQ(log[0], ("ZELK command: " + echoed).substr(0, 64));
}

TEST_F(CommandTest, SkippedLinesAndBodySubjectKeywords) {
  std::string out = Run({"#ADD CHAT", ">ADD CHAT", "", "   ", "RESUME", "AWAY", "just some words"});
  EXPECT_FALSE(Has(out, "ADD CHAT")) << out;
  EXPECT_TRUE(Has(out, kBullet + " Command: RESUME\r\n"));
  EXPECT_TRUE(Has(out, kBullet + " Command: AWAY\r\n"));
  EXPECT_EQ(Me().LastRead(3), 0);
  // RESUME and AWAY are echoed and logged when they stand in the text, but RESUME sets no resume
  // message from there.
  EXPECT_EQ(Me().ResumeMessage(), 0);
  EXPECT_EQ(Activity(), (std::vector<std::string>{"ZELK command: RESUME", "ZELK command: AWAY"}));
}

TEST_F(CommandTest, ProhibitedCommandsAndShortAllow) {
  // The digit at position n rules command n. The setting has to be made before Run, because the
  // first Begin writes the configuration file.
  board.config.allow = "1111111111100";  // DL (12) and LISTDATE (13) prohibited
  std::string out = Run({"DL FILE.ZIP", "LISTDATE 950101", "SEEK MODEM", "HELP"});
  EXPECT_TRUE(Has(out, kBullet + " SysOp has prohibited use of the DL command, sorry\r\n")) << out;
  EXPECT_TRUE(Has(out, kBullet + " SysOp has prohibited use of the LISTDATE command, sorry\r\n")) << out;
  EXPECT_FALSE(Has(out, "Command: DL"));
  EXPECT_TRUE(Has(out, "Command: SEEK MODEM"));
  EXPECT_TRUE(Has(out, "Command: HELP"));  // beyond the end of ALLOW:
  EXPECT_EQ(ReadFile(board.Door("UECMDS.1")), "1003\r\nSEEK MODEM\r\n");
  // Refused commands leave no trace in the activity log.
  EXPECT_EQ(Activity(), (std::vector<std::string>{"ZELK command: SEEK MODEM", "ZELK command: HELP"}));
}

TEST_F(CommandTest, DownloadCommandsAreStacked) {
  // Six of the seven commands are stacked, in upper case and in the order given; SENDING is
  // carried out without being stacked.
  std::string out = Run({"msg main 12", "view archive.zip", "userinfo per hansen", "search x", "fileinfo a.txt",
                         "listdate 950301", "sending x"});
  EXPECT_EQ(ReadFile(board.Door("UECMDS.1")),
            "1003\r\nMSG MAIN 12\r\nVIEW ARCHIVE.ZIP\r\nUSERINFO PER HANSEN\r\nSEARCH X\r\nFILEINFO A.TXT\r\n"
            "LISTDATE 950301\r\n");
  size_t stacked = 0;
  // Each search starts one character behind the last hit, so every notice is counted once.
  for (size_t p = out.find("  Command stacked for QWK-session\r\n"); p != std::string::npos;
       p = out.find("  Command stacked for QWK-session\r\n", p + 1))
    ++stacked;
  EXPECT_EQ(stacked, 6u);
}

TEST_F(CommandTest, StackCommandKeepsOwnerLineAndCuts) {
  Begin();
  // With true as the last argument the caller is shown nothing, as the empty text at the end
  // confirms.
  extras::StackCommand(ctx().node, ctx().doorUserId, "STAT", true);
  extras::StackCommand(ctx().node, ctx().doorUserId, std::string(100, 'A'), true);
  // The line with the user's number is written once, however many commands follow; the second
  // command is cut from 100 to 80 characters.
  EXPECT_EQ(ReadFile(board.Door("UECMDS.1")), "1003\r\nSTAT\r\n" + std::string(80, 'A') + "\r\n");
  EXPECT_EQ(CallerText(), "");
}

TEST_F(CommandTest, AnotherCallersStackIsStartedAfresh) {
  Begin();
  // The first line names another user, so the whole file is replaced and the command below it is
  // not handed to this caller.
  WriteFile(board.Door("UECMDS.1"), "1002\r\nDL SECRET.ZIP\r\n");
  extras::StackCommand(ctx().node, ctx().doorUserId, "STAT", true);
  EXPECT_EQ(ReadFile(board.Door("UECMDS.1")), "1003\r\nSTAT\r\n");
}

}  // namespace

// A reader's Subscribe from a conference the caller may write in but not
// read: answered by its number, as a conference that is not there.
TEST_F(CommandTest, AnAreaSubjectInAConferenceTheCallerMayNotReadNamesNone) {
  // Changes to users count only before the first Run: Begin writes the records once, and later
  // runs work on the session's own.
  users[kOla].SetRights(5, 0x02);
  users[kOla].SetLastRead(5, 0xFFFF);
  std::string out = Run({""}, "ADD", 5);
  EXPECT_TRUE(Has(out, kBullet + " Command: ADD 5\r\n  Unable to find conference \"5\"\r\n")) << out;
  out = Run({""}, "DROP", 5);
  EXPECT_TRUE(Has(out, kBullet + " Command: DROP 5\r\n  Unable to find to conference \"5\"\r\n")) << out;
  EXPECT_FALSE(Has(out, "SALES")) << out;
  EXPECT_EQ(Me().LastRead(5), 0xFFFF);
}

// A reader's Subscribe and Unsubscribe: a message to the door with the
// command as its subject and no command in its text, in the conference
// concerned.
TEST_F(CommandTest, AddAndDropSubjectsActOnTheMessagesConference) {
  // A last-read value of 0xFFFF marks a conference that is not joined, so ADD has to replace it
  // and DROP has to set it.
  users[kOla].SetLastRead(3, 0xFFFF);
  std::string out = Run({""}, "ADD", 3);
  EXPECT_TRUE(Has(out, kBullet + " Command: ADD CHAT\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Conference CHAT joined\r\n")) << out;
  EXPECT_NE(Me().LastRead(3), 0xFFFF);
  // The subject is matched without regard to case or trailing blanks, and a text line that is no
  // command does not stand in its way.
  out = Run({"--- MultiMail/Linux v0.52"}, "drop ", 1);
  EXPECT_TRUE(Has(out, "  Conference LOCAL resigned\r\n")) << out;
  EXPECT_EQ(Me().LastRead(1), 0xFFFF);
  // SetUp marks conference 2 as one that cannot be dropped.
  out = Run({}, "DROP", 2);
  EXPECT_TRUE(Has(out, "  No access to drop conference \"NORDIC\"\r\n")) << out;
  // The log grows over all three runs. The refused drop has its command line there but no line of
  // a resignation.
  EXPECT_EQ(Activity(), (std::vector<std::string>{"ZELK command: ADD CHAT", "Automatic join to CHAT", "Joined CHAT",
                                                  "ZELK command: DROP LOCAL", "Resigned from LOCAL.",
                                                  "ZELK command: DROP NORDIC"}));
  // Commands in the text win over the subject; a subject that only begins
  // with the keyword is no command.
  out = Run({"DROP SALES"}, "DROP", 0);
  // MAIN is still joined: the subject would have dropped conference 0, but the command in the text
  // was taken instead.
  EXPECT_EQ(Me().LastRead(0), 0);
  EXPECT_EQ(Me().LastRead(5), 0xFFFF);
  // LOCAL was resigned above, so ADDRESS read as ADD would join it again and change its 0xFFFF.
  Run({}, "ADDRESS", 1);
  Run({}, "DROP IT", 0);
  EXPECT_EQ(Me().LastRead(1), 0xFFFF);
  EXPECT_EQ(Me().LastRead(0), 0);
}

TEST_F(CommandTest, AddSubjectFollowsAllow) {
  // ADD is command 1, so a single 0 prohibits it. A command taken from the subject passes the same
  // check as one in the text.
  board.config.allow = "0";
  users[kOla].SetLastRead(3, 0xFFFF);
  std::string out = Run({}, "ADD", 3);
  EXPECT_TRUE(Has(out, kBullet + " SysOp has prohibited use of the ADD command, sorry\r\n")) << out;
  EXPECT_EQ(Me().LastRead(3), 0xFFFF);
  EXPECT_TRUE(Activity().empty());
}
