/*
 * Tests the steps that turn a message in a reply packet into something the board can store. A
 * header block is decoded into a ReplyState, which carries either the accepted fields or a reject
 * reason together with the way to find the next header. The text is then converted in place in a
 * LineBuffer, where a length byte comes before each line, and BufferLines reads it back for
 * comparison. Name fields and text share one global translation table, so tests that set it must
 * clear it again.
 */
#include "rep/reply_decode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "common/text.h"

using namespace zelk;
using namespace zelk::rep;

namespace {

// Builds a header block of blanks. The conference number is binary, so it is set to 0 at once: two
// blanks would read as 0x2020, conference 8224, and be refused. The setters return the block so
// that calls can be chained.
struct Block {
  std::array<uint8_t, kBlockSize> b;
  Block() { b.fill(' '); Conference(0); }
  // Blanks the whole field first, so a shorter text leaves nothing of a longer one behind. Text
  // beyond the width is cut and cannot spill into the next field.
  Block& Field(size_t at, size_t width, std::string_view text) {
    std::memset(b.data() + at, ' ', width);
    std::memcpy(b.data() + at, text.data(), std::min(width, text.size()));
    return *this;
  }
  // Copies the bytes without padding or a length check; the caller must keep them inside the
  // block.
  Block& Raw(size_t at, std::string_view bytes) {
    std::memcpy(b.data() + at, bytes.data(), bytes.size());
    return *this;
  }
  Block& To(std::string_view t) { return Field(rephdr::kReceiver, 25, t); }
  Block& Subject(std::string_view t) { return Field(rephdr::kSubject, 25, t); }
  Block& Ref(std::string_view t) { return Field(rephdr::kReference, 8, t); }
  Block& Count(std::string_view t) { return Field(rephdr::kBlocks, 6, t); }
  Block& Conference(uint16_t c) {
    common::Put16(b.data() + rephdr::kConference, c);
    return *this;
  }
  std::span<const uint8_t, kBlockSize> span() const { return std::span<const uint8_t, kBlockSize>(b); }
};

// A user who has joined conferences 0 to 225 and may read and write in them, so a test changes
// just the entry it is about. The inputs point into this record, so the Caller must outlive them.
struct Caller {
  hostdata::UserRecord record;
  Caller() {
    for (int c = 0; c <= 225; ++c) {
      common::Put16(record.raw.data() + 346 + 3 * c, 5);
      record.raw[348 + 3 * c] = 0x03;
    }
  }
  HeaderInputs inputs() const { return HeaderInputs{&record, 42, false}; }
};

}  // namespace

// The number ends at the first blank or NUL after it, so "12 34" gives 12. The text is returned
// even when it is no number, as with "x1", so that a message can quote it.
TEST(ReplyFieldNumber, BlanksAroundTheNumberAreSkipped) {
  struct Case {
    const char* field;
    int32_t value;
    const char* text;
  } cases[] = {
      {"101     ", 101, "101"}, {" 101    ", 101, "101"}, {"     101", 101, "101"}, {"        ", common::kBadNumber, ""},
      {"12 34   ", 12, "12"},   {"-3      ", -3, "-3"},   {"x1      ", common::kBadNumber, "x1"},
      {"  7\0" "99  ", 7, "7"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(ReplyFieldNumber(reinterpret_cast<const uint8_t*>(c.field), 8, &text), c.value) << c.field;
    EXPECT_EQ(text, c.text);
  }
}

TEST(DecodeReplyHeader, ReadsTheFieldsOfAGoodHeader) {
  Caller caller;
  ReplyState s;
  Block blk;
  blk.To("  bob smith").Subject(" Re: hello  ").Ref("   101").Count("     3").Conference(7).Raw(0, "*");
  ASSERT_TRUE(DecodeReplyHeader(blk.span(), caller.inputs(), s)) << s.rejectReason;
  EXPECT_EQ(s.privacy, 2);
  EXPECT_EQ(s.replyTo, 101);
  EXPECT_EQ(s.blockCount, 3);
  // The block count includes the header block, so 3 leaves 2 blocks of text.
  EXPECT_EQ(s.textBlocks, 2);
  EXPECT_EQ(s.conference, 7);
  EXPECT_EQ(s.fromUser, 42);
  // -2 marks a receiver given by name; a message to everyone gets -1 below.
  EXPECT_EQ(s.toUser, -2);
  EXPECT_EQ(s.subject, "Re: hello");
  EXPECT_EQ(ReceiverKey(s), "BOB SMITH");
  EXPECT_FALSE(s.joinConference);

  // The same block and state are used again, so old results must be overwritten. The reference
  // field still holds 101, yet replyTo becomes -1. The text is capped at kMaxTextBlocks, while
  // blockCount keeps the full 400 because it measures the distance to the next header.
  blk.Raw(0, "-").To("EveryOne").Count("400");
  ASSERT_TRUE(DecodeReplyHeader(blk.span(), caller.inputs(), s));
  EXPECT_EQ(s.privacy, 0);
  EXPECT_EQ(s.toUser, -1);
  EXPECT_EQ(s.replyTo, -1);
  EXPECT_EQ(s.textBlocks, kMaxTextBlocks);
  EXPECT_EQ(s.blockCount, 400);
}

TEST(DecodeReplyHeader, BlockCountsThatCannotBeAMessage) {
  Caller caller;
  struct Case {
    const char* count;
    const char* reason;
    NextHeader next;
    int32_t blocks;
  } cases[] = {
      {"1", "Invalid number of message blocks (1)", NextHeader::ByBlockCount, 1},
      {"0", "Invalid number of message blocks (0)", NextHeader::ByBlockCount, 0},
      {"-4", "Invalid number of message blocks (-4)", NextHeader::StopReading, 0},
      {"abc", "Invalid number of message blocks (abc)", NextHeader::StopReading, 0},
      {"", "Invalid number of message blocks ()", NextHeader::StopReading, 0},
      {"65537", "Invalid number of message blocks (65537)", NextHeader::ByBlockCount, 65537},
      {"\x1b[2J", "Invalid number of message blocks ( [2J)", NextHeader::StopReading, 0},
  };
  for (const auto& c : cases) {
    ReplyState s;
    Block blk;
    blk.To("Bob").Count(c.count);
    EXPECT_FALSE(DecodeReplyHeader(blk.span(), caller.inputs(), s)) << c.count;
    EXPECT_EQ(s.rejectReason, c.reason);
    EXPECT_EQ(s.next, c.next) << c.count;
    EXPECT_EQ(s.blockCount, c.blocks) << c.count;
  }
  ReplyState s;
  Block blk;
  // 65536 is the highest count accepted, one below the refused 65537 above, and its text is
  // capped.
  blk.To("Bob").Count("65536");
  EXPECT_TRUE(DecodeReplyHeader(blk.span(), caller.inputs(), s));
  EXPECT_EQ(s.textBlocks, kMaxTextBlocks);
}

TEST(DecodeReplyHeader, ConferenceRightsAndJoin) {
  Caller caller;
  // Bit 0x01 of the rights byte is enough to read but not to post; the Caller's default 0x03
  // allows both.
  caller.record.raw[348 + 3 * 9] = 0x01;           // read only
  common::Put16(caller.record.raw.data() + 346 + 3 * 4, 0xFFFF);  // not joined
  common::Put16(caller.record.raw.data() + 346 + 3 * 5, 0xFFFE);  // invited
  caller.record.raw[348 + 3 * 8] = 0x00;           // neither
  // A message to the door needs only read rights: it is carried out, not
  // posted.
  struct Case {
    // Conference 225 is the last one, so 226 is refused even for a message to the door. The
    // pointers 0xFFFF and 0xFFFE do not block the message but ask for the caller to be joined
    // first.
    uint16_t conf;
    bool ok;
    bool join;
    const char* to = "Bob";
  } cases[] = {{9, false, false},        {226, false, false}, {65535, false, false},     {4, true, true},
               {5, true, true},          {225, true, false},  {9, true, false, "ZELK"}, {8, false, false, "ZELK"},
               {226, false, false, "zelk"}};
  for (const auto& c : cases) {
    ReplyState s;
    Block blk;
    blk.To(c.to).Count("2").Conference(c.conf);
    EXPECT_EQ(DecodeReplyHeader(blk.span(), caller.inputs(), s), c.ok) << c.conf;
    EXPECT_EQ(s.joinConference, c.join) << c.conf;
    if (!c.ok) {
      EXPECT_EQ(s.rejectReason, "You cannot access this conference (#" + std::to_string(c.conf) + ")");
      // The block count is kept for a refused conference too, since the reader needs it to step
      // over the text.
      EXPECT_EQ(s.blockCount, 2);
    }
  }
}

TEST(DecodeReplyHeader, TranslatesTheNameFields) {
  common::TranslationBytes table;
  // An identity table with a single change, so a difference in the result can come from that one
  // character alone.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  table['{'] = 0x91;
  common::SetActiveTranslation(&table);
  Caller caller;
  HeaderInputs in = caller.inputs();
  in.translate = true;
  ReplyState s;
  Block blk;
  blk.To("Bj{rn").Subject("{").Count("2");
  ASSERT_TRUE(DecodeReplyHeader(blk.span(), in, s));
  EXPECT_EQ(TrimmedReceiver(s), "Bj\x91rn");
  EXPECT_EQ(s.subject, "\x91");
  // The active table is a pointer to a local variable, so it must be cleared before the test
  // returns.
  common::SetActiveTranslation(nullptr);
}

namespace {
// Runs a text through the conversion and returns its lines, checking on the way that no line is
// longer than kMaxTextLine and that the buffer is filled without gaps.
std::vector<std::string> Convert(const std::string& text, bool translate = false) {
  LineBuffer buf;
  EXPECT_TRUE(buf.Allocate());
  // The first line needs a start mark too: the conversion puts the line's length byte in that
  // place.
  buf.data()[0] = kLineStart;
  std::memcpy(buf.data() + 1, text.data(), text.size());
  buf.used = static_cast<uint16_t>(text.size() + 1);
  ConvertReplyText(buf, translate);
  auto lines = BufferLines(buf);
  size_t total = 0;
  for (const auto& l : lines) {
    EXPECT_LE(l.size(), kMaxTextLine);
    // A line takes up its characters plus the length byte, so the sum has to match the used size
    // exactly.
    total += l.size() + 1;
  }
  EXPECT_EQ(total, buf.used);
  return lines;
}
}  // namespace

TEST(ConvertReplyText, LinesBreaksAndCleaning) {
  using L = std::vector<std::string>;
  EXPECT_EQ(Convert("Hello\xE3World\xE3\xE3   \0\0 "), (L{"Hello", "World"}));
  // Tab, CR, LF and 0x7F each turn into one blank. CR LF therefore gives two blanks and no new
  // line, and the blank made from the final 0x7F is kept.
  EXPECT_EQ(Convert(std::string("a\tb\r\nc\x7F", 7)), (L{"a b  c "}));
  EXPECT_EQ(Convert("   \xE3 \0"), (L{""}));
  EXPECT_EQ(Convert(""), (L{""}));
  EXPECT_EQ(Convert("\xE3\xE3x"), (L{"", "", "x"}));
  std::string longLine(200, 'x');
  // Long lines are cut after 79 characters: 200 gives 79, 79 and 42.
  EXPECT_EQ(Convert(longLine), (L{std::string(79, 'x'), std::string(79, 'x'), std::string(42, 'x')}));
  // A line of exactly 79 characters before a line end must not produce an empty line in between.
  EXPECT_EQ(Convert(std::string(79, 'y') + "\xE3z"), (L{std::string(79, 'y'), "z"}));
  EXPECT_EQ(Convert(std::string(80, 'y')), (L{std::string(79, 'y'), "y"}));
}

TEST(ConvertReplyText, TranslatesAllButLineStarts) {
  common::TranslationBytes table;
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  table['['] = 0x92;
  table['a'] = kLineStart;  // a translated byte never splits a line
  common::SetActiveTranslation(&table);
  // The line is split at the original mark first, so the 0xE3 that comes from translating a stays
  // in the first line as an ordinary character.
  EXPECT_EQ(Convert("[a\xE3[", true), (std::vector<std::string>{"\x92\xE3", "\x92"}));
  EXPECT_EQ(Convert("[", false), (std::vector<std::string>{"["}));
  common::SetActiveTranslation(nullptr);
}

// Each cut adds a length byte, and a full buffer has no room for those. The end of the text has to
// be dropped so that used never passes kLineBufferSize.
TEST(ConvertReplyText, AFullBufferOfLongLinesIsCutNotOverrun) {
  LineBuffer buf;
  ASSERT_TRUE(buf.Allocate());
  buf.data()[0] = kLineStart;
  std::memset(buf.data() + 1, 'q', kLineBufferSize - 1);
  buf.used = kLineBufferSize;
  ConvertReplyText(buf, false);
  EXPECT_LE(buf.used, kLineBufferSize);
  auto lines = BufferLines(buf);
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  EXPECT_EQ(total, buf.used);
  // Guards against losing too much: 500 lines of 79 characters with their length bytes are 40,000
  // bytes.
  EXPECT_GT(lines.size(), 500u);
}

TEST(LineBuffer, InsertRemoveAndBounds) {
  LineBuffer buf;
  ASSERT_TRUE(SetBufferLines(buf, {"one", "two"}));
  // Positions are byte offsets of a length byte, so 0 inserts before the first line. The literal
  // is split because the F of Full is a hex digit.
  ASSERT_TRUE(InsertLine(buf, 0, "\x1F" "Full Name"));
  EXPECT_EQ(BufferLines(buf), (std::vector<std::string>{"\x1F" "Full Name", "one", "two"}));
  // The inserted line takes 10 characters and a length byte, so the line "one" starts at offset
  // 11.
  RemoveLine(buf, 11);
  EXPECT_EQ(BufferLines(buf), (std::vector<std::string>{"\x1F" "Full Name", "two"}));
  EXPECT_FALSE(InsertLine(buf, buf.used + 1, "x"));
  // Two bytes are left: "ab" needs three with its length byte and is refused, "a" fits exactly.
  buf.used = kLineBufferSize - 2;
  EXPECT_FALSE(AppendLine(buf, "ab"));
  EXPECT_TRUE(AppendLine(buf, "a"));
  // A length byte that runs past the end is cut there.
  buf.used = 0;
  AppendLine(buf, "abc");
  // "abc" takes four bytes. With used cut to 3, the length byte still says 3 but just two
  // characters are left inside.
  buf.used = 3;
  EXPECT_EQ(BufferLines(buf), (std::vector<std::string>{"ab"}));
}
