/*
 * Keeps a message's lines packed in one fixed block, each behind its length byte, with used
 * marking where the next line goes. There is no index: lines are found by stepping from length
 * byte to length byte, so offsets passed in must stand on a length byte. Inserting and removing
 * shift everything behind the offset, which makes offsets and views taken earlier stale.
 */
#include "rep/line_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zelk::rep {

bool LineBuffer::Allocate() {
  // A block already held is kept, so calling this again merely empties the buffer.
  if (!bytes) bytes.reset(new (std::nothrow) uint8_t[kLineBufferSize]);
  used = 0;
  return bytes != nullptr;
}

void LineBuffer::Release() {
  bytes.reset();
  used = 0;
}

bool NextLine(const LineBuffer& buffer, size_t& offset, std::string_view& line) {
  if (!buffer.Allocated() || offset >= buffer.used) return false;
  size_t length = buffer.data()[offset];
  size_t start = offset + 1;
  // Keeps a damaged last length byte from leading past the used bytes: length 10 with 4 bytes left
  // gives a 4-character line.
  length = std::min<size_t>(length, buffer.used - start);
  line = std::string_view(reinterpret_cast<const char*>(buffer.data() + start), length);
  offset = start + length;
  return true;
}

bool AppendLine(LineBuffer& buffer, std::string_view text) {
  return InsertLine(buffer, buffer.used, text);
}

bool InsertLine(LineBuffer& buffer, size_t offset, std::string_view text) {
  if (!buffer.Allocated() || offset > buffer.used) return false;
  text = text.substr(0, kMaxCountedLine);
  size_t grow = text.size() + 1;
  // The capacity of 46000 also keeps used within its 16 bits.
  if (buffer.used + grow > kLineBufferSize) return false;
  uint8_t* p = buffer.data();
  // The tail moves before the text is copied in, so the text must not be a view into this same
  // buffer.
  std::memmove(p + offset + grow, p + offset, buffer.used - offset);
  p[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(p + offset + 1, text.data(), text.size());
  buffer.used = static_cast<uint16_t>(buffer.used + grow);
  return true;
}

void RemoveLine(LineBuffer& buffer, size_t offset) {
  if (!buffer.Allocated() || offset >= buffer.used) return;
  uint8_t* p = buffer.data();
  // The length byte goes with its line: a 5-character line frees 6 bytes.
  size_t length = std::min<size_t>(p[offset] + size_t{1}, buffer.used - offset);
  std::memmove(p + offset, p + offset + length, buffer.used - offset - length);
  buffer.used = static_cast<uint16_t>(buffer.used - length);
}

std::vector<std::string> BufferLines(const LineBuffer& buffer) {
  std::vector<std::string> lines;
  size_t offset = 0;
  std::string_view line;
  while (NextLine(buffer, offset, line)) lines.emplace_back(line);
  return lines;
}

bool SetBufferLines(LineBuffer& buffer, const std::vector<std::string>& lines) {
  if (!buffer.Allocated() && !buffer.Allocate()) return false;
  buffer.used = 0;
  // When a line does not fit, the lines before it stay in the buffer and the old content is gone.
  for (const auto& line : lines)
    if (!AppendLine(buffer, line)) return false;
  return true;
}

}  // namespace zelk::rep
