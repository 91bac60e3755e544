// The one global state of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_state.h"
#include "extras/stack_state.h"
#include "hostdata/door_config.h"
#include "hostdata/door_user.h"
#include "hostdata/mbbs_config.h"
#include "hostdata/user_base.h"
#include "hostdata/user_record.h"
#include "qwk/packet_state.h"
#include "rep/posting_state.h"

namespace zelk::session {

enum SessionType : uint8_t { QwkSession = 0, RepSession = 1, NoSession = 2, RestoreRun = 3 };

struct SessionContext {
  SessionType sessionType = NoSession;
  std::string configFileName;  // up to 64
  uint8_t node = 0;
  int32_t userNumber = 0;
  int32_t lineSpeed = 0;
  uint16_t portBase = 0;
  uint8_t portIrq = 0;
  int32_t portSpeed = 0;
  std::string callerName;  // up to 30
  char connectType = 0;    // 'L' or 'R'
  int32_t doorUserId = 0;
  bool localLogon = true;
  bool networkPresent = false;
  bool firstTimeUser = false;
  bool refreshRun = false;
  bool setupComplete = false;
  int32_t doorUserIndex = -1;
  uint8_t workDrive = 0;
  uint64_t workDriveFree = 0;
  std::string qwkDir;  // WORKPATH + "QWK" + node + "\"
  std::string repDir;  // WORKPATH + "REP" + node + "\"
  std::string separatorLine;
  char bulletChar = static_cast<char>(0xFE);
  char barChar = static_cast<char>(0xDE);

  hostdata::DoorConfig config;
  std::unique_ptr<hostdata::MbbsConfig> board;
  std::unique_ptr<hostdata::UserRecord> caller;
  std::unique_ptr<hostdata::DoorUserRecord> doorUser;
  // The two records as the run read them: the end of the run writes back
  // only what changed since.
  std::unique_ptr<hostdata::UserRecord> callerAsRead;
  std::unique_ptr<hostdata::DoorUserRecord> doorUserAsRead;

  // The parameters as given (argv[1..]).
  std::vector<std::string> args;
  // The door directory (native, with trailing slash).
  std::string doorDir;

  // Counters and flags owned by other subsystems.
  hostdata::LookupState lookup;
  qwk::PacketState packet;
  rep::PostingState posting;
  extras::StackState stack;
  commands::CommandState command;
};

// The run's context.
extern SessionContext ctx;

// Puts the run's state back as before a run: the context and what each
// subsystem keeps for the run (open host files and their names, the
// translation, the reply import and its journal; for tests and tools).
void ResetSessionContext();

}  // namespace zelk::session
