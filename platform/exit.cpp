#include "platform/exit.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" char __executable_start;  // the linker's start of the program image

namespace zelk::platform {
namespace {

ExitHandler installedHandler = nullptr;
constexpr int kMaxRestorers = 8;
Restorer restorers[kMaxRestorers];
int restorerCount = 0;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

// Runs the handler once: it is taken away before it is called.
int exitCode = 0;

int FinishRun(ExitInfo& info) {
  if (ExitHandler h = installedHandler) {
    installedHandler = nullptr;
    try {
      h(info);
    } catch (const RunStopped&) {
      // A fatal error inside the handler (a board log that fails) has been
      // reported; it ends the run like any other, with exit code 0.
      info.failure = 0;
    }
  }
  RunRestorers();
  std::fflush(stdout);
  std::fflush(stderr);
  return info.failure == 0 ? exitCode : 255;
}

// How long the report of a fatal signal may take. The handler runs ordinary
// code (files, the error log) after a fault that may have left the heap or a
// lock broken; should it hang there, the alarm ends the process.
constexpr unsigned kReportSeconds = 10;

void OnFatalSignal(int sig, siginfo_t*, void* context) {
  for (int s : kFatalSignals) signal(s, SIG_DFL);
  alarm(kReportSeconds);
  ExitInfo info;
  info.failure = sig;
  uintptr_t pc = 0;
#if defined(__x86_64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
#endif
  uintptr_t base = reinterpret_cast<uintptr_t>(&__executable_start);
  if (pc >= base) {
    uintptr_t off = pc - base;
    info.segment = static_cast<uint16_t>((off >> 16) & 0xFFFF);
    info.offset = static_cast<uint16_t>(off & 0xFFFF);
  }
  _exit(FinishRun(info));
}

// What the screen was given so far goes out before the process ends; the
// stream is left alone when the signal came in the middle of a write to it.
void FlushScreenFromSignal() {
  if (ftrylockfile(stdout) != 0) return;
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

void OnTermination(int sig) {
  RunRestorers();
  FlushScreenFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void CatchFatalSignals() {
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kFatalSignals) sigaction(s, &sa, nullptr);
  // Ended from outside (the host giving up on the door, the line hung up, a
  // quit key): the terminal settings of the line and the keyboard still come
  // back.
  struct sigaction term {};
  term.sa_handler = OnTermination;
  sigemptyset(&term.sa_mask);
  for (int s : kTerminationSignals) sigaction(s, &term, nullptr);
  // A file size limit makes the write fail, and the run ends through the
  // file error it is, not through a signal that reports nothing.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

void IgnoreBreakAndBrokenLine() {
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

void InstallExitHandler(ExitHandler handler) { installedHandler = handler; }
void RemoveExitHandler() { installedHandler = nullptr; }
bool ExitHandlerInstalled() { return installedHandler != nullptr; }

[[noreturn]] void StopRun() { throw RunStopped{}; }

void SetExitCode(int code) { exitCode = code; }

void RegisterRestorer(Restorer restorer) {
  for (int i = 0; i < restorerCount; ++i)
    if (restorers[i] == restorer) return;
  if (restorerCount < kMaxRestorers) restorers[restorerCount++] = restorer;
}

void RunRestorers() {
  for (int i = restorerCount - 1; i >= 0; --i) restorers[i]();
}

int RunProgram(int (*body)(int, char**), int argc, char** argv) {
  CatchFatalSignals();
  ExitInfo info;
  try {
    if (int code = body(argc, argv); code != 0) exitCode = code;
  } catch (const RunStopped&) {
  } catch (...) {
    info.failure = 255;
  }
  return FinishRun(info);
}

}  // namespace zelk::platform
