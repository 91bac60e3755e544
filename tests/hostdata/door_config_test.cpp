/*
 * Checks how a door configuration text is read, which faults are reported for it, and how the
 * board's own configuration stores text and fills in node markers. The door tests share one
 * complete sample: they swap pieces of it or append lines, then compare the parsed fields, the
 * verdict or the fault messages. The verdict hangs largely on how many key lines are counted. The
 * last test stands apart and works on raw configuration bytes.
 */
#include "hostdata/door_config.h"

#include <gtest/gtest.h>

#include "hostdata/mbbs_config.h"

using namespace zelk::hostdata;

namespace {

const char* kComplete =
    "\xDA\xC4 frame\r\n\xB3 remark\r\n"
    "POSTCONF: 2\r\n  qwk-id: fjordheimbbs\r\nCFGPATH: c:\\mbbs\\\r\nOBJECTPATH: C:\\OBJ\\\r\n"
    "WORKPATH: d:\\work\\\r\nSPACEMON: YES\r\nEXTRA: Mixed Case\r\nALLOW: 1101\r\nMESSAGELIMIT: 300\r\n"
    "GRABLIMIT: -1\r\nOBJECTLIMIT: 5\r\nLISTLIMIT: 20\r\nFILELIMIT: 100000\r\nsome other line\r\n";

// The complete file with one piece of it replaced.
std::string CompleteWith(const std::string& from, const std::string& to) {
  std::string s = kComplete;
  // Replaces the first occurrence. If the piece is not in the text, find gives npos and replace
  // throws std::out_of_range, so a mistyped piece stops the test instead of quietly checking the
  // unchanged file.
  s.replace(s.find(from), from.size(), to);
  return s;
}

}  // namespace

TEST(DoorConfig, CompleteFileWithCommentsAndCase) {
  DoorConfig c;
  ASSERT_TRUE(ParseDoorConfig(kComplete, c));
  EXPECT_EQ(c.postConference, 2);
  EXPECT_EQ(c.qwkId, "FJORDHEI");
  EXPECT_EQ(c.cfgPath, "C:\\MBBS\\");
  EXPECT_EQ(c.workPath, "D:\\WORK\\");
  EXPECT_TRUE(c.spaceMonitor);
  EXPECT_EQ(c.extra, "Mixed Case");
  EXPECT_EQ(c.allow, "1101");
  EXPECT_EQ(c.limits[kLimitMessage], 300);
  EXPECT_EQ(c.limits[kLimitGrab], -1);
  EXPECT_EQ(c.limits[kLimitFile], 100000);
  EXPECT_EQ(c.limits[2], 0);
}

TEST(DoorConfig, RejectionsAndCounting) {
  std::string full = kComplete;
  auto replace = CompleteWith;
  // Thirteen counted key lines make a file valid. A repeated key that takes the place of another
  // keeps thirteen, an added EXTRA: makes fourteen, and a number that cannot be read takes its
  // line out of the count and leaves twelve.
  struct Case {
    std::string text;
    bool valid;
    const char* why;
  } cases[] = {
      {full + "REMOVE: this line\r\n", false, "REMOVE: line"},
      {replace("GRABLIMIT: -1", "GRABLIMIT: 12x"), false, "unreadable number does not count"},
      {replace("GRABLIMIT: -1", "GRABLIMIT:"), false, "empty number does not count"},
      {replace("LISTLIMIT: 20", "POSTCONF: 3"), true, "a key twice counts twice"},
      {full + "EXTRA: again\r\n", false, "fourteen key lines"},
      {replace("SPACEMON: YES", "spacemon: yes"), true, "lower-case yes counts but is off"},
      {replace("POSTCONF: 2", "X POSTCONF: 2"), false, "key only at the start"},
  };
  for (const auto& c : cases) {
    DoorConfig cfg;
    EXPECT_EQ(ParseDoorConfig(c.text, cfg), c.valid) << c.why;
  }
  DoorConfig off;
  // Accepted and switched on are separate results: the table has shown that this text is valid,
  // and here the flag must still be off.
  ParseDoorConfig(replace("SPACEMON: YES", "spacemon: yes"), off);
  EXPECT_FALSE(off.spaceMonitor);
}

// Editors put tabs where blanks were meant; a tab must never reach a value
// (the QWK-ID names the packet files).
TEST(DoorConfig, TabsAroundKeysAndValuesAreBlanks) {
  std::string text = kComplete;
  // Edits the text in place, so the replacements add up in one file, unlike CompleteWith, which
  // starts afresh at each call.
  auto replace = [&](const std::string& from, const std::string& to) { text.replace(text.find(from), from.size(), to); };
  replace("  qwk-id: fjordheimbbs", "qwk-id:\tfjord\t");
  replace("WORKPATH: d:\\work\\", "\tWORKPATH:\td:\\work\\ \t");
  replace("GRABLIMIT: -1", "GRABLIMIT:\t-1\t");
  replace("EXTRA: Mixed Case", "EXTRA:\tMixed\tCase");
  DoorConfig c;
  ASSERT_TRUE(ParseDoorConfig(text, c));
  EXPECT_EQ(c.qwkId, "FJORD");
  EXPECT_EQ(c.workPath, "D:\\WORK\\");
  EXPECT_EQ(c.limits[kLimitGrab], -1);
  EXPECT_EQ(c.extra, "Mixed\tCase");  // inside a value a tab stays
}

// The faults a sysop is told about, and whether the door refuses the file
// for them.
TEST(DoorConfig, FaultsInPlainWords) {
  // The complete file with a QWK-ID that fits its 8 characters.
  auto replace = [](const std::string& from, const std::string& to) {
    // The sample's twelve-character QWK-ID would bring a fault of its own into the cases, so it is
    // shortened first.
    std::string s = CompleteWith("fjordheimbbs", "fjordhm");
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  std::string full = replace("", "");
  struct Case {
    std::string text;
    std::vector<std::pair<bool, std::string>> faults;  // refused, text
  } cases[] = {
      {full, {}},
      {full + "REMOVE: this line\r\n",
       {{true, "line 17 is the REMOVE: line of the shipped file: delete it once the file is edited"}}},
      {replace("WORKPATH: d:\\work\\\r\n", ""), {{true, "key WORKPATH: is missing: add a line \"WORKPATH: <value>\""}}},
      {replace("GRABLIMIT: -1", "GRABLIMIT: 12x"),
       {{true, "line 12: GRABLIMIT: has no number (\"12x\"): write a whole number after GRABLIMIT:"}}},
      {full + "EXTRA: again\r\n",
       {{true, "key EXTRA: is given 2 times (lines 9, 17; the last one counts): keep one of them"}}},
      // One key twice and one missing: the door takes the file as it is.
      {replace("LISTLIMIT: 20", "POSTCONF: 3"),
       {{false, "key POSTCONF: is given 2 times (lines 3, 14; the last one counts): keep one of them"},
        {false, "key LISTLIMIT: is missing: add a line \"LISTLIMIT: <value>\""}}},
      {replace("SPACEMON: YES", "SPACEMON: yes"),
       {{false, "SPACEMON: yes leaves the space monitor off: write YES in capitals"}}},
      // A value longer than its field is taken cut: said, not refused.
      {replace("fjordhm", "fjordheimbbs"),
       {{false, "line 4: QWK-ID: fjordheimbbs is longer than the 8 characters the door reads: it takes FJORDHEI: "
                "shorten it to at most 8 characters"}}},
      {replace("OBJECTPATH: C:\\OBJ\\", "OBJECTPATH: C:\\" + std::string(60, 'o') + "\\"),
       {{false, "line 6: OBJECTPATH: C:\\" + std::string(60, 'o') + "\\ is longer than the 52 characters the door "
                "reads: it takes C:\\" + std::string(49, 'O') + ": shorten it to at most 52 characters"}}},
      {replace("GRABLIMIT: -1", "GRAB-LIMIT: -1"),
       {{false, "line 12: \"GRAB-LIMIT:\" is no key the door knows, so the line is ignored: check its spelling"},
        {true, "key GRABLIMIT: is missing: add a line \"GRABLIMIT: <value>\""}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<bool, std::string>> got;
    for (const auto& f : DoorConfigFaults(c.text)) got.emplace_back(f.refused, f.what + ": " + f.fix);
    EXPECT_EQ(got, c.faults) << c.text;
  }
  EXPECT_EQ(DoorConfigFaultLine(full + "REMOVE: x\r\nREMOVE: y\r\n"),
            "line 17 is the REMOVE: line of the shipped file: delete it once the file is edited; "
            "line 18 is the REMOVE: line of the shipped file: delete it once the file is edited");
}

TEST(MbbsConfig, AddressRulesAndNodeMarkers) {
  MbbsConfig m;
  m.SetConferenceName(76, "SEVENTYSIX");
  // The byte at the name's address holds its length: 10 for SEVENTYSIX, and 6 for DIR100 below.
  EXPECT_EQ(m.raw[14125], 10);
  EXPECT_EQ(m.ConferenceName(76), "SEVENTYSIX");
  m.SetFileDirName(100, "DIR100");
  EXPECT_EQ(m.raw[9133], 6);
  m.SetConferenceFlags(225, 0x40);
  EXPECT_EQ(m.raw[18699 + 225], 0x40);
  m.Set16(mbbs::kNodeNumber, 12);
  // The first marker becomes the node number; the second one stays as it is.
  m.SetText(mbbs::kActivityLog, 60, "C:\\LOG\\ACT%.%");
  // Sixty characters with the marker in the last place: node 12 would need 61, so the 2 is cut off
  // and the 1 remains. The board name does the same at 30.
  m.SetText(mbbs::kHoldDir, 60, std::string(59, 'H') + "%");
  m.SetText(mbbs::kBoardName, 30, std::string(29, 'B') + "%");
  ExpandNodeMarkers(m);
  EXPECT_EQ(m.ActivityLogName(), "C:\\LOG\\ACT12.%");
  EXPECT_EQ(m.HoldDir(), std::string(59, 'H') + "1");
  EXPECT_EQ(m.BoardName(), std::string(29, 'B') + "1");
  std::string plain = "NOMARK";
  ExpandNodeMarker(plain, 3);
  EXPECT_EQ(plain, "NOMARK");
}
