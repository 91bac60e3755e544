// The ends of a run.
//
// One exit handler may be installed. From then on it runs at every end of
// the run, once: a normal stop, a stop through a fatal error, an uncaught
// exception or a fatal signal (segmentation fault, bus error, arithmetic
// fault, illegal instruction, abort). The process leaves with the exit code
// set by SetExitCode (0 unless set) once the handler has run, 255 when the
// handler left the failure standing.
#pragma once

#include <cstdint>
#include <exception>

namespace zelk::platform {

// What the handler is told about the end of the run.
struct ExitInfo {
  int failure = 0;       // 0 for an orderly end; the signal number, or 255 for an exception
  uint16_t segment = 0;  // the failing address' offset in the program image, high half
  uint16_t offset = 0;   // and low half; both 0 when unknown
};

using ExitHandler = void (*)(ExitInfo& info);

// Thrown by StopRun and caught by RunProgram; nothing else may catch it.
struct RunStopped {};

void InstallExitHandler(ExitHandler handler);
// Takes the handler away again (it then runs no more).
void RemoveExitHandler();
bool ExitHandlerInstalled();

// Ends the run in order: unwinds to RunProgram, which runs the handler.
[[noreturn]] void StopRun();
// The exit code of a run that ends in order (0 unless set): a program sets
// it when it stops without having done all it was asked to. A body that
// returns a code other than 0 sets it too.
void SetExitCode(int code);

// Runs the program's body: returns the process exit code after the handler
// (if installed) has run for whatever way the body ended.
int RunProgram(int (*body)(int, char**), int argc, char** argv);

// The break key does not stop the run, and a caller's line that went away
// shows as a failed write rather than ending the process.
void IgnoreBreakAndBrokenLine();

// Puts the terminal settings of the line and the keyboard back; registered
// restorers run at every end, also from a fatal signal.
using Restorer = void (*)();
void RegisterRestorer(Restorer restorer);
void RunRestorers();

}  // namespace zelk::platform
