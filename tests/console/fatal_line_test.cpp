// The sysop's line on standard error when a run of the door or of SETUP ends
// in a fatal error: the file's host path and the system's reason, while the
// local screen stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/support/board.h"
#include "tests/support/board_users.h"
#include "tests/support/shell.h"

using namespace zelk::testing;

namespace {

struct Outcome {
  std::string screen;  // standard output
  std::string errors;  // standard error
};

// A program of the door directory with standard output and standard error
// apart.
Outcome RunApart(const Board& b, const std::string& program, const std::vector<std::string>& args,
                 const std::string& input = "", const std::string& env = "") {
  // The program is started as ./program, so the shell must first change to the door directory.
  std::string cmd = "cd " + ShellQuote(b.doorDir) + " && ";
  // The pipe is added only when there is input. printf %s adds no line end, so the input has to
  // bring its own, as in "Y\n".
  if (!input.empty()) cmd += "printf %s " + ShellQuote(input) + " | ";
  // The cleared environment keeps a ZELK_LINE of the test process away from the program, and
  // LC_ALL=C keeps the system's reasons in the English wording that the tests compare. The env
  // text goes in unquoted, so it must be plain NAME=value words.
  cmd += "env -i PATH=/usr/bin:/bin LC_ALL=C " + env + " ";
  // This text stands directly in front of the program, so it has to be a command prefix or empty.
  cmd += Unprivileged();
  cmd += "./" + program;
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += ShellQuote(a);
  }
  // The redirections come last so that they apply to the program and not to printf at the head of
  // the pipe. The shell itself opens both files, so the program needs no right to create them, and
  // each run overwrites the texts of the run before.
  cmd += " >" + ShellQuote(b.root.File("out.txt")) + " 2>" + ShellQuote(b.root.File("err.txt"));
  RunShell(cmd);
  return {ReadFile(b.root.File("out.txt")), ReadFile(b.root.File("err.txt"))};
}

// Gives each test a board with the door program installed. A test then alters the board or the
// caller and starts the run itself.
struct FatalLine : ::testing::Test {
  Board board;
  Caller caller;
  void SetUp() override {
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
  }
  // The arguments are built at the time of the call, so changes made to board or caller beforehand
  // take effect.
  Outcome Door() { return RunApart(board, "zelk", RunArguments(board, "QWK", caller)); }
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST_F(FatalLine, NamesTheHostPathAndTheReason) {
  // Path and text are taken once, from the board of SetUp, and the expected lines below are built
  // from them. They stay right only as long as MakeBoard keeps the board at the same root.
  const std::string cfg = board.Door("ZELKCFG.TXT");
  const std::string text = ReadFile(cfg);
  struct Case {
    const char* why;
    std::function<void()> spoil;
    std::string screen;  // the error's lines on the local screen
    std::string line;    // standard error, whole
  } cases[] = {
      {"no ZELKCFG.TXT", [&] { std::filesystem::remove(cfg); }, "Could not read file #22. Read ZELK.DOC.",
       "zelk: File error: Could not read file #22: " + cfg + ": No such file or directory\n"},
      {"its REMOVE: line", [&] { WriteFile(cfg, "REMOVE: this line\r\n" + text); },
       "Could not read file #22. Read ZELK.DOC.",
       "zelk: File error: Could not read file #22: " + cfg +
           ": line 1 is the REMOVE: line of the shipped file: delete it once the file is edited\n"},
      {"no users.dat", [&] { std::filesystem::remove(board.Data("users.dat")); },
       "Could not open file #4. Read ZELK.DOC.",
       "zelk: File error: Could not open file #4: " + board.Data("users.dat") + ": No such file or directory\n"},
      {"ZELKCFG.TXT not readable", [&] { std::filesystem::permissions(cfg, std::filesystem::perms::none); },
       "Could not read file #22. Read ZELK.DOC.",
       "zelk: File error: Could not read file #22: " + cfg + ": Permission denied\n"},
      {"another node's configuration",
       [&] {
         // Only the configuration on disk moves to node 3; the run's arguments still say node 1,
         // which gives the mismatch.
         board.mbbs.Set16(zelk::hostdata::mbbs::kNodeNumber, 3);
         WriteMbbsConfig(board);
       },
       "Node number mismatch (config file vs. script parameters). Read ZELK.DOC.",
       "zelk: System error: Node number mismatch (config file vs. script parameters): " + board.cfgDir +
           board.configFileName + " is the configuration of node 3, this run is for node 1\n"},
  };
  for (const Case& c : cases) {
    // Each case deletes or alters files, so the next one needs the board built anew.
    MakeBoard(board);
    InstallProgram(board, ZELK_BINARY);
    // Must come before spoil(), so that the case which takes all permissions from ZELKCFG.TXT has
    // the last word.
    OpenToAll(board.root.path);
    c.spoil();
    Outcome r = Door();
    EXPECT_TRUE(Has(r.screen, c.screen)) << c.why << "\n" << r.screen;
    EXPECT_FALSE(Has(r.screen, board.root.path)) << c.why << ": the screen keeps its own texts\n" << r.screen;
    // Standard error is compared whole, so an additional line fails the case just as a wrong one
    // does.
    EXPECT_EQ(r.errors, c.line) << c.why;
    // A run may end without leaving a report; a missing file counts as an empty text, which holds
    // no path.
    std::string log = Exists(board.Door("ZELKERR.1")) ? ReadFile(board.Door("ZELKERR.1")) : "";
    EXPECT_FALSE(Has(log, board.root.path)) << c.why << ": the error report keeps its own texts\n" << log;
  }
}

TEST_F(FatalLine, SetupNamesTheFileToo) {
  WriteFile(board.Door("ZELKCFG.TXT"), "REMOVE: this line\r\n" + ReadFile(board.Door("ZELKCFG.TXT")));
  InstallProgram(board, ZELK_SETUP_BINARY, "setup");
  OpenToAll(board.root.path);
  Outcome r = RunApart(board, "setup", {}, "Y\n");
  EXPECT_TRUE(Has(r.screen, "Your ZELKCFG.TXT file has errors!")) << r.screen;
  EXPECT_EQ(r.errors, "setup: Your ZELKCFG.TXT file has errors!: " + board.Door("ZELKCFG.TXT") +
                          ": line 1 is the REMOVE: line of the shipped file: delete it once the file is edited\n");
}

// A host file held by another node is waited for, and the wait is told on
// standard error instead of passing in silence.
TEST_F(FatalLine, AWaitForAHeldFileIsTold) {
  OpenToAll(board.root.path);
  // The holder runs in the background with its output discarded, and the short sleep gives it time
  // to take the file before the door starts. It holds on for 3 seconds, well within the 40 that
  // the door keeps trying. The status checked next is that of sleep, the last command, and says
  // nothing about the holder.
  ShellResult held = RunShell(std::string(ZELK_HOLDFILE_BINARY) + " " + ShellQuote(board.Data("users.dat")) +
                              " exclusive 3 >/dev/null 2>&1 & sleep 0.3");
  ASSERT_EQ(held.status, 0);
  Outcome r = Door();
  // The whole text is this one line: the wait is told once, however many tries it takes, and no
  // fatal error follows.
  EXPECT_EQ(r.errors, "zelk: waiting for " + board.Data("users.dat") +
                          ": another process holds it (file sharing); trying again for up to 40 seconds\n");
  EXPECT_FALSE(Has(r.screen, "File error")) << r.screen;
}

TEST_F(FatalLine, ACallersLineThatCannotBeOpenedIsNamed) {
  // A remote connection makes the run open the caller's line, which ZELK_LINE then names as
  // descriptor 9.
  caller.connect = 'R';
  OpenToAll(board.root.path);
  Outcome r = RunApart(board, "zelk", RunArguments(board, "QWK", caller), "", "ZELK_LINE=fd:9");
  EXPECT_TRUE(Has(r.screen, "Could not open file #21. Read ZELK.DOC.")) << r.screen;
  EXPECT_EQ(r.errors, "zelk: File error: Could not open file #21: the caller's line fd:9 cannot be opened: it must be "
                      "a serial device, a pseudo-terminal, or fd:N of an open terminal or socket\n");
}
