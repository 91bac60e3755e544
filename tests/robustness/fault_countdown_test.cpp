// The fault countdown: a run in which the n-th file operation fails, for
// n = 1, 2, ... until a run passes with no fault left to fire. A failing
// write writes nothing, so each n leaves the files as a process killed just
// before that operation would. After every n the message base is sound, the
// caller's records are either as before or completely written, and the same
// upload sent again posts each reply exactly once. The kill loops end the
// process instead, just before its n-th change of the disk, and compare the
// board after the packet is sent again with the board of a run nobody
// killed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "commands/command_messages.h"
#include "common/bytes.h"
#include "extras/file_base.h"
#include "hostdata/conferences.h"
#include "hostdata/user_base.h"
#include "platform/directory.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "rep/reply_packet.h"
#include "session/flow.h"
#include "session/start.h"
#include "tests/support/base_check.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/door_child.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPacketStamp = 0x5A8C6000;
constexpr int kConferences = 2;

// Where the countdown starts: with the run, or at its end (the write-back).
enum class From { Start, EndOfRun };

long faultAt = 0;

// An upload or download run as the door's main block runs it, with the
// countdown set just before the end of the run.
int RunWithFaultyEnd(int argc, char** argv) {
  platform::IgnoreBreakAndBrokenLine();
  session::SetCommandLine(argc, argv);
  switch (session::StartSession()) {
    case session::RepSession:
      rep::ImportReplyPacket(commands::kReplyCommands);
      break;
    default:
      return 0;
  }
  platform::FailFileOperation(faultAt, platform::kDosFileNotFound);
  session::EndSession();
  return 0;
}

struct Countdown : ::testing::Test {
  Board board;
  Caller caller;
  TempDir pristine;
  std::vector<RepMessage> replies;
  std::vector<std::string> markers;  // one text line that only reply i has
  std::vector<std::string> doorMarkers;  // the same for door messages of commands
  std::string upload;                    // a file sent with UL
  int32_t writtenBefore = 0;         // the caller's count of messages written

  void SetUp() override {
    MakeBoard(board, 1);
    InstallProgram(board, ZELK_BINARY);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    for (int c = 0; c < kConferences; ++c) {
      ConferenceWriter w;
      OpenConference(w, board, c);
      for (int i = 1; i <= 3; ++i) {
        BulkMessage m;
        m.from = 2;
        m.subject = "Seed " + std::to_string(i);
        m.lines = {"\x1E" "Kari Hansen-Berg", "Seed text " + std::to_string(i)};
        if (i == 3) m.replyTo = 1;
        AddMessage(w, m);
      }
      CloseConference(w);
    }
    WriteFile(board.mbbs.AuditTrailName(), "");
    fs::create_directories(board.RepDir());
  }

  // A reply to message 1 of MAIN, linked into its chain.
  void AddAnswer(const std::string& text) {
    RepMessage answer;
    answer.to = "KARI HANSEN";
    answer.reference = "1";
    answer.subject = "Re: Seed 1";
    answer.text = RepText({text});
    AddReply(answer, text);
  }
  // An answer, a message to all in LOCAL, and a command message.
  void UsualReplies() {
    AddAnswer("Answer one");
    RepMessage local;
    local.conference = 1;
    local.text = RepText({"To all of LOCAL"});
    AddReply(local, "To all of LOCAL");
    RepMessage command;
    command.to = "ZELK";
    command.text = RepText({"NOTAWAY"});
    replies.push_back(command);
  }
  void AddReply(const RepMessage& m, const std::string& marker) {
    replies.push_back(m);
    markers.push_back(marker);
  }
  void WritePacket() {
    const std::string packet = board.RepDir() + "TESTBBS.MSG";
    WriteFile(packet, RepPacketBytes("TESTBBS", replies));
    platform::SetFileDosTime(packet, kPacketStamp);
  }

  // The whole board as it is now, to come back to before every n.
  void Keep() { fs::copy(board.root.path, pristine.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks); }
  void Restore() {
    for (const auto& e : fs::directory_iterator(board.root.path)) fs::remove_all(e.path());
    fs::copy(pristine.path, board.root.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (Exists(board.RepDir() + "TESTBBS.MSG")) platform::SetFileDosTime(board.RepDir() + "TESTBBS.MSG", kPacketStamp);
  }

  // Runs the door in a child of this process with the countdown at n; true
  // when the fault fired.
  bool RunFaulted(const std::string& kind, long n, From from) {
    auto arm = [n, from] {
      faultAt = n;
      if (from == From::Start) platform::FailFileOperation(n, platform::kDosFileNotFound);
    };
    DoorChildEnd end =
        RunDoorInChild(board, kind, caller, arm, from == From::Start ? session::RunZelk : RunWithFaultyEnd);
    EXPECT_TRUE(end.EndedInOrder()) << "n = " << n << ", status " << end.status;
    return end.fired;
  }

  std::string UserBytes() { return ReadFile(board.Data("users.dat")).substr(hostdata::kUserRecordSize, hostdata::kUserRecordSize); }
  // The door record without the times a run puts in (the last run, the
  // scan dates).
  std::string DoorBytes() {
    std::string d = ReadFile(board.Door("ZELKUSER.DAT")).substr(0, hostdata::kDoorUserRecordSize);
    for (size_t at : {hostdata::door::kLastFileScan, hostdata::door::kLastRun, hostdata::door::kLastBulletinScan})
      d.replace(at, 4, 4, '\0');
    return d;
  }
  void ExpectSoundBase(long n) {
    for (int c = 0; c < kConferences; ++c) {
      BaseCheck base = CheckMessageBase(board, c, true);
      EXPECT_TRUE(base.errors.empty()) << "n = " << n << ": " << base.errors.front();
    }
  }
  // Each record either untouched or as a run without fault writes it.
  void ExpectRecords(long n, const std::string& userBefore, const std::string& userAfter,
                     const std::string& doorBefore, const std::string& doorAfter) {
    std::string user = UserBytes(), door = DoorBytes();
    EXPECT_TRUE(user == userBefore || user == userAfter) << "n = " << n << ": the user record is half written";
    EXPECT_TRUE(door == doorBefore || door == doorAfter) << "n = " << n << ": the door record is half written";
  }
  // The same packet once more, without a fault: afterwards each reply is in
  // the base exactly once.
  void ExpectEachReplyOnceAfterResend(long n) {
    const std::string packet = board.RepDir() + "TESTBBS.MSG";
    // The caller sends the whole packet again, files and all.
    for (const auto& e : fs::directory_iterator(pristine.path + board.RepDir().substr(board.root.path.size())))
      fs::copy_file(e.path(), board.RepDir() + e.path().filename().string(), fs::copy_options::overwrite_existing);
    platform::SetFileDosTime(packet, kPacketStamp);
    fs::remove(board.Door("ZELKERR.1"));
    RunResult r = RunDoorProgram(board, RunArguments(board, "REP", caller));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << "n = " << n << "\n" << r.output;
    std::vector<int> found(markers.size(), 0);
    for (int c = 0; c < kConferences; ++c) {
      BaseCheck base = CheckMessageBase(board, c, true);
      EXPECT_TRUE(base.errors.empty()) << "n = " << n << " after the resend: " << base.errors.front();
      // An answer stopped before its link gets it when the packet comes again.
      EXPECT_EQ(base.unlinkedAnswers, 0u) << "n = " << n << ", conference " << c;
      for (const std::string& text : base.texts)
        for (size_t i = 0; i < markers.size(); ++i)
          if (text.find(markers[i]) != std::string::npos) ++found[i];
    }
    for (size_t i = 0; i < markers.size(); ++i)
      EXPECT_EQ(found[i], 1) << "n = " << n << ": reply " << i + 1 << "\n" << r.output;
    for (const std::string& marker : doorMarkers) {
      int count = 0;
      for (int c = 0; c < kConferences; ++c)
        for (const std::string& text : CheckMessageBase(board, c, true).texts)
          if (text.find(marker) != std::string::npos) ++count;
      EXPECT_EQ(count, 1) << "n = " << n << ": " << marker << "\n" << r.output;
    }
    if (!upload.empty()) {
      // Listed once; or, where a failed copy was refused in a run that went
      // on to its end, neither listed nor left behind.
      const std::string index = ReadFile(board.Data("filind"));
      int listed = 0;
      for (size_t at = 0; at + 1 < index.size(); at += 2)
        if (common::Get16(reinterpret_cast<const uint8_t*>(index.data() + at)) == hostdata::FileNameHash(upload))
          ++listed;
      EXPECT_LE(listed, 1) << "n = " << n << ": one file record\n" << r.output;
      EXPECT_EQ(Exists(board.root.path + "/upload/" + upload), listed == 1) << "n = " << n << "\n" << r.output;
    }
    hostdata::UserRecord u;
    const std::string user = UserBytes();
    std::copy(user.begin(), user.end(), u.raw.begin());
    EXPECT_EQ(u.MessagesWritten(), writtenBefore + static_cast<int32_t>(markers.size()))
        << "n = " << n << ": each reply counted once";
    if (!doorMarkers.empty()) {
      EXPECT_NE(u.ResumeMessage(), 0) << "n = " << n;
    }
  }

  // The loop over an upload run; the number of crash points reached.
  long UploadLoop(From from) {
    WritePacket();
    Keep();
    const std::string userBefore = UserBytes(), doorBefore = DoorBytes();
    hostdata::UserRecord u;
    std::copy(userBefore.begin(), userBefore.end(), u.raw.begin());
    writtenBefore = u.MessagesWritten();
    EXPECT_FALSE(RunFaulted("REP", 0, from));
    const std::string userAfter = UserBytes(), doorAfter = DoorBytes();
    long n = 1;
    for (; n < 5000; ++n) {
      Restore();
      if (!RunFaulted("REP", n, from)) break;
      ExpectSoundBase(n);
      ExpectRecords(n, userBefore, userAfter, doorBefore, doorAfter);
      ExpectEachReplyOnceAfterResend(n);
      if (HasFailure()) break;
    }
    return n - 1;
  }
};

size_t FirstDifference(const std::string& a, const std::string& b) {
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(std::min(a.size(), b.size())), b.begin()).first - a.begin());
}

void Report(const char* loop, long points) {
  std::printf("%s: %ld crash points\n", loop, points);
  ::testing::Test::RecordProperty("crash_points", static_cast<int>(points));
}

}  // namespace

TEST_F(Countdown, PostingOneReplyWithAnAnswerLink) {
  AddAnswer("The only answer");
  long points = UploadLoop(From::Start);
  Report("posting one reply with an answer link", points);
  EXPECT_GT(points, 10);
}

TEST_F(Countdown, AWholeUploadRun) {
  UsualReplies();
  long points = UploadLoop(From::Start);
  Report("a whole upload run", points);
  EXPECT_GT(points, 20);
}

// Commands whose effect lies outside the caller's records, cut off at every
// point: sent again, the resum\x8A is posted once and the upload listed once.
TEST_F(Countdown, CommandsWithAnEffectOnTheDisk) {
  RepMessage resume;
  resume.to = "ZELK";
  resume.subject = "RESUME";
  resume.text = RepText({"Resume marker line"});
  replies.push_back(resume);
  doorMarkers.push_back("Resume marker line");
  upload = "NEW.ZIP";
  WriteFile(board.RepDir() + upload, std::string(3000, 'u'));
  RepMessage ul;
  ul.to = "ZELK";
  ul.subject = "UL";
  ul.text = RepText({"NAME: NEW.ZIP", "DESC: Tools for the fjord"});
  replies.push_back(ul);
  long points = UploadLoop(From::Start);
  Report("commands with an effect on the disk", points);
  EXPECT_GT(points, 20);
}

TEST_F(Countdown, TheEndOfRunWriteBack) {
  UsualReplies();
  long points = UploadLoop(From::EndOfRun);
  Report("the end-of-run write-back", points);
  EXPECT_GE(points, 4);  // the two records read and written, and the journal
}

// A kill before every change an upload run makes to the disk, the same
// packet sent again after each: the board ends as one run that nobody
// killed leaves it.
struct KillCountdown : Countdown {
  static constexpr int kInfoConference = 2;

  std::filesystem::path here;

  void SetUp() override {
    Countdown::SetUp();
    board.mbbs.SetConferenceFlags(kInfoConference, hostdata::kConfFileInfo);
    WriteMbbsConfig(board);
    // The node's command stack lies in the current directory, as in the
    // door's. (A stacked command cut off between its line and the journal's
    // entry is stacked again: the stack is not compared.)
    std::error_code ec;
    here = fs::current_path(ec);  // empty where an earlier test's board has gone
    fs::current_path(board.doorDir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(here.empty() ? fs::temp_directory_path() : here, ec);
  }

  // What the runs leave, without the times they put in: each conference's
  // messages with their texts, the caller's two records, the file base and
  // the upload directory.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> s;
    for (int c = 0; c <= kInfoConference; ++c) {
      BaseCheck base = CheckMessageBase(board, c, true);
      for (const std::string& e : base.errors) s["conference " + std::to_string(c) + " error"] += e + "\n";
      for (size_t i = 0; i < base.headers.size(); ++i) {
        std::string h(base.headers[i].raw.begin(), base.headers[i].raw.end());
        h.replace(hostdata::msg::kWritten, 6, 6, '\0');
        h.replace(hostdata::msg::kTextOffset, 6, 6, '\0');
        s["conference " + std::to_string(c) + " message " + std::to_string(i + 1)] = h + base.texts[i];
      }
    }
    s["users.dat"] = UserBytes();
    s["ZELKUSER.DAT"] = DoorBytes();
    const std::string fildir = ReadFile(board.Data("fildir"));
    for (size_t at = 0; at < fildir.size(); at += extras::kFileRecordSize) {
      std::string r = fildir.substr(at, extras::kFileRecordSize);
      if (r.size() > extras::fil::kUploaded + 6) r.replace(extras::fil::kUploaded, 6, 6, '\0');
      s["fildir " + std::to_string(at / extras::kFileRecordSize)] = r;
    }
    s["filind"] = ReadFile(board.Data("filind"));
    s["filfat"] = ReadFile(board.Data("filfat"));
    for (const auto& e : fs::directory_iterator(board.root.path + "/upload"))
      s["upload/" + e.path().filename().string()] = ReadFile(e.path().string());
    return s;
  }

  // Runs the door in a child with a kill before its n-th change of the
  // disk; true when the kill came.
  bool RunKilled(long n) {
    const int status =
        RunDoorInChild(board, "REP", caller, [n] { platform::KillAtFileChange(n); }, session::RunZelk).status;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "n = " << n << ", status " << status;
    return false;
  }

  void Resend() {
    for (const auto& e : fs::directory_iterator(pristine.path + board.RepDir().substr(board.root.path.size())))
      fs::copy_file(e.path(), board.RepDir() + e.path().filename().string(), fs::copy_options::overwrite_existing);
    platform::SetFileDosTime(board.RepDir() + "TESTBBS.MSG", kPacketStamp);
    RunResult r = RunDoorProgram(board, RunArguments(board, "REP", caller));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    lastOutput = r.output;
  }

  // The caller on another node between the kill and the resend: a message
  // written and one read there.
  void AnotherNodeWrites() {
    std::string users = ReadFile(board.Data("users.dat"));
    hostdata::UserRecord u;
    std::copy_n(users.begin() + hostdata::kUserRecordSize, hostdata::kUserRecordSize, u.raw.begin());
    u.AddToCounter(hostdata::user::kMessagesWritten, 1);
    u.AddToCounter(hostdata::user::kMessagesRead, 1);
    std::copy(u.raw.begin(), u.raw.end(), users.begin() + hostdata::kUserRecordSize);
    WriteFile(board.Data("users.dat"), users);
  }

  // The kill loop; the number of crash points.
  long KillLoop(bool anotherNodeBetween = false) {
    WritePacket();
    Keep();
    EXPECT_FALSE(RunKilled(0));
    if (anotherNodeBetween) AnotherNodeWrites();
    const std::map<std::string, std::string> unkilled = Snapshot();
    long n = 1;
    for (; n < 5000; ++n) {
      Restore();
      if (!RunKilled(n)) break;
      if (anotherNodeBetween) AnotherNodeWrites();
      Resend();
      const std::map<std::string, std::string> after = Snapshot();
      for (const auto& [what, bytes] : unkilled) {
        auto it = after.find(what);
        EXPECT_TRUE(it != after.end() && it->second == bytes)
            << "n = " << n << ": " << what
            << (it == after.end() ? std::string(" is missing") : " differs from byte " + std::to_string(FirstDifference(it->second, bytes)))
            << "\n" << (it == after.end() || it->second.size() > 200 ? std::string() : "[" + it->second + "] instead of [" + bytes + "]\n") << lastOutput;
      }
      for (const auto& [what, bytes] : after)
        EXPECT_TRUE(unkilled.contains(what)) << "n = " << n << ": " << what << " is one too many\n" << lastOutput;
      if (HasFailure()) break;
    }
    return n - 1;
  }

  std::string lastOutput;
};

// A UL with a file-info message, a RESUME, command messages and replies.
TEST_F(KillCountdown, AnUploadRunWithAFileAndCommands) {
  UsualReplies();
  RepMessage commands;
  commands.to = "ZELK";
  commands.text = RepText({"LIMIT MSG 50", "MSG 3", "DROP NORDIC"});
  replies.push_back(commands);
  RepMessage resume;
  resume.to = "ZELK";
  resume.subject = "RESUME";
  resume.text = RepText({"Resume marker line"});
  replies.push_back(resume);
  upload = "UPS.TXT";
  WriteFile(board.RepDir() + upload, std::string(20000, 'u'));
  RepMessage ul;
  ul.to = "ZELK";
  ul.subject = "UL";
  ul.text = RepText({"NAME: UPS.TXT", "DESC: Power for the fjord", "", "What the file holds", "and more"});
  replies.push_back(ul);
  AddAnswer("Answer two");
  long points = KillLoop();
  Report("a kill before each change of an upload run", points);
  EXPECT_GT(points, 30);
}

// The same with the caller's user record changed on another node after
// each kill: the resend still counts each reply once, whether or not the
// killed run's write-back got in.
TEST_F(KillCountdown, TheCallersRecordChangedBeforeTheResend) {
  UsualReplies();
  AddAnswer("Answer two");
  long points = KillLoop(true);
  Report("a kill before each change, the caller's record changed before the resend", points);
  EXPECT_GT(points, 10);
}

TEST_F(Countdown, AWholeDownloadRun) {
  hostdata::UserRecord u = BulkUser("OLA NORDMANN");
  for (int c = 0; c < kConferences; ++c) Join(u, c, 0);
  PutUser(board, 1, u);
  Keep();
  const std::string userBefore = UserBytes(), doorBefore = DoorBytes();
  EXPECT_FALSE(RunFaulted("QWK", 0, From::Start));
  const std::string userAfter = UserBytes(), doorAfter = DoorBytes();
  ASSERT_NE(userAfter, userBefore);  // the pointers moved
  long n = 1;
  for (; n < 5000; ++n) {
    Restore();
    if (!RunFaulted("QWK", n, From::Start)) break;
    ExpectSoundBase(n);
    ExpectRecords(n, userBefore, userAfter, doorBefore, doorAfter);
    if (HasFailure()) break;
  }
  Report("a whole download run", n - 1);
  EXPECT_GT(n - 1, 20);
}
