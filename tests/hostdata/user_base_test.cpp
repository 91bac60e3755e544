// The user base: hashes, records, the name lookup and its cache.
#include "hostdata/user_base.h"

#include <gtest/gtest.h>

#include "console/host_files.h"
#include "platform/exit.h"
#include "session/session_context.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::hostdata;
using namespace zelk::testing;

namespace {

TEST(NameHash, FirstLetterAndTheSecondWordsFirstTwo) {
  // The hash is 1024 times the first letter, plus 32 times the first letter of the second word,
  // plus its second letter, with A as 1. JOHN SMITH gives 10 * 1024 + 19 * 32 + 13 = 10861. A
  // letter that is missing adds 0, and a digit counts as 31. After 28 letters and a blank, the cut
  // at 30 leaves just the S of SMITH.
  struct Case {
    std::string name;
    uint16_t hash;
  } cases[] = {
      {"JOHN SMITH", 10861},
      {"john smith", 10861},
      {"JANE SMYTHE", 10861},
      {"ANNE", 1024},
      {"A B", 1088},
      {"A   BC", 1024 + 2 * 32 + 3},
      {"", 0},
      {"\x86SE \x9B" "Y", 1 * 1024 + 15 * 32 + 25},  // å and ø fold to Å and Ø
      {"\x8A" "RIK \x81" "B", 5 * 1024 + 21 * 32 + 2},
      {"7EVEN 9", 31 * 1024 + 31 * 32},
      // Cut to 30 before hashing: the second word lies beyond.
      {std::string(30, 'B') + " SMITH", 2 * 1024},
      {std::string(29, 'B') + " SMITH", 2 * 1024},
      {std::string(28, 'B') + " SMITH", 2 * 1024 + 19 * 32},
  };
  for (const auto& c : cases) EXPECT_EQ(NameHash(c.name), c.hash) << c.name;
}

TEST(FileNameHash, ShiftRegisterWithoutTheFinalZeros) {
  EXPECT_EQ(FileNameHash("A"), 0x0041);
  // The first two letters are only shifted in, giving 0x0041 and then 0x4142. The third pushes
  // 0x41 out at the top, and its remainder 0x58E5 is mixed into 0x4243, which gives 0x1AA6.
  EXPECT_EQ(FileNameHash("ABC"), 0x1AA6);
  EXPECT_EQ(FileNameHash(""), 0);
  // Twelve characters count; what follows them does not change the hash.
  EXPECT_EQ(FileNameHash("ABCDEFGHIJKL"), FileNameHash("ABCDEFGHIJKLMNO"));
  EXPECT_NE(FileNameHash("README.TXT"), FileNameHash("README.TXU"));
}

struct UserBaseTest : ::testing::Test {
  Board board;
  void SetUp() override {
    MakeBoard(board);
    UseBoard(board);
    console::SetErrorLogName("ZELKERR.1");
  }
  // Gives an empty text while there is no log yet, so a missing message fails as a comparison.
  std::string ErrorLog() { return Exists(board.Door("ZELKERR.1")) ? ReadFile(board.Door("ZELKERR.1")) : ""; }
};

TEST_F(UserBaseTest, RecordsKeepEveryByte) {
  UserRecord u;
  ReadUserRecord(*session::ctx.board, 1, u);
  EXPECT_EQ(u.Name(), "OLA NORDMANN");
  EXPECT_EQ(u.LastRead(2), 0);
  EXPECT_EQ(u.LastRead(3), kNotMember);
  // Must come back unchanged: the record is written whole, so other programs' data in it survives
  // only if the door carries it along.
  u.raw[1000] = 0xAB;  // a byte the door does not know
  u.SetLastRead(225, 77);
  u.SetRights(225, 0x21);
  u.AddToCounter(user::kMessagesDumped, 5);
  u.SetAlias("Nordlys");
  WriteUserRecord(*session::ctx.board, 1, u);
  UserRecord back;
  ReadUserRecord(*session::ctx.board, 1, back);
  EXPECT_EQ(back.raw, u.raw);
  EXPECT_EQ(back.LastRead(225), 77);
  EXPECT_EQ(back.Rights(225), 0x21);
  EXPECT_EQ(back.MessagesDumped(), 5);
  EXPECT_EQ(UserAlias(*session::ctx.board, 1), "Nordlys");
  UserRecord other;
  // The neighbouring record shows that the write stayed within its own place.
  ReadUserRecord(*session::ctx.board, 2, other);
  EXPECT_EQ(other.Name(), "KARI HANSEN");

  // The board starts with users 0 to 2, so record 3 lies beyond the end. The file opens but cannot
  // be read, which the log tells apart from a missing file.
  EXPECT_THROW(ReadUserRecord(*session::ctx.board, 3, u), platform::RunStopped);
  EXPECT_NE(ErrorLog().find("Could not read file #4"), std::string::npos);
}

TEST_F(UserBaseTest, MissingUserFilesEndTheRun) {
  std::remove(board.Data("users.idx").c_str());
  EXPECT_THROW(LoadUserIndex(*session::ctx.board, session::ctx.lookup), platform::RunStopped);
  EXPECT_NE(ErrorLog().find("Could not open file #8"), std::string::npos);
  std::remove(board.Data("users.dat").c_str());
  UserRecord u;
  EXPECT_THROW(ReadUserRecord(*session::ctx.board, 0, u), platform::RunStopped);
  EXPECT_NE(ErrorLog().find("Could not open file #4"), std::string::npos);
  // UserName reports its failed open as #3, where ReadUserRecord reports #4, so the log shows
  // which of them stopped.
  EXPECT_THROW(UserName(*session::ctx.board, session::ctx.lookup, 0), platform::RunStopped);
  EXPECT_NE(ErrorLog().find("Could not open file #3"), std::string::npos);
}

TEST_F(UserBaseTest, FindsUsersByName) {
  // Three names with one hash, told apart by the name.
  PutUser(board, 3, BulkUser("JOHN SMITH"));
  PutUser(board, 4, BulkUser("JANE SMYTHE"));
  PutUser(board, 5, BulkUser("Joe Smith"));
  PutUser(board, 6, BulkUser("JOHN SMITH"));
  PutUser(board, 7, BulkUser(std::string(30, 'Q')));
  EXPECT_EQ(FindUser(*session::ctx.board, session::ctx.lookup, "sysop"), 0);  // no index needed
  LoadUserIndex(*session::ctx.board, session::ctx.lookup);
  EXPECT_EQ(session::ctx.lookup.userIndex.size(), 8u);
  struct Case {
    std::string name;
    int32_t user;
  } cases[] = {{"JOHN SMITH", 3}, {"jane smythe", 4}, {"JOE SMITH", 5},         {"JOHN SMYTH", -1},
               {"Kari Hansen", 2}, {"NOBODY", -1},    {std::string(35, 'q'), 7}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(FindUser(*session::ctx.board, session::ctx.lookup, c.name), c.user) << c.name;
  FreeUserIndex(session::ctx.lookup);
  EXPECT_TRUE(session::ctx.lookup.userIndex.empty());
  // Without the index a user who is on file is not found, so LoadUserIndex has to come before a
  // lookup of anyone but the sysop.
  EXPECT_EQ(FindUser(*session::ctx.board, session::ctx.lookup, "KARI HANSEN"), -1);
}

TEST_F(UserBaseTest, NameCacheKeepsSixtyNames) {
  for (int n = 3; n <= 65; ++n) PutUser(board, n, BulkUser("USER " + std::to_string(n)));
  for (int n = 1; n <= 60; ++n) UserName(*session::ctx.board, session::ctx.lookup, n);
  // Changes the file behind the cache: an old name coming back shows a cached entry, a new one a
  // fresh read.
  PutUser(board, 1, BulkUser("RENAMED ONE"));
  PutUser(board, 2, BulkUser("RENAMED TWO"));
  EXPECT_EQ(UserName(*session::ctx.board, session::ctx.lookup, 1), "OLA NORDMANN");  // from the cache
  UserName(*session::ctx.board, session::ctx.lookup, 61);                            // the oldest, user 1, drops out
  EXPECT_EQ(UserName(*session::ctx.board, session::ctx.lookup, 2), "KARI HANSEN");   // a hit, which does not move it
  EXPECT_EQ(UserName(*session::ctx.board, session::ctx.lookup, 3), "USER 3");
  // Had the hit on user 2 made it younger, user 3 would drop out here instead, and the next line
  // would still get KARI HANSEN. Entries leave in the order they came in.
  EXPECT_EQ(UserName(*session::ctx.board, session::ctx.lookup, 1), "RENAMED ONE");   // read again; user 2 drops out
  EXPECT_EQ(UserName(*session::ctx.board, session::ctx.lookup, 2), "RENAMED TWO");
  EXPECT_EQ(session::ctx.lookup.cacheCount, kNameCacheSize);
}

}  // namespace
