/*
 * Runs sz or rz with the caller's line as both input and output, and words the reason when a
 * transfer fails. Both directions go through RunOnLine, which starts nothing without a line.
 */
#include "tools/zelk_session/transfer.h"

namespace zelk::host {
namespace {

platform::ChildEnd RunOnLine(HostSession& s, std::vector<std::string> argv, const std::string& dir) {
  platform::ChildEnd none;
  if (!CallerLine(s)) {
    none.errText = "no caller's line";
    return none;
  }
  platform::ChildSpec spec;
  spec.argv = std::move(argv);
  spec.dir = dir;
  spec.in = s.line.fd();
  spec.out = s.line.fd();
  spec.captureErr = true;
  spec.timeoutSeconds = s.options.waitSeconds;
  return platform::RunChild(spec);
}

}  // namespace

platform::ChildEnd SendFile(HostSession& s, const std::string& dir, const std::string& name) {
  // "./" in front: a name that starts with "-" is a file, not an option.
  return RunOnLine(s, {"sz", "-b", "-q", "./" + name}, dir);
}

platform::ChildEnd ReceiveFiles(HostSession& s, const std::string& dir) {
  return RunOnLine(s, {"rz", "-b", "-y", "-R", "-q"}, dir);
}

// Meant for failed ends only: a run that exits with 0 would still read "transfer failed (exit
// status 0)". The first match wins, so an end with both timedOut and a signal set reads "timed
// out".
std::string TransferFault(const platform::ChildEnd& end) {
  if (!end.started) return end.errText.empty() ? "transfer program not started" : end.errText;
  if (end.interrupted) return "session ended by " + platform::SignalName(platform::SessionSignal());
  if (end.timedOut) return "timed out";
  if (end.signal != 0) return "transfer ended by " + platform::SignalName(end.signal);
  return "transfer failed (exit status " + std::to_string(end.exitCode) + ")";
}

}  // namespace zelk::host
