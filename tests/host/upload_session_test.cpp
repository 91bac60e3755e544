// Reply packets through zelk-session for a caller at the console: what a
// caller sends is listed, checked and unpacked in one pass into an emptied
// upload directory; a refused packet imports nothing, leaves nothing there,
// and the caller's own file stays where it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/host/host_fixture.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

struct ReplyUploadTest : HostTest {
  std::string dir;     // where fixtures are made
  std::string reply;   // a good TESTBBS.MSG
  void SetUp() override {
    HostTest::SetUp();
    dir = board.root.path + "/make/";
    std::filesystem::create_directories(dir);
    reply = ReplyText("TESTBBS", "Re: Fjord news 2");
    WriteFile(dir + "TESTBBS.MSG", reply);
  }
  std::string Rep() { return board.localDir + "TESTBBS.REP"; }
  // Made with a shell command line in dir that leaves the archive as p.
  std::string Made(const std::string& cmd) {
    ShellResult r = Shell("cd " + dir + " && " + cmd);
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.output;
    return ReadFile(dir + "p");
  }
  // What another caller's failed session left in the upload directory.
  void LeaveForgedReply() {
    WriteFile(board.RepDir() + "TESTBBS.MSG", ReplyText("TESTBBS", "FORGED by the last caller"));
  }
};

struct Row {
  std::string name;
  std::string packet;
  std::string line;  // empty: accepted
};

}  // namespace

TEST_F(ReplyUploadTest, ReplyPacketsOfEveryKind) {
  std::string stored = ZipBytes({{"TESTBBS.MSG", reply}}, false);
  std::string badCrc = stored;
  badCrc[30 + 11 + 200] ^= 0x55;  // a byte of the member's data
  std::string bomb = dir + "bomb.zip";
  WriteZeroZip(bomb, "TESTBBS.MSG", 40ull * 1024 * 1024);
  // A ZIP with a second central directory: a packet naming a path member
  // stands in front of a clean one. The end record names the clean one's
  // directory, and only what that lists is read, checked and unpacked.
  std::string twoDirectories = ZipBytes({{"../EVIL.EXE", "x"}}) + ZipBytes({{"TESTBBS.MSG", reply}});
  // Accepted packets each carry a reply of their own (the door posts a
  // packet's messages once).
  std::vector<std::pair<std::string, std::string>> crowd = {{"TESTBBS.MSG", reply}};
  for (int i = 0; i < 256; ++i) {
    std::string name(1, 'F');
    name.append(std::to_string(i)).append(".TXT");
    crowd.push_back({name, "x"});
  }
  auto answer = [](const std::string& kind) { return ReplyText("TESTBBS", "Re: news, by " + kind); };
  WriteFile(dir + "A.MSG", answer("arj"));
  Row rows[] = {
      {"zip", ZipBytes({{"TESTBBS.MSG", answer("zip")}, {"README.TXT", "more"}}), ""},
      {"lzh level 0", LzhBytes({{"TESTBBS.MSG", answer("lzh0")}}, 0), ""},
      {"lzh level 1", LzhBytes({{"TESTBBS.MSG", answer("lzh1")}}, 1), ""},
      {"lzh level 2, lower-case name", LzhBytes({{"testbbs.msg", answer("lzh2")}}, 2), ""},
      {"arj", Made("mkdir -p a && cp A.MSG a/TESTBBS.MSG && cd a && arj a -e -y ../p.arj TESTBBS.MSG >/dev/null"
                   " && mv ../p.arj ../p"),
       ""},
      {"text", "just some text", "Reply packet refused: not an archive"},
      {"zip cut short", stored.substr(0, 40), "Reply packet refused:"},
      {"no reply text", ZipBytes({{"OTHER.MSG", reply}}), "Reply packet refused: no TESTBBS.MSG inside"},
      {"directory part", ZipBytes({{"s/TESTBBS.MSG", reply}}),
       "Reply packet refused: it holds the path s/TESTBBS.MSG"},
      {"parent", ZipBytes({{"TESTBBS.MSG", reply}, {"../TESTBBS.MSG", reply}}),
       "Reply packet refused: it holds the path ../TESTBBS.MSG"},
      {"drive", ZipBytes({{"C:TESTBBS.MSG", reply}}), "Reply packet refused: it holds the path C:TESTBBS.MSG"},
      {"lzh parent", LzhBytes({{"TESTBBS.MSG", reply}, {"..\\EVIL.EXE", "x"}}, 0),
       "Reply packet refused: it holds the path"},
      {"symbolic link", Made("ln -sf /etc/passwd L.MSG && zip -q -y p.zip TESTBBS.MSG L.MSG && mv p.zip p"),
       "Reply packet refused: L.MSG is not a plain file"},
      {"arj path",
       Made("mkdir -p sub && cp TESTBBS.MSG sub/ && arj a -y p.arj sub/TESTBBS.MSG >/dev/null && mv p.arj p"),
       "Reply packet refused: it holds the path sub"},
      {"crc error", badCrc, "Reply packet refused: it is damaged"},
      {"zip bomb", ReadFile(bomb), "Reply packet refused: it unpacks to more than 16 MB"},
      {"second central directory", twoDirectories, ""},
      {"names differing in case only", ZipBytes({{"TESTBBS.MSG", reply}, {"testbbs.msg", reply}}),
       "Reply packet refused: it holds testbbs.msg twice"},
      {"screen controls in a name with a path", ZipBytes({{"TESTBBS.MSG", reply}, {"\x1b[2J/EVIL.MSG", "x"}}),
       "Reply packet refused: it holds a bad file name"},
      {"too many files", ZipBytes(crowd), "Reply packet refused: it holds more than 256 files"},
      {"arj too many files",
       Made("rm -rf m && mkdir m && cp TESTBBS.MSG m/ && cd m && for i in $(seq 1 256); do : > F$i.TXT; done"
            " && arj a -y ../p.arj '*.*' >/dev/null && mv ../p.arj ../p"),
       "Reply packet refused: it holds more than 256 files"},
      // Each file is below the bound, together they are far past it.
      {"arj many large files",
       Made("rm -rf m && mkdir m && cp TESTBBS.MSG m/ && cd m && for i in $(seq 1 12); do head -c 3000000 /dev/zero"
            " > F$i.TXT; done && arj a -y ../p.arj '*.*' >/dev/null && mv ../p.arj ../p"),
       "Reply packet refused: it unpacks to more than 16 MB"},
  };
  size_t messages = MessageCount(0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LeaveForgedReply();
    WriteFile(Rep(), row.packet);
    RunResult r = Session("upload");
    std::string mtext = ReadFile(board.Data("MTEXT.00"));
    EXPECT_TRUE(RepEmpty());
    EXPECT_FALSE(Has(mtext, "FORGED"));
    EXPECT_FALSE(Exists(board.root.path + "/EVIL.EXE"));
    EXPECT_FALSE(Exists(board.workDir + "EVIL.EXE"));
    EXPECT_FALSE(Exists(board.workDir + "XFER1"));
    EXPECT_FALSE(Has(r.output, "\x1b")) << "no caller's bytes on the console";
    if (row.line.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(MessageCount(0), ++messages) << r.output;
      EXPECT_FALSE(Exists(Rep()));
    } else {
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_TRUE(Has(r.output, row.line)) << r.output;
      EXPECT_EQ(MessageCount(0), messages);
      EXPECT_EQ(ReadFile(Rep()), row.packet) << "the caller's file stays";
      EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")), ": refused: " + row.line));
    }
  }
}

TEST_F(ReplyUploadTest, ThePacketsTimeGoesWithIt) {
  std::string packet = ZipBytes({{"TESTBBS.MSG", reply}});
  WriteFile(Rep(), packet);
  RunResult r = Session("upload");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  size_t messages = MessageCount(0);
  // The same packet a second time: the door knows it by its reply text's time.
  WriteFile(Rep(), packet);
  r = Session("upload");
  EXPECT_TRUE(Has(r.output, "Messages from your packet have been installed before.")) << r.output;
  EXPECT_EQ(MessageCount(0), messages);
}

TEST_F(ReplyUploadTest, DiskFullWhileUnpacking) {
  std::string packet = ZipBytes({{"TESTBBS.MSG", reply}, {"BIG.TXT", std::string(200000, 'x')}});
  WriteFile(Rep(), packet);
  std::string cmd = board.Door("zelk-session");
  for (const auto& a : Args("upload", caller)) cmd += " '" + a + "'";
  // Files of at most 64 KB: the second member cannot be written.
  ShellResult r = Shell("cd " + board.root.path + " && ulimit -f 64 && " + cmd);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "Error unpacking the reply packet: the disk is full")) << r.output;
  EXPECT_TRUE(RepEmpty());
  EXPECT_EQ(MessageCount(0), 3u);
  EXPECT_EQ(ReadFile(Rep()), packet);
}

TEST_F(ReplyUploadTest, FirstUploadBeforeAnyDownload) {
  caller.doorUserId = 3003;  // no door user yet: the door explains and imports nothing
  WriteFile(Rep(), ZipBytes({{"TESTBBS.MSG", reply}}));
  RunResult r = Session("upload");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "I have to send you a QWK-packet before you can send me a REP-packet.")) << r.output;
  EXPECT_TRUE(Has(r.output, "TESTBBS.REP was not imported")) << r.output;
  EXPECT_TRUE(RepEmpty());
  EXPECT_EQ(MessageCount(0), 3u);
}

TEST_F(ReplyUploadTest, MissingPacket) {
  LeaveForgedReply();
  RunResult r = Session("upload");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "No TESTBBS.REP in " + board.localDir)) << r.output;
  EXPECT_FALSE(Exists(board.Door("LUSR1")));
}
