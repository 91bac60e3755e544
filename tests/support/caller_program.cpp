#include "tests/support/caller_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace zelk::testing {
namespace {

// Writes what it can; a side that went away (or takes nothing for a
// second) takes nothing more.
void Relay(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) == 1 && (p.revents & POLLOUT)) continue;
      return;
    }
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

void Drain(int fd, std::string& into) {
  char buf[8192];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
}

}  // namespace

pid_t StartCallerProgram(std::vector<std::string> args, const std::string& dir, int io, int err, std::string& why) {
  std::string path = platform::FindProgram(args[0]);
  if (path.empty()) {
    why = args[0] + " not found in PATH";
    return -1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_adddup2(&fa, io, 0);
  posix_spawn_file_actions_adddup2(&fa, io, 1);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&fa, err, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    why = "posix_spawn " + path + ": " + std::to_string(rc);
    return -1;
  }
  return pid;
}

CallerProgramEnd RunCallerProgram(int lineFd, std::string& unread, const std::string& dir,
                                  std::vector<std::string> args, const CallerStyle& style) {
  CallerProgramEnd end;
  signal(SIGPIPE, SIG_IGN);  // the program may be gone while bytes are relayed
  int sv[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return end;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(sv[0]);
    close(sv[1]);
    return end;
  }
  pid_t pid = StartCallerProgram(std::move(args), dir, sv[1], err[1], end.errors);
  close(err[1]);
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    close(err[0]);
    return end;
  }
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  Relay(sv[0], unread.data(), unread.size());
  unread.clear();
  int status = 0;
  char buf[8192];
  // What the program wrote waits here for room on the line: the line is
  // read meanwhile. A line the session closed ends the program's side.
  std::string toLine;
  bool hungUp = false;  // the session closed the line
  bool cut = false;     // the caller's side cut it (style.hangUpBefore)
  std::string sent;     // what the program sent, while a cut is to be found in it
  const std::string& cutAt = style.hangUpBefore;
  // Takes n bytes the program sent towards the line; false once the line is
  // cut in them (what came before the cut is taken).
  auto fromProgram = [&](ssize_t n) {
    if (cutAt.empty()) {
      toLine.append(buf, static_cast<size_t>(n));
      return true;
    }
    const size_t before = sent.size();
    sent.append(buf, static_cast<size_t>(n));
    const size_t at = sent.find(cutAt, before >= cutAt.size() ? before - cutAt.size() : 0);
    if (at == std::string::npos) {
      toLine.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (at > before) toLine.append(buf, at - before);
    return false;
  };
  int flags = fcntl(lineFd, F_GETFL);
  fcntl(lineFd, F_SETFL, flags | O_NONBLOCK);
  for (;;) {
    short lineEvents = static_cast<short>(POLLIN | (toLine.empty() ? 0 : POLLOUT));
    pollfd p[3] = {{hungUp ? -1 : lineFd, lineEvents, 0},
                   {sv[0], static_cast<short>(toLine.empty() ? POLLIN : 0), 0},
                   {err[0], POLLIN, 0}};
    poll(p, 3, 20);
    if (p[0].revents & POLLIN) {
      ssize_t n = read(lineFd, buf, sizeof buf);
      if (n > 0) Relay(sv[0], buf, static_cast<size_t>(n));
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      hungUp = true;
      toLine.clear();
      shutdown(sv[0], SHUT_RDWR);
    }
    if ((p[0].revents & POLLOUT) && !toLine.empty()) {
      ssize_t w = write(lineFd, toLine.data(), toLine.size());
      if (w > 0) toLine.erase(0, static_cast<size_t>(w));
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (style.loseClosing && n >= 2 && buf[n - 1] == 'O' && buf[n - 2] == 'O') n -= 2;
      if (n > 0 && !hungUp && !fromProgram(n)) {
        // The line drops here: what came before the cut goes out, then the
        // program is gone.
        Relay(lineFd, toLine.data(), toLine.size());
        toLine.clear();
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        cut = true;
        break;
      }
      if (style.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(style.latencyMs));
    }
    Drain(err[0], end.errors);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  // What the program wrote last still goes to the line.
  if (!hungUp) Relay(lineFd, toLine.data(), toLine.size());
  toLine.clear();
  for (ssize_t n; !cut && (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    if (style.loseClosing || hungUp) continue;
    cut = !fromProgram(n);
    Relay(lineFd, toLine.data(), toLine.size());
    toLine.clear();
  }
  fcntl(lineFd, F_SETFL, flags);
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) unread.append(buf, static_cast<size_t>(n));
  Drain(err[0], end.errors);
  close(sv[0]);
  close(sv[1]);
  close(err[0]);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

}  // namespace zelk::testing
