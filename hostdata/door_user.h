// The door's own record per caller in ZELKUSER.DAT.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"
#include "hostdata/limit_slots.h"

namespace zelk::hostdata {

inline constexpr size_t kDoorUserRecordSize = 137;

namespace door {
inline constexpr size_t kId = 0;                // 32-bit, the key
inline constexpr size_t kLastFileScan = 4;      // packed date-time
inline constexpr size_t kRefresh = 8;           // 8-bit
inline constexpr size_t kReaderFlags = 9;       // 8-bit: what the caller's reader is known to speak
inline constexpr size_t kLastRun = 10;          // packed date-time
inline constexpr size_t kLastRepTime = 14;      // packed date-time
inline constexpr size_t kLimits = 18;           // 16 x 32-bit signed
inline constexpr size_t kFileTypes = 86;        // bit n - 1 for QWK file type n
inline constexpr size_t kNewFiles = 87;         // 8-bit
inline constexpr size_t kBulletins = 88;        // 8-bit: 0 off, 1 ASCII, 2 ANSI
inline constexpr size_t kFullConference = 93;   // 8-bit
inline constexpr size_t kListLimit = 94;        // 16-bit unsigned
inline constexpr size_t kStatistics = 96;       // 8-bit
inline constexpr size_t kLastBulletinScan = 97; // packed date-time
}  // namespace door

static_assert(door::kLimits + 4 * kLimitSlots == 82);
static_assert(door::kLastBulletinScan + 4 + 36 == kDoorUserRecordSize);

// Bits of the reader flags. QWKE: a reply packet of the caller showed the
// reader's QWKE lines or a TODOOR.EXT; downloads then carry whole names and
// subjects as QWKE lines.
inline constexpr uint8_t kReaderQwke = 0x01;

// Standard QWK file types (bits of the file-types byte).
inline constexpr uint8_t kTypeIndexFiles = 0x01;
inline constexpr uint8_t kTypeDoorId = 0x02;
inline constexpr uint8_t kTypeSessionLog = 0x04;
inline constexpr uint8_t kTypeWelcome = 0x08;
inline constexpr uint8_t kTypeNews = 0x10;
inline constexpr uint8_t kTypeGoodbye = 0x20;
inline constexpr uint8_t kTypeSeven = 0x40;

struct DoorUserRecord {
  std::array<uint8_t, kDoorUserRecordSize> raw{};

  int32_t Id() const { return common::GetS32(&raw[door::kId]); }
  void SetId(int32_t v) { common::Put32(&raw[door::kId], static_cast<uint32_t>(v)); }
  uint32_t LastFileScan() const { return common::Get32(&raw[door::kLastFileScan]); }
  void SetLastFileScan(uint32_t v) { common::Put32(&raw[door::kLastFileScan], v); }
  uint8_t Refresh() const { return raw[door::kRefresh]; }
  void SetRefresh(uint8_t v) { raw[door::kRefresh] = v; }
  uint8_t ReaderFlags() const { return raw[door::kReaderFlags]; }
  void SetReaderFlags(uint8_t v) { raw[door::kReaderFlags] = v; }
  bool ReaderSpeaksQwke() const { return (raw[door::kReaderFlags] & kReaderQwke) != 0; }
  uint32_t LastRun() const { return common::Get32(&raw[door::kLastRun]); }
  void SetLastRun(uint32_t v) { common::Put32(&raw[door::kLastRun], v); }
  uint32_t LastRepTime() const { return common::Get32(&raw[door::kLastRepTime]); }
  void SetLastRepTime(uint32_t v) { common::Put32(&raw[door::kLastRepTime], v); }
  static constexpr size_t LimitOffset(int slot) { return door::kLimits + 4 * static_cast<size_t>(slot); }
  int32_t Limit(int slot) const { return common::GetS32(&raw[LimitOffset(slot)]); }
  void SetLimit(int slot, int32_t v) { common::Put32(&raw[LimitOffset(slot)], static_cast<uint32_t>(v)); }
  uint8_t FileTypes() const { return raw[door::kFileTypes]; }
  void SetFileTypes(uint8_t v) { raw[door::kFileTypes] = v; }
  bool WantsFileType(uint8_t bit) const { return (raw[door::kFileTypes] & bit) != 0; }
  uint8_t NewFiles() const { return raw[door::kNewFiles]; }
  void SetNewFiles(uint8_t v) { raw[door::kNewFiles] = v; }
  uint8_t Bulletins() const { return raw[door::kBulletins]; }
  void SetBulletins(uint8_t v) { raw[door::kBulletins] = v; }
  uint8_t FullConference() const { return raw[door::kFullConference]; }
  void SetFullConference(uint8_t v) { raw[door::kFullConference] = v; }
  uint16_t ListLimit() const { return common::Get16(&raw[door::kListLimit]); }
  void SetListLimit(uint16_t v) { common::Put16(&raw[door::kListLimit], v); }
  uint8_t Statistics() const { return raw[door::kStatistics]; }
  void SetStatistics(uint8_t v) { raw[door::kStatistics] = v; }
  uint32_t LastBulletinScan() const { return common::Get32(&raw[door::kLastBulletinScan]); }
  void SetLastBulletinScan(uint32_t v) { common::Put32(&raw[door::kLastBulletinScan], v); }
};

static_assert(sizeof(DoorUserRecord::raw) == kDoorUserRecordSize);

}  // namespace zelk::hostdata
