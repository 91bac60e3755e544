/*
 * Turns DOS and native spellings into host paths and finds programs through PATH. NativePath picks
 * a starting point from the form of the path, changes backslashes to slashes and hands the result
 * to ResolveCase, which checks the names against the disk. Nothing is cached: drive variables and
 * directories are read again on every call, so one DOS path can give different answers over time.
 * Relative results depend on the current directory, which ChangeDirectory moves.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace zelk::platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  // With lstat a dangling symbolic link counts as existing, so its exact spelling is kept.
  return lstat(path.c_str(), &st) == 0;
}

// The entry of a directory whose name equals the wanted one without regard
// to letter case; the first in directory order wins.
std::optional<std::string> MatchEntry(const std::string& dir, const std::string& wanted) {
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, wanted.c_str()) == 0) {
      // Copied here because the entry belongs to the directory stream, which closedir ends.
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Resolves each component of a native path: the exact spelling when it
// exists, otherwise a case-insensitive match in its directory, otherwise the
// spelling given (and every later component as given, too).
std::string ResolveCase(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  bool absolute = path[0] == '/';
  std::string out = absolute ? "/" : "";
  // Once a component is missing, nothing below it can exist, so later directories are not
  // searched.
  bool missing = false;
  size_t i = absolute ? 1 : 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    bool last = slash == std::string::npos;
    std::string part = path.substr(i, last ? std::string::npos : slash - i);
    if (!part.empty()) {
      std::string candidate = out + part;
      if (!missing && part != "." && part != ".." && !Exists(candidate)) {
        // With /srv/BBS/users.dat on disk, "/srv/bbs/USERS.DAT" grows as "/srv/", "/srv/BBS/",
        // "/srv/BBS/users.dat"; each search uses the spelling already corrected.
        std::string dir = out.empty() ? "." : out;
        if (auto m = MatchEntry(dir, part))
          candidate = out + *m;
        else
          missing = true;
      }
      out = candidate;
      // Empty parts are skipped, so doubled slashes shrink to one here, while a trailing slash
      // stays.
      if (!last) out += '/';
    }
    if (last) break;
    i = slash + 1;
  }
  return out;
}

std::string Backslashes(std::string_view p) {
  std::string s(p);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

bool IsNativePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

int DriveNumber(std::string_view path) {
  if (IsNativePath(path)) return 0;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
  // Relative names end here, and so do names that start with a backslash, although NativePath puts
  // those on drive C.
  return -1;
}

std::optional<std::string> DriveRoot(char letter) {
  std::string var = "ZELK_DRIVE_";
  var += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const char* v = std::getenv(var.c_str());
  // A variable set to nothing counts as an unmapped drive.
  if (!v || !*v) return std::nullopt;
  std::string root = v;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // "/srv/bbs//" has become "/srv/bbs", ready for a rest that starts with a slash. A root of "/"
  // stays, which is why NativePath tests for it before joining.
  return root;
}

std::optional<std::string> NativePath(std::string_view dosPath) {
  // Names built from a native directory may carry DOS separators.
  if (IsNativePath(dosPath)) return ResolveCase(Backslashes(dosPath));
  std::string p;
  if (dosPath.size() >= 2 && dosPath[1] == ':' && std::isalpha(static_cast<unsigned char>(dosPath[0]))) {
    auto root = DriveRoot(dosPath[0]);
    if (!root) return std::nullopt;
    std::string rest = Backslashes(dosPath.substr(2));
    if (rest.empty() || rest[0] != '/') rest = "/" + rest;  // "C:FOO" counts from the root
    // With C mapped to /srv/bbs, "c:foo\bar.dat" becomes "/foo/bar.dat" and then
    // "/srv/bbs/foo/bar.dat".
    p = *root == "/" ? rest : *root + rest;
  } else if (!dosPath.empty() && dosPath[0] == '\\') {
    auto root = DriveRoot('C');
    if (!root) return std::nullopt;
    p = (*root == "/" ? "" : *root) + Backslashes(dosPath);
  } else {
    p = Backslashes(dosPath);
  }
  return ResolveCase(p);
}

std::string ProgramPath(std::string_view argv0) {
  std::string name(argv0);
  if (name.find('/') == std::string::npos) {
    if (const char* path = std::getenv("PATH")) {
      std::string all = path;
      size_t i = 0;
      // The bound includes the end so that a trailing colon still yields its empty entry: "/bin:"
      // gives "/bin", then ".".
      while (i <= all.size()) {
        size_t colon = all.find(':', i);
        if (colon == std::string::npos) colon = all.size();
        // An empty entry of PATH is the current directory.
        std::string candidate = colon == i ? std::string(".") : all.substr(i, colon - i);
        candidate += '/';
        candidate += name;
        if (access(candidate.c_str(), X_OK) == 0) {
          name = candidate;
          break;
        }
        i = colon + 1;
      }
    }
  }
  // A name not found in PATH is also joined to the current directory; if getcwd fails, it stays
  // relative.
  if (name.empty() || name[0] != '/') {
    std::vector<char> buf(4096);
    if (getcwd(buf.data(), buf.size())) {
      std::string cwd = buf.data();
      if (name.rfind("./", 0) == 0) name = name.substr(2);
      name = (cwd == "/" ? "" : cwd) + "/" + name;
    }
  }
  return name;
}

std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path || program.empty()) return {};
  std::string all = path;
  for (size_t i = 0; i <= all.size();) {
    size_t colon = all.find(':', i);
    if (colon == std::string::npos) colon = all.size();
    std::string candidate = colon == i ? std::string(".") : all.substr(i, colon - i);
    candidate += '/';
    candidate += program;
    struct stat st;
    // Directories often carry execute permission too, so only regular files count.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    i = colon + 1;
  }
  return {};
}

// The current directory belongs to the whole process, so this changes relative paths for every
// thread.
bool ChangeDirectory(const std::string& nativeDir) { return chdir(nativeDir.c_str()) == 0; }

std::string DirectoryOf(std::string_view nativePath) {
  size_t slash = nativePath.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/foo" the cut below would give an empty string instead of the root.
  if (slash == 0) return "/";
  return std::string(nativePath.substr(0, slash));
}

std::string FileNameOf(std::string_view nativePath) {
  size_t slash = nativePath.rfind('/');
  // A path ending in a slash has an empty file name.
  return std::string(slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1));
}

}  // namespace zelk::platform
