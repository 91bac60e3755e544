// CONTROL.DAT, DOOR.ID and the board's standard screens in the packet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::qwk {

inline constexpr const char* kControlDatName = "CONTROL.DAT";
inline constexpr const char* kDoorIdName = "DOOR.ID";
inline constexpr const char* kReaderAreasName = "TOREADER.EXT";
inline constexpr const char* kWelcomeName = "ZELKWELC.TXT";
inline constexpr const char* kNewsName = "ZELKNEWS.TXT";
inline constexpr const char* kGoodbyeName = "ZELKGBYE.TXT";

// The standard QWK file types the caller wants (hostdata::kType* bits); none
// without a door user record.
uint8_t WantedFileTypes();

// Writes CONTROL.DAT anew with the message count, and TOREADER.EXT, the
// conferences with their flags for QWKE readers; the first call of a run
// also copies the standard files the caller wants.
void WriteControlDat(uint32_t messages);
// Writes DOOR.ID when the caller wants it.
void WriteDoorId();

}  // namespace zelk::qwk
