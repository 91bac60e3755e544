// The file base: directories and files by name, record writes with their
// name index, and the file copy.
#include "extras/file_base.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/text.h"
#include "console/host_files.h"
#include "hostdata/user_base.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "session/session_context.h"
#include "tests/support/board_files.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::extras;
using namespace zelk::testing;

namespace {

// Checks the lookup of file directories and files by name, the writing of file records, and the
// copying of files. The file base consists of parallel files: fildir holds the records and filind
// a two-byte name hash for each, low byte first, so the hash of record n is at byte 2n. SetUp
// makes an empty base and ties it to the session context; tests fill it through helpers or by
// writing the raw files, then look things up through session::ctx.board. The copy tests need only
// the board's scratch directory, and two of them make one file operation after another fail.
struct FileBaseTest : ::testing::Test {
  Board board;
  void SetUp() override {
    MakeBoard(board);
    WriteEmptyFileBase(board);
    UseBoard(board);
    console::SetErrorLogName("ZELKERR.1");
  }
};

TEST_F(FileBaseTest, FindsDirectoriesByName) {
  session::ctx.board->SetFileDirName(100, "Nordic Games");
  // The search goes no further than the highest directory number, so it is raised to take in
  // directory 100.
  session::ctx.board->Set16(hostdata::mbbs::kHighestFileDir, 100);
  EXPECT_EQ(FindFileDir(*session::ctx.board, "UPLOADS"), 0);
  EXPECT_EQ(FindFileDir(*session::ctx.board, "UTILITIES"), 1);
  // The stored name is in mixed case and still matches; only the name asked for must be in upper
  // case.
  EXPECT_EQ(FindFileDir(*session::ctx.board, "NORDIC GAMES"), 100);
  EXPECT_EQ(FindFileDir(*session::ctx.board, "Utilities"), -1);  // the caller upper-cases
  EXPECT_EQ(FindFileDir(*session::ctx.board, "NOWHERE"), -1);
  // 0xFFFF is -1 as a signed 16-bit number: there are no directories, and not even directory 0 is
  // found.
  session::ctx.board->Set16(hostdata::mbbs::kHighestFileDir, 0xFFFF);
  EXPECT_EQ(FindFileDir(*session::ctx.board, "UPLOADS"), -1);
}

TEST_F(FileBaseTest, FindsFilesByName) {
  // Records are numbered in the order they are added: the two README.TXT become 0 and 2, the
  // deleted record 3 and GAME.ZIP 4.
  AddBoardFile(board, BoardFileRecord(board, "README.TXT"));
  AddBoardFile(board, BoardFileRecord(board, "TOOLONGNAME1"));
  AddBoardFile(board, BoardFileRecord(board, "README.TXT", 1, 5));
  FileRecord deleted = BoardFileRecord(board, "");
  int32_t gone = AddBoardFile(board, deleted);
  // The deleted record's index entry claims the hash of a live name.
  std::string index = ReadFile(board.Data("filind"));
  uint16_t h = hostdata::FileNameHash("GAME.ZIP");
  // The deleted record is number 3, so its hash is in bytes 6 and 7. A lookup by hash alone would
  // stop there and never reach GAME.ZIP in record 4.
  index[2 * gone] = static_cast<char>(h);
  index[2 * gone + 1] = static_cast<char>(h >> 8);
  WriteFile(board.Data("filind"), index);
  AddBoardFile(board, BoardFileRecord(board, "GAME.ZIP", 1, 77));

  FileRecord r;
  EXPECT_EQ(FindFile(*session::ctx.board, r, "readme.txt"), 0);  // the lower of two
  EXPECT_EQ(r.Name(), "README.TXT");
  EXPECT_EQ(r.Directory(), 0);
  // Names have at most 12 characters. The 13th is dropped before the comparison, so this finds the
  // 12-character name.
  EXPECT_EQ(FindFile(*session::ctx.board, r, "TOOLONGNAME1X"), 1);
  EXPECT_EQ(FindFile(*session::ctx.board, r, "game.zip"), 4);
  EXPECT_EQ(r.Size(), 77);
  EXPECT_EQ(FindFile(*session::ctx.board, r, "MISSING.ZIP"), -1);
  // The empty name marks a deleted record and must not be found as a file.
  EXPECT_EQ(FindFile(*session::ctx.board, r, ""), -1);
}

TEST_F(FileBaseTest, ManyRecordsAcrossIndexBlocks) {
  std::string fildir, filind;
  // Both files are built in memory and written once, with record and hash in step, so record i is
  // the file with number i in its name.
  for (int i = 0; i < 9000; ++i) {
    std::string name(1, 'F');
    name += std::to_string(i);
    name += ".ZIP";
    FileRecord r = BoardFileRecord(board, name);
    fildir.append(r.raw.begin(), r.raw.end());
    uint16_t h = hostdata::FileNameHash(r.Name());
    filind += static_cast<char>(h);
    filind += static_cast<char>(h >> 8);
  }
  WriteFile(board.Data("fildir"), fildir);
  WriteFile(board.Data("filind"), filind);
  FileRecord r;
  // 4096 index entries of two bytes fill 8192 bytes. The numbers are the first and last record and
  // those on either side of entries 4096 and 8192, where a search in blocks could skip or repeat
  // one.
  for (int i : {0, 4095, 4096, 8191, 8192, 8999}) EXPECT_EQ(FindFile(*session::ctx.board, r, "f" + std::to_string(i) + ".zip"), i);
  EXPECT_EQ(FileRecordCount(*session::ctx.board), 9000);
}

TEST_F(FileBaseTest, WritesRecordAndIndexEntry) {
  // These take numbers 0 to 999, so the next record is 1000 and its hash starts at byte 2000 of
  // the index.
  for (int i = 0; i < 1000; ++i) AddBoardFile(board, BoardFileRecord(board, "OLD" + std::to_string(i)));
  FileRecord r = BoardFileRecord(board, "new.zip", 1, 4321, "/held back");
  r.raw[200] = 0x5A;  // a byte the door does not know
  // -1 asks for a new record at the end; the number it got is returned. A number of 0 or more, as
  // further down, writes over that record.
  EXPECT_EQ(WriteFileRecord(*session::ctx.board, r, -1), 1000);
  EXPECT_EQ(FileRecordCount(*session::ctx.board), 1001);
  std::string index = ReadFile(board.Data("filind"));
  // An ASSERT, because the next check reads bytes 2000 and 2001 and must not run on a shorter
  // index.
  ASSERT_EQ(index.size(), 2 * 1001u);
  EXPECT_EQ(common::Get16(reinterpret_cast<const uint8_t*>(&index[2000])), hostdata::FileNameHash("NEW.ZIP"));
  FileRecord back;
  EXPECT_EQ(FindFile(*session::ctx.board, back, "NEW.ZIP"), 1000);
  EXPECT_EQ(back.raw, r.raw);
  EXPECT_TRUE(back.IsHidden());

  // Removed: the empty name and its hash.
  back.SetName("");
  EXPECT_EQ(WriteFileRecord(*session::ctx.board, back, 1000), 1000);
  EXPECT_EQ(FindFile(*session::ctx.board, r, "NEW.ZIP"), -1);
  index = ReadFile(board.Data("filind"));
  // The hash of the empty name is 0. The entry stays in the index, so the numbers of other records
  // do not move.
  EXPECT_EQ(common::Get16(reinterpret_cast<const uint8_t*>(&index[2000])), 0);
  ReadFileRecord(*session::ctx.board, r, 1000);
  EXPECT_TRUE(r.IsDeleted());
  // Removing changes the name only; the unknown byte is still there after a read, a change and a
  // write.
  EXPECT_EQ(r.raw[200], 0x5A);

  // 1000 is the last record. Reading past it stops the run with an exception and leaves a line in
  // the error log.
  EXPECT_THROW(ReadFileRecord(*session::ctx.board, r, 1001), platform::RunStopped);
  EXPECT_NE(ReadFile(board.Door("ZELKERR.1")).find("Could not read file #10"), std::string::npos);
}

TEST_F(FileBaseTest, DirectoryTable) {
  FileDirTable t;
  // All bytes FF make each entry -1 as a signed 32-bit number, so entries not set below read as
  // -1.
  t.raw.fill(0xFF);
  t.SetFirst(-1, 7);
  t.SetLast(255, 99);
  t.SetTail(3, 12);
  WriteFileDirTable(board, t);
  FileDirTable back;
  ReadFileDirTable(*session::ctx.board, back);
  EXPECT_EQ(common::GetS32(&back.raw[0]), 7);
  // Directories -1 to 255 give 257 entries of 4 bytes, so the second table starts at 257 * 4 =
  // 1028. Directory 255 is entry 256 in it, at byte 1028 + 1024 = 2052; directory -1 is entry 0.
  EXPECT_EQ(common::GetS32(&back.raw[1028 + 4 * 256]), 99);
  EXPECT_EQ(back.Tail(3), 12);
  EXPECT_EQ(back.First(0), -1);
}

TEST_F(FileBaseTest, CopiesFiles) {
  std::string content;
  // Since 7 is odd, i * 7 runs through all 256 byte values, including zero and line ends, so a
  // copy that treats the data as text would show.
  for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 7);
  WriteFile(board.root.File("src.bin"), content);
  EXPECT_TRUE(platform::CopyFile(board.root.File("src.bin"), board.root.File("dst.bin")));
  EXPECT_EQ(ReadFile(board.root.File("dst.bin")), content);
  EXPECT_TRUE(platform::CopyFile(board.root.File("src.bin"), board.root.File("dst.bin")));  // replaces
  EXPECT_EQ(ReadFile(board.root.File("dst.bin")), content);
  WriteFile(board.root.File("empty"), "");
  EXPECT_TRUE(platform::CopyFile(board.root.File("empty"), board.root.File("empty2")));
  EXPECT_FALSE(platform::CopyFile(board.root.File("missing"), board.root.File("x")));
  // The copy does not create a missing target directory.
  EXPECT_FALSE(platform::CopyFile(board.root.File("src.bin"), board.root.File("nodir/x")));
  // A destination deep in a native directory tree keeps its whole name.
  std::string deep = board.root.File(std::string(70, 'd') + "/ZELKWELC.TXT");
  std::filesystem::create_directories(board.root.File(std::string(70, 'd')));
  EXPECT_TRUE(platform::CopyFile(board.root.File("src.bin"), deep));
  EXPECT_TRUE(Exists(deep));
  // Copying a file onto itself leaves it whole.
  EXPECT_FALSE(platform::CopyFile(board.root.File("src.bin"), board.root.File("src.bin")));
  // Opening the target for writing first would empty the source, so the content is checked as well
  // as the result.
  EXPECT_EQ(ReadFile(board.root.File("src.bin")), content);
  // A full disk: the copy fails.
  if (Exists("/dev/full")) {
    // Each write to this Linux device fails for lack of space; on systems without it the check is
    // left out.
    EXPECT_FALSE(platform::CopyFile(board.root.File("src.bin"), "/dev/full"));
  }
}

// A copy to a new name that fails at any step leaves no file behind: the
// name is free for the next try.
TEST_F(FileBaseTest, AFailedCopyToANewFileLeavesNoTarget) {
  WriteFile(board.root.File("src.bin"), std::string(20000, 'x'));
  const std::string target = board.root.File("new.bin");
  bool fired = true;
  // Round n makes the nth file operation fail, so each round gets one step further. The first
  // round in which no fault fires has tried them all and ends the loop.
  for (long n = 1; fired; ++n) {
    SCOPED_TRACE(n);
    platform::FailFileOperation(n);
    const platform::CopyResult result = platform::CopyToNewFile(board.root.File("src.bin"), target);
    fired = platform::FileFaultFired();
    // Faults are switched off before the checks, because the second copy below must succeed.
    platform::FailFileOperation(0);
    if (!fired) break;
    EXPECT_EQ(result, platform::CopyResult::Failed);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(platform::CopyToNewFile(board.root.File("src.bin"), target), platform::CopyResult::Copied);
    // The next round needs a free name again.
    std::filesystem::remove(target);
  }
}

}  // namespace

namespace {

// A copy into place under a temporary name: a failure at any step leaves
// neither name behind, a name that is there is never replaced, and a
// temporary file of a cut-off copy is taken away.
TEST_F(FileBaseTest, ACopyIntoPlaceAppearsWholeOrNotAtAll) {
  const std::string content(20000, 'x');
  WriteFile(board.root.File("src.bin"), content);
  const std::string target = board.root.File("new.bin");
  const std::string temporary = board.root.File("new+.tmp");
  bool fired = true;
  for (long n = 1; fired; ++n) {
    SCOPED_TRACE(n);
    // Written before the fault is set, so that this write is not the operation that fails. Each
    // round thus starts with a leftover temporary file.
    WriteFile(temporary, "cut off");
    platform::FailFileOperation(n);
    const platform::CopyResult result = platform::CopyIntoPlace(board.root.File("src.bin"), target, temporary);
    fired = platform::FileFaultFired();
    platform::FailFileOperation(0);
    // Holds for failed and finished rounds alike, even when the very first operation fails.
    EXPECT_FALSE(Exists(temporary));
    if (!fired) {
      EXPECT_EQ(result, platform::CopyResult::Copied);
      EXPECT_EQ(ReadFile(target), content);
      // The finished target stays for the check below, which needs a name that is already taken.
      break;
    }
    EXPECT_EQ(result, platform::CopyResult::Failed);
    EXPECT_FALSE(Exists(target));
  }
  WriteFile(board.root.File("other.bin"), "another file");
  EXPECT_EQ(platform::CopyIntoPlace(board.root.File("other.bin"), target, temporary), platform::CopyResult::TargetExists);
  EXPECT_EQ(ReadFile(target), content);
  EXPECT_FALSE(Exists(temporary));
}

}  // namespace
