#include "qwk/translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"

using namespace zelk::qwk;

namespace {

constexpr Direction kDown = Direction::Download;
constexpr Direction kUp = Direction::Upload;

std::string AllBytes() {
  std::string s(256, '\0');
  for (int b = 0; b < 256; ++b) s[b] = static_cast<char>(b);
  return s;
}

std::string Hex(uint8_t b) {
  const char* d = "0123456789ABCDEF";
  return std::string{d[b >> 4], d[b & 15]};
}

class Translation : public ::testing::Test {
 protected:
  void TearDown() override { ResetTranslation(); }
};

// One byte through the run's table, as a reader of the packet would see it.
struct ByteCase {
  uint8_t set;
  bool national;
  Direction dir;
  uint8_t in;
  uint8_t out;
};

void CheckBytes(const std::vector<ByteCase>& cases) {
  for (const ByteCase& c : cases) {
    PrepareTranslation(c.set, c.set == 3 ? 0 : 3, c.national, c.dir);
    std::string text(1, static_cast<char>(c.in));
    TranslateBytes(text);
    EXPECT_EQ(static_cast<uint8_t>(text[0]), c.out)
        << "set " << int(c.set) << (c.national ? " national" : " pc")
        << (c.dir == kDown ? " download " : " upload ") << Hex(c.in);
  }
}

}  // namespace

TEST_F(Translation, NorwegianCallerBothDirectionsBothBoards) {
  CheckBytes({
      // Download, board on the plain PC set.
      {7, false, kDown, 0x92, '['},   // Æ
      {7, false, kDown, 0x99, '\\'},  // Ö
      {7, false, kDown, 0x86, '}'},   // å
      {7, false, kDown, 0x9B, 'c'},   // ¢ by its 7-bit replacement
      {7, false, kDown, 0x94, '|'},   // ö
      {7, false, kDown, 0x91, '{'},   // æ
      {7, false, kDown, 0x8F, ']'},   // Å
      {7, false, kDown, 0x9D, 'Y'},   // ¥
      {7, false, kDown, 0xC4, '-'},
      {7, false, kDown, 0xB3, ':'},
      {7, false, kDown, 0xDB, '.'},
      {7, false, kDown, '[', '['},    // the text's own [ stays
      {7, false, kDown, '~', '~'},
      {7, false, kDown, 'A', 'A'},
      // Download, Nordic board: Ø and ø are the national characters.
      {7, true, kDown, 0x9D, '\\'},
      {7, true, kDown, 0x9B, '|'},
      {7, true, kDown, 0x99, 'O'},
      {7, true, kDown, 0x9C, 'L'},
      {7, true, kDown, 0xAF, '$'},
      {7, true, kDown, 0x92, '['},
      // Upload, board on the plain PC set.
      {7, false, kUp, '[', 0x92},
      {7, false, kUp, '|', 0x94},
      {7, false, kUp, '\\', 0x99},
      {7, false, kUp, '}', 0x86},
      {7, false, kUp, 0xDB, 0x92},    // top bit set: read as [
      {7, false, kUp, 0xFC, 0x94},
      {7, false, kUp, 0xE1, 'a'},
      {7, false, kUp, '^', '^'},
      {7, false, kUp, 'z', 'z'},
      // Upload, Nordic board.
      {7, true, kUp, '|', 0x9B},
      {7, true, kUp, '\\', 0x9D},
      {7, true, kUp, 0xFC, 0x9B},
      {7, true, kUp, '[', 0x92},
      // Danish with Ü and Swedish, where ^ and ~ and @ carry letters.
      {8, false, kUp, '~', 0x81},
      {8, true, kUp, '|', 0x9B},
      {8, false, kDown, 0x9A, '^'},
      {6, false, kUp, '@', 0x90},
      {6, false, kDown, 0x82, '`'},
      {4, false, kDown, 0x9C, '#'},
      {4, false, kUp, '#', 0x9C},
      {1, false, kDown, 0x92, 'A'},
      {1, false, kUp, 0xC1, 'A'},
  });
}

TEST_F(Translation, OtherNationalSetsUseTheirIso646Positions) {
  CheckBytes({
      // German: # $ @ Ä Ö Ü ^ ` ä ö ü ß
      {5, false, kDown, 0x8E, '['},
      {5, false, kDown, 0x81, '}'},
      {5, false, kDown, 0xE1, '~'},
      {5, false, kUp, '~', 0xE1},
      {5, false, kUp, '@', '@'},
      {5, false, kUp, '\\', 0x99},
      {5, true, kDown, 0x94, '|'},
      // Italian: £ $ @ ° ç é ^ ù à ò è ì
      {9, false, kDown, 0x9C, '#'},
      {9, false, kDown, 0xF8, '['},
      {9, false, kUp, '`', 0x97},
      {9, false, kUp, '~', 0x8D},
      {9, false, kUp, '@', '@'},
      // French: £ $ à ° ç ] ^ ` é ù è ~
      {10, false, kUp, '@', 0x85},
      {10, false, kUp, '{', 0x82},
      {10, false, kUp, ']', ']'},
      {10, false, kDown, 0x97, '|'},
      // Spanish: £ $ @ ¡ Ñ ] ^ ` ° ñ ç ~
      {11, false, kUp, '[', 0xAD},
      {11, false, kUp, '\\', 0xA5},
      {11, false, kUp, '|', 0xA4},
      {11, false, kUp, ']', ']'},
      {11, false, kDown, 0x87, '}'},
      {11, false, kDown, 0xFC, '.'},
  });
}

TEST_F(Translation, NationalSetsKeepTheRestOfTheSevenBitRange) {
  // Download: only the national characters turn into positions and every
  // other high byte into a 7-bit one. Upload: only the positions change and a
  // high byte reads as its 7-bit twin. No set may touch NUL or the line end.
  for (int set : {1, 4, 5, 6, 7, 8, 9, 10, 11}) {
    for (bool national : {false, true}) {
      const auto* chars = NationalSet(set, national);
      ASSERT_NE(chars, nullptr) << set;
      std::array<int, 256> position;
      position.fill(-1);
      for (size_t i = 0; i < 12; ++i) {
        ASSERT_NE((*chars)[i], 0) << set;
        ASSERT_EQ(position[(*chars)[i]], -1) << "character twice in set " << set;
        position[(*chars)[i]] = kNationalPositions[i];
      }
      TranslationTable down = BuildTranslationTable(set, kDown, national);
      TranslationTable up = BuildTranslationTable(set, kUp, national);
      for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("set " + std::to_string(set) + (national ? " national " : " pc ") + Hex(b));
        if (position[b] >= 0) {
          EXPECT_EQ(down[b], position[b]);
        } else if (b < 0x80) {
          EXPECT_EQ(down[b], b);
        } else {
          EXPECT_LT(down[b], 0x80);
        }
        if (b >= 0x80) {
          EXPECT_EQ(up[b], up[b - 0x80]);
        }
      }
      for (size_t i = 0; i < 12; ++i) EXPECT_EQ(up[kNationalPositions[i]], (*chars)[i]);
      EXPECT_EQ(up[0], 0);
      EXPECT_EQ(up['A'], 'A');
      EXPECT_EQ(down[0], 0);
    }
  }
}

TEST_F(Translation, PcSetVariants) {
  CheckBytes({
      {0, false, kDown, 0x9B, 0x94},  // table B: ø read as ö
      {0, false, kDown, 0x9D, 0x99},
      {0, false, kDown, 0xAF, 0x24},
      {0, false, kUp, 0x9B, 'c'},     // table A: ¢ ¥ ₧ ƒ
      {0, false, kUp, 0x9D, 'Y'},
      {0, false, kUp, 0x9F, 'f'},
      {0, false, kUp, 0xAF, 0x3E},
      {0, false, kUp, 0x9A, 0x9A},
      {0, true, kDown, 0x9B, 0x9B},   // national board: identity
      {0, true, kUp, 0x9D, 0x9D},
      {3, true, kDown, 0x9B, 'c'},
      {3, true, kDown, 0xA0, 0xA0},
      {3, true, kUp, 0x9B, 0x94},
      {3, true, kUp, 0x9D, 0x99},
      {3, true, kUp, 0xB0, 0xB0},
  });
  // Set 3 against the board's set 0, plain board: identity.
  PrepareTranslation(3, 0, false, kDown);
  EXPECT_TRUE(TranslationActive());
  std::string all = AllBytes();
  TranslateBytes(all);
  EXPECT_EQ(all, AllBytes());
}

TEST_F(Translation, Iso8859CallerBothDirectionsBothBoards) {
  CheckBytes({
      {2, false, kDown, 0x80, 0xC7},  // Ç
      {2, false, kDown, 0x86, 0xE5},  // å
      {2, false, kDown, 0x9B, 0xA2},  // ¢
      {2, false, kDown, 0x9D, 0xA5},  // ¥
      {2, false, kDown, 0xBF, 0x2B},
      {2, false, kDown, 0xC9, 0x83},
      {2, false, kDown, 0xDF, 0x20},
      {2, false, kDown, 0xE1, 0xD7},
      {2, false, kDown, 0xF8, 0xB0},
      {2, false, kDown, 0xFF, 0xBF},
      {2, false, kDown, '[', '['},
      {2, true, kDown, 0x9B, 0xF8},   // ø
      {2, true, kDown, 0x9D, 0xD8},   // Ø
      {2, true, kDown, 0xA6, 0xF5},
      {2, true, kDown, 0xB0, 0x90},
      {2, true, kDown, 0xDF, 0x93},
      {2, false, kUp, 0x80, 0x20},
      {2, false, kUp, 0xA2, 0x9B},    // ¢
      {2, false, kUp, 0xC5, 0x8F},    // Å
      {2, false, kUp, 0xC6, 0x92},    // Æ
      {2, false, kUp, 0xD8, 0x99},    // Ø read as Ö
      {2, false, kUp, 0xDF, 0xE1},    // ß
      {2, false, kUp, 0xE6, 0x91},    // æ
      {2, false, kUp, 0xF8, 0x94},    // ø read as ö
      {2, false, kUp, 0xFF, 0x98},
      {2, false, kUp, '|', '|'},
      {2, true, kUp, 0xA2, 0x63},
      {2, true, kUp, 0xC3, 0xAA},
      {2, true, kUp, 0xD8, 0x9D},     // Ø
      {2, true, kUp, 0xF8, 0x9B},     // ø
      {2, true, kUp, 0xF5, 0xA6},
  });
  // The letters of the PC set survive the way there and back.
  for (bool national : {false, true}) {
    TranslationTable down = BuildTranslationTable(2, kDown, national);
    TranslationTable up = BuildTranslationTable(2, kUp, national);
    for (int b = 0x80; b <= 0xAA; ++b) {
      if (b == 0x9E || b == 0x9F || b == 0xA9) continue;
      EXPECT_EQ(up[down[b]], b) << (national ? "national " : "pc ") << Hex(b);
    }
    for (int b = 0; b < 0x80; ++b) {
      EXPECT_EQ(down[b], b);
      EXPECT_EQ(up[b], b);
    }
  }
}

TEST_F(Translation, MacintoshCaller) {
  CheckBytes({
      {12, false, kDown, 0x80, 0x82},
      {12, false, kDown, 0x8E, 0x80},  // Ä
      {12, false, kDown, 0x9F, 0xC4},
      {12, false, kDown, 0xA0, 0x87},
      {12, false, kDown, 0xE0, 0x61},
      {12, false, kDown, 0xFF, 0xFF},
      {12, true, kDown, 0x9B, 0xBF},
      {12, false, kUp, 0x80, 0x8E},
      {12, false, kUp, 0xBF, 0x9B},
      {12, true, kUp, 0xBF, 0x9B},
      {12, false, kUp, 0xC0, 0xA8},
      {12, false, kUp, 0xE0, 0x20},
      {12, false, kUp, 0xFF, 0xFF},
  });
  TranslationTable down = BuildTranslationTable(12, kDown, false);
  TranslationTable up = BuildTranslationTable(12, kUp, false);
  for (int b = 0x80; b <= 0xA8; ++b) {
    if (b == 0x9E) continue;
    EXPECT_EQ(up[down[b]], b) << Hex(b);
  }
}

TEST_F(Translation, EqualSetsChangeNothing) {
  for (int set : {0, 1, 2, 3, 7, 12, 13}) {
    for (bool national : {false, true}) {
      for (Direction dir : {kDown, kUp}) {
        PrepareTranslation(set, set, national, dir);
        EXPECT_FALSE(TranslationActive()) << set;
        std::string all = AllBytes();
        TranslateBytes(all);
        TranslateMessageText(all);
        zelk::common::TranslateText(reinterpret_cast<uint8_t*>(all.data()), 80);
        EXPECT_EQ(all, AllBytes()) << set;
      }
    }
  }
}

TEST_F(Translation, SetWithoutTableStaysIdentityButActive) {
  for (int set : {13, 99, 255}) {
    for (bool national : {false, true}) {
      for (Direction dir : {kDown, kUp}) {
        PrepareTranslation(set, 3, national, dir);
        EXPECT_TRUE(TranslationActive()) << set;
        std::string all = AllBytes();
        TranslateBytes(all);
        EXPECT_EQ(all, AllBytes()) << set;
      }
    }
  }
}

TEST_F(Translation, ActiveTableServesEveryEntryPoint) {
  PrepareTranslation(7, 3, false, kDown);
  ASSERT_TRUE(TranslationActive());

  // Header fields go through the shared field translation.
  std::string field = "\x92rlig hilsen fra \x8F" "ge        ";
  zelk::common::TranslateText(reinterpret_cast<uint8_t*>(field.data()), field.size());
  EXPECT_EQ(field, "[rlig hilsen fra ]ge        ");

  // Texts of any length; the line end 0xE3 stays in message texts only.
  std::string text = std::string(150, '\x86') + "\xE3" + "\x9B";
  std::string bytes = text;
  TranslateBytes(bytes);
  EXPECT_EQ(bytes, std::string(150, '}') + ".c");
  TranslateMessageText(text);
  EXPECT_EQ(text, std::string(150, '}') + "\xE3" + "c");

  // The upload direction replaces the table.
  PrepareTranslation(7, 3, true, kUp);
  std::string reply = "Bj|rn\xE3[rlig";
  TranslateMessageText(reply);
  EXPECT_EQ(reply, "Bj\x9Brn\xE3\x92rlig");

  ResetTranslation();
  EXPECT_FALSE(TranslationActive());
  std::string after = "\x92";
  TranslateBytes(after);
  zelk::common::TranslateText(reinterpret_cast<uint8_t*>(after.data()), 1);
  EXPECT_EQ(after, "\x92");
}
