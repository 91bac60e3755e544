// The message base: the text offset real, the index search, appends under
// the two locks and the answer chain, also with eight writers at once.
#include "hostdata/message_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "common/bytes.h"
#include "common/text.h"
#include "console/host_files.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "hostdata/door_user.h"
#include "hostdata/user_record.h"
#include "platform/files.h"
#include "session/session_context.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::hostdata;
using namespace zelk::testing;

// posix_spawn takes the environment as an argument; the writers started below get that of this
// process.
extern char** environ;

namespace {

TEST(Real48, EncodesTheBoardsOffsets) {
  // The first byte is the exponent, with 0x81 for 2^0; the other five hold the fraction, lowest
  // byte first, without its leading 1. For example, 1000 is 1.953125 * 2^9: the exponent is 0x81 +
  // 9 = 0x8A, and 0.953125 * 128 = 122 = 0x7A goes into the last byte.
  struct Case {
    uint64_t value;
    Real48 bytes;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0}},
      {1, {0x81, 0, 0, 0, 0, 0}},
      {128, {0x88, 0, 0, 0, 0, 0}},
      {1000, {0x8A, 0, 0, 0, 0, 0x7A}},
      {3, {0x82, 0, 0, 0, 0, 0x40}},
      {0xFFFFFFFFu, {0xA0, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeReal48(c.value), c.bytes) << c.value;
    EXPECT_EQ(DecodeReal48(c.bytes.data()), c.value) << c.value;
  }
  // Whole numbers are exact up to 2^39, beyond 32 bits as well.
  for (uint64_t v : {uint64_t{1} << 32, (uint64_t{1} << 39) - 1, uint64_t{1} << 39, uint64_t{123456789012}})
    EXPECT_EQ(DecodeReal48(EncodeReal48(v).data()), v) << v;
  // The fixed seed gives the same ten thousand values on each run, so a failure can be repeated.
  std::mt19937 random(1);
  for (int i = 0; i < 10000; ++i) {
    uint32_t v = random();
    MessageHeader h;
    h.SetTextOffset(v);
    ASSERT_EQ(h.TextOffset(), v);
  }
  // Fractions are truncated, negatives are no offset.
  Real48 oneAndAHalf{0x81, 0, 0, 0, 0, 0x40};
  EXPECT_EQ(DecodeReal48(oneAndAHalf.data()), 1u);
  Real48 half{0x80, 0, 0, 0, 0, 0};
  EXPECT_EQ(DecodeReal48(half.data()), 0u);
  // The top bit of the last byte is the sign, so this is 1 with a minus and decodes to 0.
  Real48 minusOne{0x81, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(DecodeReal48(minusOne.data()), 0u);
}

struct MessageBaseTest : ::testing::Test {
  Board board;
  void SetUp() override {
    MakeBoard(board);
    UseBoard(board);
    console::SetErrorLogName("ZELKERR.1");
    // Conference 0 starts empty, so the first Post there gets number 1 at position 0.
    for (const char* f : {"MINDEX.00", "MESSAGE.00", "MTEXT.00"}) WriteFile(board.Data(f), "");
  }
  // Replaces the whole index of a conference with these numbers, two bytes each with the low byte
  // first: 258 becomes 02 01. It touches neither headers nor texts, so it can also build an index
  // that does not fit them.
  void WriteIndex(int conf, std::vector<uint16_t> numbers) {
    std::string bytes;
    for (uint16_t n : numbers) bytes += std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    WriteFile(board.Data("MINDEX." + common::ZeroPad(conf, 2)), bytes);
  }
  // The links are set to kNoLink by hand because message numbers are compared against that value
  // when a chain is followed.
  static MessageHeader NewHeader(int16_t replyTo = kNoLink) {
    MessageHeader h;
    h.SetToUser(-1);
    h.SetReplyTo(replyTo);
    h.SetFirstReply(kNoLink);
    h.SetNextReply(kNoLink);
    return h;
  }
  // Posts the way a writer must: the text goes first, because the header carries the offset that
  // AppendMessageText returns. The number is not set here; AppendMessageHeader hands it out and
  // returns it, and with replyTo given it also links the message into the chain of its parent.
  uint16_t Post(int conf, const std::string& line, int16_t replyTo = kNoLink) {
    std::string counted = CountedLines({line});
    MessageHeader h = NewHeader(replyTo);
    h.SetSubject(line);
    h.SetTextOffset(AppendMessageText(*session::ctx.board, conf, std::span(reinterpret_cast<const uint8_t*>(counted.data()), counted.size())));
    h.SetTextLength(static_cast<uint16_t>(counted.size()));
    return AppendMessageHeader(*session::ctx.board, conf, h);
  }
  // FindMessage gives the first entry at or above the number asked for, so for a number that is
  // missing this can be the header of a later message. Compare Number() where it matters.
  MessageHeader Header(int conf, uint16_t number) {
    int32_t p = FindMessage(*session::ctx.board, number, conf);
    EXPECT_GE(p, 0) << number;
    return ReadMessageHeader(*session::ctx.board, static_cast<uint32_t>(p), conf);
  }
};

TEST_F(MessageBaseTest, FindsByNumber) {
  EXPECT_EQ(MessageFileName(*session::ctx.board, MessageFile::Index, 7), board.Data("MINDEX.07"));
  EXPECT_EQ(MessageFileName(*session::ctx.board, MessageFile::Headers, 100), board.Data("MESSAGE.100"));
  EXPECT_EQ(MessageFileName(*session::ctx.board, MessageFile::Texts, 0), board.Data("MTEXT.00"));

  WriteIndex(1, {});
  EXPECT_EQ(FindMessage(*session::ctx.board, 1, 1), -1);
  MessageRange r = GetMessageRange(*session::ctx.board, 1);
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.last, 0);
  EXPECT_EQ(r.count, 0);

  WriteIndex(1, {1, 2, 5});
  // The answer is the position of the first number not below the one asked for: 3 is missing from
  // 1, 2, 5 and gives position 2, which is message 5. Past the last number there is nothing to
  // give, hence -1 for 6.
  struct Case {
    uint16_t number;
    int32_t position;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 2}, {6, -1}, {60000, -1}};
  for (const auto& c : cases) EXPECT_EQ(FindMessage(*session::ctx.board, c.number, 1), c.position) << c.number;
  r = GetMessageRange(*session::ctx.board, 1);
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.last, 5);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(AuditText(board), "");

  // The search starts near the end but never misses an earlier entry.
  std::vector<uint16_t> big;
  // The numbers run 10, 13, 16 and so on, so position and number lie far apart: 29998, the last
  // one, is at position 9996. The missing 11 leads to 13 at position 1.
  for (uint16_t n = 10; n < 30000; n += 3) big.push_back(n);
  WriteIndex(2, big);
  EXPECT_EQ(FindMessage(*session::ctx.board, 10, 2), 0);
  EXPECT_EQ(FindMessage(*session::ctx.board, 11, 2), 1);
  EXPECT_EQ(FindMessage(*session::ctx.board, big.back(), 2), static_cast<int32_t>(big.size() - 1));
}

TEST_F(MessageBaseTest, BrokenIndexIsReportedAndPassedOver) {
  // What the caller is shown goes to the session log as well.
  session::ctx.caller = std::make_unique<UserRecord>();
  session::ctx.doorUser = std::make_unique<DoorUserRecord>();
  session::ctx.doorUser->SetFileTypes(kTypeSessionLog);
  std::string log = board.root.File("SESSION.TXT");
  console::SetFileName(console::kSessionLogFile, log);
  ASSERT_EQ(platform::CreateFile(console::HostFile(console::kSessionLogFile), log, platform::Deny::None),
            platform::kDosOk);

  // Number 1 stands twice, so the index is not in rising order. Even 1 and 2, which are in it, are
  // then answered with -1, and each of the three lookups reports the fault once.
  WriteIndex(1, {1, 1, 2});
  for (uint16_t n : {1, 2, 3}) EXPECT_EQ(FindMessage(*session::ctx.board, n, 1), -1);
  console::CloseHostFile(console::kSessionLogFile);
  std::string record = "ZELK: Conf LOCAL has errors. Pack conference now!";
  // Audit entries are 72 characters wide, filled up with blanks and without line ends, so three
  // reports are simply three such blocks in a row.
  record.resize(72, ' ');
  EXPECT_EQ(AuditText(board), record + record + record);
  std::string line = "[Error in conference LOCAL! Please notify SysOp]\r\n";
  EXPECT_EQ(ReadFile(log), line + line + line);
  // The range is read as it is; a sound index of the same size is searched.
  EXPECT_EQ(GetMessageRange(*session::ctx.board, 1).last, 2);
  WriteIndex(1, {1, 2, 3});
  EXPECT_EQ(FindMessage(*session::ctx.board, 2, 1), 1);
}

TEST_F(MessageBaseTest, MissingIndexEndsTheRun) {
  std::filesystem::remove(board.Data("MINDEX.02"));  // test boards come with empty conference files
  // Unlike an empty index, which gives -1, a missing one ends the run.
  EXPECT_THROW(FindMessage(*session::ctx.board, 1, 2), platform::RunStopped);
  EXPECT_NE(ReadFile(board.Door("ZELKERR.1")).find("Could not open file #0"), std::string::npos);
}

TEST_F(MessageBaseTest, AppendsAndLinksAnswers) {
  EXPECT_EQ(Post(0, "first"), 1);
  EXPECT_EQ(Post(0, "second"), 2);
  MessageHeader h = Header(0, 2);
  EXPECT_EQ(h.Number(), 2);
  EXPECT_EQ(h.Subject(), "second");
  std::vector<uint8_t> text(h.TextLength());
  ASSERT_EQ(ReadMessageText(*session::ctx.board, 0, h.TextOffset(), text), text.size());
  EXPECT_EQ(std::string(text.begin(), text.end()), CountedLines({"second"}));

  // Answers to 1: its FirstReply, its own NextReply, then behind the last.
  uint16_t a = Post(0, "a", 1), b = Post(0, "b", 1), c = Post(0, "c", 1);
  // The answers are 3, 4 and 5. Message 1 points to 3 with FirstReply and to 4 with NextReply, and
  // 4 points to 5. The chain does not pass through 3, which therefore keeps no link of its own.
  EXPECT_EQ(Header(0, 1).FirstReply(), a);
  EXPECT_EQ(Header(0, 1).NextReply(), b);
  EXPECT_EQ(Header(0, b).NextReply(), c);
  EXPECT_EQ(Header(0, c).NextReply(), kNoLink);
  EXPECT_EQ(Header(0, a).NextReply(), kNoLink);
  EXPECT_EQ(GetMessageRange(*session::ctx.board, 0).count, 5);
  EXPECT_EQ(ReadFile(board.Data("MESSAGE.00")).size(), 5 * kMessageHeaderSize);
}

TEST_F(MessageBaseTest, BrokenChainEndsWhereTheLinkIsDangling) {
  uint16_t p = Post(0, "parent");
  uint16_t a = Post(0, "a", static_cast<int16_t>(p));
  uint16_t b = Post(0, "b", static_cast<int16_t>(p));
  // b's link names a message that is not there.
  std::string headers = ReadFile(board.Data("MESSAGE.00"));
  // Records lie in number order, so message b starts at (b - 1) * kMessageHeaderSize. With 999
  // leading nowhere, the chain counts as ended at b, and the next answer overwrites that link.
  common::Put16(reinterpret_cast<uint8_t*>(&headers[(b - 1) * kMessageHeaderSize + msg::kNextReply]), 999);
  WriteFile(board.Data("MESSAGE.00"), headers);
  uint16_t c = Post(0, "c", static_cast<int16_t>(p));
  EXPECT_EQ(Header(0, p).FirstReply(), a);
  EXPECT_EQ(Header(0, p).NextReply(), b);
  EXPECT_EQ(Header(0, b).NextReply(), c);

  // A chain in a circle is left as it is, and the message is still posted.
  headers = ReadFile(board.Data("MESSAGE.00"));
  // Now b points to itself, so a walk along the chain would not come to an end. The new answer d
  // gets its number but no link, and c, which has dropped out of the chain, gets none either.
  common::Put16(reinterpret_cast<uint8_t*>(&headers[(b - 1) * kMessageHeaderSize + msg::kNextReply]), b);
  WriteFile(board.Data("MESSAGE.00"), headers);
  uint16_t d = Post(0, "d", static_cast<int16_t>(p));
  EXPECT_EQ(Header(0, d).Number(), d);
  EXPECT_EQ(Header(0, b).NextReply(), b);
  EXPECT_EQ(Header(0, c).NextReply(), kNoLink);
}

TEST_F(MessageBaseTest, InterruptedWriterLeavesNoGapAndNoDoubleNumber) {
  Post(0, "one");
  Post(0, "two");
  // A writer stopped after its header: a record beyond the index.
  std::string headers = ReadFile(board.Data("MESSAGE.00"));
  // The index decides the next number, not the size of the header file. With two index entries the
  // new message is number 3 and takes the place of the stray third record, so the file ends up
  // with three headers, not four.
  WriteFile(board.Data("MESSAGE.00"), headers + std::string(kMessageHeaderSize, '\x55'));
  EXPECT_EQ(Post(0, "three"), 3);
  EXPECT_EQ(Header(0, 3).Subject(), "three");
  EXPECT_EQ(ReadFile(board.Data("MESSAGE.00")).size(), 3 * kMessageHeaderSize);

  // Fewer headers than index entries: the run ends, nothing is appended.
  WriteFile(board.Data("MESSAGE.00"), headers);
  std::string index = ReadFile(board.Data("MINDEX.00"));
  // Three index entries against two headers cannot be put right by overwriting, so the post stops
  // before the index grows.
  EXPECT_THROW(Post(0, "four"), platform::RunStopped);
  EXPECT_EQ(ReadFile(board.Data("MINDEX.00")), index);
  EXPECT_NE(ReadFile(board.Door("ZELKERR.1")).find("System error: Message integrity broken in conference (pack conf)"),
            std::string::npos);
}

TEST_F(MessageBaseTest, WaitsWhileAnotherNodeHoldsTheIndex) {
  Post(0, "one");
  for (const char* file : {"MINDEX.00", "MESSAGE.00"}) {
    FILE* holder = popen((std::string(ZELK_HOLDFILE_BINARY) + " " + board.Data(file) + " exclusive 1").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[16] = {};
    // Waits until the helper says it has the lock. Without this the post could run first, find the
    // file free and return at once.
    ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
    ASSERT_EQ(std::string(line), "held\n");
    int64_t start = platform::MonotonicMilliseconds();
    uint16_t n = Post(0, file);
    EXPECT_GE(platform::MonotonicMilliseconds() - start, 400) << file;
    EXPECT_EQ(Header(0, n).Subject(), file);
    // Waits for the helper to end, so its lock is gone before the next file has its turn. Each of
    // the two files must hold up a post on its own.
    pclose(holder);
  }
}

TEST_F(MessageBaseTest, ReceivedMarkTouchesOnlyItsByte) {
  Post(0, "one");
  uint16_t a = Post(0, "a", 1);
  EXPECT_TRUE(MarkMessageReceived(*session::ctx.board, 0, 0, 1));
  // Position 0 holds message 1, not 7, so nothing is marked. The number guards against marking
  // another message that has come to stand at that position.
  EXPECT_FALSE(MarkMessageReceived(*session::ctx.board, 0, 0, 7));
  MessageHeader h = Header(0, 1);
  EXPECT_EQ(h.Received(), 1);
  EXPECT_EQ(h.FirstReply(), a);
}

// Eight writers at once, each posting 500 messages, half of them answers.
TEST_F(MessageBaseTest, EightWritersAtOnce) {
  constexpr int kWriters = 8, kEach = 500;
  WriteIndex(1, {});
  WriteFile(board.Data("MESSAGE.01"), "");
  WriteFile(board.Data("MTEXT.01"), "");
  std::string config = board.cfgDir + board.configFileName;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    std::string tool = ZELK_POST_MESSAGES_BINARY, conf = "1", count = std::to_string(kEach), id = std::to_string(w + 1);
    // The entries point into the strings above, which must live until posix_spawn returns; the
    // null pointer ends the list.
    char* argv[] = {tool.data(), config.data(), conf.data(), count.data(), id.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A writer killed by a signal fails here; the error log checked below shows whether one
    // stopped on a file error.
    ASSERT_TRUE(WIFEXITED(status));
  }
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1")));

  std::string index = ReadFile(board.Data("MINDEX.01"));
  std::string headers = ReadFile(board.Data("MESSAGE.01"));
  std::string texts = ReadFile(board.Data("MTEXT.01"));
  const size_t total = kWriters * kEach;
  ASSERT_EQ(index.size(), 2 * total);
  ASSERT_EQ(headers.size(), kMessageHeaderSize * total);
  std::vector<MessageHeader> h(total);
  std::set<std::string> subjects;
  for (size_t i = 0; i < total; ++i) {
    // Entry i must hold i + 1, which rules out gaps, doubles and entries out of order in one
    // comparison.
    ASSERT_EQ(common::Get16(reinterpret_cast<const uint8_t*>(&index[2 * i])), i + 1);
    std::copy_n(headers.begin() + static_cast<long>(i * kMessageHeaderSize), kMessageHeaderSize, h[i].raw.begin());
    ASSERT_EQ(h[i].Number(), i + 1);
    // Added in 64 bits so that the sum cannot wrap. It is an ASSERT because substr throws when the
    // offset lies beyond the end.
    ASSERT_LE(uint64_t{h[i].TextOffset()} + h[i].TextLength(), texts.size());
    // The text repeats the subject of its own header, so a header that points to another writer's
    // text is caught.
    EXPECT_EQ(texts.substr(h[i].TextOffset(), h[i].TextLength()), CountedLines({"Text of " + h[i].Subject()})) << i;
    subjects.insert(h[i].Subject());
  }
  EXPECT_EQ(subjects.size(), total);

  // Every answer is the target of exactly one link, nothing else is, and
  // its parent's chain reaches it.
  std::map<int, int> targets;
  size_t answers = 0;
  for (const auto& m : h) {
    if (m.FirstReply() != kNoLink) ++targets[m.FirstReply()];
    if (m.NextReply() != kNoLink) ++targets[m.NextReply()];
    if (m.ReplyTo() != kNoLink) ++answers;
  }
  // With 4000 messages this asks for more than 2000 - 8 = 1992 answers, so the writers may fall a
  // little short of half.
  EXPECT_GT(answers, total / 2 - kWriters);
  EXPECT_EQ(targets.size(), answers);
  for (const auto& m : h) {
    if (m.ReplyTo() == kNoLink) {
      EXPECT_EQ(targets.count(m.Number()), 0u) << m.Number();
      continue;
    }
    // A number that no link points to is added here with 0 and fails the comparison.
    EXPECT_EQ(targets[m.Number()], 1) << m.Number();
    const MessageHeader& parent = h[static_cast<size_t>(m.ReplyTo() - 1)];
    bool reached = parent.FirstReply() == static_cast<int16_t>(m.Number());
    // Walks from the parent's NextReply from answer to answer until it meets this message or the
    // chain ends. Message n is at h[n - 1], as the loop over the headers has shown.
    for (int16_t link = parent.NextReply(); !reached && link != kNoLink; link = h[static_cast<size_t>(link - 1)].NextReply())
      reached = link == static_cast<int16_t>(m.Number());
    EXPECT_TRUE(reached) << m.Number() << " answers " << m.ReplyTo();
  }
}

}  // namespace
