/*
 * Checks how a run ends, whether by a signal, a crash or an uncaught exception, and how the
 * last-user file decides what a new session keeps. The death tests pass a small program body to
 * RunProgram in a child process. The child inherits the globals and session context set
 * beforehand, but its own changes to memory are lost, so results come back through files and the
 * exit status. Context and console file names are shared by the whole process, which is why tests
 * reset them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <stdexcept>

#include "console/host_files.h"
#include "platform/exit.h"
#include "platform/screen.h"
#include "session/flow.h"
#include "session/session_context.h"
#include "session/start.h"
#include "tests/support/temp_dir.h"

namespace platform = zelk::platform;
namespace session = zelk::session;
namespace console = zelk::console;
using session::ctx;
using zelk::testing::Exists;
using zelk::testing::ReadFile;
using zelk::testing::TempDir;
using zelk::testing::WriteFile;

namespace {

// SIGSEGV is signal 11 on Linux, the number the log test expects in "Internal error 11". The
// handler has to be installed before the raise, as it writes that report.
int Crash(int, char**) {
  platform::InstallExitHandler(session::SessionExitHandler);
  raise(SIGSEGV);
  return 0;
}

int Throw(int, char**) {
  platform::InstallExitHandler(session::SessionExitHandler);
  throw std::runtime_error("unexpected");
}

// A global, because a restorer is a plain function without arguments and cannot be handed the
// path.
std::string restoredMark;
void MarkRestored() {
  // Plain open, write and close are allowed inside a signal handler, where buffered stdio is not.
  int fd = open(restoredMark.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    ssize_t ignored = write(fd, "restored", 8);
    (void)ignored;
    close(fd);
  }
}

int signalToRaise = 0;
int EndedFromOutside(int, char**) {
  platform::RegisterRestorer(MarkRestored);
  platform::ScreenWrite("Written before the signal");
  raise(signalToRaise);
  return 0;
}

}  // namespace

// Every signal that ends a run from outside puts the terminal settings back
// and leaves what the screen was given on the screen.
TEST(ExitHandlerDeathTest, EverySignalThatEndsTheRunRestoresTheTerminalAndFlushesTheScreen) {
  TempDir dir;
  restoredMark = dir.File("RESTORED");
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    // A mark left by the previous signal would otherwise satisfy the check for this one.
    std::filesystem::remove(restoredMark);
    const std::string screen = dir.File("SCREEN." + std::to_string(sig));
    signalToRaise = sig;
    // The child's output goes to a file through a 65536-byte buffer, so the 25 characters written
    // stay in memory until flushed. Death by a signal does not flush stdio, so finding them in the
    // file proves the run did. KilledBySignal also demands that the process die of the signal
    // itself rather than exit.
    EXPECT_EXIT(
        {
          if (!std::freopen(screen.c_str(), "w", stdout)) std::exit(3);
          std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
          platform::RunProgram(EndedFromOutside, 0, nullptr);
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
    EXPECT_EQ(Exists(restoredMark) ? ReadFile(restoredMark) : "", "restored") << sig;
    EXPECT_EQ(ReadFile(screen), "Written before the signal") << sig;
  }
}

TEST(ExitHandler, HexWord) {
  EXPECT_EQ(session::HexWord(0), "0000");
  EXPECT_EQ(session::HexWord(0xBEEF), "BEEF");
  EXPECT_EQ(session::HexWord(0x1A), "001A");
}

TEST(ExitHandlerDeathTest, UnexpectedFailuresAreReportedAndExitWithOne) {
  TempDir dir;
  session::ResetSessionContext();
  ctx.node = 4;
  ctx.sessionType = session::QwkSession;
  console::SetErrorLogName(dir.File("ZELKERR.4"));
  console::SetFileName(console::kCommandStackFile, dir.File("UECMDS.4"));
  WriteFile(dir.File("UECMDS.4"), "DL FILE.ZIP\r\n");
  // No std::exit around this call: after a crash the handler must end the process itself, and a
  // return from RunProgram would fail the test. For Throw below, RunProgram returns the code.
  EXPECT_EXIT(platform::RunProgram(Crash, 0, nullptr), ::testing::ExitedWithCode(1), "");
  std::string log = ReadFile(dir.File("ZELKERR.4"));
  EXPECT_EQ(log.rfind("Internal error 11 at ", 0), 0u) << log;
  EXPECT_NE(log.find(" - Notify Tarvik!\r\n"), std::string::npos);
  // A download run answers its stacked commands: the stack is gone.
  EXPECT_FALSE(Exists(dir.File("UECMDS.4")));

  ctx.sessionType = session::RepSession;
  // The QWK run removed the stack, so it is written again to show that a REP run leaves it alone.
  WriteFile(dir.File("UECMDS.4"), "DL FILE.ZIP\r\n");
  EXPECT_EXIT(std::exit(platform::RunProgram(Throw, 0, nullptr)), ::testing::ExitedWithCode(1), "");
  log = ReadFile(dir.File("ZELKERR.4"));
  EXPECT_NE(log.find("Internal error 255 at 0000:0000 - Notify Tarvik!"), std::string::npos) << log;
  EXPECT_TRUE(Exists(dir.File("UECMDS.4")));

  // The audit trail cannot take the report: the file error ends the handler,
  // and the run still leaves with exit code 1.
  ctx.setupComplete = true;
  // The directory "missing" does not exist, so opening the audit file fails while the handler is
  // already reporting an error.
  console::SetFileName(console::kAuditFile, dir.File("missing/AUDIT.DAT"));
  EXPECT_EXIT(std::exit(platform::RunProgram(Throw, 0, nullptr)), ::testing::ExitedWithCode(1), "");
  log = ReadFile(dir.File("ZELKERR.4"));
  EXPECT_NE(log.find("File error: Could not open file #24"), std::string::npos) << log;
  console::SetFileName(console::kAuditFile, "");
  console::SetErrorLogName("");
  session::ResetSessionContext();
}

// The directory is kept only when the same user's last run was REP and this one is QWK. Another
// user, another order of kinds, or a missing or empty file empties it.
TEST(LastUser, WhenQwkDirIsEmptied) {
  struct Case {
    const char* previous;  // LUSR contents, nullptr = no file
    session::SessionType kind;
    bool emptied;
  } cases[] = {{"1001\r\nREP\r\n", session::QwkSession, false}, {"1001\r\nQWK\r\n", session::QwkSession, true},
               {"1002\r\nREP\r\n", session::QwkSession, true},  {nullptr, session::QwkSession, true},
               {"1001\r\nREP\r\n", session::RepSession, true},  {"", session::QwkSession, true}};
  for (const auto& c : cases) {
    TempDir dir;
    session::ResetSessionContext();
    ctx.node = 1;
    ctx.doorUserId = 1001;
    ctx.sessionType = c.kind;
    ctx.qwkDir = dir.path + "/QWK1\\";
    WriteFile(dir.File("QWK1/SESSION.TXT"), "earlier");
    std::string lusr = "LUSR1";
    std::string cwdLusr = dir.File("LUSR1");
    // LUSR<node> lives in the current directory.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    if (c.previous) WriteFile(cwdLusr, c.previous);
    session::DecideLastUser();
    EXPECT_EQ(Exists(dir.File("QWK1/SESSION.TXT")), !c.emptied) << (c.previous ? c.previous : "none");
    EXPECT_EQ(ReadFile(cwdLusr), std::string("1001\r\n") + (c.kind == session::QwkSession ? "QWK" : "REP") + "\r\n");
    // The session log goes on where the kept directory left it, or starts afresh.
    ctx.doorUser = std::make_unique<zelk::hostdata::DoorUserRecord>();
    // With this bit set OpenSessionLog opens the log for writing at its end; with the byte cleared
    // further down, it removes the log.
    ctx.doorUser->raw[86] = 0x04;
    session::OpenSessionLog();
    console::HostFile(console::kSessionLogFile).Write("+");
    console::CloseHostFile(console::kSessionLogFile);
    EXPECT_EQ(ReadFile(dir.File("QWK1/SESSION.TXT")), c.emptied ? "+" : "earlier+");
    ctx.doorUser->raw[86] = 0;
    session::OpenSessionLog();
    EXPECT_FALSE(Exists(dir.File("QWK1/SESSION.TXT")));
    // Step out of the temporary directory before dir goes out of scope.
    ASSERT_EQ(chdir("/"), 0);
  }
  session::ResetSessionContext();
}
