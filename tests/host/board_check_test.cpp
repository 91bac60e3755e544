// zelk-session check on a board that is ready, and on boards spoiled the
// ways a new sysop spoils them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/host/host_programs.h"
#include "tests/support/board.h"
#include "tests/support/shell.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

struct BoardCheck : ::testing::Test {
  Board board;
  std::string path = "/usr/bin:/bin";
  std::string env;  // more NAME=VALUE words for the check's environment
  std::string prefix;

  void SetUp() override {
    Ready();
  }
  // A board as SETUP and the host leave it: every file the door needs.
  void Ready() {
    MakeBoard(board);
    for (const std::string& f : {board.Door("ZELKUSER.DAT"), board.Door("ZELKUSER.IDX"), board.Data("AUDIT.DAT"),
                                 board.Data("ACTIV1.LOG")})
      if (!Exists(f)) WriteFile(f, "");
    path = "/usr/bin:/bin";
    env.clear();
    prefix.clear();
  }
  ShellResult Check(const std::string& options = "") {
    return RunShell("cd / && " + prefix + "env -i PATH=" + ShellQuote(path) + " LC_ALL=C " + env + " " +
                    ShellQuote(CheckProgram()) + " check -d " + ShellQuote(board.doorDir) + " -c " +
                    board.configFileName + " " + options);
  }
  void EditConfig(const std::string& from, const std::string& to) {
    std::string text = ReadFile(board.Door("ZELKCFG.TXT"));
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteFile(board.Door("ZELKCFG.TXT"), text);
  }
};

}  // namespace

TEST_F(BoardCheck, AReadyBoardPassesWithExitStatusZero) {
  ShellResult r = Check();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("The board is ready for callers."), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("PROBLEM"), std::string::npos) << r.output;
}

// Each spoiled board is named in plain words with its fix, and the exit
// status says the board is not ready.
TEST_F(BoardCheck, EveryProblemIsNamedWithItsFix) {
  const std::string workPath = board.config.workPath;  // native, with its slash
  struct Case {
    const char* why;
    std::function<void()> spoil;
    std::string said;
    std::string options = "";
  } cases[] = {
      {"no ZELKCFG.TXT", [&] { fs::remove(board.Door("ZELKCFG.TXT")); }, "ZELKCFG.TXT is missing"},
      {"the REMOVE: line", [&] { EditConfig("WORKPATH:", "REMOVE: this line\r\nWORKPATH:"); },
       "is the REMOVE: line of the shipped file\n      fix: delete it"},
      {"a key missing", [&] { EditConfig("GRABLIMIT:", "GRAB-LIMIT:"); },
       "key GRABLIMIT: is missing\n      fix: add a line \"GRABLIMIT: <value>\""},
      {"a key twice", [&] { EditConfig("EXTRA:", "POSTCONF: 1\r\nEXTRA:"); }, "key POSTCONF: is given 2 times"},
      {"a bad value", [&] { EditConfig("FILELIMIT: ", "FILELIMIT: lots "); }, "FILELIMIT: has no number"},
      {"WORKPATH without its separator",
       [&] { EditConfig("WORKPATH: " + workPath, "WORKPATH: " + workPath.substr(0, workPath.size() - 1)); },
       "lacks its trailing separator"},
      {"WORKPATH missing", [&] { fs::remove_all(board.workDir); }, "does not exist\n      fix: run setup"},
      {"an unmapped drive", [&] { EditConfig("CFGPATH: ", "CFGPATH: D:\\MBBS\\\r\nEXTRA-CFGPATH: "); },
       "drive D: is not mapped to a host directory (used by CFGPATH)\n      fix: set ZELK_DRIVE_D="},
      {"no MBBS configuration file", [&] {}, "the MBBS configuration file", "-c NOSUCH.DAT"},
      {"a short configuration record",
       [&] { fs::resize_file(board.cfgDir + board.configFileName, 100); }, "holds 100 bytes"},
      {"another node's record", [&] {}, "is the configuration of node 1, not of node 2", "-n 2"},
      {"SETUP not run",
       [&] {
         fs::remove(board.Door("ZELKUSER.DAT"));
         fs::remove(board.Door("ZELKUSER.IDX"));
       },
       "SETUP has not been run in this door directory"},
      {"no users.dat", [&] { fs::remove(board.Data("users.dat")); }, "the user base"},
      {"a conference's message files missing", [&] { fs::remove(board.Data("MTEXT.01")); },
       "conference 1 (LOCAL): its message files MTEXT.01 are missing"},
      {"sz missing",
       [&] {
         std::string bin = board.root.File("bin");
         fs::create_directories(bin);
         for (const char* p : {"rz", "zip", "unzip", "arj"}) fs::create_symlink("/usr/bin/" + std::string(p), bin + "/" + p);
         path = bin;
       },
       "the program sz is not on PATH; it sends packets to remote callers (ZMODEM)\n"
       "      fix: install it (apt-get install lrzsz)"},
      {"a work directory the door cannot write",
       [&] {
         OpenToAll(board.root.path);
         fs::permissions(board.workDir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
         prefix = Unprivileged();
       },
       "is not writable: Permission denied"},
      {"a door directory the door cannot write",
       [&] {
         OpenToAll(board.root.path);
         fs::permissions(board.doorDir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         prefix = Unprivileged();
       },
       "the door directory " + board.doorDir.substr(0, board.doorDir.size() - 1) +
           " is not writable: Permission denied"},
      {"a users.dat the door cannot write",
       [&] {
         OpenToAll(board.root.path);
         fs::permissions(board.Data("users.dat"), fs::perms::owner_write | fs::perms::group_write |
                                                       fs::perms::others_write,
                         fs::perm_options::remove);
         prefix = Unprivileged();
       },
       "cannot be opened for writing: Permission denied"},
  };
  for (const Case& c : cases) {
    Ready();
    c.spoil();
    ShellResult r = Check(c.options);
    EXPECT_EQ(r.status, 1) << c.why << "\n" << r.output;
    EXPECT_NE(r.output.find("PROBLEM: "), std::string::npos) << c.why << "\n" << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << c.why << "\n" << r.output;
    EXPECT_EQ(r.output.find("ready for callers."), std::string::npos) << c.why << "\n" << r.output;
  }
}

TEST_F(BoardCheck, AWorkDriveMappedToNothingStopsTheDoorAsItSays) {
  EditConfig("WORKPATH: " + board.config.workPath, "WORKPATH: W:\\WORK\\");
  env = "ZELK_DRIVE_W=" + ShellQuote(board.root.File("gone"));
  ShellResult r = Check();
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("the door stops with \"No valid drive letter in WorkPath: W:\\WORK\\\""), std::string::npos)
      << r.output;
}

TEST_F(BoardCheck, AMappedDriveIsFollowed) {
  // The same board named through a drive letter passes once the drive is mapped.
  std::string cfg = board.cfgDir.substr(board.root.path.size());  // "/cfg/"
  for (char& ch : cfg)
    if (ch == '/') ch = '\\';
  EditConfig("CFGPATH: ", "CFGPATH: E:" + cfg + "\r\nEXTRA-CFGPATH: ");
  ShellResult unmapped = Check();
  EXPECT_EQ(unmapped.status, 1) << unmapped.output;
  env = "ZELK_DRIVE_E=" + ShellQuote(board.root.path);
  ShellResult mapped = Check();
  EXPECT_EQ(mapped.status, 0) << mapped.output;
}

}  // namespace zelk::testing
