/*
 * Prints which nodes are busy or idle and which deliveries are pending, and also defines the text
 * a session leaves in its node's lock file. NodeLockText writes that text as "key value" lines and
 * ParseNodeLockText reads it back, so the two must agree on the keys. RunStatus turns the
 * arguments into a StatusContext and passes it to each section's function in turn. Whether a node
 * is busy is decided by the lock being held, not by the text, which can outlive its session.
 */
#include "host/status.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "host/pending_delivery.h"
#include "platform/node_lock.h"
#include "platform/process.h"

namespace zelk::host {
namespace {

// One line of the lock file holds one fact: no line breaks inside.
std::string Fact(std::string text) {
  // A line break inside a name would start a new line that the parser takes for another fact. Each
  // control character becomes '?', so the length stays the same.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 127) c = '?';
  return text;
}

// Filled once by RunStatus and then read by the sections. The lock file paths are made by joining
// doorDir and a name, which is why it carries its '/'.
struct StatusContext {
  std::string doorDir;  // with its '/'
  std::set<int> nodes;  // asked for with -n
};

// The node numbers of NODELOCK.<n> files in the door directory.
std::set<int> LockedNodes(const std::string& doorDir) {
  std::set<int> nodes;
  for (const std::string& name : FilesIn(doorDir)) {
    const std::string prefix = "NODELOCK.";
    // The size test leaves out a file named just "NODELOCK.", which has no number to parse.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    int n = -1;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    // The number must fill the rest of the name and lie from 0 to 200, so NODELOCK.7 counts and
    // NODELOCK.7x does not. The set orders the nodes and drops duplicates.
    if (ec == std::errc() && end == last && n >= 0 && n <= 200) nodes.insert(n);
  }
  return nodes;
}

std::string Caller(const NodeFacts& f) {
  return f.name + " (user " + f.user + ", id " + f.id + ")";
}

void WriteNodes(const StatusContext& c, std::ostream& out) {
  std::set<int> nodes = LockedNodes(c.doorDir);
  // Nodes given with -n are added to those found, not used as a filter: -n 5 shows node 5 even if
  // it has no lock file, beside all others.
  nodes.insert(c.nodes.begin(), c.nodes.end());
  if (nodes.empty()) out << "  no node has had a session yet\n";
  for (int node : nodes) {
    platform::NodeLockState lock = platform::ReadNodeLock(c.doorDir + "NODELOCK." + std::to_string(node));
    NodeFacts f = ParseNodeLockText(lock.text);
    out << "  node " << node << ": ";
    // Two facts give four cases: held or not, and with or without a text. An empty kind stands for
    // a lock file that says nothing.
    if (lock.held && !f.kind.empty()) {
      out << "busy since " << f.since << ", " << f.kind << " for " << Caller(f) << ", " << f.line << ", pid " << f.pid
          << "\n";
    } else if (lock.held) {
      // The lock is taken before the text is there, so a session that has just started can be seen
      // in this state.
      out << "busy (the session has not said who its caller is yet)\n";
    } else if (!f.kind.empty()) {
      // A text without a holder is what a session leaves that never came to clear it, so its last
      // known caller is shown.
      out << "idle; the " << f.kind << " for " << Caller(f) << " that began " << f.since << " (pid " << f.pid
          << ") ended without a word: killed, or the machine went down\n";
    } else {
      out << "idle\n";
    }
  }
}

// Downloads whose delivery no session has confirmed yet: one still being
// sent, or one a killed session left for the caller's next session to undo.
void WritePendingDeliveries(const StatusContext& c, std::ostream& out) {
  const std::vector<PendingDelivery> pending = ListPendingDeliveries(c.doorDir);
  if (pending.empty()) out << "  none\n";
  for (const PendingDelivery& p : pending) out << "  " << DescribePendingDelivery(p) << "\n";
}

// The sections of the report, in order; each lists its lines indented.
struct StatusSection {
  const char* title;
  void (*write)(const StatusContext&, std::ostream&);
};
// RunStatus goes through the table from the top, so its order is the order of the report.
constexpr StatusSection kStatusSections[] = {
    {"Nodes", WriteNodes},
    {"Pending deliveries", WritePendingDeliveries},
};

// Help that was asked for goes to standard output; after a mistake the same text goes to standard
// error. The status is handed back so that callers can return it directly.
int Usage(int status) {
  (status == 0 ? std::cout : std::cerr) << "Usage: zelk-session status [-d DIR] [-n NODE]...\n"
                                           "Lists the board's nodes: idle, or busy with which caller, since\n"
                                           "when and which kind of session; then the downloads whose\n"
                                           "delivery is still pending.\n";
  return status;
}

}  // namespace

std::string NodeLockText(const HostSession& s) {
  const Options& o = s.options;
  std::string line = o.Remote() ? "remote" : "console";
  // The address is added for remote sessions when one is known, giving "remote from" and the
  // address; otherwise the line says just "remote" or "console".
  if (o.Remote()) {
    std::string peer = CallerAddress();
    if (!peer.empty()) line += " from " + peer;
  }
  // The command and the name pass through Fact because they are free text; the numbers cannot hold
  // a line break.
  return "kind " + Fact(o.command) + "\n" + "user " + std::to_string(o.user) + "\n" + "id " + std::to_string(o.id) +
         "\n" + "name " + Fact(o.first + " " + o.last) + "\n" + "line " + line + "\n" + "since " + TimeNow() + "\n" +
         "pid " + std::to_string(platform::ProcessId()) + "\n";
}

NodeFacts ParseNodeLockText(const std::string& text) {
  NodeFacts f;
  std::istringstream in(text);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    // A line without a blank has no value and is ignored, as is an unknown key further down.
    if (blank == std::string::npos) continue;
    // Split at the first blank, so "name Ann Lee" gives the value "Ann Lee".
    std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    // insert reports false for a key already seen, so older lines left behind a newer text do not
    // overwrite it.
    if (!seen.insert(key).second) continue;  // the first of each: the newest text
    if (key == "kind") f.kind = value;
    else if (key == "user") f.user = value;
    else if (key == "id") f.id = value;
    else if (key == "name") f.name = value;
    else if (key == "line") f.line = value;
    else if (key == "since") f.since = value;
    else if (key == "pid") f.pid = value;
  }
  return f;
}

int RunStatus(int argc, char** argv, const std::string& defaultDoor) {
  StatusContext c;
  c.doorDir = defaultDoor;
  // argv starts with the first argument after the subcommand. A repeated -d replaces the
  // directory, while each -n adds a node.
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(0);
    // An option that is the last argument has no value and falls through to the "unexpected
    // argument" branch.
    if ((a == "-d" || a == "-n") && i + 1 < argc) {
      std::string v = argv[++i];
      // Gets its '/' here when it lacks one: "door" becomes "door/". An empty value stays empty
      // and becomes "./" after the loop.
      if (a == "-d") c.doorDir = v.empty() || v.back() == '/' ? v : v + "/";
      int n = -1;
      if (a == "-n") {
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole value must be a number in range, so "3x", "-1" and "201" are refused with
        // status 2.
        if (ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 200) {
          std::cerr << "zelk-session status: -n takes a node number from 0 to 200, not " << v << "\n";
          return Usage(2);
        }
        c.nodes.insert(n);
      }
    } else {
      std::cerr << "zelk-session status: unexpected argument " << a << "\n";
      return Usage(2);
    }
  }
  if (c.doorDir.empty()) c.doorDir = "./";
  std::error_code ec;
  // With the error code an unreadable path counts as no directory instead of throwing. Without
  // this check a mistyped -d would look like a board with no sessions.
  if (!std::filesystem::is_directory(c.doorDir, ec)) {
    std::cerr << "zelk-session status: no door directory " << c.doorDir << " (see -d)\n";
    return 1;
  }
  for (const StatusSection& section : kStatusSections) {
    std::cout << section.title << ":\n";
    section.write(c, std::cout);
  }
  return 0;
}

}  // namespace zelk::host
