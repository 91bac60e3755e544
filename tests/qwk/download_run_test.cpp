// Whole download runs of the door program: the packet in qwkDir and the
// caller's pointers in users.dat.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>

#include "platform/files.h"
#include "tests/qwk/grab_fixture.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Puts a board on disk and runs the real program on it as a separate process, so anything changed
// in memory must be written to its file before the run. The expected counts follow from this
// setup: conference 0 has 30 messages with the caller's pointer at 10, which leaves 20, and
// conference 2 has one unread message, 21 in all.
struct DownloadRun : ::testing::Test {
  GrabBoard g;
  Caller caller;

  void SetUp() override {
    InstallProgram(g.board, ZELK_BINARY);
    g.board.config.limits[hostdata::kLimitGrab] = 10000000;
    WriteDoorConfig(g.board);
    ConferenceWriter w;
    OpenConference(w, g.board, 0);
    // Messages 10, 20 and 30 are private ones to the caller, the rest are addressed to -1. Past
    // pointer 10 only 20 and 30 remain, hence two personal messages in a run.
    for (int i = 1; i <= 30; ++i)
      AddMessage(w, Msg(2, i % 10 == 0 ? 1 : -1, "Message " + std::to_string(i), {"Text " + std::to_string(i)},
                        i % 10 == 0 ? 2 : 0));
    CloseConference(w);
    OpenConference(w, g.board, 2);
    AddMessage(w, Msg(2, -1, "Nordic", {"Hei"}));
    CloseConference(w);
    g.caller.SetLastRead(0, 10);
    g.caller.SetLastRead(2, 0);
    g.board.mbbs.SetNewMemberCount(2, 5);
    WriteMbbsConfig(g.board);
    // Written last, after the pointers are set, since the program reads the caller from users.dat
    // and not from the fixture's record.
    PutUser(g.board, 1, g.caller);
  }

  // Reads the caller back from disk, as the program left it. Records are 1024 bytes and the caller
  // is user 1, so the record starts at byte 1024; the file must hold at least 2048 bytes.
  hostdata::UserRecord StoredCaller() {
    std::string users = ReadFile(g.board.Data("users.dat"));
    hostdata::UserRecord u;
    std::copy_n(users.data() + 1024, 1024, reinterpret_cast<char*>(u.raw.data()));
    return u;
  }
};

}  // namespace

TEST_F(DownloadRun, ReturningCallerGetsThePacketAndPointersAdvance) {
  // An existing door record is what makes this a returning caller; without it the run treats the
  // caller as new and adds the welcome messages.
  AddDoorUser(g.board, BulkDoorUser(g.board, caller.doorUserId));
  WriteFile(g.board.Door("ZELKWELC.TXT"), "Welcome to Fjordheim\r\n");
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(g.board.Door("ZELKERR.1"))) << ReadFile(g.board.Door("ZELKERR.1"));
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  // Messages 11 to 30 of conference 0 and the one in conference 2: 20 + 1.
  EXPECT_EQ(packet.size(), 21u) << r.output;
  for (const char* f : {"CONTROL.DAT", "DOOR.ID", "000.NDX", "002.NDX", "PERSONAL.NDX", "TESTBBS.PTR", "ZELKWELC.TXT"})
    EXPECT_TRUE(Exists(g.Qwk(f))) << f;
  EXPECT_EQ(ReadIndex(g.Qwk("PERSONAL.NDX")).size(), 2u);
  EXPECT_NE(r.output.find("Messages For You       :     2"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(g.Qwk("ZELKWELC.TXT")), "Welcome to Fjordheim\r\n");
  hostdata::UserRecord stored = StoredCaller();
  // Each pointer ends at the last message of its conference, 30 and 1.
  EXPECT_EQ(stored.LastRead(0), 30);
  EXPECT_EQ(stored.LastRead(2), 1);
  EXPECT_EQ(stored.MessagesDumped(), 21);
  EXPECT_NE(ActivityText(g.board).find("21 messages dumped."), std::string::npos);
}

// No door record is added here, so the program meets the caller for the first time. The three
// texts must end the packet in order, after the grabbed messages.
TEST_F(DownloadRun, FirstTimeCallerGetsWelcomeMessagesToo) {
  WriteFile(g.board.Door("MSG1"), "How to use ZELK\r\n");
  WriteFile(g.board.Door("MSG2"), "Commands\r\n");
  WriteFile(g.board.Door("MSG3"), "Conferences you may join:\r\n");
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  // Stops the test before n - 3 could wrap around below zero, as n is unsigned.
  ASSERT_GE(packet.size(), 3u) << r.output;
  size_t n = packet.size();
  EXPECT_EQ(packet[n - 3].text, "How to use ZELK\xE3");
  EXPECT_EQ(packet[n - 2].text, "Commands\xE3");
  // Conference 1 is readable but not joined.
  EXPECT_EQ(packet[n - 1].text, "Conferences you may join:\xE3\xE3" "ADD LOCAL\xE3");
  // The count in CONTROL.DAT must take in the welcome messages, which are added after the grabbed
  // ones.
  EXPECT_EQ(SplitLines(ReadFile(g.Qwk("CONTROL.DAT")))[9], std::to_string(n));
  EXPECT_EQ(StoredCaller().LastRead(0), 30);
}

TEST_F(DownloadRun, FatalErrorLeavesThePointersAlone) {
  AddDoorUser(g.board, BulkDoorUser(g.board, caller.doorUserId));
  // Conference 2 keeps its index and headers but loses its text, so the run fails on a message it
  // has been told exists.
  std::filesystem::remove(g.board.Data("MTEXT.02"));
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Exists(g.board.Door("ZELKERR.1")));
  hostdata::UserRecord stored = StoredCaller();
  // Conference 0 is undamaged, yet its pointer stays at 10 too: pointers are stored for the run as
  // a whole, so a caller who got no packet misses no messages next time.
  EXPECT_EQ(stored.LastRead(0), 10);
  EXPECT_EQ(stored.LastRead(2), 0);
  EXPECT_EQ(stored.MessagesDumped(), 0);
}

TEST_F(DownloadRun, AHeaderNamingAUserPastTheUserFileHasNoNameAndTheGrabGoesOn) {
  AddDoorUser(g.board, BulkDoorUser(g.board, caller.doorUserId));
  ConferenceWriter w;
  OpenConference(w, g.board, 2);  // after message 1 of the board
  // The board has users 0 to 2, so 900 as sender and 901 as receiver lie past the end of the user
  // file. The sound message after them shows whether the grab went on.
  AddMessage(w, Msg(900, -1, "From nobody", {"Damaged sender"}));
  AddMessage(w, Msg(2, 901, "To nobody", {"Damaged receiver"}));
  AddMessage(w, Msg(2, -1, "After them", {"Still here"}));
  CloseConference(w);
  // Starts the audit trail empty, so the lines found below come from this run.
  WriteFile(g.board.mbbs.AuditTrailName(), "");
  RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(g.board.Door("ZELKERR.1"))) << ReadFile(g.board.Door("ZELKERR.1"));
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  // The usual 21 and the three added here. Conference 2 comes last, so its messages 1 to 4 are at
  // indexes 20 to 23.
  ASSERT_EQ(packet.size(), 24u) << r.output;
  // The unknown name becomes 25 blanks, the full width of the header field, and the message is
  // still delivered.
  EXPECT_EQ(packet[21].header.Sender(), std::string(25, ' '));
  EXPECT_EQ(packet[22].header.Receiver(), std::string(25, ' '));
  EXPECT_EQ(packet[23].text, "Still here");
  std::string audit = AuditText(g.board);
  EXPECT_NE(audit.find("ZELK: Conf NORDIC msg 2 names no such user"), std::string::npos) << audit;
  EXPECT_NE(audit.find("ZELK: Conf NORDIC msg 3 names no such user"), std::string::npos) << audit;
  // The pointer passes the damaged messages as well, so they are not fetched again in the next
  // run.
  EXPECT_EQ(StoredCaller().LastRead(2), 4);
}

// While the run waits for a file that another node holds, the SysOp there
// kills the caller, changes a right in a conference the run never visits and
// a setting in the door record: the write-back keeps all of it and adds only
// what the run changed.
TEST_F(DownloadRun, TheWriteBackKeepsWhatAnotherNodeChangedMeanwhile) {
  AddDoorUser(g.board, BulkDoorUser(g.board, caller.doorUserId));
  // The other node holds NORDIC's index until it has made its changes.
  platform::File held;
  ASSERT_EQ(platform::OpenFile(held, g.board.Data("MINDEX.02"), platform::Access::ReadWrite, platform::Deny::All),
            platform::kDosOk);
  RunResult r;
  // The program runs in a thread because it will wait on the held file while this test plays the
  // other node. The thread writes r, so r may be read only after the join.
  std::thread run([&] { r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller)); });
  // The saved copy shows that the run has read the caller's records.
  for (int i = 0; i < 1000 && !Exists(g.board.Door("X$1.GUG")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Starts from the record on disk, so that the other node's changes are laid over what the run
  // has already read.
  hostdata::UserRecord other = StoredCaller();
  other.SetKilled(1);
  other.SetRights(1, 0x07);
  // The stored count was 0, so the record now says 100, a change to the same field the run will
  // update.
  other.SetMessagesDumped(other.MessagesDumped() + 100);
  PutUser(g.board, 1, other);
  std::string door = ReadFile(g.board.Door("ZELKUSER.DAT"));
  hostdata::DoorUserRecord doorOther;
  // The caller's is the first record in ZELKUSER.DAT, so the copy starts at byte 0.
  std::copy_n(door.data(), hostdata::kDoorUserRecordSize, reinterpret_cast<char*>(doorOther.raw.data()));
  doorOther.SetLimit(hostdata::kLimitObjects, 4321);
  {
    // In place, as another node writes a record.
    platform::File doorFile;
    ASSERT_EQ(platform::OpenFile(doorFile, g.board.Door("ZELKUSER.DAT"), platform::Access::ReadWrite,
                                 platform::Deny::None),
              platform::kDosOk);
    const size_t at = hostdata::DoorUserRecord::LimitOffset(hostdata::kLimitObjects);
    // Writes just the four bytes of the limit, leaving the rest of the file untouched while the
    // run is using it.
    ASSERT_TRUE(doorFile.WriteAt(at, std::span<const uint8_t>(doorOther.raw.data() + at, 4)));
  }
  // Must come before the join: the run is waiting for this file, and the join waits for the run.
  held.Close();
  run.join();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(g.board.Door("ZELKERR.1"))) << ReadFile(g.board.Door("ZELKERR.1"));

  hostdata::UserRecord stored = StoredCaller();
  EXPECT_EQ(stored.Killed(), 1);
  EXPECT_EQ(stored.Rights(1), 0x07);
  EXPECT_EQ(stored.LastRead(0), 30);
  EXPECT_EQ(stored.LastRead(2), 1);
  EXPECT_EQ(stored.MessagesDumped(), 100 + 21);  // the run's 21 added to what is there
  // Built from the other node's record plus the run's own three changes, two pointers and the
  // message count. The byte comparison then also catches a stale value written back in a field
  // that no check above names.
  hostdata::UserRecord expected = other;
  expected.SetLastRead(0, 30);
  expected.SetLastRead(2, 1);
  expected.SetMessagesDumped(121);
  for (size_t i = 0; i < hostdata::kUserRecordSize; ++i)
    if (stored.raw[i] != expected.raw[i]) ADD_FAILURE() << "byte " << i << " of the user record";
  door = ReadFile(g.board.Door("ZELKUSER.DAT"));
  hostdata::DoorUserRecord storedDoor;
  std::copy_n(door.data(), hostdata::kDoorUserRecordSize, reinterpret_cast<char*>(storedDoor.raw.data()));
  // The door record follows the same rule: the limit set during the run must survive the program's
  // own update.
  EXPECT_EQ(storedDoor.Limit(hostdata::kLimitObjects), 4321);
}
