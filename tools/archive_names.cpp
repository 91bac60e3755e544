// archive_names FILE: prints the member names of a ZIP, LZH or ARJ archive,
// one a line, directory parts included as stored (LZH and ARJ separators
// shown as "/"). Exit 1 when the file is no archive of these kinds. The
// session script uses it to refuse reply packets whose members would land
// outside the upload work directory.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "platform/files.h"

using zelk::common::Get16;
using zelk::common::Get32;

namespace {

using Bytes = std::string;

// Subtracting only once at is known to lie within the file keeps a huge offset from wrapping
// round. A range of length 0 at the very end passes.
bool Has(const Bytes& b, uint64_t at, uint64_t n) { return at <= b.size() && n <= b.size() - at; }
// Checks nothing itself: callers prove the range first, with Has or a size test.
const uint8_t* At(const Bytes& b, uint64_t at) { return reinterpret_cast<const uint8_t*>(b.data()) + at; }

bool ZipNames(const Bytes& b, std::vector<std::string>& out) {
  // The end of central directory record, searched from the end.
  if (b.size() < 22) return false;
  uint64_t end = b.size() - 22;
  uint64_t stop = end > 65557 ? end - 65557 : 0;
  // The test precedes the decrement, so p also takes the value stop, and a stop of 0 ends the
  // loop. In a file of 100000 bytes p runs from 99978 down to 34421.
  for (uint64_t p = end + 1; p-- > stop;) {
    if (Get32(At(b, p)) != 0x06054B50) continue;
    uint16_t count = Get16(At(b, p + 10));
    uint64_t cd = Get32(At(b, p + 16));
    for (uint16_t i = 0; i < count; ++i) {
      if (!Has(b, cd, 46) || Get32(At(b, cd)) != 0x02014B50) return false;
      uint16_t nameLen = Get16(At(b, cd + 28)), extra = Get16(At(b, cd + 30)), comment = Get16(At(b, cd + 32));
      if (!Has(b, cd + 46, nameLen)) return false;
      out.emplace_back(b.substr(cd + 46, nameLen));
      // Extra field and comment are stepped over unread: an 8-byte name with neither moves cd by
      // 54.
      cd += 46ull + nameLen + extra + comment;
    }
    // The first signature met from the end decides. A count of 0 succeeds with no names.
    return true;
  }
  return false;
}

std::string Separators(std::string s) {
  // '\xFF' is a char literal, so the match holds whether char is signed or not.
  for (char& c : s)
    if (c == '\\' || c == '\xFF') c = '/';
  return s;
}

bool LzhNames(const Bytes& b, std::vector<std::string>& out) {
  uint64_t p = 0;
  // A zero byte or the exact end of the file ends the list, so an empty file succeeds here with no
  // names; main therefore also demands at least one.
  while (Has(b, p, 1) && b[p] != 0) {
    // main sends whatever is neither ZIP nor ARJ here, so this test is what turns other files
    // away.
    if (!Has(b, p, 22) || b[p + 2] != '-' || b[p + 3] != 'l' || b[p + 6] != '-') return false;
    uint8_t level = static_cast<uint8_t>(b[p + 20]);
    uint64_t packed = Get32(At(b, p + 7));
    std::string name, dir;
    uint64_t next;
    if (level == 0 || level == 1) {
      // The stored size leaves out its first two bytes: 25 means a header of 27.
      uint64_t size = static_cast<uint8_t>(b[p]) + 2ull;
      uint8_t nameLen = static_cast<uint8_t>(b[p + 21]);
      if (!Has(b, p, size) || !Has(b, p + 22, nameLen)) return false;
      name = b.substr(p + 22, nameLen);
      next = p + size;
      if (level == 1) {
        // Extended headers follow the base header and count in the packed size.
        uint64_t e = next;
        if (!Has(b, p + size - 2, 2)) return false;
        uint16_t extSize = Get16(At(b, p + size - 2));
        while (extSize != 0) {
          // The size counts a type byte and the two-byte size of the following header, hence at
          // least 3. Without the last test packed would wrap below zero.
          if (!Has(b, e, extSize) || extSize < 3 || packed < extSize) return false;
          uint8_t type = static_cast<uint8_t>(b[e]);
          if (type == 0x01) name = b.substr(e + 1, extSize - 3);
          if (type == 0x02) dir = b.substr(e + 1, extSize - 3);
          // With packed 100 and extended headers of 8 and 12 bytes, 80 bytes of data remain after
          // them.
          packed -= extSize;
          uint16_t following = Get16(At(b, e + extSize - 2));
          e += extSize;
          extSize = following;
        }
        next = e;
      }
    } else if (level == 2) {
      uint64_t size = Get16(At(b, p));
      if (size < 26 || !Has(b, p, size)) return false;
      uint64_t e = p + 24;
      uint16_t extSize = Get16(At(b, e - 2));
      while (extSize != 0) {
        if (e + extSize > p + size || extSize < 3) return false;
        uint8_t type = static_cast<uint8_t>(b[e]);
        if (type == 0x01) name = b.substr(e + 1, extSize - 3);
        if (type == 0x02) dir = b.substr(e + 1, extSize - 3);
        uint16_t following = Get16(At(b, e + extSize - 2));
        e += extSize;
        extSize = following;
      }
      // This size spans the extended headers too, so packed is not reduced.
      next = p + size;
    } else {
      return false;
    }
    // A directory stored with or without its closing separator gives the same result: SUB and
    // A.TXT become SUB/A.TXT.
    out.push_back(Separators(dir.empty() ? name : dir + (dir.back() == '\xFF' || dir.back() == '\\' ? "" : "/") + name));
    if (!Has(b, next, packed)) return false;
    if (next + packed <= p) return false;
    p = next + packed;
  }
  return true;
}

bool ArjNames(const Bytes& b, std::vector<std::string>& out) {
  uint64_t p = 0;
  bool first = true;
  for (;;) {
    if (!Has(b, p, 4) || Get16(At(b, p)) != 0xEA60) return false;
    uint16_t basic = Get16(At(b, p + 2));
    // Only this end mark gives success, and not before a first header; running off the file fails.
    if (basic == 0) return !first;
    if (basic > 2600 || !Has(b, p + 4, basic + 4ull)) return false;
    const uint64_t h = p + 4;
    uint8_t firstSize = static_cast<uint8_t>(b[h]);
    if (firstSize < 30 || firstSize > basic) return false;
    uint64_t packed = Get32(At(b, h + 12));
    std::string name = b.substr(h + firstSize, basic - firstSize);
    // The name ends at the first NUL; without one, the rest of the header is taken.
    name = name.substr(0, name.find('\0'));
    uint64_t q = h + basic + 4;  // header CRC
    // Extended headers: a size, the data and its CRC; a size of 0 ends them.
    for (;;) {
      if (!Has(b, q, 2)) return false;
      uint16_t ext = Get16(At(b, q));
      q += 2;
      if (ext == 0) break;
      if (!Has(b, q, ext + 4ull)) return false;
      q += ext + 4ull;
    }
    // The first header describes the archive itself: its name is not listed and no data is skipped
    // after it.
    if (!first) {
      out.push_back(Separators(name));
      if (!Has(b, q, packed)) return false;
      q += packed;
    }
    first = false;
    p = q;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: archive_names FILE\n");
    return 2;
  }
  Bytes b;
  if (!zelk::platform::ReadWholeFile(argv[1], b)) return 1;
  std::vector<std::string> names;
  bool ok = false;
  if (b.size() >= 4 && b.compare(0, 2, "PK") == 0)
    ok = ZipNames(b, names);
  else if (b.size() >= 2 && Get16(At(b, 0)) == 0xEA60)
    ok = ArjNames(b, names);
  else
    ok = LzhNames(b, names) && !names.empty();
  // A parser may have collected names before it failed; leaving here keeps a partial list from
  // being printed.
  if (!ok) return 1;
  for (const auto& n : names) std::printf("%s\n", n.c_str());
  return 0;
}
