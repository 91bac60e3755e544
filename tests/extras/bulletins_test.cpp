// Bulletin names, the choice of one variant per bulletin, and the scans.
#include "extras/bulletins.h"

#include "common/dates.h"
#include "platform/directory.h"
#include "tests/extras/extras_fixture.h"

using namespace zelk;
using namespace zelk::testing;
using extras::ScanBulletins;
using session::ctx;

namespace {

// Checks how a bulletin file name is split into conference, number and variant letter, and which
// files ScanBulletins puts into the packet directory as BLT-conference.number. The name test needs
// no board. The scan tests write files with Put into two bulletin directories, run a scan for the
// fixture's caller, a member of conferences 0 and 2, and then read the packet directory, the
// activity log or the shown text. A change to the caller's record is followed by Load, which
// brings it into the session context the scan works on. Packet files stay between two scans of one
// test.
TEST(BulletinNames, ConferenceAndNumber) {
  struct Case {
    const char* name;
    // -1 marks an unusable part: a written 0, as in BULL0, gives number -1, while a missing
    // number, as in BL12C.TXT, gives 0, the list.
    int conference, number;
    // 0 means no variant letter; the .GR extension gives 0 as well, so graphics files are not told
    // apart by this letter.
    char variant;
  } cases[] = {
      {"BULL.TXT", 0, 0, 'T'},   {"BULL5", 0, 5, 0},        {"BULL12.GR", 0, 12, 0}, {"BL12C3.GR", 12, 3, 0},
      {"BL12C.GR", 12, 0, 0},    {"BL12C.TXT", 12, 0, 'T'}, {"BL12C", 12, 0, 0},     {"BL12C0.TXT", 12, -1, 'T'},
      {"BL300C1", 300, 1, 0},    {"BL12C3.N", 12, 3, 'N'},  {"BLX", -1, -1, 'X'},    {"BULL0", 0, -1, 0},
  };
  for (const Case& c : cases) {
    extras::BulletinName b = extras::ParseBulletinName(c.name);
    EXPECT_EQ(b.conference, c.conference) << c.name;
    EXPECT_EQ(b.number, c.number) << c.name;
    EXPECT_EQ(extras::BulletinVariant(c.name), c.variant) << c.name;
  }
}

struct BulletinTest : ExtrasTest {
  uint32_t stamp = common::PackDateTime(1995, 3, 1, 12, 0, 0);
  std::string Dir(int n) const { return board.root.path + (n == 1 ? "/bull1/" : "/bull2/"); }
  void Put(int dir, const std::string& name, const std::string& text) {
    WriteFile(Dir(dir) + name, text);
    // The time is set after the write, since writing stamps the file with the current time.
    platform::SetFileDosTime(Dir(dir) + name, stamp);
  }
  std::string Packet(const std::string& name) { return ReadFile(Qwk(name)); }
  bool InPacket(const std::string& name) { return Exists(Qwk(name)); }
};

TEST_F(BulletinTest, NamesBecomePacketNamesForConferencesOfTheCaller) {
  Put(1, "BULL.TXT", "main list");
  Put(1, "bull5", "main five");
  Put(2, "BL2C3.GR", "nordic three");
  Put(2, "BL2C.TXT", "nordic list");
  Put(1, "BL2C0.TXT", "no number");
  Put(1, "BL300C1", "no conference");
  Put(1, "BL1C1", "local one");  // the caller is no member of conference 1
  EXPECT_TRUE(ScanBulletins(0, extras::kGraphicsBulletins));
  EXPECT_EQ(Packet("BLT-0.0"), "main list");
  EXPECT_EQ(Packet("BLT-0.5"), "main five");
  EXPECT_EQ(Packet("BLT-2.3"), "nordic three");
  EXPECT_EQ(Packet("BLT-2.0"), "nordic list");
  EXPECT_FALSE(InPacket("BLT-1.1"));
  EXPECT_FALSE(InPacket("BLT-300.1"));
  EXPECT_FALSE(InPacket("BLT-2.-1"));
  // Every bulletin is read once.
  std::string log = Activity();
  size_t n = 0;
  // The search starts at the list's line and then takes the shorter text, so a line for #5 ahead
  // of the list would not be counted.
  for (size_t p = log.find("Read main bulletin list"); p != std::string::npos; p = log.find("Read main", p + 1)) ++n;
  EXPECT_EQ(n, 2u);  // the list and #5
  EXPECT_TRUE(Contains(log, "Read NORDIC bulletin #3"));
  EXPECT_TRUE(Contains(log, "Read NORDIC bulletin list"));

  // The SysOp reads every conference.
  for (const auto& f : platform::FindFiles(board.QwkDir() + "BLT-*.*")) platform::RemoveFile(Qwk(f.name));
  // The fixture's SysOp has the same 0x3B. Set in conference 0 alone, it opens conference 1, which
  // the caller has still not joined.
  caller.SetRights(0, 0x3B);
  Load();
  EXPECT_TRUE(ScanBulletins(0, extras::kGraphicsBulletins));
  EXPECT_EQ(Packet("BLT-1.1"), "local one");
}

TEST_F(BulletinTest, VariantChoice) {
  // Mode 2: the graphics variant wins whichever directory it is in.
  Put(1, "BL2C3", "plain");
  // The pairs are mirrored: #3 has its graphics in the second directory, #4 in the first, so
  // taking the first or the last file found would fail one of them.
  Put(2, "BL2C3.GR", "graphics");
  Put(1, "BL2C4.GR", "graphics four");
  Put(2, "BL2C4", "plain four");
  EXPECT_TRUE(ScanBulletins(0, extras::kGraphicsBulletins));
  EXPECT_EQ(Packet("BLT-2.3"), "graphics");
  EXPECT_EQ(Packet("BLT-2.4"), "graphics four");
  // Mode 1 skips graphics altogether.
  EXPECT_TRUE(ScanBulletins(0, extras::kTextBulletins));
  // The graphics texts of the first scan are still in the packet directory, so this also shows
  // that a scan replaces them.
  EXPECT_EQ(Packet("BLT-2.3"), "plain");
  EXPECT_EQ(Packet("BLT-2.4"), "plain four");
}

TEST_F(BulletinTest, CallersVariantLetter) {
  Put(1, "BL2C5.N", "norsk");
  Put(2, "BL2C5", "plain");
  Put(1, "BL2C6", "plain six");
  Put(2, "BL2C6.N", "norsk six");
  caller.SetBulletinVariant('N');
  Load();
  EXPECT_TRUE(ScanBulletins(0, extras::kTextBulletins));
  EXPECT_EQ(Packet("BLT-2.5"), "norsk");
  EXPECT_EQ(Packet("BLT-2.6"), "norsk six");
}

TEST_F(BulletinTest, SinceAndListsOnly) {
  Put(1, "BULL.TXT", "main list");
  Put(1, "BULL2", "main two");
  Put(2, "BL2C", "nordic list");
  Put(2, "BL1C", "local list");
  // Nothing changed after the last scan.
  EXPECT_FALSE(ScanBulletins(stamp, extras::kTextBulletins));
  EXPECT_FALSE(InPacket("BLT-0.0"));
  // Only a file newer than the last scan counts: equal times gave nothing above, one unit less
  // gives all.
  EXPECT_TRUE(ScanBulletins(stamp - 1, extras::kTextBulletins));
  EXPECT_TRUE(InPacket("BLT-0.2"));
  // The scan above left BLT-0.2 behind, which would fail the check for lists only.
  for (const auto& f : platform::FindFiles(board.QwkDir() + "BLT-*.*")) platform::RemoveFile(Qwk(f.name));
  // Mode 3: only the lists of the caller's conferences.
  EXPECT_TRUE(ScanBulletins(0, extras::kBulletinLists));
  EXPECT_TRUE(InPacket("BLT-0.0"));
  EXPECT_TRUE(InPacket("BLT-2.0"));
  EXPECT_FALSE(InPacket("BLT-0.2"));
  EXPECT_FALSE(InPacket("BLT-1.0"));
}

TEST_F(BulletinTest, SpaceMonitor) {
  Put(1, "BULL.TXT", "main list");
  ctx.config.spaceMonitor = true;
  // Set after the fixture's Load, which puts its own value here.
  ctx.workDriveFree = ~0ull;
  EXPECT_FALSE(ScanBulletins(0, extras::kBulletinLists));
  EXPECT_TRUE(WasShown("  [Break: Out of disk space]"));
  EXPECT_FALSE(InPacket("BLT-0.0"));
}

}  // namespace
