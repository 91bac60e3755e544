#include "platform/confinement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zelk::platform {
namespace {

// "N N 1": the id inside the user namespace is the same as outside.
bool WriteIdMap(const char* file, unsigned id) {
  char text[40];
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  int at = 0;
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = n - 1; i >= 0; --i) text[at++] = digits[i];
    text[at++] = ' ';
  }
  text[at++] = '1';
  int fd = open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text, static_cast<size_t>(at)) == at;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool WriteText(const char* file, const char* text, size_t length) {
  int fd = open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text, length) == static_cast<ssize_t>(length);
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

bool SetMountAttributes(const char* path, unsigned flags, uint64_t set, uint64_t clear) {
  mount_attr attr{};
  attr.attr_set = set;
  attr.attr_clr = clear;
  return syscall(SYS_mount_setattr, AT_FDCWD, path, flags, &attr, sizeof attr) == 0;
}

// No capability left, none to be had from an exec (a root's program gets
// only what the bounding set allows), nothing gained by set-user-id.
bool DropCapabilities() {
  for (int cap = 0; cap <= 63; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) return false;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, data) != 0) return false;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace

ConfineStep ConfineToDirectory(const char* dir) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const bool root = geteuid() == 0;
  // Root may make a mount namespace; anyone else first needs a user
  // namespace of their own, in which they keep their own user and group.
  if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return ConfineStep::Namespace;
  if (!root) {
    static const char kDeny[] = "deny";
    if (!WriteText("/proc/self/setgroups", kDeny, sizeof kDeny - 1) || !WriteIdMap("/proc/self/uid_map", uid) ||
        !WriteIdMap("/proc/self/gid_map", gid))
      return ConfineStep::IdMaps;
  }
  // Nothing done here reaches the mounts of the rest of the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return ConfineStep::Private;
  if (mount(dir, dir, nullptr, MS_BIND, nullptr) != 0) return ConfineStep::BindDir;
  // /dev/null stays a device (a mount of its own): programs write to it.
  // Best effort: without it only /dev/null cannot be opened.
  bool devNull = mount("/dev/null", "/dev/null", nullptr, MS_BIND, nullptr) == 0;
  if (!SetMountAttributes("/", AT_RECURSIVE, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOSUID, 0))
    return ConfineStep::ReadOnly;
  if (!SetMountAttributes(dir, 0, 0, MOUNT_ATTR_RDONLY)) return ConfineStep::Writable;
  if (devNull) SetMountAttributes("/dev/null", 0, 0, MOUNT_ATTR_NODEV);
  if (!DropCapabilities()) return ConfineStep::Capabilities;
  // Entered again: a working directory taken before the bind would still
  // be on the read-only mount below it.
  if (chdir(dir) != 0) return ConfineStep::Enter;
  return ConfineStep::None;
}

const char* ConfineStepText(ConfineStep step) {
  switch (step) {
    case ConfineStep::None: return "confined";
    case ConfineStep::Namespace: return "cannot make a private mount namespace";
    case ConfineStep::IdMaps: return "cannot map the user namespace's user";
    case ConfineStep::Private: return "cannot make the mounts private";
    case ConfineStep::BindDir: return "cannot mount the directory on itself";
    case ConfineStep::ReadOnly: return "cannot make the file system read-only";
    case ConfineStep::Writable: return "cannot make the directory writable";
    case ConfineStep::Capabilities: return "cannot give up the capabilities";
    case ConfineStep::Enter: return "cannot enter the directory";
  }
  return "cannot confine";
}

}  // namespace zelk::platform
