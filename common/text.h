// Text and number helpers of the door's counted texts (code page 865 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::common {

// The error value of TextToLong and PackDate.
inline constexpr int32_t kBadNumber = 2147483647;

// Longest counted text.
inline constexpr size_t kMaxText = 255;

unsigned char UpperChar(unsigned char c);
std::string UpperText(std::string_view text);
std::string UpperFileName(std::string_view text);
std::string TrimText(std::string_view text);
std::string PadRight(std::string_view text, int width);
// Fills width bytes of field with blanks, then copies the first width
// characters of the text into its start.
void FitText(std::string_view text, uint8_t* field, size_t width);
std::string FieldWord(const uint8_t* field, size_t n);
std::string WordAt(std::string_view text, int n);
std::string LongToText(int32_t value);
std::string ZeroPad(int32_t value, int width);
std::string SpacePad(int32_t value, int width);
int32_t TextToLong(std::string_view text);

// The character translation in force for the run; the identity until one is
// set. TranslateText replaces every byte of a field through it.
using TranslationBytes = std::array<uint8_t, 256>;
void SetActiveTranslation(const TranslationBytes* table);
const TranslationBytes* ActiveTranslation();
void TranslateText(uint8_t* field, size_t n);

// The text between two double-quote characters.
std::string Quoted(std::string_view text);

// Cuts a text to at most n characters.
inline std::string Cut(std::string_view text, size_t n) { return std::string(text.substr(0, n)); }

}  // namespace zelk::common
