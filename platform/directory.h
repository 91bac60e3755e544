// Directory searches, file times, free space and the network check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::platform {

struct FoundFile {
  std::string name;      // as stored on disk
  uint64_t size = 0;
  uint32_t dosTime = 0;  // packed DOS date-time of the modification time
  bool directory = false;
};

// Find-first/find-next over one directory: the pattern's directory part is a
// DOS path, its last component a DOS pattern ("*" and "?" within the name and
// the extension; "*.*" also matches names without an extension, while a
// pattern without a dot matches only those; letter case ignored). Ordinary
// files only unless directories are asked for. In directory order.
std::vector<FoundFile> FindFiles(std::string_view dosPattern, bool withDirectories = false);

// Removes the ordinary files of a DOS directory (given with its separator);
// subdirectories stay.
void EmptyDirectory(std::string_view dosDir);

// True when the name matches the DOS pattern.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

// The packed DOS date-time of a file's modification time, nothing when the
// file cannot be looked at.
std::optional<uint32_t> FileDosTime(std::string_view dosPath);
// Seconds since the file was last modified.
std::optional<int64_t> FileAgeSeconds(std::string_view dosPath);
bool SetFileDosTime(std::string_view dosPath, uint32_t dosTime);

// Free bytes (available to the user) on the drive of a path: for a DOS path
// the mapped drive root, for a native path the nearest existing ancestor.
std::optional<uint64_t> DriveFreeSpace(std::string_view path);

// True when the directory lies on a network file system (NFS, SMB/CIFS).
bool OnNetworkFileSystem(const std::string& nativeDir);

}  // namespace zelk::platform
