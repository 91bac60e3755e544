// Turning a message base text into QWK text.
#include <gtest/gtest.h>

#include <vector>

#include "common/text.h"
#include "qwk/door_messages.h"
#include "qwk/grab.h"

using namespace zelk;
using namespace zelk::qwk;

namespace {

// Counted lines from plain strings.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) {
    s += static_cast<char>(l.size());
    s += l;
  }
  return s;
}

struct Text {
  std::vector<uint8_t> buf;
  size_t length;
  explicit Text(const std::string& s, size_t room = 4096) : buf(room), length(s.size()) {
    std::copy(s.begin(), s.end(), buf.begin());
  }
  std::string str() const { return std::string(buf.begin(), buf.begin() + static_cast<long>(length)); }
};

}  // namespace

TEST(DropHiddenLines, RemovesOnlyControlLines) {
  Text t(Lines({"\x18" "hidden", "\x18", "", "body", "\x18" "again", "end"}));
  DropHiddenLines(t.buf, t.length);
  EXPECT_EQ(t.str(), Lines({"", "body", "end"}));
}

TEST(ConvertText, LineEndsControlsAndTranslation) {
  Text t(Lines({"Hello", "a\tb\x01", "", "last"}));
  ConvertText(t.buf, t.length);
  EXPECT_EQ(t.str(), "Hello\xE3" "a b \xE3\xE3last");

  common::TranslationBytes table;
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  table[0x86] = '}';
  table[' '] = '_';
  table[0xE3] = 'X';  // never applied
  common::SetActiveTranslation(&table);
  Text u(Lines({"\x86 \x01", "\xE3"}));
  ConvertText(u.buf, u.length);
  common::SetActiveTranslation(nullptr);
  EXPECT_EQ(u.str(), "}__\xE3\xE3");

  Text empty("");
  ConvertText(empty.buf, empty.length);
  EXPECT_EQ(empty.length, 0u);
}

TEST(ExtendHeaderLines, NameLinesBecomeFieldsOrKludges) {
  const std::string longName = "Bartholomew Fitzgerald-Wainwright";  // 33
  QwkHeader block = BlankQwkHeader();
  FullNames names{"Ann", "Bob", "A subject of thirty characters"};
  Text t(Lines({"\x1F" "Short Receiver", "\x1E" + longName, "Body"}));
  ExtendHeaderLines(t.buf, names, t.length, block);
  EXPECT_EQ(block.Receiver(), common::PadRight("Short Receiver", 25));
  EXPECT_EQ(block.Sender(), longName.substr(0, 25));
  // Each kludge line ends in a blank: a reader that takes the last
  // character for a status character keeps the whole value.
  EXPECT_EQ(t.str(), Lines({"\xFF@FROM   :" + longName + " ", "\xFF@SUBJECT:A subject of thirty characters ", "Body"}));

  // A receiver address of 80 characters, as a reply can store it, goes whole.
  const std::string address = std::string(60, 'a') + "@" + std::string(14, 'b') + ".nord";
  Text u(Lines({"\x1F" + address, "Body"}));
  ExtendHeaderLines(u.buf, FullNames{"All", "Bob", "Hi"}, u.length, block);
  EXPECT_EQ(block.Receiver(), address.substr(0, 25));
  EXPECT_EQ(u.str(), Lines({"\xFF@TO     :" + address + " ", "Body"}));
}

TEST(ExtendHeaderLines, LongRecordNamesGetLinesInOrder) {
  const std::string longSender = "Sender Name That Is Too Long";      // 28
  const std::string longReceiver = "Receiver Name Also Way Too Long";  // 31
  QwkHeader block = BlankQwkHeader();
  FullNames names{longReceiver, longSender, "A subject of thirty characters"};
  Text t(Lines({"Body"}));
  ExtendHeaderLines(t.buf, names, t.length, block);
  EXPECT_EQ(t.str(), Lines({"\xFF@TO     :" + longReceiver + " ", "\xFF@FROM   :" + longSender + " ",
                            "\xFF@SUBJECT:A subject of thirty characters ", "Body"}));

  // With a sender name line seen, the record name follows as a plain line.
  Text u(Lines({"\x1E" "Gateway Person", "Body"}));
  ExtendHeaderLines(u.buf, FullNames{"All", longSender, "Hi"}, u.length, block);
  EXPECT_EQ(block.Sender(), common::PadRight("Gateway Person", 25));
  EXPECT_EQ(u.str(), Lines({"From: " + longSender, "Body"}));
}

// For a reader that speaks QWKE: plain To:, From: and Subject: lines for
// what the header cannot hold, then an empty line; name lines go into the
// header.
TEST(ExtendQwkeLines, WholeValuesOnTopThenAnEmptyLine) {
  const std::string longName = "Bartholomew Fitzgerald-Wainwright";  // 33
  const std::string receiver = "Christopher Alexander Smith";        // 27
  QwkHeader block = BlankQwkHeader();
  Text t(Lines({"\x1F" + receiver, "\x1E" + longName, "Body"}));
  ExtendQwkeLines(t.buf, FullNames{"Ann", "Bob", "A subject of thirty characters"}, t.length, block);
  EXPECT_EQ(block.Receiver(), receiver.substr(0, 25));
  EXPECT_EQ(block.Sender(), longName.substr(0, 25));
  EXPECT_EQ(t.str(), Lines({"To: " + receiver, "From: " + longName, "Subject: A subject of thirty characters", "",
                            "Body"}));

  // Record names too long for the header; a short name line only fills it.
  Text u(Lines({"\x1E" "Gateway Person", "Body"}));
  ExtendQwkeLines(u.buf, FullNames{receiver, longName, "Hi"}, u.length, block);
  EXPECT_EQ(block.Sender(), common::PadRight("Gateway Person", 25));
  EXPECT_EQ(u.str(), Lines({"To: " + receiver, "", "Body"}));

  Text v(Lines({"\x1F" "Short Receiver", "Body"}));
  ExtendQwkeLines(v.buf, FullNames{"All", "Bob", "Hi"}, v.length, block);
  EXPECT_EQ(block.Receiver(), common::PadRight("Short Receiver", 25));
  EXPECT_EQ(v.str(), Lines({"Body"}));
}

TEST(ExtendHeaderLines, NeverWritesPastTheBuffer) {
  std::string longName(40, 'N');
  std::string s = Lines({"\x1E" + longName, "Body"});
  Text t(s, s.size() + 3);  // no room for the kludge start
  QwkHeader block = BlankQwkHeader();
  ExtendHeaderLines(t.buf, FullNames{"All", "Bob", "Hi"}, t.length, block);
  EXPECT_EQ(t.str(), Lines({"Body"}));
  EXPECT_LE(t.length, t.buf.size());
}

TEST(InsertFirstLine, PutsCountedLineInFront) {
  Text t(Lines({"old"}), 95);
  ASSERT_TRUE(InsertFirstLine("new", t.buf, t.length));
  ASSERT_TRUE(InsertFirstLine(std::string(90, 'x'), t.buf, t.length));
  EXPECT_EQ(t.str(), Lines({std::string(80, 'x'), "new", "old"}));
  EXPECT_FALSE(InsertFirstLine("too much", t.buf, t.length));
  EXPECT_EQ(t.str(), Lines({std::string(80, 'x'), "new", "old"}));
  uint16_t small = 0;
  std::vector<uint8_t> b(10);
  ASSERT_TRUE(InsertFirstLine("", b, small));
  EXPECT_EQ(small, 1);
}
