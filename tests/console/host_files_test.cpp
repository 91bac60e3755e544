/*
 * Exercises the host file functions and the error report on real files in temporary directories. A
 * file number gets its path through SetFileName before OpenHostFile, and later reads and the close
 * go by that number alone. These names and the session context belong to the whole process, so the
 * report test puts them back at its end. The test that changes its user does so in a forked child,
 * which hands its findings back through a pipe and its exit status.
 */
#include "console/host_files.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "session/session_context.h"
#include "platform/files.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

using namespace zelk::console;
using zelk::session::ctx;
using zelk::testing::ReadFile;
using zelk::testing::TempDir;
using zelk::testing::WriteFile;

TEST(OpenHostFile, WaitsForAnotherProcessToLetGo) {
  TempDir dir;
  WriteFile(dir.File("USERS.DAT"), std::string(1024, 'u'));
  std::string cmd = std::string(ZELK_HOLDFILE_BINARY) + " " + dir.File("USERS.DAT") + " exclusive 1.5";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char line[16] = {};
  // The holder prints its line once it has the file. Without waiting for that, the open below
  // could come first and there would be nothing to wait for.
  ASSERT_TRUE(fgets(line, sizeof line, p));
  ASSERT_STREQ(line, "held\n");
  // The file on disk is USERS.DAT, so on a file system that tells case apart the open succeeds
  // only by finding the name regardless of case.
  SetFileName(kUsersFile, dir.File("users.dat"));
  EXPECT_TRUE(OpenHostFile(kUsersFile, ModeShared));
  std::array<uint8_t, 1024> rec{};
  EXPECT_TRUE(ReadHostRecord(kUsersFile, 0, rec));
  // The buffer started as zeros, so a u in the last byte shows that the read reached the end of
  // the record.
  EXPECT_EQ(rec[1023], 'u');
  CloseHostFile(kUsersFile);
  // Waits for the holder to end, so it is gone before the temporary directory is removed.
  pclose(p);
}

// A file this user may not write is no file another process holds: the
// open fails at once, with the system's reason and no word of waiting.
TEST(OpenHostFile, AFileTheUserMayNotWriteFailsAtOnce) {
  TempDir dir;
  WriteFile(dir.File("users.dat"), std::string(1024, 'u'));
  zelk::testing::OpenToAll(dir.path);
  // Comes after OpenToAll, which would otherwise be free to give the write permission back.
  ASSERT_EQ(chmod(dir.File("users.dat").c_str(), 0444), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // A process that has given up root cannot take it back, so the change of user and the open
  // happen in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both outputs go into the pipe, so a word of waiting is caught on whichever it is written.
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    // As root, the file would open: run as nobody.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    SetFileName(kUsersFile, dir.File("users.dat"));
    auto start = std::chrono::steady_clock::now();
    bool opened = OpenHostFile(kUsersFile, ModeUpdate);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("reason: %s\n", zelk::platform::LastFailedCall().reason.c_str());
    // _exit does not flush stdio buffers, so without this the reason line would be lost. A normal
    // exit is no choice here, as it would run the parent's exit handlers in the child.
    std::fflush(stdout);
    // Far below the 40 seconds of the wait for another process.
    _exit(opened ? 1 : seconds < 10 ? 0 : 2);
  }
  // The read loop sees the end of the pipe only when no write end is left open, and this is the
  // parent's own copy.
  close(out[1]);
  std::string said;
  char buf[256];
  // The pipe is emptied before waitpid, so a child with much to say cannot block on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 is a quick refusal, 1 an open that succeeded, 2 a refusal that took 10 seconds or
  // more, and 3 a failed change of user.
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_NE(said.find("reason: Permission denied"), std::string::npos) << said;
  EXPECT_EQ(said.find("waiting for"), std::string::npos) << said;
}

TEST(OpenHostFile, MissingFileAnswersFalseAndModesConflict) {
  TempDir dir;
  SetFileName(kFildirFile, dir.File("fildir"));
  EXPECT_FALSE(OpenHostFile(kFildirFile, ModeShared));
  WriteFile(dir.File("fildir"), std::string(256, 0));
  ASSERT_TRUE(OpenHostFile(kFildirFile, ModeUpdate));
  // A second opener of the board may read but not write while we update.
  zelk::platform::File reader, writer;
  EXPECT_EQ(zelk::platform::OpenFile(reader, dir.File("fildir"), zelk::platform::Access::Read, zelk::platform::Deny::None),
            zelk::platform::kDosOk);
  // The call differs from the one above only in the access asked for, so the refusal is due to
  // writing.
  EXPECT_EQ(zelk::platform::OpenFile(writer, dir.File("fildir"), zelk::platform::Access::ReadWrite,
                                     zelk::platform::Deny::None),
            zelk::platform::kDosAccessDenied);
  CloseHostFile(kFildirFile);
}

TEST(ErrorReport, BlockLayout) {
  TempDir dir;
  zelk::session::ResetSessionContext();
  ctx.callerName = "OLA NORDMANN";
  ctx.userNumber = 17;
  ctx.node = 3;
  ctx.connectType = 'R';
  ctx.lineSpeed = 14400;
  // The separator is 80 characters long, but the report is expected to carry only 34 of them.
  ctx.separatorLine.assign(80, '\xC4');
  SetErrorLogName(dir.File("ZELKERR.3"));
  zelk::platform::File log;
  ASSERT_TRUE(OpenErrorLog(log));
  WriteErrorReport(log, "File error: Could not open file #6");
  // The second report shows the parts that depend on the session: a session type adds its own
  // line, and an empty separator leaves an empty line in its place.
  ctx.sessionType = zelk::session::QwkSession;
  ctx.separatorLine.clear();
  WriteErrorReport(log, "Again");
  log.Close();
  // Values are set flush right in 30 columns. The subtraction is unsigned, so a value must not be
  // longer than 30 characters.
  auto pad = [](const std::string& s) { return std::string(30 - s.size(), ' ') + s; };
  std::string expected = "File error: Could not open file #6\r\n" + std::string(34, '\xC4') + "\r\n" +
                         "User name    - " + pad("OLA NORDMANN") + "\r\n" + "User number  - " + pad("17") + "\r\n" +
                         "Node number  - " + pad("3") + "\r\n" + "Connect type - " + pad("Remote") + "\r\n" +
                         "Line speed   - " + pad("14400") + "\r\n\r\n";
  expected += "Again\r\n\r\nUser name    - " + pad("OLA NORDMANN") + "\r\nUser number  - " + pad("17") +
              "\r\nSession type - " + pad("QWK") + "\r\nNode number  - " + pad("3") + "\r\nConnect type - " +
              pad("Remote") + "\r\nLine speed   - " + pad("14400") + "\r\n\r\n";
  EXPECT_EQ(ReadFile(dir.File("ZELKERR.3")), expected);
  zelk::session::ResetSessionContext();
  // The name points into a temporary directory that goes away with this test.
  SetErrorLogName("");
}
