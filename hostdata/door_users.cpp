/*
 * Keeps the door's caller records, using an index of one byte per record to narrow down which
 * records to read. Byte r of the index belongs to record r of the user file, so both must be
 * written at the same position. FindDoorUser yields a record number or -1; for an unknown caller
 * NewDoorUser fills a record in memory and AppendDoorUser stores it. WriteDoorUser takes the
 * number that either lookup or append returned. File failures go to FatalFileError instead of a
 * return value.
 */
#include "hostdata/door_users.h"

#include <new>
#include <vector>

#include "console/host_files.h"
#include "platform/clock.h"

namespace zelk::hostdata {

using console::FatalFileError;

// The data file goes by two numbers: kDoorUserFile for whole records by record number,
// kDoorUserByteFile for reads at a byte offset.
void NameDoorUserFiles() {
  console::SetFileName(console::kDoorUserFile, kDoorUserDatName);
  console::SetFileName(console::kDoorIndexFile, kDoorUserIdxName);
  console::SetFileName(console::kDoorUserByteFile, kDoorUserDatName);
}

uint32_t PackedNow() { return platform::PackDos(platform::Now()); }

int32_t FindDoorUser(int32_t id, DoorUserRecord& record) {
  NameDoorUserFiles();
  const uint8_t h = DoorUserHash(id);
  std::vector<uint8_t> index;
  {
    if (!console::OpenHostFile(console::kDoorIndexFile, console::ModeShared))
      FatalFileError(console::kDoorIndexFile, console::VerbOpen);
    console::HostFileCloser closer(console::kDoorIndexFile);
    const platform::File& file = console::HostFile(console::kDoorIndexFile);
    // The whole index in one read; there is no 64 KB ceiling on it.
    int64_t n = file.Size();
    // The steps below count on FatalFileError not returning: a negative n would become a huge size
    // in the resize.
    if (n < 0) FatalFileError(console::kDoorIndexFile, console::VerbRead);
    try {
      index.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      console::FatalSystemError(console::kNotEnoughMemory);
    }
    if (file.ReadAt(0, index) != static_cast<long>(index.size()))
      FatalFileError(console::kDoorIndexFile, console::VerbRead);
  }
  if (index.empty()) return -1;

  if (!console::OpenHostFile(console::kDoorUserByteFile, console::ModeShared))
    FatalFileError(console::kDoorUserByteFile, console::VerbOpen);
  console::HostFileCloser closer(console::kDoorUserByteFile);
  const platform::File& dat = console::HostFile(console::kDoorUserByteFile);
  for (size_t r = 0; r < index.size(); ++r) {
    // The byte can only rule a record out. Ids 44 and 300 share the hash 44 (300 - 256), so a
    // match still needs the full id from the file.
    if (index[r] != h) continue;
    uint8_t key[4];
    uint64_t at = static_cast<uint64_t>(r) * kDoorUserRecordSize;
    // The id is the first four bytes of a record. The caller's record is filled only once that id
    // matches, and stays untouched when the result is -1.
    if (dat.ReadAt(at, key) != 4) FatalFileError(console::kDoorUserByteFile, console::VerbRead);
    if (common::GetS32(key) != id) continue;
    if (dat.ReadAt(at, record.raw) != static_cast<long>(kDoorUserRecordSize))
      FatalFileError(console::kDoorUserByteFile, console::VerbRead);
    return static_cast<int32_t>(r);
  }
  return -1;
}

void NewDoorUser(const DoorConfig& config, int32_t id, DoorUserRecord& record) {
  record = DoorUserRecord{};
  const uint32_t now = PackedNow();
  record.SetId(id);
  record.SetLastFileScan(now);
  record.SetLastRun(now);
  record.SetLastBulletinScan(now);
  record.SetRefresh(0);
  const auto& limits = config.limits;
  // The plain copy of all slots has to come first, because the three lines after it replace single
  // slots: object takes the message limit, list the file limit, auto a fixed value.
  for (int slot = 0; slot < kLimitSlots; ++slot) record.SetLimit(slot, limits[static_cast<size_t>(slot)]);
  record.SetLimit(kLimitObject, limits[kLimitMessage]);
  record.SetLimit(kLimitList, limits[kLimitFile]);
  record.SetLimit(kLimitAuto, 512000);
  record.SetFileTypes(0x3F);
  record.SetNewFiles(0);
  record.SetBulletins(0);
  record.SetFullConference(1);
  record.SetListLimit(400);
  record.SetStatistics(0);
}

int32_t AppendDoorUser(const DoorUserRecord& record) {
  NameDoorUserFiles();
  int64_t r;
  {
    if (!console::OpenHostFile(console::kDoorUserFile, console::ModeUpdate))
      FatalFileError(console::kDoorUserFile, console::VerbOpen);
    console::HostFileCloser closer(console::kDoorUserFile);
    r = console::HostRecordCount(console::kDoorUserFile);
    // The count of existing records is the new record's number: with records 0 to 4 present, the
    // new one is 5.
    if (r < 0 || !console::WriteHostRecord(console::kDoorUserFile, static_cast<uint32_t>(r), record.raw))
      FatalFileError(console::kDoorUserFile, console::VerbWrite);
  }
  if (!console::OpenHostFile(console::kDoorIndexFile, console::ModeUpdate))
    FatalFileError(console::kDoorIndexFile, console::VerbOpen);
  console::HostFileCloser closer(console::kDoorIndexFile);
  const uint8_t h = DoorUserHash(record.Id());
  // The index byte follows the record, since a byte without its record would make FindDoorUser
  // fail on the read when the hash matches.
  if (!console::HostFile(console::kDoorIndexFile).WriteAt(static_cast<uint64_t>(r), std::span<const uint8_t>(&h, 1)))
    FatalFileError(console::kDoorIndexFile, console::VerbWrite);
  return static_cast<int32_t>(r);
}

// The index is not touched here, so the record must keep the id it was appended with, or
// FindDoorUser will no longer find it.
void WriteDoorUser(int32_t r, const DoorUserRecord& record) {
  NameDoorUserFiles();
  if (!console::OpenHostFile(console::kDoorUserFile, console::ModeUpdate))
    FatalFileError(console::kDoorUserFile, console::VerbOpen);
  console::HostFileCloser closer(console::kDoorUserFile);
  if (r < 0 || !console::WriteHostRecord(console::kDoorUserFile, static_cast<uint32_t>(r), record.raw))
    FatalFileError(console::kDoorUserFile, console::VerbWrite);
}

}  // namespace zelk::hostdata
