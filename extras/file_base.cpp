/*
 * Looks up, reads, writes and books records of the file base. A file has one number, which is both
 * its record in fildir and its hash entry in filind, so changes to a name have to reach both. The
 * functions that touch the disk set the file names, open what they need and leave closing to a
 * scope guard, while file errors go to FatalFileError. Writers finish with fildir before they open
 * filind.
 */
#include "extras/file_base.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "common/text.h"
#include "console/host_files.h"
#include "hostdata/user_base.h"
#include "platform/files.h"

namespace zelk::extras {

using console::FatalFileError;

std::string FildirName(const hostdata::MbbsConfig& board) { return board.DataPath() + "fildir"; }
std::string FilindName(const hostdata::MbbsConfig& board) { return board.DataPath() + "filind"; }
std::string FilfatName(const hostdata::MbbsConfig& board) { return board.DataPath() + "filfat"; }

// fildir gets two file numbers so that a lister can keep one handle open while ReadFileRecord
// opens and closes the other. This also runs while a file is open: FindFile calls ReadFileRecord
// in the middle of reading filind.
void NameFileBaseFiles(const hostdata::MbbsConfig& board) {
  console::SetFileName(console::kFildirFile, FildirName(board));
  console::SetFileName(console::kFildirSecondFile, FildirName(board));
  console::SetFileName(console::kFilindFile, FilindName(board));
  console::SetFileName(console::kFilfatFile, FilfatName(board));
}

int16_t FindFileDir(const hostdata::MbbsConfig& board, std::string_view name) {
  std::string wanted = common::Cut(name, 30);
  // Read as signed 16-bit, so a stored 65535 becomes -1 and means no directories.
  int highest = static_cast<int16_t>(board.HighestFileDir());
  if (highest < 0) return -1;
  for (int d = 0; d <= std::min(highest, hostdata::kMaxFileDir); ++d)
    if (common::UpperText(board.FileDirName(d)) == wanted) return static_cast<int16_t>(d);
  return -1;
}

namespace {
// Counted in hash entries of two bytes, so the buffer takes 8192 bytes.
constexpr size_t kHashBlock = 4096;
}

// Scans filind for the hash of the name and confirms each hit in fildir. After a -1, record may
// still hold the last candidate that was read.
int32_t FindFile(const hostdata::MbbsConfig& board, FileRecord& record, std::string_view name) {
  std::string wanted = common::UpperText(common::Cut(name, 12));
  if (wanted.empty()) return -1;  // only deleted records have the empty name
  uint16_t hash = hostdata::FileNameHash(wanted);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kHashBlock * 2]);
  if (!block) return -1;

  NameFileBaseFiles(board);
  if (!console::OpenHostFile(console::kFilindFile, console::ModeShared))
    FatalFileError(console::kFilindFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilindFile);
  const platform::File& index = console::HostFile(console::kFilindFile);
  for (uint64_t base = 0;;) {
    // base counts entries and the offset counts bytes. A short read advances base by the whole
    // entries only, so an odd last byte is read again with the next block.
    long got = index.ReadAt(base * 2, std::span<uint8_t>(block.get(), kHashBlock * 2));
    if (got < 0) FatalFileError(console::kFilindFile, console::VerbRead);
    size_t entries = static_cast<size_t>(got) / 2;
    if (entries == 0) return -1;
    for (size_t i = 0; i < entries; ++i) {
      // Different names can share a hash, so a hit only nominates a record and the name comparison
      // decides. With base 4096 and i 10 the candidate is record 4106.
      if (common::Get16(&block[2 * i]) != hash) continue;
      int32_t number = static_cast<int32_t>(base + i);
      ReadFileRecord(board, record, number);
      if (common::UpperText(record.Name()) == wanted) return number;
    }
    base += entries;
  }
}

void ReadFileRecord(const hostdata::MbbsConfig& board, FileRecord& record, int32_t number) {
  NameFileBaseFiles(board);
  if (!console::OpenHostFile(console::kFildirFile, console::ModeShared))
    FatalFileError(console::kFildirFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFildirFile);
  // The sign is tested before the cast, which would turn -1 into record 4294967295.
  if (number < 0 || !console::ReadHostRecord(console::kFildirFile, static_cast<uint32_t>(number), record.raw))
    FatalFileError(console::kFildirFile, console::VerbRead);
}

bool BookFileDownload(const hostdata::MbbsConfig& board, int32_t number, std::string_view name, bool takeOffLists, FileRecord& record) {
  NameFileBaseFiles(board);
  {
    if (!console::OpenHostFile(console::kFildirFile, console::ModeUpdate))
      FatalFileError(console::kFildirFile, console::VerbOpen);
    console::HostFileCloser closer(console::kFildirFile);
    FileRecord now;
    if (number < 0 || !console::ReadHostRecord(console::kFildirFile, static_cast<uint32_t>(number), now.raw))
      FatalFileError(console::kFildirFile, console::VerbRead);
    // Numbers can be reused or names removed since the caller looked the file up, so the name is
    // compared again before anything changes.
    if (now.IsDeleted() || common::UpperText(now.Name()) != common::UpperText(name)) return false;
    now.SetDownloads(now.Downloads() + 1);
    // Copied before the name is taken off, so the caller still gets the file's name while the
    // record on disk is marked deleted.
    record = now;
    if (takeOffLists) now.MarkDeleted();
    if (!console::WriteHostRecord(console::kFildirFile, static_cast<uint32_t>(number), now.raw))
      FatalFileError(console::kFildirFile, console::VerbWrite);
    if (!takeOffLists) return true;
  }
  // fildir is closed again here. The entry receives the hash of the empty name, in step with the
  // deleted record; should a wanted name share that hash, FindFile still rejects the record by its
  // name.
  uint8_t hash[2];
  common::Put16(hash, hostdata::FileNameHash(""));
  if (!console::OpenHostFile(console::kFilindFile, console::ModeUpdate))
    FatalFileError(console::kFilindFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilindFile);
  if (!console::WriteHostRecord(console::kFilindFile, static_cast<uint32_t>(number), hash))
    FatalFileError(console::kFilindFile, console::VerbWrite);
  return true;
}

int32_t WriteFileRecord(const hostdata::MbbsConfig& board, const FileRecord& record, int32_t number,
                        void (*numbered)(int32_t number)) {
  NameFileBaseFiles(board);
  {
    if (!console::OpenHostFile(console::kFildirFile, console::ModeUpdate))
      FatalFileError(console::kFildirFile, console::VerbOpen);
    console::HostFileCloser closer(console::kFildirFile);
    // Numbering starts at 0, so the count is the next free number: with 300 records the new one
    // becomes 300. Count and write happen under the same open.
    if (number == -1) {
      int64_t count = console::HostRecordCount(console::kFildirFile);
      if (count < 0) FatalFileError(console::kFildirFile, console::VerbWrite);
      number = static_cast<int32_t>(count);
    }
    if (numbered && number >= 0) numbered(number);
    if (number < 0 || !console::WriteHostRecord(console::kFildirFile, static_cast<uint32_t>(number), record.raw))
      FatalFileError(console::kFildirFile, console::VerbWrite);
  }
  // The index follows the record, because FindFile ends the run when a matching hash leads to a
  // record fildir cannot supply.
  IndexFileRecord(board, record, number);
  return number;
}

void IndexFileRecord(const hostdata::MbbsConfig& board, const FileRecord& record, int32_t number) {
  NameFileBaseFiles(board);
  uint8_t hash[2];
  // The name is hashed in upper case because FindFile hashes the wanted name that way; any other
  // form would leave the file unfindable.
  common::Put16(hash, hostdata::FileNameHash(common::UpperText(record.Name())));
  if (!console::OpenHostFile(console::kFilindFile, console::ModeUpdate))
    FatalFileError(console::kFilindFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilindFile);
  if (number < 0 || !console::WriteHostRecord(console::kFilindFile, static_cast<uint32_t>(number), hash))
    FatalFileError(console::kFilindFile, console::VerbWrite);
}

int32_t FileRecordCount(const hostdata::MbbsConfig& board) {
  NameFileBaseFiles(board);
  if (!console::OpenHostFile(console::kFildirFile, console::ModeShared))
    FatalFileError(console::kFildirFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFildirFile);
  int64_t count = console::HostRecordCount(console::kFildirFile);
  if (count < 0) FatalFileError(console::kFildirFile, console::VerbRead);
  return static_cast<int32_t>(count);
}

void ReadFileDirTable(const hostdata::MbbsConfig& board, FileDirTable& table) {
  NameFileBaseFiles(board);
  if (!console::OpenHostFile(console::kFilfatFile, console::ModeShared))
    FatalFileError(console::kFilfatFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilfatFile);
  // The whole table is a single record, number 0, read in one go.
  if (!console::ReadHostRecord(console::kFilfatFile, 0, table.raw))
    FatalFileError(console::kFilfatFile, console::VerbRead);
}

}  // namespace zelk::extras
