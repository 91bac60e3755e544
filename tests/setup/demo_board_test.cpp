// The demo board: made below any directory, run through zelk-session, and
// installed as zelk-demo-board for SETUP and whole sessions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/rep_packet.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A directory of 150 characters or more below the temporary one, as a
// sysop's clone may lie.
std::string LongDirectory(const TempDir& base) {
  std::string dir = base.path;
  while (dir.size() < 150) dir += "/src-github-fjordheim-bbs-door";
  fs::create_directories(dir);
  return dir;
}

// The shell assignments the board maker prints (NAME='value').
std::map<std::string, std::string> Assignments(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find("='");
    if (line.rfind("DEMO_", 0) != 0 || eq == std::string::npos || line.back() != '\'') continue;
    values[line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
  }
  return values;
}

std::string Session(const std::map<std::string, std::string>& demo, const std::string& kind) {
  return "env ZELK_DRIVE_D=" + ShellQuote(demo.at("DEMO_DRIVE_D")) + " " +
         ShellQuote(demo.at("DEMO_DOOR") + "zelk-session") + " " + kind + " -c " + demo.at("DEMO_CONFIG") +
         " -n 1 -u 1 -i 1001 -f OLA -l NORDMANN -t L </dev/null";
}
std::string Download(const std::map<std::string, std::string>& demo) { return Session(demo, "download"); }

TEST(DemoBoard, ASessionRunsOnABoardBelowALongDirectory) {
  TempDir base;
  std::string dir = LongDirectory(base);
  ShellResult made = RunShell(ShellQuote(ZELK_MAKE_DEMO_BOARD_BINARY) + " " + ShellQuote(dir) + " " +
                              ShellQuote(ZELK_BINARY) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  auto demo = Assignments(made.output);
  ASSERT_EQ(demo.count("DEMO_DOOR"), 1u) << made.output;
  EXPECT_EQ(demo["DEMO_DOOR"].rfind(dir, 0), 0u) << made.output;
  // The next steps, ready to paste.
  EXPECT_TRUE(Has(made.output, "#   ZELK_DRIVE_D='" + demo["DEMO_DRIVE_D"] + "' " + demo["DEMO_DOOR"] +
                                   "zelk-session check -c BBSCFG1.DAT -n 1 -u 1\n"))
      << made.output;

  ShellResult check = RunShell("env ZELK_DRIVE_D=" + ShellQuote(demo["DEMO_DRIVE_D"]) + " " +
                               ShellQuote(demo["DEMO_DOOR"] + "zelk-session") + " check -c BBSCFG1.DAT -n 1 -u 1");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_TRUE(Has(check.output, "The board is ready for callers.")) << check.output;

  ShellResult run = RunShell(Download(demo));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "packet delivered")) << run.output;
  std::string packet = demo["DEMO_LOCAL"] + demo["DEMO_QWKID"] + ".QWK";
  ASSERT_TRUE(Exists(packet)) << run.output;
  ShellResult listed = RunShell("unzip -l " + ShellQuote(packet));
  EXPECT_TRUE(Has(listed.output, "MESSAGES.DAT")) << listed.output;

  // A reply packet orders a file of the board's file base; the next
  // download brings it.
  RepMessage order;
  order.to = "ZELK";
  order.subject = "Order";
  order.text = RepText({"DL OFFREAD.ZIP"});
  std::string reader = base.File("reader");
  fs::create_directories(reader);
  WriteFile(reader + "/" + demo["DEMO_QWKID"] + ".MSG", RepPacketBytes(demo["DEMO_QWKID"], {order}));
  ShellResult zipped = RunShell("cd " + ShellQuote(reader) + " && zip -q " +
                                ShellQuote(demo["DEMO_LOCAL"] + demo["DEMO_QWKID"] + ".REP") + " " +
                                demo["DEMO_QWKID"] + ".MSG");
  ASSERT_EQ(zipped.status, 0) << zipped.output;
  ShellResult upload = RunShell(Session(demo, "upload"));
  EXPECT_EQ(upload.status, 0) << upload.output;
  EXPECT_TRUE(Has(upload.output, "DL OFFREAD.ZIP")) << upload.output;
  ShellResult again = RunShell(Download(demo));
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_FALSE(Has(again.output, "failed")) << again.output;
  // At the console the file comes beside the packet.
  EXPECT_EQ(fs::file_size(demo["DEMO_LOCAL"] + "OFFREAD.ZIP"), 182344u) << again.output;
}

// With host paths, a path longer than its field stops the maker with the
// field named, and no board is left half made.
TEST(DemoBoard, AHostPathThatDoesNotFitItsFieldStopsTheMaker) {
  TempDir base;
  std::string dir = LongDirectory(base);
  ShellResult made = RunShell(ShellQuote(ZELK_MAKE_DEMO_BOARD_BINARY) + " --native " + ShellQuote(dir) + " " +
                              ShellQuote(ZELK_BINARY) + " 2>&1");
  EXPECT_EQ(made.status, 1) << made.output;
  EXPECT_TRUE(Has(made.output, "make_demo_board: CFGPATH: of ZELKCFG.TXT would be " + dir)) << made.output;
  EXPECT_TRUE(Has(made.output, "but its field holds 52: it would be cut.")) << made.output;
  EXPECT_EQ(made.output.find("DEMO_DOOR="), std::string::npos) << made.output;
  EXPECT_TRUE(fs::is_empty(dir));
  // Below a short directory it fits.
  ShellResult fits = RunShell(ShellQuote(ZELK_MAKE_DEMO_BOARD_BINARY) + " --native " + ShellQuote(base.path) + " " +
                              ShellQuote(ZELK_BINARY) + " 2>&1");
  EXPECT_EQ(fits.status, 0) << fits.output;
}

// A sysop without a board: the installed door directory makes one with
// zelk-demo-board, SETUP installs the door into it, and a session runs.
TEST(DemoBoard, SetupAndASessionOnTheInstalledDemoBoard) {
  TempDir door, boards;
  ShellResult installed =
      RunShell("cmake --install " + ShellQuote(ZELK_BUILD_DIR) + " --prefix " + ShellQuote(door.path));
  ASSERT_EQ(installed.status, 0) << installed.output;
  ShellResult made = RunShell(ShellQuote(door.File("zelk-demo-board")) + " " + ShellQuote(boards.path) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  auto demo = Assignments(made.output);
  ASSERT_EQ(demo.count("DEMO_DOOR"), 1u) << made.output;
  EXPECT_TRUE(Has(made.output, "the path to BBS.EXE D:\\cfg\\.")) << made.output;
  // Sure; the configuration file; BBS.EXE where CFGPATH is (the default);
  // the board's name is right; the scripts, without the fast start-up.
  WriteFile(boards.File("answers"), "Y\n" + demo["DEMO_CONFIG"] + "\n\nY\nY\nN\n");
  ShellResult setup = RunShell("cd " + ShellQuote(demo["DEMO_DOOR"]) + " && env ZELK_DRIVE_D=" +
                               ShellQuote(demo["DEMO_DRIVE_D"]) + " ./setup <" + ShellQuote(boards.File("answers")));
  EXPECT_EQ(setup.status, 0) << setup.output;
  EXPECT_TRUE(Has(setup.output, "SETUP has completed!")) << setup.output;
  EXPECT_TRUE(Exists(demo["DEMO_ROOT"] + "/bull2/HLPZELK")) << setup.output;
  EXPECT_TRUE(Has(ReadFile(demo["DEMO_ROOT"] + "/cfg/BBSTXT.ENG"), "\r\n726 Using Fast ZELK\r\n")) << setup.output;

  ShellResult run = RunShell(Download(demo));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Exists(demo["DEMO_LOCAL"] + demo["DEMO_QWKID"] + ".QWK")) << run.output;
}

}  // namespace
}  // namespace zelk::testing
