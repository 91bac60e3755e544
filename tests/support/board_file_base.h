// File base and bulletins of a test board: fildir, filind and filfat written
// byte-exact into the board's data directory, and files on disk for them.
#pragma once

#include <string>
#include <vector>

#include "common/dates.h"
#include "extras/file_base.h"
#include "tests/support/board.h"

namespace zelk::testing {

struct TestFile {
  std::string name;
  int16_t directory = 0;
  int32_t size = 1000;
  common::Stamp uploaded{95, 3, 1, 12, 0, 0};
  std::string description = "A file";
  int16_t conference = 0;
  int16_t uploader = 2;
  int16_t receiver = -1;
  uint8_t released = 1;
  uint16_t info = 0;
  uint8_t notify = 0;
  int32_t downloads = 0;
  std::string path;  // empty: the board's upload directory + name
};

inline TestFile FileNamed(std::string name, int16_t directory = 0, int32_t size = 1000) {
  TestFile f;
  f.name = std::move(name);
  f.directory = directory;
  f.size = size;
  return f;
}

extras::FileRecord MakeFileRecord(const Board& board, const TestFile& file);

// A directory table for records laid out as blocks (records before tailFrom,
// each directory's records one after the other) and an unordered tail from
// tailFrom on. Directories without records have -1 everywhere.
extras::FileDirTable LayoutTable(const std::vector<extras::FileRecord>& records, size_t tailFrom);

// Writes fildir and filind for the records and filfat for the table.
void WriteFileBase(const Board& board, const std::vector<extras::FileRecord>& records,
                   const extras::FileDirTable& table);
// Same, with LayoutTable(records, records.size()) (no tails).
void WriteFileBase(const Board& board, const std::vector<extras::FileRecord>& records);

// A file of the given size in the board's upload directory (the path that
// MakeFileRecord gives by default).
void PutUploadedFile(const Board& board, const std::string& name, size_t size);

// A record as read back from fildir.
extras::FileRecord ReadBackRecord(const Board& board, size_t number);

}  // namespace zelk::testing
