// SETUP driven as a sysop drives it: keys on a terminal, or answers line by
// line on standard input.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "tests/support/board.h"
#include "tests/support/pty_session.h"
#include "tests/support/shell.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTextFile =
    "720 Something\r\n723 Reserved7\r\n724 Reserved8\r\n725 Reserved9\r\n726 Reserved10\r\n727 More\r\n";
const std::string kPatchedTextFile =
    "720 Something\r\n723 Pellick\r\n724 Norvast\r\n725 Using Filtrex\r\n726 Using Fast ZELK\r\n727 More\r\n";

// Keys as an xterm sends them.
const std::string kEnter = "\r";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kLeft = "\x1b[D";
const std::string kDel = "\x1b[3~";
const std::string kBackspace = "\x7f";
const std::string kCtrlLeft = "\x1b[1;5D";
const std::string kCtrlRight = "\x1b[1;5C";
const std::string kCtrlY = "\x19";

// A board ready for SETUP: the program in the door directory, the shipped
// templates and manual, BBS.EXE and one BBSTXT file in CFGPATH, a help
// list in the text directory.
struct SetupBoard {
  Board b;
  std::string textDir;

  explicit SetupBoard(int nodes = 4) {
    InitBoard(b);
    b.mbbs.Set16(hostdata::mbbs::kNodeCount, static_cast<uint16_t>(nodes));
    // Directories SETUP is to make.
    fs::remove_all(b.workDir);
    fs::remove_all(b.objectDir);
    WriteDoorConfig(b);
    WriteMbbsConfig(b);
    InstallProgram(b, ZELK_SETUP_BINARY, "setup");
    for (const char* name : {"SE.DAT", "SN.DAT", "USER.DOC"})
      WriteFile(b.Door(name), ReadFile(std::string(ZELK_SOURCE_DIR) + "/data/" + name));
    WriteFile(b.cfgDir + "BBS.EXE", "MZ");
    WriteFile(b.cfgDir + "BBSTXT.ENG", kTextFile);
    textDir = b.root.path + "/bull2/";
    WriteFile(textDir + "HLPL.ENG", "MBBS: the board\r\nFILES: the file areas\r\n");
  }

  // The answers of a first installation, one per line.
  std::string FirstRunAnswers(const std::string& scripts = "Y", const std::string& fast = "N") const {
    return "Y\n" + b.configFileName + "\n\nY\nY\n" + scripts + "\n" + fast + "\n";
  }
};

struct SetupRun {
  int exitCode = -1;
  std::string output;
};

// SETUP with its standard input from a text (not a terminal).
SetupRun RunWithAnswers(const SetupBoard& s, const std::string& answers) {
  std::string input = s.b.root.path + "/answers.txt";
  WriteFile(input, answers);
  std::string program = s.b.Door("setup");
  std::vector<char*> argv{program.data(), nullptr};
  std::vector<std::string> envStore{"PATH=/usr/bin:/bin", "LC_ALL=C"};
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  pid_t pid;
  SetupRun r;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) return r;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Every file below a directory with its contents.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    files[rel] = e.is_regular_file() ? ReadFile(e.path().string()) : std::string("<dir>");
  }
  return files;
}

const char* const kScripts[] = {"XGZELK.GR", "XGZELK.GRN", "XGZELK.GRY", "XGZELK", "XGZELK.N", "XGZELK.Y"};

TEST(SetupOnTerminal, FirstInstallationWithKeys) {
  SetupBoard s;
  s.b.configFileName = "ABXCD";
  WriteMbbsConfig(s.b);
  PtySession t;
  ASSERT_TRUE(t.Start(s.b.Door("setup")));
  ASSERT_TRUE(t.WaitFor("Fast ZELK setup"));

  // The first key typed clears the default; Backspace takes it out again.
  ASSERT_TRUE(t.WaitFor("Are you sure you did all the above (Y/N): "));
  t.Send("n" + kBackspace + "y" + kEnter);

  // Word moves, Backspace and insertion: "AB CD" becomes "ABXCD".
  ASSERT_TRUE(t.WaitFor("MBBS config file name: "));
  t.Send("ab cd" + kCtrlLeft + kCtrlLeft + kCtrlRight + kBackspace + "x" + kEnter);

  // A navigation key first keeps the default: End, a stray letter taken
  // back, then Home, Del and the first character typed again; Ctrl-Y and
  // Left on an empty field are harmless before that.
  ASSERT_TRUE(t.WaitFor("Path to BBS.EXE: "));
  std::string first(1, s.b.config.cfgPath[0]);
  t.Send(kEnd + "q" + kBackspace + kHome + kDel + first + kEnter);

  ASSERT_TRUE(t.WaitFor("Scanning BBS system files...")) << t.output;
  ASSERT_TRUE(t.WaitFor("...OK!")) << t.output;
  ASSERT_TRUE(t.WaitFor("Your BBS name is: Fjordheim BBS"));
  ASSERT_TRUE(t.WaitFor("Is this correct (Y/N): "));
  // Keys that leave a field only when asked for change nothing here.
  t.Send("\x1b" "\x09" "\x1b[A" "\x1b[6~" + kEnter);
  ASSERT_TRUE(t.WaitFor("Fast ZELK directory system was created."));
  ASSERT_TRUE(t.WaitFor("Create new user files for Fast ZELK (Y/N): "));
  t.Send("j" + kCtrlY + "y" + kEnter);
  ASSERT_TRUE(t.WaitFor("ZELKUSER.DAT created."));
  ASSERT_TRUE(t.WaitFor("ZELKUSER.IDX created."));
  ASSERT_TRUE(t.WaitFor("Answer Yes or No (Y/N): "));
  t.Send(kEnter);
  ASSERT_TRUE(t.WaitFor("Do you have 230KB available (Y/N): "));
  t.Send("N" + kEnter);
  ASSERT_TRUE(t.WaitFor("Ok, if you have some disk cache it doesn't matter much."));
  ASSERT_TRUE(t.WaitFor("Finished!"));
  ASSERT_TRUE(t.WaitFor("Thank you for trying Fast ZELK!"));
  EXPECT_EQ(t.Finish(), 0);

  // The cursor is an underline while a key is awaited and the terminal is
  // put back at the end.
  EXPECT_NE(t.output.find("\x1b[4 q"), std::string::npos);
  EXPECT_NE(t.output.rfind("\x1b[0 q\x1b[?25h"), std::string::npos);

  EXPECT_EQ(ReadFile(s.b.cfgDir + "BBSTXT.ENG"), kPatchedTextFile);
  // The configuration's paths are read in capitals; a directory that does
  // not exist yet is made as spelt.
  std::string work = s.b.root.path + "/WORK/";
  for (const std::string& dir : {work, s.b.root.path + "/OBJECTS/"}) EXPECT_TRUE(fs::is_directory(dir)) << dir;
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(fs::is_directory(work + "QWK" + std::to_string(n)));
    EXPECT_TRUE(fs::is_directory(work + "REP" + std::to_string(n)));
  }
  EXPECT_FALSE(fs::exists(work + "QWK5"));
  EXPECT_EQ(fs::file_size(s.b.Door("ZELKUSER.DAT")), 0u);
  EXPECT_EQ(fs::file_size(s.b.Door("ZELKUSER.IDX")), 0u);
  for (const char* name : kScripts) {
    std::string script = ReadFile(s.b.Door(name));
    EXPECT_FALSE(script.empty()) << name;
    EXPECT_EQ(script.find('\xAF'), std::string::npos) << name;
    EXPECT_NE(script.find("!dos "), std::string::npos) << name;
    EXPECT_EQ(script.find("dosx"), std::string::npos) << name;
    // The door started for both kinds of run, and restored after a failed send.
    std::string zelk = "!dos " + s.b.root.path + "/door/zelk ";
    std::string params = " %CONFIG% %NODE% %USER% %SPEED% %PORT% %IRQ% 0 %PORTSPEED% 0 %FIRST% %LAST% %CONNECT% %ID%";
    EXPECT_NE(script.find(zelk + "QWK" + params + "\r\n"), std::string::npos) << name;
    EXPECT_NE(script.find(zelk + "REP" + params + "\r\n"), std::string::npos) << name;
    EXPECT_NE(script.find(zelk + "QWK" + params + " XQYP\r\n"), std::string::npos) << name;
  }
  EXPECT_EQ(t.output.find("Parse Error!"), std::string::npos);
  EXPECT_EQ(ReadFile(s.textDir + "HLPZELK"), ReadFile(s.b.Door("USER.DOC")));
  EXPECT_EQ(ReadFile(s.textDir + "HLPL.ENG"),
            "MBBS: the board\r\nFILES: the file areas\r\n\r\nZELK: Fast ZELK manual\r\n");
}

// On a UTF-8 terminal a typed national letter arrives as UTF-8 and is
// taken as its code page 865 capital.
TEST(SetupOnTerminal, NationalLettersFromAUtf8Terminal) {
  SetupBoard s;
  s.b.configFileName = "BBS\x9D";  // BBSØ
  WriteMbbsConfig(s.b);
  PtySession t;
  ASSERT_TRUE(t.Start(s.b.Door("setup"), {}, {{"LC_ALL", "C.UTF-8"}}));
  ASSERT_TRUE(t.WaitFor("Are you sure you did all the above (Y/N): "));
  t.Send(kEnter);
  ASSERT_TRUE(t.WaitFor("MBBS config file name: "));
  t.Send("bbs\xC3\xB8" + kEnter);  // "bbsø"
  ASSERT_TRUE(t.WaitFor("Path to BBS.EXE: ")) << t.output;
  t.Send(kEnter);
  ASSERT_TRUE(t.WaitFor("Your BBS name is: Fjordheim BBS")) << t.output;
  ASSERT_TRUE(t.WaitFor("Is this correct (Y/N): "));
  t.Send("n" + kEnter);
  ASSERT_TRUE(t.WaitFor("Please specify a config file for your BBS!"));
  // The frame is drawn in UTF-8 box characters.
  EXPECT_NE(t.output.find("\xE2\x94\x80\xE2\x94\x80"), std::string::npos);
  EXPECT_EQ(t.Finish(), 1);
}

TEST(SetupOnTerminal, AnythingButYesTouchesNothing) {
  SetupBoard s;
  auto before = Snapshot(s.b.root.path);
  PtySession t;
  ASSERT_TRUE(t.Start(s.b.Door("setup")));
  ASSERT_TRUE(t.WaitFor("Are you sure you did all the above (Y/N): "));
  t.Send("x" + kEnter);
  ASSERT_TRUE(t.WaitFor("Ok, please read ZELK.DOC, USER.DOC and edit ZELKCFG.TXT"));
  ASSERT_TRUE(t.WaitFor("before running SetUp again!"));
  ASSERT_TRUE(t.WaitFor(std::string(64, '\xC4')));
  EXPECT_EQ(t.Finish(), 1);
  EXPECT_EQ(Snapshot(s.b.root.path), before);
}

TEST(SetupByLines, SecondRunAcceptsPatchedFilesAndKeepsUserFiles) {
  SetupBoard s;
  WriteFile(s.b.cfgDir + "BBSTXT.BAK", kTextFile);
  ASSERT_EQ(RunWithAnswers(s, s.FirstRunAnswers()).exitCode, 0);
  EXPECT_EQ(ReadFile(s.b.cfgDir + "BBSTXT.BAK"), kTextFile);
  WriteFile(s.b.Door("ZELKUSER.DAT"), std::string(137, 'u'));

  // No user-file question this time, no scripts, the help list untouched.
  SetupRun second = RunWithAnswers(s, "Y\n" + s.b.configFileName + "\n\nY\nN\n");
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.output.find("...OK!"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("/ created."), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("Create new user files"), std::string::npos);
  EXPECT_NE(second.output.find("Thank you for trying Fast ZELK!"), std::string::npos) << second.output;
  EXPECT_EQ(ReadFile(s.b.cfgDir + "BBSTXT.ENG"), kPatchedTextFile);
  EXPECT_EQ(ReadFile(s.b.Door("ZELKUSER.DAT")), std::string(137, 'u'));
  EXPECT_EQ(ReadFile(s.textDir + "HLPL.ENG"),
            "MBBS: the board\r\nFILES: the file areas\r\n\r\nZELK: Fast ZELK manual\r\n");
}

TEST(SetupByLines, MissingIndexRecreatesBothUserFiles) {
  SetupBoard s;
  WriteFile(s.b.Door("ZELKUSER.DAT"), std::string(137, 'u'));
  SetupRun r = RunWithAnswers(s, s.FirstRunAnswers("N"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("The Fast ZELK external user files (ZELKUSER.xxx) are missing,"), std::string::npos);
  EXPECT_EQ(fs::file_size(s.b.Door("ZELKUSER.DAT")), 0u);
  EXPECT_EQ(fs::file_size(s.b.Door("ZELKUSER.IDX")), 0u);
  for (const char* name : kScripts) EXPECT_FALSE(fs::exists(s.b.Door(name))) << name;
}

// Every code of the templates in the three variants, fast and slow.
TEST(SetupScripts, EveryCodeInEveryVariant) {
  const std::string english =
      "0=Help file USER.DOC transfered OK|1=Command|2=Error sending %2, pointers reset to previous state|"
      "3=Sending %2|4=transfered OK|5=Ready to receive|6=Error receiving|7=received OK|"
      "8=Error unpacking %3, tell SysOp|9=Error sending help file USER.DOC, tell SysOp|A=Packing|B=elp file|"
      "C=cket|E=a REP-packet|F=menu|J=ZELK will now transfer the following file(s) from HOLD:|K=!command F;GET";
  const std::string norwegian =
      "0=Hjelpefilen USER.DOC ble overf\x9Brt OK|1=Kommando|"
      "2=Feil under sending av %2, alle meldingspekere ble resatt|3=Sender %2|4=overf\x9Brt OK|"
      "5=Klar til \x86 motta|6=Feil under mottak av|7=mottatt OK|8=Feil under utpakking av %3, gi SysOp beskjed|"
      "9=Feil under sending av hjelpefilen USER.DOC, gi SysOp beskjed|A=Pakker|B=jelpefil|C=kke |"
      "E=en REP-pakke|F=meny|J=ZELK vil n\x86 overf\x9Bre f\x9Blgende fil(er) fra HOLD:|K=!command F;O";
  // One line per code; the expected texts are joined by "|" above.
  std::string line;
  for (char code : std::string("0123456789abcEfjK")) {
    if (!line.empty()) line += "\r\n";
    line += std::string(1, static_cast<char>(std::toupper(code))) + "=\xAF" + code;
  }
  auto lines = [](std::string texts) {
    for (size_t at; (at = texts.find('|')) != std::string::npos;) texts.replace(at, 1, "\r\n");
    return texts;
  };
  for (bool fast : {true, false}) {
    SetupBoard s;
    // H and L are the texts as the configuration holds them: WORKPATH as
    // read (in upper case), the local directory as stored, each less its last
    // character, even where the host spells the directory otherwise.
    std::string storedLocal = s.b.localDir;
    for (char& c : storedLocal) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s.b.mbbs.SetText(hostdata::mbbs::kLocalTransfer, 60, storedLocal);
    WriteMbbsConfig(s.b);
    const std::string templ = line + "\r\n" + "D=\xAF" "D G=\xAFg H=\xAFh I=\xAFI L=\xAFL P=\xAFp\r\n" +
                              "  plain  line  \r\n" + "last \xAF\r\n" + "\xAF" "Z-\xAFz-\xAF" "B\r\n";
    WriteFile(s.b.Door("SE.DAT"), templ);
    WriteFile(s.b.Door("SN.DAT"), templ);
    SetupRun r = RunWithAnswers(s, s.FirstRunAnswers("Y", fast ? "Y" : "N"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string shell = fast ? "ddosx" : "dos";
    std::string workPath = s.b.workDir;
    for (char& c : workPath) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string paths = "D=" + shell + " G=" + (fast ? "dosx" : "dos") + " H=" + workPath.substr(0, workPath.size() - 1) +
                        " I=TESTBBS L=" + storedLocal.substr(0, storedLocal.size() - 1) + " P=" + s.b.root.path + "/door";
    size_t parseErrors = 0;
    for (size_t at = 0; (at = r.output.find("Parse Error!", at)) != std::string::npos; ++at) ++parseErrors;
    EXPECT_EQ(parseErrors, 6u * 2u);
    for (int i = 0; i < 6; ++i) {
      std::string texts = lines(i % 3 == 0 ? english : norwegian);
      std::string b = i % 3 == 0 ? "elp file" : "jelpefil";
      EXPECT_EQ(ReadFile(s.b.Door(kScripts[i])), texts + "\r\n" + paths + "\r\n  plain  line  \r\nlast \xAF\r\n--" +
                                                     b + "\r\n")
          << kScripts[i];
    }
  }
}

// A value that holds the marker byte itself is written as it is.
TEST(SetupScripts, ValueWithTheMarkerByteIsTakenAsItIs) {
  SetupBoard s;
  s.b.config.qwkId = "Q\xAFIX";
  WriteDoorConfig(s.b);
  WriteFile(s.b.Door("SE.DAT"), "!set 2 \xAFI.QWK\r\n");
  WriteFile(s.b.Door("SN.DAT"), "\xAFi\xAF" "1\r\n");
  SetupRun r = RunWithAnswers(s, s.FirstRunAnswers());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(ReadFile(s.b.Door("XGZELK.GR")), "!set 2 Q\xAFIX.QWK\r\n");
  EXPECT_EQ(ReadFile(s.b.Door("XGZELK")), "Q\xAFIXCommand\r\n");
  EXPECT_EQ(ReadFile(s.b.Door("XGZELK.N")), "Q\xAFIXKommando\r\n");
  EXPECT_EQ(r.output.find("Parse Error!"), std::string::npos);
}

// An answer longer than its field stops SETUP with the field named; it is
// never taken cut.
TEST(SetupByLines, AnAnswerLongerThanItsFieldIsRefused) {
  SetupBoard s;
  std::string longPath = s.b.cfgDir + std::string(40, 'p') + "/";
  std::string answers = "Y\n" + s.b.configFileName + "\n" + longPath + "\nY\nY\nY\nN\n";
  SetupRun r = RunWithAnswers(s, answers);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("The answer is too long: Path to BBS.EXE: takes at most 30 characters,"), std::string::npos)
      << r.output;
  std::string cut = longPath.substr(0, 30);
  for (char& ch : cut) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_NE(r.output.find("\"" + cut + "\" would be only its start!"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Unable to find BBS.EXE file!"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Thank you"), std::string::npos) << r.output;
}

// A default longer than its field (CFGPATH for the path to BBS.EXE) is no
// answer either.
TEST(SetupByLines, ADefaultLongerThanItsFieldIsRefused) {
  SetupBoard s;
  std::string longCfg = s.b.root.path + "/the-boards-configuration-files";
  fs::create_directory_symlink(s.b.cfgDir, longCfg);
  s.b.config.cfgPath = longCfg + "/";
  WriteDoorConfig(s.b);
  SetupRun r = RunWithAnswers(s, s.FirstRunAnswers());
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("The answer is too long: Path to BBS.EXE: takes at most 30 characters,"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Thank you"), std::string::npos) << r.output;
}

// A help file that cannot be installed leaves the installation incomplete.
TEST(SetupByLines, AHelpFileThatCannotBeInstalledIsSaidAndExitsNonZero) {
  SetupBoard s;
  fs::remove(s.b.Door("USER.DOC"));
  SetupRun r = RunWithAnswers(s, s.FirstRunAnswers());
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("USER.DOC was not installed as the board's help file HLPZELK!"), std::string::npos)
      << r.output;
}

// --help and --version answer without the dialogue; another argument is
// refused with the usage.
TEST(SetupCommandLine, HelpVersionAndOtherArguments) {
  SetupBoard s;
  auto before = Snapshot(s.b.root.path);
  struct Case {
    const char* argument;
    int status;
    const char* said;
  } cases[] = {{"--help", 0, "usage: setup "}, {"-h", 0, "usage: setup "}, {"--version", 0, "setup (ZELK v2.02)\n"},
               {"--install", 2, "setup: \"--install\" is no option of SETUP\nusage: setup "}};
  for (const Case& c : cases) {
    ShellResult r = RunShell(ShellQuote(s.b.Door("setup")) + " " + c.argument + " </dev/null 2>/dev/null");
    ShellResult both = RunShell(ShellQuote(s.b.Door("setup")) + " " + c.argument + " </dev/null 2>&1");
    EXPECT_EQ(both.status, c.status) << c.argument << "\n" << both.output;
    EXPECT_EQ(both.output.rfind(c.said, 0), 0u) << c.argument << "\n" << both.output;
    // The usage asked for goes to standard output, a refusal to standard error.
    EXPECT_EQ(r.output.empty(), c.status != 0) << c.argument << "\n" << r.output;
    EXPECT_EQ(both.output.find("Fast ZELK setup"), std::string::npos) << c.argument;
  }
  EXPECT_EQ(Snapshot(s.b.root.path), before);
}

// A door directory so long that a script line with it would be cut stops
// SETUP with the script named, rather than write a script that fails.
TEST(SetupScripts, AScriptLineThatWouldBeCutStopsSetup) {
  SetupBoard s;
  std::string door = s.b.root.path + "/" + std::string(160, 'd');
  fs::create_directory_symlink(s.b.doorDir, door);
  std::string answers = s.b.root.path + "/answers.txt";
  WriteFile(answers, s.FirstRunAnswers());
  ShellResult r = RunShell("env -i PATH=/usr/bin:/bin LC_ALL=C " + ShellQuote(door + "/setup") + " <" + ShellQuote(answers));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("A line of the script XGZELK.GR would be cut at 255 characters!"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Thank you"), std::string::npos) << r.output;
}

TEST(SetupScripts, MissingSecondTemplateStopsAfterTheFirstThree) {
  SetupBoard s;
  fs::remove(s.b.Door("SN.DAT"));
  SetupRun r = RunWithAnswers(s, s.FirstRunAnswers());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Unable to find script original (S?.DAT), please make sure it\r\n"
                          "is in the ZELK directory before running SetUp again."),
            std::string::npos)
      << r.output;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(s.b.Door(kScripts[i]))) << kScripts[i];
  for (int i = 3; i < 6; ++i) EXPECT_FALSE(fs::exists(s.b.Door(kScripts[i]))) << kScripts[i];
  EXPECT_FALSE(fs::exists(s.textDir + "HLPZELK"));
}

// Errors of the dialogue: the texts, and what stays as it was.
TEST(SetupByLines, Errors) {
  struct Case {
    const char* what;
    void (*prepare)(SetupBoard&);
    std::string answers;  // empty: the answers of a first run
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"only a backup text file", [](SetupBoard& s) {
         fs::rename(s.b.cfgDir + "BBSTXT.ENG", s.b.cfgDir + "BBSTXT.BAK");
       }, "", {"No BBSTXT.* files were found in the ", "the MBBS BBSxxx10.EXE archives."}},
      {"a text file of another version", [](SetupBoard& s) {
         WriteFile(s.b.cfgDir + "BBSTXT.ENG", "726 Reserved 10\r\n");
       }, "", {"Invalid BBSTXT.ENG content!", "is a BBSTXT-file belonging to MBBS v10.3 (not MBBS v10.2)!"}},
      {"a text file larger than the buffer", [](SetupBoard& s) {
         WriteFile(s.b.cfgDir + "BBSTXT.ENG", kTextFile + std::string(50000 - kTextFile.size() + 1, 'x'));
       }, "", {"BBSTXT.ENG in ", "is too large!", "up to 50000 bytes."}},
      {"a text file that would outgrow the buffer", [](SetupBoard& s) {
         WriteFile(s.b.cfgDir + "BBSTXT.ENG", std::string(50000 - kTextFile.size() - 2, 'x') + kTextFile);
       }, "", {"is too large!"}},
      {"a configuration with its REMOVE: line", [](SetupBoard& s) {
         WriteDoorConfigText(s.b, DoorConfigText(s.b.config) + "REMOVE: this line\r\n");
       }, "", {"Your ZELKCFG.TXT file has errors!"}},
      {"an unknown MBBS config file", [](SetupBoard&) {}, "Y\nNOSUCH\n",
       {"Cannot find MBBS config file!", "Please check that the \"CfgPath:\" in ZELKCFG.TXT is correct,"}},
      {"a short MBBS config file", [](SetupBoard& s) { WriteFile(s.b.cfgDir + "SHORT", "x"); }, "Y\nSHORT\n",
       {"Unable to read MBBS config file!"}},
      {"no BBS.EXE", [](SetupBoard& s) { fs::remove(s.b.cfgDir + "BBS.EXE"); }, "",
       {"Unable to find BBS.EXE file!"}},
      {"another board", [](SetupBoard&) {}, "Y\nBBSCFG1.DAT\n\nN\n", {"Please specify a config file for your BBS!"}},
      {"no user files wanted", [](SetupBoard&) {}, "Y\nBBSCFG1.DAT\n\nY\nN\n",
       {"Fast ZELK needs these files to run! Answer Yes to the question",
        "containing both these files and the ZELK.EXE files."}},
      {"answers that run out", [](SetupBoard&) {}, "Y\n", {"There are no more answers on standard input!"}},
  };
  for (const Case& c : cases) {
    SetupBoard s;
    c.prepare(s);
    std::string textBefore = ReadFile(s.b.cfgDir + "BBSTXT.ENG");
    SetupRun r = RunWithAnswers(s, c.answers.empty() ? s.FirstRunAnswers() : c.answers);
    EXPECT_EQ(r.exitCode, 1) << c.what;  // nothing, or not all, was installed
    for (const std::string& text : c.texts) EXPECT_NE(r.output.find(text), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find("\r\n" + std::string(64, '\xC4') + "\r\n"), std::string::npos) << c.what;
    EXPECT_EQ(r.output.find("Thank you"), std::string::npos) << c.what;
    if (std::string(c.what).find("buffer") != std::string::npos) {
      EXPECT_EQ(ReadFile(s.b.cfgDir + "BBSTXT.ENG"), textBefore) << c.what;
    }
  }
}

}  // namespace
}  // namespace zelk::testing
