#include "host/transfer.h"

#include <filesystem>
#include <string_view>

#include "platform/clock.h"
#include "host/archives.h"

namespace fs = std::filesystem;

namespace zelk::host {
namespace {

constexpr char kCan = '\x18';  // ZMODEM's ZDLE; five in a row cancel a transfer
// The hex header ZFIN as rz writes it ("**", ZDLE, 'B', type 08): rz writes
// only its own headers, and this one only when it answers the sender's end
// of the batch, after its last file was closed.
constexpr std::string_view kZfinHeader = "\x18" "B08";
// How long rz may wait for the sender's closing "OO" after that answer.
constexpr int64_t kClosingGraceMs = 1000;

// What the relay saw pass.
struct Seen {
  int cans = 0;
  bool cancelled = false;
  std::string tail;  // the program's last bytes, for a header split between two pieces
  bool finished = false;
  int64_t finishedAt = 0;
  void Watch(bool fromLine, std::string_view bytes) {
    if (fromLine) {
      for (char c : bytes) {
        cans = c == kCan ? cans + 1 : 0;
        if (cans >= 5) cancelled = true;
      }
      return;
    }
    if (finished) return;
    tail.append(bytes);
    if (tail.find(kZfinHeader) != std::string::npos) {
      finished = true;
      finishedAt = platform::MonotonicMilliseconds();
    }
    if (tail.size() > kZfinHeader.size()) tail.erase(0, tail.size() - kZfinHeader.size());
  }
};

struct Received {
  uint64_t bytes = 0;
  int files = 0;
};

// Everything rz has written below dir so far.
Received Count(const std::string& dir) {
  Received r;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    ++r.files;
    uint64_t size = it->is_regular_file(ec) ? it->file_size(ec) : 0;
    if (!ec) r.bytes += size;
    ec.clear();
  }
  return r;
}

Transfer RunOnLine(HostSession& s, std::vector<std::string> argv, const std::string& dir,
                   const std::string& inbox = "") {
  Transfer t;
  t.program = argv.empty() ? "" : argv[0];
  if (!CallerLine(s)) {
    t.noLine = true;
    return t;
  }
  Seen seen;
  platform::ChildOptions options;
  options.argv = std::move(argv);
  options.dir = dir;
  options.relay = s.line.fd();
  options.watchRelay = [&seen](bool fromLine, std::string_view bytes) { seen.Watch(fromLine, bytes); };
  options.captureErr = true;
  options.timeoutSeconds = s.options.waitSeconds;
  if (!inbox.empty()) {
    // No file may pass the bound on its own; the sum is watched.
    options.fileSizeLimit = kMaxUnpackedBytes;
    options.stopWhen = [&] {
      Received r = Count(inbox);
      t.tooManyBytes = r.bytes > kMaxUnpackedBytes;
      t.tooManyFiles = r.files > kMaxReceivedFiles;
      if (t.tooManyBytes || t.tooManyFiles) return true;
      return seen.finished && platform::MonotonicMilliseconds() - seen.finishedAt >= kClosingGraceMs;
    };
  }
  t.end = platform::RunChild(options);
  t.cancelled = seen.cancelled;
  t.complete = seen.finished;
  if (!inbox.empty()) {
    // What was written between the last look and rz's end counts too.
    Received r = Count(inbox);
    t.tooManyBytes = t.tooManyBytes || r.bytes > kMaxUnpackedBytes || t.end.PastSizeLimit();
    t.tooManyFiles = t.tooManyFiles || r.files > kMaxReceivedFiles;
    // The caller's sz would go on sending into a line nobody reads.
    if ((t.tooManyBytes || t.tooManyFiles) && !t.end.lineGone)
      s.line.Write(std::string(10, kCan) + std::string(10, '\b'));
  }
  return t;
}

}  // namespace

bool Transfer::Ok() const {
  if (noLine || tooManyBytes || tooManyFiles) return false;
  // rz ended by the session while it waited for the sender's last "OO" (which
  // some callers' programs never send): every file was in.
  if (program == "rz" && complete && end.stopped && !end.interrupted && !end.timedOut) return true;
  return end.Ok();
}

Transfer SendFile(HostSession& s, const std::string& dir, const std::string& name) {
  // "./" in front: a name that starts with "-" is a file, not an option.
  return RunOnLine(s, {"sz", "-b", "-q", "./" + name}, dir);
}

Transfer ReceiveFiles(HostSession& s, const std::string& dir) {
  return RunOnLine(s, {"rz", "-b", "-y", "-R", "-q"}, dir, dir);
}

std::string TransferWords(const Transfer& t, int waitSeconds) {
  const platform::ChildEnd& end = t.end;
  if (t.noLine) return "no caller's line";
  if (!end.started) {
    if (end.errText.ends_with(": not found")) return "the program " + t.program + " was not found";
    return end.errText.empty() ? t.program + " could not be started" : end.errText;
  }
  if (end.interrupted) return "session ended by " + platform::SignalName(platform::SessionSignal());
  if (t.tooManyBytes) return "more than " + std::to_string(kMaxUnpackedBytes / (1024 * 1024)) + " MB sent";
  if (t.tooManyFiles) return "more than " + std::to_string(kMaxReceivedFiles) + " files sent";
  if (t.cancelled) return "the caller cancelled";
  if (end.lineGone) return "the line dropped";
  if (end.timedOut)
    return (end.lineSpoke ? "not done within the wait time (" : "no answer within the wait time (") +
           std::to_string(waitSeconds) + " s)";
  return "the transfer failed";
}

std::string TransferFault(const Transfer& t, int waitSeconds) {
  const platform::ChildEnd& end = t.end;
  std::string words = TransferWords(t, waitSeconds);
  if (t.noLine || !end.started) return words;
  std::string status = end.exitCode >= 0 ? "exit status " + std::to_string(end.exitCode)
                       : end.signal != 0 ? "ended by " + platform::SignalName(end.signal)
                                         : "";
  return status.empty() ? words : words + " (" + t.program + " " + status + ")";
}

}  // namespace zelk::host
