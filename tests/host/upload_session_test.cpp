// Reply packets through zelk-session for a caller at the console: what a
// caller sends is listed, checked and unpacked in one pass into an emptied
// upload directory; a refused packet imports nothing, leaves nothing there,
// and the caller's own file stays where it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "common/bytes.h"
#include "rep/reply_journal.h"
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

// The ARJ archive with the name of its member number `member` (from 0)
// replaced, the header's size and CRC made to fit, as a crafted packet has it.
std::string WithArjName(std::string arj, size_t member, const std::string& name) {
  auto u8 = [&](size_t at) { return reinterpret_cast<uint8_t*>(arj.data() + at); };
  size_t at = 0;
  for (size_t header = 0;; ++header) {
    EXPECT_EQ(common::Get16(u8(at)), 0xEA60) << "an ARJ header";
    size_t size = common::Get16(u8(at + 2));
    size_t basic = at + 4;
    size_t first = static_cast<uint8_t>(arj[basic]);
    size_t afterBasic = basic + size + 4;
    size_t extended = afterBasic;
    while (common::Get16(u8(extended)) != 0) extended += 2 + common::Get16(u8(extended)) + 4;
    if (header == member + 1) {
      size_t nameEnd = arj.find('\0', basic + first);
      arj.replace(basic + first, nameEnd - basic - first, name);
      size = size + name.size() - (nameEnd - basic - first);
      common::Put16(u8(at + 2), static_cast<uint16_t>(size));
      uint32_t crc = rep::Crc32(0, std::span(u8(basic), size));
      common::Put32(u8(basic + size), crc);
      return arj;
    }
    at = extended + 2 + (header == 0 ? 0 : common::Get32(u8(basic + 12)));
  }
}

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

// Crafted ARJ packets: member names (header CRCs made to fit) that arj would
// take for a way out of its directory, or that make it loop. Each is refused
// before arj runs, nothing is written outside the node's work directory, and
// the node is free again at once.
TEST_F(ReplyUploadTest, CraftedArjNamesAreRefusedBeforeArjRuns) {
  std::string good = Made("rm -rf a && mkdir a && cp TESTBBS.MSG a/ && echo x > a/X.TXT && cd a &&"
                          " arj a -e -y ../p.arj TESTBBS.MSG X.TXT >/dev/null && mv ../p.arj ../p");
  std::string config = ReadFile(board.Door("ZELKCFG.TXT"));
  // From XFER1/ARJ/, where arj works, to the door directory.
  std::string toDoor =
      std::filesystem::path(board.Door("")).lexically_relative(board.workDir + "XFER1/ARJ/").generic_string() + "/";
  std::string anywhere = board.root.path + "/ANYWHERE.TXT";
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "../";
  struct Crafted {
    std::string name;
    std::string target;  // the file it would write
  };
  Crafted crafted[] = {
      {"A/../" + toDoor + "PWNED.TXT", board.Door("PWNED.TXT")},
      {"A/../" + toDoor + "ZELKCFG.TXT", ""},
      {"A/" + twenty + anywhere.substr(1), anywhere},
      {"A/" + twenty + anywhere, anywhere},
      {"../" + toDoor + "PWNED.TXT", board.Door("PWNED.TXT")},
      {anywhere, anywhere},
      {".../X.TXT", ""},
      {"..\\X.TXT", ""},
      {"A\\..\\..\\X.TXT", ""},
      {"C:X.TXT", ""},
      {"..", ""},
      {"X..TXT", ""},
  };
  for (const auto& c : crafted) {
    SCOPED_TRACE(c.name);
    std::string packet = WithArjName(good, 1, c.name);
    WriteFile(Rep(), packet);
    auto start = std::chrono::steady_clock::now();
    RunResult r = Session("upload");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "Reply packet refused: it holds the path")) << r.output;
    // Refused before arj: no waiting for its time limit (600 s before).
    EXPECT_LT(took, std::chrono::seconds(60));
    if (!c.target.empty()) {
      EXPECT_FALSE(Exists(c.target));
    }
    EXPECT_FALSE(Exists(board.workDir + "XFER1"));
    EXPECT_EQ(ReadFile(board.Door("ZELKCFG.TXT")), config);
    EXPECT_TRUE(RepEmpty());
    EXPECT_EQ(ReadFile(Rep()), packet) << "the caller's file stays";
    EXPECT_EQ(MessageCount(0), 3u);
  }
  // The same packet with its names left alone is imported.
  WriteFile(Rep(), good);
  RunResult r = Session("upload");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(MessageCount(0), 4u);
}

// A damaged ARJ header, or members that are not plain files, never reach arj.
TEST_F(ReplyUploadTest, ArjHeadersAreCheckedBeforeArjRuns) {
  std::string good = Made("rm -rf a && mkdir a && cp TESTBBS.MSG a/ && cd a &&"
                          " arj a -e -y ../p.arj TESTBBS.MSG >/dev/null && mv ../p.arj ../p");
  std::string badCrc = good;
  size_t member = 4 + static_cast<uint8_t>(good[2]) + 4 + 2;  // past the main header
  badCrc[member + 4 + 1] ^= 0x01;                              // the member's version byte
  std::string directory = Made("rm -rf d && mkdir -p d/SUB && cp TESTBBS.MSG d/ && cd d &&"
                               " arj a -y -a1 ../p.arj '*' >/dev/null && mv ../p.arj ../p");
  Row rows[] = {
      {"header crc", badCrc, "Reply packet refused: it is damaged"},
      {"cut short", good.substr(0, good.size() - 10), "Reply packet refused: it is damaged"},
      {"directory member", directory, "Reply packet refused: SUB is not a plain file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(Rep(), row.packet);
    RunResult r = Session("upload");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, row.line)) << r.output;
    EXPECT_TRUE(RepEmpty());
    EXPECT_EQ(MessageCount(0), 3u);
  }
}

// What the caller is told of a member name: shown safely and cut to 40
// characters, never the board's own paths; the log keeps where it failed.
TEST_F(ReplyUploadTest, TheCallerSeesMemberNamesCutAndNoPaths) {
  std::string longName(60000, 'N');
  std::string longPath = "S/" + std::string(300, 'P') + "/X.MSG";
  struct Case {
    std::string name;
    std::string packet;
    std::string line;  // the whole line the caller gets
  };
  Case cases[] = {
      {"a name that cannot be created", ZipBytes({{"TESTBBS.MSG", reply}, {longName, "x"}}),
       "Error unpacking the reply packet: cannot write " + std::string(40, 'N')},
      {"a long path", ZipBytes({{"TESTBBS.MSG", reply}, {longPath, "x"}}),
       "Reply packet refused: it holds the path " + longPath.substr(0, 40)},
      {"a long name twice", ZipBytes({{"TESTBBS.MSG", reply}, {std::string(200, 'a'), "x"}, {std::string(200, 'A'), "x"}}),
       "Reply packet refused: it holds " + std::string(40, 'A') + " twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Rep(), c.packet);
    RunResult r = Session("upload");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r.output, c.line + "\r\n")) << r.output.substr(0, 2000);
    // The caller's lines end in CR LF; the log line on standard error does not.
    for (size_t at = 0, end; (end = r.output.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = r.output.substr(at, end - at);
      EXPECT_FALSE(Has(line, board.root.path)) << line.substr(0, 200);
      EXPECT_LT(line.size(), 200u);
    }
    EXPECT_TRUE(RepEmpty());
    EXPECT_EQ(MessageCount(0), 3u);
  }
  EXPECT_TRUE(Has(ReadFile(board.Door("SESSIONS.LOG")), "(in " + board.RepDir() + ": File name too long)"));
}

namespace {

// An arj that tries every way out of its directory before it unpacks the
// reply text; nothing of it may land outside.
struct ConfinedArjTest : ReplyUploadTest {
  std::string packet, config, outside, escapes;
  std::vector<std::string> targets;
  void SetUp() override {
    ReplyUploadTest::SetUp();
    packet = Made("rm -rf a && mkdir a && cp TESTBBS.MSG a/ && cd a &&"
                  " arj a -e -y ../p.arj TESTBBS.MSG >/dev/null && mv ../p.arj ../p");
    config = ReadFile(board.Door("ZELKCFG.TXT"));
    outside = "/tmp/zelk-arj-escape-" + std::to_string(getpid()) + "-" + std::to_string(rand());
    targets = {board.Door("PWNED.TXT"), board.Door("PWNED2.TXT"), board.root.path + "/ANYWHERE.TXT",
               board.workDir + "XFER1/ESCAPED", outside};
    escapes = "echo pwned > " + board.Door("PWNED.TXT") + "\n"
              "echo pwned > " + board.Door("ZELKCFG.TXT") + "\n"
              "echo pwned > " + board.root.path + "/ANYWHERE.TXT\n"
              "echo pwned > " + outside + "\n"
              "mkdir ../ESCAPED\n"
              "mount -o remount,rw / || mount -o remount,rw " + board.root.path + "\n"
              "echo pwned > " + board.Door("PWNED2.TXT") + "\n";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(outside, ec);
    ReplyUploadTest::TearDown();
  }
  void ExpectNothingOutside() {
    for (const auto& t : targets) EXPECT_FALSE(Exists(t)) << t;
    EXPECT_EQ(ReadFile(board.Door("ZELKCFG.TXT")), config);
    EXPECT_FALSE(Exists(board.workDir + "XFER1"));
  }
  // The session as the user nobody, on a board that user owns.
  void AsUnprivileged() {
    ShellResult own = Shell("chown -R 65534:65534 " + board.root.path);
    ASSERT_EQ(own.status, 0) << own.output;
    launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  RunResult Upload() {
    Started s = Start(Args("upload", caller));
    RunResult r;
    r.exitCode = s.Finish();
    r.output = s.output;
    return r;
  }
};

}  // namespace

TEST_F(ConfinedArjTest, ArjWritesOnlyInItsDirectoryAsRoot) {
  FakeProgram("arj", "exec 2>/dev/null\n" + escapes + "cat " + dir + "TESTBBS.MSG > TESTBBS.MSG");
  WriteFile(Rep(), packet);
  RunResult r = Upload();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(MessageCount(0), 4u) << "what arj wrote in its own directory is imported";
  ExpectNothingOutside();
}

TEST_F(ConfinedArjTest, ArjWritesOnlyInItsDirectoryAsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the test runs the session as nobody: needs root to hand the board over";
  FakeProgram("arj", "exec 2>/dev/null\n" + escapes + "cat " + dir + "TESTBBS.MSG > TESTBBS.MSG");
  AsUnprivileged();
  WriteFile(Rep(), packet);
  RunResult r = Upload();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(MessageCount(0), 4u);
  ExpectNothingOutside();
}

TEST_F(ConfinedArjTest, TheRealArjUnpacksForAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the test runs the session as nobody: needs root to hand the board over";
  AsUnprivileged();
  WriteFile(Rep(), packet);
  RunResult r = Upload();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(MessageCount(0), 4u);
  EXPECT_TRUE(RepEmpty());
}

// An arj that never ends holds the node a few seconds, not ten minutes.
TEST_F(ConfinedArjTest, ArjHasAFewSeconds) {
  FakeProgram("arj", "exec sleep 600");
  WriteFile(Rep(), packet);
  auto start = std::chrono::steady_clock::now();
  RunResult r = Upload();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "Error unpacking the reply packet: arj took too long")) << r.output;
  EXPECT_TRUE(RepEmpty());
  EXPECT_EQ(MessageCount(0), 3u);
  EXPECT_FALSE(Exists(board.workDir + "XFER1"));
}

// arj gives its files the modes stored in the packet: set-user-id and
// writable for everyone. What reaches the upload directory has plain ones.
TEST_F(ReplyUploadTest, ArjFilesReachTheDoorWithPlainModes) {
  std::string packet = Made("rm -rf a && mkdir a && cp TESTBBS.MSG a/ && chmod 4777 a/TESTBBS.MSG && cd a &&"
                            " arj a -y ../p.arj TESTBBS.MSG >/dev/null && mv ../p.arj ../p");
  // The door's run only notes what it finds.
  std::string modes = board.Door("MODES.TXT");
  std::filesystem::remove(board.Door("zelk"));
  WriteFile(board.Door("zelk"), "#!/bin/sh\nstat -c '%a %n' " + board.RepDir() + "* > " + modes + "\n");
  std::filesystem::permissions(board.Door("zelk"), std::filesystem::perms::owner_all);
  WriteFile(Rep(), packet);
  Session("upload");
  EXPECT_EQ(ReadFile(modes), "644 " + board.RepDir() + "TESTBBS.MSG\n");
  EXPECT_TRUE(RepEmpty());
}
