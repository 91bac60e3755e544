/*
 * Keeps the one line to the caller, a socket, terminal or serial port, in a single shared state.
 * LinePortOpen finds out the kind and prepares it; a receiver then loops on LinePortReceive and
 * confirms each piece with LinePortStored, while senders use LinePortWriteByte and, when it takes
 * nothing, LinePortWaitWritable. A failure seen on either side sets one hang-up flag, which stops
 * sending until the next open. Before LinePortClose, wake the receiver and let it return, because
 * closing takes away the descriptors it polls.
 */
#include "platform/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/exit.h"

namespace zelk::platform {
namespace {

struct PortState {
  // The descriptor, kind and pipe are plain fields that change only on open and close; what
  // changes while the line is in use is atomic.
  int fd = -1;
  LineKind kind = LineKind::None;
  int wake[2] = {-1, -1};  // the receiver's wake-up pipe
  std::atomic<bool> hungUp{false};
  // Set from the receiver's read until it has stored what it read: bytes
  // that have left the descriptor but are not in the buffer yet.
  std::atomic<bool> inHand{false};
  std::atomic<uint32_t> bytesSent{0};
  // Neither open nor close touches the source, so it stays in force from one line to the next.
  std::atomic<ModemStatusSource> source{nullptr};
};
PortState port;

// What the restorer puts back; kept apart so that it can run from a signal.
struct SavedTerminal {
  // Also tells whether there is anything to restore: -1 means no.
  volatile int fd = -1;
  termios settings{};
  bool hangupSaved = false;
  struct sigaction hangup {};
};
SavedTerminal saved;

void RestoreLineTerminal() {
  int fd = saved.fd;
  if (fd < 0) return;
  // Cleared before the work, so that a second run, perhaps from a signal in the middle of this
  // one, does nothing.
  saved.fd = -1;
  tcsetattr(fd, TCSANOW, &saved.settings);
  if (saved.hangupSaved) {
    sigaction(SIGHUP, &saved.hangup, nullptr);
    saved.hangupSaved = false;
  }
}

struct SpeedEntry {
  int32_t bits;
  speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// Needs an exact table speed. B0 would tell a serial port to hang up, so callers pass only what
// NearestLineSpeed returned, and not its 0.
speed_t SpeedCode(int32_t bits) {
  for (const SpeedEntry& e : kSpeeds)
    if (e.bits == bits) return e.code;
  return B0;
}

// Puts a terminal in raw mode, 8N1, receiver on; a serial port also gets
// hardware flow control and ignores the modem lines for its own hang-up
// (the driver watches the carrier itself).
bool MakeRaw(int fd, bool serial) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  saved.settings = t;
  cfmakeraw(&t);
  // Without HUPCL the last close does not drop the modem control lines.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (serial) t.c_cflag |= CRTSCTS;
  // With a minimum of 1 an idle line does not read as 0 bytes, so LinePortReceive can take 0 for
  // the line's end.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Set before the change, so a restorer that runs from a signal right after it already knows what
  // to put back.
  saved.fd = fd;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    saved.fd = -1;
    return false;
  }
  // The caller hanging up must not end the run behind the driver's back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  saved.hangupSaved = sigaction(SIGHUP, &ignore, &saved.hangup) == 0;
  RegisterRestorer(RestoreLineTerminal);
  return true;
}

// Accepts "fd:7" as 7. "fd:", "fd:7x", "fd:-1" and a number too large for int are refused.
bool ParseDescriptor(const std::string& name, int& n) {
  if (name.size() < 4 || name.compare(0, 3, "fd:") != 0) return false;
  const char* first = name.data() + 3;
  const char* last = name.data() + name.size();
  auto [end, ec] = std::from_chars(first, last, n);
  return ec == std::errc() && end == last && n >= 0;
}

void MarkHungUp() { port.hungUp.store(true); }

}  // namespace

std::string LineDeviceName(uint16_t base) {
  // A non-empty ZELK_LINE wins over every base address. An unknown base gives an empty name, which
  // LinePortOpen refuses.
  if (const char* env = std::getenv("ZELK_LINE"); env && *env) return env;
  switch (base) {
    case 0x3F8: return "/dev/ttyS0";
    case 0x2F8: return "/dev/ttyS1";
    case 0x3E8: return "/dev/ttyS2";
    case 0x2E8: return "/dev/ttyS3";
    default: return "";
  }
}

bool LinePortOpen(const std::string& name) {
  // The old line is closed first, so it is gone even when the new one cannot be opened.
  LinePortClose();
  if (name.empty()) return false;
  int fd = -1;
  int n = 0;
  if (ParseDescriptor(name, n)) {
    if (fcntl(n, F_GETFD) == -1) return false;
    // Works on a duplicate, so LinePortClose leaves the caller's own descriptor open. Starting at
    // 3 keeps the copy off the standard streams.
    fd = fcntl(n, F_DUPFD_CLOEXEC, 3);
  } else if (name.compare(0, 3, "fd:") == 0) {
    return false;
  } else {
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier.
    fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return false;

  struct stat st {};
  LineKind kind = LineKind::None;
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
    kind = LineKind::Socket;
  } else if (isatty(fd)) {
    int bits = 0;
    // A terminal whose modem lines can be read is a serial port; a pseudo-terminal has none. Plain
    // files and pipes match no kind and are refused.
    kind = ioctl(fd, TIOCMGET, &bits) == 0 ? LineKind::SerialPort : LineKind::Terminal;
  }
  if (kind == LineKind::None) {
    close(fd);
    return false;
  }
  if (kind != LineKind::Socket && !MakeRaw(fd, kind == LineKind::SerialPort)) {
    close(fd);
    return false;
  }
  if (kind == LineKind::SerialPort) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
  }
  if (pipe2(port.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    RestoreLineTerminal();
    close(fd);
    port.wake[0] = port.wake[1] = -1;
    return false;
  }
  // Stored only after every step has succeeded, so a failed open leaves the port closed.
  port.fd = fd;
  port.kind = kind;
  port.hungUp.store(false);
  port.inHand.store(false);
  port.bytesSent.store(0);
  return true;
}

void LinePortClose() {
  if (port.fd < 0) return;
  // Must come before the close, since the settings go back through the same descriptor.
  RestoreLineTerminal();
  close(port.fd);
  port.fd = -1;
  port.kind = LineKind::None;
  for (int& w : port.wake) {
    if (w >= 0) close(w);
    w = -1;
  }
}

LineKind LinePortKind() { return port.kind; }

int32_t NearestLineSpeed(int32_t speed) {
  if (speed < 10) return 0;
  // Rounds the request to a speed that 115200 divided by a whole number gives: 14400 yields
  // divisor 8 and stays 14400, and the nearest table speed by ratio is then 19200. Above 115200
  // the divisor is 0 and the request is used as it is. Speeds under 10 were turned away above
  // because speed / 10 would be a zero divisor.
  int32_t divisor = 11520 / (speed / 10);
  double wanted = divisor == 0 ? static_cast<double>(speed) : 115200.0 / divisor;
  int32_t best = kSpeeds[0].bits;
  double bestDistance = 1e300;
  for (const SpeedEntry& e : kSpeeds) {
    // Nearest by ratio: 100 bit/s is nearer 110 than 75.
    double distance = std::fabs(std::log(wanted / e.bits));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = e.bits;
    }
  }
  return best;
}

int32_t LinePortSetSpeed(int32_t speed) {
  if (port.fd < 0 || port.kind == LineKind::Socket) return 0;
  int32_t bits = NearestLineSpeed(speed);
  if (bits == 0) return 0;
  termios t{};
  if (tcgetattr(port.fd, &t) != 0) return 0;
  speed_t code = SpeedCode(bits);
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  return tcsetattr(port.fd, TCSANOW, &t) == 0 ? bits : 0;
}

// Returns the number of bytes read, 0 when woken or closed, and -1 when the line has ended. After
// a positive result the caller must store the bytes and call LinePortStored, or LinePortPending
// keeps reporting them.
int LinePortReceive(uint8_t* into, int size) {
  for (;;) {
    if (port.fd < 0) return 0;
    pollfd fds[2] = {{port.fd, POLLIN, 0}, {port.wake[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      MarkHungUp();
      return -1;
    }
    // A wake-up goes before waiting data. Its byte stays in the pipe, so later calls also return 0
    // until the port is opened again.
    if (fds[1].revents) return 0;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      // Set before the read, so that there is no moment when bytes are neither on the descriptor
      // nor in hand.
      port.inHand.store(true);
      ssize_t n = read(port.fd, into, static_cast<size_t>(size));
      if (n > 0) return static_cast<int>(n);
      port.inHand.store(false);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      MarkHungUp();
      return -1;
    }
  }
}

void LinePortStored() { port.inHand.store(false); }

bool LinePortPending() {
  if (port.fd < 0) return false;
  // The descriptor first, the receiver's hand after: bytes read in between
  // are then in its hand or already stored.
  pollfd p{port.fd, POLLIN, 0};
  bool onLine = !port.hungUp.load() && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  return onLine || port.inHand.load();
}

void LinePortWakeReceiver() {
  if (port.wake[1] < 0) return;
  char b = 1;
  // The pipe does not block; if it is full the byte is lost, but the receiver has a wake-up
  // waiting anyway.
  ssize_t ignored = write(port.wake[1], &b, 1);
  (void)ignored;
}

// Returns 1 when a byte can be written, 0 when the time ran out or a signal came, and -1 when the
// line is gone. A hang-up reported together with POLLOUT counts as gone.
int LinePortWaitWritable(int timeoutMs) {
  if (port.fd < 0 || port.hungUp.load()) return -1;
  pollfd p{port.fd, POLLOUT, 0};
  int r = poll(&p, 1, timeoutMs);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    MarkHungUp();
    return -1;
  }
  return (p.revents & POLLOUT) ? 1 : 0;
}

int LinePortWriteByte(uint8_t byte) {
  for (;;) {
    if (port.fd < 0 || port.hungUp.load()) return -1;
    // The flags make a closed socket an error instead of a SIGPIPE, and keep the send from
    // blocking even when an inherited socket is in blocking mode.
    ssize_t n = port.kind == LineKind::Socket ? send(port.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT)
                                              : write(port.fd, &byte, 1);
    if (n == 1) {
      port.bytesSent.fetch_add(1);
      return 1;
    }
    if (n < 0 && errno == EINTR) continue;
    // The output buffer is full and the byte was not taken; the caller can wait with
    // LinePortWaitWritable and offer it again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    MarkHungUp();
    return -1;
  }
}

uint32_t LinePortBytesSent() { return port.bytesSent.load(); }

void SetModemStatusSource(ModemStatusSource source) { port.source.store(source); }

ModemStatus PortOwnModemStatus() {
  ModemStatus s;
  if (port.fd < 0 || port.hungUp.load()) return s;
  // Sockets and plain terminals have no modem lines, so all three read as on while the line is up.
  if (port.kind != LineKind::SerialPort) return {true, true, true};
  int bits = 0;
  if (ioctl(port.fd, TIOCMGET, &bits) != 0) return s;
  s.carrier = (bits & TIOCM_CAR) != 0;
  s.clearToSend = (bits & TIOCM_CTS) != 0;
  s.dataSetReady = (bits & TIOCM_DSR) != 0;
  return s;
}

ModemStatus LinePortStatus() {
  // Loaded once, so a source removed between test and call does no harm. A source may call
  // PortOwnModemStatus, but calling LinePortStatus would lead back to itself.
  if (ModemStatusSource source = port.source.load()) return source();
  return PortOwnModemStatus();
}

}  // namespace zelk::platform
