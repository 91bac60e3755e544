// Fixed-width little-endian fields and counted texts inside record bytes.
//
// Every record of the board's files and of the door's own files is read and
// written through these, at named offsets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::common {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetS32(const uint8_t* p) { return static_cast<int32_t>(Get32(p)); }
inline int16_t GetS16(const uint8_t* p) { return static_cast<int16_t>(Get16(p)); }

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A counted text: a length byte, then up to maxLen characters. A length byte
// larger than the field is taken as the field's size.
inline std::string GetCounted(const uint8_t* p, size_t maxLen) {
  size_t n = std::min<size_t>(p[0], maxLen);
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// Stores a counted text cut to maxLen; the bytes after the text are left as
// they were.
inline void PutCounted(uint8_t* p, size_t maxLen, std::string_view text) {
  size_t n = std::min(text.size(), maxLen);
  p[0] = static_cast<uint8_t>(n);
  std::copy_n(text.data(), n, reinterpret_cast<char*>(p + 1));
}

// A fixed-width field of raw bytes as a string.
inline std::string GetBytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace zelk::common
