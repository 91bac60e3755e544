/*
 * Tests the listing of ZIP and LZH archives and the reading of ARJ members, mostly on archives
 * that helpers build byte by byte in memory. Because the helpers fix every field, a test can cut
 * or overwrite the bytes at a known offset and state how many members must survive. Further tests
 * go through real files, sharing locks and the file base, and two run the zip and arj programs to
 * compare with archives made elsewhere. In the listing calls a count of -1 means failure, while 0
 * is an archive with nothing to list.
 */
#include "extras/archive_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "extras/file_base.h"
#include "platform/files.h"
#include "rep/reply_journal.h"
#include "session/session_context.h"
#include "tests/support/board.h"
#include "tests/support/temp_dir.h"

namespace zelk::extras {
namespace {

using Bytes = std::string;

// Low byte first, as all three archive formats store numbers; bits above the lowest 16 are
// dropped.
void Add16(Bytes& b, uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so 0x04034B50 comes out as the bytes 50 4B 03 04, "PK" and two more.
void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}

// Packs years since 1980 from bit 9, the month from bit 5 and the day below it: 1 March 1995 is 15
// << 9 | 3 << 5 | 1 = 0x1E61. Years before 1980 do not fit.
constexpr uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// One ZIP member. The extra field is written to both the local and the central header, the comment
// to the central one only.
struct Member {
  std::string name;
  uint16_t date;
  std::string data;
  std::string extra = "";
  std::string comment = "";
};

// A stored (uncompressed) ZIP archive in the standard layout.
Bytes ZipBytes(const std::vector<Member>& members) {
  Bytes local, central;
  for (const Member& m : members) {
    // Taken before this member is appended: the central header below must point at the start of
    // the local header.
    uint32_t offset = static_cast<uint32_t>(local.size());
    Add32(local, 0x04034B50);
    Add16(local, 10);  // version needed
    Add16(local, 0);   // flags
    Add16(local, 0);   // stored
    Add16(local, 0);   // time
    Add16(local, m.date);
    Add32(local, 0);  // crc (not checked)
    Add32(local, static_cast<uint32_t>(m.data.size()));
    Add32(local, static_cast<uint32_t>(m.data.size()));
    Add16(local, static_cast<uint32_t>(m.name.size()));
    Add16(local, static_cast<uint32_t>(m.extra.size()));
    // A local entry is 30 fixed bytes, then name, extra field and data. The malformed cases count
    // their offsets from this.
    local += m.name + m.extra + m.data;

    Add32(central, 0x02014B50);
    Add16(central, 20);
    Add16(central, 10);
    Add16(central, 0);
    Add16(central, 0);
    Add16(central, 0);
    Add16(central, m.date);
    Add32(central, 0);
    Add32(central, static_cast<uint32_t>(m.data.size()));
    Add32(central, static_cast<uint32_t>(m.data.size()));
    Add16(central, static_cast<uint32_t>(m.name.size()));
    Add16(central, static_cast<uint32_t>(m.extra.size()));
    Add16(central, static_cast<uint32_t>(m.comment.size()));
    Add16(central, 0);  // disk
    Add16(central, 0);  // internal attributes
    Add32(central, 0);  // external attributes
    Add32(central, offset);
    // 46 fixed bytes come before the name here, against 30 in the local header.
    central += m.name + m.extra + m.comment;
  }
  Bytes end;
  Add32(end, 0x06054B50);
  Add16(end, 0);
  Add16(end, 0);
  Add16(end, static_cast<uint32_t>(members.size()));
  Add16(end, static_cast<uint32_t>(members.size()));
  // Size of the central directory, then its offset, which equals the length of the local part
  // because that part comes first.
  Add32(end, static_cast<uint32_t>(central.size()));
  Add32(end, static_cast<uint32_t>(local.size()));
  Add16(end, 0);
  return local + central + end;
}

// One level-0 LZH header and its data; the archive ends with a 0 byte.
Bytes LzhMember(const std::string& name, uint16_t date, const std::string& data) {
  Bytes h;
  h += '\0';  // size, set below
  h += '\0';  // checksum (not checked)
  h += "-lh0-";
  Add32(h, static_cast<uint32_t>(data.size()));
  Add32(h, static_cast<uint32_t>(data.size()));
  Add16(h, 0);  // time
  Add16(h, date);
  h += '\x20';  // attribute
  h += '\0';    // level
  h += static_cast<char>(name.size());
  h += name;
  Add16(h, 0);  // crc
  // The size byte leaves out itself and the checksum. With 22 bytes before the name and 2 after
  // it, "A.TXT" makes a header of 29 bytes and a size of 27. One byte holds this for names of up
  // to 233 characters.
  h[0] = static_cast<char>(h.size() - 2);
  return h + data;
}

struct Listing {
  int count;
  std::string lines;
};

// Runs the lister over the bytes in place and returns both its count and the text it produced, so
// a test can check that they agree.
Listing List(const Bytes& bytes, int type) {
  Listing l{0, ""};
  l.count = ListArchiveBytes(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), type, l.lines);
  return l;
}

TEST(ArchiveMemberLine, NameColumnsThenDate) {
  // The name is padded or cut to 15 columns and the date follows with no separator, so a name that
  // fills the columns touches the day.
  EXPECT_EQ(ArchiveMemberLine("FILE.TXT", DosDate(1995, 3, 1)), "FILE.TXT       01.03.95\r\n");
  EXPECT_EQ(ArchiveMemberLine("ABCDEFGHIJKLMNOPQ", DosDate(1989, 12, 31)), "ABCDEFGHIJKLMNO31.12.89\r\n");
  // The year counts from 1900 with at least two digits.
  EXPECT_EQ(ArchiveMemberLine("A", DosDate(2004, 7, 9)), "A              09.07.104\r\n");
  // A stored name cannot break the listing into extra lines.
  EXPECT_EQ(ArchiveMemberLine("X\r\nFAKE", DosDate(1995, 1, 1)), "X??FAKE        01.01.95\r\n");
}

TEST(ListArchiveZip, ListsEveryMemberWithoutItsDirectory) {
  // The second member's extra field and comment have to be stepped over by their lengths to reach
  // the third. Both kinds of slash end a directory part.
  Bytes zip = ZipBytes({{"README.TXT", DosDate(1995, 3, 1), "hello"},
                        {"DIR/SUB/FILE.TXT", DosDate(1994, 11, 20), "x", "\x01\x02\x04\x00zzzz", "a comment"},
                        {"src\\main.c", DosDate(1996, 1, 2), ""}});
  Listing l = List(zip, kZipArchive);
  EXPECT_EQ(l.count, 3);
  EXPECT_EQ(l.lines,
            "README.TXT     01.03.95\r\n"
            "FILE.TXT       20.11.94\r\n"
            "main.c         02.01.96\r\n");
}

TEST(ListArchiveLzh, ListsNamesUpperCasedAndCut) {
  // Upper-casing covers more than ASCII: byte 0x85 becomes a plain A and 0x94 becomes 0x99. Names
  // are cut to 12 characters but still padded to 15, and an empty name is shown as <DIR>.
  Bytes lzh = LzhMember("readme.txt", DosDate(1995, 3, 1), "hello") +
              LzhMember("d\\\x85ng\x94m.doc", DosDate(1993, 6, 15), "abc") +
              LzhMember("averylongname_20.txt", DosDate(1992, 2, 29), "") +
              LzhMember("", DosDate(1991, 1, 1), "") + Bytes(1, '\0');
  Listing l = List(lzh, kLzhArchive);
  EXPECT_EQ(l.count, 4);
  EXPECT_EQ(l.lines,
            "README.TXT     01.03.95\r\n"
            "ANG\x99M.DOC      15.06.93\r\n"
            "AVERYLONGNAM   29.02.92\r\n"
            "<DIR>          01.01.91\r\n");
}

TEST(ListArchiveLzh, EndsWithoutEndMarkerAndOnTruncatedHeader) {
  // Running out of bytes is a normal end for LZH, so a missing end marker changes nothing.
  Bytes two = LzhMember("A.TXT", DosDate(1995, 1, 1), "aa") + LzhMember("B.TXT", DosDate(1995, 1, 2), "bb");
  Listing noMarker = List(two, kLzhArchive);
  EXPECT_EQ(noMarker.count, 2);

  // The last header is cut inside its name: the members before it count.
  Bytes cut = two + LzhMember("CCCCCCCC.TXT", DosDate(1995, 1, 3), "").substr(0, 26);
  Listing truncated = List(cut, kLzhArchive);
  EXPECT_EQ(truncated.count, 2);
  EXPECT_EQ(truncated.lines, noMarker.lines);

  // A final member of an empty file with a short name reads fewer than 34
  // bytes and is still complete.
  Bytes shortLast = two + LzhMember("C", DosDate(1995, 1, 3), "");
  // This header takes 22 bytes, 1 for the name and 2 for the CRC: 25 in all, with no data after
  // it.
  EXPECT_EQ(List(shortLast, kLzhArchive).count, 3);
}

// One damaged archive and the count expected from it: -1 when the archive is refused, otherwise
// the members listed before the damage.
struct MalformedCase {
  const char* what;
  Bytes bytes;
  int type;
  int count;
};

// Overwrites bytes without moving the rest, so other offsets stay valid. The patch must lie wholly
// inside the bytes, or the string would grow.
Bytes Patched(Bytes b, size_t at, const Bytes& with) {
  b.replace(at, with.size(), with);
  return b;
}

Bytes Le32(uint32_t v) {
  Bytes b;
  Add32(b, v);
  return b;
}

TEST(ListArchive, MalformedArchives) {
  Bytes zip3 = ZipBytes({{"A.TXT", DosDate(1995, 1, 1), "aaaa"},
                         {"B.TXT", DosDate(1995, 1, 2), "bbbb"},
                         {"C.TXT", DosDate(1995, 1, 3), "cccc"}});
  // Each local entry is 30 + 5 + 4 = 39 bytes, so the central directory starts at 117. Its headers
  // are 46 + 5 = 51 bytes each, which puts the third at central + 102.
  size_t central = 3 * (30 + 5 + 4);
  Bytes end = ZipBytes({});
  // Each member takes 29 header bytes and 2 data bytes, so the second starts at 31.
  Bytes lzh = LzhMember("A.TXT", DosDate(1995, 1, 1), "aa") + LzhMember("B.TXT", DosDate(1995, 1, 2), "bb");
  // Damage among the local ZIP entries gives -1, but damage in the central directory keeps the
  // members already listed. Offset 18 is the first member's compressed size, and 39 is where the
  // second local header starts. In LZH the packed size is at 7. 0xFFFFFFE3 is -29 as a signed
  // number, which would cancel the 29-byte header and leave a reader on the same member forever;
  // unsigned, it merely points past the end. The cut at 31 + 13 stops short of the name length, at
  // offset 21 of the header.
  std::vector<MalformedCase> cases = {
      {"empty file, zip", "", kZipArchive, -1},
      {"empty file, lzh", "", kLzhArchive, 0},
      {"zip of only an end record", end, kZipArchive, -1},
      {"zip cut inside a local header", zip3.substr(0, 50), kZipArchive, -1},
      {"zip cut inside the data", zip3.substr(0, central - 2), kZipArchive, -1},
      {"zip compressed size past the end", Patched(zip3, 18, Le32(0xFFFFFFFF)), kZipArchive, -1},
      {"zip with garbage after a member", Patched(zip3, 39, "XXXX"), kZipArchive, -1},
      {"zip cut inside the central directory", zip3.substr(0, central + 46 + 5 + 20), kZipArchive, 1},
      {"zip central name past the end", zip3.substr(0, central + 46 + 2), kZipArchive, 0},
      {"zip with fewer central headers", Patched(zip3, central + 2 * 51, "PK\x05\x06"), kZipArchive, 2},
      {"zip with more central headers than local ones", zip3.substr(0, 78) + zip3.substr(central), kZipArchive, 2},
      {"zip that starts with its central directory", zip3.substr(central), kZipArchive, 0},
      {"lzh first header size 0", Bytes(40, '\0'), kLzhArchive, 0},
      {"lzh compressed size past the end", Patched(lzh, 7, Le32(0xFFFFFFF0)), kLzhArchive, 1},
      {"lzh step of zero if sizes were signed", Patched(lzh, 7, Le32(0xFFFFFFE3)), kLzhArchive, 1},
      {"lzh header cut before its name length", lzh.substr(0, 31 + 13), kLzhArchive, 1},
      {"lzh one lone byte", "\x05", kLzhArchive, 0},
      {"unknown type", zip3, 3, -1},
      {"type 0", zip3, 0, -1},
  };
  for (const MalformedCase& c : cases) {
    Listing l = List(c.bytes, c.type);
    EXPECT_EQ(l.count, c.count) << c.what;
    // One line for each counted member; a refused archive must leave the text empty, hence the
    // floor of 0.
    long lines = std::count(l.lines.begin(), l.lines.end(), '\n');
    EXPECT_EQ(lines, std::max(c.count, 0)) << c.what;
  }
}

// A ZIP as the zip program writes it, read from disk into an output file.
TEST(ListArchiveFile, RealZipIntoTheOutputFile) {
  if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zip program";
  testing::TempDir dir;
  // The touch fixes the date expected for ONE.TXT; the other members carry today's date, so only
  // their names are checked.
  std::string cmd = "cd '" + dir.path +
                    "' && mkdir -p sub/deeper && echo one > ONE.TXT && echo two > sub/deeper/two.dat && "
                    "echo three > sub/THREE && touch -d 1999-12-31 ONE.TXT && "
                    "zip -q -r -X ARC.ZIP ONE.TXT sub";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  platform::File out;
  ASSERT_EQ(platform::CreateFile(out, dir.File("VIEW.TMP"), platform::Deny::All), platform::kDosOk);
  ASSERT_TRUE(out.Write("head\r\n"));
  // Asked for in lower case although the file on disk is ARC.ZIP, so the lookup must ignore case.
  // The output file already holds a line, which the listing must follow and not replace.
  int count = ListArchiveFile(dir.File("arc.zip"), kZipArchive, out);
  out.Close();
  // ONE.TXT, sub/, sub/deeper/, sub/deeper/two.dat, sub/THREE: the directory
  // entries are members too and show an empty name.
  EXPECT_EQ(count, 5);
  std::string text = testing::ReadFile(dir.File("VIEW.TMP"));
  // 6 bytes of "head" and its line end, then one listing line of 15 + 8 + 2 = 25 bytes.
  EXPECT_EQ(text.substr(0, 6 + 25), "head\r\nONE.TXT        31.12.99\r\n");
  EXPECT_NE(text.find("\r\ntwo.dat        "), std::string::npos);
  EXPECT_NE(text.find("\r\nTHREE          "), std::string::npos);
  EXPECT_NE(text.find("\r\n               "), std::string::npos);
}

TEST(ListArchiveFile, FailuresWriteNothing) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("BAD.ZIP"), "not a zip at all, just some text that is long enough");
  platform::File out;
  ASSERT_EQ(platform::CreateFile(out, dir.File("VIEW.TMP"), platform::Deny::All), platform::kDosOk);
  // Three ways to fail: contents that are no ZIP, a file that is not there and an unknown type.
  // The output file stays empty after all of them.
  EXPECT_EQ(ListArchiveFile(dir.File("BAD.ZIP"), kZipArchive, out), -1);
  EXPECT_EQ(ListArchiveFile(dir.File("MISSING.ZIP"), kZipArchive, out), -1);
  EXPECT_EQ(ListArchiveFile(dir.File("BAD.ZIP"), 0, out), -1);
  out.Close();
  EXPECT_EQ(testing::ReadFile(dir.File("VIEW.TMP")), "");
}

TEST(ListArchiveFile, ArchiveHeldForWritingCannotBeListed) {
  testing::TempDir dir;
  Bytes lzh = LzhMember("A.TXT", DosDate(1995, 1, 1), "aa");
  testing::WriteFile(dir.File("A.LZH"), lzh);
  platform::File writer;
  // Both opens happen in this one process, so the denial has to work between two handles and not
  // just between processes.
  ASSERT_EQ(platform::OpenFile(writer, dir.File("A.LZH"), platform::Access::ReadWrite, platform::Deny::All),
            platform::kDosOk);
  platform::File out;
  ASSERT_EQ(platform::CreateFile(out, dir.File("VIEW.TMP"), platform::Deny::All), platform::kDosOk);
  EXPECT_EQ(ListArchiveFile(dir.File("A.LZH"), kLzhArchive, out), -1);
  writer.Close();
  // The same call succeeds once the writer has closed, which shows that the lock alone caused the
  // failure.
  EXPECT_EQ(ListArchiveFile(dir.File("A.LZH"), kLzhArchive, out), 1);
}

// The archive is named by the file base; the name is never a path.
TEST(ListArchive, FindsTheArchiveThroughTheFileBase) {
  testing::Board board;
  testing::InitBoard(board);
  session::ctx.board = std::make_unique<hostdata::MbbsConfig>(board.mbbs);
  // The name on disk differs from the name in the file base, so a listing can only succeed by way
  // of the record's path.
  std::string stored = board.root.File("files_A1.ZIP");
  testing::WriteFile(stored, ZipBytes({{"ONE.TXT", DosDate(1995, 3, 1), "1"}, {"TWO.TXT", DosDate(1995, 3, 2), "2"}}));
  // A valid archive that gets no record: neither its bare name nor its full path may reach it.
  testing::WriteFile(board.root.File("ONDISK.ZIP"), ZipBytes({{"X.TXT", DosDate(1995, 3, 1), "1"}}));
  testing::WriteFile(board.Data("fildir"), "");
  testing::WriteFile(board.Data("filind"), "");
  FileRecord record;
  record.SetName("ARCHIVE1.ZIP");
  record.SetPath(stored);
  ASSERT_LE(stored.size(), 60u);
  // The first record is still found after a second write with -1, so -1 adds a record instead of
  // replacing one.
  WriteFileRecord(*session::ctx.board, record, -1);
  record.SetName("GONE.LZH");
  record.SetPath(board.root.File("GONE.LZH"));
  WriteFileRecord(*session::ctx.board, record, -1);

  platform::File out;
  ASSERT_EQ(platform::CreateFile(out, board.root.File("VIEW.TMP"), platform::Deny::All), platform::kDosOk);
  EXPECT_EQ(ListArchive(*session::ctx.board, "archive1.zip", kZipArchive, out), 2);
  EXPECT_EQ(ListArchive(*session::ctx.board, "ARCHIVE1.ZIPPED", kZipArchive, out), 2);  // cut to 12
  EXPECT_EQ(ListArchive(*session::ctx.board, "", kZipArchive, out), -1);
  EXPECT_EQ(ListArchive(*session::ctx.board, board.root.File("ONDISK.ZIP"), kZipArchive, out), -1);
  EXPECT_EQ(ListArchive(*session::ctx.board, "ONDISK.ZIP", kZipArchive, out), -1);
  EXPECT_EQ(ListArchive(*session::ctx.board, "GONE.LZH", kLzhArchive, out), -1);  // in the base, not on disk
  out.Close();
  // Only the two successful calls left text, one after the other; the four failures added nothing.
  EXPECT_EQ(testing::ReadFile(board.root.File("VIEW.TMP")),
            "ONE.TXT        01.03.95\r\nTWO.TXT        02.03.95\r\n"
            "ONE.TXT        01.03.95\r\nTWO.TXT        02.03.95\r\n");
  session::ctx.board.reset();
}

}  // namespace
}  // namespace zelk::extras

namespace zelk::extras {
namespace {

// An ARJ header: id, size, basic header, its CRC-32, extended headers.
Bytes ArjHeader(uint8_t type, const std::string& name, uint32_t packed, uint32_t original,
                const std::vector<std::string>& extended = {}, bool goodCrc = true, bool terminated = true) {
  // The fixed fields add up to the 30 bytes given in the first one, so the name starts at offset
  // 30. A new field would have to change that number too.
  Bytes basic;
  basic += static_cast<char>(30);  // first_hdr_size
  basic += '\x0B';                 // version
  basic += '\x01';                 // to extract
  basic += '\x02';                 // host OS
  basic += '\x10';                 // flags
  basic += '\x00';                 // method: stored
  basic += static_cast<char>(type);
  basic += '\x00';
  Add32(basic, 0x5A210000);  // time
  Add32(basic, packed);
  Add32(basic, original);
  Add32(basic, 0);  // file CRC
  Add16(basic, 0);  // filespec position
  Add16(basic, 0644);
  Add16(basic, 0);  // chapters
  basic += name;
  // Without the two NULs the header stops right after the name, while its size and CRC still
  // match. That leaves the missing end of the name as the only defect.
  if (terminated) {
    basic += '\0';
    basic += '\0';  // comment
  }
  Bytes h = "\x60\xEA";
  // Counts the basic header alone, without id, size field or CRC: 30 + 5 + 2 = 37 for "P.ARJ".
  Add16(h, static_cast<uint32_t>(basic.size()));
  h += basic;
  uint32_t crc = rep::Crc32(0, std::span(reinterpret_cast<const uint8_t*>(basic.data()), basic.size()));
  // Flipping one bit is enough to make the CRC wrong.
  Add32(h, goodCrc ? crc : crc ^ 1);
  // Each extended header has its own size and CRC; the zero size after the loop ends the list,
  // even when it is empty.
  for (const auto& e : extended) {
    Add16(h, static_cast<uint32_t>(e.size()));
    h += e;
    Add32(h, rep::Crc32(0, std::span(reinterpret_cast<const uint8_t*>(e.data()), e.size())));
  }
  Add16(h, 0);
  return h;
}

// Type 2 marks the header of the archive itself, which must come first and is not returned as a
// member.
Bytes ArjMain() { return ArjHeader(2, "P.ARJ", 0, 0); }
// A basic header size of 0 ends the archive. The length is given because the string contains NULs
// and would otherwise be cut at the first.
Bytes ArjEnd() { return Bytes("\x60\xEA\x00\x00", 4); }

// Runs the reader over bytes in memory and sets whole to its verdict. The members are returned
// even when whole is false.
std::vector<ArjMember> ReadArj(const Bytes& bytes, bool& whole, size_t most = 256) {
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Stands in for a file: it returns fewer bytes than asked near the end and 0 at or past it. The
  // captured span only refers to the bytes, which must outlive the call.
  ArchiveReader read = [data](uint64_t position, std::span<uint8_t> buf) -> long {
    if (position >= data.size()) return 0;
    size_t n = std::min<uint64_t>(buf.size(), data.size() - position);
    std::copy_n(data.data() + position, n, buf.data());
    return static_cast<long>(n);
  };
  std::vector<ArjMember> members;
  whole = ReadArjMembers(read, most, members);
  return members;
}

TEST(ReadArjMembers, EveryMemberWithItsNameTypeAndSizes) {
  // The data after a header is stepped over by its packed size, 5 here, and not by the original
  // size of 9. Types 0 and 1 count as plain files, type 3 does not.
  Bytes arj = ArjMain() + ArjHeader(0, "TESTBBS.MSG", 5, 9, {"ext one", "two"}) + "12345" +
              ArjHeader(3, "SUB", 0, 0) + ArjHeader(1, "a/../B.TXT", 2, 2) + "xy" + ArjEnd();
  bool whole = false;
  std::vector<ArjMember> m = ReadArj(arj, whole);
  ASSERT_TRUE(whole);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].name, "TESTBBS.MSG");
  EXPECT_EQ(m[0].packedSize, 5u);
  EXPECT_EQ(m[0].originalSize, 9u);
  EXPECT_EQ(m[0].dosTime, 0x5A210000u);
  EXPECT_TRUE(m[0].PlainFile());
  EXPECT_EQ(m[1].name, "SUB");
  EXPECT_FALSE(m[1].PlainFile());
  EXPECT_EQ(m[2].name, "a/../B.TXT") << "names come as stored, for the caller to check";
  EXPECT_TRUE(m[2].PlainFile());
}

TEST(ReadArjMembers, StopsOnceMoreThanTheMostAreSeen) {
  Bytes arj = ArjMain();
  for (int i = 0; i < 5; ++i) arj += ArjHeader(0, "F" + std::to_string(i), 0, 0);
  bool whole = false;
  // With a limit of 3 the reader stops at the fourth member, so the caller can tell "too many"
  // from "exactly three". Stopping early still counts as whole.
  EXPECT_EQ(ReadArj(arj + ArjEnd(), whole, 3).size(), 4u);
  EXPECT_TRUE(whole);
  EXPECT_EQ(ReadArj(arj + ArjEnd(), whole, 5).size(), 5u);
  EXPECT_TRUE(whole);
}

TEST(ReadArjMembers, DamagedOrCutArchivesAreNotWhole) {
  Bytes one = ArjHeader(0, "A.TXT", 3, 3) + "abc";
  Bytes noNul = ArjHeader(0, "A.TXT", 0, 0, {}, true, false);
  Bytes huge = "\x60\xEA";
  Add16(huge, 2601);
  huge += Bytes(2601 + 4, 'x');
  Bytes badExtended = ArjHeader(0, "A.TXT", 0, 0, {"ext"});
  // The last two bytes are the zero size that ends the list, so the third from the end is the top
  // byte of the CRC.
  badExtended[badExtended.size() - 3] ^= 1;  // the extended header's CRC
  struct Case {
    const char* name;
    Bytes arj;
  } cases[] = {
      {"not ARJ", "PK\x03\x04 not arj"},
      {"main header only", ArjMain()},
      {"no end header", ArjMain() + one},
      {"a member's data cut short", ArjMain() + ArjHeader(0, "A.TXT", 100, 100) + "abc" + ArjEnd()},
      {"a bad basic header CRC", ArjMain() + ArjHeader(0, "A.TXT", 0, 0, {}, false) + ArjEnd()},
      {"a bad extended header CRC", ArjMain() + badExtended + ArjEnd()},
      {"a name without its NUL", ArjMain() + noNul + ArjEnd()},
      {"a basic header past 2600 bytes", ArjMain() + huge + ArjEnd()},
      {"a main header of another type", ArjHeader(0, "P.ARJ", 0, 0) + one + ArjEnd()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as true, so the reader must clear it itself for the case to pass.
    bool whole = true;
    ReadArj(c.arj, whole);
    EXPECT_FALSE(whole);
  }
}

TEST(ReadArjMembers, ReadsWhatTheArjProgramWrote) {
  testing::TempDir dir;
  std::string cmd = "cd " + dir.path + " && printf hello > TESTBBS.MSG && mkdir -p s && printf x > s/B.TXT" +
                    " && arj a -y p.arj TESTBBS.MSG s/B.TXT >/dev/null 2>&1";
  // This test needs the arj program: if the command fails, the test fails and is not skipped.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  bool whole = false;
  std::vector<ArjMember> m = ReadArj(testing::ReadFile(dir.File("p.arj")), whole);
  ASSERT_TRUE(whole);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].name, "TESTBBS.MSG");
  EXPECT_EQ(m[0].originalSize, 5u);
  // The directory part stays in the name, unlike in the ZIP and LZH listings.
  EXPECT_EQ(m[1].name, "s/B.TXT");
}

}  // namespace
}  // namespace zelk::extras
