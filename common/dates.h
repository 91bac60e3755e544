// Dates: the packed DOS date-time, the 6-byte stamp and clock texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::common {

// year - 1900, month, day, hour, minute, second
using Stamp = std::array<uint8_t, 6>;

Stamp NowStamp();
std::string StampDigits(const Stamp& stamp);
uint32_t PackDateTime(int year, int month, int day, int hour, int minute, int second);
// YYMMDD to a packed date (time 00:00:00); kBadNumber when it is no date.
// Years 80..99 are 19yy, years 00..79 (before the packed format starts) 20yy.
int32_t PackDate(std::string_view text);
std::string ClockText();

// The parts of a packed DOS date-time.
struct DosDateTime {
  int year, month, day, hour, minute, second;
};
DosDateTime UnpackDateTime(uint32_t packed);

}  // namespace zelk::common
