// The text buffer of one message: counted lines, one after the other.
//
// A message text read from a REP packet, a command message or a text the door
// composes is held here as a sequence of counted lines: a length byte
// followed by that many characters, with no terminator. The buffer is
// 46000 bytes, taken when an operation needs it and released at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::rep {

inline constexpr size_t kLineBufferSize = 46000;
// Longest line a counted length byte can describe.
inline constexpr size_t kMaxCountedLine = 255;

struct LineBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint16_t used = 0;

  // Takes the 46000 bytes (used := 0); false when there is not memory enough.
  bool Allocate();
  void Release();
  bool Allocated() const { return bytes != nullptr; }
  uint8_t* data() { return bytes.get(); }
  const uint8_t* data() const { return bytes.get(); }
  static constexpr size_t capacity() { return kLineBufferSize; }
};

// Walks the lines: offset is where the next line's length byte stands (start
// with 0). Gives the line and moves offset past it; false at the end. A last
// line whose length runs past the used length is cut at it.
bool NextLine(const LineBuffer& buffer, size_t& offset, std::string_view& line);

// Appends a counted line (cut to 255 characters); false, and nothing
// changed, when it does not fit.
bool AppendLine(LineBuffer& buffer, std::string_view text);
// Puts a counted line (cut to 255 characters) at offset, moving the rest up;
// false, and nothing changed, when it does not fit or offset lies past the
// used length.
bool InsertLine(LineBuffer& buffer, size_t offset, std::string_view text);
// Takes the line that starts at offset out of the buffer.
void RemoveLine(LineBuffer& buffer, size_t offset);

// The lines as texts, and a buffer made of texts (for tests and tools).
std::vector<std::string> BufferLines(const LineBuffer& buffer);
bool SetBufferLines(LineBuffer& buffer, const std::vector<std::string>& lines);

}  // namespace zelk::rep
