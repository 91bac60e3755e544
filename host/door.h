// Runs of the door for the session's caller. The door's exit code is 0
// however its run ended; the host side learns the outcome from the end
// marker X$END.<node>, which the door writes only at the normal end of a
// download or upload run.
#pragma once

#include <string>

#include "host/host_session.h"

namespace zelk::host {

// NotStarted: a stale end marker could not be removed, the door did not run.
enum class DoorEnd { Normal, Failed, Interrupted, NotStarted };

// kind is "QWK" or "REP".
DoorEnd RunDoor(HostSession& s, const std::string& kind);

// The door could not run (DoorEnd::NotStarted): the line and the log; the exit status.
int StaleMarker(HostSession& s);

// The restore run: the caller's records as before the last download run.
// It is not cut short by a session signal. True only when the door says
// (its end marker holding "XQYP") that it put the records back (or found
// nothing its run wrote), or when the download run never saved them (so
// never changed them). The door takes a run's changes back only once.
bool RestoreRun(HostSession& s);
// The same for another caller (user, id and names of caller), run on this
// session's node.
bool RestoreRun(HostSession& s, const Options& caller);

// The caller's saved copy X$<user>.GUG goes: before a download run (a copy
// of an earlier run must never be put back for this one), and once a
// delivery was confirmed (nothing may take that run back).
void RemoveSavedCopy(const HostSession& s);

}  // namespace zelk::host
