// A board with a caller, set up in this process for the packet builder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "qwk/index_files.h"
#include "qwk/qwk_header.h"
#include "session/session_context.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/loaded_run.h"

namespace zelk::testing {

// The caller is user 1 "OLA NORDMANN", a member of conferences 0 and 2 (not
// 1); user 0 is the SysOp, user 2 "KARI HANSEN".
struct GrabBoard {
  Board board;
  hostdata::UserRecord caller;
  hostdata::DoorUserRecord door;

  GrabBoard() {
    MakeBoard(board);
    hostdata::UserRecord sysop = BulkUser("SYSOP KARI");
    sysop.SetLocation("Fjordheim, Norway");
    for (int c = 0; c < 3; ++c) Join(sysop, c, 0, 0x33);
    PutUser(board, 0, sysop);
    caller = BulkUser("OLA NORDMANN");
    Join(caller, 0, 0);
    Join(caller, 2, 0);
    caller.SetRights(1, 0x01);
    PutUser(board, 1, caller);
    PutUser(board, 2, BulkUser("KARI HANSEN"));
    door = BulkDoorUser(board, 1001);
    std::filesystem::create_directories(board.QwkDir());
    for (int c = 0; c < 4; ++c) EmptyConference(c);
  }

  void EmptyConference(int c) {
    std::string suffix = common::ZeroPad(c, 2);
    for (const char* f : {"MINDEX.", "MESSAGE.", "MTEXT."}) WriteFile(board.Data(f + suffix), "");
  }

  // Loads board, caller and door record into the session context.
  void Load() {
    LoadRun(board, 1, caller, door, session::QwkSession);
    session::ctx.separatorLine = std::string(80, '-');
  }

  std::string Qwk(const std::string& name) const { return board.QwkDir() + name; }
};

// One message of MESSAGES.DAT: its header block number and its text.
struct PacketMessage {
  uint32_t block = 0;
  qwk::QwkHeader header;
  std::string text;  // padding blanks at the end removed
};

// Walks MESSAGES.DAT by the block counts; fails the test on a bad layout.
inline std::vector<PacketMessage> ReadPacket(const std::string& path) {
  std::string dat = ReadFile(path);
  std::vector<PacketMessage> out;
  EXPECT_EQ(dat.size() % 128, 0u);
  EXPECT_EQ(dat.substr(0, 23), "Produced by ZELK v2.02.");
  size_t block = 1;
  while (block * 128 < dat.size()) {
    PacketMessage m;
    m.block = static_cast<uint32_t>(block + 1);
    std::copy_n(dat.data() + block * 128, 128, reinterpret_cast<char*>(m.header.raw.data()));
    EXPECT_EQ(m.header.Active(), 0xE1) << "block " << m.block;
    int32_t blocks = common::TextToLong(common::TrimText(m.header.BlocksText()));
    EXPECT_GE(blocks, 1) << "block " << m.block;
    if (blocks < 1 || (block + static_cast<size_t>(blocks)) * 128 > dat.size()) {
      ADD_FAILURE() << "bad block count at block " << m.block;
      break;
    }
    m.text = dat.substr((block + 1) * 128, static_cast<size_t>(blocks - 1) * 128);
    while (!m.text.empty() && m.text.back() == ' ') m.text.pop_back();
    out.push_back(m);
    block += static_cast<size_t>(blocks);
  }
  return out;
}

// The entries of an index file as (block, conference).
inline std::vector<std::pair<int32_t, int>> ReadIndex(const std::string& path) {
  std::string s = ReadFile(path);
  std::vector<std::pair<int32_t, int>> out;
  for (size_t i = 0; i + 5 <= s.size(); i += 5)
    out.emplace_back(qwk::MbfToLong(reinterpret_cast<const uint8_t*>(s.data() + i)),
                     static_cast<uint8_t>(s[i + 4]));
  return out;
}

inline BulkMessage Msg(int16_t from, int16_t to, const std::string& subject, std::vector<std::string> lines,
                       uint8_t privacy = 0) {
  BulkMessage m;
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.lines = std::move(lines);
  m.privacy = privacy;
  return m;
}

}  // namespace zelk::testing
