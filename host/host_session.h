// One session of the host side: the options, what it knows of the board,
// the caller's line, and the lines it tells the caller and the console.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/node_lock.h"
#include "platform/transfer_line.h"
#include "host/command_line.h"

namespace zelk::host {

// The board as the door sees it; directories native, with their '/'.
struct BoardFacts {
  std::string qwkId;
  std::string qwkDir;    // the download work directory of the node
  std::string repDir;    // the upload work directory of the node
  std::string localDir;  // the local transfer directory
  std::string localPacket, localReply;  // a console caller's <QWK-ID>.QWK and .REP there, named as the door names them
  std::string holdDir;   // the node's HOLD directory
  std::string scratch;   // the host side's own work directory of the node
};

struct HostSession {
  Options options;
  BoardFacts board;
  platform::NodeLock lock;
  platform::TransferLine line;
  bool lineTried = false;
  std::string outcome = "ended";  // for the session's log line
  std::string told;               // the line that told the caller why the session failed
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
};

// Reads ZELKCFG.TXT and the node's MBBS configuration record (in the door
// directory, the current one) and names the directories exactly as the
// door does. False with the reason in error.
bool ReadBoardFacts(const Options& options, BoardFacts& facts, std::string& error);

// The names of the regular files of a directory, sorted.
std::vector<std::string> FilesIn(const std::string& dir);

// A line for the console and, for a remote caller, on the caller's line.
void Say(HostSession& s, const std::string& text);
// The same for the line that tells the caller why the session failed: the
// log line gives it as well.
void SayWhy(HostSession& s, const std::string& text);
// The caller's line for the transfer programs; opened (raw) on first use.
bool CallerLine(HostSession& s);
// A remote caller's line, checked before the door's run: ZELK_LINE, or
// without it the serial port of a -p given. A device line is held open from
// now to the session's end, so the door's closing it does not hang up on the
// caller. False, with the reason in error, when there is no line or it
// cannot be opened; a console session needs none.
bool HoldCallerLine(HostSession& s, std::string& error);

// The session's one log line, written when it ends: on standard error and
// appended to SESSIONS.LOG in the door directory. The time it ended, the
// node, the kind, the caller, the process, a remote caller's address, how
// long it lasted, the outcome and what the caller was told of a failure.
void WriteSessionLog(const HostSession& s);
std::string SessionLogLine(const HostSession& s);
std::string TimeNow();
// The address of a remote caller as the program that accepted the call
// hands it over in the environment ("ADDRESS:PORT", or the address alone);
// empty when none did.
std::string CallerAddress();

}  // namespace zelk::host
