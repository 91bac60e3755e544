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

TEST(Build, ConfiguresWithoutTestsWhereGoogleTestIsMissing) {
  TempDir build;
  ShellResult r = RunShell("cmake -S " + ShellQuote(ZELK_SOURCE_DIR) + " -B " + ShellQuote(build.path) +
                           " -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("GoogleTest not found: building without the tests"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zelk::testing
