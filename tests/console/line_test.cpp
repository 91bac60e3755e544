/*
 * Tests the line to a remote caller from both ends: the test holds the caller's end of a
 * pseudo-terminal or socket, and the console functions open the other end through ZELK_LINE. Bytes
 * arrive in their own time, so the tests poll with a deadline or read with a timeout. Where modem
 * signals matter, TestModem takes the place of the real status, and the test changes its flags
 * while another thread is sending. The line, the environment and those flags belong to the whole
 * process, so LineTest puts them back after each test.
 */
#include "console/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "console/host_files.h"
#include "console/output.h"
#include "platform/exit.h"
#include "platform/serial_line.h"
#include "tests/support/caller_line.h"
#include "session/flow.h"
#include "session/session_context.h"
#include "tests/support/temp_dir.h"

using namespace zelk;
using namespace zelk::console;
using zelk::testing::CallerRead;
using zelk::testing::CallerWrite;
using zelk::testing::PseudoTerminal;
using zelk::testing::SocketLine;

namespace {

// Polls once a millisecond and answers false when the time is up. The condition is tested before
// the clock, so one that already holds passes even with a timeout of 0.
template <class Condition>
bool WaitFor(Condition done, int timeoutMs = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A modem whose lines the test sets; the carrier may also go once a number
// of bytes has gone out.
std::atomic<bool> testCarrier{true};
// The flags are atomic because a sending thread reads them while the test's own thread sets them.
std::atomic<bool> testCts{true};
std::atomic<bool> testDsr{true};
// UINT32_MAX stands for no limit.
std::atomic<uint32_t> carrierUntilBytes{UINT32_MAX};

// The carrier needs both the flag and a sent count below the limit. With a limit of 3 it is there
// at counts 0, 1 and 2 and gone at 3.
platform::ModemStatus TestModem() {
  bool carrier = testCarrier.load() && platform::LinePortBytesSent() < carrierUntilBytes.load();
  return {carrier, testCts.load(), testDsr.load()};
}

class LineTest : public ::testing::Test {
 protected:
  // The line is closed while the test's modem status is still in place; only then do the source,
  // the environment and the flags go back to their defaults.
  void TearDown() override {
    CloseLine();
    platform::SetModemStatusSource(nullptr);
    unsetenv("ZELK_LINE");
    testCarrier = testCts = testDsr = true;
    carrierUntilBytes = UINT32_MAX;
  }
  // ZELK_LINE decides which device is opened, so the port base given here plays no part in the
  // choice. A failed ASSERT leaves only this helper, and the calling test runs on.
  void Open(const std::string& name, int32_t speed = 38400) {
    setenv("ZELK_LINE", name.c_str(), 1);
    ASSERT_TRUE(OpenLine(0x3F8, 4, speed));
    ASSERT_TRUE(LineIsOpen());
  }
};

// The values run from 1 to 251 and are never 0, which ReadChar also answers when the carrier is
// gone. The sequence repeats only after 251 bytes, so a lost or swapped byte shows up in a
// comparison; seed 3 starts with 4.
std::string Pattern(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + seed) % 251 + 1);
  return s;
}

// Waits for each byte that has not come yet. Once the carrier is gone and the buffer is empty, the
// remaining places are filled with 0.
std::string ReadChars(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(ReadChar());
  return s;
}

TEST_F(LineTest, RingBufferHolds1024AndThe1025thUnreadByteEmptiesIt) {
  PseudoTerminal pty;
  Open(pty.linePath);
  std::string first = Pattern(1024, 3);
  CallerWrite(pty.caller, first);
  // Exactly 1024 unread bytes still fit, and they come out complete and in order.
  ASSERT_TRUE(WaitFor([] { return WaitingChars() == 1024; }));
  EXPECT_EQ(ReadChars(1024), first);
  EXPECT_FALSE(CharAvailable());

  CallerWrite(pty.caller, Pattern(1024, 5));
  ASSERT_TRUE(WaitFor([] { return WaitingChars() == 1024; }));
  // This is the 1025th unread byte. It is dropped together with the others: the count goes to 0,
  // not to 1.
  CallerWrite(pty.caller, "!");
  ASSERT_TRUE(WaitFor([] { return WaitingChars() == 0; }));
  EXPECT_FALSE(CharAvailable());
  // What waited is gone: the next byte is the next one read.
  CallerWrite(pty.caller, "Z");
  ASSERT_TRUE(WaitFor([] { return CharAvailable(); }));
  EXPECT_EQ(ReadChar(), 'Z');
  EXPECT_FALSE(CharAvailable());
}

TEST_F(LineTest, SocketCarriesBothWaysAndHangUpDropsCarrier) {
  SocketLine sock;
  Open(sock.LineName());
  EXPECT_EQ(platform::LinePortKind(), platform::LineKind::Socket);
  SendLine("Hello \x86");
  SendText("");
  // Seven bytes of text and the CR LF added by SendLine make 9; the empty SendText adds nothing.
  EXPECT_EQ(CallerRead(sock.caller, 9, 2000), "Hello \x86\r\n");

  // What the caller typed counts as waiting as soon as it is on the line,
  // whether or not the receiver has taken it yet.
  CallerWrite(sock.caller, "ab\x1B");
  EXPECT_TRUE(CharAvailable());
  EXPECT_EQ(ReadChars(3), "ab\x1B");
  EXPECT_TRUE(CarrierPresent());

  // Bytes typed just before the hang-up can still be read.
  CallerWrite(sock.caller, "xy");
  sock.HangUp();
  // The hang-up is noticed with some delay, so the test polls for it. The two bytes typed before
  // it stay readable, and only after them does ReadChar answer 0.
  ASSERT_TRUE(WaitFor([] { return !CarrierPresent(); }));
  EXPECT_EQ(ReadChars(2), "xy");
  EXPECT_EQ(ReadChar(), 0);
  SendLine("nobody there");  // no signal, no wait

  // The host's descriptor stays open for it.
  CloseLine();
  // fcntl answers -1 for a closed descriptor, so this shows that CloseLine left the one it was
  // given open.
  EXPECT_NE(fcntl(sock.door, F_GETFD), -1);
}

TEST_F(LineTest, PseudoTerminalIsRawWhileOpenAndRestoredAfter) {
  PseudoTerminal pty;
  // A descriptor of the test's own reads the terminal settings without going through the code
  // under test. O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
  int probe = open(pty.linePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(probe, &before), 0);
  // Echo has to be on at the start, or finding it off later would prove nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);

  // Opening twice closes the first opening; what comes back in the end is
  // what was there before the first.
  Open(pty.linePath, 2400);
  Open(pty.linePath, 2400);
  EXPECT_EQ(platform::LinePortKind(), platform::LineKind::Terminal);
  termios during{};
  ASSERT_EQ(tcgetattr(probe, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B2400));
  SetLineSpeed(19200);
  ASSERT_EQ(tcgetattr(probe, &during), 0);
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B19200));

  // The second opening receives and sends: line ends go out as given.
  CallerWrite(pty.caller, "q");
  EXPECT_EQ(ReadChar(), 'q');
  // With output processing on, the bare \n would reach the caller as \r\n; the 5 bytes have to
  // arrive as 5.
  SendText("a\nb\r\n");
  EXPECT_EQ(CallerRead(pty.caller, 5, 2000), "a\nb\r\n");

  CloseLine();
  EXPECT_FALSE(LineIsOpen());
  termios after{};
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // On Linux the speed is kept in c_cflag too, so this also shows that the change to 19200 was
  // undone.
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(probe);
}

TEST_F(LineTest, RestorerPutsTerminalBackAtAnEndWithoutClose) {
  PseudoTerminal pty;
  int probe = open(pty.linePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  Open(pty.linePath);
  // Called directly, in place of a program end; CloseLine follows only in TearDown.
  platform::RunRestorers();
  termios after{};
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO);
  close(probe);
}

// A remote run that dies of a fatal signal while the receiver runs.
int CrashWithTheLineOpen(int, char**) {
  if (!OpenLine(0x3F8, 4, 2400)) return 1;
  // Runs in the child process of EXPECT_EXIT, so the handler is never installed in the test
  // process itself.
  platform::InstallExitHandler(session::SessionExitHandler);
  raise(SIGSEGV);
  return 0;
}

TEST_F(LineTest, FatalSignalStillEndsTheLineAndPutsTheTerminalBack) {
#if defined(__SANITIZE_THREAD__)
  // The exit handler does its work inside the signal handler, which the
  // thread sanitizer reports (and fails the run for) without any race.
  GTEST_SKIP();
#endif
  PseudoTerminal pty;
  int probe = open(pty.linePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(probe, &before), 0);
  zelk::testing::TempDir dir;
  // The child of EXPECT_EXIT starts with the state set here, so the session, the log name and
  // ZELK_LINE must all be in place before it.
  session::ResetSessionContext();
  session::ctx.node = 3;
  session::ctx.localLogon = false;
  session::ctx.sessionType = session::RepSession;  // leaves no stack to remove
  SetErrorLogName(dir.File("ZELKERR.3"));
  // Only the variable is set, without Open(), because the line has to be opened by the process
  // that crashes.
  setenv("ZELK_LINE", pty.linePath.c_str(), 1);
  // The signal has to end in an ordinary exit with code 1 and not in a death by SIGSEGV.
  EXPECT_EXIT(platform::RunProgram(CrashWithTheLineOpen, 0, nullptr), ::testing::ExitedWithCode(1), "");
  // The exit handler's two line ends reached the caller.
  EXPECT_EQ(CallerRead(pty.caller, 0, 200).substr(0, 4), "\r\n\r\n");
  termios after{};
  ASSERT_EQ(tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(probe);
  // The log name points into a directory that is removed at the end of this test.
  SetErrorLogName("");
  session::ResetSessionContext();
}

TEST_F(LineTest, PseudoTerminalHangUpEndsWaitsAndSends) {
  PseudoTerminal pty;
  Open(pty.linePath);
  // The delay gives ReadChar time to be waiting already when the caller hangs up.
  std::thread hangUp([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.HangUp();
  });
  EXPECT_EQ(ReadChar(), 0);  // waited, then the carrier went
  hangUp.join();
  EXPECT_FALSE(CarrierPresent());
  SendText("gone");
  // Nothing was sent before the hang-up, so a count of 0 shows that the text was given up whole.
  EXPECT_EQ(platform::LinePortBytesSent(), 0u);
}

TEST_F(LineTest, ReadCharWaitsForAByte) {
  SocketLine sock;
  Open(sock.LineName());
  // The byte comes late on purpose, so that ReadChar normally has to wait; if it came early, the
  // result would be the same.
  std::thread type([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CallerWrite(sock.caller, "k");
  });
  EXPECT_EQ(ReadChar(), 'k');
  type.join();
}

TEST_F(LineTest, NoCarrierReadCharAnswersZeroAtOnce) {
  SocketLine sock;
  Open(sock.LineName());
  platform::SetModemStatusSource(TestModem);
  // The socket itself is still connected, so ReadChar has to go by the modem status to return
  // without waiting.
  testCarrier = false;
  EXPECT_FALSE(CarrierPresent());
  EXPECT_EQ(ReadChar(), 0);
}

TEST_F(LineTest, SendWaitsForCtsAndDsr) {
  SocketLine sock;
  Open(sock.LineName());
  platform::SetModemStatusSource(TestModem);
  // The first pass holds CTS low and the second DSR, so each of the two is shown to stop the
  // sender on its own.
  for (int lowLine = 0; lowLine < 2; ++lowLine) {
    (lowLine == 0 ? testCts : testDsr) = false;
    std::atomic<bool> done{false};
    // SendText does not return while a signal is low, so it needs a thread of its own for the test
    // to look on and then release it.
    std::thread send([&] {
      SendText("ABC");
      done = true;
    });
    EXPECT_EQ(CallerRead(sock.caller, 0, 150), "");
    EXPECT_FALSE(done);
    testCts = testDsr = true;
    EXPECT_EQ(CallerRead(sock.caller, 3, 2000), "ABC");
    send.join();
  }
}

TEST_F(LineTest, SendIsCutOffAtTheByteWhereTheCarrierGoes) {
  SocketLine sock;
  Open(sock.LineName());
  platform::SetModemStatusSource(TestModem);
  // The count starts at 0 on the freshly opened line. A, B and C bring it to 3, where the carrier
  // goes, and D is never sent.
  carrierUntilBytes = 3;
  SendText("ABCDEF");
  EXPECT_EQ(CallerRead(sock.caller, 0, 100), "ABC");
  carrierUntilBytes = UINT32_MAX;

  // Waiting for CTS, the carrier goes: the text is given up.
  testCts = false;
  std::thread send([] { SendLine("GHI"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The sender is still held by CTS at this point. If it did not watch the carrier as well, the
  // join below would never return.
  testCarrier = false;
  send.join();
  EXPECT_EQ(CallerRead(sock.caller, 0, 100), "");
}

TEST_F(LineTest, ClosedLineDoesNothing) {
  CloseLine();
  CloseLine();
  EXPECT_FALSE(LineIsOpen());
  // Without a line the carrier counts as present, so only LineIsOpen tells that there is none.
  // ReadChar answers 0 at once instead of waiting for a byte that cannot come.
  EXPECT_TRUE(CarrierPresent());
  EXPECT_FALSE(CharAvailable());
  EXPECT_EQ(ReadChar(), 0);
  SendLine("nowhere");
  SetLineSpeed(2400);
}

TEST_F(LineTest, LinesThatCannotBeOpened) {
  zelk::testing::TempDir dir;
  zelk::testing::WriteFile(dir.File("plain"), "x");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Duplicating and closing yields a number that was valid a moment ago and now names no open
  // descriptor.
  int closedFd = dup(pipeFds[0]);
  close(closedFd);
  // The names cover a missing path, a plain file, a directory, a closed descriptor, an open pipe,
  // which is neither terminal nor socket, and numbers that are empty, malformed or negative.
  const std::string names[] = {
      dir.File("no-such-tty"),  dir.File("plain"), dir.path, "fd:" + std::to_string(closedFd),
      "fd:" + std::to_string(pipeFds[0]), "fd:", "fd:3x", "fd:-1",
  };
  for (const std::string& name : names) {
    setenv("ZELK_LINE", name.c_str(), 1);
    EXPECT_FALSE(OpenLine(0x3F8, 4, 2400)) << name;
    EXPECT_FALSE(LineIsOpen()) << name;
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
  unsetenv("ZELK_LINE");
  // With ZELK_LINE unset the port base has to name the device, and this base belongs to none of
  // the serial ports.
  EXPECT_FALSE(OpenLine(0x1234, 4, 2400));
  // A failed opening also lets go of a line that was open.
  SocketLine sock;
  Open(sock.LineName());
  setenv("ZELK_LINE", dir.File("no-such-tty").c_str(), 1);
  EXPECT_FALSE(OpenLine(0x3F8, 4, 2400));
  EXPECT_FALSE(LineIsOpen());
}

// These tests run outside LineTest, so the variable is cleared here at both ends.
TEST(LineDevice, ChosenByEnvironmentOrPortBase) {
  unsetenv("ZELK_LINE");
  EXPECT_EQ(platform::LineDeviceName(0x3F8), "/dev/ttyS0");
  EXPECT_EQ(platform::LineDeviceName(0x2F8), "/dev/ttyS1");
  EXPECT_EQ(platform::LineDeviceName(0x3E8), "/dev/ttyS2");
  EXPECT_EQ(platform::LineDeviceName(0x2E8), "/dev/ttyS3");
  EXPECT_EQ(platform::LineDeviceName(0x3F0), "");
  // An empty ZELK_LINE counts as not set, and the port base decides again.
  setenv("ZELK_LINE", "", 1);
  EXPECT_EQ(platform::LineDeviceName(0x2F8), "/dev/ttyS1");
  setenv("ZELK_LINE", "fd:5", 1);
  EXPECT_EQ(platform::LineDeviceName(0x2F8), "fd:5");
  unsetenv("ZELK_LINE");
}

TEST(LineSpeed, NearestToTheDivisorsSpeed) {
  // The speed asked for is first turned into a whole divisor of 115200, then the nearest speed the
  // system offers is taken. At a tie the higher one wins: 14400 lies 4800 from both 9600 and 19200
  // and becomes 19200. Speeds of 9 and below give 0, and those above 115200 in the table pass
  // unchanged.
  struct Case {
    int32_t asked, programmed;
  } cases[] = {
      {38400, 38400}, {19200, 19200}, {2400, 2400}, {115200, 115200}, {300, 300},
      {14400, 19200},  // divisor 8
      {28800, 38400},  // divisor 4
      {2500, 2400},    // divisor 46: 2504
      {100, 110},  // divisor 1152
      {10, 50},    // divisor 11520
      {9, 0},          {0, 0},      {-2400, 0},
      {115209, 115200},  // still divisor 1
      {230400, 230400},  {921600, 921600},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::NearestLineSpeed(c.asked), c.programmed) << c.asked;
}

// What a remote caller gets of the door's output, by the colour switch.
TEST_F(LineTest, OutputReachesARemoteCallerInColourOnlyWhenSwitchedOn) {
  SocketLine sock;
  Open(sock.LineName());
  session::ResetSessionContext();
  // The colour switch is read from the caller's record, so there must be one before anything is
  // put out.
  session::ctx.caller = std::make_unique<hostdata::UserRecord>();
  struct Case {
    bool remote;
    uint8_t colourSwitch;
    // Colour 10 becomes 1;32 and colour 14 becomes 1;33. Without colour, ClearScreen sends two
    // lines of one blank each in place of the escape sequence.
    std::string seen;
  } cases[] = {
      {true, 1, "\x1B[1;32mDone\r\n\x1B[2J\x1B[1;33m\r\n"},
      {true, 0, "Done\r\n \r\n \r\n\r\n"},
      {false, 1, ""},
  };
  for (const Case& c : cases) {
    // In the last case the line is open and colour is on, yet nothing may reach it, because the
    // session is a local one.
    session::ctx.localLogon = !c.remote;
    // Byte 268 of the raw user record is the colour switch, set here directly.
    session::ctx.caller->raw[268] = c.colourSwitch;
    PutLine(Colored(10, "Done"));
    ClearScreen();
    SetBackground(4);  // never on the line
    PutLine(Colored(14, ""));
    // Reading for the full 100 ms also catches bytes that should not have been sent, and leaves
    // the line empty for the next case.
    EXPECT_EQ(CallerRead(sock.caller, 0, 100), c.seen) << c.remote << int(c.colourSwitch);
  }
  session::ResetSessionContext();
}

}  // namespace
