// Archive listings for the VIEW command: the members of a ZIP or LZH archive
// of the file base, one line per member with its name and date. And the walk
// over the headers of an ARJ archive, for the host side's check of a reply
// packet (VIEW lists no ARJ archives).
//
// Archives come from callers, so every walk here is bounded by the bytes
// that are really there: a header that reaches past the end, a length that
// points anywhere or a size of zero ends the walk, and every step moves
// forward, so no archive can make a walk repeat itself.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/mbbs_config.h"
#include "platform/files.h"

namespace zelk::extras {

// The archive types of ListArchive.
inline constexpr int kZipArchive = 1;
inline constexpr int kLzhArchive = 2;

// Reads up to buf.size() bytes of the archive at the position; the count
// read (short at the end), -1 on error.
using ArchiveReader = std::function<long(uint64_t position, std::span<uint8_t> buf)>;

// One member of an ARJ archive, as its local header says.
struct ArjMember {
  std::string name;           // as stored: every byte up to the NUL
  uint8_t fileType = 0;       // 0 binary, 1 text, 2 comment, 3 directory, 4 volume label, 5 chapter
  uint8_t flags = 0;          // the ARJ flags byte
  uint32_t dosTime = 0;       // the DOS date (high word) and time
  uint32_t originalSize = 0;  // the member's size unpacked
  uint32_t packedSize = 0;
  bool PlainFile() const { return fileType == 0 || fileType == 1; }
};
inline constexpr uint8_t kArjFileBinary = 0;
inline constexpr uint8_t kArjFileText = 1;

// Walks an ARJ archive: the main header, then each member's header up to the
// end header. Every header is checked against its CRC-32 and must lie whole
// inside the archive; the walk stops after `most` members (one more is
// appended so that the caller sees the archive holds more). False when the
// archive is not ARJ, is cut short before its end header or has a damaged
// header; `members` then holds those read before the fault.
bool ReadArjMembers(const ArchiveReader& read, size_t most, std::vector<ArjMember>& members);

// One member line, CR LF included: the name filled with blanks (or cut) to
// 15, control characters shown as "?", then the DOS date as DD.MM.YY with the year counted from 1900.
std::string ArchiveMemberLine(std::string_view name, uint16_t dosDate);

// Walks the archive and appends its member lines to `lines`. Returns the
// number of members, or -1 when the archive cannot be listed (an unknown
// type; a ZIP whose local headers do not lead to its central directory), in
// which case nothing is appended.
int ListArchiveMembers(const ArchiveReader& read, int type, std::string& lines);
int ListArchiveBytes(std::span<const uint8_t> bytes, int type, std::string& lines);

// Lists the archive at a path (DOS or native) into the open output file.
// The archive is opened for reading, denying writers, and closed again.
// -1 when it cannot be opened or listed, or the lines cannot be written;
// nothing is written then.
int ListArchiveFile(std::string_view path, int type, platform::File& out);

// The VIEW command's listing: finds the archive by its name (cut to 12) in
// the file base, never as a path on disk, and lists the file its record
// names into the open output file. Returns the number of members listed, or
// -1 when the name is empty or not in the file base, or the archive cannot
// be listed.
int ListArchive(const hostdata::MbbsConfig& board, std::string_view name, int type, platform::File& out);

}  // namespace zelk::extras
