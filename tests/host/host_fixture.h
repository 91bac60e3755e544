// A board with a returning caller (messages 2 and 3 of MAIN are new) for
// whole sessions of zelk-session, and the fixtures its tests build: reply
// packets of every kind, hostile ones included.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/caller_line.h"

namespace zelk::testing {

// A program started in the background; its output is collected until it ends.
struct Started {
  int pid = -1;
  int outFd = -1;
  std::string output;
  int Finish();  // its exit status (128 + signal when killed)
  void Signal(int sig);
};

struct HostTest : ::testing::Test {
  Board board;
  Caller caller;
  void SetUp() override;
  // The session program's arguments for the caller.
  std::vector<std::string> Args(const std::string& kind, const Caller& who, std::vector<std::string> more = {});
  RunResult Session(const std::string& kind, std::vector<std::string> more = {},
                    const std::map<std::string, std::string>& env = {});
  Started Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});
  // Put in front of zelk-session's own path when it is started (a program
  // that changes what it inherits, then execs it).
  std::vector<std::string> launcher;
  std::string fakeBin;  // "DIR:" once a fake program was made
  // The end of the line a download that failed after the door's run ends
  // with: the door confirms a restore by "XQYP" in its end marker; a run
  // that never saved the caller's record had nothing to put back.
  std::string RestoreVerdict();
  // A program of that name, first in the session's PATH: a shell script.
  std::string FakeProgram(const std::string& name, const std::string& script);
  uint16_t Pointer(int user, int conf);
  size_t MessageCount(int conf);
  // The caller's own files in the store of HOLD files waiting for them.
  std::string Held(int id, const std::string& name) { return board.Door("HELD/" + std::to_string(id) + "/" + name); }
  bool RepEmpty();
  void SetArchiver(uint8_t archiver);
  // A second (or further) node of the same board: its configuration
  // record (BBSCFG<n>.DAT) and its HOLD directory.
  void AddNode(int node);
  // The arguments of a session of the caller on another node of the board.
  std::vector<std::string> NodeArgs(int node, const std::string& kind, const Caller& who);
  // Waits (up to a minute) until no process holds the node's lock any more.
  bool NodeFree(int node);
  // A private file for the caller in the file base, ordered with DL on the node's stack:
  // the door's download run copies it into HOLD.
  void OrderFile(const std::string& name);
};

// A remote caller whose side of the line is played by the real lrzsz in
// callerDir, the caller's own directory (skipped without lrzsz).
struct RemoteCallerTest : HostTest {
  std::string callerDir;
  void SetUp() override;
  // A session of the caller on the pseudo-terminal's line, with the wait
  // time given (-w).
  Started StartOn(const PseudoTerminal& pty, const std::string& kind, const std::string& wait = "60",
                  std::map<std::string, std::string> env = {});
};

// Runs a shell command line; its exit status and output (2>&1).
struct ShellResult {
  int status = -1;
  std::string output;
};
ShellResult Shell(const std::string& cmd);

bool Has(const std::string& s, const std::string& t);

// The reply text <id>.MSG holding one message to SYSOP in conference 0.
std::string ReplyText(const std::string& id, const std::string& subject);

// ZIP archives written through libarchive: members name -> data.
// Members carry the time stamp given (seconds since 1970).
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& members, bool deflate = true,
                     long stamp = 1600000000);
// A ZIP whose one member is a run of zeros `size` bytes long (deflated).
void WriteZeroZip(const std::string& path, const std::string& name, uint64_t size);
// An LZH archive of stored members at header level 0, 1 or 2.
std::string LzhBytes(const std::vector<std::pair<std::string, std::string>>& members, int level);

}  // namespace zelk::testing
