// The door user file: new records, appends and the hashed lookup.
#include "hostdata/door_users.h"

#include <gtest/gtest.h>

#include "common/dates.h"
#include "console/host_files.h"
#include "platform/exit.h"
#include "session/session_context.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::hostdata;
using namespace zelk::testing;

namespace {

struct DoorUsersTest : ::testing::Test {
  Board board;
  void SetUp() override {
    MakeBoard(board);
    UseBoard(board);
    console::SetErrorLogName("ZELKERR.1");
  }
};

TEST_F(DoorUsersTest, NewRecordDefaults) {
  session::ctx.config.limits[kLimitObject] = 77;     // overwritten by MESSAGELIMIT
  session::ctx.config.limits[kLimitList] = 88;   // overwritten by FILELIMIT
  session::ctx.config.limits[7] = 5;
  DoorUserRecord r;
  // Filled with a pattern so that a byte NewDoorUser leaves alone shows up; the loop below wants
  // zeros from byte 101 to the end.
  r.raw.fill(0xEE);
  // Taken before the call, so the stamps must be equal or later even if the clock moves on in
  // between.
  uint32_t before = PackedNow();
  NewDoorUser(session::ctx.config, 4242, r);
  EXPECT_EQ(r.Id(), 4242);
  EXPECT_GE(r.LastFileScan(), before);
  EXPECT_EQ(r.LastRun(), r.LastFileScan());
  EXPECT_EQ(r.LastBulletinScan(), r.LastFileScan());
  EXPECT_EQ(r.Refresh(), 0);
  EXPECT_EQ(r.LastRepTime(), 0u);
  const auto& limits = session::ctx.config.limits;
  EXPECT_EQ(r.Limit(kLimitMessage), limits[kLimitMessage]);
  EXPECT_EQ(r.Limit(kLimitGrab), limits[kLimitGrab]);
  EXPECT_EQ(r.Limit(kLimitObject), limits[kLimitMessage]);
  EXPECT_EQ(r.Limit(kLimitObjects), limits[kLimitObjects]);
  EXPECT_EQ(r.Limit(kLimitList), limits[kLimitFile]);
  EXPECT_EQ(r.Limit(kLimitFile), limits[kLimitFile]);
  EXPECT_EQ(r.Limit(7), 5);
  EXPECT_EQ(r.Limit(kLimitAuto), 512000);
  EXPECT_EQ(r.FileTypes(), 0x3F);
  EXPECT_EQ(r.NewFiles(), 0);
  EXPECT_EQ(r.Bulletins(), 0);
  EXPECT_EQ(r.FullConference(), 1);
  EXPECT_EQ(r.ListLimit(), 400);
  EXPECT_EQ(r.Statistics(), 0);
  for (size_t i = 101; i < kDoorUserRecordSize; ++i) EXPECT_EQ(r.raw[i], 0) << i;
  common::DosDateTime t = common::UnpackDateTime(r.LastRun());
  EXPECT_GE(t.year, 2020);
}

TEST_F(DoorUsersTest, AppendsAndFindsByTheFullKey) {
  DoorUserRecord r;
  // An empty index: nothing read, even without the record file.
  std::remove(board.Door("ZELKUSER.DAT").c_str());
  EXPECT_EQ(FindDoorUser(5, r), -1);
  WriteFile(board.Door("ZELKUSER.DAT"), "");

  // 261 is 0x105, 1001 is 0x3E9 and 517 is 0x205, so the low bytes are 05, 05, E9 and 05. Three
  // records share one index value, and the lookup has to compare the id in the record itself to
  // tell them apart.
  for (int32_t id : {5, 261, 1001, 517}) {
    DoorUserRecord n;
    NewDoorUser(session::ctx.config, id, n);
    // Tags the record with its own id, so that a lookup shows which record it read.
    n.SetListLimit(static_cast<uint16_t>(id));
    AppendDoorUser(n);
  }
  EXPECT_EQ(ReadFile(board.Door("ZELKUSER.IDX")), std::string("\x05\x05\xE9\x05", 4));
  EXPECT_EQ(ReadFile(board.Door("ZELKUSER.DAT")).size(), 4 * kDoorUserRecordSize);
  EXPECT_EQ(FindDoorUser(261, r), 1);
  EXPECT_EQ(r.ListLimit(), 261);
  EXPECT_EQ(FindDoorUser(517, r), 3);
  EXPECT_EQ(FindDoorUser(773, r), -1);  // same low byte, not there

  ASSERT_EQ(FindDoorUser(261, r), 1);
  r.SetRefresh(1);
  // Writes back to the position the lookup gave; the record of id 5, just before it, must keep its
  // Refresh at 0.
  WriteDoorUser(1, r);
  DoorUserRecord back;
  EXPECT_EQ(FindDoorUser(261, back), 1);
  EXPECT_EQ(back.raw, r.raw);
  EXPECT_EQ(FindDoorUser(5, back), 0);
  EXPECT_EQ(back.Refresh(), 0);
}

TEST_F(DoorUsersTest, DamagedFilesEndTheRun) {
  // The byte matches id 7 at position 0, so the lookup goes on to a record that is not there. That
  // ends the run, since an answer of -1 would look like an id that has no record yet.
  WriteFile(board.Door("ZELKUSER.IDX"), "\x07");  // a hash without its record
  DoorUserRecord r;
  EXPECT_THROW(FindDoorUser(7, r), platform::RunStopped);
  EXPECT_NE(ReadFile(board.Door("ZELKERR.1")).find("Could not read file #15"), std::string::npos);
  std::remove(board.Door("ZELKUSER.IDX").c_str());
  // A missing index ends the run too, where an empty one simply means not found.
  EXPECT_THROW(FindDoorUser(7, r), platform::RunStopped);
  EXPECT_NE(ReadFile(board.Door("ZELKERR.1")).find("Could not open file #14"), std::string::npos);
}

}  // namespace
