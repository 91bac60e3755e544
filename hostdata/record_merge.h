// Writing back a record that other nodes may have changed since the run read
// it: only what the run changed goes onto the record as the file holds it
// now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "hostdata/door_user.h"
#include "hostdata/mbbs_config.h"
#include "hostdata/user_record.h"

namespace zelk::hostdata {

// A field that is compared and taken whole (a number, a date, a counted
// text), or a counter, to which the run's addition is made. Bytes that no
// field covers are compared one by one.
struct MergeField {
  size_t offset;
  size_t width;
  bool counter = false;
};

// Puts on current what the run changed from asRead to mine: every field
// that differs takes mine's value, every counter that differs gets mine's
// difference added; everything else keeps what current holds.
void MergeRecordChanges(std::span<const uint8_t> asRead, std::span<const uint8_t> mine, std::span<uint8_t> current,
                        std::span<const MergeField> fields);

// The fields of the two records of a caller.
std::span<const MergeField> UserRecordFields();
std::span<const MergeField> DoorUserRecordFields();

// The run's changes to user n's record and to door record r, each read anew
// and written under one open that lets no other writer in between.
// beforeWrite, when given, is shown the record as found and as it is about
// to be written, under the same open, before the write.
using RecordWriteNote = void (*)(std::span<const uint8_t> found, std::span<const uint8_t> written);
void WriteUserRecordChanges(const MbbsConfig& board, int32_t n, const UserRecord& asRead, const UserRecord& mine,
                            RecordWriteNote beforeWrite = nullptr);
void WriteDoorUserChanges(int32_t r, const DoorUserRecord& asRead, const DoorUserRecord& mine);
// The last-read pointers that differ between saved and written go back to
// saved's values in user n's record (read anew, under the same open); every
// other byte stays as the file holds it.
void RestoreUserPointers(const MbbsConfig& board, int32_t n, const UserRecord& saved, const UserRecord& written);

// A change to another user's record (a moderator's or the SysOp's command):
// change gets user n's record as the file holds it, under one open that
// lets no other writer in until it is written back, changes the bytes it
// means to and answers whether there is anything to write. Its answer.
bool ChangeUserRecord(const MbbsConfig& board, int32_t n, const std::function<bool(UserRecord&)>& change);

}  // namespace zelk::hostdata
