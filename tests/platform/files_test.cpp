/*
 * Checks the DOS-style file layer against real files: sharing modes, error codes, path
 * translation, wildcard matching, injected faults and durable writes. The tests that need files
 * work in a TempDir of their own and compare a returned code or the bytes left on disk with what
 * DOS would give. For sharing, a small model of the DOS rules predicts which second opens succeed,
 * and a helper program stands in for another process. Drive mappings come from environment
 * variables and the fault countdown outlasts a single call, so the tests that touch them set or
 * clear that state themselves.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>

#include "platform/directory.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

using namespace zelk::platform;
using zelk::testing::TempDir;
using zelk::testing::WriteFile;

namespace {

struct Mode {
  Access access;
  Deny deny;
  const char* name;
};
// Both accesses with each of the three denials, so the sharing test runs 6 x 6 = 36 ordered pairs.
constexpr Mode kModes[] = {{Access::Read, Deny::None, "r/none"},     {Access::ReadWrite, Deny::None, "rw/none"},
                           {Access::ReadWrite, Deny::Write, "rw/write"}, {Access::ReadWrite, Deny::All, "rw/all"},
                           {Access::Read, Deny::Write, "r/write"},   {Access::Read, Deny::All, "r/all"}};

// DOS file sharing: the second open fails when it asks for an access the
// first denies, or denies an access the first has.
bool DosAllows(const Mode& first, const Mode& second) {
  // Deny::Write blocks writers only, while Deny::All blocks readers too.
  auto denies = [](Deny d, bool write) { return d == Deny::All || (write && d == Deny::Write); };
  bool firstWrites = first.access == Access::ReadWrite, secondWrites = second.access == Access::ReadWrite;
  // Both accesses include reading, so a first open with Deny::All refuses any second one. Example:
  // "r/write" then "rw/none" fails here, because the second writes and the first denies writing.
  if (denies(first.deny, false) || (secondWrites && denies(first.deny, true))) return false;
  // The same rule with the roles swapped: "rw/none" then "r/write" fails because the first already
  // has the write access that the second wants to deny.
  if (denies(second.deny, false) || (firstWrites && denies(second.deny, true))) return false;
  return true;
}

}  // namespace

TEST(Sharing, EveryPairOfModesWithinOneProcess) {
  TempDir dir;
  WriteFile(dir.File("HOST.DAT"), "data");
  for (const Mode& a : kModes)
    for (const Mode& b : kModes) {
      // Declared inside the inner loop so that each pair starts with nothing held. A deny-all
      // handle left from the pair before would make the ASSERT on the first open fail.
      File first, second;
      ASSERT_EQ(OpenFile(first, dir.File("HOST.DAT"), a.access, a.deny), kDosOk);
      int err = OpenFile(second, dir.File("HOST.DAT"), b.access, b.deny);
      EXPECT_EQ(err == kDosOk, DosAllows(a, b)) << a.name << " then " << b.name;
      if (err != kDosOk) {
        EXPECT_EQ(err, kDosAccessDenied);
      }
    }
}

TEST(Sharing, HeldByAnotherProcessAndReleased) {
  TempDir dir;
  WriteFile(dir.File("HOST.DAT"), "data");
  std::string cmd = std::string(ZELK_HOLDFILE_BINARY) + " " + dir.File("HOST.DAT") + " exclusive 1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char line[16] = {};
  // Blocks until the helper has printed its line, which orders the two processes: the open below
  // is tried only once the helper says it has the file.
  ASSERT_TRUE(fgets(line, sizeof line, p));
  EXPECT_STREQ(line, "held\n");
  File f;
  EXPECT_EQ(OpenFile(f, dir.File("HOST.DAT"), Access::Read, Deny::None), kDosAccessDenied);
  // pclose waits for the helper to exit, so its hold is gone before the second attempt. The same
  // File object is used again after its failed open.
  pclose(p);
  EXPECT_EQ(OpenFile(f, dir.File("HOST.DAT"), Access::Read, Deny::None), kDosOk);
}

TEST(Sharing, CreateDoesNotEmptyAFileItMayNotOpen) {
  TempDir dir;
  WriteFile(dir.File("HOST.DAT"), "precious");
  File holder, created;
  ASSERT_EQ(OpenFile(holder, dir.File("HOST.DAT"), Access::ReadWrite, Deny::All), kDosOk);
  // Asking for no denial does not help, since the holder denies all access. The size check then
  // shows that the refusal came before any truncation: "precious" is still 8 bytes.
  EXPECT_EQ(CreateFile(created, dir.File("HOST.DAT"), Deny::None), kDosAccessDenied);
  EXPECT_EQ(holder.Size(), 8);
}

TEST(Errors, MissingFileAndMissingDirectory) {
  TempDir dir;
  File f;
  EXPECT_EQ(OpenFile(f, dir.File("NOFILE"), Access::Read, Deny::None), kDosFileNotFound);
  // A missing directory on the way gives a different code from a missing last name.
  EXPECT_EQ(OpenFile(f, dir.File("NODIR/NOFILE"), Access::Read, Deny::None), kDosPathNotFound);
  // A drive without a mapping counts as a missing path, so a value inherited from the environment
  // must not be there.
  unsetenv("ZELK_DRIVE_Q");
  EXPECT_EQ(OpenFile(f, "Q:\\BBS\\USERS.DAT", Access::Read, Deny::None), kDosPathNotFound);
  EXPECT_FALSE(DriveFreeSpace("Q:\\BBS\\"));
}

TEST(Paths, DrivesBackslashesAndLetterCase) {
  TempDir dir;
  WriteFile(dir.File("Bbs/Data/users.dat"), "u");
  setenv("ZELK_DRIVE_C", dir.path.c_str(), 1);
  EXPECT_EQ(NativePath("C:\\BBS\\DATA\\USERS.DAT"), dir.File("Bbs/Data/users.dat"));
  // Existing directories take their spelling from the disk, but a last name that does not exist
  // yet keeps the case it was given, so new files get the name asked for.
  EXPECT_EQ(NativePath("c:\\bbs\\data\\NEW.DAT"), dir.File("Bbs/Data/NEW.DAT"));
  // A rooted path without a drive letter resolves under the directory mapped to C.
  EXPECT_EQ(NativePath("\\BBS\\DATA\\USERS.DAT"), dir.File("Bbs/Data/users.dat"));
  EXPECT_EQ(NativePath(dir.path + "/BBS\\DATA\\Users.Dat"), dir.File("Bbs/Data/users.dat"));
  // Letters count from A = 1, a native absolute path gives 0, and a relative path without a drive
  // gives -1.
  EXPECT_EQ(DriveNumber("c:\\x"), 3);
  EXPECT_EQ(DriveNumber("/srv"), 0);
  EXPECT_EQ(DriveNumber("work\\"), -1);
  EXPECT_TRUE(DriveFreeSpace("C:\\BBS\\"));
  EXPECT_TRUE(DriveFreeSpace(dir.path + "/not/yet/made/"));
  // The environment belongs to the whole process, so a mapping left here would reach tests that
  // run later.
  unsetenv("ZELK_DRIVE_C");
}

TEST(FindFiles, DosPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {{"*.*", "MSG1", true},      {"*.*", "A.B", true},       {"X$*.*", "x$zip.3", true},
               {"X$*.*", "XA.B", false},   {"*.TXT", "read.txt", true}, {"BL??.TXT", "BL1.TXT", true},
               {"BL??.TXT", "BL123.TXT", false}, {"MSG?", "MSG", true}, {"*", "A.B", false}, {"*", "NOEXT", true},
               {"BL*.*", "BLT", true}, {"A?C", "A", false},
               {"MSG1", "MSG1.TXT", false}, {"*.", "NOEXT", true},     {"*.", "A.B", false}};
  for (const auto& c : cases) EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  TempDir dir;
  WriteFile(dir.File("x$zip.3"), "");
  WriteFile(dir.File("X$12.GUG"), "");
  WriteFile(dir.File("other"), "");
  EXPECT_EQ(FindFiles(dir.path + "/X$*.*").size(), 2u);
}

TEST(Create, ANewFileNeverReplacesOneThatIsThere) {
  TempDir dir;
  WriteFile(dir.File("UP.ZIP"), "old");
  File f;
  EXPECT_EQ(CreateNewFile(f, dir.File("UP.ZIP"), Deny::All), kDosFileExists);
  std::string kept;
  ASSERT_TRUE(ReadWholeFile(dir.File("UP.ZIP"), kept));
  EXPECT_EQ(kept, "old");
  ASSERT_EQ(CreateNewFile(f, dir.File("NEW.ZIP"), Deny::All), kDosOk);
  File second;
  // The first handle still holds NEW.ZIP with Deny::All, yet the answer is that the file exists,
  // not that access is denied.
  EXPECT_EQ(CreateNewFile(second, dir.File("NEW.ZIP"), Deny::All), kDosFileExists);
}

// The countdown reaches each kind of operation in turn; the failing one
// changes nothing, the ones after it work again.
TEST(FaultCountdown, TheNthOperationFailsOnceAndWritesNothing) {
  TempDir dir;
  WriteFile(dir.File("A.DAT"), "abcd");
  const uint8_t x[1] = {'x'};
  uint8_t b[4];
  // Each round arms the fault one operation later; the numbers at the line ends are the positions
  // in the count.
  for (long n = 1; n <= 5; ++n) {
    FailFileOperation(n, kDosTooManyOpen);
    File f;
    int open = OpenFile(f, dir.File("A.DAT"), Access::ReadWrite, Deny::None);  // 1
    long read = f.ReadAt(0, b);                                                 // 2
    bool write = f.WriteAt(0, x);                                               // 3
    bool cut = f.Truncate(4);                                                   // 4
    File g;
    int create = CreateFile(g, dir.File("B.DAT"), Deny::None);                  // 5
    EXPECT_TRUE(FileFaultFired());
    EXPECT_EQ(open, n == 1 ? kDosTooManyOpen : kDosOk) << n;
    // With n = 1 the open itself failed, so the results of the calls on f say nothing about the
    // countdown.
    if (n > 1) {
      EXPECT_EQ(read, n == 2 ? -1 : 4) << n;
      EXPECT_EQ(write, n != 3) << n;
      EXPECT_EQ(cut, n != 4) << n;
    }
    EXPECT_EQ(create, n == 5 ? kDosTooManyOpen : kDosOk) << n;
    std::string now;
    ASSERT_TRUE(ReadWholeFile(dir.File("A.DAT"), now));
    // The x is missing only when the open or the write failed. Truncating to 4 leaves a four-byte
    // file as it was, so round 4 gives "xbcd" either way.
    EXPECT_EQ(now, n == 1 || n == 3 ? "abcd" : "xbcd") << n;
    WriteFile(dir.File("A.DAT"), "abcd");
  }
  // Zero disarms the countdown, clears the fired flag and restarts the count, which is why the
  // single open below is counted as 1.
  FailFileOperation(0);
  File f;
  EXPECT_EQ(OpenFile(f, dir.File("A.DAT"), Access::Read, Deny::None), kDosOk);
  EXPECT_FALSE(FileFaultFired());
  EXPECT_EQ(FileOperationsSinceFault(), 1);
}

// A file written durably is there whole, replacing what was there, with no
// temporary left beside it, also when the write cannot be done.
TEST(DurableFiles, WholeOrNotAtAllAndRemoved) {
  TempDir dir;
  const std::string name = dir.File("PENDING.1");
  ASSERT_TRUE(WriteFileDurably(name, "node 1\n"));
  ASSERT_TRUE(WriteFileDurably(name, "node 1\nuser 5\n"));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(name, text));
  EXPECT_EQ(text, "node 1\nuser 5\n");
  EXPECT_FALSE(FileExists(name + ".NEW"));
  EXPECT_FALSE(WriteFileDurably(dir.File("NO/SUCH/PENDING.1"), "x"));
  // Writing a file inside DIR.1 makes DIR.1 a directory, which a durable write to that name cannot
  // replace.
  WriteFile(dir.File("DIR.1/x"), "a directory in the way");
  EXPECT_FALSE(WriteFileDurably(dir.File("DIR.1"), "x"));
  EXPECT_FALSE(FileExists(dir.File("DIR.1.NEW")));
  EXPECT_TRUE(RemoveFileDurably(name));
  EXPECT_FALSE(FileExists(name));
  // Removal is judged by the result: a file that is already gone counts as success, so the call
  // can be repeated.
  EXPECT_TRUE(RemoveFileDurably(name)) << "gone already";
  EXPECT_FALSE(RemoveFileDurably(dir.File("DIR.1"))) << "a directory is no file";
}
