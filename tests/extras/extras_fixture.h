// A board with a caller loaded into this process for the file, bulletin and
// statistics code: the current directory is the door directory, and what
// the caller is shown is kept in SESSION.TXT.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "console/host_files.h"
#include "platform/files.h"
#include "session/session_context.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_file_base.h"
#include "tests/support/loaded_run.h"

namespace zelk::testing {

// User 0 is the SysOp; the caller is user 1 "OLA NORDMANN", member of
// conferences 0 and 2 with download rights in 0 only; user 2 "KARI HANSEN".
struct ExtrasTest : ::testing::Test {
  Board board;
  hostdata::UserRecord caller;
  hostdata::DoorUserRecord door;
  std::string oldDir;

  void SetUp() override {
    MakeBoard(board);
    hostdata::UserRecord sysop = BulkUser("SYSOP KARI");
    for (int c = 0; c < 3; ++c) Join(sysop, c, 0, 0x3B);
    PutUser(board, 0, sysop);
    caller = BulkUser("OLA NORDMANN");
    Join(caller, 0, 0, 0x0B);
    Join(caller, 2, 0, 0x03);
    PutUser(board, 1, caller);
    PutUser(board, 2, BulkUser("KARI HANSEN"));
    door = BulkDoorUser(board, 1001);
    std::filesystem::create_directories(board.QwkDir());
    std::filesystem::create_directories(board.RepDir());
    WriteFile(board.Data("ACTIV1.LOG"), "");
    WriteFile(board.Data("AUDIT.DAT"), "");
    oldDir = std::filesystem::current_path().string();
    std::filesystem::current_path(board.doorDir);
    Load();
  }

  void TearDown() override {
    console::CloseAllHostFiles();
    session::ResetSessionContext();
    std::filesystem::current_path(oldDir);
  }

  // Loads board, caller and door record into the session context and
  // starts a fresh session log.
  void Load() {
    using session::ctx;
    LoadRun(board, 1, caller, door, session::QwkSession);
    ctx.separatorLine = std::string(80, '-');
    ctx.bulletChar = '*';
    ctx.setupComplete = true;
    ctx.packet.doorIdWritten = true;  // as after the grab
    ctx.packet.controlWritten = true;
    ctx.workDriveFree = 1ull << 40;
    console::SetFileName(console::kActivityFile, board.Data("ACTIV1.LOG"));
    console::SetFileName(console::kAuditFile, board.Data("AUDIT.DAT"));
    StartSessionLog();
  }

  // What the caller was shown so far (PutText and PutLine).
  std::string Shown() const { return ReadFile(board.QwkDir() + "SESSION.TXT"); }
  bool WasShown(const std::string& text) const { return Shown().find(text) != std::string::npos; }
  std::string Qwk(const std::string& name) const { return board.QwkDir() + name; }
  std::string Activity() const { return ReadFile(board.Data("ACTIV1.LOG")); }
};

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace zelk::testing
