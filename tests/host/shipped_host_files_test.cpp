// What an install puts beside the programs for the host: the wrapper, the
// systemd units and the logrotate snippet with the door directory written
// in, and the man pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace zelk::testing {
namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

TEST(ShippedHostFiles, AnInstallLaysOutTheWrapperUnitsLogRotationAndManPages) {
  TempDir door;
  ShellResult r = RunShell("cmake --install " + ShellQuote(ZELK_BUILD_DIR) + " --prefix " + ShellQuote(door.path));
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st{};
  ASSERT_EQ(stat(door.File("zelk-caller").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the wrapper is a program";
  EXPECT_EQ(ReadFile(door.File("zelk-caller")), ReadFile(std::string(ZELK_SOURCE_DIR) + "/host/system/zelk-caller"));

  std::string service = ReadFile(door.File("system/zelk-node1@.service"));
  EXPECT_TRUE(Has(service, "ExecStart=" + door.File("zelk-caller") + " -o - 1 download ")) << service;
  EXPECT_TRUE(Has(service, "StandardInput=socket")) << service;
  std::string socket = ReadFile(door.File("system/zelk-node1.socket"));
  EXPECT_TRUE(Has(socket, "Accept=yes")) << socket;
  EXPECT_TRUE(Has(socket, "MaxConnections=1")) << socket;
  std::string rotate = ReadFile(door.File("system/zelk.logrotate"));
  EXPECT_TRUE(Has(rotate, door.File("SESSIONS.LOG") + "\n")) << rotate;
  EXPECT_TRUE(Has(rotate, door.File("ZELKERR.[0-9]") + " ")) << rotate;
  for (const std::string& text : {service, socket, rotate}) EXPECT_FALSE(Has(text, "@DOORDIR@")) << text;

  for (const char* page : {"zelk-session.1", "zelk.1", "setup.1"})
    EXPECT_EQ(ReadFile(door.File(std::string("man/man1/") + page)).rfind(".TH ", 0), 0u) << page;

  // The wrapper's own command line: a wrong one is said, with status 2.
  ShellResult bad = RunShell(ShellQuote(door.File("zelk-caller")) + " x download </dev/null");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Has(bad.output, "Usage: zelk-caller")) << bad.output;
}

}  // namespace
}  // namespace zelk::testing
