// Start-up of a run: the command line, the door's directory, the
// configuration, the caller's records, the node's files and work directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/user_record.h"
#include "session/session_context.h"

namespace zelk::session {

inline constexpr const char* kDoorVersionText = "zelk (ZELK v2.02)";

// What the door answers to --help, --version or -h as its only argument
// (on standard output, exit code 0, and no run); -1 for any other command
// line, which is a run's.
int AnswerInfoRequest(int argc, char** argv);

// Takes the run's command line (program name first).
void SetCommandLine(int argc, char** argv);
// Forgets the command line's program name and the last-user decision.
void ResetStart();

SessionType StartSession();
void ParseCommandLine();
void SetNodeStatus(uint8_t value);
bool NetworkPresent();

// Names the board's host files and the door's user files from the loaded
// configuration record.
void NameHostFiles();

// The decision whether qwkDir is emptied, and the session log.
void DecideLastUser();
void OpenSessionLog();

// The name of a per-node file: base + node in decimal.
std::string NodeFileName(const std::string& base);

// The node's download and upload work directories below WORKPATH (DOS
// paths, with the separator), and the saved copy of a caller's record for
// the restore run. The host side finds them by the same names.
std::string QwkDirOf(const std::string& workPath, int node);
std::string RepDirOf(const std::string& workPath, int node);
std::string SavedRecordName(int userNumber);
// Before the download run writes the caller's record back: the record as
// it writes it goes behind the saved copy, marked as about to be written,
// and onto the disk, so that a restore run takes back exactly this run's
// changes. A copy that cannot be kept ends the run (a fatal file error)
// before anything is written back.
void KeepWrittenRecord(const hostdata::UserRecord& written);
// After the write-back: the saved copy says it happened.
void MarkRecordWrittenBack();

}  // namespace zelk::session
