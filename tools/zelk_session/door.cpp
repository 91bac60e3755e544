/*
 * Runs the door as a child process and judges how the run ended. RunDoor clears the node's end
 * marker, waits for the child, then compares the marker's text with the kind it asked for.
 * RestoreRun builds on the same argument list.
 */
#include "tools/zelk_session/door.h"

#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "session/flow.h"
#include "session/start.h"

namespace zelk::host {
namespace {

std::vector<std::string> DoorArguments(const HostSession& s, const std::string& kind) {
  const Options& o = s.options;
  return {o.doorDir + "zelk", kind, o.configName, std::to_string(o.node), std::to_string(o.user),
          std::to_string(o.speed), std::to_string(o.port), std::to_string(o.irq), "0", std::to_string(o.speed), "0",
          o.first, o.last, std::string(1, o.type), std::to_string(o.id)};
}

}  // namespace

DoorEnd RunDoor(HostSession& s, const std::string& kind) {
  const std::string marker = session::EndMarkerName(s.options.node);
  // A marker left by an earlier run would otherwise pass for this run's normal end.
  platform::RemoveFile(marker);
  // A saved copy from an earlier run must never be put back for this one.
  if (kind == "QWK") platform::RemoveFile(session::SavedRecordName(s.options.user));
  platform::ChildSpec spec;
  spec.argv = DoorArguments(s, kind);
  platform::ChildEnd end = platform::RunChild(spec);
  if (end.interrupted) return DoorEnd::Interrupted;
  std::string text;
  // For "REP" the marker must hold exactly REP, CR, LF; a missing marker or one reading QWK gives
  // Failed.
  if (end.Ok() && platform::ReadWholeFile(marker, text) && text == kind + "\r\n") return DoorEnd::Normal;
  return DoorEnd::Failed;
}

bool RestoreRun(HostSession& s) {
  platform::ChildSpec spec;
  spec.argv = DoorArguments(s, "QWK");
  // This last word alone sets the command line apart from a download run's.
  spec.argv.push_back("XQYP");
  spec.endOnSignal = false;
  return platform::RunChild(spec).Ok();
}

}  // namespace zelk::host
