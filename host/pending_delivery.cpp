/*
 * Keeps one small text file per node for a delivery not yet confirmed, and undoes such deliveries
 * when a later session starts. RecordPendingDelivery writes the file from the session's options,
 * and ListPendingDeliveries reads them all back through ParseRecord. SettlePendingDeliveries goes
 * through that list, takes the lock of a foreign node before touching its record, runs RestoreRun
 * for the recorded caller and then removes the file. The removal comes after the restore, so an
 * interruption between the two leaves the record for another try.
 */
#include "host/pending_delivery.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>

#include "platform/files.h"
#include "platform/node_lock.h"
#include "host/door.h"
#include "host/subcommands.h"

namespace zelk::host {
namespace {

// Used both to build the file names and to recognise them in the directory.
constexpr const char* kPrefix = "PENDING.";

// Accepts a number that fills the whole text: "12" passes, while "12a", " 12", an empty text or a
// value too large for long fails. On failure out keeps its old value.
bool Number(const std::string& text, long& out) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  out = v;
  return true;
}

// "key value" lines; a record is readable when it names node, user and id.
PendingDelivery ParseRecord(const std::string& text) {
  PendingDelivery p;
  bool node = false, user = false, id = false;
  std::istringstream in(text);
  // Lines may come in any order, and a later line with the same key replaces the earlier value.
  // Unknown keys are passed over.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blank = line.find(' ');
    // Without a blank the whole line becomes the key and the value stays empty.
    std::string key = line.substr(0, blank);
    std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    long n = 0;
    // The flag is set together with the value, so a number outside the range counts as missing and
    // leaves the record unreadable.
    if (key == "node" && Number(value, n) && n >= 0 && n <= 200) p.node = static_cast<int>(n), node = true;
    if (key == "user" && Number(value, n) && n >= 0 && n <= 30000) p.user = static_cast<int>(n), user = true;
    if (key == "id" && Number(value, n) && n >= 0) p.id = n, id = true;
    if (key == "first") p.first = value;
    if (key == "last") p.last = value;
    // Any other value leaves the default 'L' in place and does not make the record unreadable.
    if (key == "type" && (value == "L" || value == "R")) p.type = value[0];
    if (key == "since") p.since = value;
  }
  p.readable = node && user && id;
  return p;
}

// The keys must match those ParseRecord looks for. Since that splits at the first blank, a name
// with blanks comes back whole.
std::string RecordText(const HostSession& s) {
  const Options& o = s.options;
  return "node " + std::to_string(o.node) + "\nuser " + std::to_string(o.user) + "\nid " + std::to_string(o.id) +
         "\nfirst " + o.first + "\nlast " + o.last + "\ntype " + std::string(1, o.type) + "\nsince " + TimeNow() + "\n";
}

// A line of the session log about the record, beside the session's own.
void LogAbout(HostSession& s, const PendingDelivery& p, const std::string& what) {
  // WriteSessionLog takes its text from s.outcome, so the field is lent for one line and then put
  // back. Without that the session's own outcome would be lost.
  std::string outcome = s.outcome;
  s.outcome = "node " + std::to_string(p.node) + ", user " + std::to_string(p.user) + ": " + what;
  WriteSessionLog(s);
  s.outcome = outcome;
}

}  // namespace

std::string PendingDeliveryFile(const std::string& doorDir, int node) {
  // The parts are simply joined, so doorDir has to end in '/' or be empty for the current
  // directory.
  return doorDir + kPrefix + std::to_string(node);
}

std::vector<PendingDelivery> ListPendingDeliveries(const std::string& doorDir) {
  std::vector<PendingDelivery> list;
  // The error-code forms are used so that a missing or unreadable directory ends the loop instead
  // of throwing; the list then holds what was found up to there.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(doorDir.empty() ? "." : doorDir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    long node = 0;
    // The rest of the name must be a number as a whole, so a file such as PENDING.3.bak is not
    // taken for a record.
    if (name.rfind(kPrefix, 0) != 0 || !Number(name.substr(std::string(kPrefix).size()), node) || node > 200) continue;
    std::string text;
    PendingDelivery p;
    // If the read fails, p keeps its default node -1, which differs from the one in the name, and
    // so the record is listed as unreadable.
    if (platform::ReadWholeFile(doorDir + name, text)) p = ParseRecord(text);
    // The file's name says the node, whatever its text says.
    if (p.node != node) p.readable = false;
    p.node = static_cast<int>(node);
    list.push_back(p);
  }
  // The directory gives its entries in no fixed order.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
  return list;
}

std::string DescribePendingDelivery(const PendingDelivery& p) {
  // An unreadable record is described by its file name, since the node number is all that is known
  // of it.
  if (!p.readable) return std::string(kPrefix) + std::to_string(p.node) + " names no caller (it cannot be read)";
  return "the delivery of a packet to " + p.first + " " + p.last + " (user " + std::to_string(p.user) + ", id " +
         std::to_string(p.id) + ") on node " + std::to_string(p.node) + " is pending" +
         (p.since.empty() ? std::string() : " since " + p.since);
}

bool RecordPendingDelivery(const HostSession& s) {
  // Built from the same doorDir and node that RemovePendingDelivery must be given later to find
  // the file again.
  return platform::WriteFileDurably(PendingDeliveryFile(s.options.doorDir, s.options.node), RecordText(s));
}

bool RemovePendingDelivery(const std::string& doorDir, int node) {
  return platform::RemoveFileDurably(PendingDeliveryFile(doorDir, node));
}

bool SettlePendingDeliveries(HostSession& s, int& exitStatus) {
  const Options& o = s.options;
  for (const PendingDelivery& p : ListPendingDeliveries(o.doorDir)) {
    const bool ownNode = p.node == o.node;
    // A record of this node is settled whoever its caller was; one of another node is settled if
    // it is this caller's. Unreadable records name nobody to restore and are left where they are.
    if (!p.readable || (!ownNode && p.user != o.user)) continue;
    // Another node's record belongs to a session still running there (or
    // its transfer program) while that node is held; held by this session
    // meanwhile, no other session settles it at the same time.
    platform::NodeLock otherNode;
    if (!ownNode) {
      if (platform::TryLockNode(otherNode, o.doorDir + "NODELOCK." + std::to_string(p.node)) !=
          platform::LockResult::Taken) {
        // A download now would replace the saved copy that a failed send
        // there still needs.
        if (o.command != "download") continue;
        SayWhy(s, "Your last download is still being sent on node " + std::to_string(p.node) + ", try again later");
        s.outcome = "refused: a download to this caller is still under way on node " + std::to_string(p.node);
        exitStatus = kExitBusy;
        return false;
      }
      // The list was read before the lock was taken, so another session may have settled this
      // record in between. Restoring again would undo something already put back.
      if (!platform::FileExists(PendingDeliveryFile(o.doorDir, p.node))) continue;  // settled meanwhile
    }
    // A copy of this session's options in which the identity alone is replaced: the restore must
    // reach the recorded caller, who on this node may be someone other than the one now calling.
    Options caller = o;
    caller.user = p.user;
    caller.id = p.id;
    caller.first = p.first;
    caller.last = p.last;
    caller.type = p.type;
    if (!RestoreRun(s, caller)) {
      LogAbout(s, p, "the last session ended without its end, pointers NOT restored (the restore run did not put "
                     "them back)");
      // The caller is told of a lost download of their own; anyone else hears that the node cannot
      // be used.
      SayWhy(s, p.user == o.user ? "Your last download could not be undone - tell SysOp"
                              : "ZELK cannot start: the last session on node " + std::to_string(p.node) +
                                    " could not be undone - tell SysOp");
      s.outcome = "refused: the last session on node " + std::to_string(p.node) + " could not be undone";
      exitStatus = kExitNotDone;
      // The record stays on disk, so the next session that it concerns tries the restore again.
      // Records later in the list are not reached.
      return false;
    }
    LogAbout(s, p, "the last session ended without its end, pointers restored");
    // A failed removal is logged but does not stop the session, as the restore itself succeeded.
    if (!RemovePendingDelivery(o.doorDir, p.node))
      LogAbout(s, p, PendingDeliveryFile("", p.node) + " cannot be removed - the restore will run again");
    // Said to the caller whose download it was, not to another who happens to come next on the
    // node.
    if (p.user == o.user) Say(s, "Your last download did not reach you: its messages come again");
  }
  return true;
}

}  // namespace zelk::host
