// zelk-session inspect on packets the door made and on packets a caller's
// reader spoiled.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/host/host_programs.h"
#include "tests/qwk/grab_fixture.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/rep_packet.h"
#include "tests/support/shell.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Runs the inspect command as a separate process on files built in a temporary board and checks
// its exit status and phrases of its printed report. SetUp fills a conference, lets the real door
// program make the packet and zips the result; tests then inspect that packet, damaged copies of
// it from Repacked, or files they write themselves. The statuses form a scale the tests rely on: 0
// when nothing is wrong, 1 when a problem is reported or the file is no packet, 2 when the file
// cannot be read or opened as an archive.
bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The environment is emptied so that settings of the machine running the tests cannot change the
// report. LC_ALL=C also keeps system error texts in English, which the check for "No such file or
// directory" needs. Both paths are quoted for the shell.
ShellResult Inspect(const std::string& file) {
  return RunShell("env -i PATH=/usr/bin:/bin LC_ALL=C " + ShellQuote(CheckProgram()) + " inspect " + ShellQuote(file));
}

// A packet made by a download run of the door: four messages in NORDIC,
// one of them to the caller.
struct PacketReport : ::testing::Test {
  GrabBoard g;
  Caller caller;
  std::string packet;  // the zipped QWK packet
  int repacked = 0;

  // The door is a program of its own and sees only what is on disk, so each change to the board in
  // memory has to come before the call that writes it, and all of them before the run. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    InstallProgram(g.board, ZELK_BINARY);
    g.board.config.limits[hostdata::kLimitGrab] = 10000000;
    WriteDoorConfig(g.board);
    ConferenceWriter w;
    OpenConference(w, g.board, 2);
    for (int i = 1; i <= 3; ++i) AddMessage(w, Msg(2, -1, "Message " + std::to_string(i), {"Text " + std::to_string(i)}));
    AddMessage(w, Msg(2, 1, "Nordic", {"Hei"}));
    CloseConference(w);
    g.caller.SetLastRead(2, 0);
    g.board.mbbs.SetNewMemberCount(2, 5);
    WriteMbbsConfig(g.board);
    PutUser(g.board, 1, g.caller);
    AddDoorUser(g.board, BulkDoorUser(g.board, caller.doorUserId));
    RunResult r = RunDoorProgram(g.board, RunArguments(g.board, "QWK", caller));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    packet = g.board.root.File("TESTBBS.QWK");
    ASSERT_EQ(RunShell("cd " + ShellQuote(g.board.QwkDir()) + " && zip -q -j " + ShellQuote(packet) + " ./*").status, 0);
  }
  // The packet again without one member, or with MESSAGES.DAT replaced.
  std::string Repacked(const std::string& leaveOut, const std::string& messagesDat = "") {
    std::string dir = g.board.root.File("repack");
    // Emptied on every call, or a file changed for an earlier case would stay in the next packet.
    fs::remove_all(dir);
    fs::create_directories(dir);
    RunShell("cd " + ShellQuote(dir) + " && unzip -qq " + ShellQuote(packet));
    if (!leaveOut.empty()) fs::remove(dir + "/" + leaveOut);
    // An empty messagesDat means "keep the door's file", so this helper cannot make a packet with
    // an empty MESSAGES.DAT.
    if (!messagesDat.empty()) WriteFile(dir + "/MESSAGES.DAT", messagesDat);
    // Each call gets its own name because a test may build several packets before it inspects the
    // first one.
    std::string out = g.board.root.File("repacked" + std::to_string(++repacked) + ".qwk");
    // zip adds to an archive that already exists, so members of an old one would survive.
    fs::remove(out);
    RunShell("cd " + ShellQuote(dir) + " && zip -q -j " + ShellQuote(out) + " ./*");
    return out;
  }
};

}  // namespace

TEST_F(PacketReport, ListsTheMessagesOfAQwkPacket) {
  ShellResult r = Inspect(packet);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, ": a QWK packet\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "CONTROL.DAT (")) << r.output;
  // Conference, number, from, to, subject, size in columns.
  EXPECT_TRUE(Has(r.output, "    2       2  KARI HANSEN               All                       Message 2                      6")) << r.output;
  // The fourth message is the one addressed to user 1, so the caller's name stands in the "to"
  // column instead of All.
  EXPECT_TRUE(Has(r.output, "    2       4  KARI HANSEN               OLA NORDMANN              Nordic")) << r.output;
  EXPECT_TRUE(Has(r.output, "4 messages.\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "No problems found.")) << r.output;
}

TEST_F(PacketReport, SaysWhatIsWrongWithTheStructure) {
  std::string dat = ReadFile(g.Qwk("MESSAGES.DAT"));
  // Guards the arithmetic below: cutting 256 bytes must not wrap below zero, and the edits in the
  // second block must lie inside the data.
  ASSERT_GE(dat.size(), 3u * 128);
  std::string badCount = dat;
  // Block 1 is the packet's own header, so offset 128 starts the first message, which the report
  // calls block 2. Six characters replace six, so nothing after the count moves.
  badCount.replace(128 + qwk::qwkhdr::kBlocks, 6, "x     ");
  std::string badActive = dat;
  // 'Q' is 81 in ASCII, the number the report is expected to print.
  badActive[128 + qwk::qwkhdr::kActive] = 'Q';
  // The cases cut from the end. Each message takes two blocks, a header and one of text, so losing
  // 256 bytes leaves 3 messages against the 4 in CONTROL.DAT. Losing 100 leaves 156 bytes of the
  // last message: one whole block and 28 bytes over. That one file yields two reports, checked in
  // separate rows.
  struct Case {
    const char* why;
    std::string file;
    std::string said;
  } cases[] = {
      {"no CONTROL.DAT", Repacked("CONTROL.DAT"), "PROBLEM: CONTROL.DAT is missing"},
      {"an index that does not fit", Repacked("", dat.substr(0, dat.size() - 2 * 128)),
       "PROBLEM: CONTROL.DAT says 4 messages, MESSAGES.DAT holds 3"},
      {"cut short", Repacked("", dat.substr(0, dat.size() - 100)),
       "claims 2 blocks, but only 1 remain: the file is cut short"},
      {"not whole blocks", Repacked("", dat.substr(0, dat.size() - 100)), "not a whole number of 128-byte blocks"},
      {"a bad block count", Repacked("", badCount), "PROBLEM: the message at block 2 has the block count \"x\""},
      {"a bad active byte", Repacked("", badActive), "has the active byte 81 (225 or 226 expected)"},
  };
  for (const Case& c : cases) {
    ShellResult r = Inspect(c.file);
    EXPECT_EQ(r.status, 1) << c.why << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.said)) << c.why << "\n" << r.output;
  }
  // MESSAGES.DAT given on its own.
  WriteFile(g.board.root.File("MESSAGES.DAT"), dat);
  // A bare message file has no CONTROL.DAT to be compared with, so its absence is no problem here,
  // unlike in a zipped packet.
  ShellResult plain = Inspect(g.board.root.File("MESSAGES.DAT"));
  EXPECT_EQ(plain.status, 0) << plain.output;
  EXPECT_TRUE(Has(plain.output, "4 messages.")) << plain.output;
}

TEST_F(PacketReport, ReadsAReplyPacketAsTheDoorDoes) {
  RepMessage a;
  a.subject = "First reply";
  a.text = RepText({"Hello there"});
  RepMessage b = a;
  b.conference = 2;
  b.to = "KARI HANSEN";
  b.subject = "Second";
  std::string msg = g.board.root.File("TESTBBS.MSG");
  WriteFile(msg, RepPacketBytes("TESTBBS", {a, b}));
  ShellResult r = Inspect(msg);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, ": the message file of a REP packet")) << r.output;
  EXPECT_TRUE(Has(r.output, "OLA NORDMANN              KARI HANSEN               Second")) << r.output;
  EXPECT_TRUE(Has(r.output, "2 messages.")) << r.output;
  EXPECT_TRUE(Has(r.output, "note: the packet is for the board with the QWK-ID TESTBBS")) << r.output;

  // Zipped under another board's name, and with a block count that places
  // no next reply.
  RepMessage bad = a;
  bad.blocks = "0";
  std::string other = g.board.root.File("OTHER.MSG");
  // The header fills block 1 and the first reply blocks 2 and 3, so the bad one starts at block 4.
  // The good reply behind it cannot be located any more, hence "1 message." at the end.
  WriteFile(other, RepPacketBytes("TESTBBS", {a, bad, b}));
  std::string rep = g.board.root.File("OTHER.REP");
  ASSERT_EQ(RunShell("cd " + ShellQuote(g.board.root.path) + " && zip -q OTHER.REP OTHER.MSG").status, 0);
  ShellResult spoiled = Inspect(rep);
  EXPECT_EQ(spoiled.status, 1) << spoiled.output;
  EXPECT_TRUE(Has(spoiled.output, ": a REP packet\n")) << spoiled.output;
  EXPECT_TRUE(Has(spoiled.output, "PROBLEM: the first block says QWK-ID TESTBBS, the file is named OTHER.MSG"))
      << spoiled.output;
  EXPECT_TRUE(Has(spoiled.output, "PROBLEM: the reply at block 4: Invalid number of message blocks (0)"))
      << spoiled.output;
  EXPECT_TRUE(Has(spoiled.output, "1 message.")) << spoiled.output;
}

// Archives made for the host tests (host_fixture.cpp).
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& members, bool deflate, long stamp);
// Including host_fixture.h instead would bring in a second Has with the same parameters and make
// the calls here ambiguous. These declarations must match the definitions, and as they carry no
// default arguments, calls pass every value.
void WriteZeroZip(const std::string& path, const std::string& name, uint64_t size);

// A caller's packet shown to the sysop: no screen controls of its own
// reach the console, and a member unpacking past the bound is not read on.
TEST_F(PacketReport, HostilePacket) {
  std::string controls = g.board.root.File("controls.rep");
  // ESC [2J clears a terminal's screen. It sits in the member name, which a listing might print as
  // it is.
  WriteFile(controls, ZipBytes({{"\x1b[2JTESTBBS.MSG", "x"}}, true, 1600000000));
  ShellResult shown = Inspect(controls);
  EXPECT_FALSE(Has(shown.output, "\x1b")) << shown.output;
  std::string bomb = g.board.root.File("bomb.rep");
  // Zeros deflate to very little, so a small file on disk stands for 40 MB, well past the 16 MB
  // bound.
  WriteZeroZip(bomb, "TESTBBS.MSG", 40ull * 1024 * 1024);
  ShellResult big = Inspect(bomb);
  EXPECT_TRUE(Has(big.output, "PROBLEM: the archive unpacks to more than 16 MB; what lies past that was not read"))
      << big.output;
}

TEST_F(PacketReport, AFileThatIsNoPacket) {
  ShellResult missing = Inspect(g.board.root.File("NOSUCH.QWK"));
  EXPECT_EQ(missing.status, 2) << missing.output;
  EXPECT_TRUE(Has(missing.output, "cannot be read: No such file or directory")) << missing.output;
  // The first four bytes are the signature of a ZIP member header, so the file looks like an
  // archive but cannot be read as one: status 2, not 1.
  WriteFile(g.board.root.File("junk.zip"), "PK\x03\x04 not really");
  ShellResult junk = Inspect(g.board.root.File("junk.zip"));
  EXPECT_EQ(junk.status, 2) << junk.output;
  EXPECT_TRUE(Has(junk.output, "not a readable archive")) << junk.output;
}

}  // namespace zelk::testing

namespace zelk::testing {

// A file that is neither archive nor message file is said to be no packet,
// with exit status 1, and is not read as a reply packet's message file.
TEST_F(PacketReport, AFileOfAnotherKindIsSaidToBeNoPacket) {
  // blocks.dat is exactly four blocks of 128 bytes, so a fitting size alone must not make a file a
  // message file. other.zip opens without error but has no packet member, which gives status 1
  // where the broken junk.zip gives 2.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ZELK.DOC", ReadFile(std::string(ZELK_SOURCE_DIR) + "/data/ZELK.DOC")},
      {"notes.txt", "Remember to back up users.dat.\r\n"},
      {"empty.bin", ""},
      {"blocks.dat", std::string(512, 'x')},
      {"other.zip", ZipBytes({{"README.TXT", "hello"}}, false, 1600000000)},
  };
  for (const Case& c : cases) {
    std::string file = g.board.root.File(c.name);
    WriteFile(file, c.bytes);
    ShellResult r = Inspect(file);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "not a QWK or REP packet")) << c.name << "\n" << r.output;
    EXPECT_FALSE(Has(r.output, "the message file of a REP packet")) << c.name << "\n" << r.output;
  }
}

}  // namespace zelk::testing
