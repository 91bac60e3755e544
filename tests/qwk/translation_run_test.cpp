// Whole runs of the door for a caller whose character set differs from the
// board's: ISO 8859-1 (set 2) on a code page 865 board, both directions.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostdata/user_record.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// Sets up a fresh board with the door program installed, a caller with character set 2 who has
// joined conference 0, and two messages there in the board's code page. Each test then runs the
// real program and looks at the files it leaves behind.
struct TranslationRunTest : ::testing::Test {
  Board board;
  Caller caller;
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    hostdata::UserRecord user = BulkUser("OLA NORDMANN");
    Join(user, 0, 1);
    user.SetCharacterSet(2);
    PutUser(board, caller.user, user);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    ConferenceWriter w;
    OpenConference(w, board, 0);
    for (int i = 0; i < 2; ++i) {
      BulkMessage m;
      // The literal is split after \x86 because the following b is a hex digit and would otherwise
      // become part of the escape.
      m.subject = "Bl\x86" "b\x91r og r\x9Bmme";  // blåbær og rømme
      m.lines = {"\x92RLIG \x86 SE \x8F"};     // ÆRLIG å SE Å
      AddMessage(w, m);
    }
    CloseConference(w);
  }
};

}  // namespace

TEST_F(TranslationRunTest, DownloadGivesTheCallersCharacters) {
  RunResult r = RunDoorProgram(board, RunArguments(board, "QWK", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string packet = ReadFile(board.QwkDir() + "MESSAGES.DAT");
  // The match stops before the ø, whose translation depends on whether the board counts as
  // national.
  EXPECT_TRUE(Has(packet, "Bl\xE5" "b\xE6r og r")) << "subject field in ISO 8859-1";
  EXPECT_TRUE(Has(packet, "\xC6RLIG \xE5 SE \xC5")) << "text in ISO 8859-1";
  // 0x86 is å in the board's set and occurs in both subject and text, so one search covers both
  // places.
  EXPECT_FALSE(Has(packet, "\x86")) << "no code page 865 letter is left";
}

TEST_F(TranslationRunTest, UploadGivesTheBoardsCharacters) {
  RepMessage reply;
  reply.to = "SYSOP";
  reply.subject = "S\xE6rlig s\xE5";  // særlig så
  reply.conference = 0;
  reply.text = RepText({"\xC6" "ble og \xE5l", "Hilsen Ola"});
  std::filesystem::create_directories(board.RepDir());
  WriteFile(board.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
  RunResult r = RunDoorProgram(board, RunArguments(board, "REP", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string headers = ReadFile(board.Data("MESSAGE.00"));
  // Headers are 62 bytes long. Two come from SetUp and the third is the uploaded reply, which
  // therefore starts at byte 124.
  ASSERT_EQ(headers.size(), 3u * 62) << r.output;
  EXPECT_TRUE(Has(headers.substr(2 * 62), "S\x91rlig s\x86"));
  EXPECT_TRUE(Has(ReadFile(board.Data("MTEXT.00")), "\x92" "ble og \x86l"));
}
