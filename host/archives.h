// Packets and reply packets: ZIP written and ZIP/LZH read through
// libarchive; ARJ through the arj program. A reply packet is listed,
// checked and unpacked in one pass: only regular files with plain DOS names
// (no directory part, no drive, no ".."), at most kMaxUnpackedBytes
// in all, and it must hold <QWK-ID>.MSG. An ARJ packet's names are read and
// checked with the door's own header walk before arj runs, and arj, confined
// to an empty directory, unpacks it without paths. After a refusal nothing
// of it is left in the upload work directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::host {

// The largest total a reply packet may unpack to. Replies are text: a
// caller's answers of a whole packet stay far below this.
inline constexpr uint64_t kMaxUnpackedBytes = 16ull * 1024 * 1024;

// The most files a reply packet may hold; names differing only in letter
// case count as one file, and a packet holding both is refused.
inline constexpr size_t kMaxMembers = 256;

// The most of a member's name shown to the caller.
inline constexpr size_t kShownNameLength = 40;

// arj's time limit: a few seconds, one more for every kArjBytesPerSecond
// of the packet.
inline constexpr int kArjBaseSeconds = 5;
inline constexpr uint64_t kArjBytesPerSecond = 512 * 1024;

enum class ArchiveKind { Zip, Lzh, Arj, Unknown };
ArchiveKind KindOf(const std::string& path);

struct Unpacked {
  bool ok = false;
  std::string line;    // the caller's line when refused
  std::string detail;  // more for the log
};

// The refusal for a member name, empty when the name is a plain DOS name.
std::string NameRefusal(const std::string& name);

// The refusal of an ARJ reply packet by its headers alone (the door's own
// walk over them), empty when arj may unpack it: it must be whole, every
// member a plain file with a plain name, none twice, at most kMaxMembers,
// their sizes within the bound. detail: more for the log.
std::string ArjReplyRefusal(const std::string& archive, uint64_t bound, std::string& detail);

// Unpacks the reply packet into repDir (native, with '/', made empty first).
// scratch is a directory the ARJ unpacker may use.
Unpacked UnpackReply(const std::string& archive, const std::string& repDir, const std::string& qwkId,
                     const std::string& scratch, uint64_t bound = kMaxUnpackedBytes);

// Writes the named files of dir into a ZIP archive at packet.
bool WriteZipPacket(const std::string& dir, const std::vector<std::string>& names, const std::string& packet,
                    std::string& error);
// The same with the arj program.
bool WriteArjPacket(const std::string& dir, const std::vector<std::string>& names, const std::string& packet,
                    std::string& error);

// Removes everything inside a directory (the directory stays, made when missing).
bool EmptyDirectory(const std::string& dir);

}  // namespace zelk::host
