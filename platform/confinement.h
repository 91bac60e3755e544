// Confinement of a program to one directory, set up in the child between
// fork and exec (see ChildOptions::confineTo). Only system calls: nothing
// here allocates or takes a lock.
#pragma once

namespace zelk::platform {

// The step that failed, for the sysop's line.
enum class ConfineStep : int {
  None = 0,
  Namespace,   // unshare: no private mount namespace allowed here
  IdMaps,      // the user namespace's own user and group
  Private,     // the mounts made private to the namespace
  BindDir,     // the directory made a mount of its own
  ReadOnly,    // everything made read-only, without devices or set-user-id
  Writable,    // the directory made writable again
  Capabilities,
  Enter,       // the directory as the working directory
};

// Confines the calling process (single-threaded: a child just forked).
// ConfineStep::None on success; otherwise the step, with errno set.
ConfineStep ConfineToDirectory(const char* dir);

// Words for the sysop: "cannot make a private mount namespace".
const char* ConfineStepText(ConfineStep step);

}  // namespace zelk::platform
