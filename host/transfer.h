// ZMODEM transfers over the caller's line with lrzsz's sz and rz, each
// given up after the session's wait time. The programs never hold the line
// itself: the session relays it (see platform::ChildOptions::relay), so the
// flush lrzsz does at its end cannot throw away its last bytes ("OO"), and
// the session sees the caller cancel, the line drop and the batch's end.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "host/host_session.h"

namespace zelk::host {

// One upload: at most this many files received by rz, and at most
// kMaxUnpackedBytes in all.
inline constexpr int kMaxReceivedFiles = 8;

struct Transfer {
  std::string program;      // "sz" or "rz"
  platform::ChildEnd end;
  bool noLine = false;      // the caller's line could not be opened
  bool cancelled = false;   // the caller's side sent ZMODEM's cancel (five CAN in a row)
  bool complete = false;    // rz answered the sender's end of the batch: every file is in
  bool tooManyBytes = false, tooManyFiles = false;  // rz ended past the upload's bound
  bool Ok() const;
};

// Sends the file dir + name to the remote caller.
Transfer SendFile(HostSession& s, const std::string& dir, const std::string& name);
// Receives what the remote caller sends into dir, within the upload's bound.
Transfer ReceiveFiles(HostSession& s, const std::string& dir);

// Why a transfer failed, in words ("the caller cancelled", "the line
// dropped", "more than 16 MB sent", ...).
std::string TransferWords(const Transfer& t, int waitSeconds);
// The same with the program's end beside them ("the caller cancelled (sz
// exit status 128)").
std::string TransferFault(const Transfer& t, int waitSeconds);

}  // namespace zelk::host
