/*
 * Builds the lines for standard error. A reason noted by NoteFatalReason waits in one shared text
 * until the next DiagnoseFile with a path, or Diagnose, takes it; a second note replaces the
 * first.
 */
#include "console/diagnostics.h"

#include <cstdio>

#include "platform/files.h"

namespace zelk::console {
namespace {

std::string program = "zelk";
std::string noted;

// Clears the note as it is taken, so it cannot be attached to a later, unrelated error.
std::string TakeNote() {
  std::string n = std::move(noted);
  noted.clear();
  return n;
}

void WriteLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  // The run may end right after this line, so it is pushed out at once.
  std::fflush(stderr);
}

// What can be seen of a file when no failed call explains the error.
std::string SeenReason(std::string_view dosPath) {
  std::string drive = platform::UnmappedDriveReason(dosPath);
  if (!drive.empty()) return drive;
  int64_t size = platform::FileSizeOf(dosPath);
  // A negative size is taken to mean that the file is not there.
  if (size < 0) return "No such file or directory";
  return "the file holds " + std::to_string(size) + " bytes and was not accepted";
}

}  // namespace

void SetDiagnosticProgram(std::string_view name) { program = name; }

void NoteFatalReason(std::string reason) { noted = std::move(reason); }

void ClearFatalReason() { noted.clear(); }

void DiagnoseFile(std::string_view what, std::string_view dosPath) {
  if (dosPath.empty()) {
    Diagnose(what);  // a numbered file without a name: only what was noted
    return;
  }
  std::string path = platform::ShownPath(dosPath);
  std::string reason = TakeNote();
  const platform::FailedCall& failed = platform::LastFailedCall();
  // The last failed call counts only when it was on this same path; otherwise an earlier failure
  // on another file would be given as the reason.
  if (reason.empty() && !failed.nativePath.empty() && failed.nativePath == path) reason = failed.reason;
  if (reason.empty()) reason = SeenReason(dosPath);
  WriteLine(program + ": " + std::string(what) + ": " + path + ": " + reason);
}

void DiagnoseWait(std::string_view dosPath) {
  WriteLine(program + ": waiting for " + platform::ShownPath(dosPath) +
            ": another process holds it (file sharing); trying again for up to 40 seconds");
}

void Diagnose(std::string_view what) {
  std::string reason = TakeNote();
  WriteLine(program + ": " + std::string(what) + (reason.empty() ? "" : ": " + reason));
}

}  // namespace zelk::console
