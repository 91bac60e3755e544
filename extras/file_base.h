// The board's file base in the MBBS data directory: fildir (one 256-byte
// record per file), filind (the name hash of every record, same numbering)
// and filfat (the table of where each file directory's records lie). The
// door appends and rewrites records of fildir and entries of filind; it
// never writes filfat.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/dates.h"
#include "hostdata/mbbs_config.h"

namespace zelk::extras {

inline constexpr size_t kFileRecordSize = 256;
inline constexpr size_t kFileDirTableSize = 3084;

namespace fil {
inline constexpr size_t kName = 0;           // counted, 12; length 0 = deleted
inline constexpr size_t kPath = 13;          // counted, 60
inline constexpr size_t kDescription = 74;   // counted, 40; "/" first = hidden
inline constexpr size_t kUploaded = 115;     // 6 bytes, the stamp layout
inline constexpr size_t kSize = 121;         // 32-bit signed
inline constexpr size_t kUploader = 125;     // 16-bit signed
inline constexpr size_t kReceiver = 127;     // 16-bit signed, -1 = not private
inline constexpr size_t kDownloads = 129;    // 32-bit signed
inline constexpr size_t kByte133 = 133;
inline constexpr size_t kDirectory = 134;    // 16-bit signed, -1 = private
inline constexpr size_t kConference = 136;   // 16-bit signed
inline constexpr size_t kReleased = 138;     // 8-bit
inline constexpr size_t kInfoMessage = 139;  // 16-bit unsigned
inline constexpr size_t kNotify = 141;       // 8-bit
inline constexpr size_t kRest = 142;
}  // namespace fil

struct FileRecord {
  std::array<uint8_t, kFileRecordSize> raw{};

  std::string Name() const { return common::GetCounted(&raw[fil::kName], 12); }
  void SetName(std::string_view s) { common::PutCounted(&raw[fil::kName], 12, s); }
  bool IsDeleted() const { return raw[fil::kName] == 0; }
  void MarkDeleted() { raw[fil::kName] = 0; }
  std::string Path() const { return common::GetCounted(&raw[fil::kPath], 60); }
  void SetPath(std::string_view s) { common::PutCounted(&raw[fil::kPath], 60, s); }
  std::string Description() const { return common::GetCounted(&raw[fil::kDescription], 40); }
  void SetDescription(std::string_view s) { common::PutCounted(&raw[fil::kDescription], 40, s); }
  bool IsHidden() const { return raw[fil::kDescription] > 0 && raw[fil::kDescription + 1] == '/'; }
  common::Stamp Uploaded() const {
    common::Stamp s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = raw[fil::kUploaded + i];
    return s;
  }
  void SetUploaded(const common::Stamp& s) {
    for (size_t i = 0; i < s.size(); ++i) raw[fil::kUploaded + i] = s[i];
  }
  int32_t Size() const { return common::GetS32(&raw[fil::kSize]); }
  void SetSize(int32_t v) { common::Put32(&raw[fil::kSize], static_cast<uint32_t>(v)); }
  int16_t Uploader() const { return common::GetS16(&raw[fil::kUploader]); }
  void SetUploader(int16_t v) { common::Put16(&raw[fil::kUploader], static_cast<uint16_t>(v)); }
  int16_t Receiver() const { return common::GetS16(&raw[fil::kReceiver]); }
  void SetReceiver(int16_t v) { common::Put16(&raw[fil::kReceiver], static_cast<uint16_t>(v)); }
  int32_t Downloads() const { return common::GetS32(&raw[fil::kDownloads]); }
  void SetDownloads(int32_t v) { common::Put32(&raw[fil::kDownloads], static_cast<uint32_t>(v)); }
  uint8_t Byte133() const { return raw[fil::kByte133]; }
  void SetByte133(uint8_t v) { raw[fil::kByte133] = v; }
  int16_t Directory() const { return common::GetS16(&raw[fil::kDirectory]); }
  void SetDirectory(int16_t v) { common::Put16(&raw[fil::kDirectory], static_cast<uint16_t>(v)); }
  int16_t Conference() const { return common::GetS16(&raw[fil::kConference]); }
  void SetConference(int16_t v) { common::Put16(&raw[fil::kConference], static_cast<uint16_t>(v)); }
  uint8_t Released() const { return raw[fil::kReleased]; }
  void SetReleased(uint8_t v) { raw[fil::kReleased] = v; }
  uint16_t InfoMessage() const { return common::Get16(&raw[fil::kInfoMessage]); }
  void SetInfoMessage(uint16_t v) { common::Put16(&raw[fil::kInfoMessage], v); }
  uint8_t Notify() const { return raw[fil::kNotify]; }
  void SetNotify(uint8_t v) { raw[fil::kNotify] = v; }
};

static_assert(sizeof(FileRecord::raw) == kFileRecordSize);

// filfat: three tables of 257 record numbers, for directories -1..255.
namespace fat {
inline constexpr size_t kFirst = 0;
inline constexpr size_t kLast = 1028;
inline constexpr size_t kTail = 2056;
}  // namespace fat
inline constexpr int kPrivateDirectory = -1;

struct FileDirTable {
  std::array<uint8_t, kFileDirTableSize> raw{};

  static constexpr size_t EntryOffset(size_t table, int j) { return table + 4 * static_cast<size_t>(j + 1); }
  // Record numbers of directory j; -1 when there is none.
  int32_t First(int j) const { return common::GetS32(&raw[EntryOffset(fat::kFirst, j)]); }
  int32_t Last(int j) const { return common::GetS32(&raw[EntryOffset(fat::kLast, j)]); }
  int32_t Tail(int j) const { return common::GetS32(&raw[EntryOffset(fat::kTail, j)]); }
  void SetFirst(int j, int32_t v) { common::Put32(&raw[EntryOffset(fat::kFirst, j)], static_cast<uint32_t>(v)); }
  void SetLast(int j, int32_t v) { common::Put32(&raw[EntryOffset(fat::kLast, j)], static_cast<uint32_t>(v)); }
  void SetTail(int j, int32_t v) { common::Put32(&raw[EntryOffset(fat::kTail, j)], static_cast<uint32_t>(v)); }
};

static_assert(FileDirTable::EntryOffset(fat::kTail, 255) + 4 == kFileDirTableSize);

std::string FildirName(const hostdata::MbbsConfig& board);
std::string FilindName(const hostdata::MbbsConfig& board);
std::string FilfatName(const hostdata::MbbsConfig& board);
// Gives the numbered files 10, 11, 12 and 19 their names.
void NameFileBaseFiles(const hostdata::MbbsConfig& board);

// The directory 0..highest whose upper-cased name equals name (upper case
// already, cut to 30); -1 when none does.
int16_t FindFileDir(const hostdata::MbbsConfig& board, std::string_view name);
// The record number of the file, its record read into record; -1 when the
// file base has no such name (any letter case, cut to 12).
int32_t FindFile(const hostdata::MbbsConfig& board, FileRecord& record, std::string_view name);
void ReadFileRecord(const hostdata::MbbsConfig& board, FileRecord& record, int32_t number);
// Writes the record at number, or appends it for -1, and its name hash at
// the same number; the number written. numbered, when given, is told the
// number before anything is written (under the open that keeps other
// writers from taking it).
int32_t WriteFileRecord(const hostdata::MbbsConfig& board, const FileRecord& record, int32_t number,
                        void (*numbered)(int32_t number) = nullptr);
// A download of the file at number, booked on the record as the file holds
// it now (read again under the same open that writes it, so what another
// node changed meanwhile stays): one more download and, with takeOffLists,
// the name taken off (a private file delivered to its receiver). Nothing is
// changed when the record no longer names the file; false then. record
// receives the record as written.
bool BookFileDownload(const hostdata::MbbsConfig& board, int32_t number, std::string_view name, bool takeOffLists, FileRecord& record);
// Writes the name hash of the record at number into filind (the record
// itself stays as fildir holds it).
void IndexFileRecord(const hostdata::MbbsConfig& board, const FileRecord& record, int32_t number);
// The number of records of fildir.
int32_t FileRecordCount(const hostdata::MbbsConfig& board);
void ReadFileDirTable(const hostdata::MbbsConfig& board, FileDirTable& table);

}  // namespace zelk::extras
