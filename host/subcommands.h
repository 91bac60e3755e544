// The subcommands of zelk-session. Each lives in a file of its own; main
// lists them in one table.
#pragma once

#include "host/host_session.h"

namespace zelk::host {

// A subcommand's body: runs with the door directory current, the board's
// facts read and (when it asks for it) the node held. Its exit status.
using SubcommandBody = int (*)(HostSession& s);

struct Subcommand {
  const char* name;
  SubcommandBody run;
  bool needsCaller;  // -u -i -f -l required
  bool holdsNode;    // the node lock for the whole run
};

int RunDownload(HostSession& s);  // download.cpp
int RunUpload(HostSession& s);    // upload.cpp

inline constexpr int kExitDone = 0;
inline constexpr int kExitNotDone = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBusy = 3;

}  // namespace zelk::host
