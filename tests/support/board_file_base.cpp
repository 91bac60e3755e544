/*
 * Makes the file base of a test board: records from short descriptions, the directory table that
 * finds them, and the three files that hold it all. A record's position in the vector is its
 * number throughout, in fildir, in filind and in the table. MakeFileRecord only describes a file;
 * PutUploadedFile makes the one on disk.
 */
#include "tests/support/board_file_base.h"

#include <fstream>

#include "common/text.h"
#include "hostdata/user_base.h"
#include "tests/support/temp_dir.h"

namespace zelk::testing {

extras::FileRecord MakeFileRecord(const Board& board, const TestFile& f) {
  extras::FileRecord r;
  // Gives each byte from kRest on its own offset, modulo 256 (offset 300 holds 44), so a lost or
  // shifted byte shows in a comparison.
  for (size_t i = extras::fil::kRest; i < extras::kFileRecordSize; ++i) r.raw[i] = static_cast<uint8_t>(i);
  r.SetName(f.name);
  r.SetPath(f.path.empty() ? board.root.path + "/upload/" + f.name : f.path);
  r.SetDescription(f.description);
  r.SetUploaded(f.uploaded);
  r.SetSize(f.size);
  r.SetUploader(f.uploader);
  r.SetReceiver(f.receiver);
  r.SetDownloads(f.downloads);
  r.SetDirectory(f.directory);
  r.SetConference(f.conference);
  r.SetReleased(f.released);
  r.SetInfoMessage(f.info);
  r.SetNotify(f.notify);
  return r;
}

// Last is simply overwritten, so a directory's records before tailFrom must stand together.
// Directories 0, 0, 1, 0 with tailFrom 3 give directory 0 first 0, last 1 and tail 3, and
// directory 1 first and last 2 with no tail.
extras::FileDirTable LayoutTable(const std::vector<extras::FileRecord>& records, size_t tailFrom) {
  extras::FileDirTable t;
  for (int j = -1; j <= 255; ++j) {
    t.SetFirst(j, -1);
    t.SetLast(j, -1);
    t.SetTail(j, -1);
  }
  for (size_t n = 0; n < records.size(); ++n) {
    int j = records[n].Directory();
    int32_t number = static_cast<int32_t>(n);
    if (n < tailFrom) {
      if (t.First(j) < 0) t.SetFirst(j, number);
      t.SetLast(j, number);
    } else if (t.Tail(j) < 0) {
      t.SetTail(j, number);
    }
  }
  return t;
}

void WriteFileBase(const Board& board, const std::vector<extras::FileRecord>& records,
                   const extras::FileDirTable& table) {
  std::string dir, index;
  for (const auto& r : records) {
    dir.append(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
    // Hashed in upper case, so the case of a name does not matter, and stored low byte first:
    // 0x1234 becomes 34 12.
    uint16_t h = hostdata::FileNameHash(common::UpperText(r.Name()));
    index += static_cast<char>(h & 0xFF);
    index += static_cast<char>(h >> 8);
  }
  WriteFile(board.Data("fildir"), dir);
  WriteFile(board.Data("filind"), index);
  WriteFile(board.Data("filfat"), std::string(reinterpret_cast<const char*>(table.raw.data()), table.raw.size()));
}

void WriteFileBase(const Board& board, const std::vector<extras::FileRecord>& records) {
  WriteFileBase(board, records, LayoutTable(records, records.size()));
}

void PutUploadedFile(const Board& board, const std::string& name, size_t size) {
  std::string bytes(size, 'x');
  // The alphabet over and over, so that a missing or displaced piece changes the content.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  WriteFile(board.root.path + "/upload/" + name, bytes);
}

// Numbers count from 0 and must be below the count of records in fildir.
extras::FileRecord ReadBackRecord(const Board& board, size_t number) {
  std::string dir = ReadFile(board.Data("fildir"));
  extras::FileRecord r;
  std::copy_n(dir.data() + number * extras::kFileRecordSize, extras::kFileRecordSize,
              reinterpret_cast<char*>(r.raw.data()));
  return r;
}

}  // namespace zelk::testing
