// zelk-session status: what the board's nodes are doing now. A session
// keeps the facts of its caller in its node's lock file while it holds the
// lock; status reads them without taking any lock.
#pragma once

#include <string>

#include "host/host_session.h"

namespace zelk::host {

// What a session says of itself in NODELOCK.<node>.
struct NodeFacts {
  std::string kind;  // download, upload
  std::string user, id, name;
  std::string line;  // "console", "remote", "remote from ADDRESS"
  std::string since;
  std::string pid;
};

// The text of the lock file for this session, and back.
std::string NodeLockText(const HostSession& s);
NodeFacts ParseNodeLockText(const std::string& text);

// argv holds the arguments after the word "status": [-d DOORDIR] [-n NODE]...
// Without -d the board of defaultDoor is shown. Every node with a lock file
// in the door directory is listed, and each node given with -n. Exit status
// 0, 1 when there is no such door directory, 2 for a command line it does
// not understand.
int RunStatus(int argc, char** argv, const std::string& defaultDoor);

}  // namespace zelk::host
