#include "tests/support/caller_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

extern char** environ;

namespace zelk::testing {
namespace {

// Writes what it can; a side that went away takes nothing more.
void Relay(int fd, const char* data, ssize_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= w;
  }
}

}  // namespace

CallerProgramEnd RunCallerProgram(int lineFd, std::string& unread, const std::string& dir,
                                  std::vector<std::string> args, const std::string& hangUpBefore) {
  CallerProgramEnd end;
  signal(SIGPIPE, SIG_IGN);  // the program may be gone while bytes are relayed
  std::string path = platform::FindProgram(args[0]);
  if (path.empty()) {
    end.errors = args[0] + " not found in PATH";
    return end;
  }
  int sv[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return end;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(sv[0]);
    close(sv[1]);
    return end;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(err[1]);
  if (rc != 0) {
    end.errors = "posix_spawn " + path + ": " + std::to_string(rc);
    close(sv[0]);
    close(sv[1]);
    close(err[0]);
    return end;
  }
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  Relay(sv[0], unread.data(), static_cast<ssize_t>(unread.size()));
  unread.clear();
  int status = 0;
  char buf[8192];
  std::string sent;  // what the program sent, while a cut is to be found in it
  bool cut = false;
  bool reaped = false;
  // Relays n bytes from the program; false once the line is cut.
  auto fromProgram = [&](ssize_t n) {
    if (hangUpBefore.empty() || n <= 0) {
      Relay(lineFd, buf, n);
      return true;
    }
    const size_t before = sent.size();
    sent.append(buf, static_cast<size_t>(n));
    const size_t at = sent.find(hangUpBefore, before >= hangUpBefore.size() ? before - hangUpBefore.size() : 0);
    if (at == std::string::npos) {
      Relay(lineFd, buf, n);
      return true;
    }
    if (at > before) Relay(lineFd, buf, static_cast<ssize_t>(at - before));
    if (!reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      reaped = true;
    }
    return false;
  };
  for (;;) {
    pollfd p[3] = {{lineFd, POLLIN, 0}, {sv[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(p, 3, 20);
    if (p[0].revents & POLLIN) Relay(sv[0], buf, read(lineFd, buf, sizeof buf));
    if ((p[1].revents & POLLIN) && !fromProgram(read(sv[0], buf, sizeof buf))) {
      cut = true;
      break;
    }
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) end.errors.append(buf, static_cast<size_t>(n));
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      break;
    }
  }
  // What the program wrote last still goes to the line.
  for (ssize_t n; !cut && (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
    if (!fromProgram(n)) cut = true;
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) unread.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) end.errors.append(buf, static_cast<size_t>(n));
  close(sv[0]);
  close(sv[1]);
  close(err[0]);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

}  // namespace zelk::testing
