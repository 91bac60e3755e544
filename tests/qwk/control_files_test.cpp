// CONTROL.DAT's conference list and standard files, DOOR.ID's commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "hostdata/conferences.h"
#include "qwk/control_files.h"
#include "tests/qwk/grab_fixture.h"

using namespace zelk;
using namespace zelk::testing;
using session::ctx;

namespace {

// The conference numbers listed in CONTROL.DAT.
std::vector<std::string> Listed(const std::vector<std::string>& control) {
  std::vector<std::string> out;
  int count = std::stoi(control[10]) + 1;
  if (control[11].empty() || control[11] == "ZELKWELC.TXT") return out;
  for (int i = 0; i < count; ++i) out.push_back(control[11 + 2 * static_cast<size_t>(i)]);
  return out;
}

}  // namespace

TEST(WriteControlDat, ListedConferences) {
  struct Case {
    uint8_t fullConf;
    bool firstTime;
    bool sysAdmin;
    std::vector<std::string> listed;
  } cases[] = {
      {1, false, false, {"0", "1", "2"}},   // every readable conference, joined or not
      {0, false, false, {"2"}},             // only those with messages in the packet
      {0, true, false, {"0", "1", "2"}},    // a first run lists them all
      {1, false, true, {"0", "1", "2", "3"}},  // conference 3 (the count) only for the SysOp
  };
  for (const Case& c : cases) {
    GrabBoard g;
    g.board.mbbs.Set16(hostdata::mbbs::kConferenceCount, 3);
    g.board.mbbs.SetConferenceName(3, "HIDDEN");
    g.caller.SetRights(3, 0);
    if (c.sysAdmin) g.caller.SetRights(0, 0x23);
    g.door.raw[86] = 0;
    g.door.raw[93] = c.fullConf;
    g.Load();
    ctx.firstTimeUser = c.firstTime;
    ctx.packet.conferenceInPacket[2] = true;
    qwk::WriteControlDat(7);
    auto control = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
    EXPECT_EQ(control[9], "7");
    EXPECT_EQ(Listed(control), c.listed) << int(c.fullConf) << c.firstTime << c.sysAdmin;
  }
}

TEST(WriteControlDat, StandardFilesFromTheirSourcesOnlyOnTheFirstCall) {
  GrabBoard g;
  WriteFile(g.board.root.path + "/bull1/BULL0", "welcome from the second source");
  WriteFile(g.board.root.path + "/bull2/POSTLOG", "goodbye from the first source");
  g.Load();
  ASSERT_EQ(chdir(g.board.doorDir.c_str()), 0);
  WriteFile(g.board.Door("ZELKNEWS.TXT"), "news");
  ::testing::internal::CaptureStdout();
  qwk::WriteControlDat(0);
  std::string screen = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(g.Qwk("ZELKWELC.TXT")), "welcome from the second source");
  EXPECT_EQ(ReadFile(g.Qwk("ZELKNEWS.TXT")), "news");
  EXPECT_EQ(ReadFile(g.Qwk("ZELKGBYE.TXT")), "goodbye from the first source");
  EXPECT_EQ(screen.find("not available"), std::string::npos) << screen;
  auto first = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
  qwk::WriteControlDat(1);
  auto second = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
  size_t at = static_cast<size_t>(std::find(first.begin(), first.end(), ":FileDirs") - first.begin()) - 3;
  ASSERT_EQ(second[at + 3], ":FileDirs");
  EXPECT_EQ(std::vector<std::string>(first.begin() + static_cast<long>(at), first.begin() + static_cast<long>(at) + 3),
            (std::vector<std::string>{"ZELKWELC.TXT", "ZELKNEWS.TXT", "ZELKGBYE.TXT"}));
  EXPECT_EQ(std::vector<std::string>(second.begin() + static_cast<long>(at), second.begin() + static_cast<long>(at) + 3),
            (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(second[9], "1");
}

TEST(WriteDoorId, AllowSettingDecidesTheCommands) {
  GrabBoard g;
  g.board.config.allow.assign(1, '0');
  g.Load();
  qwk::WriteDoorId();
  auto lines = SplitLines(ReadFile(g.Qwk("DOOR.ID")));
  ASSERT_EQ(lines.size(), 45u);
  EXPECT_EQ(lines[4], "MIXEDCASE = YES");
  EXPECT_EQ(lines[5], "CONTROLTYPE = DROP");

  GrabBoard h;
  h.door.raw[86] = 0x3F & ~0x02;
  h.Load();
  qwk::WriteDoorId();
  EXPECT_FALSE(Exists(h.Qwk("DOOR.ID")));
}

// TOREADER.EXT tells a QWKE reader which conferences the caller has joined
// and what may be written where.
TEST(WriteControlDat, ReaderAreasWithTheirFlags) {
  GrabBoard g;
  g.board.mbbs.Set16(hostdata::mbbs::kConferenceCount, 4);
  g.board.mbbs.SetConferenceName(3, "ALIASES");
  g.board.mbbs.SetConferenceName(4, "HIDDEN");
  g.board.mbbs.SetConferenceFlags(1, hostdata::kConfPrivateAllowed);
  g.board.mbbs.SetConferenceFlags(2, hostdata::kConfMail | hostdata::kConfAlias);
  g.board.mbbs.SetConferenceFlags(3, hostdata::kConfNoEntry | hostdata::kConfPrivateAllowed);
  g.caller.SetRights(3, 0x03);
  g.caller.SetLastRead(3, 0xFFFE);  // invited: joined, no pointer yet
  g.caller.SetRights(4, 0);
  g.door.raw[93] = 0;  // the full list, whatever CONTROL.DAT lists
  g.Load();
  qwk::WriteControlDat(0);
  EXPECT_EQ(ReadFile(g.Qwk("TOREADER.EXT")), "AREA 0 aO\r\nAREA 1 XR\r\nAREA 2 aPH\r\nAREA 3 aXR\r\n");
}

// A caller with an alias is told it: a QWKE reader writes under it in alias
// conferences and knows letters to it for the caller's own.
TEST(WriteControlDat, ReaderAreasGiveTheCallersAlias) {
  struct Case {
    std::string alias, line;
  } cases[] = {
      {"Viking", "ALIAS Viking\r\n"},
      {"", ""},
      {"   ", ""},
      {"Bad\r\nAREA 4 a", "ALIAS Bad  AREA 4 a\r\n"},  // one line whatever the record holds
  };
  for (const Case& c : cases) {
    GrabBoard g;
    g.board.mbbs.Set16(hostdata::mbbs::kConferenceCount, 0);
    g.caller.SetAlias(c.alias);
    g.door.raw[93] = 0;
    g.Load();
    qwk::WriteControlDat(0);
    EXPECT_EQ(ReadFile(g.Qwk("TOREADER.EXT")), c.line + "AREA 0 aO\r\n") << c.alias;
  }
}
