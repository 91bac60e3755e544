// Conferences: names, types, rights and the automatic join.
#include "hostdata/conferences.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "session/session_context.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::hostdata;
using namespace zelk::testing;

namespace {

// Sets up a board with conferences 0 to 80, on which the tests check lookup by name and by type
// bits, the rights predicates and the pointer AutoJoin gives a new member. The tests pass
// session::ctx.board to the lookups, so UseBoard has to run before them, and the edits to
// board.mbbs have to come before WriteMbbsConfig.
struct ConferencesTest : ::testing::Test {
  Board board;
  void SetUp() override {
    InitBoard(board);
    board.mbbs.Set16(mbbs::kConferenceCount, 80);
    board.mbbs.SetConferenceName(76, "Fj\x9Brd Talk");
    board.mbbs.SetConferenceFlags(1, kConfNoEntry);
    board.mbbs.SetConferenceFlags(2, kConfFileInfo | kConfAlias);
    board.mbbs.SetConferenceFlags(80, kConfFileInfo);
    // All bits set, so a type search that ran past 80 would match here whatever type it wanted.
    board.mbbs.SetConferenceFlags(81, 0xFF);  // beyond the count
    WriteDoorConfig(board);
    WriteMbbsConfig(board);
    WriteStandardUsers(board);
    UseBoard(board);
  }
  // Conference conf holding the messages first..last.
  void Fill(int conf, int first, int last) {
    ConferenceWriter w;
    OpenConference(w, board, conf);
    // Set before the first AddMessage, so that numbering starts at first; 51 to 60 gives ten
    // messages and none below 51.
    w.nextNumber = static_cast<uint16_t>(first);
    for (int n = first; n <= last; ++n) AddMessage(w, BulkMessage{.subject = "m", .lines = {"x"}});
    CloseConference(w);
  }
};

TEST_F(ConferencesTest, NamesAndTypes) {
  EXPECT_EQ(ConferenceName(*session::ctx.board, 76), "Fj\x9Brd Talk");
  // Pins the place of the name in the raw record: its ten bytes start at offset 14126.
  EXPECT_EQ(board.mbbs.ConferenceName(76), std::string(reinterpret_cast<const char*>(&board.mbbs.raw[14126]), 10));
  EXPECT_EQ(ConferenceName(*session::ctx.board, 80), "");   // the count itself is a conference
  EXPECT_EQ(ConferenceName(*session::ctx.board, 81), "");
  EXPECT_EQ(ConferenceName(*session::ctx.board, -1), "");
  EXPECT_EQ(FindConference(*session::ctx.board, "LOCAL"), 1);
  EXPECT_EQ(FindConference(*session::ctx.board, "FJ\x9Drd TALK"), -1);  // compared exactly
  // The stored name is upper-cased for the comparison (\x9B becomes \x9D), the argument is not, so
  // callers must pass capitals.
  EXPECT_EQ(FindConference(*session::ctx.board, "FJ\x9DRD TALK"), 76);
  EXPECT_EQ(FindConference(*session::ctx.board, "NOWHERE"), -1);
  // One shared bit is enough: conference 2 has the alias bit as well.
  EXPECT_EQ(FindConferenceByType(*session::ctx.board, 0, kConfFileInfo), 2);
  EXPECT_EQ(FindConferenceByType(*session::ctx.board, 3, kConfFileInfo), 80);
  EXPECT_EQ(FindConferenceByType(*session::ctx.board, 81, 0), -1);
  // Type 0 asks for no bit, so the start conference itself matches.
  EXPECT_EQ(FindConferenceByType(*session::ctx.board, 0, 0), 0);
  EXPECT_EQ(FindConferenceByType(*session::ctx.board, 0, kConfNoEntry), 1);
  EXPECT_EQ(FindResumeConference(), 0);
}

TEST_F(ConferencesTest, Rights) {
  UserRecord u = BulkUser("X");
  EXPECT_FALSE(IsSystemAdmin(u));
  Join(u, 1, 0, kRightRead);
  EXPECT_FALSE(IsConferenceAdmin(u, 1));
  EXPECT_TRUE(TakesPartInGrab(u, 1));
  // SetRights replaces the whole set, so the read bit given by Join is gone and the grab leaves
  // the conference out.
  u.SetRights(1, kRightAdmin);
  EXPECT_TRUE(IsConferenceAdmin(u, 1));
  EXPECT_FALSE(TakesPartInGrab(u, 1));
  u.SetRights(1, kRightAdmin2);
  EXPECT_TRUE(IsConferenceAdmin(u, 1));
  // Admin rights in conference 0 count for the whole system.
  u.SetRights(0, kRightAdmin2);
  EXPECT_TRUE(IsSystemAdmin(u));
  EXPECT_TRUE(TakesPartInGrab(u, 1));   // joined, no read bit, but the SysOp
  EXPECT_FALSE(TakesPartInGrab(u, 5));  // not joined
}

TEST_F(ConferencesTest, AutoJoinLeavesTheNewestNew) {
  struct Case {
    int first, last;
    // The pointer is last minus newMembers, but not below first - 1: 100 - 10 = 90, while 60 - 20
    // = 40 is raised to 50. An empty conference gives 0.
    uint16_t newMembers, pointer;
  } cases[] = {{1, 100, 10, 90}, {1, 100, 200, 0}, {51, 60, 20, 50}, {0, 0, 10, 0}, {1, 100, 0, 100}};
  int conf = 3;
  for (const auto& c : cases) {
    for (const char* f : {"MINDEX.", "MESSAGE.", "MTEXT."}) WriteFile(board.Data(f + common::ZeroPad(conf, 2)), "");
    if (c.last > 0) Fill(conf, c.first, c.last);
    session::ctx.board->SetNewMemberCount(conf, c.newMembers);
    UserRecord u = BulkUser("X");
    AutoJoin(*session::ctx.board, u, conf);
    EXPECT_EQ(u.LastRead(conf), c.pointer) << c.first << ".." << c.last << " count " << c.newMembers;
    // Each case gets a conference of its own, 3 to 7, so no messages carry over.
    ++conf;
  }
  session::ctx.board->SetConferenceName(3, "Tr\x9Bndelag");
  UserRecord u = BulkUser("X");
  AutoJoin(*session::ctx.board, u, 3);
  // The log shows the name as stored, not the capitals used for lookup.
  EXPECT_NE(ActivityText(board).find("Automatic join to Tr\x9Bndelag"), std::string::npos) << ActivityText(board);
}

}  // namespace
