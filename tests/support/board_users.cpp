/*
 * Fills in the users of a test board and loads a board into the session context, so tests can call
 * host-data operations without starting the door. UseBoard also changes the current directory,
 * which holds for the whole process, so only one board can be in use at a time. The log readers
 * work from the board's own record and need no context.
 */
#include "tests/support/board_users.h"

#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "console/host_files.h"
#include "session/session_context.h"
#include "tests/support/board_bulk.h"

namespace zelk::testing {

void WriteStandardUsers(const Board& board) {
  const char* names[] = {"SYSOP", "OLA NORDMANN", "KARI HANSEN"};
  for (int n = 0; n < 3; ++n) {
    hostdata::UserRecord u = BulkUser(names[n]);
    for (int c = 0; c <= 2; ++c) Join(u, c, 0, n == 0 ? 0x33 : 0x0B);
    PutUser(board, n, u);
  }
  WriteFile(board.Door("ZELKUSER.DAT"), "");
  WriteFile(board.Door("ZELKUSER.IDX"), "");
}

void UseBoard(const Board& board) {
  session::ResetSessionContext();
  session::ctx.config = board.config;
  // The markers are expanded in a copy, so board.mbbs keeps them for use with other nodes. The log
  // names below must come from this copy, after the expansion.
  session::ctx.board = std::make_unique<hostdata::MbbsConfig>(board.mbbs);
  hostdata::ExpandNodeMarkers(*session::ctx.board);
  session::ctx.node = static_cast<uint8_t>(board.node);
  session::ctx.localLogon = true;
  session::ctx.connectType = 'L';
  session::ctx.separatorLine.assign(80, '-');
  session::ctx.doorDir = board.doorDir;
  if (chdir(board.doorDir.c_str()) != 0) throw std::runtime_error("chdir " + board.doorDir);
  console::SetFileName(console::kAuditFile, session::ctx.board->AuditTrailName());
  console::SetFileName(console::kActivityFile, session::ctx.board->ActivityLogName());
  for (const std::string& log : {session::ctx.board->AuditTrailName(), session::ctx.board->ActivityLogName()})
    if (!Exists(log)) WriteFile(log, "");
  session::ctx.setupComplete = true;
}

std::string AuditText(const Board& board) {
  std::string name = board.mbbs.AuditTrailName();
  return Exists(name) ? ReadFile(name) : "";
}

std::string ActivityText(const Board& board) {
  std::string name = board.mbbs.ActivityLogName();
  // The board's record still has its markers here, so the name is expanded as UseBoard did for its
  // copy.
  hostdata::ExpandNodeMarker(name, board.node);
  return Exists(name) ? ReadFile(name) : "";
}

}  // namespace zelk::testing
