// The door user file: ZELKUSER.DAT (137-byte records, only ever appended)
// and ZELKUSER.IDX (the low byte of each record's id), in the door
// directory.
#pragma once

#include <cstdint>

#include "hostdata/door_config.h"
#include "hostdata/door_user.h"

namespace zelk::hostdata {

inline constexpr const char* kDoorUserDatName = "ZELKUSER.DAT";
inline constexpr const char* kDoorUserIdxName = "ZELKUSER.IDX";
// Gives the numbered files 13, 14 and 15 their names.
void NameDoorUserFiles();

inline uint8_t DoorUserHash(int32_t id) { return static_cast<uint8_t>(id); }

// The record number of the caller with that id, the record read; -1 when
// there is none.
int32_t FindDoorUser(int32_t id, DoorUserRecord& record);
// A new record with the defaults, limits from the door configuration.
void NewDoorUser(const DoorConfig& config, int32_t id, DoorUserRecord& record);
// Appends record and hash byte; the new record number.
int32_t AppendDoorUser(const DoorUserRecord& record);
void WriteDoorUser(int32_t r, const DoorUserRecord& record);

// Now as a packed DOS date-time.
uint32_t PackedNow();

}  // namespace zelk::hostdata
