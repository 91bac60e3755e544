/*
 * Checks how names and subjects are picked out of the lines of a reply, and which lines remain
 * afterwards. The table-driven tests load lines into a LineBuffer, call the function under test,
 * and compare both the value it gives and the whole buffer left behind, so a line removed by
 * mistake fails as surely as a wrong value. ReadFullSender works on stored message text instead,
 * where a length byte precedes each line, and it moves an offset that the next call continues
 * from.
 */
#include "rep/reply_posting.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zelk::rep;

TEST(FindHeaderLine, OnlyTheLeadingBlockOfKeywordLinesIsSearched) {
  // With remove set, a match leaves the buffer; otherwise it stays, as in the "TO: Bob" case. The
  // keyword matches in either case, and blanks around the value are trimmed. "XTO:Bob" has no
  // blank after the colon, so it is ordinary text. A different keyword line such as "XSUBJECT: New
  // one" does not end the search, and of two matching lines only the first is taken.
  struct Case {
    std::vector<std::string> lines;
    const char* keyword;
    bool remove;
    std::string value;
    std::vector<std::string> after;
  } cases[] = {
      {{"XTO: John Smith", "Hi"}, "XTO:", true, "John Smith", {"Hi"}},
      {{"xto:   John Smith  ", "Hi"}, "XTO:", true, "John Smith", {"Hi"}},
      {{"TO: Bob", "Hi"}, "TO:", false, "Bob", {"TO: Bob", "Hi"}},
      {{"Hello Bob,", "XTO: Al"}, "XTO:", true, "", {"Hello Bob,", "XTO: Al"}},
      {{"XTO:Bob", "x"}, "XTO:", true, "", {"XTO:Bob", "x"}},
      {{"", "XTO: Al"}, "XTO:", true, "", {"", "XTO: Al"}},
      {{"XSUBJECT: New one", "XTO: Al Bo", "text"}, "XTO:", true, "Al Bo", {"XSUBJECT: New one", "text"}},
      {{"XTO: A", "XTO: B"}, "XTO:", true, "A", {"XTO: B"}},
  };
  for (const auto& c : cases) {
    LineBuffer buffer;
    ASSERT_TRUE(SetBufferLines(buffer, c.lines));
    EXPECT_EQ(FindHeaderLine(c.keyword, c.remove, buffer), c.value) << c.lines[0];
    EXPECT_EQ(BufferLines(buffer), c.after) << c.lines[0];
  }
}

TEST(ReadFullSender, HiddenLinesThenTheSenderLineWithinTheText) {
  // Packs each line as one length byte followed by its characters, so "\x1E" alone becomes the
  // bytes 1, 0x1E. A line must stay within 255 characters, or the cast would cut its length.
  auto text = [](const std::vector<std::string>& lines) {
    std::vector<uint8_t> t;
    for (const auto& l : lines) {
      t.push_back(static_cast<uint8_t>(l.size()));
      t.insert(t.end(), l.begin(), l.end());
    }
    return t;
  };
  // The literals are split after "\x1E" because a hex escape swallows every hex digit that follows
  // it: the F of "Full" would become part of the escape. In the second case the first call gives
  // up at the "\x1F" line, and the second call then starts on the sender line.
  struct Case {
    std::vector<std::string> lines;
    std::string first, second;
  } cases[] = {
      {{"\x18hidden", "\x1E" "Full Sender", "text"}, "Full Sender", ""},
      {{"\x1F" "Receiver", "\x1E" "Sender", "text"}, "", "Sender"},
      {{"plain text"}, "", ""},  // the second look ends at the end of the text
      {{"\x1E"}, "", ""},
      {{std::string(81, 'x'), "\x1E" "Late"}, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> t = text(c.lines);
    // Both calls share this offset. It may reach the end of the text but not pass it.
    size_t offset = 0;
    EXPECT_EQ(ReadFullSender(t, offset), c.first) << c.lines[0];
    EXPECT_LE(offset, t.size());
    EXPECT_EQ(ReadFullSender(t, offset), c.second) << c.lines[0];
  }
  // A length byte that runs past the stored text gives no name and no read
  // beyond it.
  std::vector<uint8_t> cut = {20, 0x1E, 'A', 'B'};
  size_t offset = 0;
  EXPECT_EQ(ReadFullSender(cut, offset), "");
  EXPECT_EQ(offset, cut.size());
}

TEST(TextLineCount, ASingleEmptyLineIsNoText) {
  LineBuffer buffer;
  ASSERT_TRUE(SetBufferLines(buffer, {""}));
  // One empty line counts the same as an empty buffer, yet two empty lines count as 2.
  EXPECT_EQ(TextLineCount(buffer), 0);
  ASSERT_TRUE(SetBufferLines(buffer, {"", ""}));
  EXPECT_EQ(TextLineCount(buffer), 2);
  ASSERT_TRUE(SetBufferLines(buffer, {}));
  EXPECT_EQ(TextLineCount(buffer), 0);
}

// The lines a QWKE reader puts in front of the text for values its header
// cuts at 25 characters: taken out, with their values; lines a caller typed
// stay for the header-line rules.
TEST(TakeQwkeLines, OnlyTheReadersLinesForCutFieldsAreTaken) {
  // The name has 27 characters and the subject 40, so substr(0, 25) gives what a cut header field
  // would hold.
  const std::string name = "Christopher Alexander Smith", subject = "A subject line that is forty chars long!";
  // In the first case the blank line after the reader's lines goes with them, while the blank line
  // at the end stays. A "From: " line is taken out too, but fills neither receiver nor override.
  struct Case {
    std::string to, from, subj;
    std::vector<std::string> lines;
    bool taken;
    std::string receiver, override;
    std::vector<std::string> after;
  } cases[] = {
      {name.substr(0, 25), "OLA NORDMANN", subject.substr(0, 25),
       {"To: " + name, "Subject: " + subject, "", "Hello", ""}, true, name, subject, {"Hello", ""}},
      {"ALL", std::string(25, 'F'), "Hi", {"From: " + std::string(30, 'F'), "Hello"}, true, "", "", {"Hello"}},
      // Typed by hand: short, not the reader's exact form, or not the
      // header's value made whole.
      {"Bob", "OLA", "Hi", {"TO: Bob", "Hello"}, false, "", "", {"TO: Bob", "Hello"}},
      {name.substr(0, 25), "OLA", "Hi", {"TO: " + name, "Hello"}, false, "", "", {"TO: " + name, "Hello"}},
      {name.substr(0, 25), "OLA", "Hi", {"To:" + name, "Hello"}, false, "", "", {"To:" + name, "Hello"}},
      {"ALL", "OLA", subject.substr(0, 25), {"subject: " + subject, "Hi"}, false, "", "", {"subject: " + subject, "Hi"}},
      {"BOB SMITH", "OLA", "Hi", {"To: " + name, "Hello"}, false, "", "", {"To: " + name, "Hello"}},
      {name.substr(0, 25), "OLA", "Hi", {"Dear " + name, "To: " + name}, false, "", "",
       {"Dear " + name, "To: " + name}},
  };
  for (const auto& c : cases) {
    ReplyState state;
    // The header fields have a fixed width, so they are filled with blanks before the shorter
    // value is copied to the front. The copy has no bound of its own: a case's value must fit the
    // field.
    std::fill(state.toField.begin(), state.toField.end(), ' ');
    std::copy(c.to.begin(), c.to.end(), state.toField.begin());
    std::fill(state.fromField.begin(), state.fromField.end(), ' ');
    std::copy(c.from.begin(), c.from.end(), state.fromField.begin());
    state.subject = c.subj;
    LineBuffer buffer;
    ASSERT_TRUE(SetBufferLines(buffer, c.lines));
    EXPECT_EQ(TakeQwkeLines(state, buffer), c.taken) << c.lines[0];
    EXPECT_EQ(state.extendedReceiver, c.receiver) << c.lines[0];
    EXPECT_EQ(state.subjectOverride, c.override) << c.lines[0];
    EXPECT_EQ(BufferLines(buffer), c.after) << c.lines[0];
  }
}
