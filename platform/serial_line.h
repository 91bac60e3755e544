// The caller's line as the system offers it: a terminal device (a serial
// port, a USB serial adapter, a pseudo-terminal) or a descriptor handed over
// by the host ("fd:N": a connected socket or a terminal).
//
// One line at a time. A terminal is put in raw mode, 8 data bits, no parity,
// 1 stop bit, and its settings come back when the line is closed and at
// every end of the run, also from a fatal signal. A serial port gets DTR and
// RTS raised; its carrier, CTS and DSR are its modem lines. A pseudo-terminal
// or socket has carrier while its peer is connected (no hang-up seen) and is
// always ready to receive.
//
// The receiver (LinePortReceive) and the sender run on different threads;
// open and close happen while no receiver runs.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::platform {

enum class LineKind : uint8_t { None, SerialPort, Terminal, Socket };

struct ModemStatus {
  bool carrier = false;
  bool clearToSend = false;
  bool dataSetReady = false;
};

// Which line to open: ZELK_LINE when it is set and not empty, else the
// serial port of a port base (0x3F8 /dev/ttyS0, 0x2F8 /dev/ttyS1,
// 0x3E8 /dev/ttyS2, 0x2E8 /dev/ttyS3); empty when the base names none.
std::string LineDeviceName(uint16_t base);

// Opens a device path or "fd:N" (the descriptor is duplicated; N itself
// stays open when the line is closed). False when there is no such device
// or open descriptor, or it is neither a terminal nor a socket.
bool LinePortOpen(const std::string& name);
// Restores the terminal's settings and lets go of the descriptor.
void LinePortClose();
LineKind LinePortKind();

// The terminal speed that comes nearest to what the UART divisor
// 11520 / (speed / 10) gives; above 115200 bit/s (divisor 0) the nearest to
// the speed itself; 0 for speeds below 10 (the device keeps its speed).
int32_t NearestLineSpeed(int32_t speed);
// Programs a terminal's speed as NearestLineSpeed says; nothing on a
// socket. Answers the speed programmed, 0 when none.
int32_t LinePortSetSpeed(int32_t speed);

// The receiver's wait: up to size received bytes into `into` (their count);
// 0 once LinePortWakeReceiver was called; -1 when the line hung up (from then
// on the carrier is gone). The receiver calls LinePortStored once it has put
// the bytes where the program finds them.
int LinePortReceive(uint8_t* into, int size);
void LinePortStored();
void LinePortWakeReceiver();
// True when received bytes wait on the line that the receiver has not taken
// yet, or has taken and not stored yet.
bool LinePortPending();

// Waits up to timeoutMs for the line to take a byte: 1 ready, 0 not yet,
// -1 hung up.
int LinePortWaitWritable(int timeoutMs);
// Writes one byte: 1 written, 0 not taken now (wait and try again), -1 hung
// up.
int LinePortWriteByte(uint8_t byte);
// Bytes written since the line was opened.
uint32_t LinePortBytesSent();

// The modem status as the driver sees it: by default the port's own; a test
// may put a source of its own in place (nullptr puts the port's own back).
using ModemStatusSource = ModemStatus (*)();
void SetModemStatusSource(ModemStatusSource source);
ModemStatus LinePortStatus();
ModemStatus PortOwnModemStatus();

}  // namespace zelk::platform
