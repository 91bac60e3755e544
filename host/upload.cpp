// upload: the caller's reply packet taken (from the local transfer
// directory, or received with rz), checked and unpacked into the node's
// empty upload work directory, and the door's upload run. A refused packet
// runs no import and leaves nothing behind; the caller's own file stays
// where it was.
#include <filesystem>

#include "common/text.h"
#include "platform/process.h"
#include "host/archives.h"
#include "host/door.h"
#include "host/hold.h"
#include "host/subcommands.h"
#include "host/transfer.h"

namespace fs = std::filesystem;

namespace zelk::host {
namespace {

// The file of dir named <id>.REP in any letter case; else the first one.
std::string ReceivedPacket(const std::string& dir, const std::string& wanted) {
  std::string first;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    if (common::UpperText(name) == common::UpperText(wanted)) return it->path().string();
    if (first.empty() || it->path().string() < first) first = it->path().string();
  }
  return first;
}

// rz (restricted mode) deletes a file it did not receive whole when it gives
// up. So when it fails on its own after the packet came (the caller hung up
// before the transfer's last frames, and rz reports the line gone, or even
// crashes on it), what it left in the inbox is the packet; the unpacking
// checks it as any other (every member's CRC). A transfer the session ended
// (time up, a signal, a file past the bound) can leave a part of a file: it
// is never taken.
bool LeftWholeFiles(const Transfer& got) {
  if (got.Ok()) return true;
  const platform::ChildEnd& e = got.end;
  return !got.noLine && !got.tooManyBytes && !got.tooManyFiles && e.started && !e.timedOut && !e.interrupted &&
         !e.stopped && !e.PastSizeLimit();
}

}  // namespace

int RunUpload(HostSession& s) {
  const std::string id = s.board.qwkId;
  if (!ClaimHold(s)) return kExitNotDone;
  // Whatever an ended session left there is nobody's reply packet.
  EmptyDirectory(s.board.repDir);
  std::string inbox = s.board.scratch + "IN/";
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{s.board.scratch};
  std::string archive;
  if (!s.options.Remote()) {
    archive = s.board.localReply;
    std::error_code ec;
    if (archive.empty() || !fs::is_regular_file(archive, ec)) {
      SayWhy(s, "No " + id + ".REP in " + s.board.localDir);
      s.outcome = "no reply packet";
      return kExitNotDone;
    }
  } else {
    EmptyDirectory(s.board.scratch);
    EmptyDirectory(inbox);
    if (!CallerLine(s)) {
      s.outcome = "no caller's line";
      return kExitNotDone;
    }
    Say(s, "Ready to receive " + id + ".REP");
    Transfer got = ReceiveFiles(s, inbox);
    archive = LeftWholeFiles(got) ? ReceivedPacket(inbox, id + ".REP") : "";
    if (archive.empty()) {
      // Nothing of a refused upload stays: the cleanup removes XFER<node>.
      bool tooMuch = got.tooManyBytes || got.tooManyFiles;
      SayWhy(s, got.end.interrupted ? "Session ended (" + platform::SignalName(platform::SessionSignal()) + ")"
                : tooMuch         ? "Reply packet refused: " + TransferWords(got, s.options.waitSeconds)
                                  : "Error receiving " + id + ".REP");
      s.outcome = (tooMuch ? "refused: " : "not received: ") +
                  (got.Ok() ? std::string("no file") : TransferFault(got, s.options.waitSeconds));
      return kExitNotDone;
    }
    Say(s, id + ".REP received OK");
  }

  Unpacked u = UnpackReply(archive, s.board.repDir, id, s.board.scratch);
  if (!u.ok) {
    SayWhy(s, u.line);
    s.outcome = "refused: " + u.line + (u.detail.empty() ? "" : " (" + u.detail + ")");
    return kExitNotDone;
  }
  if (platform::SessionSignal() != 0) {
    EmptyDirectory(s.board.repDir);
    SayWhy(s, "Session ended (" + platform::SignalName(platform::SessionSignal()) + ")");
    s.outcome = "ended by " + platform::SignalName(platform::SessionSignal());
    return kExitNotDone;
  }
  DoorEnd door = RunDoor(s, "REP");
  if (door == DoorEnd::NotStarted) {
    EmptyDirectory(s.board.repDir);
    return StaleMarker(s);
  }
  // The door empties it at the end of an upload run; not after every end.
  EmptyDirectory(s.board.repDir);
  KeepHold(s);
  if (door != DoorEnd::Normal) {
    SayWhy(s, door == DoorEnd::Interrupted ? "Session ended (" + platform::SignalName(platform::SessionSignal()) + ")"
                                           : id + ".REP was not imported");
    s.outcome = door == DoorEnd::Interrupted ? "ended during the upload run" : "upload run failed";
    return kExitNotDone;
  }
  s.outcome = "reply packet imported";
  return kExitDone;
}

}  // namespace zelk::host
