// Downloads through zelk-session for a caller at the console: every way the
// packet can fail to reach the caller after the door's run puts the
// caller's pointers back and hands nothing over; HOLD's files reach only
// the caller who ordered them; one session per node; the caller required.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "hostdata/user_record.h"
#include "platform/node_lock.h"
#include "platform/process.h"
#include "tests/host/host_fixture.h"
#include "tests/support/board_bulk.h"
#include "tests/support/caller_line.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

struct DownloadTest : HostTest {
  std::string Packet() { return board.localDir + "TESTBBS.QWK"; }
  // Another caller of the board: user 2, door user 2002.
  static Caller Kari() {
    Caller other;
    other.user = 2;
    other.doorUserId = 2002;
    other.first = "KARI";
    other.last = "NORDBY";
    return other;
  }
};

}  // namespace

TEST_F(DownloadTest, DeliveredPacketAndHeldFiles) {
  OrderFile("UTIL.ZIP");
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "TESTBBS.QWK is in " + board.localDir)) << r.output;
  EXPECT_TRUE(Has(r.output, "ZELK will now transfer the following file(s) from HOLD:")) << r.output;
  EXPECT_TRUE(Has(r.output, "node 1 download OLA NORDMANN (user 1, id 1001, console, pid ")) << r.output;
  EXPECT_EQ(ReadFile(board.localDir + "UTIL.ZIP").size(), 1000u);
  EXPECT_FALSE(Exists(board.holdDir + "UTIL.ZIP"));
  EXPECT_EQ(Pointer(caller.user, 0), 3);
  ShellResult list = Shell("unzip -l " + Packet());
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_TRUE(Has(list.output, "CONTROL.DAT")) << list.output;
  EXPECT_TRUE(Has(list.output, "MESSAGES.DAT")) << list.output;
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")), "packet delivered\r\n"));
}

// Each row breaks one thing after the caller's records were saved; the
// caller's pointer in MAIN must stay at 1, no packet handed over, HOLD's file
// kept for this caller only.
struct Undelivered {
  const char* name;
  void (*breakIt)(Board& board);
  std::string line;  // before the restore's verdict
  bool booked;  // the door's run came as far as copying the ordered file into HOLD
};

struct UndeliveredTest : DownloadTest, ::testing::WithParamInterface<Undelivered> {};

TEST_P(UndeliveredTest, RestoresThePointers) {
  OrderFile("UTIL.ZIP");
  GetParam().breakIt(board);
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, GetParam().line + RestoreVerdict())) << r.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1);
  EXPECT_FALSE(Exists(Packet()));
  EXPECT_FALSE(Exists(Packet() + ".PART"));
  EXPECT_FALSE(Exists(board.holdDir + "UTIL.ZIP"));
  EXPECT_EQ(Exists(Held(caller.doorUserId, "UTIL.ZIP")), GetParam().booked);
  bool confirmed = Has(RestoreVerdict(), "reset to previous");
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")), confirmed ? ", restored; " : ", pointers NOT reset"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UndeliveredTest,
    ::testing::Values(
        Undelivered{"TransferDirectoryNotWritable",
                    [](Board& b) {
                      std::filesystem::remove_all(b.localDir);
                      WriteFile(b.localDir.substr(0, b.localDir.size() - 1), "a file, not a directory");
                    },
                    "Error packing TESTBBS.QWK", true},
        Undelivered{"DoorRunEndsWithAFatalError", [](Board& b) { std::filesystem::remove(b.Data("MINDEX.00")); },
                    "ZELK's download run failed, no TESTBBS.QWK - tell SysOp",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, TerminatedDuringTheDoorsRun) {
  // Another node holds users.dat: the door's run waits for it.
  std::string cmd = std::string(ZELK_HOLDFILE_BINARY) + " " + board.Data("users.dat") + " exclusive 3";
  FILE* hold = popen(cmd.c_str(), "r");
  ASSERT_NE(hold, nullptr);
  char held[16] = "";
  ASSERT_NE(fgets(held, sizeof held, hold), nullptr);
  ASSERT_EQ(std::string(held), "held\n");
  // The saved copy of an earlier session (messages 1 to 3 new then): it
  // must not come back for this run, which ends before it saves its own.
  hostdata::UserRecord older = BulkUser("OLA NORDMANN");
  Join(older, 0, 0);
  WriteFile(board.Door("X$1.GUG"), std::string(older.raw.begin(), older.raw.end()));
  Started run = Start(Args("download", caller));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 1) << run.output;
  pclose(hold);
  EXPECT_TRUE(Has(run.output, "Session ended (SIGTERM), pointers reset to previous state")) << run.output;
  EXPECT_FALSE(Has(run.output, "Packing")) << run.output;
  EXPECT_FALSE(Exists(Packet()));
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

TEST_F(DownloadTest, HeldFilesReachOnlyTheirCaller) {
  // A session of caller 2002 ended without cleaning up HOLD (killed).
  WriteFile(board.Door("HELD/OWNER.1"), "2002\n");
  WriteFile(board.holdDir + "PRIVATE.ZIP", "for 2002 only");
  // And an earlier session of this caller could not send one file.
  WriteFile(Held(caller.doorUserId, "KEPT.ZIP"), "kept for 1001");
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(board.localDir + "PRIVATE.ZIP")) << r.output;
  EXPECT_EQ(ReadFile(Held(2002, "PRIVATE.ZIP")), "for 2002 only");
  EXPECT_EQ(ReadFile(board.localDir + "KEPT.ZIP"), "kept for 1001");
  EXPECT_FALSE(Exists(Held(caller.doorUserId, "KEPT.ZIP")));
  EXPECT_EQ(ReadFile(board.Door("HELD/OWNER.1")), "1001\n");

  // Caller 2002's next download brings it.
  Caller other = Kari();
  RunResult r2 = RunDoorProgram(board, Args("download", other), {}, "zelk-session");
  EXPECT_EQ(r2.exitCode, 0) << r2.output;
  EXPECT_EQ(ReadFile(board.localDir + "PRIVATE.ZIP"), "for 2002 only");
  EXPECT_FALSE(Exists(Held(2002, "PRIVATE.ZIP")));
}

// Another caller's leftover in HOLD that cannot be put aside (HELD is a
// file, not a directory): the session is refused before the door runs.
TEST_F(DownloadTest, HoldThatCannotBePutAsideRefusesTheSession) {
  WriteFile(board.Door("HELD"), "not a directory");
  WriteFile(board.holdDir + "PRIVATE.ZIP", "for 2002 only");
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "HOLD holds another caller's files that cannot be put aside - tell SysOp")) << r.output;
  EXPECT_FALSE(Has(r.output, "Packing")) << r.output;
  EXPECT_FALSE(Exists(board.localDir + "PRIVATE.ZIP"));
  EXPECT_FALSE(Exists(Packet()));
  EXPECT_EQ(ReadFile(board.holdDir + "PRIVATE.ZIP"), "for 2002 only");
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

// A lock that cannot be taken for another reason than a busy node is a
// fault of the board, not a busy node.
TEST_F(DownloadTest, NodeLockThatCannotBeTaken) {
  std::filesystem::create_directories(board.Door("NODELOCK.1"));
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "cannot take the lock of node 1")) << r.output;
  EXPECT_FALSE(Has(r.output, "Packing")) << r.output;
}

TEST_F(DownloadTest, BusyNodeIsRefusedAtOnce) {
  platform::NodeLock other;
  ASSERT_EQ(platform::TryLockNode(other, board.Door("NODELOCK.1")), platform::LockResult::Taken);
  for (const char* kind : {"download", "upload"}) {
    RunResult r = Session(kind);
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(Has(r.output, "Node 1 is busy")) << r.output;
  }
  EXPECT_FALSE(Exists(board.Door("LUSR1")));
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}

TEST_F(DownloadTest, CallerAndOptionsAreRequired) {
  std::string users = ReadFile(board.Door("ZELKUSER.DAT"));
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string line;
  } rows[] = {
      {{"download", "-c", board.configFileName}, 2, "the caller is required"},
      {{"download", "-c", board.configFileName, "-u", "1", "-i", "1001", "-f", "OLA"}, 2, "the caller is required"},
      {{"fetch", "-u", "1", "-i", "1001", "-f", "OLA", "-l", "N"}, 2, "unknown subcommand fetch"},
      {{"download", "-u", "x", "-i", "1001", "-f", "OLA", "-l", "N"}, 2, "bad value for -u: x"},
      {{"download", "-u", "1", "-i", "1001", "-f", "OLA", "-l", "N", "-t", "X"}, 2, "-t takes L or R"},
      {{}, 2, "Usage: zelk-session download|upload [options]"},
      {{"--help"}, 0, "-c FILE     the node's MBBS configuration file in CFGPATH (default C1)"},
      {{"--version"}, 0, "zelk-session (ZELK v2.02)"},
      {{"download", "-u", "1", "-i", "1001", "-f", "OLA", "-l", "N", "-x"}, 2, "unknown option -x"},
      {{"check", "--help"}, 0, "usage: zelk-session check [-d DOORDIR]"},
      {{"inspect", "--help"}, 0, "usage: zelk-session inspect FILE"},
      // The default configuration file name is SETUP's; this board has none of that name.
      {{"download", "-u", "1", "-i", "1001", "-f", "OLA", "-l", "N"}, 1, "cannot read the MBBS configuration"},
      {{"download", "-c", board.configFileName, "-n", "2", "-u", "1", "-i", "1001", "-f", "OLA", "-l", "N"}, 1,
       "is the configuration of node 1, not of node 2"},
  };
  for (const auto& row : rows) {
    RunResult r = RunDoorProgram(board, row.args, {}, "zelk-session");
    EXPECT_EQ(r.exitCode, row.status) << r.output;
    EXPECT_TRUE(Has(r.output, row.line)) << r.output;
    EXPECT_FALSE(Has(r.output, "#")) << "the usage is plain text: " << r.output;
  }
  EXPECT_EQ(ReadFile(board.Door("ZELKUSER.DAT")), users);
  EXPECT_FALSE(Exists(board.Door("LUSR1")));
}

TEST_F(DownloadTest, WorkPathWithoutItsSeparator) {
  board.config.workPath = board.workDir.substr(0, board.workDir.size() - 1);
  WriteDoorConfig(board);
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The door reads WORKPATH in capitals and puts QWK1 right after it.
  std::string work = board.workDir.substr(0, board.workDir.size() - 1);
  size_t slash = work.rfind('/');
  std::string qwk = work.substr(0, slash + 1) + common::UpperText(work.substr(slash + 1)) + "QWK1/";
  EXPECT_TRUE(Exists(qwk + "CONTROL.DAT")) << qwk;
  ShellResult list = Shell("unzip -l " + Packet());
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_TRUE(Has(list.output, "CONTROL.DAT")) << list.output;
}

TEST_F(DownloadTest, PacketOfTheCallersArchiver) {
  SetArchiver(hostdata::kArchiverArj);
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ShellResult list = Shell("arj l " + Packet());
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_TRUE(Has(list.output, "CONTROL.DAT")) << list.output;

  SetArchiver(hostdata::kArchiverLzh);
  r = Session("download");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "No LHA packer here: packing with ZIP")) << r.output;
  list = Shell("unzip -l " + Packet());
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_TRUE(Has(list.output, "CONTROL.DAT")) << list.output;
}

// What a caller gives (the names above all) never makes a line of its own
// on the console or in SESSIONS.LOG: a name with a control character is
// refused with the usage, and a value shown in a refusal shows its control
// characters as escapes.
TEST_F(DownloadTest, ControlCharactersInWhatTheCallerGives) {
  const std::string forged = "\r\n2026-01-01 12:00:00 zelk-session node 1 download SYSOP (user 0): packet delivered";
  struct Row {
    std::vector<std::string> change;  // replaces the option of the same letter
    std::string line;
  } rows[] = {
      {{"-f", "Ola" + forged}, "zelk-session: -f holds a control character"},
      {{"-l", "Nordmann" + forged}, "zelk-session: -l holds a control character"},
      {{"-f", "Ola\x1B[2J"}, "zelk-session: -f holds a control character"},
      {{"-l", std::string("Nord\x7Fmann")}, "zelk-session: -l holds a control character"},
      {{"-f", "Ola\tNordmann"}, "zelk-session: -f holds a control character"},
      {{"-c", board.configFileName + forged}, "zelk-session: -c holds a control character"},
      {{"-d", board.doorDir + forged}, "zelk-session: -d holds a control character"},
      {{"-i", "1001" + forged}, "zelk-session: bad value for -i: 1001\\r\\n2026-01-01"},
      {{"-u", "1\n"}, "zelk-session: bad value for -u: 1\\n"},
      {{"-x" + forged}, "zelk-session: unknown option -x\\r\\n2026-01-01"},
      {{forged}, "zelk-session: unexpected argument \\r\\n2026-01-01"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = Args("download", caller);
    if (row.change.size() == 2) {
      auto at = std::find(args.begin(), args.end(), row.change[0]);
      if (at != args.end()) *(at + 1) = row.change[1];
      else args.insert(args.end(), row.change.begin(), row.change.end());
    } else {
      args.push_back(row.change[0]);
    }
    RunResult r = RunDoorProgram(board, args, {}, "zelk-session");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Has(r.output, row.line)) << r.output;
    EXPECT_TRUE(Has(r.output, "Usage: zelk-session download|upload [options]")) << r.output;
    EXPECT_FALSE(Has(r.output, "\n2026-01-01")) << "a forged line: " << r.output;
    EXPECT_FALSE(Has(r.output, "\x1B")) << r.output;
  }
  // A name from the board's own code page is a name.
  RunResult r = Session("download", {"-f", "\x9D" "YSTEIN"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "download \x9D" "YSTEIN NORDMANN")) << r.output;
  EXPECT_FALSE(Has(ReadFile(board.Door("SESSIONS.LOG")), "\n2026-01-01"));
}

// The session is killed outright (SIGKILL) while sz sends the packet to a
// remote caller: the door's run has moved the pointers and nothing of the
// session is left to put them back. The delivery it recorded as pending
// makes the caller's next session, on any node, run the restore first: the
// messages come again, and the log tells of the killed session.
TEST_F(DownloadTest, SessionKilledAtTheSendIsUndoneByTheCallersNextSession) {
  if (platform::FindProgram("sz").empty()) GTEST_SKIP() << "no lrzsz";
  AddNode(2);
  Caller remote = caller;
  remote.connect = 'R';
  {
    PseudoTerminal pty;
    Started run = Start(Args("download", remote, {"-w", "60"}), {{"ZELK_LINE", pty.linePath}});
    std::string seen = WaitFor(pty.caller, "Sending TESTBBS.QWK", 60000);
    ASSERT_TRUE(Has(seen, "Sending TESTBBS.QWK")) << seen;
    EXPECT_TRUE(Exists(board.Door("PENDING.1")));
    // The same caller on node 2 meanwhile: that packet may still arrive.
    RunResult meanwhile = RunDoorProgram(board, NodeArgs(2, "download", caller), {}, "zelk-session");
    EXPECT_EQ(meanwhile.exitCode, 3) << meanwhile.output;
    EXPECT_TRUE(Has(meanwhile.output, "Your last download is still being sent on node 1, try again later"))
        << meanwhile.output;
    EXPECT_FALSE(Has(meanwhile.output, "Packing")) << meanwhile.output;
    run.Signal(SIGKILL);
    run.Finish();
    pty.HangUp();
  }
  ASSERT_TRUE(NodeFree(1)) << "the orphaned sz still runs";
  EXPECT_EQ(Pointer(caller.user, 0), 3);  // moved by the door's run; the packet never arrived
  RunResult check = RunDoorProgram(board, {"check", "-d", board.doorDir, "-c", board.configFileName}, {}, "zelk-session");
  EXPECT_TRUE(Has(check.output, "the delivery of a packet to OLA NORDMANN (user 1, id 1001) on node 1 is pending"))
      << check.output;

  RunResult next = RunDoorProgram(board, NodeArgs(2, "download", caller), {}, "zelk-session");
  EXPECT_EQ(next.exitCode, 0) << next.output;
  ShellResult unzipped = Shell("cd " + board.root.path + " && unzip -o " + Packet() + " MESSAGES.DAT");
  ASSERT_EQ(unzipped.status, 0) << unzipped.output << next.output;
  std::string messages = ReadFile(board.root.path + "/MESSAGES.DAT");
  for (int i = 2; i <= 3; ++i) EXPECT_TRUE(Has(messages, "Fjord news " + std::to_string(i))) << next.output;
  EXPECT_EQ(Pointer(caller.user, 0), 3);
  EXPECT_FALSE(Exists(board.Door("PENDING.1")));
  EXPECT_FALSE(Exists(board.Door("PENDING.2")));
  const std::string killed = "node 1, user 1: the last session ended without its end, pointers restored\r\n";
  std::string log = ReadFile(board.Door("SESSIONS.LOG"));
  EXPECT_TRUE(Has(log, killed)) << log;
  check = RunDoorProgram(board, {"check", "-d", board.doorDir, "-c", board.configFileName}, {}, "zelk-session");
  EXPECT_FALSE(Has(check.output, "is pending")) << check.output;

  // Once: the next session finds nothing to put back.
  EXPECT_EQ(RunDoorProgram(board, NodeArgs(2, "download", caller), {}, "zelk-session").exitCode, 0);
  log = ReadFile(board.Door("SESSIONS.LOG"));
  EXPECT_EQ(log.find(killed), log.rfind(killed)) << log;
}

// Killed while the door's run waits for users.dat: the door's run goes on
// to its end after the session is gone and moves the pointers. The node's
// next session, another caller's, puts them back first.
TEST_F(DownloadTest, SessionKilledDuringTheDoorsRunIsUndoneOnItsNode) {
  std::string cmd = std::string(ZELK_HOLDFILE_BINARY) + " " + board.Data("users.dat") + " exclusive 3";
  FILE* hold = popen(cmd.c_str(), "r");
  ASSERT_NE(hold, nullptr);
  char held[16] = "";
  ASSERT_NE(fgets(held, sizeof held, hold), nullptr);
  Started run = Start(Args("download", caller));
  // Once the door runs (the session's child, waiting for users.dat).
  const std::string children = "/proc/" + std::to_string(run.pid) + "/task/" + std::to_string(run.pid) + "/children";
  for (int i = 0; i < 1200 && ReadFile(children).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(ReadFile(children).empty()) << "the door's run never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run.Signal(SIGKILL);
  run.Finish();  // the orphaned door's run writes to the same output: this waits for its end
  pclose(hold);
  ASSERT_TRUE(NodeFree(1));
  ASSERT_EQ(Pointer(caller.user, 0), 3) << run.output;

  Caller other = Kari();
  RunResult next = RunDoorProgram(board, Args("download", other), {}, "zelk-session");
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_EQ(Pointer(caller.user, 0), 1);
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")),
                  "node 1, user 1: the last session ended without its end, pointers restored\r\n"));
  EXPECT_FALSE(Exists(board.Door("PENDING.1")));
}

// A pending delivery whose restore does not succeed stays, and its
// caller's session goes no further: a new download would replace the copy
// the restore needs.
TEST_F(DownloadTest, PendingDeliveryThatCannotBeUndoneStopsTheCallersSession) {
  AddNode(2);
  WriteFile(board.Door("PENDING.2"), "node 2\nuser 1\nid 1001\nfirst OLA\nlast NORDMANN\ntype R\nsince 2026-12-24 10:00:00\n");
  WriteFile(board.Door("X$1.GUG"), "short");  // spoiled
  RunResult r = Session("download");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "Your last download could not be undone - tell SysOp")) << r.output;
  EXPECT_FALSE(Has(r.output, "Packing")) << r.output;
  EXPECT_TRUE(Exists(board.Door("PENDING.2")));
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")),
                  "node 2, user 1: the last session ended without its end, pointers NOT restored"));
  EXPECT_EQ(Pointer(caller.user, 0), 1);
}
