// The lock that holds a node for one whole session of the host side: an
// open-file-description write lock on a lock file, taken without waiting and
// kept until the lock object goes (also when the process ends in any way).
// Programs started meanwhile inherit it: the node stays held while any of
// them still runs. While it holds the lock, the session keeps a few lines of
// text about itself in the file (who, since when, which kind); a file whose
// lock nobody holds is what an ended session left.
#pragma once

#include <string>

namespace zelk::platform {

enum class LockResult { Taken, Busy, Failed };

class NodeLock {
 public:
  NodeLock() = default;
  ~NodeLock();
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  friend LockResult TryLockNode(NodeLock&, const std::string&);
  friend bool WriteNodeLockText(NodeLock&, const std::string&);
  int fd_ = -1;
};

// Takes the lock on the native file path (created when missing).
LockResult TryLockNode(NodeLock& lock, const std::string& nativePath);

// Replaces the text of a held lock's file; false when it could not be
// written (the lock is held all the same).
bool WriteNodeLockText(NodeLock& lock, const std::string& text);

struct NodeLockState {
  bool exists = false;  // there is such a file
  bool held = false;    // a session holds its lock
  std::string text;     // what the file says
};

// Looks at a node's lock file without taking the lock (a session starting
// meanwhile is never refused because of the look).
NodeLockState ReadNodeLock(const std::string& nativePath);

}  // namespace zelk::platform
