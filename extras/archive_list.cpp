#include "extras/archive_list.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "extras/file_base.h"

namespace zelk::extras {

using common::Get16;
using common::Get32;

namespace {

// ZIP: the parts of the local and central headers that are read.
constexpr uint32_t kZipLocalSignature = 0x04034B50;    // "PK" 3 4
constexpr uint32_t kZipCentralSignature = 0x02014B50;  // "PK" 1 2
constexpr size_t kZipLocalSize = 30;
constexpr size_t kZipLocalCompressedSize = 18;
constexpr size_t kZipLocalNameLength = 26;
constexpr size_t kZipLocalExtraLength = 28;
constexpr size_t kZipCentralSize = 46;
constexpr size_t kZipCentralDate = 14;
constexpr size_t kZipCentralNameLength = 28;
constexpr size_t kZipCentralExtraLength = 30;
constexpr size_t kZipCentralCommentLength = 32;
constexpr size_t kZipNameKept = 80;

// LZH: the first bytes of each header.
constexpr size_t kLzhRead = 34;
constexpr size_t kLzhHeaderSize = 0;
constexpr size_t kLzhCompressedSize = 7;
constexpr size_t kLzhDate = 17;
constexpr size_t kLzhNameLength = 21;
constexpr size_t kLzhName = 22;
constexpr size_t kLzhNameKept = kLzhRead - kLzhName;  // 12

constexpr size_t kNameColumns = 15;

// ARJ: every header starts with the id and the size of its basic header
// (0 at the end); the basic header is followed by its CRC-32 and by
// extended headers (size, bytes, CRC-32) up to one of size 0.
constexpr uint16_t kArjId = 0xEA60;
constexpr size_t kArjIdSize = 4;           // id and basic header size
constexpr size_t kArjMostBasicSize = 2600;
constexpr size_t kArjFirstSize = 0;        // in the basic header
constexpr size_t kArjFlags = 4;
constexpr size_t kArjFileType = 6;
constexpr size_t kArjTime = 8;
constexpr size_t kArjPackedSize = 12;
constexpr size_t kArjOriginalSize = 16;
constexpr size_t kArjLeastFirstSize = 30;  // a member's fixed fields
constexpr size_t kArjLeastMainSize = 30;
constexpr uint8_t kArjMainType = 2;

// Reads exactly buf.size() bytes, false when fewer are there.
bool ReadWhole(const ArchiveReader& read, uint64_t position, std::span<uint8_t> buf) {
  long n = read(position, buf);
  return n >= 0 && static_cast<size_t>(n) == buf.size();
}

// The member's own name: what follows the last directory separator.
std::string WithoutDirectory(std::string_view name, std::string_view separators) {
  size_t cut = name.find_last_of(separators);
  if (cut == std::string_view::npos) return std::string(name);
  return std::string(name.substr(cut + 1));
}

int ListZip(const ArchiveReader& read, std::string& lines) {
  std::array<uint8_t, kZipCentralSize> header{};

  // Walk the local headers to the central directory. Every step moves at
  // least one header forward, and a step past the end fails the next read.
  uint64_t position = 0;
  uint64_t localCount = 0;
  for (;;) {
    if (!ReadWhole(read, position, std::span(header.data(), kZipLocalSize))) return -1;
    uint32_t signature = Get32(&header[0]);
    if (signature == kZipCentralSignature) break;
    if (signature != kZipLocalSignature) return -1;
    ++localCount;
    position += kZipLocalSize + Get16(&header[kZipLocalNameLength]) + Get16(&header[kZipLocalExtraLength]) +
                uint64_t{Get32(&header[kZipLocalCompressedSize])};
  }

  // List the central headers, no more of them than there were members.
  std::string listed;
  uint64_t count = 0;
  std::array<uint8_t, kZipNameKept> nameBytes{};
  while (count < localCount) {
    if (!ReadWhole(read, position, header)) break;
    if (Get32(&header[0]) != kZipCentralSignature) break;
    size_t nameLength = Get16(&header[kZipCentralNameLength]);
    size_t kept = std::min(nameLength, kZipNameKept);
    if (!ReadWhole(read, position + kZipCentralSize, std::span(nameBytes.data(), kept))) break;
    std::string name(reinterpret_cast<const char*>(nameBytes.data()), kept);
    std::replace(name.begin(), name.end(), '/', '\\');
    listed += ArchiveMemberLine(WithoutDirectory(name, "\\"), Get16(&header[kZipCentralDate]));
    ++count;
    position += kZipCentralSize + nameLength + Get16(&header[kZipCentralExtraLength]) +
                Get16(&header[kZipCentralCommentLength]);
  }
  lines += listed;
  return static_cast<int>(count);
}

// A header that ends inside the bytes needed for its line (the fixed fields
// and the part of the name that is kept) ends the walk: the members before
// it stay listed and counted, the cut one is left out.
int ListLzh(const ArchiveReader& read, std::string& lines) {
  std::array<uint8_t, kLzhRead> header{};
  std::string listed;
  uint64_t position = 0;
  int count = 0;
  for (;;) {
    long got = read(position, header);
    if (got <= static_cast<long>(kLzhHeaderSize)) break;  // end of the archive (or unreadable)
    size_t headerSize = header[kLzhHeaderSize];
    if (headerSize == 0) break;
    if (got <= static_cast<long>(kLzhNameLength)) break;
    size_t nameLength = std::min<size_t>(header[kLzhNameLength], kLzhNameKept);
    if (static_cast<size_t>(got) < kLzhName + nameLength) break;
    std::string name(reinterpret_cast<const char*>(&header[kLzhName]), nameLength);
    name = common::UpperFileName(WithoutDirectory(name, "\\/"));
    if (name.empty()) name = "<DIR>";
    listed += ArchiveMemberLine(name, Get16(&header[kLzhDate]));
    ++count;
    // The sizes are unsigned, so the walk always moves forward.
    position += headerSize + uint64_t{Get32(&header[kLzhCompressedSize])} + 2;
  }
  lines += listed;
  return count;
}

uint32_t HeaderCrc(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// Reads one ARJ header at the position into `basic` (empty for the end
// header) and moves the position past it and its extended headers.
bool ReadArjHeader(const ArchiveReader& read, uint64_t& position, std::vector<uint8_t>& basic) {
  std::array<uint8_t, kArjIdSize> id{};
  if (!ReadWhole(read, position, id) || Get16(&id[0]) != kArjId) return false;
  size_t size = Get16(&id[2]);
  position += kArjIdSize;
  basic.assign(size, 0);
  if (size == 0) return true;
  if (size > kArjMostBasicSize) return false;
  std::array<uint8_t, 4> crc{};
  if (!ReadWhole(read, position, basic) || !ReadWhole(read, position + size, crc)) return false;
  if (HeaderCrc(basic) != Get32(crc.data())) return false;
  position += size + crc.size();
  std::vector<uint8_t> extended;
  for (;;) {
    std::array<uint8_t, 2> length{};
    if (!ReadWhole(read, position, length)) return false;
    position += length.size();
    size_t n = Get16(length.data());
    if (n == 0) return true;
    extended.resize(n);
    if (!ReadWhole(read, position, extended) || !ReadWhole(read, position + n, crc)) return false;
    if (HeaderCrc(extended) != Get32(crc.data())) return false;
    position += n + crc.size();
  }
}

// The NUL-ended text at `at` of the basic header; false when it has no NUL.
bool HeaderText(const std::vector<uint8_t>& basic, size_t at, std::string& text, size_t& next) {
  if (at > basic.size()) return false;
  auto end = std::find(basic.begin() + static_cast<std::ptrdiff_t>(at), basic.end(), 0);
  if (end == basic.end()) return false;
  text.assign(basic.begin() + static_cast<std::ptrdiff_t>(at), end);
  next = static_cast<size_t>(end - basic.begin()) + 1;
  return true;
}

}  // namespace

bool ReadArjMembers(const ArchiveReader& read, size_t most, std::vector<ArjMember>& members) {
  try {
    uint64_t position = 0;
    std::vector<uint8_t> basic;
    std::string name, comment;
    size_t next = 0;
    if (!ReadArjHeader(read, position, basic) || basic.size() < kArjLeastMainSize) return false;
    if (basic[kArjFileType] != kArjMainType) return false;
    for (;;) {
      if (!ReadArjHeader(read, position, basic)) return false;
      if (basic.empty()) return true;
      size_t first = basic[kArjFirstSize];
      if (first < kArjLeastFirstSize || !HeaderText(basic, first, name, next) || !HeaderText(basic, next, comment, next))
        return false;
      ArjMember m;
      m.name = name;
      m.fileType = basic[kArjFileType];
      m.flags = basic[kArjFlags];
      m.dosTime = Get32(&basic[kArjTime]);
      m.packedSize = Get32(&basic[kArjPackedSize]);
      m.originalSize = Get32(&basic[kArjOriginalSize]);
      members.push_back(std::move(m));
      if (members.size() > most) return true;
      // The packed data: the sizes are unsigned, so the walk moves forward.
      position += members.back().packedSize;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string ArchiveMemberLine(std::string_view name, uint16_t dosDate) {
  int day = dosDate & 0x1F;
  int month = (dosDate >> 5) & 0x0F;
  int year = (dosDate >> 9) + 1980 - 1900;
  std::string line = common::PadRight(name, static_cast<int>(kNameColumns));
  // No file name holds control characters; shown as they are, a CR or LF
  // in a stored name would break the listing into lines of its own.
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  line += common::ZeroPad(day, 2) + "." + common::ZeroPad(month, 2) + "." + common::ZeroPad(year, 2);
  line += "\r\n";
  return line;
}

int ListArchiveMembers(const ArchiveReader& read, int type, std::string& lines) {
  try {
    if (type == kZipArchive) return ListZip(read, lines);
    if (type == kLzhArchive) return ListLzh(read, lines);
    return -1;
  } catch (const std::bad_alloc&) {
    return -1;  // not enough memory for the listing
  }
}

int ListArchiveBytes(std::span<const uint8_t> bytes, int type, std::string& lines) {
  ArchiveReader read = [bytes](uint64_t position, std::span<uint8_t> buf) -> long {
    if (position >= bytes.size()) return 0;
    size_t n = std::min<uint64_t>(buf.size(), bytes.size() - position);
    std::copy_n(bytes.data() + position, n, buf.data());
    return static_cast<long>(n);
  };
  return ListArchiveMembers(read, type, lines);
}

int ListArchiveFile(std::string_view path, int type, platform::File& out) {
  if (type != kZipArchive && type != kLzhArchive) return -1;
  std::string lines;
  int count;
  {
    platform::File archive;
    if (platform::OpenFile(archive, path, platform::Access::Read, platform::Deny::Write) != platform::kDosOk) {
      return -1;
    }
    ArchiveReader read = [&archive](uint64_t position, std::span<uint8_t> buf) {
      return archive.ReadAt(position, buf);
    };
    count = ListArchiveMembers(read, type, lines);
  }
  if (count < 0) return -1;
  if (!lines.empty() && !out.Write(lines)) return -1;
  return count;
}

int ListArchive(const hostdata::MbbsConfig& board, std::string_view name, int type, platform::File& out) {
  std::string wanted = common::Cut(name, 12);
  if (wanted.empty()) return -1;
  if (type != kZipArchive && type != kLzhArchive) return -1;
  FileRecord record;
  if (FindFile(board, record, wanted) < 0) return -1;
  return ListArchiveFile(record.Path(), type, out);
}

}  // namespace zelk::extras
