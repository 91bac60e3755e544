// ZMODEM transfers over the caller's line with lrzsz's sz and rz, each
// given up after the session's wait time.
#pragma once

#include <string>

#include "platform/process.h"
#include "host/host_session.h"

namespace zelk::host {

// Sends the file dir + name to the remote caller.
platform::ChildEnd SendFile(HostSession& s, const std::string& dir, const std::string& name);
// Receives what the remote caller sends into dir.
platform::ChildEnd ReceiveFiles(HostSession& s, const std::string& dir);

// Why a transfer failed, for the log ("timed out", "cancelled", ...).
std::string TransferFault(const platform::ChildEnd& end);

}  // namespace zelk::host
