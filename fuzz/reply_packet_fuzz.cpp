// The reply-packet reader over arbitrary bytes: a ZIP or LZH packet listed,
// checked and unpacked through libarchive into a scratch directory, an ARJ
// packet's headers walked and its names checked (arj itself is not run).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "extras/archive_list.h"
#include "host/archives.h"

namespace fs = std::filesystem;
using namespace zelk;

namespace {

constexpr uint64_t kBound = 1024 * 1024;  // small: every input is quick to unpack

void Check(bool ok) {
  if (!ok) std::abort();
}

// A line the caller may be shown: no control characters, never long.
void CheckLine(const std::string& line) {
  Check(line.size() <= 160);
  for (unsigned char c : line) Check(c >= 0x20 && c != 0x7F);
}

struct Scratch {
  std::string root, repDir, work, outside, packet;
  Scratch() {
    root = (fs::temp_directory_path() / ("reply_packet_fuzz." + std::to_string(getpid()))).string() + "/";
    repDir = root + "REP/";
    work = root + "XFER/";
    outside = root + "OUTSIDE/";
    packet = root + "IN/TESTBBS.REP";
    for (const auto& d : {repDir, work, outside, root + "IN/"}) fs::create_directories(d);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool EmptyDir(const std::string& dir) {
  std::error_code ec;
  return fs::directory_iterator(dir, ec) == fs::directory_iterator();
}

void FuzzArj(const Scratch& s, const uint8_t* data, size_t size) {
  std::string detail;
  std::string line = host::ArjReplyRefusal(s.packet, kBound, detail);
  CheckLine(line);
  std::span<const uint8_t> bytes(data, size);
  std::vector<extras::ArjMember> members;
  extras::ArchiveReader read = [bytes](uint64_t position, std::span<uint8_t> buf) -> long {
    if (position >= bytes.size()) return 0;
    size_t n = std::min<uint64_t>(buf.size(), bytes.size() - position);
    std::copy_n(bytes.data() + position, n, buf.data());
    return static_cast<long>(n);
  };
  bool whole = extras::ReadArjMembers(read, host::kMaxMembers, members);
  Check(members.size() <= host::kMaxMembers + 1);
  if (!line.empty()) return;
  // Passed: whole, few enough, every name plain, none twice, not too large.
  Check(whole && members.size() <= host::kMaxMembers);
  uint64_t total = 0;
  std::vector<std::string> seen;
  for (const auto& m : members) {
    Check(host::NameRefusal(m.name).empty() && m.PlainFile());
    Check(m.name.find_first_of("/\\:") == std::string::npos && m.name.find("..") == std::string::npos);
    std::string upper = common::UpperText(m.name);
    Check(std::find(seen.begin(), seen.end(), upper) == seen.end());
    seen.push_back(upper);
    total += m.originalSize;
  }
  Check(total <= kBound);
}

void FuzzLibarchive(const Scratch& s) {
  host::Unpacked u = host::UnpackReply(s.packet, s.repDir, "TESTBBS", s.work, kBound);
  CheckLine(u.line);
  Check(u.ok == u.line.empty());
  Check(EmptyDir(s.outside));
  if (!u.ok) {
    Check(EmptyDir(s.repDir));
  } else {
    // Only plain files with plain names, the reply text among them, no more than the bound.
    uint64_t total = 0;
    bool reply = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.repDir, ec)) {
      std::string name = e.path().filename().string();
      Check(e.is_regular_file() && !e.is_symlink() && host::NameRefusal(name).empty());
      total += e.file_size();
      reply = reply || common::UpperText(name) == "TESTBBS.MSG";
    }
    Check(reply && total <= kBound);
  }
  host::EmptyDirectory(s.repDir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  {
    std::ofstream out(s.packet, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  host::ArchiveKind kind = host::KindOf(s.packet);
  if (kind == host::ArchiveKind::Arj)
    FuzzArj(s, data, size);
  else
    FuzzLibarchive(s);
  return 0;
}
