// A test board: a door directory with ZELKCFG.TXT and the program, the
// node's MBBS configuration record, and the board's data directories, all
// below one temporary directory and written byte-exact.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hostdata/door_config.h"
#include "hostdata/mbbs_config.h"
#include "tests/support/temp_dir.h"

namespace zelk::testing {

struct Board {
  TempDir root;
  std::string doorDir;   // native, trailing slash
  std::string dataDir;   // the MBBS data path
  std::string cfgDir;    // CFGPATH
  std::string workDir;   // WORKPATH
  std::string objectDir;
  std::string holdDir;
  std::string localDir;  // local transfer directory
  int node = 1;
  std::string configFileName = "BBSCFG1.DAT";
  hostdata::DoorConfig config;
  hostdata::MbbsConfig mbbs;

  std::string Door(const std::string& name) const { return doorDir + name; }
  std::string Data(const std::string& name) const { return dataDir + name; }
  std::string QwkDir() const { return workDir + "QWK" + std::to_string(node) + "/"; }
  std::string RepDir() const { return workDir + "REP" + std::to_string(node) + "/"; }
};

// A board for one node with a few conferences (0 "MAIN", 1 "LOCAL", 2
// "NORDIC") and every directory made. Nothing is written until Write* is
// called (MakeBoard writes everything once, with an empty file base).
void InitBoard(Board& board, int node = 1);
void MakeBoard(Board& board, int node = 1);
// What MakeBoard writes, for a board set up with InitBoard and changed.
void WriteBoard(const Board& board);

// ZELKCFG.TXT text for a configuration: all 13 keys, a frame and remarks.
std::string DoorConfigText(const hostdata::DoorConfig& config);
void WriteDoorConfig(const Board& board);
void WriteDoorConfigText(const Board& board, const std::string& text);
void WriteMbbsConfig(const Board& board);
// Puts the program into the door directory (a symbolic link named zelk).
void InstallProgram(const Board& board, const std::string& binary, const std::string& name = "zelk");

// The fourteen parameters of a run for a caller.
struct Caller {
  int user = 1;
  std::string first = "OLA";
  std::string last = "NORDMANN";
  char connect = 'L';
  int doorUserId = 1001;
  int lineSpeed = 38400;
  int portBase = 0x3F8;
  int irq = 4;
  int portSpeed = 38400;
};
std::vector<std::string> RunArguments(const Board& board, const std::string& kind, const Caller& caller);

struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs a program of the door directory with the arguments, in a clean
// environment plus extraEnv, and waits for it.
RunResult RunDoorProgram(const Board& board, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extraEnv = {},
                         const std::string& program = "zelk");

}  // namespace zelk::testing
