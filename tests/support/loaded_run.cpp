/*
 * Fills the global session context directly, so that a test can call the door's code in its own
 * process. LoadRun comes first, since StartSessionLog takes its path from the qwkDir set there.
 */
#include "tests/support/loaded_run.h"

#include <filesystem>
#include <memory>

#include "console/host_files.h"
#include "hostdata/mbbs_config.h"
#include "platform/files.h"

namespace zelk::testing {

using session::ctx;

void LoadRun(const Board& board, int32_t userNumber, const hostdata::UserRecord& caller,
             const hostdata::DoorUserRecord& door, session::SessionType type) {
  // The reset has to precede the assignments, which it would otherwise undo.
  session::ResetSessionContext();
  WriteMbbsConfig(board);
  ctx.sessionType = type;
  ctx.node = static_cast<uint8_t>(board.node);
  ctx.userNumber = userNumber;
  ctx.doorUserId = 1000 + userNumber;
  ctx.connectType = 'L';
  ctx.localLogon = true;
  ctx.config = board.config;
  ctx.board = std::make_unique<hostdata::MbbsConfig>(board.mbbs);
  // The markers are expanded in the context's own copy, so board.mbbs stays as the test set it.
  hostdata::ExpandNodeMarkers(*ctx.board);
  ctx.caller = std::make_unique<hostdata::UserRecord>(caller);
  ctx.doorUser = std::make_unique<hostdata::DoorUserRecord>(door);
  ctx.qwkDir = board.QwkDir();
  ctx.repDir = board.RepDir();
  std::filesystem::create_directories(ctx.qwkDir);
  std::filesystem::create_directories(ctx.repDir);
}

void StartSessionLog() {
  console::SetFileName(console::kSessionLogFile, ctx.qwkDir + "SESSION.TXT");
  platform::CreateFile(console::HostFile(console::kSessionLogFile), ctx.qwkDir + "SESSION.TXT", platform::Deny::None);
}

}  // namespace zelk::testing
