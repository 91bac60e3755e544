/*
 * Takes over the caller's line for a while and gives it back as it was found. OpenDevice and the
 * "fd:" branch of OpenTransferLine save a terminal's settings in saved_ before changing any, and
 * Close writes them back. A device can first be held and later made raw by OpenTransferLine under
 * the same name, which reuses the open descriptor. owned_ decides whether Close also closes the
 * descriptor.
 */
#include "platform/transfer_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace zelk::platform {

static_assert(sizeof(termios) <= 128, "saved terminal settings fit");

TransferLine::~TransferLine() { Close(); }

void TransferLine::Close() {
  if (fd_ < 0) return;
  if (restore_) {
    termios t{};
    std::memcpy(&t, saved_, sizeof t);
    // Waiting for output to drain could last for ever on a line that hung up.
    pollfd p{fd_, POLLOUT, 0};
    bool hungUp = poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
    // Draining lets bytes already written go out under the present settings before the old ones
    // return.
    tcsetattr(fd_, hungUp ? TCSANOW : TCSADRAIN, &t);
  }
  if (owned_) close(fd_);
  fd_ = -1;
  owned_ = restore_ = raw_ = false;
  name_.clear();
}

bool TransferLine::Write(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

bool TransferLine::OpenDevice(const std::string& name) {
  Close();
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  owned_ = true;
  name_ = name;
  termios t{};
  if (isatty(fd) && tcgetattr(fd, &t) == 0) {
    std::memcpy(saved_, &t, sizeof t);
    restore_ = true;
  }
  return true;
}

namespace {

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

bool HoldTransferLine(TransferLine& line, const std::string& name) {
  if (name.starts_with("fd:")) return false;
  if (!line.OpenDevice(name)) return false;
  if (line.restore_) {
    termios t{};
    std::memcpy(&t, line.saved_, sizeof t);
    // Only the copy changes: saved_ keeps the original HUPCL for Close.
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(line.fd_, TCSANOW, &t);
  }
  return true;
}

bool OpenTransferLine(TransferLine& line, const std::string& name) {
  if (line.fd_ >= 0 && line.owned_ && line.name_ == name) {
    // MakeRaw starts from the settings in force, so a HUPCL cleared by the hold stays cleared.
    if (line.restore_ && !line.raw_) MakeRaw(line.fd_);
    line.raw_ = true;
    return true;
  }
  line.Close();
  if (name.starts_with("fd:")) {
    int n = -1;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    // The whole rest must be the number of an open descriptor: "fd:7" can pass, "fd:" and "fd:7x"
    // cannot.
    if (ec != std::errc() || end != last || n < 0 || fcntl(n, F_GETFD) < 0) return false;
    line.fd_ = n;
    // A terminal handed over (the pseudo-terminal of telnetd or sshd) is
    // made raw like a device line, and put back when it closes.
    termios t{};
    if (isatty(n) && tcgetattr(n, &t) == 0) {
      std::memcpy(line.saved_, &t, sizeof t);
      line.restore_ = line.raw_ = true;
      MakeRaw(n);
    }
    return true;
  }
  if (!line.OpenDevice(name)) return false;
  line.raw_ = true;
  if (line.restore_) MakeRaw(line.fd_);
  return true;
}

}  // namespace zelk::platform
