// The packet's index files: <conf>.NDX per conference and PERSONAL.NDX.
//
// An entry is 5 bytes: the number of the message's header block in
// MESSAGES.DAT (counted from 1) as a Microsoft Binary Format single, then the
// conference number's low 8 bits. Index files are a convenience for the
// reader: every failure to open or write them is passed over silently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace zelk::qwk {

inline constexpr size_t kIndexEntrySize = 5;
// Entries the grab gathers before it appends them to the conference's file.
inline constexpr size_t kIndexBatch = 800;

using IndexEntry = std::array<uint8_t, kIndexEntrySize>;

// The MBF single of a whole number.
std::array<uint8_t, 4> LongToMbf(int32_t value);
// The value of an MBF single, cut to a whole number (for readers and tests).
int32_t MbfToLong(const uint8_t* mbf);

IndexEntry MakeIndexEntry(int32_t block, uint8_t conf);

// "000.NDX" for conference 0, "012.NDX", "200.NDX".
std::string IndexFileName(int conf);
inline constexpr const char* kPersonalIndexName = "PERSONAL.NDX";

// Appends count entries (5 bytes each) to the conference's index file in
// qwkDir, creating it when it does not exist.
void AppendIndexEntries(const std::string& qwkDir, const uint8_t* entries, uint8_t conf, uint16_t count);

// Appends one entry to PERSONAL.NDX in qwkDir, opened with the given deny
// mode and created when it does not exist.
void AppendPersonalEntry(const std::string& qwkDir, const IndexEntry& entry, platform::Deny deny);

}  // namespace zelk::qwk
