#include "host/transfer.h"

#include "host/archives.h"

namespace zelk::host {
namespace {

platform::ChildEnd RunOnLine(HostSession& s, std::vector<std::string> argv, const std::string& dir,
                             uint64_t fileSizeLimit = 0) {
  platform::ChildEnd none;
  if (!CallerLine(s)) {
    none.errText = "no caller's line";
    return none;
  }
  platform::ChildOptions options;
  options.argv = std::move(argv);
  options.dir = dir;
  options.in = s.line.fd();
  options.out = s.line.fd();
  options.captureErr = true;
  options.timeoutSeconds = s.options.waitSeconds;
  options.fileSizeLimit = fileSizeLimit;
  return platform::RunChild(options);
}

}  // namespace

platform::ChildEnd SendFile(HostSession& s, const std::string& dir, const std::string& name) {
  // "./" in front: a name that starts with "-" is a file, not an option.
  return RunOnLine(s, {"sz", "-b", "-q", "./" + name}, dir);
}

platform::ChildEnd ReceiveFiles(HostSession& s, const std::string& dir) {
  // A reply packet is compressed text: nothing near the unpack bound.
  return RunOnLine(s, {"rz", "-b", "-y", "-R", "-q"}, dir, kMaxUnpackedBytes);
}

std::string TransferFault(const platform::ChildEnd& end) {
  if (!end.started) return end.errText.empty() ? "transfer program not started" : end.errText;
  if (end.interrupted) return "session ended by " + platform::SignalName(platform::SessionSignal());
  if (end.timedOut) return "timed out";
  if (end.PastSizeLimit()) return "file larger than " + std::to_string(kMaxUnpackedBytes / (1024 * 1024)) + " MB";
  if (end.signal != 0) return "transfer ended by " + platform::SignalName(end.signal);
  return "transfer failed (exit status " + std::to_string(end.exitCode) + ")";
}

}  // namespace zelk::host
