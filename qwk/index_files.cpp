/*
 * Encodes message positions as Microsoft Binary Format singles and appends them to the packet's
 * index files. MakeIndexEntry joins LongToMbf's four bytes with a conference byte; the two append
 * functions open, extend and leave a file on each call, so no state is kept between them.
 */
#include "qwk/index_files.h"

#include <cstdlib>
#include <span>

#include "common/text.h"

namespace zelk::qwk {

// Taking 2 through the code: 22 left shifts bring its one to bit 23 while e falls from 152 to 130,
// and the bytes are 0, 0, 0, 130. The leading one is not stored; its bit holds the sign.
std::array<uint8_t, 4> LongToMbf(int32_t value) {
  std::array<uint8_t, 4> out{};
  if (value == 0) return out;
  bool negative = value < 0;
  uint64_t m = negative ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  int e = 152;
  while ((m & 0x800000) == 0) {
    m <<= 1;
    --e;
  }
  while (m > 0xFFFFFF) {
    m >>= 1;
    ++e;
  }
  uint32_t mantissa = static_cast<uint32_t>(m & 0x7FFFFF) | (negative ? 0x800000u : 0u);
  out[0] = static_cast<uint8_t>(mantissa);
  out[1] = static_cast<uint8_t>(mantissa >> 8);
  out[2] = static_cast<uint8_t>(mantissa >> 16);
  out[3] = static_cast<uint8_t>(e);
  return out;
}

// Puts the unstored leading one back and shifts by the exponent: 130 - 152 = -22 turns 0x800000
// into 2. The sign is applied last, so fractions are cut toward zero.
int32_t MbfToLong(const uint8_t* mbf) {
  if (mbf[3] == 0) return 0;
  uint32_t m = static_cast<uint32_t>(mbf[0]) | (static_cast<uint32_t>(mbf[1]) << 8) |
               (static_cast<uint32_t>(mbf[2] & 0x7F) << 16) | 0x800000u;
  int shift = mbf[3] - 152;
  int64_t v = m;
  if (shift >= 0) {
    // A 24-bit mantissa shifted by 7 still fits 31 bits; any larger shift exceeds the range and
    // gives the maximum.
    v = shift > 7 ? INT32_MAX : v << shift;
  } else {
    v = shift < -24 ? 0 : v >> -shift;
  }
  if (v > INT32_MAX) v = INT32_MAX;
  return (mbf[2] & 0x80) ? static_cast<int32_t>(-v) : static_cast<int32_t>(v);
}

IndexEntry MakeIndexEntry(int32_t block, uint8_t conf) {
  IndexEntry e{};
  auto mbf = LongToMbf(block);
  std::copy(mbf.begin(), mbf.end(), e.begin());
  e[4] = conf;
  return e;
}

std::string IndexFileName(int conf) { return common::ZeroPad(conf, 3) + ".NDX"; }

namespace {

// Opens an index file for appending: the existing file at its end, or a new
// one when there is none. A file that exists but cannot be opened (held by
// someone else) is left alone rather than emptied.
bool OpenForAppend(platform::File& file, const std::string& path, platform::Deny deny) {
  int rc = platform::OpenFile(file, path, platform::Access::ReadWrite, deny);
  if (rc == platform::kDosOk) return file.SeekEnd();
  // Only a missing file leads to creation, since creating would empty an existing one.
  if (rc != platform::kDosFileNotFound) return false;
  return platform::CreateFile(file, path, deny) == platform::kDosOk;
}

}  // namespace

void AppendIndexEntries(const std::string& qwkDir, const uint8_t* entries, uint8_t conf, uint16_t count) {
  if (count == 0) return;
  platform::File file;
  if (!OpenForAppend(file, qwkDir + IndexFileName(conf), platform::Deny::All)) return;
  file.Write(std::span<const uint8_t>(entries, static_cast<size_t>(count) * kIndexEntrySize));
}

void AppendPersonalEntry(const std::string& qwkDir, const IndexEntry& entry, platform::Deny deny) {
  platform::File file;
  if (!OpenForAppend(file, qwkDir + kPersonalIndexName, deny)) return;
  file.Write(std::span<const uint8_t>(entry.data(), entry.size()));
}

}  // namespace zelk::qwk
