#include "host/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <span>
#include <system_error>

#include "common/text.h"
#include "extras/archive_list.h"
#include "platform/process.h"
#include "rep/reply_decode.h"

namespace fs = std::filesystem;

namespace zelk::host {
namespace {

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadCloser>;
using Writer = std::unique_ptr<archive, WriteCloser>;

std::string ErrorOf(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown error";
}

std::string HumanBytes(uint64_t n) { return std::to_string(n / (1024 * 1024)) + " MB"; }

// A member's name as the caller may see it.
std::string ShownName(const std::string& name) { return rep::ShownText(common::Cut(name, kShownNameLength)); }

std::string TooLarge(uint64_t bound) { return "Reply packet refused: it unpacks to more than " + HumanBytes(bound); }

bool IsReplyText(const std::string& name, const std::string& qwkId) {
  return common::UpperText(name) == common::UpperText(qwkId) + ".MSG";
}

// The refusal for one more member of that name, empty when it may come.
// On DOS a name differing only in letter case is the same file.
std::string MemberRefusal(const std::string& name, std::set<std::string>& seen) {
  if (seen.size() >= kMaxMembers) return "Reply packet refused: it holds more than " + std::to_string(kMaxMembers) + " files";
  if (!seen.insert(common::UpperText(name)).second) return "Reply packet refused: it holds " + ShownName(name) + " twice";
  return "";
}

// Writes one member's data to file; false with the refusal set.
bool CopyMember(archive* a, const std::string& dir, const std::string& name, uint64_t& total, uint64_t bound,
                Unpacked& r) {
  std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
  if (!out) {
    // The caller is told the name; the board's own paths stay in the log.
    int error = errno;
    r.line = "Error unpacking the reply packet: cannot write " + ShownName(name);
    r.detail = "in " + dir + ": " + std::generic_category().message(error);
    return false;
  }
  char buf[65536];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      r.line = "Reply packet refused: it is damaged";
      r.detail = ErrorOf(a);
      return false;
    }
    total += static_cast<uint64_t>(n);
    if (total > bound) {
      r.line = TooLarge(bound);
      return false;
    }
    if (!out.write(buf, n)) {
      r.line = "Error unpacking the reply packet: the disk is full";
      return false;
    }
  }
  out.close();
  if (!out) {
    r.line = "Error unpacking the reply packet: the disk is full";
    return false;
  }
  return true;
}

Unpacked UnpackWithLibarchive(const std::string& archivePath, const std::string& repDir, uint64_t bound,
                              bool& sawReply, const std::string& qwkId) {
  Unpacked r;
  Reader a(archive_read_new());
  archive_read_support_format_zip(a.get());
  archive_read_support_format_lha(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 65536) != ARCHIVE_OK) {
    r.line = "Reply packet refused: not an archive";
    r.detail = ErrorOf(a.get());
    return r;
  }
  uint64_t total = 0;
  bool first = true;
  std::set<std::string> seen;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      r.line = first ? "Reply packet refused: not an archive" : "Reply packet refused: it is damaged";
      r.detail = ErrorOf(a.get());
      return r;
    }
    first = false;
    const char* raw = archive_entry_pathname(e);
    std::string name = raw ? raw : "";
    if (std::string why = NameRefusal(name); !why.empty()) {
      r.line = why;
      return r;
    }
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) || archive_entry_symlink(e)) {
      r.line = "Reply packet refused: " + ShownName(name) + " is not a plain file";
      return r;
    }
    if (std::string why = MemberRefusal(name, seen); !why.empty()) {
      r.line = why;
      return r;
    }
    if (!CopyMember(a.get(), repDir, name, total, bound, r)) return r;
    // The member keeps its time: the door knows a packet it has seen by it.
    if (archive_entry_mtime_is_set(e)) {
      std::error_code ec;
      auto when = std::chrono::system_clock::from_time_t(archive_entry_mtime(e));
      fs::last_write_time(repDir + name, std::chrono::file_clock::from_sys(when), ec);
    }
    if (IsReplyText(name, qwkId)) sawReply = true;
  }
  r.ok = true;
  return r;
}

// arj has gone too far: more written under dir than the bound, or more files.
bool PastBounds(const std::string& dir, uint64_t bound) {
  uint64_t total = 0, files = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code size;
    ++files;
    if (it->is_regular_file(size)) total += it->file_size(size);
  }
  return total > bound || files > kMaxMembers;
}

// The members as the archive's headers name them (the door's own ARJ
// header walk), each checked before arj runs: a name arj would take for a
// path, or one that makes it loop, never reaches it. Empty when all passed;
// names gets the names in upper case.
std::string ArjMembersRefusal(const std::string& archivePath, uint64_t bound, std::set<std::string>& names,
                              std::string& detail) {
  std::ifstream in(archivePath, std::ios::binary);
  extras::ArchiveReader read = [&in](uint64_t position, std::span<uint8_t> buf) -> long {
    in.clear();
    in.seekg(static_cast<std::streamoff>(position));
    if (!in) return -1;
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    return static_cast<long>(in.gcount());
  };
  std::vector<extras::ArjMember> members;
  bool whole = in && extras::ReadArjMembers(read, kMaxMembers, members);
  uint64_t total = 0;
  for (const auto& m : members) {
    if (std::string why = NameRefusal(m.name); !why.empty()) return why;
    if (!m.PlainFile()) return "Reply packet refused: " + ShownName(m.name) + " is not a plain file";
    if (std::string why = MemberRefusal(m.name, names); !why.empty()) return why;
    total += m.originalSize;
  }
  if (!whole) {
    detail = "its ARJ headers end before the end header or fail their CRC";
    return "Reply packet refused: it is damaged";
  }
  if (total > bound) return TooLarge(bound);
  return "";
}

// What a program said, for the log line: one line, without control characters.
std::string OneLine(const std::string& text) {
  std::string line = rep::ShownText(text);
  size_t end = line.find_last_not_of(' ');
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// arj's time: a few seconds, and more for a larger packet.
int ArjSeconds(const std::string& archivePath) {
  std::error_code ec;
  uint64_t size = fs::file_size(archivePath, ec);
  return kArjBaseSeconds + static_cast<int>(std::min<uint64_t>((ec ? 0 : size) / kArjBytesPerSecond, 3600));
}

// ARJ: the names are read and checked first; then the arj program unpacks
// without paths (arj e) into an empty directory, confined to it (see
// ChildOptions::confineTo), each file it writes limited to the bound; then
// what it wrote gets the same checks and must be what the headers named.
Unpacked UnpackWithArj(const std::string& archivePath, const std::string& repDir, const std::string& scratch,
                       uint64_t bound, bool& sawReply, const std::string& qwkId) {
  Unpacked r;
  std::set<std::string> named;
  if (std::string why = ArjMembersRefusal(archivePath, bound, named, r.detail); !why.empty()) {
    r.line = why;
    return r;
  }
  std::string dir = scratch + "ARJ/";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);  // nobody else's to look into
  // arj is given the packet by its full path, seen read-only from inside.
  std::string packet = fs::absolute(archivePath, ec).string();
  platform::ChildOptions options;
  options.argv = {"arj", "e", "-y", "-i", packet};
  options.dir = dir;
  options.confineTo = fs::absolute(dir, ec).string();
  options.nullInOut = true;
  options.captureErr = true;
  options.fileSizeLimit = bound + 1;
  options.timeoutSeconds = ArjSeconds(archivePath);
  // Each file is limited, the total is watched: arj is ended once what it
  // wrote passes the bound, before it can fill the disk.
  options.stopWhen = [&] { return PastBounds(dir, bound); };
  platform::ChildEnd end = platform::RunChild(options);
  auto cleanup = [&] { fs::remove_all(dir, ec); };
  if (end.notConfined) {
    r.line = "Error unpacking the reply packet: arj cannot be confined here - tell SysOp";
    r.detail = OneLine(end.errText);
    cleanup();
    return r;
  }
  if (!end.started) {
    r.line = "Error unpacking the reply packet: no arj program here";
    r.detail = OneLine(end.errText);
    cleanup();
    return r;
  }
  uint64_t total = 0;
  std::set<std::string> seen;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    if (it.depth() > 0 || it->is_directory(ec)) {
      r.line = "Reply packet refused: it holds the path " + ShownName(rel);
      cleanup();
      return r;
    }
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->hard_link_count(ec) != 1) {
      r.line = "Reply packet refused: " + ShownName(rel) + " is not a plain file";
      cleanup();
      return r;
    }
    if (std::string why = NameRefusal(rel); !why.empty()) {
      r.line = why;
      cleanup();
      return r;
    }
    if (std::string why = MemberRefusal(rel, seen); !why.empty()) {
      r.line = why;
      cleanup();
      return r;
    }
    if (!named.count(common::UpperText(rel))) {
      r.line = "Reply packet refused: it is damaged";
      r.detail = "arj wrote " + ShownName(rel) + ", which its headers do not name";
      cleanup();
      return r;
    }
    total += it->file_size(ec);
    files.push_back(it->path());
  }
  if (total > bound || end.stopped || end.PastSizeLimit()) {
    r.line = TooLarge(bound);
    cleanup();
    return r;
  }
  if (end.interrupted || end.timedOut || end.signal != 0) {
    r.line = end.interrupted ? "Session ended (" + platform::SignalName(platform::SessionSignal()) + ")"
                             : "Error unpacking the reply packet: arj " +
                                   (end.timedOut ? std::string("took too long") : "ended by " + platform::SignalName(end.signal));
    r.detail = OneLine(end.errText);
    cleanup();
    return r;
  }
  if (!end.Ok()) {
    r.line = "Reply packet refused: it is damaged";
    r.detail = OneLine(end.errText);
    cleanup();
    return r;
  }
  for (const auto& f : files) {
    std::string name = f.filename().string();
    // arj gives a file the mode stored with it (set-user-id, writable for
    // all); the door reads plain ones.
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace, ec);
    if (ec) {
      r.line = "Error unpacking the reply packet: cannot write " + ShownName(name);
      r.detail = "cannot set the mode of " + ShownName(name) + ": " + ec.message();
      cleanup();
      return r;
    }
    fs::rename(f, repDir + name, ec);
    if (ec) fs::copy_file(f, repDir + name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      r.line = "Error unpacking the reply packet: the disk is full";
      cleanup();
      return r;
    }
    if (IsReplyText(name, qwkId)) sawReply = true;
  }
  cleanup();
  r.ok = true;
  return r;
}

}  // namespace

std::string ArjReplyRefusal(const std::string& archivePath, uint64_t bound, std::string& detail) {
  std::set<std::string> names;
  return ArjMembersRefusal(archivePath, bound, names, detail);
}

ArchiveKind KindOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char b[8] = {};
  in.read(b, sizeof b);
  size_t n = static_cast<size_t>(in.gcount());
  if (n >= 4 && b[0] == 'P' && b[1] == 'K') return ArchiveKind::Zip;
  if (n >= 2 && static_cast<unsigned char>(b[0]) == 0x60 && static_cast<unsigned char>(b[1]) == 0xEA)
    return ArchiveKind::Arj;
  if (n >= 7 && b[2] == '-' && b[3] == 'l' && b[6] == '-') return ArchiveKind::Lzh;
  return ArchiveKind::Unknown;
}

std::string NameRefusal(const std::string& name) {
  // First: such a name must never reach the console or the log.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "Reply packet refused: it holds a bad file name";
  // A DOS name has no directory part, no drive and at most one dot; ".."
  // anywhere is a path to arj (and ".../" makes it loop).
  if (name.empty() || name == "." || name.find("..") != std::string::npos ||
      name.find_first_of("/\\:") != std::string::npos)
    return "Reply packet refused: it holds the path " + ShownName(name);
  return "";
}

bool EmptyDirectory(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  bool ok = true;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm) ok = false;
  }
  return ok && !ec;
}

Unpacked UnpackReply(const std::string& archivePath, const std::string& repDir, const std::string& qwkId,
                     const std::string& scratch, uint64_t bound) {
  Unpacked r;
  if (!EmptyDirectory(repDir)) {
    r.line = "Error unpacking the reply packet: the upload directory cannot be emptied";
    return r;
  }
  bool sawReply = false;
  ArchiveKind kind = KindOf(archivePath);
  if (kind == ArchiveKind::Unknown) {
    r.line = "Reply packet refused: not an archive";
  } else if (kind == ArchiveKind::Arj) {
    r = UnpackWithArj(archivePath, repDir, scratch, bound, sawReply, qwkId);
  } else {
    r = UnpackWithLibarchive(archivePath, repDir, bound, sawReply, qwkId);
  }
  if (r.ok && !sawReply) {
    r.ok = false;
    r.line = "Reply packet refused: no " + qwkId + ".MSG inside";
  }
  if (!r.ok) EmptyDirectory(repDir);
  return r;
}

bool WriteZipPacket(const std::string& dir, const std::vector<std::string>& names, const std::string& packet,
                    std::string& error) {
  Writer a(archive_write_new());
  archive_write_set_format_zip(a.get());
  archive_write_zip_set_compression_deflate(a.get());
  if (archive_write_open_filename(a.get(), packet.c_str()) != ARCHIVE_OK) {
    error = ErrorOf(a.get());
    return false;
  }
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
  std::vector<char> buf(65536);
  for (const auto& name : names) {
    std::error_code ec;
    uint64_t size = fs::file_size(dir + name, ec);
    std::ifstream in(dir + name, std::ios::binary);
    if (ec || !in) {
      error = "cannot read " + name;
      return false;
    }
    auto mtime = fs::last_write_time(dir + name, ec);
    archive_entry_clear(e.get());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
    if (!ec) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                      .count();
      archive_entry_set_mtime(e.get(), static_cast<time_t>(secs), 0);
    }
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) {
      error = ErrorOf(a.get());
      return false;
    }
    uint64_t written = 0;
    while (written < size) {
      in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(buf.size(), size - written)));
      std::streamsize got = in.gcount();
      if (got <= 0 || archive_write_data(a.get(), buf.data(), static_cast<size_t>(got)) != got) {
        error = got <= 0 ? "cannot read " + name : ErrorOf(a.get());
        return false;
      }
      written += static_cast<uint64_t>(got);
    }
    if (archive_write_finish_entry(a.get()) != ARCHIVE_OK) {
      error = ErrorOf(a.get());
      return false;
    }
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    error = ErrorOf(a.get());
    return false;
  }
  return true;
}

bool WriteArjPacket(const std::string& dir, const std::vector<std::string>& names, const std::string& packet,
                    std::string& error) {
  platform::ChildOptions options;
  options.argv = {"arj", "a", "-e", "-y", "-i", packet};
  for (const auto& n : names) options.argv.push_back(n);
  options.dir = dir;
  options.nullInOut = true;
  options.captureErr = true;
  options.timeoutSeconds = 600;
  platform::ChildEnd end = platform::RunChild(options);
  if (!end.Ok()) {
    error = end.started ? "arj failed: " + end.errText : "no arj program here";
    return false;
  }
  return true;
}

}  // namespace zelk::host
