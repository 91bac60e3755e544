/*
 * Ties the files in HOLD to the caller they were put there for, also across sessions that fail or
 * break off. ClaimHold comes before the door's run and empties HOLD; after the run either
 * DeliverHold sends the files or KeepHold stores them under the caller's id. Files that could not
 * be sent go to that same store, where the next DeliverHold for the id finds them.
 */
#include "host/hold.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/process.h"
#include "host/transfer.h"

namespace fs = std::filesystem;

namespace zelk::host {
namespace {

std::string OwnerFile(const HostSession& s) {
  return s.options.doorDir + "HELD/OWNER." + std::to_string(s.options.node);
}

// Moves a file (across file systems too); the newer file of a name wins.
bool MoveFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  fs::rename(from, to, ec);
  if (!ec) return true;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  return true;
}

bool MoveAll(HostSession& s, long id) {
  bool all = true;
  for (const auto& name : FilesIn(s.board.holdDir))
    if (!MoveFile(s.board.holdDir + name, HeldDir(s, id) + name)) all = false;
  return all;
}

}  // namespace

std::string HeldDir(const HostSession& s, long id) {
  return s.options.doorDir + "HELD/" + (id >= 0 ? std::to_string(id) : std::string("UNKNOWN")) + "/";
}

bool ClaimHold(HostSession& s) {
  std::error_code ec;
  fs::create_directories(s.options.doorDir + "HELD", ec);
  if (!FilesIn(s.board.holdDir).empty()) {
    long owner = -1;
    std::ifstream in(OwnerFile(s));
    // A failed read can leave 0 in owner, so -1 is set again: leftovers without a readable owner
    // go to HELD/UNKNOWN/, not to HELD/0/.
    if (!(in >> owner)) owner = -1;
    // This must come before the owner file is rewritten below, or the leftovers' owner is lost.
    // The result is not needed, as HOLD is listed again afterwards.
    MoveAll(s, owner);
  }
  bool owned = false;
  {
    std::ofstream out(OwnerFile(s), std::ios::trunc);
    owned = static_cast<bool>(out << s.options.id << "\n");
    // Buffered output may fail only when it is flushed, so the file is closed before the last
    // check.
    out.close();
    owned = owned && !out.fail();
  }
  if (FilesIn(s.board.holdDir).empty() && owned) return true;
  // Those files would reach this caller, or this run's files a wrong one.
  SayWhy(s, "HOLD holds another caller's files that cannot be put aside - tell SysOp");
  s.outcome = owned ? "refused: HOLD's leftovers cannot be moved to HELD" : "refused: HELD/OWNER cannot be written";
  return false;
}

void KeepHold(HostSession& s) { MoveAll(s, s.options.id); }

bool DeliverHold(HostSession& s) {
  // What this run put into HOLD, then what waited for this caller.
  std::map<std::string, std::string> files;  // name -> its path
  const std::string held = HeldDir(s, s.options.id);
  for (const auto& name : FilesIn(held)) files[name] = held + name;
  // Filled second, so for a name found in both places HOLD's path replaces the held one.
  for (const auto& name : FilesIn(s.board.holdDir)) files[name] = s.board.holdDir + name;
  if (files.empty()) return true;
  Say(s, "ZELK will now transfer the following file(s) from HOLD:");
  for (const auto& [name, path] : files) Say(s, "   " + name);
  bool all = true;
  for (const auto& [name, path] : files) {
    std::string dir = fs::path(path).parent_path().string() + "/";
    bool sent = false;
    if (platform::SessionSignal() == 0) {
      if (s.options.Remote()) {
        sent = SendFile(s, dir, name).Ok();
      } else {
        std::error_code ec;
        fs::create_directories(s.board.localDir, ec);
        fs::copy_file(path, s.board.localDir + name, fs::copy_options::overwrite_existing, ec);
        // Set before the cleanup below, which overwrites ec.
        sent = !ec;
        if (ec) fs::remove(s.board.localDir + name, ec);
      }
    }
    std::error_code ec;
    if (sent) {
      fs::remove(path, ec);
      // An older held copy of the same name goes too, or the next download would send it.
      if (path != held + name) fs::remove(held + name, ec);
    } else {
      all = false;
      Say(s, "Error sending " + name + ", it waits for your next download");
      if (path != held + name) MoveFile(path, held + name);
    }
  }
  return all;
}

}  // namespace zelk::host
