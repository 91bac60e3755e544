#include "platform/node_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelk::platform {

NodeLock::~NodeLock() {
  if (fd_ >= 0) close(fd_);
}

LockResult TryLockNode(NodeLock& lock, const std::string& nativePath) {
  // Not closed on exec: the programs the session starts hold the lock too,
  // so one that outlives a killed session still keeps the node.
  int fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0) return LockResult::Failed;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    close(fd);
    return err == EAGAIN || err == EACCES ? LockResult::Busy : LockResult::Failed;
  }
  if (lock.fd_ >= 0) close(lock.fd_);
  lock.fd_ = fd;
  return LockResult::Taken;
}

}  // namespace zelk::platform
