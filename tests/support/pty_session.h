// A program run on a pseudo-terminal, driven by keys as a person at the
// terminal would send them.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zelk::testing {

struct PtySession {
  PtySession() = default;
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts the program with the arguments in a clean environment (PATH,
  // LC_ALL=C, TERM=xterm) plus extraEnv, on a terminal of 80 x 24.
  bool Start(const std::string& program, const std::vector<std::string>& args = {},
             const std::map<std::string, std::string>& extraEnv = {});
  // Sends bytes as typed keys.
  void Send(const std::string& keys);
  // Reads the program's output until it holds the text after the position
  // of the last match (or the start); false after timeoutMs.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  // Reads until the program ends; its exit code (128 + signal when killed),
  // -1 after timeoutMs.
  int Finish(int timeoutMs = 20000);

  std::string output;    // everything the program wrote
  size_t matched = 0;    // where the next WaitFor starts looking

 private:
  bool ReadSome(int timeoutMs);
  pid_t pid_ = -1;
  int status_ = 0;
  int master_ = -1;
};

}  // namespace zelk::testing
