// The file base of a test board: fildir, filind and filfat written straight
// into the data directory (use only while no run is going on).
#pragma once

#include <cstdint>
#include <string>

#include "extras/file_base.h"
#include "tests/support/board.h"

namespace zelk::testing {

// A released file of directory dir in conference 0, uploaded by user 1 at
// the stamp, with its path in the board's upload directory.
extras::FileRecord BoardFileRecord(const Board& board, const std::string& name, int16_t dir = 0,
                                   int32_t size = 1000, const std::string& description = "A file",
                                   common::Stamp uploaded = {120, 6, 1, 12, 0, 0});
// Appends the record to fildir and its name hash to filind; its number.
int32_t AddBoardFile(const Board& board, const extras::FileRecord& record);
// Empty fildir and filind, a filfat with every table entry -1.
void WriteEmptyFileBase(const Board& board);
void WriteFileDirTable(const Board& board, const extras::FileDirTable& table);

}  // namespace zelk::testing
