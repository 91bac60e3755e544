/*
 * Searches host directories with DOS patterns and reads or sets file times in DOS form. A path
 * first goes through NativePath, and one without a host path ends the call with an empty or false
 * result. FindFiles splits off the file pattern, tests each entry with MatchDosPattern and packs
 * its local modification time; EmptyDirectory deletes what such a search returns. The free space
 * and network checks ask the file system itself.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <utime.h>

#include <cctype>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace zelk::platform {
namespace {

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char may
// hold.
char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool MatchPart(std::string_view pat, std::string_view name) {
  // DOS rules: '?' matches one character or nothing at the end of the part;
  // '*' matches the rest of the part.
  size_t i = 0;
  for (; i < pat.size(); ++i) {
    char p = pat[i];
    if (p == '*') return true;
    if (p == '?') {
      continue;  // matches any one character, or nothing when the name is shorter
    }
    if (i >= name.size() || Fold(p) != Fold(name[i])) return false;
  }
  // A name longer than the pattern fails here: "MSG?" takes "MSG" and "MSG1" but not "MSG12".
  return name.size() <= pat.size();
}

}  // namespace

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  // As in DOS, a pattern without a dot ("*", "MSG?") matches only names
  // without an extension; "*.*" matches every name.
  if (pattern == "*.*") return name != "." && name != "..";
  size_t pdot = pattern.find('.');
  std::string_view pbase = pattern.substr(0, pdot);
  std::string_view pext = pdot == std::string_view::npos ? std::string_view() : pattern.substr(pdot + 1);
  // The last dot splits the name, so "A.B.TXT" has the base "A.B" and the extension "TXT".
  size_t ndot = name.rfind('.');
  // "*.*" has returned before this test, so it does find a name such as ".cfg"; other patterns do
  // not.
  if (ndot == 0) return false;  // dot files have no DOS name
  std::string_view nbase = name.substr(0, ndot);
  std::string_view next = ndot == std::string_view::npos ? std::string_view() : name.substr(ndot + 1);
  if (!MatchPart(pbase, nbase)) return false;
  if (pdot == std::string_view::npos) return next.empty() && ndot == std::string_view::npos;
  return MatchPart(pext, next);
}

std::vector<FoundFile> FindFiles(std::string_view dosPattern, bool withDirectories) {
  std::vector<FoundFile> out;
  std::string pat(dosPattern);
  // A colon ends the directory part too: "C:*.TXT" splits into "C:" and "*.TXT".
  size_t cut = pat.find_last_of("\\/:");
  std::string dirPart = cut == std::string::npos ? std::string() : pat.substr(0, cut + 1);
  std::string filePart = cut == std::string::npos ? pat : pat.substr(cut + 1);
  std::string dirDos = dirPart.empty() ? std::string(".") : dirPart;
  // "C:\DATA\" loses its last separator, while "C:\" keeps it because it follows the colon.
  if (dirDos.size() > 1 && (dirDos.back() == '\\' || dirDos.back() == '/') && dirDos[dirDos.size() - 2] != ':')
    dirDos.pop_back();
  auto native = NativePath(dirDos);
  if (!native) return out;
  std::string dir = native->empty() ? "." : *native;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchDosPattern(filePart, name)) continue;
    std::string full = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st;
    // stat follows symbolic links, so a link counts as what it points to; a dangling one, or an
    // entry gone since readdir, is skipped.
    if (stat(full.c_str(), &st) != 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    if (isDir && !withDirectories) continue;
    if (!isDir && !S_ISREG(st.st_mode)) continue;
    FoundFile f;
    f.name = name;
    f.size = static_cast<uint64_t>(st.st_size);
    f.dosTime = PackDos(FromUnixTime(st.st_mtime));
    f.directory = isDir;
    out.push_back(std::move(f));
  }
  closedir(d);
  return out;
}

std::optional<uint32_t> FileDosTime(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  struct stat st;
  if (!native || stat(native->c_str(), &st) != 0) return std::nullopt;
  return PackDos(FromUnixTime(st.st_mtime));
}

std::optional<int64_t> FileAgeSeconds(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  struct stat st;
  if (!native || stat(native->c_str(), &st) != 0) return std::nullopt;
  // Negative when the modification time lies in the future.
  return static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(st.st_mtime);
}

bool SetFileDosTime(std::string_view dosPath, uint32_t dosTime) {
  auto native = NativePath(dosPath);
  if (!native) return false;
  struct tm tm {};
  uint32_t date = dosTime >> 16, time = dosTime & 0xFFFF;
  // DOS years start at 1980 and tm_year at 1900, hence 80: a stored 44 becomes 124, the year 2024.
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // Lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  struct utimbuf ub;
  ub.actime = ub.modtime = mktime(&tm);
  return utime(native->c_str(), &ub) == 0;
}

std::optional<uint64_t> DriveFreeSpace(std::string_view path) {
  std::string where;
  if (IsNativePath(path)) {
    where = std::string(path);
    // the nearest existing ancestor
    struct stat st;
    while (where.size() > 1 && stat(where.c_str(), &st) != 0) where = DirectoryOf(where);
  } else if (DriveNumber(path) > 0) {
    auto root = DriveRoot(path[0]);
    if (!root) return std::nullopt;
    where = *root;
  } else {
    return std::nullopt;
  }
  struct statvfs vfs;
  if (statvfs(where.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize; widening first
  // keeps the product in 64 bits.
  return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool OnNetworkFileSystem(const std::string& nativeDir) {
  struct statfs fs;
  // A directory that cannot be queried counts as local.
  if (statfs(nativeDir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
      return true;
    default:
      return false;
  }
}

void EmptyDirectory(std::string_view dosDir) {
  const std::string dir(dosDir);
  // The search is complete before the first removal, so no directory is read while it changes.
  // Names are simply appended, which is why dosDir needs its final separator. A file that cannot
  // be removed is passed over silently.
  for (const auto& f : FindFiles(dir + "*.*")) RemoveFile(dir + f.name);
}

}  // namespace zelk::platform
