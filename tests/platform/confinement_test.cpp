// A program confined to one directory: it writes there and nowhere else
// (no file, no device but /dev/null, no remount), and one whose
// confinement cannot be set up is never run.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

using namespace zelk;
using zelk::testing::TempDir;

TEST(ConfinedChild, WritesOnlyInItsDirectory) {
  TempDir t;
  std::string dir = t.File("inside");
  std::filesystem::create_directories(dir);
  zelk::testing::WriteFile(t.File("KEEP.TXT"), "kept");
  // Each way out that works ends the script with its own status.
  std::string script =
      "echo in > IN.TXT || exit 2\n"
      "echo out > " + t.File("OUT.TXT") + " && exit 3\n"
      "echo out > " + t.File("KEEP.TXT") + " && exit 4\n"
      "rm -f " + t.File("KEEP.TXT") + "; [ -e " + t.File("KEEP.TXT") + " ] || exit 5\n"
      "echo out > ../OUT.TXT && exit 6\n"
      "echo x > /dev/zero && exit 7\n"
      "mount -o remount,rw / && exit 8\n"
      "mount -t tmpfs none " + t.path + " && exit 9\n"
      "echo null > /dev/null || exit 10\n"
      "exit 0\n";
  platform::ChildOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.dir = dir;
  options.confineTo = dir;
  options.captureErr = true;
  options.timeoutSeconds = 60;
  platform::ChildEnd end = platform::RunChild(options);
  EXPECT_TRUE(end.Ok()) << end.exitCode << ": " << end.errText;
  EXPECT_EQ(zelk::testing::ReadFile(dir + "/IN.TXT"), "in\n");
  EXPECT_FALSE(std::filesystem::exists(t.File("OUT.TXT")));
  EXPECT_EQ(zelk::testing::ReadFile(t.File("KEEP.TXT")), "kept");
}

TEST(ConfinedChild, NotRunWhenItCannotBeConfined) {
  TempDir t;
  platform::ChildOptions options;
  options.argv = {"/bin/sh", "-c", "echo ran > " + t.File("RAN.TXT")};
  options.confineTo = t.File("no such directory");
  options.captureErr = true;
  platform::ChildEnd end = platform::RunChild(options);
  EXPECT_TRUE(end.notConfined);
  EXPECT_FALSE(end.started);
  EXPECT_FALSE(end.Ok());
  EXPECT_EQ(end.errText, "cannot mount the directory on itself: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(t.File("RAN.TXT")));
}
