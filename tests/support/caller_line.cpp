/*
 * Opens the two kinds of line and moves bytes over the caller's end. Each line struct owns its
 * descriptors; HangUp sets the closed one to -1, so calling it again, or destroying the struct
 * afterwards, closes nothing twice. The read and write functions take a bare descriptor and serve
 * both kinds.
 */
#include "tests/support/caller_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace zelk::testing {

PseudoTerminal::PseudoTerminal() {
  // Close-on-exec matters for HangUp: a started program that inherited the master would keep the
  // line open.
  caller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (caller < 0 || grantpt(caller) != 0 || unlockpt(caller) != 0) throw std::runtime_error("posix_openpt");
  char name[128];
  if (ptsname_r(caller, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  linePath = name;
}

PseudoTerminal::~PseudoTerminal() { HangUp(); }

void PseudoTerminal::HangUp() {
  if (caller >= 0) close(caller);
  caller = -1;
}

SocketLine::SocketLine() {
  int fds[2];
  // Both ends are close-on-exec, so whoever starts the door must pass its end on explicitly.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  caller = fds[0];
  door = fds[1];
}

SocketLine::~SocketLine() {
  HangUp();
  if (door >= 0) close(door);
}

void SocketLine::HangUp() {
  if (caller >= 0) close(caller);
  caller = -1;
}

void CallerWrite(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("caller write");
    done += static_cast<size_t>(n);
  }
}

std::string CallerRead(int fd, size_t want, int timeoutMs) {
  std::string got;
  for (;;) {
    if (want && got.size() >= want) return got;
    pollfd p{fd, POLLIN, 0};
    // The timeout starts anew for each wait, so it limits the silence between arrivals.
    int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return got;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

std::string WaitFor(int fd, const std::string& text, int timeoutMs) {
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Reads in slices of at most 50 ms of silence to look at the clock in between. The whole of seen
  // is searched, so a text split over two reads is found.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
    seen += CallerRead(fd, 1, 50);
  return seen;
}

}  // namespace zelk::testing
