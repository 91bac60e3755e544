// The caller's line: a driver over a serial port, a pseudo-terminal or a
// descriptor handed over by the host, with a 1025-byte receive ring buffer
// filled by a receiver running beside the program.
//
// The line is chosen by ZELK_LINE (a device path or "fd:N") or else by the
// port base (0x3F8, 0x2F8, 0x3E8, 0x2E8: the first to fourth serial port).
// The interrupt line has no meaning here and is only kept. A lost carrier
// never ends the run inside the driver: SendText gives up the rest of its
// text and ReadChar answers 0; the caller's work tests CarrierPresent.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk::console {

inline constexpr int kLineBufferSize = 1025;
// The number the caller's line goes by in file error texts (one of the two
// numbers no host file uses).
inline constexpr int kLineFile = 21;

// Opens the line, closing an open one first. False when the named line
// cannot be opened (no such device, a descriptor that is not open, neither
// a terminal nor a socket); the line then stays closed.
bool OpenLine(uint16_t base, uint8_t irq, int32_t speed);
// Lets go of the line: the receiver stops, a terminal gets its settings
// back; nothing when the line is not open.
void CloseLine();
bool LineIsOpen();
// Programs the speed: the nearest the terminal offers to 115200 divided by
// 11520 / (speed / 10), above 115200 bit/s the nearest to the speed itself;
// a speed below 10 leaves the device's speed alone. Nothing on a socket.
void SetLineSpeed(int32_t speed);
// The carrier; true while no line is open (a local caller has no carrier to
// lose).
bool CarrierPresent();
// Whether a lost carrier ends the run at the points that test it (Carrier
// Lost): so in a download, which works for a caller who is gone. An upload
// carries out in full what the caller sent, whether or not the caller is
// still there; a lost carrier only stops the output to the line. On until
// the start-up knows the kind of run.
void SetCarrierEndsRun(bool ends);
// True when the line is open, its carrier is gone, and that ends the run.
bool CarrierLostEndsRun();
bool CharAvailable();
// The next received byte, waiting for one; 0 when the carrier goes while it
// waits, and at once when no line is open.
uint8_t ReadChar();
// Sends the bytes in order, each once the line can take it and CTS and DSR
// are up; gives up the rest at the byte where the carrier goes.
void SendText(std::string_view text);
void SendLine(std::string_view text);

// Bytes waiting in the ring buffer (0 to 1024).
int WaitingChars();

}  // namespace zelk::console
