// Runs of the door for the session's caller. The door's exit code is 0
// however its run ended; the host side learns the outcome from the end
// marker X$END.<node>, which the door writes only at the normal end of a
// download or upload run.
#pragma once

#include <string>

#include "tools/zelk_session/host_session.h"

namespace zelk::host {

enum class DoorEnd { Normal, Failed, Interrupted };

// kind is "QWK" or "REP".
DoorEnd RunDoor(HostSession& s, const std::string& kind);

// The restore run: the caller's records as before the last download run.
// It is not cut short by a session signal. False when it could not run.
bool RestoreRun(HostSession& s);

}  // namespace zelk::host
