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

// Standard QWK file types wanted by the caller (door user record offset 86).
inline constexpr uint8_t kWantIndexFiles = 0x01;
inline constexpr uint8_t kWantDoorId = 0x02;
inline constexpr uint8_t kWantSessionLog = 0x04;
inline constexpr uint8_t kWantWelcome = 0x08;
inline constexpr uint8_t kWantNews = 0x10;
inline constexpr uint8_t kWantGoodbye = 0x20;
uint8_t WantedFileTypes();

// Writes CONTROL.DAT anew with the message count, and TOREADER.EXT, the
// conferences with their flags for QWKE readers; the first call of a run
// also copies the standard files the caller wants.
void WriteControlDat(uint32_t messages);
// Writes DOOR.ID when the caller wants it.
void WriteDoorId();

}  // namespace zelk::qwk
