/*
 * Writes a run's changes onto records that other nodes may have altered meanwhile, by comparing
 * three versions: the record as first read, the run's copy and what the file holds now. The two
 * functions that write a run's changes open the file for update and pass both copies and a field
 * table to MergeIntoFile, which reads, merges and writes back before the file is closed.
 * ChangeUserRecord instead hands the fresh record to a callback under the same kind of open, and
 * RestoreUserPointers is built on it. Failures to open, read or write go to FatalFileError.
 */
#include "hostdata/record_merge.h"

#include <algorithm>
#include <vector>

#include "common/bytes.h"
#include "console/host_files.h"
#include "hostdata/door_users.h"
#include "hostdata/user_base.h"

namespace zelk::hostdata {
namespace {

using console::FatalFileError;

// The texts are listed with their count byte, 30 characters making 31 bytes, so that a count is
// never paired with another writer's characters. None of the fields in this table overlap.
std::vector<MergeField> MakeUserFields() {
  std::vector<MergeField> f = {{user::kName, 31},          {user::kLocation, user::kLocationMax + 1},
                               {user::kAlias, 31},         {user::kRegistered, 3},
                               {user::kLastFileScan, 3},   {user::kLastVisit, 3},
                               {user::kResumeMessage, 2},  {user::kTimeLimit, 2},
                               {user::kFileTimeLimit, 2},  {user::kAwayMessage, 2}};
  // Counters must be 4 bytes wide, because the merge adds them as 32-bit numbers. Two nodes that
  // each add to a counter then both keep their share.
  for (size_t c : {user::kVisits, user::kFilesUploaded, user::kFilesDownloaded, user::kFilesDownloaded2,
                   user::kMessagesWritten, user::kMessagesRead, user::kMessagesDumped, user::kTimeUsed,
                   user::kBytesDownloaded, user::kBytesDownloaded2, user::kBytesUploaded})
    f.push_back({c, 4, true});
  // The two pointer bytes form a field but the rights byte after them does not. A run that moves a
  // pointer therefore leaves rights alone that another node has just changed.
  for (int c = 0; c < kConferenceEntries; ++c) f.push_back({UserRecord::LastReadOffset(c), 2});
  return f;
}

// None of these is a counter, so a door field that the run changed replaces the value in the file
// as a whole.
std::vector<MergeField> MakeDoorFields() {
  std::vector<MergeField> f = {{door::kId, 4},          {door::kLastFileScan, 4}, {door::kLastRun, 4},
                               {door::kLastRepTime, 4}, {door::kListLimit, 2},    {door::kLastBulletinScan, 4}};
  for (int slot = 0; slot < kLimitSlots; ++slot) f.push_back({DoorUserRecord::LimitOffset(slot), 4});
  return f;
}

// Reads record index of the numbered file, merges, writes it back; the file
// is opened by the caller and denies others write.
void MergeIntoFile(int number, uint32_t index, std::span<const uint8_t> asRead, std::span<const uint8_t> mine,
                   std::span<const MergeField> fields, RecordWriteNote beforeWrite = nullptr) {
  std::vector<uint8_t> current(mine.size());
  // This read must come under the same open as the write below, or a change made between the two
  // would be lost.
  if (!console::ReadHostRecord(number, index, current)) FatalFileError(number, console::VerbRead);
  // The merge works on current in place, so the state as found has to be copied first; without a
  // callback the copy is left empty.
  const std::vector<uint8_t> found = beforeWrite ? current : std::vector<uint8_t>();
  MergeRecordChanges(asRead, mine, current, fields);
  if (beforeWrite) beforeWrite(found, current);
  if (!console::WriteHostRecord(number, index, current)) FatalFileError(number, console::VerbWrite);
}

}  // namespace

void MergeRecordChanges(std::span<const uint8_t> asRead, std::span<const uint8_t> mine, std::span<uint8_t> current,
                        std::span<const MergeField> fields) {
  // The shortest of the three spans bounds all the accesses below.
  const size_t size = std::min({asRead.size(), mine.size(), current.size()});
  std::vector<bool> covered(size, false);
  for (const MergeField& f : fields) {
    // A field that would run past the end is not merged as a unit; its bytes inside the record
    // stay uncovered and go through the byte loop at the end.
    if (f.offset + f.width > size) continue;
    // Covered bytes are kept out of the byte loop, which would otherwise overwrite a counter's new
    // sum with the bytes from mine.
    std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(f.offset), f.width, true);
    if (std::equal(asRead.begin() + f.offset, asRead.begin() + f.offset + f.width, mine.begin() + f.offset)) continue;
    if (f.counter) {
      // The unsigned difference also carries a decrease. Read as 10 and now 13 in mine, a counter
      // that the file holds at 15 becomes 18; with 8 in mine, the difference wraps and the sum
      // comes out at 13.
      const uint32_t added = common::Get32(&mine[f.offset]) - common::Get32(&asRead[f.offset]);
      common::Put32(&current[f.offset], common::Get32(&current[f.offset]) + added);
    } else {
      // Copying the full width avoids mixed values. If the run moves a pointer from 0x0100 to
      // 0x0105 while the file has come to hold 0x0203, the result is 0x0105; byte by byte it would
      // be 0x0205, which nobody wrote.
      std::copy_n(mine.begin() + f.offset, f.width, current.begin() + f.offset);
    }
  }
  for (size_t i = 0; i < size; ++i)
    if (!covered[i] && mine[i] != asRead[i]) current[i] = mine[i];
}

std::span<const MergeField> UserRecordFields() {
  // Built on the first call and not altered afterwards, so the returned span stays valid for later
  // callers.
  static const std::vector<MergeField> fields = MakeUserFields();
  return fields;
}

std::span<const MergeField> DoorUserRecordFields() {
  static const std::vector<MergeField> fields = MakeDoorFields();
  return fields;
}

void WriteUserRecordChanges(const MbbsConfig& board, int32_t n, const UserRecord& asRead, const UserRecord& mine,
                            RecordWriteNote beforeWrite) {
  NameUserFiles(board);
  if (!console::OpenHostFile(console::kUsersFile, console::ModeUpdate))
    FatalFileError(console::kUsersFile, console::VerbOpen);
  console::HostFileCloser closer(console::kUsersFile);
  // A negative number has to be caught before the cast, which would turn -1 into record
  // 4294967295.
  if (n < 0) FatalFileError(console::kUsersFile, console::VerbRead);
  MergeIntoFile(console::kUsersFile, static_cast<uint32_t>(n), asRead.raw, mine.raw, UserRecordFields(), beforeWrite);
}

void WriteDoorUserChanges(int32_t r, const DoorUserRecord& asRead, const DoorUserRecord& mine) {
  NameDoorUserFiles();
  if (!console::OpenHostFile(console::kDoorUserFile, console::ModeUpdate))
    FatalFileError(console::kDoorUserFile, console::VerbOpen);
  console::HostFileCloser closer(console::kDoorUserFile);
  if (r < 0) FatalFileError(console::kDoorUserFile, console::VerbRead);
  MergeIntoFile(console::kDoorUserFile, static_cast<uint32_t>(r), asRead.raw, mine.raw, DoorUserRecordFields());
}

void RestoreUserPointers(const MbbsConfig& board, int32_t n, const UserRecord& saved, const UserRecord& written) {
  ChangeUserRecord(board, n, [&](UserRecord& current) {
    bool changed = false;
    for (int c = 0; c < kConferenceEntries; ++c) {
      // Skips pointers that the run left alone and those that already hold the saved value. With
      // 100 saved and 140 written, the pointer goes back to 100 even if the file now holds 150.
      if (saved.LastRead(c) == written.LastRead(c) || current.LastRead(c) == saved.LastRead(c)) continue;
      current.SetLastRead(c, saved.LastRead(c));
      changed = true;
    }
    return changed;
  });
}

bool ChangeUserRecord(const MbbsConfig& board, int32_t n, const std::function<bool(UserRecord&)>& change) {
  NameUserFiles(board);
  if (!console::OpenHostFile(console::kUsersFile, console::ModeUpdate))
    FatalFileError(console::kUsersFile, console::VerbOpen);
  console::HostFileCloser closer(console::kUsersFile);
  UserRecord current;
  if (n < 0 || !console::ReadHostRecord(console::kUsersFile, static_cast<uint32_t>(n), current.raw))
    FatalFileError(console::kUsersFile, console::VerbRead);
  // When the callback answers false, whatever it did to this local copy is dropped and the file
  // stays untouched.
  if (!change(current)) return false;
  if (!console::WriteHostRecord(console::kUsersFile, static_cast<uint32_t>(n), current.raw))
    FatalFileError(console::kUsersFile, console::VerbWrite);
  return true;
}

}  // namespace zelk::hostdata
