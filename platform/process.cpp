#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/confinement.h"

namespace zelk::platform {
namespace {

volatile sig_atomic_t caught = 0;
int wakePipe[2] = {-1, -1};

void OnSessionSignal(int sig) {
  if (caught == 0) caught = sig;
  if (wakePipe[1] >= 0) {
    int saved = errno;
    char c = 1;
    [[maybe_unused]] ssize_t n = write(wakePipe[1], &c, 1);
    errno = saved;
  }
}

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool Executable(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void Drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
    if (into.size() > 8192) into.erase(0, into.size() - 4096);
  }
}

// The bytes between a caller's line and the program's socket, each way held
// here until the other side takes them; nothing more is read from a side
// while its bytes wait.
struct LineRelay {
  int line = -1;       // the caller's line
  int mine = -1;       // this process's end of the program's socket
  int lineFlags = -1;  // the line's file status flags, put back at the end
  bool terminal = false;  // a terminal line: an empty read is no hang-up without POLLHUP (VMIN 0)
  std::string toChild, toLine;
  bool gone = false;   // the line hung up
  bool childDone = false;  // the program closed its output
  double goneAt = 0;
  const ChildOptions* options = nullptr;
  ChildEnd* end = nullptr;

  void Watch(bool fromLine, const char* data, size_t n) {
    if (options->watchRelay) options->watchRelay(fromLine, std::string_view(data, n));
  }
  void LineGone() {
    if (gone) return;
    gone = true;
    goneAt = Now();
    end->lineGone = true;
    toChild.clear();
    toLine.clear();
    shutdown(mine, SHUT_WR);  // the program reads the end of its input
  }
  short LineEvents() const {
    if (gone) return 0;
    return static_cast<short>((toChild.empty() ? POLLIN : 0) | (toLine.empty() ? 0 : POLLOUT));
  }
  short MineEvents() const {
    return static_cast<short>((toLine.empty() && !childDone ? POLLIN : 0) | (toChild.empty() ? 0 : POLLOUT));
  }
  // Moves what the two sides are ready for, as poll said.
  void Move(short lineEvents, short mineEvents) {
    char buf[4096];
    if (!gone && (lineEvents & POLLIN) && toChild.empty()) {
      ssize_t n = read(line, buf, sizeof buf);
      if (n > 0) {
        end->lineSpoke = true;
        Watch(true, buf, static_cast<size_t>(n));
        toChild.assign(buf, static_cast<size_t>(n));
      } else if (n == 0 ? !terminal || (lineEvents & (POLLHUP | POLLERR)) : errno != EAGAIN && errno != EINTR) {
        LineGone();
      }
    } else if (!gone && (lineEvents & (POLLHUP | POLLERR)) && !(lineEvents & POLLIN)) {
      LineGone();
    }
    if (!gone && (lineEvents & POLLOUT) && !toLine.empty()) WriteLine();
    if ((mineEvents & (POLLIN | POLLHUP)) && toLine.empty() && !childDone) ReadMine();
    if ((mineEvents & (POLLOUT | POLLERR | POLLHUP)) && !toChild.empty()) {
      ssize_t n = send(mine, toChild.data(), toChild.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) toChild.erase(0, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) toChild.clear();  // the program closed its input
    }
  }
  void ReadMine() {
    char buf[4096];
    ssize_t n = recv(mine, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      Watch(false, buf, static_cast<size_t>(n));
      if (!gone) toLine.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      childDone = true;
    }
  }
  void WriteLine() {
    ssize_t n = write(line, toLine.data(), toLine.size());
    if (n > 0) toLine.erase(0, static_cast<size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) LineGone();
  }
  // After the program's end: what it wrote last still goes to the line
  // (a few seconds at most for a line that takes nothing).
  void Finish() {
    const double until = Now() + 5;
    while (!gone && Now() < until) {
      if (toLine.empty()) {
        if (childDone) break;
        ReadMine();
        if (toLine.empty() && !childDone) break;  // nothing more now: another process holds the socket
        continue;
      }
      pollfd p{line, POLLOUT, 0};
      poll(&p, 1, 50);
      if (p.revents & POLLOUT) WriteLine();
      else if (p.revents & (POLLHUP | POLLERR)) LineGone();
    }
    if (lineFlags >= 0) fcntl(line, F_SETFL, lineFlags);
    close(mine);
  }
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartInChild(const ChildOptions& options, const std::string& path, char* const* argv, int errPipe,
                               int confinePipe, int relaySocket) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
  if (!options.endOnSignal) {
    // A run that must finish: in a process group of its own, so the
    // signals sent to the session's group (a hang-up, ^C, a supervisor's
    // stop) do not reach it, whatever handlers the program sets. From the
    // background it may still set up the terminal it shares.
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
  if (options.nullInOut) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) dup2(null, 0), dup2(null, 1);
  }
  if (relaySocket >= 0) {
    dup2(relaySocket, 0), dup2(relaySocket, 1);
  } else {
    if (options.in >= 0) dup2(options.in, 0);
    if (options.out >= 0) dup2(options.out, 1);
  }
  if (errPipe >= 0)
    dup2(errPipe, 2);
  else if (options.err >= 0)
    dup2(options.err, 2);
  if (options.fileSizeLimit > 0) {
    rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!options.confineTo.empty()) {
    ConfineStep step = ConfineToDirectory(options.confineTo.c_str());
    if (step != ConfineStep::None) {
      int report[2] = {static_cast<int>(step), errno};
      [[maybe_unused]] ssize_t n = write(confinePipe, report, sizeof report);
      _exit(125);
    }
  }
  execv(path.c_str(), argv);
  _exit(127);
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return Executable(name) ? name : std::string();
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on the usual
    // concatenation at -O3.
    std::string candidate(path, start, end == std::string::npos ? std::string::npos : end - start);
    if (candidate.empty()) candidate.push_back('.');
    candidate.push_back('/');
    candidate.append(name);
    if (Executable(candidate)) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

void CatchSessionSignals() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction sa{};
  sa.sa_handler = OnSessionSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  // An inherited SIG_IGN would make the children's ends unknowable
  // (waitpid fails with ECHILD).
  signal(SIGCHLD, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // A file grown past the size limit is a failed write, not the end.
  signal(SIGXFSZ, SIG_IGN);
}

int SessionSignal() { return caught; }

bool ChildEnd::PastSizeLimit() const { return signal == SIGXFSZ; }

std::string SignalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGKILL: return "SIGKILL";
    case SIGXFSZ: return "SIGXFSZ";
    default: return "signal " + std::to_string(sig);
  }
}

ChildEnd RunChild(const ChildOptions& options) {
  ChildEnd end;
  if (options.argv.empty()) return end;
  std::string path = FindProgram(options.argv[0]);
  if (path.empty()) {
    end.errText = options.argv[0] + ": not found";
    return end;
  }
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int errPipe[2] = {-1, -1};
  if (options.captureErr && pipe2(errPipe, O_CLOEXEC) != 0) errPipe[0] = errPipe[1] = -1;
  // A confined program reports a failed confinement here; the exec closes it.
  int confinePipe[2] = {-1, -1};
  if (!options.confineTo.empty() && pipe2(confinePipe, O_CLOEXEC) != 0) {
    if (errPipe[0] >= 0) close(errPipe[0]), close(errPipe[1]);
    end.errText = std::string("cannot start ") + options.argv[0] + ": " + std::strerror(errno);
    return end;
  }
  int relaySocket[2] = {-1, -1};
  if (options.relay >= 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relaySocket) != 0) {
    if (confinePipe[0] >= 0) close(confinePipe[0]), close(confinePipe[1]);
    if (errPipe[0] >= 0) close(errPipe[0]), close(errPipe[1]);
    end.errText = std::string("cannot start ") + options.argv[0] + ": " + std::strerror(errno);
    return end;
  }
  pid_t pid = fork();
  if (pid < 0) {
    if (errPipe[0] >= 0) close(errPipe[0]), close(errPipe[1]);
    if (confinePipe[0] >= 0) close(confinePipe[0]), close(confinePipe[1]);
    if (relaySocket[0] >= 0) close(relaySocket[0]), close(relaySocket[1]);
    end.errText = std::string("cannot start ") + options.argv[0] + ": " + std::strerror(errno);
    return end;
  }
  if (pid == 0) StartInChild(options, path, argv.data(), errPipe[1], confinePipe[1], relaySocket[1]);
  if (confinePipe[0] >= 0) {
    close(confinePipe[1]);
    int report[2] = {0, 0};
    ssize_t n;
    do n = read(confinePipe[0], report, sizeof report);
    while (n < 0 && errno == EINTR);
    close(confinePipe[0]);
    if (n == static_cast<ssize_t>(sizeof report)) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (errPipe[0] >= 0) close(errPipe[0]), close(errPipe[1]);
      if (relaySocket[0] >= 0) close(relaySocket[0]), close(relaySocket[1]);
      end.notConfined = true;
      end.errText = std::string(ConfineStepText(static_cast<ConfineStep>(report[0]))) + ": " + std::strerror(report[1]);
      return end;
    }
  }
  if (!options.endOnSignal) setpgid(pid, pid);  // also here: no signal may come before the child's own call
  end.started = true;
  if (errPipe[1] >= 0) {
    close(errPipe[1]);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  }
  LineRelay relay;
  if (relaySocket[0] >= 0) {
    close(relaySocket[1]);
    relay.line = options.relay;
    relay.mine = relaySocket[0];
    relay.options = &options;
    relay.end = &end;
    relay.terminal = isatty(options.relay) == 1;
    relay.lineFlags = fcntl(options.relay, F_GETFL);
    if (relay.lineFlags >= 0) fcntl(options.relay, F_SETFL, relay.lineFlags | O_NONBLOCK);
  }

  const double started = Now();
  double termSent = 0;
  double lastAsked = 0;
  int status = 0;
  bool ended = false;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
      break;
    }
    if (done < 0 && errno != EINTR) {
      // Its end is unknown: never taken for a success.
      end.errText += std::string("cannot wait for ") + options.argv[0] + ": " + std::strerror(errno);
      break;
    }
    double now = Now();
    // Asked about every 50 ms, however often the relayed bytes wake this loop.
    if (!end.stopped && options.stopWhen && now - lastAsked >= 0.05) {
      lastAsked = now;
      if (options.stopWhen()) {
        end.stopped = true;
        kill(pid, SIGKILL);
      }
    }
    if (termSent == 0) {
      if (caught != 0 && options.endOnSignal) end.interrupted = true;
      if (options.timeoutSeconds > 0 && now - started >= options.timeoutSeconds) end.timedOut = true;
      if (end.interrupted || end.timedOut || (relay.gone && now - relay.goneAt >= 2)) {
        kill(pid, SIGTERM);
        termSent = now;
      }
    } else if (now - termSent >= 5) {
      kill(pid, SIGKILL);
    }
    pollfd p[4] = {{wakePipe[0], POLLIN, 0},
                   {errPipe[0], POLLIN, 0},
                   {relay.gone ? -1 : relay.line, relay.LineEvents(), 0},
                   {relay.childDone && relay.toChild.empty() ? -1 : relay.mine, relay.MineEvents(), 0}};
    poll(p, 4, 50);
    if (p[0].revents & POLLIN) {
      char buf[16];
      while (read(wakePipe[0], buf, sizeof buf) > 0) {
      }
    }
    if (errPipe[0] >= 0) Drain(errPipe[0], end.errText);
    if (relay.mine >= 0) relay.Move(p[2].revents, p[3].revents);
  }
  if (relay.mine >= 0) relay.Finish();
  if (errPipe[0] >= 0) {
    Drain(errPipe[0], end.errText);
    close(errPipe[0]);
  }
  if (ended && WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  if (ended && WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (caught != 0 && options.endOnSignal && !end.Ok()) end.interrupted = true;
  return end;
}

long ProcessId() { return static_cast<long>(getpid()); }

}  // namespace zelk::platform
