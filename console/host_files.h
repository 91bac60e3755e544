// The numbered files, the host-file opener and the fatal errors.
//
// Every file the door opens has a number; file error texts name the file by
// it. The subsystem that uses a file sets its name with SetFileName before
// it opens it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace zelk::console {

enum FileNumber : int {
  kMindexFile = 0,
  kMessageFile = 1,
  kMtextFile = 2,
  kUsersByteFile = 3,
  kUsersFile = 4,
  kMessageSecondFile = 5,
  kMbbsConfigFile = 6,
  kPacketFile = 7,  // MESSAGES.DAT in qwkDir, <QWK-ID>.MSG in repDir
  kUsersIndexFile = 8,
  kCommandStackFile = 9,
  kFildirFile = 10,
  kFilindFile = 11,
  kFilfatFile = 12,
  kDoorUserFile = 13,
  kDoorIndexFile = 14,
  kDoorUserByteFile = 15,
  kControlFile = 16,
  kReaderAreasFile = 17,  // TOREADER.EXT
  kDoorIdFile = 18,
  kFildirSecondFile = 19,
  kFileListFile = 20,
  kDoorConfigFile = 22,
  kPointerFile = 23,
  kAuditFile = 24,
  kActivityFile = 25,
  kSessionLogFile = 26,
  kLastUserFile = 27,
  kNodeStatusFile = 28,
  kReplyJournalFile = 29,  // the door's record of a reply packet being imported
  kFileCount = 30
};

// The sharing modes of OpenHostFile.
enum OpenMode : uint8_t { ModeUpdate = 0, ModeExclusive = 2, ModeShared = 3 };

enum FileVerb : uint8_t { VerbCreate = 0, VerbOpen = 1, VerbRead = 2, VerbWrite = 3, VerbClose = 4 };

// The record size that goes with each numbered file (1 for text and byte
// access).
uint32_t RecordSize(int number);

void SetFileName(int number, std::string name);
const std::string& FileName(int number);
// The open handle of a numbered file (closed when not open).
platform::File& HostFile(int number);
void CloseHostFile(int number);
void CloseAllHostFiles();
// Closes every numbered file and forgets the names and the error log's name
// (between runs in one process).
void ResetHostFiles();

// Opens the numbered file in the mode, retrying while another process holds
// it (or descriptors run out): 401 tries 100 ms apart, "Carrier Lost" after
// the 20th when a remote caller has hung up and that ends the run
// (CarrierLostEndsRun). False at once for any other
// error; false after the last try.
bool OpenHostFile(int number, OpenMode mode);

// Record access on an open numbered file, by its record size.
bool ReadHostRecord(int number, uint32_t index, std::span<uint8_t> record);
bool WriteHostRecord(int number, uint32_t index, std::span<const uint8_t> record);
// The file's size in its records, -1 on error.
int64_t HostRecordCount(int number);

// Closes the numbered file when the scope ends.
struct HostFileCloser {
  int number;
  explicit HostFileCloser(int n) : number(n) {}
  ~HostFileCloser() { CloseHostFile(number); }
  HostFileCloser(const HostFileCloser&) = delete;
  HostFileCloser& operator=(const HostFileCloser&) = delete;
};

// The exit code of a run that a fatal error ended.
inline constexpr int kExitRunFailed = 1;
[[noreturn]] void FatalFileError(int number, FileVerb verb);
[[noreturn]] void FatalSystemError(int code);

inline constexpr int kNotEnoughMemory = 0;
inline constexpr int kCommandLineError = 1;
inline constexpr int kCarrierLost = 2;
inline constexpr int kIntegrityBroken = 3;
inline constexpr int kNodeMismatch = 4;

// The error log ZELKERR.<node>; its name is empty until the run knows its
// node (and stays empty in SETUP).
void SetErrorLogName(std::string name);
bool OpenErrorLog(platform::File& log);
void WriteErrorReport(platform::File& log, std::string_view text);

}  // namespace zelk::console
