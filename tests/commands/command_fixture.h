// A board with conferences, users and message bases, and an upload run of
// one caller in the test process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_messages.h"
#include "extras/file_base.h"
#include "hostdata/conferences.h"
#include "hostdata/user_base.h"
#include "rep/line_buffer.h"
#include "session/session_context.h"
#include "tests/support/upload_run.h"

namespace zelk::testing {

// Conferences 0 MAIN, 1 LOCAL, 2 NORDIC (cannot be dropped), 3 CHAT,
// 4 FILE INFO (the file-info conference), 5 SALES; users 0 the SysOp,
// 1 PER HANSEN, 2 ANNE LIE, 3 OLA NORDMANN (the caller unless a test says
// otherwise).
struct CommandTest : ::testing::Test {
  static constexpr int kSysop = 0, kPer = 1, kAnne = 2, kOla = 3;
  Board board;
  std::vector<hostdata::UserRecord> users;
  int caller = kOla;
  rep::LineBuffer text;
  bool begun = false;

  void SetUp() override {
    InitBoard(board);
    namespace m = hostdata::mbbs;
    board.mbbs.Set16(m::kConferenceCount, 5);
    board.mbbs.SetConferenceName(3, "CHAT");
    board.mbbs.SetConferenceName(4, "FILE INFO");
    board.mbbs.SetConferenceName(5, "SALES");
    board.mbbs.SetConferenceFlags(2, hostdata::kConfNoDrop);
    board.mbbs.SetConferenceFlags(4, hostdata::kConfFileInfo);
    users = {MakeUser("KARI SYSOP"), MakeUser("PER HANSEN"), MakeUser("ANNE LIE"), MakeUser("OLA NORDMANN")};
    users[kSysop].SetRights(0, 0x23);
    WriteEmptyMessageBases(board);
    WriteFile(board.Data("ACTIV1.LOG"), "");
    WriteFile(board.Data("AUDIT.DAT"), "");
    WriteFile(board.Data("fildir"), "");
    WriteFile(board.Data("filind"), "");
  }
  void TearDown() override { EndUploadRun(); }

  void Begin() {
    if (begun) return;
    WriteDoorConfig(board);
    WriteMbbsConfig(board);
    WriteUsers(board, users);
    BeginUploadRun(board, caller, users[caller]);
    hostdata::NameUserFiles(*session::ctx.board);
    hostdata::LoadUserIndex(*session::ctx.board, session::ctx.lookup);
    begun = true;
  }
  // Carries out a command message; the text the caller was shown so far.
  std::string Run(const std::vector<std::string>& lines, const std::string& subject = "", int conference = 0) {
    Begin();
    SetText(text, lines);
    commands::ProcessCommandMessage(subject, conference, text);
    return CallerText();
  }
  hostdata::UserRecord& Me() { return *session::ctx.caller; }
  hostdata::DoorUserRecord& MyDoor() { return *session::ctx.doorUser; }
  hostdata::UserRecord Stored(int n) {
    hostdata::UserRecord r;
    hostdata::ReadUserRecord(*session::ctx.board, n, r);
    return r;
  }
  std::vector<std::string> Activity() { return ActivityTexts(board); }
  // A record of the file base for a file on disk in the upload directory.
  int32_t AddFile(const std::string& name, int16_t directory = 0) {
    Begin();
    extras::FileRecord r;
    r.SetName(name);
    r.SetPath(ctx().board->UploadDir() + name);
    r.SetDescription("A file");
    r.SetReceiver(-1);
    r.SetDirectory(directory);
    r.SetReleased(1);
    WriteFile(ctx().board->UploadDir() + name, "contents");
    return extras::WriteFileRecord(*session::ctx.board, r, -1);
  }
  static session::SessionContext& ctx() { return session::ctx; }
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace zelk::testing
