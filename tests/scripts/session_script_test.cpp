// The session script's handling of reply packets, and the archive name
// lister it relies on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/board.h"

using namespace zelk::testing;

namespace {

// The exit status from pclose is dropped, so a test that needs it has the command echo it. The
// appended 2>&1 binds only to the last command of a list. A failed popen gives an empty string.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(unsigned v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// A level-0 LZH member, stored ("-lh0-").
std::string LzhMember(const std::string& name, const std::string& data) {
  // Both sizes are equal because the data is stored unpacked. The two-byte string needs its
  // explicit length, or it would end before the zero byte. The CRC field at the end stays zero
  // instead of being computed.
  std::string h = "-lh0-" + Le32(static_cast<unsigned>(data.size())) + Le32(static_cast<unsigned>(data.size())) +
                  Le32(0x5A210000) + std::string("\x20\x00", 2) + static_cast<char>(name.size()) + name + Le16(0);
  std::string sum(1, '\0');
  unsigned s = 0;
  for (char c : h) s += static_cast<unsigned char>(c);
  sum[0] = static_cast<char>(s & 0xFF);
  // The size byte counts h only: 22 fixed bytes plus the name, so 33 for TESTBBS.MSG. Being one
  // byte wide, it limits a name to 233 characters.
  return static_cast<char>(h.size()) + sum + h + data;
}

struct ScriptTest : ::testing::Test {
  Board board;
  std::string script = std::string(ZELK_SOURCE_DIR) + "/scripts/zelk-session";
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    InstallProgram(board, std::string(ZELK_BUILD_DIR) + "/boardinfo", "boardinfo");
    InstallProgram(board, std::string(ZELK_BUILD_DIR) + "/archive_names", "archive_names");
  }
  // The path goes to the shell unquoted, so it must hold no spaces or shell characters. Standard
  // error is merged in, so a diagnostic would break an exact comparison.
  std::string Names(const std::string& file) { return Shell(std::string(ZELK_BUILD_DIR) + "/archive_names " + file); }
  std::string Upload() {
    return Shell("cd " + board.root.path + " && bash " + script + " upload -d " + board.doorDir +
                 " -n 1 -u 1 -i 1001 -f OLA -l NORDMANN -t L");
  }
};

}  // namespace

TEST_F(ScriptTest, ArchiveNamesOfEveryKind) {
  std::string d = board.root.path + "/a/";
  WriteFile(d + "TESTBBS.MSG", std::string(128, ' '));
  Shell("cd " + d + " && zip -q t.zip TESTBBS.MSG && arj a t.arj TESTBBS.MSG");
  EXPECT_EQ(Names(d + "t.zip"), "TESTBBS.MSG\n");
  EXPECT_EQ(Names(d + "t.arj"), "TESTBBS.MSG\n");
  // The lone zero byte stands where the next header size would be and ends the archive. The second
  // name checks that backslashes are listed as slashes and leading dots are kept, so a path stays
  // visible.
  WriteFile(d + "t.lzh", LzhMember("TESTBBS.MSG", "hello") + LzhMember("..\\EVIL.EXE", "x") + std::string(1, '\0'));
  EXPECT_EQ(Names(d + "t.lzh"), "TESTBBS.MSG\n../EVIL.EXE\n");
  // Not archives, or archives cut short.
  WriteFile(d + "text.rep", "just some text");
  EXPECT_NE(Shell(std::string(ZELK_BUILD_DIR) + "/archive_names " + d + "text.rep; echo rc=$?").find("rc=1"),
            std::string::npos);
  std::string lzh = ReadFile(d + "t.lzh");
  // The first member's header takes 35 bytes, two leading ones plus 33, so a cut at 30 falls
  // inside it.
  WriteFile(d + "cut.lzh", lzh.substr(0, 30));
  EXPECT_NE(Shell(std::string(ZELK_BUILD_DIR) + "/archive_names " + d + "cut.lzh; echo rc=$?").find("rc=1"),
            std::string::npos);
}

TEST_F(ScriptTest, LocalDownloadLeavesPacketAndHeldFilesInTheTransferDirectory) {
  WriteFile(board.holdDir + "UTIL.ZIP", "held file");
  std::string out = Shell("cd " + board.root.path + " && bash " + script + " download -d " + board.doorDir +
                          " -n 1 -u 1 -i 1001 -f OLA -l NORDMANN -t L");
  EXPECT_TRUE(Exists(board.localDir + "TESTBBS.QWK")) << out;
  EXPECT_NE(out.find("ZELK will now transfer the following file(s) from HOLD:"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(board.localDir + "UTIL.ZIP"), "held file");
  EXPECT_FALSE(Exists(board.holdDir + "UTIL.ZIP"));
  std::string names = Names(board.localDir + "TESTBBS.QWK");
  EXPECT_NE(names.find("CONTROL.DAT"), std::string::npos) << names;
}

TEST_F(ScriptTest, RefusesBadReplyPackets) {
  std::string d = board.root.path + "/a/";
  std::string rep = board.localDir + "TESTBBS.REP";
  // The last packet does hold the wanted TESTBBS.MSG, so finding that name must not be enough
  // while another member carries a path.
  struct Case {
    std::string make;  // shell commands in d that leave the packet as p
    std::string line;
  } cases[] = {
      {"echo not an archive > p", "Reply packet refused: not an archive"},
      {"echo x > OTHER.MSG && zip -q p.zip OTHER.MSG && mv p.zip p", "Reply packet refused: no TESTBBS.MSG inside"},
      {"mkdir -p s && echo x > s/TESTBBS.MSG && zip -q p.zip s/TESTBBS.MSG && mv p.zip p",
       "Reply packet refused: it holds the path s/TESTBBS.MSG"},
      {"echo x > TESTBBS.MSG && zip -q p.zip TESTBBS.MSG ../a/TESTBBS.MSG && mv p.zip p",
       "Reply packet refused: it holds the path ../a/TESTBBS.MSG"},
  };
  for (const auto& c : cases) {
    // Files made for one case must not end up in the next packet.
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    Shell("cd " + d + " && " + c.make);
    std::filesystem::copy_file(d + "p", rep, std::filesystem::copy_options::overwrite_existing);
    std::string out = Upload();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_TRUE(!Exists(board.RepDir()) || std::filesystem::is_empty(board.RepDir())) << c.line;
    // A normal run for node 1 writes LUSR1, so the file would give away a door that was started.
    EXPECT_FALSE(Exists(board.Door("LUSR1"))) << "the door ran for: " << c.line;
  }
}
