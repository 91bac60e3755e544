#include "qwk/door_messages.h"

#include <algorithm>
#include <cstring>

namespace zelk::qwk {

bool InsertFirstLine(std::string_view text, std::span<uint8_t> buffer, size_t& length) {
  text = text.substr(0, 80);
  size_t need = text.size() + 1;
  if (length + need > buffer.size()) return false;
  std::memmove(buffer.data() + need, buffer.data(), length);
  buffer[0] = static_cast<uint8_t>(text.size());
  std::memcpy(buffer.data() + 1, text.data(), text.size());
  length += need;
  return true;
}

bool InsertFirstLine(std::string_view text, std::span<uint8_t> buffer, uint16_t& length) {
  size_t n = length;
  if (std::min(text.size(), size_t{80}) + 1 + n > 65535) return false;
  if (!InsertFirstLine(text, buffer, n)) return false;
  length = static_cast<uint16_t>(n);
  return true;
}

}  // namespace zelk::qwk
