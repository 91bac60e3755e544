// Whole upload runs of the door program: the reply packet in repDir, the
// message base, the caller's records written back and repDir emptied.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "common/bytes.h"
#include "hostdata/message_base.h"
#include "platform/directory.h"
#include "qwk/pointer_file.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Gives each test a fresh board whose conference 0 holds one message, number 1, and an existing
// but empty reply directory. A test then puts its packet there, runs the door program and reads
// the files back.
struct UploadRun : ::testing::Test {
  Board board;
  Caller caller;

  void SetUp() override {
    MakeBoard(board, 1);
    InstallProgram(board, ZELK_BINARY);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    ConferenceWriter w;
    OpenConference(w, board, 0);
    BulkMessage m;
    // The first line is a hidden one with the sender's full name. The run is expected to show this
    // name as the receiver of the answer, although the packet only says "KARI HANSEN".
    m.from = 2, m.subject = "Question", m.lines = {"\x1E" "Kari Hansen-Berg", "What now?"};
    AddMessage(w, m);
    CloseConference(w);
    std::filesystem::create_directories(board.RepDir());
  }

  // Records are 1024 bytes and n is the record's position, so user 1 starts at byte 1024. The file
  // must hold at least n + 1 records, as the copy does not check its length.
  hostdata::UserRecord StoredUser(int n) {
    std::string users = ReadFile(board.Data("users.dat"));
    hostdata::UserRecord u;
    std::copy_n(users.data() + 1024 * n, 1024, reinterpret_cast<char*>(u.raw.data()));
    return u;
  }
  std::string Packet() { return board.RepDir() + "TESTBBS.MSG"; }
};

}  // namespace

TEST_F(UploadRun, RepliesArePostedRecordsWrittenBackAndTheWorkDirectoryEmptied) {
  // The packet mixes three kinds of message: an answer to message 1, a message for conference 1,
  // and a command addressed to ZELK. The command is counted separately and is not posted.
  RepMessage answer;
  answer.to = "KARI HANSEN";
  answer.reference = "       1";
  answer.subject = "Re: Question";
  answer.text = RepText({"Read the manual."});
  RepMessage local;
  local.conference = 1;
  local.text = RepText({"Hello LOCAL"});
  RepMessage command;
  command.to = "ZELK";
  command.text = RepText({"HELP"});
  WriteFile(Packet(), RepPacketBytes("TESTBBS", {answer, local, command}));
  // The packet's file time matters: it has to end up in the caller's door record, and the second
  // run below depends on it.
  const uint32_t stamp = 0x5A8C6000;
  platform::SetFileDosTime(Packet(), stamp);
  // The reader sent the pointer file back: conference 2 starts over at 0.
  hostdata::UserRecord before = StoredUser(1);
  before.SetLastRead(2, 0);
  before.SetLastRead(1, 0xFFFF);  // the reply to LOCAL joins it again
  auto ptr = qwk::PointerFileBytes(before);
  WriteFile(board.RepDir() + "TESTBBS.PTR", std::string(ptr.begin(), ptr.end()));
  // The stored record gets 9 for conference 2 while the pointer file says 0. Finding 0 after the
  // run therefore shows that the value came from the pointer file.
  hostdata::UserRecord changed = StoredUser(1);
  changed.SetLastRead(2, 9);
  PutUser(board, 1, changed);

  RunResult r = RunDoorProgram(board, RunArguments(board, "REP", caller));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << ReadFile(board.Door("ZELKERR.1"));
  EXPECT_NE(r.output.find("Ok, message pointers reset."), std::string::npos) << r.output;
  // The last column is the number the message received: 2 behind the question in MAIN, but 1 in
  // LOCAL.
  EXPECT_NE(r.output.find("    1  Kari Hansen-Berg           MAIN                              2"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("    2  All                        LOCAL                             1"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Messages Installed :   2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Command Messages   :   1"), std::string::npos) << r.output;

  // The base: the answer is linked to the question.
  std::string index = ReadFile(board.Data("MINDEX.00"));
  // Two entries of two bytes: the question and its answer.
  ASSERT_EQ(index.size(), 4u);
  std::string headers = ReadFile(board.Data("MESSAGE.00"));
  ASSERT_GE(headers.size(), 124u);
  hostdata::MessageHeader question, reply;
  std::copy_n(headers.data(), 62, reinterpret_cast<char*>(question.raw.data()));
  std::copy_n(headers.data() + 62, 62, reinterpret_cast<char*>(reply.raw.data()));
  // The link must exist in both directions: the question points to message 2, and message 2 names
  // 1 as the message it answers.
  EXPECT_EQ(question.FirstReply(), 2);
  EXPECT_EQ(reply.ReplyTo(), 1);
  EXPECT_EQ(reply.ToUser(), 2);
  EXPECT_EQ(reply.FromUser(), 1);
  EXPECT_EQ(reply.LineCount(), -1);

  // The records: messages written, pointers from the pointer file, the join,
  // the packet's stamp.
  hostdata::UserRecord after = StoredUser(1);
  // Two, not three, because the command message does not count as written.
  EXPECT_EQ(after.MessagesWritten(), before.MessagesWritten() + 2);
  EXPECT_EQ(after.LastRead(2), 0);
  EXPECT_NE(after.LastRead(1), 0xFFFF);
  std::string door = ReadFile(board.Door("ZELKUSER.DAT"));
  ASSERT_EQ(door.size(), 137u);
  EXPECT_EQ(common::Get32(reinterpret_cast<const uint8_t*>(door.data()) + 14), stamp);
  EXPECT_TRUE(platform::FindFiles(board.RepDir() + "*.*").empty());
  EXPECT_FALSE(Exists(board.Door("ZR1.JNL")));  // the import's journal is done with

  // The same packet again is refused.
  WriteFile(Packet(), RepPacketBytes("TESTBBS", {answer}));
  platform::SetFileDosTime(Packet(), stamp);
  r = RunDoorProgram(board, RunArguments(board, "REP", caller));
  EXPECT_NE(r.output.find("ZELK does not allow messages to be installed twice!"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(board.Data("MINDEX.00")).size(), 4u);
}

// Under a file size limit the write that would pass it fails: the run ends
// as a file write error, reported, with what the caller was shown so far.
TEST_F(UploadRun, AFileSizeLimitEndsTheRunAsAWriteError) {
  // The padding brings the text file above 20000 bytes, beyond the 16384 set below, so adding the
  // reply's text must fail. It has to be written before the limit applies.
  WriteFile(board.Data("MTEXT.00"), ReadFile(board.Data("MTEXT.00")) + std::string(20000, ' '));
  RepMessage reply;
  reply.text = RepText({"Over the limit"});
  WriteFile(Packet(), RepPacketBytes("TESTBBS", {reply}));
  WriteFile(board.mbbs.AuditTrailName(), "");
  const std::string output = board.root.File("OUTPUT");
  // The statement runs in a child process, so the limit cannot affect the other tests, while the
  // door program started from there inherits it. Variables set in the child are lost to the
  // parent, which is why the output travels through a file; that file is under the limit too.
  EXPECT_EXIT(
      {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 16384;
        setrlimit(RLIMIT_FSIZE, &limit);
        RunResult r = RunDoorProgram(board, RunArguments(board, "REP", caller));
        WriteFile(output, r.output);
        std::exit(r.exitCode);
      },
      ::testing::ExitedWithCode(1), "");
  const std::string shown = ReadFile(output);
  // The heading of the message list must be there, so what was shown before the failure is not
  // lost.
  EXPECT_NE(shown.find("Msg #  Receiver"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Could not write file #2"), std::string::npos) << shown;
  ASSERT_TRUE(Exists(board.Door("ZELKERR.1")));
  EXPECT_NE(ReadFile(board.Door("ZELKERR.1")).find("Could not write file #2"), std::string::npos);
  EXPECT_NE(AuditText(board).find("ZELK: "), std::string::npos) << AuditText(board);
}
