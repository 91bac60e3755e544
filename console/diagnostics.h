// The sysop's line on standard error for a run that ends in a fatal error.
//
// The local screen, the error log and the audit trail say what the error
// texts say ("Could not read file #22"); this line adds what those cannot:
// the file's real path on the host and the system's reason, so the sysop
// knows what to fix. Standard error is not the local screen (that is
// standard output), so it can go to a journal.
#pragma once

#include <string>
#include <string_view>

namespace zelk::console {

// The name the lines start with: "zelk" or "setup".
void SetDiagnosticProgram(std::string_view name);

// Why the next fatal error happens where no system call failed (a file whose
// contents were refused, a record for another node); used once.
void NoteFatalReason(std::string reason);
// Forgets a reason noted but not yet reported.
void ClearFatalReason();

// The line for a fatal error about a file named by its DOS path:
// "<program>: <what>: <host path>: <reason>". The reason is the noted one,
// else that of the last failed system call on that file, else what can be
// seen of the file now.
void DiagnoseFile(std::string_view what, std::string_view dosPath);
// The line for a host file that another process has held for a while, so
// that the wait is not silent: "<program>: waiting for <host path>: ...".
void DiagnoseWait(std::string_view dosPath);
// The line for a fatal error about no file: "<program>: <what>[: <reason>]".
void Diagnose(std::string_view what);

}  // namespace zelk::console
