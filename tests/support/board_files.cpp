/*
 * Writes a board's file base directly, without running the door. A test makes a record with
 * BoardFileRecord, changes it if it likes, and hands it to AddBoardFile, which appends to fildir
 * and filind together so that entry n of the index belongs to record n of the directory.
 * WriteEmptyFileBase leaves both empty, so it has to come before the first record is added.
 */
#include "tests/support/board_files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/text.h"
#include "hostdata/user_base.h"

namespace zelk::testing {
namespace {

void Append(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) throw std::runtime_error("append " + path);
}

}  // namespace

extras::FileRecord BoardFileRecord(const Board& board, const std::string& name, int16_t dir, int32_t size,
                                   const std::string& description, common::Stamp uploaded) {
  extras::FileRecord r;
  r.SetName(name);
  r.SetPath(board.root.path + "/upload/" + name);
  r.SetDescription(description);
  r.SetUploaded(uploaded);
  r.SetSize(size);
  r.SetUploader(1);
  r.SetReceiver(-1);
  r.SetDownloads(0);
  r.SetDirectory(dir);
  r.SetConference(0);
  r.SetReleased(1);
  return r;
}

int32_t AddBoardFile(const Board& board, const extras::FileRecord& record) {
  std::string fildir = board.Data("fildir");
  // The size is taken before the append, so the first record gets number 0.
  int32_t n = std::filesystem::exists(fildir)
                  ? static_cast<int32_t>(std::filesystem::file_size(fildir) / extras::kFileRecordSize)
                  : 0;
  Append(fildir, record.raw.data(), record.raw.size());
  uint16_t hash = hostdata::FileNameHash(common::UpperText(record.Name()));
  // Low byte first whatever the host's byte order: a hash of 0x1234 is stored as 34 12.
  uint8_t bytes[2] = {static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8)};
  Append(board.Data("filind"), bytes, 2);
  return n;
}

void WriteEmptyFileBase(const Board& board) {
  WriteFile(board.Data("fildir"), "");
  WriteFile(board.Data("filind"), "");
  extras::FileDirTable table;
  table.raw.fill(0xFF);
  WriteFileDirTable(board, table);
}

void WriteFileDirTable(const Board& board, const extras::FileDirTable& table) {
  WriteFile(board.Data("filfat"), std::string(table.raw.begin(), table.raw.end()));
}

}  // namespace zelk::testing
