// The caller's line: a driver over a serial port, a pseudo-terminal or a
// descriptor handed over by the host, with a 1025-byte receive ring buffer
// filled by a receiver running beside the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk::console {

void OpenLine(uint16_t base, uint8_t irq, int32_t speed);
void CloseLine();
bool LineIsOpen();
void SetLineSpeed(int32_t speed);
bool CarrierPresent();
bool CharAvailable();
uint8_t ReadChar();
void SendText(std::string_view text);
void SendLine(std::string_view text);

}  // namespace zelk::console
