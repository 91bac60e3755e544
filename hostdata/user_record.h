// The MBBS user record of 1024 bytes.
//
// The door reads and writes only the fields below; every other byte of a
// record is carried through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace zelk::hostdata {

// User n's record starts at byte n * 1024 of users.dat, so this size also fixes where all later
// records lie.
inline constexpr size_t kUserRecordSize = 1024;
// The conference table fills the rest of the record from byte 346: (1024 - 346) / 3 = 226 entries.
inline constexpr int kConferenceEntries = 226;

// Offsets of the fields the door uses.
namespace user {
inline constexpr size_t kName = 0;             // counted, 30
inline constexpr size_t kLocation = 62;        // counted; user 0's is line 2 of CONTROL.DAT
inline constexpr size_t kAlias = 136;          // counted, 30
inline constexpr size_t kRegistered = 167;     // 3 bytes: year - 1900, month, day
inline constexpr size_t kLastFileScan = 176;   // 3 bytes
inline constexpr size_t kLastVisit = 182;      // 3 bytes
inline constexpr size_t kResumeMessage = 188;  // 16-bit unsigned
inline constexpr size_t kTimeLimit = 191;      // 16-bit signed, minutes
inline constexpr size_t kFileTimeLimit = 197;  // 16-bit signed, minutes
// From here to kBytesUploaded the offsets mark 32-bit counters, read through Counter. A counter
// added here also belongs in MakeUserFields, or concurrent additions to it would not be summed.
inline constexpr size_t kVisits = 199;
inline constexpr size_t kFilesUploaded = 207;
inline constexpr size_t kFilesDownloaded = 215;
inline constexpr size_t kFilesDownloaded2 = 219;
inline constexpr size_t kMessagesWritten = 223;
inline constexpr size_t kMessagesRead = 231;
inline constexpr size_t kMessagesDumped = 235;
inline constexpr size_t kTimeUsed = 239;
inline constexpr size_t kBytesDownloaded = 247;
inline constexpr size_t kBytesDownloaded2 = 251;
inline constexpr size_t kBytesUploaded = 255;
inline constexpr size_t kColorOn = 268;
inline constexpr size_t kCharacterSet = 271;
inline constexpr size_t kKilled = 275;
inline constexpr size_t kBulletinVariant = 280;
inline constexpr size_t kArchiver = 297;
inline constexpr size_t kOwnMessages = 298;
inline constexpr size_t kAwayMessage = 299;  // 16-bit
inline constexpr size_t kConferences = 346;  // 3 bytes per conference
// Bytes 62 to 135 less the count byte leave 73 characters, so a full location ends just before the
// alias.
inline constexpr size_t kLocationMax = kAlias - kLocation - 1;
}  // namespace user

// Ties the table's start, its entry size and its length to the record size; changing one of them
// alone stops the build.
static_assert(user::kConferences + 3 * kConferenceEntries == kUserRecordSize);

// Last-read pointer values with a meaning of their own.
inline constexpr uint16_t kNotMember = 0xFFFF;
// Still counts as a member, since IsMember tests for kNotMember alone. Both values lie above
// kHighestMessageNumber, so they cannot be mistaken for a real message number.
inline constexpr uint16_t kPointerNotSet = 0xFFFE;

// Rights bits of a conference entry.
inline constexpr uint8_t kRightRead = 0x01;
// The rights are separate bits of one byte and may be combined, so they are to be tested with a
// mask, not by equality.
inline constexpr uint8_t kRightWrite = 0x02;
inline constexpr uint8_t kRightPrivateFiles = 0x04;
inline constexpr uint8_t kRightDownload = 0x08;
inline constexpr uint8_t kRightAdmin = 0x10;
inline constexpr uint8_t kRightAdmin2 = 0x20;  // in conference 0: system administrator

// Packet archivers.
inline constexpr uint8_t kArchiverZip = 2;
inline constexpr uint8_t kArchiverLzh = 3;
inline constexpr uint8_t kArchiverArj = 4;

using ShortDate = std::array<uint8_t, 3>;  // year - 1900, month, day

// The raw bytes are the sole storage: getters decode from them at each call and setters change
// them in place. The record can thus go to the file as it stands, with the bytes that have no
// accessor intact. A new record is all zeros. Offsets and conference numbers are not checked here,
// so callers must keep them in range.
struct UserRecord {
  std::array<uint8_t, kUserRecordSize> raw{};

  std::string Name() const { return common::GetCounted(&raw[user::kName], 30); }
  void SetName(std::string_view s) { common::PutCounted(&raw[user::kName], 30, s); }
  std::string Location() const { return common::GetCounted(&raw[user::kLocation], user::kLocationMax); }
  void SetLocation(std::string_view s) { common::PutCounted(&raw[user::kLocation], user::kLocationMax, s); }
  std::string Alias() const { return common::GetCounted(&raw[user::kAlias], 30); }
  void SetAlias(std::string_view s) { common::PutCounted(&raw[user::kAlias], 30, s); }

  ShortDate Registered() const { return Date(user::kRegistered); }
  void SetRegistered(const ShortDate& d) { SetDate(user::kRegistered, d); }
  ShortDate LastFileScan() const { return Date(user::kLastFileScan); }
  void SetLastFileScan(const ShortDate& d) { SetDate(user::kLastFileScan, d); }
  ShortDate LastVisit() const { return Date(user::kLastVisit); }
  void SetLastVisit(const ShortDate& d) { SetDate(user::kLastVisit, d); }

  // Unsigned, as message numbers go up to 65533 and those above 32767 would turn negative in a
  // signed type.
  uint16_t ResumeMessage() const { return common::Get16(&raw[user::kResumeMessage]); }
  void SetResumeMessage(uint16_t v) { common::Put16(&raw[user::kResumeMessage], v); }
  int16_t TimeLimit() const { return common::GetS16(&raw[user::kTimeLimit]); }
  void SetTimeLimit(int16_t v) { common::Put16(&raw[user::kTimeLimit], static_cast<uint16_t>(v)); }
  int16_t FileTimeLimit() const { return common::GetS16(&raw[user::kFileTimeLimit]); }
  void SetFileTimeLimit(int16_t v) { common::Put16(&raw[user::kFileTimeLimit], static_cast<uint16_t>(v)); }

  // The 32-bit counters.
  int32_t Counter(size_t offset) const { return common::GetS32(&raw[offset]); }
  // The offset must be the first byte of one of the 32-bit counters; another value would overwrite
  // neighbouring fields.
  void SetCounter(size_t offset, int32_t v) { common::Put32(&raw[offset], static_cast<uint32_t>(v)); }
  void AddToCounter(size_t offset, int32_t v) {
    // Adds as unsigned because signed overflow is undefined; 2147483647 plus 1 wraps to
    // -2147483648. The merge of records adds in the same wrapping way.
    SetCounter(offset, static_cast<int32_t>(static_cast<uint32_t>(Counter(offset)) + static_cast<uint32_t>(v)));
  }
  int32_t Visits() const { return Counter(user::kVisits); }
  int32_t FilesUploaded() const { return Counter(user::kFilesUploaded); }
  int32_t FilesDownloaded() const { return Counter(user::kFilesDownloaded); }
  int32_t FilesDownloaded2() const { return Counter(user::kFilesDownloaded2); }
  int32_t MessagesWritten() const { return Counter(user::kMessagesWritten); }
  int32_t MessagesRead() const { return Counter(user::kMessagesRead); }
  int32_t MessagesDumped() const { return Counter(user::kMessagesDumped); }
  int32_t TimeUsed() const { return Counter(user::kTimeUsed); }
  int32_t BytesDownloaded() const { return Counter(user::kBytesDownloaded); }
  int32_t BytesDownloaded2() const { return Counter(user::kBytesDownloaded2); }
  int32_t BytesUploaded() const { return Counter(user::kBytesUploaded); }
  // These set absolute values in memory, but WriteUserRecordChanges carries over the difference. A
  // counter read as 10 and set to 0 takes 10 off whatever the file holds then, so 12 becomes 2.
  void SetVisits(int32_t v) { SetCounter(user::kVisits, v); }
  void SetFilesUploaded(int32_t v) { SetCounter(user::kFilesUploaded, v); }
  void SetFilesDownloaded(int32_t v) { SetCounter(user::kFilesDownloaded, v); }
  void SetFilesDownloaded2(int32_t v) { SetCounter(user::kFilesDownloaded2, v); }
  void SetMessagesWritten(int32_t v) { SetCounter(user::kMessagesWritten, v); }
  void SetMessagesRead(int32_t v) { SetCounter(user::kMessagesRead, v); }
  void SetMessagesDumped(int32_t v) { SetCounter(user::kMessagesDumped, v); }
  void SetTimeUsed(int32_t v) { SetCounter(user::kTimeUsed, v); }
  void SetBytesDownloaded(int32_t v) { SetCounter(user::kBytesDownloaded, v); }
  void SetBytesDownloaded2(int32_t v) { SetCounter(user::kBytesDownloaded2, v); }
  void SetBytesUploaded(int32_t v) { SetCounter(user::kBytesUploaded, v); }

  // Any nonzero byte reads as true, while the setter stores the byte it is given without reducing
  // it to 0 or 1.
  bool ColorOn() const { return raw[user::kColorOn] != 0; }
  void SetColorOn(uint8_t v) { raw[user::kColorOn] = v; }
  uint8_t CharacterSet() const { return raw[user::kCharacterSet]; }
  void SetCharacterSet(uint8_t v) { raw[user::kCharacterSet] = v; }
  uint8_t Killed() const { return raw[user::kKilled]; }
  void SetKilled(uint8_t v) { raw[user::kKilled] = v; }
  uint8_t BulletinVariant() const { return raw[user::kBulletinVariant]; }
  void SetBulletinVariant(uint8_t v) { raw[user::kBulletinVariant] = v; }
  uint8_t Archiver() const { return raw[user::kArchiver]; }
  void SetArchiver(uint8_t v) { raw[user::kArchiver] = v; }
  bool OwnMessages() const { return raw[user::kOwnMessages] != 0; }
  void SetOwnMessages(uint8_t v) { raw[user::kOwnMessages] = v; }
  uint16_t AwayMessage() const { return common::Get16(&raw[user::kAwayMessage]); }
  void SetAwayMessage(uint16_t v) { common::Put16(&raw[user::kAwayMessage], v); }

  // Conference c (0..225): last-read pointer and rights byte.
  static constexpr size_t LastReadOffset(int c) { return user::kConferences + 3 * static_cast<size_t>(c); }
  // The rights byte follows the two pointer bytes. For conference 225 the pointer is at 346 + 675
  // = 1021 and the rights are at 1023, the last byte of the record.
  static constexpr size_t RightsOffset(int c) { return LastReadOffset(c) + 2; }
  uint16_t LastRead(int c) const { return common::Get16(&raw[LastReadOffset(c)]); }
  // Writes just the two pointer bytes, so the rights of the conference are kept.
  void SetLastRead(int c, uint16_t v) { common::Put16(&raw[LastReadOffset(c)], v); }
  uint8_t Rights(int c) const { return raw[RightsOffset(c)]; }
  void SetRights(int c, uint8_t v) { raw[RightsOffset(c)] = v; }
  // Membership rests on the pointer alone, not on the rights byte; a pointer of 0 or
  // kPointerNotSet also means member.
  bool IsMember(int c) const { return LastRead(c) != kNotMember; }

 private:
  ShortDate Date(size_t o) const { return {raw[o], raw[o + 1], raw[o + 2]}; }
  // Writes exactly three bytes in the order of ShortDate, without checking that they form a real
  // date.
  void SetDate(size_t o, const ShortDate& d) {
    raw[o] = d[0];
    raw[o + 1] = d[1];
    raw[o + 2] = d[2];
  }
};

// The file functions are handed raw as a whole, so it must be exactly one record long.
static_assert(sizeof(UserRecord::raw) == kUserRecordSize);

}  // namespace zelk::hostdata
