/*
 * Keeps the table of numbered host files, each a name and an open handle, and reads and writes
 * their fixed-size records by index. A file must get its name through SetFileName before
 * OpenHostFile, and be open before records are read or written. Failed opens, reads and writes are
 * returned as false, and the caller decides whether to end the run. The two Fatal functions report
 * to standard error, the error log, the audit trail and the local screen, then stop the run.
 */
#include "console/host_files.h"

#include <array>

#include "common/text.h"
#include "console/diagnostics.h"
#include "console/line.h"
#include "console/output.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "session/session_context.h"

namespace zelk::console {
namespace {

struct NumberedFile {
  std::string name;
  platform::File file;
};

std::array<NumberedFile, kFileCount> files;
std::string errorLogName;

// Bytes per record, indexed by file number; a record's offset is index times size, so record 10 of
// file 1 starts at byte 620. The 0 at number 21 marks a number not in use, which KnownNumber
// rejects.
constexpr uint32_t kRecordSizes[kFileCount] = {
    2, 62, 1, 1, 1024, 62, 19936, 1, 2, 1, 256, 2, 3084, 137, 1, 1, 1, 1, 1, 256, 1, 0, 1, 456, 72, 72, 1, 1, 130, 1};

bool KnownNumber(int number) { return number >= 0 && number < kFileCount && kRecordSizes[number] != 0; }

platform::ShareMode SharingOf(OpenMode mode) {
  switch (mode) {
    case ModeUpdate: return platform::kModeUpdatePair;
    case ModeExclusive: return platform::kModeExclusivePair;
    default: return platform::kModeSharedPair;
  }
}

const char* VerbWord(FileVerb verb) {
  switch (verb) {
    case VerbCreate: return "create";
    case VerbOpen: return "open";
    case VerbRead: return "read";
    case VerbWrite: return "write";
    default: return "close";
  }
}

const char* SystemErrorText(int code) {
  switch (code) {
    case kNotEnoughMemory: return "Not enough memory";
    case kCommandLineError: return "Commandline parameter error";
    case kCarrierLost: return "Carrier Lost";
    case kIntegrityBroken: return "Message integrity broken in conference (pack conf)";
    case kNodeMismatch: return "Node number mismatch (config file vs. script parameters)";
    default: return "Unknown system error";
  }
}

std::string RightAligned(std::string_view text, size_t width) {
  std::string s(text);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

// Answers 1 for an unknown number, so HostRecordCount never divides by zero.
uint32_t RecordSize(int number) { return KnownNumber(number) ? kRecordSizes[number] : 1; }

void SetFileName(int number, std::string name) {
  if (number >= 0 && number < kFileCount) files[static_cast<size_t>(number)].name = std::move(name);
}

const std::string& FileName(int number) {
  static const std::string none;
  return number >= 0 && number < kFileCount ? files[static_cast<size_t>(number)].name : none;
}

// A number out of range gets one shared, unnamed file object instead of an index past the array.
platform::File& HostFile(int number) {
  static platform::File none;
  return number >= 0 && number < kFileCount ? files[static_cast<size_t>(number)].file : none;
}

void CloseHostFile(int number) {
  if (number >= 0 && number < kFileCount) files[static_cast<size_t>(number)].file.Close();
}

void CloseAllHostFiles() {
  for (auto& f : files) f.file.Close();
}

void ResetHostFiles() {
  for (auto& f : files) {
    f.file.Close();
    f.name.clear();
  }
  errorLogName.clear();
}

// Tries until the file opens, waiting about 100 ms between tries. It gives up after 400 waits,
// some 40 seconds. Only a sharing refusal or too many open files is worth waiting for; other
// errors return false at once. An unknown number ends the run.
bool OpenHostFile(int number, OpenMode mode) {
  if (!KnownNumber(number)) FatalFileError(number, VerbOpen);
  NumberedFile& nf = files[static_cast<size_t>(number)];
  platform::ShareMode share = SharingOf(mode);
  for (int tries = 0;;) {
    int err = platform::OpenFile(nf.file, nf.name, share.access, share.deny);
    if (err == platform::kDosOk) return true;
    if (err != platform::kDosTooManyOpen && err != platform::kDosAccessDenied) return false;
    // Only another process's hold on the file passes; a file the system
    // does not let this user open stays shut however long the door waits.
    if (err == platform::kDosAccessDenied && !platform::OpenRefusedBySharing()) return false;
    platform::GiveUpTimeSlice();
    platform::SleepMilliseconds(100);
    ++tries;
    // Tested for equality, so the sysop gets one waiting line, after about 2 seconds, and not one
    // per try.
    if (tries == 20 && err == platform::kDosAccessDenied) DiagnoseWait(nf.name);
    // A caller who has hung up does not keep the door waiting for the rest of the time.
    if (tries > 20 && CarrierLostEndsRun()) FatalSystemError(kCarrierLost);
    if (tries > 400) return false;
  }
}

bool ReadHostRecord(int number, uint32_t index, std::span<uint8_t> record) {
  platform::File& f = HostFile(number);
  // Widened before multiplying: index times record size can exceed 32 bits.
  uint64_t pos = static_cast<uint64_t>(index) * RecordSize(number);
  // A short read, as at the end of the file, counts as failure. The length read is the span's,
  // which is not compared with RecordSize.
  return f.ReadAt(pos, record) == static_cast<long>(record.size());
}

bool WriteHostRecord(int number, uint32_t index, std::span<const uint8_t> record) {
  platform::File& f = HostFile(number);
  uint64_t pos = static_cast<uint64_t>(index) * RecordSize(number);
  return f.WriteAt(pos, record);
}

int64_t HostRecordCount(int number) {
  int64_t size = HostFile(number).Size();
  // A partial record at the end is not counted; -1 means the size could not be had.
  return size < 0 ? -1 : size / RecordSize(number);
}

void SetErrorLogName(std::string name) { errorLogName = std::move(name); }

bool OpenErrorLog(platform::File& log) {
  if (!errorLogName.empty()) {
    int err = platform::OpenFile(log, errorLogName, platform::Access::ReadWrite, platform::Deny::None);
    // Moves to the end so that a new report follows the older ones.
    if (err == platform::kDosOk && log.SeekEnd()) return true;
    // Only a log that is not there is created: an existing one is never
    // emptied.
    if (err == platform::kDosFileNotFound &&
        platform::CreateFile(log, errorLogName, platform::Deny::None) == platform::kDosOk)
      return true;
  }
  LocalLine("Cannot create ZELK error log!");
  return false;
}

void WriteErrorReport(platform::File& log, std::string_view text) {
  const session::SessionContext& s = session::ctx;
  std::string t(text.substr(0, 80));
  std::string r = t + "\r\n";
  // Underlines the heading: the separator line is cut to the heading's length.
  r += s.separatorLine.substr(0, t.size()) + "\r\n";
  r += "User name    - " + RightAligned(s.callerName, 30) + "\r\n";
  r += "User number  - " + RightAligned(common::LongToText(s.userNumber), 30) + "\r\n";
  if (s.sessionType == session::QwkSession || s.sessionType == session::RepSession)
    r += "Session type - " + RightAligned(s.sessionType == session::QwkSession ? "QWK" : "REP", 30) + "\r\n";
  r += "Node number  - " + RightAligned(common::LongToText(s.node), 30) + "\r\n";
  r += "Connect type - " + RightAligned(s.connectType == 'L' ? "Local" : "Remote", 30) + "\r\n";
  r += "Line speed   - " + RightAligned(common::LongToText(s.lineSpeed), 30) + "\r\n";
  r += "\r\n";
  log.Write(r);
}

// Does not return. The verb and number form the text used in all the reports.
[[noreturn]] void FatalFileError(int number, FileVerb verb) {
  std::string text = std::string("Could not ") + VerbWord(verb) + " file #" + common::LongToText(number);
  // Comes first because it may use the last failed system call, which opening the error log could
  // replace.
  DiagnoseFile("File error: " + text, FileName(number));
  LocalColor(12);
  platform::File log;
  if (OpenErrorLog(log)) {
    WriteErrorReport(log, "File error: " + text);
    log.Close();
  }
  LocalLine("File error:");
  LocalLine(text + ". Read ZELK.DOC.");
  LocalLine("");
  // An error on the audit file itself is not reported through that file.
  if (number != kAuditFile) WriteAudit("File error: " + text);
  platform::SetExitCode(kExitRunFailed);
  platform::StopRun();
}

[[noreturn]] void FatalSystemError(int code) {
  std::string text = SystemErrorText(code);
  Diagnose("System error: " + text);
  // A wrong command line and a lost carrier go to standard error and the screen only. For the
  // other codes the audit line is written only if the error log opens, unlike in FatalFileError.
  if (code != kCommandLineError && code != kCarrierLost) {
    platform::File log;
    if (OpenErrorLog(log)) {
      WriteAudit("System error: " + text);
      WriteErrorReport(log, "System error: " + text);
      log.Close();
    }
  }
  LocalColor(12);
  LocalLine("System error:");
  LocalLine(text + ". Read ZELK.DOC.");
  LocalLine("");
  platform::SetExitCode(kExitRunFailed);
  platform::StopRun();
}

}  // namespace zelk::console
