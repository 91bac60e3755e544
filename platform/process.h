// Other programs run by the host side: started with chosen descriptors and
// directory, waited for with a time limit, and ended when the session is
// told to end (SIGTERM, SIGHUP, SIGINT, SIGQUIT).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::platform {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a '/'
  std::string dir;                // working directory; empty: the current one
  int in = -1, out = -1, err = -1;  // descriptors for 0, 1 and 2; -1: inherited
  bool nullInOut = false;         // standard input and output are /dev/null
  bool captureErr = false;        // standard error kept in ChildEnd::errText instead
  int timeoutSeconds = 0;         // 0: no limit
  uint64_t fileSizeLimit = 0;     // the largest file the program may write; 0: no limit
  // Asked about every 50 ms while the program runs; true ends it at once
  // (SIGKILL), as ChildEnd::stopped says.
  std::function<bool()> stopWhen;
  bool endOnSignal = true;        // false: a run that must finish, in a process group of its own
  // Confined to one directory, for a program that unpacks what a caller
  // sent: it runs in a private mount namespace (a user namespace of its own
  // too, when not started by root) in which the whole file system is
  // read-only, without device files or set-user-id programs, except this
  // directory, its working directory, which it may write; it holds no
  // capabilities and can gain none. When that cannot be set up the program
  // is not run (ChildEnd::notConfined). Empty: not confined.
  std::string confineTo;
  // A caller's line relayed: the program's standard input and output are a
  // socket whose other end this process copies to and from this descriptor
  // (-1: none). Whatever the program does to its terminal (flushing,
  // draining, settings) never reaches the line, and all it wrote reaches the
  // line after its end. A line that hangs up closes the program's side (it
  // reads the end); the program gets SIGTERM two seconds later.
  int relay = -1;
  // With relay: shown every piece of the bytes as it passes.
  std::function<void(bool fromLine, std::string_view bytes)> watchRelay;
};

struct ChildEnd {
  bool started = false;      // false: no such program, or it could not be started
  int exitCode = -1;         // when it exited
  int signal = 0;            // when a signal ended it
  bool timedOut = false;     // ended because its time was up
  bool interrupted = false;  // ended because the session was told to end
  bool stopped = false;      // ended because stopWhen said so
  bool notConfined = false;  // never run: its confinement could not be set up (errText says why)
  bool lineGone = false;     // with relay: the line hung up while the program ran
  bool lineSpoke = false;    // with relay: something came from the line
  std::string errText;       // its standard error, when captured (the last 4 KB)
  bool PastSizeLimit() const;  // ended by a file grown past fileSizeLimit
  bool Ok() const { return started && !notConfined && exitCode == 0 && !timedOut && !interrupted && !stopped; }
};

// Runs the program to its end. When the time is up or a session signal
// arrives, the program gets SIGTERM, and SIGKILL five seconds later.
ChildEnd RunChild(const ChildOptions& options);

// The full path of a program found in PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// From now on SIGTERM, SIGHUP, SIGINT and SIGQUIT do not end the process: the first
// one is recorded for SessionSignal and ends the running child program.
// SIGPIPE and SIGXFSZ are ignored (a caller's line that went away, or a
// file past the size limit, is a failed write); programs started get them back.
// SIGCHLD is set to its default, whatever the process inherited.
void CatchSessionSignals();
// The signal that told the session to end, 0 while none came.
int SessionSignal();
// The name of a signal as the console shows it ("SIGTERM").
std::string SignalName(int signal);

// This process's id.
long ProcessId();

}  // namespace zelk::platform
