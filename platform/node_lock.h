// The lock that holds a node for one whole session of the host side: an
// open-file-description write lock on a lock file, taken without waiting and
// kept until the lock object goes (also when the process ends in any way).
// Programs started meanwhile inherit it: the node stays held while any of
// them still runs.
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
  int fd_ = -1;
};

// Takes the lock on the native file path (created when missing).
LockResult TryLockNode(NodeLock& lock, const std::string& nativePath);

}  // namespace zelk::platform
