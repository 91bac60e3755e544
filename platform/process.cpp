#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartInChild(const ChildOptions& options, const std::string& path, char* const* argv, int errPipe,
                               int confinePipe) {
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
  if (options.in >= 0) dup2(options.in, 0);
  if (options.out >= 0) dup2(options.out, 1);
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
  pid_t pid = fork();
  if (pid < 0) {
    if (errPipe[0] >= 0) close(errPipe[0]), close(errPipe[1]);
    if (confinePipe[0] >= 0) close(confinePipe[0]), close(confinePipe[1]);
    end.errText = std::string("cannot start ") + options.argv[0] + ": " + std::strerror(errno);
    return end;
  }
  if (pid == 0) StartInChild(options, path, argv.data(), errPipe[1], confinePipe[1]);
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

  const double started = Now();
  double termSent = 0;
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
    if (!end.stopped && options.stopWhen && options.stopWhen()) {
      end.stopped = true;
      kill(pid, SIGKILL);
    }
    if (termSent == 0) {
      if (caught != 0 && options.endOnSignal) end.interrupted = true;
      if (options.timeoutSeconds > 0 && now - started >= options.timeoutSeconds) end.timedOut = true;
      if (end.interrupted || end.timedOut) {
        kill(pid, SIGTERM);
        termSent = now;
      }
    } else if (now - termSent >= 5) {
      kill(pid, SIGKILL);
    }
    pollfd p[2] = {{wakePipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    poll(p, 2, 50);
    if (p[0].revents & POLLIN) {
      char buf[16];
      while (read(wakePipe[0], buf, sizeof buf) > 0) {
      }
    }
    if (errPipe[0] >= 0) Drain(errPipe[0], end.errText);
  }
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
