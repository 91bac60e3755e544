// Laying out and upgrading a door directory with cmake --install.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace zelk::testing {
namespace {

std::string Install(const std::string& prefix) {
  ShellResult r = RunShell("cmake --install " + ShellQuote(ZELK_BUILD_DIR) + " --prefix " + ShellQuote(prefix));
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

std::string Shipped(const std::string& name) { return ReadFile(std::string(ZELK_SOURCE_DIR) + "/data/" + name); }

TEST(Install, AnUpgradeKeepsWhatTheSysopEditedAndPutsTheNewCopyBeside) {
  TempDir door;
  Install(door.path);
  for (const char* name : {"ZELKCFG.TXT", "MSG1", "ZELKWELC.TXT", "ZELKNEWS.TXT", "ZELKGBYE.TXT", "ZELK.DOC", "zelk"})
    EXPECT_TRUE(Exists(door.File(name))) << name;
  EXPECT_FALSE(Exists(door.File("ZELKCFG.TXT.new")));

  WriteFile(door.File("ZELKCFG.TXT"), "QWK-ID: MINE\r\n");
  std::rename(door.File("MSG2").c_str(), door.File("msg2").c_str());  // another letter case counts
  WriteFile(door.File("msg2"), "my own second message\r\n");
  WriteFile(door.File("ZELK.DOC"), "an old manual\r\n");
  WriteFile(door.File("zelk"), "an old program");
  std::string said = Install(door.path);

  EXPECT_EQ(ReadFile(door.File("ZELKCFG.TXT")), "QWK-ID: MINE\r\n");
  EXPECT_EQ(ReadFile(door.File("ZELKCFG.TXT.new")), Shipped("ZELKCFG.TXT"));
  EXPECT_EQ(ReadFile(door.File("msg2")), "my own second message\r\n");
  EXPECT_EQ(ReadFile(door.File("MSG2.new")), Shipped("MSG2"));
  EXPECT_FALSE(Exists(door.File("MSG2")));
  EXPECT_NE(said.find("ZELKCFG.TXT.new"), std::string::npos) << said;
  // Untouched samples need no copy beside them; programs and manuals are replaced.
  EXPECT_FALSE(Exists(door.File("MSG1.new")));
  EXPECT_EQ(ReadFile(door.File("ZELK.DOC")), Shipped("ZELK.DOC"));
  EXPECT_NE(ReadFile(door.File("zelk")), "an old program");
}

// The checksum the door directory remembers for a shipped file, as
// sha256sum writes it.
std::string Sum(const std::string& file) {
  ShellResult r = RunShell("sha256sum " + ShellQuote(file));
  return r.output.substr(0, 64);
}

// Like dpkg with its conffiles: a file the sysop never edited takes the new
// shipped copy; an edited one stays and gets the new copy beside it.
TEST(Install, AnUpgradeReplacesWhatTheSysopNeverEdited) {
  TempDir door;
  Install(door.path);
  std::string sums = ReadFile(door.File("ZELKINST.SUM"));
  EXPECT_NE(sums.find(Sum(door.File("ZELKWELC.TXT")) + "  ZELKWELC.TXT\n"), std::string::npos) << sums;
  // An earlier release shipped other screens: as installed then, and
  // remembered so.
  WriteFile(door.File("ZELKWELC.TXT"), "Welcome (the old shipped screen)\r\n");
  WriteFile(door.File("ZELKGBYE.TXT"), "Goodbye (the old shipped screen)\r\n");
  std::string old = sums;
  for (const char* name : {"ZELKWELC.TXT", "ZELKGBYE.TXT"}) {
    size_t at = old.find(std::string("  ") + name + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    old.replace(at - 64, 64, Sum(door.File(name)));
  }
  WriteFile(door.File("ZELKINST.SUM"), old);
  // The sysop edited the goodbye screen after that install.
  WriteFile(door.File("ZELKGBYE.TXT"), "Goodbye from Kari!\r\n");
  std::string said = Install(door.path);

  EXPECT_EQ(ReadFile(door.File("ZELKWELC.TXT")), Shipped("ZELKWELC.TXT")) << said;
  EXPECT_FALSE(Exists(door.File("ZELKWELC.TXT.new")));
  EXPECT_NE(said.find("Replaced the unedited " + door.File("ZELKWELC.TXT")), std::string::npos) << said;
  EXPECT_EQ(ReadFile(door.File("ZELKGBYE.TXT")), "Goodbye from Kari!\r\n");
  EXPECT_EQ(ReadFile(door.File("ZELKGBYE.TXT.new")), Shipped("ZELKGBYE.TXT"));
  // Remembered now: the new shipped copy, and still the old one for the
  // file kept (a later upgrade still sees the sysop's edit).
  sums = ReadFile(door.File("ZELKINST.SUM"));
  EXPECT_NE(sums.find(Sum(door.File("ZELKWELC.TXT")) + "  ZELKWELC.TXT\n"), std::string::npos) << sums;
  EXPECT_EQ(sums.find(Sum(door.File("ZELKGBYE.TXT"))), std::string::npos) << sums;
  EXPECT_NE(sums.find("  ZELKGBYE.TXT\n"), std::string::npos) << sums;
  // A door directory laid out before checksums were remembered: every
  // changed file counts as edited.
  WriteFile(door.File("ZELKWELC.TXT"), "Welcome (of unknown origin)\r\n");
  std::remove(door.File("ZELKINST.SUM").c_str());
  Install(door.path);
  EXPECT_EQ(ReadFile(door.File("ZELKWELC.TXT")), "Welcome (of unknown origin)\r\n");
  EXPECT_EQ(ReadFile(door.File("ZELKWELC.TXT.new")), Shipped("ZELKWELC.TXT"));
}

// The README's install command, from this build: a door directory, and
// the next steps.
TEST(Install, TheInstallScriptLaysOutADoorDirectory) {
  TempDir door;
  std::string script = ShellQuote(std::string(ZELK_SOURCE_DIR) + "/tools/install.sh");
  ShellResult r = RunShell("ZELK_INSTALL_BUILD=" + ShellQuote(ZELK_BUILD_DIR) + " ZELK_JOBS=2 sh " + script + " " +
                           ShellQuote(door.path));
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* name : {"zelk", "setup", "zelk-session", "zelk-demo-board", "ZELKCFG.TXT", "ZELKINST.SUM"})
    EXPECT_TRUE(Exists(door.File(name))) << name << "\n" << r.output;
  EXPECT_NE(r.output.find("The door directory is " + door.path + "."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(door.path + "/zelk-demo-board DIRECTORY"), std::string::npos) << r.output;
  // Again over it, with an edited file: said, and kept.
  WriteFile(door.File("ZELKCFG.TXT"), "QWK-ID: MINE\r\n");
  r = RunShell("ZELK_INSTALL_BUILD=" + ShellQuote(ZELK_BUILD_DIR) + " ZELK_JOBS=2 sh " + script + " " +
               ShellQuote(door.path));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("ZELKCFG.TXT.new is the new shipped copy beside your edited ZELKCFG.TXT"), std::string::npos)
      << r.output;

  ShellResult help = RunShell("sh " + script + " --help");
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_EQ(help.output.rfind("usage: tools/install.sh DIRECTORY", 0), 0u) << help.output;
  EXPECT_EQ(RunShell("sh " + script + " </dev/null").status, 2);
}

TEST(Build, ConfiguresWithoutTestsWhereGoogleTestIsMissing) {
  TempDir build;
  ShellResult r = RunShell("cmake -S " + ShellQuote(ZELK_SOURCE_DIR) + " -B " + ShellQuote(build.path) +
                           " -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("GoogleTest not found: building without the tests"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zelk::testing
