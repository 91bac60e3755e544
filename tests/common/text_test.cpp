/*
 * Checks the text helpers and the date packing against literal results, with no state shared
 * between tests. Byte strings go in as single-byte text, and numbers and dates that cannot be
 * parsed are expected as kBadNumber, so good and bad input can stand in one table.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include "common/dates.h"

using namespace zelk::common;

TEST(UpperText, NordicLettersAndOthersLeftAlone) {
  EXPECT_EQ(UpperText("\x91\x9B\x86\x81\x82\x84\x87\x94 abc"), "\x92\x9D\x8F\x9A\x90\x8E\x80\x99 ABC");
  // Byte 0x85 stays as it is here but becomes A in UpperFileName, so the two functions are not
  // interchangeable.
  EXPECT_EQ(UpperText("\xE1\x85"), "\xE1\x85");
  EXPECT_EQ(UpperFileName("\x85\x82{"), "A\x90["); 
}

TEST(TrimAndPad, CutsBeforeWorking) {
  EXPECT_EQ(TrimText("   "), "");
  EXPECT_EQ(TrimText(std::string(90, 'x') + "  "), std::string(80, 'x'));
  EXPECT_EQ(TrimText("  a b  "), "a b");
  EXPECT_EQ(PadRight("ab", 5), "ab   ");
  EXPECT_EQ(PadRight("abcdefg", 5), "abcde");
}

TEST(Numbers, PaddingAndParsing) {
  EXPECT_EQ(ZeroPad(7, 3), "007");
  EXPECT_EQ(ZeroPad(1234, 2), "1234");
  EXPECT_EQ(SpacePad(-5, 4), "  -5");
  // A leading blank, a sign and $ for hexadecimal are accepted, a trailing blank is not.
  // 2147483648 is one past the int32_t range and is refused, while INT32_MIN still parses.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{" 12", 12}, {"$1F", 31}, {"$1f", 31}, {"-7", -7}, {"+3", 3}, {"12 ", kBadNumber},
               {"", kBadNumber}, {"1a", kBadNumber}, {"2147483648", kBadNumber}, {"-2147483648", INT32_MIN},
               {"$", kBadNumber}, {"-", kBadNumber}};
  for (const auto& c : cases) EXPECT_EQ(TextToLong(c.text), c.value) << c.text;
}

TEST(Words, EmptyWordsAndTheLostLastWord) {
  EXPECT_EQ(WordAt("ADD  CHAT", 1), "ADD");
  // Two spaces in a row enclose an empty word 2, which makes CHAT word 3.
  EXPECT_EQ(WordAt("ADD  CHAT", 2), "");
  EXPECT_EQ(WordAt("ADD  CHAT", 3), "CHAT");
  EXPECT_EQ(WordAt("ADD", 0), "");
  EXPECT_EQ(WordAt(std::string(79, 'a') + "b", 1), "");
  const uint8_t f1[8] = {'1', '2', ' ', '3', '4', '5', '6', '7'};
  // The field ends at its first space and keeps that space.
  EXPECT_EQ(FieldWord(f1, 8), "12 ");
  const uint8_t f2[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  EXPECT_EQ(FieldWord(f2, 8), "12345678");
}

TEST(Dates, PackDateRules) {
  EXPECT_EQ(PackDate("950301"), static_cast<int32_t>(PackDateTime(1995, 3, 1, 0, 0, 0)));
  // The day is not checked against the month: February 31 packs, month 13 does not.
  EXPECT_NE(PackDate("950231"), kBadNumber);
  EXPECT_EQ(PackDate("951301"), kBadNumber);
  EXPECT_EQ(PackDate("95010"), kBadNumber);
  EXPECT_EQ(PackDate("050301"), static_cast<int32_t>(PackDateTime(2005, 3, 1, 0, 0, 0)));
  // Two-digit years turn at 80, so 79 is 2079 and 80 is 1980. For 2079 the year field is 99, which
  // sets the top bit and makes the int32_t negative.
  EXPECT_EQ(PackDate("791231"), static_cast<int32_t>(PackDateTime(2079, 12, 31, 0, 0, 0)));
  EXPECT_EQ(PackDate("800101"), static_cast<int32_t>(PackDateTime(1980, 1, 1, 0, 0, 0)));
  // The year counts from 1980 (15) and the seconds are halved, so 31 is stored as 15 and the odd
  // second is lost.
  EXPECT_EQ(PackDateTime(1995, 3, 1, 9, 5, 31), ((15u << 9 | 3u << 5 | 1u) << 16) | (9u << 11 | 5u << 5 | 15u));
  Stamp s{95, 3, 1, 0, 0, 0};
  EXPECT_EQ(StampDigits(s), "950301");
}
