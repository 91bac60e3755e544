// The node's HOLD directory belongs to one caller. The door copies ordered
// files there during a download run and books them; the host side sends
// them after the packet. A file that cannot be sent is kept for the same
// caller in the door directory's HELD/<id>/ and goes with that caller's
// next delivered packet. A session starts by moving whatever an ended
// session left in HOLD into the store of that session's caller (named in
// HELD/OWNER.<node>), so no other caller ever receives it.
#pragma once

#include <string>
#include <vector>

#include "host/host_session.h"

namespace zelk::host {

std::string HeldDir(const HostSession& s, long id);

// Before the door's run: leftovers to their caller's store, then this
// session's caller becomes HOLD's owner. False (the line said, the outcome
// set) when another caller's files stay in HOLD or the owner cannot be
// recorded: the session must not go on.
bool ClaimHold(HostSession& s);

// After the door's run, when no packet went: everything in HOLD waits for
// this caller's next download.
void KeepHold(HostSession& s);

// After a delivered packet: HOLD's files and those kept for this caller go
// (sent to a remote caller, copied into the local transfer directory for a
// console caller); any that cannot go are kept. False when some stayed.
bool DeliverHold(HostSession& s);

}  // namespace zelk::host
