// download: the door's download run, the packet packed with the caller's
// archiver and handed over, then the files of HOLD. Whenever the packet
// does not reach the caller after the door's run, the restore run puts the
// caller's records back and nothing is handed over. The delivery is
// recorded as pending before the door's run and the record goes only when
// the packet was handed over or the records were put back: a session that
// ends without its end leaves it for the next one to undo.
#include <algorithm>
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "host/archives.h"
#include "host/door.h"
#include "host/hold.h"
#include "host/pending_delivery.h"
#include "host/subcommands.h"
#include "host/transfer.h"

namespace fs = std::filesystem;

namespace zelk::host {
namespace {

// The archiver the door chose for this caller (its marker in the door directory).
std::string Archiver(const HostSession& s) {
  std::string node = std::to_string(s.options.node);
  if (platform::FileExists("x$arj." + node)) return "arj";
  if (platform::FileExists("x$lha." + node)) return "lha";
  return "zip";
}

bool Pack(HostSession& s, const std::string& packet, std::string& error) {
  std::vector<std::string> files = FilesIn(s.board.qwkDir);
  if (files.empty()) {
    error = "the download work directory is empty";
    return false;
  }
  std::error_code ec;
  fs::remove(packet, ec);
  std::string archiver = Archiver(s);
  bool ok;
  if (archiver == "arj") {
    ok = WriteArjPacket(s.board.qwkDir, files, packet, error);
  } else {
    // No LHA packer on Linux: readers take a ZIP packet as well.
    if (archiver == "lha") Say(s, "No LHA packer here: packing with ZIP");
    ok = WriteZipPacket(s.board.qwkDir, files, packet, error);
  }
  if (!ok) fs::remove(packet, ec);
  return ok;
}

// The packet did not reach the caller: records back, HOLD kept.
int NotDelivered(HostSession& s, const std::string& why, const std::string& outcome) {
  KeepHold(s);
  bool restored = RestoreRun(s);
  // Not undone: the record stays, and the caller's next session tries again.
  if (restored) RemovePendingDelivery(s.options.doorDir, s.options.node);
  SayWhy(s, why + (restored ? ", pointers reset to previous state" : ", the pointers could not be reset - tell SysOp"));
  s.outcome = outcome + (restored ? ", restored" : ", pointers NOT reset (the restore run did not put them back)");
  return kExitNotDone;
}

std::string SignalLine() {
  return "Session ended (" + platform::SignalName(platform::SessionSignal()) + ")";
}

}  // namespace

int RunDownload(HostSession& s) {
  const std::string id = s.board.qwkId;
  if (!ClaimHold(s)) return kExitNotDone;
  // The copy of an earlier run goes before the record is written: the
  // record never stands for an older run's copy.
  RemoveSavedCopy(s);
  if (!RecordPendingDelivery(s)) {
    std::string name = PendingDeliveryFile("", s.options.node);
    Say(s, "ZELK could not start: " + name + " cannot be written - tell SysOp");
    s.outcome = "refused: " + name + " cannot be written";
    return kExitNotDone;
  }
  DoorEnd door = RunDoor(s, "QWK");
  if (door == DoorEnd::NotStarted) {
    RemovePendingDelivery(s.options.doorDir, s.options.node);
    return StaleMarker(s);
  }
  if (door == DoorEnd::Interrupted || platform::SessionSignal() != 0)
    return NotDelivered(s, SignalLine(), "ended by " + platform::SignalName(platform::SessionSignal()));
  if (door == DoorEnd::Failed)
    return NotDelivered(s, "ZELK's download run failed, no " + id + ".QWK - tell SysOp", "door run failed");

  std::string error;
  Say(s, "Packing " + id + ".QWK");
  if (!s.options.Remote()) {
    // Packed under another name first: a half-written packet is never there
    // as the packet.
    std::string packet = s.board.localPacket;
    std::string part = packet + ".PART";
    std::error_code ec;
    fs::create_directories(fs::path(packet).parent_path(), ec);
    if (!Pack(s, part, error) || (fs::rename(part, packet, ec), ec)) {
      fs::remove(part, ec);
      return NotDelivered(s, "Error packing " + id + ".QWK", "packing failed: " + error);
    }
    if (platform::SessionSignal() != 0) {
      fs::remove(packet, ec);
      return NotDelivered(s, SignalLine(), "ended by " + platform::SignalName(platform::SessionSignal()));
    }
    Say(s, id + ".QWK is in " + s.board.localDir);
  } else {
    std::string dir = s.board.scratch;
    EmptyDirectory(dir);
    struct Cleanup {
      std::string dir;
      ~Cleanup() {
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    } cleanup{dir};
    if (!Pack(s, dir + id + ".QWK", error))
      return NotDelivered(s, "Error packing " + id + ".QWK", "packing failed: " + error);
    Say(s, "Sending " + id + ".QWK");
    Transfer sent = SendFile(s, dir, id + ".QWK");
    if (!sent.Ok()) {
      std::string line = sent.end.interrupted ? SignalLine() : "Error sending " + id + ".QWK";
      return NotDelivered(s, line, "not sent: " + TransferFault(sent, s.options.waitSeconds));
    }
    Say(s, id + ".QWK transfered OK");
  }
  // Delivered: nothing may take this run back now.
  RemoveSavedCopy(s);
  bool recordGone = RemovePendingDelivery(s.options.doorDir, s.options.node);
  bool allHeld = DeliverHold(s);
  if (platform::SessionSignal() != 0) {
    SayWhy(s, SignalLine());
    s.outcome = "packet delivered, then ended by " + platform::SignalName(platform::SessionSignal());
    return kExitNotDone;
  }
  s.outcome = allHeld ? "packet delivered" : "packet delivered, HOLD files kept for the next download";
  if (!recordGone) s.outcome += ", " + PendingDeliveryFile("", s.options.node) + " cannot be removed";
  return kExitDone;
}

}  // namespace zelk::host
