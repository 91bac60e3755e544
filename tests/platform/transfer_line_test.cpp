// The host side's caller line on a terminal: raw while it is used, its
// settings back when it closes, whether it was opened by path or handed over
// as a descriptor ("fd:N", the pseudo-terminal telnetd or sshd gives).
#include "platform/transfer_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

bool Raw(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0 && (t.c_iflag & ICRNL) == 0;
}

TEST(TransferLineTerminal, IsRawWhileOpenAndPutBackWhenClosedByPathOrDescriptor) {
  for (bool byDescriptor : {false, true}) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_FALSE(Raw(pty.slave)) << "a fresh terminal is cooked";
    zelk::platform::TransferLine line;
    std::string name = byDescriptor ? "fd:" + std::to_string(pty.slave) : pty.path;
    ASSERT_TRUE(zelk::platform::OpenTransferLine(line, name)) << name;
    EXPECT_TRUE(Raw(pty.slave)) << name;
    // Bytes go through unchanged: a line feed is no CR LF, 0xFF stays.
    ASSERT_TRUE(line.Write(std::string("a\n\xff", 3)));
    char got[8] = {};
    ssize_t n = read(pty.master, got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), std::string("a\n\xff", 3)) << name;
    line.Close();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << name;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << name;
    EXPECT_EQ(after.c_oflag, before.c_oflag) << name;
    EXPECT_GE(fcntl(pty.slave, F_GETFD), 0) << "a descriptor handed over stays open";
  }
}

}  // namespace
