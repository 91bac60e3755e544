// A download is undone unless its delivery was confirmed. Before the door's
// download run a session records in the door directory that a delivery to
// its caller is pending on its node (PENDING.<node>, written whole and onto
// the disk), and removes the record only once the packet was sent (or put
// into the local transfer directory). A record whose node no process holds
// any more belongs to a session that ended without its end (killed, or the
// machine stopped): the next session of its caller, on any node, or the
// next session on its node, runs the restore run for that caller first.
#pragma once

#include <string>
#include <vector>

#include "host/host_session.h"

namespace zelk::host {

struct PendingDelivery {
  int node = -1;
  int user = -1;  // the caller's record number in users.dat
  long id = -1;   // the caller's permanent id
  std::string first, last;
  char type = 'L';    // L console, R remote
  std::string since;  // when the session began
  bool readable = false;  // false: the file is there but says none of this
};

// The record of a node: doorDir (native, with its '/') + "PENDING.<node>".
std::string PendingDeliveryFile(const std::string& doorDir, int node);

// The records of the door directory, by node.
std::vector<PendingDelivery> ListPendingDeliveries(const std::string& doorDir);

// One line for the sysop about a record.
std::string DescribePendingDelivery(const PendingDelivery& p);

// This session's record, before the door's download run. False when it
// cannot be written: the download must not go on.
bool RecordPendingDelivery(const HostSession& s);
// The delivery was confirmed (or the restore run put the records back).
bool RemovePendingDelivery(const std::string& doorDir, int node);

// At the start of a session with a caller, the node held: every record of
// this node and every record of this caller whose node is free gets its
// restore run and a log line. False when the session must not go on (a
// restore that did not succeed, or for a download, a delivery to this
// caller still under way on another node); the line said and the outcome
// set, exitStatus the session's exit status.
bool SettlePendingDeliveries(HostSession& s, int& exitStatus);

}  // namespace zelk::host
