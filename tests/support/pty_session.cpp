/*
 * Runs a program on a forked pseudo-terminal and gathers what it prints in output. Start comes
 * first; WaitFor and Finish then read through ReadSome, and either may reap the child. Whichever
 * does sets pid_ to -1 and leaves the result in status_, so that the process is not waited for or
 * killed again.
 */
#include "tests/support/pty_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace zelk::testing {

PtySession::~PtySession() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtySession::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"TERM", "xterm"}};
  // An entry of extraEnv replaces a default of the same name.
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> envStore;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  // These pointers lead into argStore and envStore, which therefore must not change before execve.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    execve(program.c_str(), argv.data(), envp.data());
    // Leaves the forked copy without running the test process's exit handlers; Finish then reports
    // 127.
    _exit(127);
  }
  return true;
}

void PtySession::Send(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool PtySession::ReadSome(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  // False stands for a timeout as well as for a closed terminal, so callers ask waitpid which it
  // was.
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  output.append(buf, static_cast<size_t>(n));
  return true;
}

bool PtySession::WaitFor(const std::string& text, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t at = output.find(text, matched);
    if (at != std::string::npos) {
      // The next search starts behind this match, so one prompt on the screen cannot satisfy two
      // waits.
      matched = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!ReadSome(static_cast<int>(left.count()))) {
      // The program may have ended: nothing more will come.
      if (pid_ < 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        // Output from just before the end may still be waiting in the terminal, so it is drained
        // and searched once more.
        while (ReadSome(50)) {
        }
        at = output.find(text, matched);
        if (at == std::string::npos) return false;
        matched = at + text.size();
        return true;
      }
    }
  }
}

int PtySession::Finish(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Reading goes on while waiting, because a program that fills the terminal's buffer would
    // block and never end.
    while (ReadSome(20)) {
    }
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    if (pid_ < 0) {
      while (ReadSome(20)) {
      }
      return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    if (std::chrono::steady_clock::now() > until) return -1;
  }
}

}  // namespace zelk::testing
