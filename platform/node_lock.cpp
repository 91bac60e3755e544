#include "platform/node_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelk::platform {
namespace {

// Whether another open file description holds a lock on the file.
bool LockedByOther(int fd) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 65536) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace

NodeLock::~NodeLock() {
  if (fd_ >= 0) {
    // An ended session says nothing more about the node.
    [[maybe_unused]] int rc = ftruncate(fd_, 0);
    close(fd_);
  }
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

bool WriteNodeLockText(NodeLock& lock, const std::string& text) {
  if (lock.fd_ < 0) return false;
  // Written over what an ended session left, then cut to its length: the
  // file is never empty in between.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(lock.fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ftruncate(lock.fd_, static_cast<off_t>(text.size())) == 0;
}

NodeLockState ReadNodeLock(const std::string& nativePath) {
  NodeLockState state;
  int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    struct stat st{};
    state.exists = ::stat(nativePath.c_str(), &st) == 0;
    return state;
  }
  state.exists = true;
  // Held before and after the read: the text is the holder's (a session
  // that took the lock meanwhile is looked at again).
  for (int tries = 0; tries < 3; ++tries) {
    bool before = LockedByOther(fd);
    state.text = ReadAll(fd);
    state.held = LockedByOther(fd);
    if (before == state.held) break;
  }
  close(fd);
  return state;
}

}  // namespace zelk::platform
