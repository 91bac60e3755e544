/*
 * Runs the door as a child process and judges a run by how the child ended and by the marker file
 * it left. A run first clears the marker, then starts the child with the list from DoorArguments,
 * and last compares the marker's whole text with the expected one. RestoreRun goes the same way
 * with one more argument, and depends on the saved copy that RemoveSavedCopy deletes.
 */
#include "host/door.h"

#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "session/flow.h"
#include "session/start.h"
#include "host/subcommands.h"

namespace zelk::host {
namespace {

std::vector<std::string> DoorArguments(const Options& o, const std::string& kind) {
  return {o.doorDir + "zelk", kind, o.configName, std::to_string(o.node), std::to_string(o.user),
          std::to_string(o.speed), std::to_string(o.port), std::to_string(o.irq), "0", std::to_string(o.speed), "0",
          o.first, o.last, std::string(1, o.type), std::to_string(o.id)};
}

// A marker left by an earlier run must be gone, or the outcome of this one
// cannot be told.
bool ClearMarker(const std::string& marker) {
  // The result of the removal is not used: what counts is that neither a file nor a directory of
  // that name is left.
  platform::RemoveFile(marker);
  return !platform::FileExists(marker) && !platform::DirectoryExists(marker);
}

}  // namespace

DoorEnd RunDoor(HostSession& s, const std::string& kind) {
  const std::string marker = session::EndMarkerName(s.options.node);
  if (!ClearMarker(marker)) return DoorEnd::NotStarted;
  platform::ChildOptions options;
  options.argv = DoorArguments(s.options, kind);
  platform::ChildEnd end = platform::RunChild(options);
  if (end.interrupted) return DoorEnd::Interrupted;
  std::string text;
  // The whole text must match: for kind "QWK" exactly "QWK\r\n", so a marker cut short or of
  // another kind counts as Failed.
  if (end.Ok() && platform::ReadWholeFile(marker, text) && text == kind + "\r\n") return DoorEnd::Normal;
  return DoorEnd::Failed;
}

int StaleMarker(HostSession& s) {
  std::string name = session::EndMarkerName(s.options.node);
  SayWhy(s, "ZELK could not start: " + name + " cannot be removed - tell SysOp");
  s.outcome = "refused: stale " + name + " cannot be removed";
  return kExitNotDone;
}

void RemoveSavedCopy(const HostSession& s) { platform::RemoveFile(session::SavedRecordName(s.options.user)); }

bool RestoreRun(HostSession& s) { return RestoreRun(s, s.options); }

bool RestoreRun(HostSession& s, const Options& caller) {
  // The download run saves the caller's record before it changes it: with
  // no saved copy the records were never moved.
  if (!platform::FileExists(session::SavedRecordName(caller.user))) return true;
  const std::string marker = session::EndMarkerName(s.options.node);
  if (!ClearMarker(marker)) return false;
  platform::ChildOptions options;
  // The node passed here comes from caller but the marker's name from s, so both must hold the
  // same node.
  options.argv = DoorArguments(caller, "QWK");
  options.argv.push_back("XQYP");
  // NotDelivered calls this after a session signal too, so such a signal must not end the child.
  options.endOnSignal = false;
  if (!platform::RunChild(options).Ok()) return false;
  std::string text;
  return platform::ReadWholeFile(marker, text) && text == "XQYP\r\n";
}

}  // namespace zelk::host
