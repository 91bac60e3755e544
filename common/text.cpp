/*
 * Holds the door's text helpers: upper-casing, trimming, padding, picking words, and turning
 * numbers into text and back. Many cut their input to a fixed length first, 80 characters or
 * kMaxText, so longer text is silently shortened. The one piece of shared state is the active
 * translation table, which SetActiveTranslation sets and TranslateText reads.
 */
#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace zelk::common {
namespace {

// Starts as the identity, then moves 0x60..0x7F down by 0x20, then lets the pairs override single
// entries. The range is wider than the letters: '{' becomes '[' in a file name, while UpperChar
// leaves it alone.
constexpr std::array<uint8_t, 256> MakeFileNameTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int i = 0x60; i <= 0x7F; ++i) t[i] = static_cast<uint8_t>(i - 0x20);
  const uint8_t pairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41}, {0x86, 0x8F},
                              {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45}, {0x8B, 0x49}, {0x8C, 0x49},
                              {0x8D, 0x49}, {0x91, 0x92}, {0x93, 0x4F}, {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55},
                              {0x97, 0x55}, {0x98, 0x59}, {0x9B, 0x9D}, {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F},
                              {0xA3, 0x55}, {0xA4, 0xA5}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  return t;
}
constexpr std::array<uint8_t, 256> kFileNameUpper = MakeFileNameTable();

// Not owned: the table passed to SetActiveTranslation must outlive its use. Null means bytes stay
// unchanged.
const TranslationBytes* activeTable = nullptr;

}  // namespace

unsigned char UpperChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x81: return 0x9A;
    case 0x82: return 0x90;
    case 0x84: return 0x8E;
    case 0x86: return 0x8F;
    case 0x87: return 0x80;
    case 0x91: return 0x92;
    case 0x94: return 0x99;
    case 0x9B: return 0x9D;
    default: return c;
  }
}

std::string UpperText(std::string_view text) {
  std::string out(text.substr(0, kMaxText));
  for (char& c : out) c = static_cast<char>(UpperChar(static_cast<unsigned char>(c)));
  return out;
}

std::string UpperFileName(std::string_view text) {
  std::string out(text.substr(0, kMaxText));
  for (char& c : out) c = static_cast<char>(kFileNameUpper[static_cast<unsigned char>(c)]);
  return out;
}

std::string TrimText(std::string_view text) {
  // The cut comes before the trim, so leading blanks use up part of the 80 characters.
  text = text.substr(0, 80);
  size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) return std::string();
  text = text.substr(0, end + 1);
  size_t start = text.find_first_not_of(' ');
  return std::string(text.substr(start));
}

std::string PadRight(std::string_view text, int width) {
  std::string out(text.substr(0, 80));
  // Also shortens: "ABCDEFG" at width 5 gives "ABCDE". A negative width gives an empty text.
  out.resize(static_cast<size_t>(std::clamp(width, 0, 80)), ' ');
  return out;
}

void FitText(std::string_view text, uint8_t* field, size_t width) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

std::string FieldWord(const uint8_t* field, size_t n) {
  n = std::min<size_t>(n, 80);
  for (size_t i = 0; i < n; ++i)
    if (field[i] == 0 || field[i] == ' ') return std::string(reinterpret_cast<const char*>(field), i + 1);
  return std::string(reinterpret_cast<const char*>(field), n);
}

// Counts blanks, and the n-th one ends word n. In "3 NEWS.TXT 2" the blanks at 1 and 10 enclose
// word 2, "NEWS.TXT". Two blanks in a row enclose an empty word, so in "A  B" word 2 is empty and
// B is word 3. A word that is not there also gives an empty text.
std::string WordAt(std::string_view text, int n) {
  std::string t = TrimText(text.substr(0, 80));
  // The last word needs a blank after it to be closed by the loop.
  t += ' ';
  t = t.substr(0, 80);
  if (n <= 0) return std::string();
  int count = 0;
  size_t start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ' ') {
      ++count;
      if (count == n) return t.substr(start, i - start);
      start = i + 1;
    }
  }
  return std::string();
}

std::string LongToText(int32_t value) { return std::to_string(value); }

// Pads but never cuts: 7 at width 3 gives "007", 1234 at width 3 stays "1234".
std::string ZeroPad(int32_t value, int width) {
  std::string s = LongToText(value);
  while (static_cast<int>(s.size()) < width && s.size() < 40) s.insert(s.begin(), '0');
  return s;
}

std::string SpacePad(int32_t value, int width) {
  std::string s = LongToText(value);
  while (static_cast<int>(s.size()) < width && s.size() < 40) s.insert(s.begin(), ' ');
  return s;
}

// Reads optional blanks, a sign, then "$" for hexadecimal, then digits to the end: "$1F" is 31,
// "-$10" is -16. Empty text, a sign or "$" alone, and trailing blanks or other characters give
// kBadNumber. The text "2147483647" gives that same value, so callers cannot tell it from an
// error.
int32_t TextToLong(std::string_view text) {
  text = text.substr(0, 20);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return kBadNumber;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return kBadNumber;
    // The limit is tested after every digit, so the 64-bit value cannot overflow however many
    // digits follow. The decimal limit is one above the largest int32_t so that "-2147483648" can
    // still be read.
    value = value * base + digit;
    // A hexadecimal text may spell the full 32-bit pattern ($FFFFFFFF = -1).
    if (value > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{2147483648})) return kBadNumber;
  }
  if (base == 16 && !negative) return static_cast<int32_t>(static_cast<uint32_t>(value));
  if (negative) value = -value;
  // Refuses what the loop let through: a positive 2147483648, or a negative hexadecimal beyond 32
  // signed bits.
  if (value > 2147483647 || value < -2147483648LL) return kBadNumber;
  return static_cast<int32_t>(value);
}

std::string Quoted(std::string_view text) {
  std::string q(1, '"');
  q.append(text);
  q += '"';
  return q;
}

void SetActiveTranslation(const TranslationBytes* table) { activeTable = table; }
const TranslationBytes* ActiveTranslation() { return activeTable; }

void TranslateText(uint8_t* field, size_t n) {
  if (!activeTable) return;
  // At most the first 80 bytes of the field are translated, whatever n is.
  n = std::min<size_t>(n, 80);
  for (size_t i = 0; i < n; ++i) field[i] = (*activeTable)[field[i]];
}

}  // namespace zelk::common
