// Commands of conference administrators and the SysOp.
#include "commands/sysop_commands.h"

#include <chrono>
#include <regex>
#include <thread>

#include "hostdata/message_base.h"
#include "platform/files.h"
#include "tests/commands/command_fixture.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Conference numbers on the test board. They also appear in the names of installed bulletins and
// icons, such as bl5c3.TXT and ICOC005.ICO for SALES.
constexpr int kMain = 0, kLocal = 1, kSales = 5;

std::string Bulletins(const Board& b) { return b.root.path + "/bull1/"; }

TEST(PlainDosFileName, OnlyPlainNames) {
  // A plain name has one to eight characters, then at most one dot with up to three more. The
  // ending may be missing or empty, as in "A" and "X.".
  for (const char* good : {"NEWS.TXT", "A", "BULLETIN.ANS", "12345678.123", "X.", "ICON_1.ICO"})
    EXPECT_TRUE(commands::IsPlainDosFileName(good)) << good;
  // Each name breaks one rule or more: no base name, a path or drive, nine characters before the
  // dot, four after it, two dots, a wildcard or a space.
  for (const char* bad : {"", ".", "..", "../X.TXT", "..\\X.TXT", "C:X.TXT", "DIR/X.TXT", "DIR\\X.TXT",
                          "/ETC/PASSWD", "123456789.TXT", "A.TEXT", "A.B.C", ".PROFILE", "A*.TXT", "A?.TXT",
                          "A B"})
    EXPECT_FALSE(commands::IsPlainDosFileName(bad)) << bad;
}

TEST_F(CommandTest, DeleteByAuthorAdministratorAndOthers) {
  // The tests below read headers by position and not by number: message 120 is at position 1, 125
  // at 2 and 130 at 3.
  WriteMessages(board, kMain, {{100, kPer}, {120, kOla}, {125, kAnne}, {130, kPer}});
  users[kPer].SetRights(kLocal, 0x13);  // administrator elsewhere only
  // The caller wrote 120 and may delete it, while 125 belongs to someone else. 121 falls in a gap
  // and 131 lies past the end, and both are looked up and not found. 0 is no message number at all
  // and gets an answer of its own.
  std::string out = Run({"DELETE MAIN 120", "DELETE MAIN 125", "DELETE MAIN 121", "DELETE MAIN 131",
                         "DELETE MAIN 0", "DELETE NOWHERE 5"});
  EXPECT_TRUE(Has(out, "  MAIN message #120 deleted\r\n")) << out;
  EXPECT_TRUE(Has(out, "  No access to delete message #125 in MAIN\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Message 121 does not exist\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Message 131 does not exist\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find message \"0\"\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find conference \"NOWHERE\"\r\n")) << out;
  EXPECT_EQ(hostdata::ReadMessageHeader(*session::ctx.board, 1, kMain).Deleted(), 1);
  EXPECT_EQ(hostdata::ReadMessageHeader(*session::ctx.board, 2, kMain).Deleted(), 0);
  EXPECT_EQ(hostdata::ReadMessageHeader(*session::ctx.board, 3, kMain).Deleted(), 0);
  // Entry 0 is the logged command line, so the result of the first DELETE is at 1.
  EXPECT_EQ(Activity()[1], "MAIN message 120 killed.");
}

TEST_F(CommandTest, ConferenceAdministratorDeletes) {
  WriteMessages(board, kSales, {{7, kPer}});
  // Rights 0x13 include 0x10, which makes the caller administrator of SALES. Message 7 was written
  // by another user, so the deletion rests on this right alone.
  users[kOla].SetRights(kSales, 0x13);
  std::string out = Run({"DELETE SALES 7"});
  EXPECT_TRUE(Has(out, "  SALES message #7 deleted\r\n")) << out;
  EXPECT_EQ(hostdata::ReadMessageHeader(*session::ctx.board, 0, kSales).Deleted(), 1);
}

// A conference the caller may neither read nor administer is answered as one
// that is not there: the answer names nothing the caller could not see.
TEST_F(CommandTest, AConferenceTheCallerMayNotSeeIsAnsweredAsMissing) {
  WriteMessages(board, kSales, {{7, kOla}, {8, kPer}});
  users[kOla].SetRights(kSales, 0);
  WriteFile(board.RepDir() + "NEWS.TXT", "news");
  WriteFile(board.RepDir() + "LOGO.ICO", "icon");
  // The three DELETE lines cover the caller's own message, another user's and one that does not
  // exist. Having written message 7 must not give the conference away.
  for (const char* line : {"DELETE SALES 7", "DELETE SALES 8", "DELETE SALES 9", "INSTBULL SALES NEWS.TXT 3",
                           "CICON SALES LOGO.ICO", "INVITE SALES PER HANSEN", "REMOVE SALES PER HANSEN",
                           "GIVEDL SALES PER HANSEN", "NODL SALES PER HANSEN"}) {
    const std::string hiddenLine = line;
    // The same line with another name is the model for the answer. Once the names are made equal
    // the two must match exactly, so wording that differs in one command is enough to fail.
    const std::string missingLine = std::regex_replace(hiddenLine, std::regex("SALES"), "NOWHERE");
    Begin();
    std::string before = CallerText();
    const std::string hidden = Run({hiddenLine}).substr(before.size());
    before = CallerText();
    const std::string missing = Run({missingLine}).substr(before.size());
    EXPECT_EQ(hidden, std::regex_replace(missing, std::regex("NOWHERE"), "SALES")) << line;
  }
  EXPECT_EQ(hostdata::ReadMessageHeader(*session::ctx.board, 0, kSales).Deleted(), 0);
  // INVITE, REMOVE, GIVEDL and NODL must not have reached the other user's record in users.dat
  // either.
  EXPECT_EQ(Stored(kPer).Rights(kSales), users[kPer].Rights(kSales));
}

TEST_F(CommandTest, InstallBulletins) {
  // The right is given for SALES alone, so the same caller is refused in MAIN.
  users[kOla].SetRights(kSales, 0x23);
  WriteFile(board.RepDir() + "NEWS.TXT", "news");
  WriteFile(board.RepDir() + "MAIN.ANS", "ansi");
  // Bulletin numbers start at 0, and 100 is already too high. That refusal repeats all the
  // arguments, while a missing file is named alone.
  std::string out = Run({"INSTBULL SALES NEWS.TXT 3", "INSTBULL SALES NEWS.TXT 0", "INSTBULL SALES NEWS.TXT 100",
                         "INSTBULL MAIN MAIN.ANS 0", "INSTBULL SALES MISSING.TXT 4"});
  EXPECT_TRUE(Has(out, "  Bulletin 3 installed in SALES\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Bulletin 0 installed in SALES\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to install bulletin \"SALES NEWS.TXT 100\"\r\n")) << out;
  EXPECT_TRUE(Has(out, "  No access to install bulletins in MAIN\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find bulletin \"MISSING.TXT\"\r\n")) << out;
  // The name is built from the conference number, then "c", then the bulletin number, and it keeps
  // the ending of the file sent: bl5c3.TXT is bulletin 3 of conference 5. Bulletin 0 leaves its
  // number out, which gives bl5c.TXT.
  EXPECT_EQ(ReadFile(Bulletins(board) + "bl5c3.TXT"), "news");
  EXPECT_EQ(ReadFile(Bulletins(board) + "bl5c.TXT"), "news");
}

TEST_F(CommandTest, SysopInstallsMainBulletinAndNamesStayInsideRepDir) {
  caller = kSysop;
  WriteFile(board.RepDir() + "BULL.ANS", "ansi");
  // This file lies outside the REP directory, so the three path forms below have a real target
  // that must not be copied.
  WriteFile(board.root.path + "/secret.txt", "secret");
  std::string out = Run({"INSTBULL MAIN BULL.ANS 0", "INSTBULL MAIN ../../SECRET.TXT 1",
                         "INSTBULL MAIN ..\\..\\SECRET.TXT 1", "INSTBULL MAIN " + board.root.path + "/secret.txt 1"});
  EXPECT_TRUE(Has(out, "  Bulletin 0 installed in MAIN\r\n")) << out;
  // MAIN has a name pattern of its own, without a conference number: bulletin 0 becomes "bull" and
  // the ending of the file sent.
  EXPECT_EQ(ReadFile(Bulletins(board) + "bull.ANS"), "ansi");
  EXPECT_TRUE(Has(out, "  Unable to find bulletin \"../../SECRET.TXT\"\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find bulletin \"..\\..\\SECRET.TXT\"\r\n")) << out;
  // All the refused lines ask for bulletin 1. Both spellings, with and without an ending, are
  // checked so that a copy under either would be noticed.
  EXPECT_FALSE(Exists(Bulletins(board) + "bull1.TXT"));
  EXPECT_FALSE(Exists(Bulletins(board) + "bull1"));
}

TEST_F(CommandTest, Icons) {
  caller = kSysop;
  WriteFile(board.RepDir() + "LOGO.ICO", "icon");
  // CICON takes a conference and FICON a file directory. The target name holds the number in three
  // digits: MAIN gives ICOC000 and UTILITIES, which is directory 1, gives ICOD001. A name with a
  // path is answered like a file that was not sent.
  std::string out = Run({"CICON MAIN LOGO.ICO", "FICON UPLOADS LOGO.ICO", "FICON UTILITIES LOGO.ICO",
                         "CICON NOWHERE LOGO.ICO", "CICON SALES NOPE.ICO", "CICON SALES ../LOGO.ICO"});
  EXPECT_TRUE(Has(out, "  Conference icon installed as " + board.objectDir + "ICOC000.ICO\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Icon number out of range \"UPLOADS\"\r\n")) << out;
  // FICON uses the same wording as CICON, so the letter in the file name is what tells the two
  // kinds apart.
  EXPECT_TRUE(Has(out, "  Conference icon installed as " + board.objectDir + "ICOD001.ICO\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Icon number out of range \"NOWHERE\"\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find icon \"NOPE.ICO\"\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find icon \"../LOGO.ICO\"\r\n")) << out;
  EXPECT_EQ(ReadFile(board.objectDir + "ICOC000.ICO"), "icon");
  EXPECT_EQ(ReadFile(board.objectDir + "ICOD001.ICO"), "icon");
}

TEST_F(CommandTest, IconRights) {
  // The administrator of one conference may set the icon of that conference, but not of MAIN nor
  // of a file directory.
  users[kOla].SetRights(kSales, 0x13);
  WriteFile(board.RepDir() + "LOGO.ICO", "icon");
  std::string out = Run({"CICON SALES LOGO.ICO", "CICON MAIN LOGO.ICO", "FICON UTILITIES LOGO.ICO"});
  EXPECT_TRUE(Has(out, "  Conference icon installed as " + board.objectDir + "ICOC005.ICO\r\n")) << out;
  EXPECT_TRUE(Has(out, "  No access to install icon in MAIN\r\n")) << out;
  EXPECT_TRUE(Has(out, "  No access to install icon in UTILITIES\r\n")) << out;
}

TEST_F(CommandTest, MembershipAndDownloadAccess) {
  users[kOla].SetRights(kSales, 0x13);
  // An old member with more than the basic rights. INVITE replaces the rights and does not add to
  // them, so 0x17 must come out as 0x03.
  users[kPer].SetRights(kSales, 0x17);
  users[kPer].SetLastRead(kSales, hostdata::kNotMember);  // removed earlier
  users[kAnne].SetRights(kSales, 0x01);
  // The order matters, as each command is given twice and the second finds what the first left.
  // For ANNE LIE the rights go 0x01, 0x09 with download access, 0x01 again and then 0. A user must
  // be given by full name, so ANNE alone matches nobody.
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {"INVITE SALES PER HANSEN", "  Invited PER HANSEN to SALES"},
      {"INVITE SALES PER HANSEN", "  PER HANSEN is already a member of SALES"},
      {"GIVEDL SALES ANNE LIE", "  Download access given to ANNE LIE in SALES"},
      {"GIVEDL SALES ANNE LIE", "  ANNE LIE had download access in SALES"},
      {"NODL SALES ANNE LIE", "  Download access removed from ANNE LIE in SALES"},
      {"NODL SALES ANNE LIE", "  ANNE LIE did not have download access in SALES"},
      {"REMOVE SALES ANNE LIE", "  Removed ANNE LIE from SALES"},
      {"REMOVE SALES ANNE LIE", "  ANNE LIE was not a member of SALES"},
      {"INVITE SALES ANNE", "  Unable to find user ANNE "},
      {"INVITE SALES SYSOP", "  Unable to find user SYSOP "},
      {"INVITE MAIN ANNE LIE", "  No access to administer users in MAIN"},
      {"INVITE NOWHERE ANNE LIE", "  Unable to find conference \"NOWHERE\""},
  };
  Begin();
  for (const auto& c : cases) {
    std::string before = CallerText();
    EXPECT_TRUE(Has(Run({c.line}).substr(before.size()), c.answer + "\r\n")) << c.line;
  }
  EXPECT_EQ(Stored(kPer).Rights(kSales), 0x03);
  // An invited user starts with the pointer not set, which differs from kNotMember, the value that
  // REMOVE stores.
  EXPECT_EQ(Stored(kPer).LastRead(kSales), hostdata::kPointerNotSet);
  EXPECT_EQ(Stored(kAnne).Rights(kSales), 0);
  EXPECT_EQ(Stored(kAnne).LastRead(kSales), hostdata::kNotMember);
  // The failed INVITE of SYSOP must not have touched the record of KARI SYSOP.
  EXPECT_EQ(Stored(kSysop).raw, users[kSysop].raw);
  std::vector<std::string> changes;
  for (const auto& line : Activity())
    if (!line.starts_with("ZELK command:")) changes.push_back(line);
  // Twelve commands give four changes: a command that finds nothing to do or is refused logs its
  // own line and no more. REMOVE is logged as the loss of the read and write rights.
  EXPECT_EQ(changes, (std::vector<std::string>{"Invited PER HANSEN to SALES conference.",
                                               "Set access in SALES for ANNE LIE: +D",
                                               "Set access in SALES for ANNE LIE: -D",
                                               "Set access in SALES for ANNE LIE: -RW"}));
}

TEST_F(CommandTest, ZapLeavesTheFile) {
  caller = kSysop;
  AddFile("OLD.ZIP");
  // The name is found in any mix of capitals. The second ZAP shows that the file is gone from the
  // list at once, within the same run.
  std::string out = Run({"ZAP old.zip", "ZAP OLD.ZIP", "ZAP OTHER.ZIP"});
  EXPECT_TRUE(Has(out, "  File OLD.ZIP deleted\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find file OLD.ZIP\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find file OTHER.ZIP\r\n")) << out;
  EXPECT_TRUE(Exists(board.root.path + "/upload/OLD.ZIP"));
  extras::FileRecord r;
  EXPECT_EQ(extras::FindFile(*session::ctx.board, r, "OLD.ZIP"), -1);
  // The search no longer finds the file, yet the count is still 1: the record is marked and keeps
  // its place, so the numbers of other records do not shift.
  EXPECT_EQ(extras::FileRecordCount(*session::ctx.board), 1);
}

TEST_F(CommandTest, ZapAndKillNeedTheSysop) {
  AddFile("OLD.ZIP");
  std::string out = Run({"ZAP OLD.ZIP", "KILL PER HANSEN"});
  EXPECT_TRUE(Has(out, "  No access to delete files\r\n")) << out;
  // KILL has no conference argument, so the refusal shows the first word of the user's name in its
  // place.
  EXPECT_TRUE(Has(out, "  No access to administer users in PER\r\n")) << out;
  extras::FileRecord r;
  // Position 0 means that the record is still found, as a deleted one would give -1.
  EXPECT_EQ(extras::FindFile(*session::ctx.board, r, "OLD.ZIP"), 0);
  EXPECT_EQ(Stored(kPer).Killed(), 0);
}

TEST_F(CommandTest, KillOthersAndNotOneself) {
  caller = kSysop;
  std::string out = Run({"KILL PER HANSEN", "KILL KARI SYSOP", "KILL SYSOP", "KILL NOBODY"});
  EXPECT_TRUE(Has(out, "  Killed user PER HANSEN\r\n")) << out;
  // The search needs the full name, so SYSOP does not match KARI SYSOP.
  EXPECT_TRUE(Has(out, "  Unable to find user SYSOP\r\n")) << out;
  EXPECT_TRUE(Has(out, "  Unable to find user NOBODY\r\n")) << out;
  EXPECT_EQ(Stored(kPer).Killed(), 1);
  EXPECT_EQ(Stored(kAnne).Killed(), 0);
  // KARI SYSOP is user 0: never administered.
  EXPECT_EQ(Stored(kSysop).Killed(), 0);
  EXPECT_EQ(Me().Killed(), 0);
  EXPECT_EQ(Activity()[1], "KILLED: PER HANSEN (R.I.P.)");
}

TEST_F(CommandTest, OwnRecordIsNotWrittenByAdministration) {
  users[kOla].SetRights(kSales, 0x13);
  users[kSysop].SetRights(0, 0x23);
  const hostdata::UserRecord before = users[kOla];
  std::string out = Run({"GIVEDL SALES OLA NORDMANN"});
  EXPECT_TRUE(Has(out, "  Download access given to OLA NORDMANN in SALES\r\n")) << out;
  // The command answers as if it had worked, but the caller's own record is changed neither in
  // users.dat nor in memory.
  EXPECT_EQ(Stored(kOla).raw, before.raw);
  EXPECT_EQ(Me().raw, before.raw);
}

}  // namespace

namespace {

TEST_F(CommandTest, KillingOneselfHasNoLastingEffect) {
  // Rights 0x23 in conference 0 are what lets a caller other than the SysOp use KILL.
  users[kOla].SetRights(0, 0x23);  // OLA is a system administrator too
  const hostdata::UserRecord before = users[kOla];
  std::string out = Run({"KILL OLA NORDMANN"});
  EXPECT_TRUE(Has(out, "  Killed user OLA NORDMANN\r\n")) << out;
  EXPECT_EQ(Stored(kOla).raw, before.raw);
  EXPECT_EQ(Me().Killed(), 0);
}

}  // namespace

namespace {

// A command on another user's record while that user's own run on another
// node writes the record back: the command waits for users.dat, then
// changes only its own bytes on the record as the other run left it.
struct OtherWriterCase {
  const char* line;
  void (*expect)(hostdata::UserRecord& record);  // the command's change, made on the expected record
};

TEST_F(CommandTest, CommandsOnAnotherUsersRecordKeepWhatItsOwnRunWrote) {
  // The lambdas capture nothing, so they convert to the plain function pointers of
  // OtherWriterCase. The cases build on each other: REMOVE LOCAL leaves rights 0, so the later
  // GIVEDL LOCAL must give exactly 0x08.
  const OtherWriterCase cases[] = {
      {"KILL PER HANSEN", [](hostdata::UserRecord& r) { r.SetKilled(1); }},
      {"INVITE SALES PER HANSEN",
       [](hostdata::UserRecord& r) {
         r.SetRights(kSales, 0x03);
         r.SetLastRead(kSales, hostdata::kPointerNotSet);
       }},
      {"REMOVE LOCAL PER HANSEN",
       [](hostdata::UserRecord& r) {
         r.SetRights(kLocal, 0);
         r.SetLastRead(kLocal, hostdata::kNotMember);
       }},
      {"GIVEDL LOCAL PER HANSEN", [](hostdata::UserRecord& r) { r.SetRights(kLocal, r.Rights(kLocal) | 0x08); }},
      {"NODL MAIN PER HANSEN", [](hostdata::UserRecord& r) { r.SetRights(kMain, r.Rights(kMain) & ~0x08); }},
  };
  caller = kSysop;
  // 0x0B is 0x03 with download access 0x08 added, so NODL MAIN has a bit to clear and must leave
  // 0x03.
  users[kPer].SetRights(kMain, 0x0B);
  users[kPer].SetLastRead(kMain, 3);
  users[kPer].SetRights(kLocal, 0x03);
  users[kPer].SetLastRead(kLocal, 7);
  users[kPer].SetLastRead(kSales, hostdata::kNotMember);
  Begin();
  const std::string usersDat = hostdata::UsersDatName(*session::ctx.board);
  // The pointer runs from 20 to 24 over the five cases, so each round writes a new value and a
  // stale copy of the record cannot match by chance.
  uint16_t pointer = 20;
  for (const OtherWriterCase& c : cases) {
    // PER's own run on another node holds users.dat for its write-back.
    platform::File held;
    // Deny::Write keeps others from opening the file for writing while it is held. Reading stays
    // possible, which the Stored call below relies on.
    ASSERT_EQ(platform::OpenFile(held, usersDat, platform::Access::ReadWrite, platform::Deny::Write), platform::kDosOk);
    std::string answer;
    // The command runs on its own thread because it blocks until the file is free. Its answer is
    // read after join, when the thread can no longer write to it.
    std::thread command([&] { answer = Run({c.line}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the command waits for users.dat
    // Read afresh in each round, so the changes of earlier commands are part of the expected
    // record.
    hostdata::UserRecord own = Stored(kPer);
    own.SetLastRead(kMain, pointer);
    own.SetLastRead(3, pointer);  // CHAT
    // These are fields that none of the commands sets, so a command that wrote back a copy read
    // before its wait would lose them.
    own.SetMessagesDumped(own.MessagesDumped() + 17);
    ASSERT_TRUE(held.WriteAt(kPer * hostdata::kUserRecordSize, own.raw));
    // The file has to be closed before join, because the command is waiting for it and join would
    // otherwise not return.
    held.Close();
    command.join();
    // The command's change is made on the record as the other run wrote it. Comparing all bytes
    // then shows that both writes survived and nothing else moved.
    c.expect(own);
    EXPECT_EQ(Stored(kPer).raw, own.raw) << c.line << "\n" << answer;
    ++pointer;
  }
}

}  // namespace
