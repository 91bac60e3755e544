// Whole runs of the door program against a test board.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/rep_packet.h"
#include "tests/support/shell.h"

using namespace zelk::testing;

namespace {

struct StartTest : ::testing::Test {
  Board board;
  Caller caller;
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
  }
  RunResult Run(std::vector<std::string> args) { return RunDoorProgram(board, args); }
  std::string ErrorLog() { return ReadFile(board.Door("ZELKERR.1")); }
  bool Has(const RunResult& r, const std::string& text) { return r.output.find(text) != std::string::npos; }
};

}  // namespace

TEST_F(StartTest, TooFewParameters) {
  auto args = RunArguments(board, "QWK", caller);
  args.pop_back();
  RunResult r = Run(args);
  EXPECT_EQ(r.exitCode, 1);  // nothing was run
  EXPECT_TRUE(Has(r, "14 parameters expected. ZELK must be run from MBBS!")) << r.output;
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1")));
}

// --help and --version answer on standard output and start no run.
TEST_F(StartTest, HelpAndVersionStartNoRun) {
  struct Case {
    const char* argument;
    const char* said;
  } cases[] = {{"--help", "usage: zelk KIND CONFIG NODE USER "}, {"-h", "usage: zelk "}, {"--version", "zelk (ZELK v2.02)\n"}};
  for (const Case& c : cases) {
    RunResult r = Run({c.argument});
    EXPECT_EQ(r.exitCode, 0) << c.argument << "\n" << r.output;
    EXPECT_EQ(r.output.rfind(c.said, 0), 0u) << c.argument << "\n" << r.output;
    EXPECT_FALSE(Has(r, "ZELK must be run from MBBS!")) << r.output;
    EXPECT_FALSE(Exists(board.Door("ZELKERR.1")));
  }
}

// A run stopped by a fatal error did not do what it was started for.
TEST_F(StartTest, ARunEndedByAFatalErrorExitsNonZero) {
  std::filesystem::remove(board.cfgDir + board.configFileName);
  RunResult r = Run(RunArguments(board, "QWK", caller));
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r, "Could not open file #6")) << r.output;
}

TEST_F(StartTest, ProgramWithAnotherName) {
  InstallProgram(board, ZELK_BINARY, "door");
  RunResult r = RunDoorProgram(board, RunArguments(board, "QWK", caller), {}, "door");
  EXPECT_TRUE(Has(r, "Cannot locate ZELK-directory!")) << r.output;
  InstallProgram(board, ZELK_BINARY, "Zelk.Exe");
  r = RunDoorProgram(board, RunArguments(board, "QWK", caller), {}, "Zelk.Exe");
  EXPECT_FALSE(Has(r, "Cannot locate ZELK-directory!")) << r.output;
}

TEST_F(StartTest, BadParametersLeaveNoTrace) {
  struct Case {
    size_t index;
    std::string value;
  } cases[] = {{0, "ZIP"}, {2, "201"}, {3, "30001"}, {4, "2147483647"}, {5, "65536"}, {6, "256"},
               {7, "x"},   {9, "-1"},  {12, "RR"},   {12, "X"},         {13, "1 "},   {2, "$"}};
  for (const auto& c : cases) {
    auto args = RunArguments(board, "QWK", caller);
    args[c.index] = c.value;
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r, "Commandline parameter error. Read ZELK.DOC.")) << c.index << "=" << c.value << r.output;
    EXPECT_FALSE(Exists(board.Door("ZELKERR.1")));
    EXPECT_FALSE(Exists(board.Door("LUSR1")));
  }
}

TEST_F(StartTest, EdgeValuesAreAccepted) {
  // Node 200 and user 30000 pass the command line; the configuration of
  // node 1 then does not match.
  auto args = RunArguments(board, "rep", caller);
  args[2] = "200";
  args[3] = "30000";
  args[12] = "r";
  args[10] = std::string(20, 'F');  // the joined name of 40 is cut to 30
  args[11] = std::string(19, 'L');
  RunResult r = Run(args);
  EXPECT_TRUE(Has(r, "Node number mismatch (config file vs. script parameters)")) << r.output;
  std::string log = ReadFile(board.Door("ZELKERR.200"));
  EXPECT_EQ(log.rfind("System error: Node number mismatch (config file vs. script parameters)\r\n\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("Session type - " + std::string(27, ' ') + "REP"), std::string::npos);
  EXPECT_NE(log.find("User name    - " + std::string(20, 'F') + " " + std::string(9, 'L') + "\r\n"), std::string::npos);
  // Found before the run was set up: nothing in the audit trail.
  EXPECT_FALSE(Exists(board.Data("AUDIT.DAT")));
}

TEST_F(StartTest, ConfigurationFaults) {
  WriteDoorConfigText(board, DoorConfigText(board.config) + "REMOVE: this line when done\r\n");
  RunResult r = Run(RunArguments(board, "QWK", caller));
  EXPECT_TRUE(Has(r, "Could not read file #22. Read ZELK.DOC.")) << r.output;
  EXPECT_EQ(ErrorLog().rfind("File error: Could not read file #22\r\n\r\nUser name    - ", 0), 0u) << ErrorLog();

  board.config.workPath = "work\\";
  WriteDoorConfig(board);
  r = Run(RunArguments(board, "QWK", caller));
  EXPECT_TRUE(Has(r, "No valid drive letter in WorkPath: WORK\\")) << r.output;

  board.config.workPath = "Q:\\WORK\\";
  WriteDoorConfig(board);
  r = RunDoorProgram(board, RunArguments(board, "QWK", caller), {{"ZELK_DRIVE_Q", board.root.path + "/nowhere"}});
  EXPECT_TRUE(Has(r, "No valid drive letter in WorkPath: Q:\\WORK\\")) << r.output;
}

TEST_F(StartTest, ConfigurationRecordMissingOrShort) {
  std::remove((board.cfgDir + board.configFileName).c_str());
  RunResult r = Run(RunArguments(board, "QWK", caller));
  EXPECT_TRUE(Has(r, "Could not open file #6")) << r.output;
  WriteFile(board.cfgDir + board.configFileName, std::string(19935, '\0'));
  r = Run(RunArguments(board, "QWK", caller));
  EXPECT_TRUE(Has(r, "Could not read file #6")) << r.output;
}

TEST_F(StartTest, WorkPathOnAMappedDrive) {
  board.config.workPath = "W:\\NODES\\";
  WriteDoorConfig(board);
  std::string drive = board.root.path + "/wdrive";
  WriteFile(drive + "/NODES/.keep", "");
  RunResult r = RunDoorProgram(board, RunArguments(board, "QWK", caller), {{"ZELK_DRIVE_W", drive}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Exists(drive + "/NODES/QWK1")) << r.output;
  EXPECT_TRUE(Exists(drive + "/NODES/REP1"));
}

TEST_F(StartTest, LastUserFileAndSavedCopy) {
  RunResult r = Run(RunArguments(board, "QWK", caller));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(board.Door("LUSR1")), "1001\r\nQWK\r\n");
  // The record as read, then as written back, and its state: written back.
  std::string copy = ReadFile(board.Door("X$1.GUG"));
  EXPECT_EQ(copy.size(), 2049u);
  EXPECT_EQ(copy.substr(2048), "D");
  EXPECT_TRUE(Exists(board.Door("x$zip.1")));
  EXPECT_TRUE(Exists(board.QwkDir()));
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << ErrorLog();
}

TEST_F(StartTest, EndMarkerOnlyAfterANormalEnd) {
  RunResult r = Run(RunArguments(board, "QWK", caller));
  EXPECT_EQ(ReadFile(board.Door("X$END.1")), "QWK\r\n") << r.output;
  // A run that ends with a fatal error leaves none, and a run removes an
  // old one of its node when it starts.
  std::remove(board.Data("MINDEX.00").c_str());
  r = Run(RunArguments(board, "QWK", caller));
  EXPECT_TRUE(Has(r, "Could not open file #0")) << r.output;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(Exists(board.Door("X$END.1")));
}

// A message file the user the door runs as may not write is no file another
// process holds: the upload ends at once with the system's reason, and with
// no word of waiting for another process.
TEST_F(StartTest, AMessageFileTheDoorMayNotWriteEndsTheUploadAtOnce) {
  for (std::string name : {"MINDEX.00", "MTEXT.00"}) {
    SetUp();
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
    std::filesystem::create_directories(board.RepDir());
    RepMessage reply;
    reply.text = RepText({"Hello"});
    WriteFile(board.RepDir() + "TESTBBS.MSG", RepPacketBytes("TESTBBS", {reply}));
    OpenToAll(board.root.path);
    std::filesystem::permissions(board.Data(name),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    std::string command = "cd " + ShellQuote(board.doorDir) + " && " + Unprivileged() +
                          "env -i PATH=/usr/bin:/bin LC_ALL=C ./zelk";
    for (const std::string& a : RunArguments(board, "REP", caller)) command += " " + ShellQuote(a);
    auto start = std::chrono::steady_clock::now();
    ShellResult r = RunShell(command + " </dev/null");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << name << "\n" << r.output;
    EXPECT_NE(r.output.find(board.Data(name) + ": Permission denied"), std::string::npos) << name << "\n" << r.output;
    EXPECT_EQ(r.output.find("waiting for"), std::string::npos) << name << "\n" << r.output;
    // Far below the 40 seconds of the wait for another process.
    EXPECT_LT(seconds, 20) << name;
  }
}
