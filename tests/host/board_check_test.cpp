// zelk-session check on a board that is ready, and on boards spoiled the
// ways a new sysop spoils them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "hostdata/mbbs_config.h"
#include "tests/host/host_programs.h"
#include "tests/support/board.h"
#include "tests/support/shell.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Runs the real check program through a shell against a board built on disk. A test spoils the
// board or sets path, env and prefix, which Check puts into the command line, and then judges the
// exit status and the output.
struct BoardCheck : ::testing::Test {
  Board board;
  std::string path = "/usr/bin:/bin";
  std::string env;  // more NAME=VALUE words for the check's environment
  std::string prefix;

  // Ready is kept apart from SetUp because the table test calls it again before each case, so that
  // one case's damage does not reach the next.
  void SetUp() override {
    Ready();
  }
  // A board as SETUP and the host leave it: every file the door needs.
  void Ready() {
    MakeBoard(board);
    // Files that MakeBoard did not write are added empty, which is enough for the check to pass.
    for (const std::string& f : {board.Door("ZELKUSER.DAT"), board.Door("ZELKUSER.IDX"), board.Data("AUDIT.DAT"),
                                 board.Data("ACTIV1.LOG")})
      if (!Exists(f)) WriteFile(f, "");
    path = "/usr/bin:/bin";
    env.clear();
    prefix.clear();
  }
  // env -i clears the environment, so drive mappings of the machine running the tests cannot reach
  // the check, and LC_ALL=C keeps system messages such as Permission denied in English. The
  // options go last, so a case can follow the board's own -c with another.
  ShellResult Check(const std::string& options = "") {
    return RunShell("cd / && " + prefix + "env -i PATH=" + ShellQuote(path) + " LC_ALL=C " + env + " " +
                    ShellQuote(CheckProgram()) + " check -d " + ShellQuote(board.doorDir) + " -c " +
                    board.configFileName + " " + options);
  }
  // The check runs as an unprivileged user who may not write the file or
  // directory (as the service user of a board set up by root).
  void Unwritable(const std::string& nativePath) {
    OpenToAll(board.root.path);
    fs::permissions(nativePath, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Root may write whatever the permission bits say, so the check has to run as another user for
    // the removed bits to count.
    prefix = Unprivileged();
  }
  // Replaces the first place where the text occurs. A text that is not found fails the test, so a
  // case cannot pass on an unchanged file, but the ASSERT leaves only this helper and the calling
  // test goes on.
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

// arj runs confined, and is not run where that cannot be set up: a host
// whose root lacks CAP_SYS_ADMIN (a container without it) refuses every ARJ
// packet, and the check says so before the first ARJ caller does.
TEST_F(BoardCheck, AHostThatCannotConfineArjIsNamed) {
  // Only root can take a capability out of its bounding set, so the test is skipped for other
  // users.
  if (geteuid() != 0) GTEST_SKIP() << "plays a root without CAP_SYS_ADMIN";
  // With the capability gone from both sets, the program started by setpriv cannot get it back,
  // although it still runs as root.
  prefix = "setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin ";
  ShellResult r = Check();
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("PROBLEM: arj cannot be confined here (cannot make a private mount namespace: "
                          "Operation not permitted), so every ARJ reply packet is refused"),
            std::string::npos)
      << r.output;
}

// Each spoiled board is named in plain words with its fix, and the exit
// status says the board is not ready.
TEST_F(BoardCheck, EveryProblemIsNamedWithItsFix) {
  // This copy and the expected texts below are built once, from the board that SetUp made. They
  // stay right only as long as Ready gives the board the same paths each time.
  const std::string workPath = board.config.workPath;  // native, with its slash
  struct Case {
    const char* why;
    // Called after Ready for its own case, not while the table is built.
    std::function<void()> spoil;
    std::string said;
    // Cases that leave this out run the check with no further options.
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
         // Both user files have to go, as on a board where SETUP was never run.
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
         // The other four programs are linked in, so that sz is the one missing from this PATH.
         for (const char* p : {"rz", "zip", "unzip", "arj"}) fs::create_symlink("/usr/bin/" + std::string(p), bin + "/" + p);
         path = bin;
       },
       "the program sz is not on PATH; it sends packets to remote callers (ZMODEM)\n"
       "      fix: install it (apt-get install lrzsz)"},
      {"a work directory the door cannot write",
       [&] {
         OpenToAll(board.root.path);
         // Without a perm_options argument the permissions are replaced, not reduced: reading and
         // entering stay possible, and no one may write.
         fs::permissions(board.workDir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
         prefix = Unprivileged();
       },
       "is not writable: Permission denied"},
      {"a door directory the door cannot write",
       [&] {
         OpenToAll(board.root.path);
         // Only the write bits are removed, so the check can still read the configuration in this
         // directory and gets as far as the complaint about writing.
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
      {"a message text file the door cannot append to", [&] { Unwritable(board.Data("MTEXT.02")); },
       "conference 2's message file " + board.Data("MTEXT.02") + " cannot be opened for writing: Permission denied"},
      {"a message index the door cannot append to", [&] { Unwritable(board.Data("MINDEX.00")); },
       "conference 0's message file " + board.Data("MINDEX.00") + " cannot be opened for writing"},
      {"a HOLD directory the door cannot write", [&] { Unwritable(board.holdDir); },
       "the node's HOLD directory " + board.holdDir + " is not writable: Permission denied"},
      {"a local transfer directory the door cannot write", [&] { Unwritable(board.localDir); },
       "the local transfer directory " + board.localDir + " is not writable: Permission denied"},
      {"an upload directory the door cannot write", [&] { Unwritable(board.root.path + "/upload/"); },
       "the upload directory " + board.root.path + "/upload/ is not writable: Permission denied"},
      {"an OBJECTPATH the door cannot write", [&] { Unwritable(board.objectDir); },
       "(" + board.objectDir + ") is not writable: Permission denied"},
      {"an audit trail the door cannot write", [&] { Unwritable(board.Data("AUDIT.DAT")); },
       "the audit trail " + board.Data("AUDIT.DAT") + " cannot be opened for writing"},
      {"an activity log the door cannot write", [&] { Unwritable(board.Data("ACTIV1.LOG")); },
       "the activity log " + board.Data("ACTIV1.LOG") + " cannot be opened for writing"},
      {"a door user file the door cannot write", [&] { Unwritable(board.Door("ZELKUSER.IDX")); },
       "the door user file ZELKUSER.IDX (" + board.Door("ZELKUSER.IDX") + ") cannot be opened for writing"},
      {"an error log left by another user",
       [&] {
         // A ready board has no error log, so one is made before its write bits are taken away.
         WriteFile(board.Door("ZELKERR.1"), "");
         Unwritable(board.Door("ZELKERR.1"));
       },
       "the door's file ZELKERR.1 (" + board.Door("ZELKERR.1") + ") cannot be opened for writing: Permission denied"},
      {"a work directory's QWK directory left by another user",
       [&] {
         // The directory is not part of a ready board either and must exist before it can be
         // closed to writing.
         fs::create_directories(board.QwkDir());
         Unwritable(board.QwkDir());
       },
       "(" + board.QwkDir() + ") is not writable: Permission denied"},
      {"a QWK-ID longer than 8", [&] { EditConfig("QWK-ID: TESTBBS", "QWK-ID: FJORDHEIMBBS"); },
       "QWK-ID: FJORDHEIMBBS is longer than the 8 characters the door reads: it takes FJORDHEI"},
      {"a WORKPATH cut at its 52 characters",
       [&] {
         // 5 + 60 + 1 = 66 characters, of which the door reads 52. The check shows the part that
         // is left, in capitals.
         std::string longPath = "/srv/" + std::string(60, 'w') + "/";
         EditConfig("WORKPATH: " + workPath, "WORKPATH: " + longPath);
       },
       "is longer than the 52 characters the door reads: it takes /SRV/WWW"},
      {"a HOLD directory that fills its field",
       [&] {
         // The path is longer than 60 characters by itself, so it leaves no free place in the
         // field. A full field is the only sign that a path was cut, which is why the message says
         // most likely.
         board.mbbs.SetText(hostdata::mbbs::kHoldDir, 60, board.root.path + "/" + std::string(60, 'h'));
         WriteMbbsConfig(board);
       },
       "(offset 1094 of the MBBS configuration record) fills its 60-character field to the brim: it is most likely cut"},
      {"a data path that fills its field",
       [&] {
         // The expected text holds the first 60 characters of this path, which is what the field
         // can keep.
         board.mbbs.SetText(hostdata::mbbs::kDataPath, 60, board.root.path + "/" + std::string(60, 'd'));
         WriteMbbsConfig(board);
       },
       "the MBBS data path " + (board.root.path + "/" + std::string(60, 'd')).substr(0, 60) +
           " (offset 339 of the MBBS configuration record) fills its 60-character field"},
      {"a caller past the end of users.dat", [&] {}, "caller 30000's record lies past the end of users.dat ",
       "-u 30000"},
  };
  // Each case starts from a fresh board and must give status 1, its own text, and no word that the
  // board is ready.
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

// A node or user the door would refuse is said with its reason.
TEST_F(BoardCheck, AnOptionOutOfRangeIsSaidWithItsReason) {
  // Bad options end with status 2 and the usage text, apart from status 1 for a board with
  // problems. The limits belong to the range: 30001 is refused here, while 30000 in the table
  // above is accepted and fails only because users.dat is too short.
  struct Case {
    const char* options;
    const char* said;
  } cases[] = {
      {"-n 300", "-n 300: a node number is from 0 to 200"},
      {"-n -1", "-n -1: a node number is from 0 to 200"},
      {"-n two", "-n two: a node number is a number from 0 to 200"},
      {"-u 30001", "-u 30001: a caller's user number is from 0 to 30000"},
      {"-n", "-n wants a value"},
      {"-x", "\"-x\" is no option of check"},
  };
  for (const Case& c : cases) {
    ShellResult r = Check(c.options);
    EXPECT_EQ(r.status, 2) << c.options << "\n" << r.output;
    EXPECT_NE(r.output.find(std::string("zelk-session check: ") + c.said + "\nusage: zelk-session check"),
              std::string::npos)
        << c.options << "\n" << r.output;
  }
}

// A file another node holds right now is said, but is no problem of the
// board.
TEST_F(BoardCheck, AFileAnotherProcessHoldsIsNoProblem) {
  // The holder's process id first, then its word that it holds the file.
  std::string cmd = ShellQuote(ZELK_HOLDFILE_BINARY) + " " + ShellQuote(board.Data("MINDEX.01")) +
                    " exclusive 120 & echo $!; wait";
  FILE* held = popen(cmd.c_str(), "r");
  ASSERT_TRUE(held);
  char line[32] = {};
  ASSERT_TRUE(fgets(line, sizeof line, held));
  // atol stops at the line end, and gives 0 for a line that holds no number. The next check stops
  // that case, because kill with process id 0 would signal the test's own process group.
  pid_t holder = static_cast<pid_t>(std::atol(line));
  ASSERT_GT(holder, 0);
  // This read blocks until the holder reports, so the check cannot run before the file is really
  // held.
  ASSERT_TRUE(fgets(line, sizeof line, held));
  ASSERT_STREQ(line, "held\n");
  ShellResult r = Check();
  // The holder must end first: pclose waits for the shell, and the shell waits for the holder.
  kill(holder, SIGTERM);
  pclose(held);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("note:    conference 1's message file " + board.Data("MINDEX.01") +
                          " is held by another process just now (file sharing)"),
            std::string::npos)
      << r.output;
}

TEST_F(BoardCheck, ACallerWhoseRecordTheDoorCanUsePasses) {
  // The counterpart of the cases with closed files: the same unprivileged user passes when
  // everything is open to it, so those failures come from the removed write bits and not from the
  // change of user.
  prefix = Unprivileged();
  OpenToAll(board.root.path);
  ShellResult r = Check("-u 1");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("The board is ready for callers."), std::string::npos) << r.output;
}

TEST_F(BoardCheck, AWorkDriveMappedToNothingStopsTheDoorAsItSays) {
  EditConfig("WORKPATH: " + board.config.workPath, "WORKPATH: W:\\WORK\\");
  // The drive has a mapping, but to a directory that was never made. The check must repeat the
  // message the door itself would stop with, naming the path as the configuration has it.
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
  // The new line takes over the key, and the old path is left behind under EXTRA-CFGPATH, so that
  // CFGPATH is not given twice.
  EditConfig("CFGPATH: ", "CFGPATH: E:" + cfg + "\r\nEXTRA-CFGPATH: ");
  // Run once without the mapping, to show that the drive setting alone makes the difference
  // between status 1 and status 0.
  ShellResult unmapped = Check();
  EXPECT_EQ(unmapped.status, 1) << unmapped.output;
  env = "ZELK_DRIVE_E=" + ShellQuote(board.root.path);
  ShellResult mapped = Check();
  EXPECT_EQ(mapped.status, 0) << mapped.output;
}

}  // namespace zelk::testing
