// File list lines, the lister's filters and layout, its scan techniques,
// autostacking of private files and the stop states.
#include "extras/file_lists.h"

#include "common/dates.h"
#include "tests/extras/extras_fixture.h"

using namespace zelk;
using namespace zelk::testing;
using extras::FormatFileLine;
using extras::ListFiles;
using session::ctx;

namespace {

TestFile Uploaded(std::string name, int16_t dir, common::Stamp when) {
  TestFile f = FileNamed(std::move(name), dir);
  f.uploaded = when;
  return f;
}

struct FileListTest : ExtrasTest {
  std::string List() { return ReadFile(Qwk("NEWFILES.DAT")); }
  std::string Stacked() { return ReadFile(board.Door("UECMDS.1")); }
};

TEST_F(FileListTest, FormatFileLine) {
  TestFile f = FileNamed("README.TXT", 0, 511);
  f.description = "Read me first";
  f.uploaded = {95, 3, 1, 8, 0, 0};
  f.downloads = 7;
  f.info = 42;
  extras::FileRecord r = MakeFileRecord(board, f);
  EXPECT_EQ(FormatFileLine(r, true),
            "  README.TXT   950301     0   7 Read me first" + std::string(28, ' ') + "[   42]");
  EXPECT_EQ(FormatFileLine(r, false), "  README.TXT   950301     0   7 Read me first" + std::string(28, ' '));
  struct Case {
    int16_t dir, conf;
    uint8_t released, notify;
    int32_t size;
    uint16_t info;
    std::string start;
  } cases[] = {{-1, 2, 1, 1, 512, 65535, "* README.TXT   950301     1"},
               {0, 0, 0, 0, 1536, 0, "* README.TXT   950301     2"},
               {3, 2, 1, 1, 2047 * 1024, 0, "C README.TXT   950301  2047"},
               {3, 0, 1, 1, 200000 * 1024, 0, "N README.TXT   950301 200000"}};
  for (const Case& c : cases) {
    f.directory = c.dir;
    f.conference = c.conf;
    f.released = c.released;
    f.notify = c.notify;
    f.size = c.size;
    f.info = c.info;
    std::string line = FormatFileLine(MakeFileRecord(board, f), true);
    EXPECT_EQ(line.substr(0, c.start.size()), c.start);
    EXPECT_LE(line.size(), 80u);
    EXPECT_EQ(line.find('['), std::string::npos) << c.start;
  }
  // The year 2000 and later: at least two digits each, cut to six.
  f.uploaded = {101, 2, 3, 0, 0, 0};
  EXPECT_EQ(FormatFileLine(MakeFileRecord(board, f), false).substr(15, 7), "101020 ");
}

TEST_F(FileListTest, WholeListLayoutAndFilters) {
  TestFile hidden = FileNamed("SECRET.ZIP", 0);
  hidden.description = "/not yet released";
  hidden.uploader = 2;
  hidden.released = 0;
  TestFile mineHidden = hidden;
  mineHidden.name = "MINE.ZIP";
  mineHidden.uploader = 1;
  TestFile conf2 = FileNamed("NORDIC.ZIP", 1);
  conf2.conference = 2;  // the caller has no download right there
  TestFile forMe = FileNamed("FORME.ZIP", -1);
  forMe.receiver = 1;
  TestFile forOther = FileNamed("FOROTHER.ZIP", -1);
  forOther.receiver = 2;
  TestFile deleted = FileNamed("GONE.ZIP", 0);
  std::vector<extras::FileRecord> records = {
      MakeFileRecord(board, forMe),   MakeFileRecord(board, forOther), MakeFileRecord(board, FileNamed("ONE.ZIP", 0)),
      MakeFileRecord(board, hidden),  MakeFileRecord(board, mineHidden), MakeFileRecord(board, deleted),
      MakeFileRecord(board, conf2)};
  records[5].raw[0] = 0;
  WriteFileBase(board, records);
  WriteFile(Qwk("NEWFILES.DAT"), "earlier list\r\n");
  ListFiles(0, "", "Note: The whole file list is sent automaticly the first time you use ZELK.");

  std::string sep(80, '-');
  std::string expected =
      "earlier list\r\n"
      "ZELK v2.02 fast file lister\r\n" + sep.substr(0, 27) + "\r\n\r\n"
      "Note: The whole file list is sent automaticly the first time you use ZELK.\r\n"
      "\r\n[Private files]\r\n\r\n"
      "  Name         Date     KBs DLs Description                              Info #\r\n" + sep + "\r\n" +
      FormatFileLine(records[0], true) + "\r\n" + sep + "\r\nPrivate files listed: 1\r\n" + sep + "\r\n"
      "\r\n[Uploads]\r\n\r\n"
      "  Name         Date     KBs DLs Description                              Info #\r\n" + sep + "\r\n" +
      FormatFileLine(records[2], true) + "\r\n" + FormatFileLine(records[4], true) + "\r\n" + sep +
      "\r\nFiles listed in Uploads: 2\r\n" + sep + "\r\n"
      "\r\n[3 files were listed in all directories]\r\n";
  EXPECT_EQ(List(), expected);
  EXPECT_EQ(FormatFileLine(records[4], true).substr(0, 2), "* ");
  EXPECT_TRUE(WasShown("  Uploads                            2\r\n"));
  EXPECT_FALSE(WasShown("Utilities"));
  EXPECT_TRUE(WasShown("  [3 files were listed in all directories]"));
  // Not a new-files scan: nothing is stacked.
  EXPECT_FALSE(Exists(board.Door("UECMDS.1")));
  // With download rights in conference 2 the NORDIC file shows too.
  caller.SetRights(2, 0x0B);
  Load();
  ListFiles(0, "", "");
  EXPECT_TRUE(Contains(List(), "Files listed in Utilities: 1"));
}

// Directory 0 holds an old block and a tail; the block also holds a record
// that is newer than the tail's first one, which only a scan that reads the
// blocks can see.
TEST_F(FileListTest, ScanTechniquesAndTheScanDay) {
  std::vector<extras::FileRecord> records = {
      MakeFileRecord(board, Uploaded("OLD.ZIP", 0, {95, 1, 1, 10, 0, 0})),
      MakeFileRecord(board, Uploaded("LATEBLK.ZIP", 0, {95, 3, 10, 10, 0, 0})),
      MakeFileRecord(board, Uploaded("TAIL1.ZIP", 0, {95, 3, 5, 10, 0, 0})),
      MakeFileRecord(board, Uploaded("TAIL2.ZIP", 0, {95, 3, 7, 16, 0, 0}))};
  WriteFileBase(board, records, LayoutTable(records, 2));

  // Since before the first tail record: both passes run.
  ListFiles(common::PackDateTime(1995, 3, 4, 0, 0, 0), "", "New files since last new files scan");
  std::string list = List();
  EXPECT_TRUE(Contains(list, "LATEBLK.ZIP"));
  EXPECT_TRUE(Contains(list, "TAIL1.ZIP"));
  EXPECT_FALSE(Contains(list, "OLD.ZIP"));
  platform::RemoveFile(Qwk("NEWFILES.DAT"));

  // Since after it: only the tails are read. A file uploaded later on the
  // day of the last scan is new.
  ListFiles(common::PackDateTime(1995, 3, 7, 12, 0, 0), "", "New files since last new files scan");
  list = List();
  EXPECT_FALSE(Contains(list, "LATEBLK.ZIP"));
  EXPECT_FALSE(Contains(list, "TAIL1.ZIP"));
  EXPECT_TRUE(Contains(list, "TAIL2.ZIP"));
  platform::RemoveFile(Qwk("NEWFILES.DAT"));

  // A list date counts from midnight of its day.
  ListFiles(common::PackDateTime(1995, 3, 7, 0, 0, 0), "", "");
  EXPECT_TRUE(Contains(List(), "TAIL2.ZIP"));
  EXPECT_TRUE(Contains(List(), "[1 files were listed"));
}

TEST_F(FileListTest, PrivateFilesAreAutostacked) {
  TestFile small = FileNamed("SMALL.ZIP", -1, 400000);
  small.receiver = 1;
  small.uploaded = {90, 1, 1, 0, 0, 0};  // long before the scan date
  TestFile big = FileNamed("BIG.ZIP", -1, 600000);
  big.receiver = 1;
  TestFile other = FileNamed("OTHER.ZIP", -1, 1000);
  other.receiver = 2;
  WriteFileBase(board, {MakeFileRecord(board, small), MakeFileRecord(board, big), MakeFileRecord(board, other)});
  ListFiles(common::PackDateTime(1995, 6, 1, 0, 0, 0), "", "New files since last new files scan");
  EXPECT_EQ(Stacked(), "1001\r\nAUTODL SMALL.ZIP\r\n");
  EXPECT_TRUE(WasShown("  !! Autostacking download request for private file: SMALL.ZIP"));
  // Again at the next scan, until it is fetched.
  ListFiles(common::PackDateTime(1995, 6, 2, 0, 0, 0), "", "New files since last new files scan");
  EXPECT_EQ(Stacked(), "1001\r\nAUTODL SMALL.ZIP\r\nAUTODL SMALL.ZIP\r\n");
  // Never for the SysOp, user 0.
  platform::RemoveFile(board.Door("UECMDS.1"));
  ctx.userNumber = 0;
  ListFiles(common::PackDateTime(1995, 6, 1, 0, 0, 0), "", "New files since last new files scan");
  EXPECT_FALSE(Exists(board.Door("UECMDS.1")));
}

TEST_F(FileListTest, SeekStopsAtTheListLimit) {
  std::vector<extras::FileRecord> records;
  for (int i = 0; i < 30; ++i) {
    std::string name(1, 'F');
    name.append(std::to_string(i)).append(".ZIP");
    TestFile f = FileNamed(name, static_cast<int16_t>(i % 2));
    f.description = i % 3 == 0 ? "Nice Game" : "A tool with a game inside";
    records.push_back(MakeFileRecord(board, f));
  }
  records.push_back(MakeFileRecord(board, FileNamed("OTHER.ZIP", 0)));
  WriteFileBase(board, records);
  door.SetListLimit(10);
  Load();
  ListFiles(0, "game", "SEEK results for keyword: game");
  std::string seek = ReadFile(board.RepDir() + "NEWFILES.TMP");
  size_t lines = 0;
  for (const std::string& l : SplitLines(seek))
    if (l.starts_with("  F")) ++lines;
  EXPECT_EQ(lines, 10u);
  EXPECT_TRUE(Contains(seek, "\r\n[Break: List limit reached]\r\n\r\n[10 files were listed in all directories]\r\n"
                             "(There might be more files, but listing was stopped)\r\n"));
  EXPECT_TRUE(WasShown("  [Break: List limit reached]"));
  EXPECT_TRUE(Contains(Activity(), "Scanning for keyword GAME"));
  EXPECT_FALSE(Exists(Qwk("NEWFILES.DAT")));
  // The whole list never stops for the list limit.
  ListFiles(0, "", "");
  EXPECT_TRUE(Contains(List(), "[31 files were listed in all directories]"));
  EXPECT_FALSE(Contains(List(), "Break"));

}

// A work disk below half of its free space at the start stops the list after
// the directory in hand, and is the reason given even when the list limit
// was reached in it.
TEST_F(FileListTest, FullWorkDiskStopsTheList) {
  TestFile mine = FileNamed("MYGAME.ZIP", -1);
  mine.receiver = 1;
  WriteFileBase(board, {MakeFileRecord(board, mine), MakeFileRecord(board, FileNamed("GAME.ZIP", 0))});
  door.SetListLimit(1);
  Load();
  ctx.config.spaceMonitor = true;
  ctx.workDriveFree = UINT64_MAX;
  for (bool keyword : {false, true}) {
    ListFiles(0, keyword ? "GAME" : "", "");
    std::string out = ReadFile(keyword ? board.RepDir() + "NEWFILES.TMP" : Qwk("NEWFILES.DAT"));
    EXPECT_TRUE(Contains(out, "Private files listed: 1\r\n")) << keyword;
    EXPECT_FALSE(Contains(out, "[Uploads]"));
    EXPECT_TRUE(Contains(out, "\r\n\r\n[Break: Out of disk space]\r\n\r\n[1 files were listed in all directories]\r\n"
                              "(There might be more files, but listing was stopped)\r\n"));
  }
  EXPECT_TRUE(WasShown("  [Break: Out of disk space]"));
  EXPECT_FALSE(WasShown("List limit"));
}

}  // namespace
