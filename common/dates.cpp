/*
 * Converts between the clock, date texts and the packed DOS form, which holds the date in the high
 * 16 bits and the time in the low 16. PackDate goes through PackDateTime, and UnpackDateTime
 * reverses it.
 */
#include "common/dates.h"

#include "common/text.h"
#include "platform/clock.h"

namespace zelk::common {

Stamp NowStamp() {
  platform::LocalTime t = platform::Now();
  return {static_cast<uint8_t>(t.year - 1900), static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day),
          static_cast<uint8_t>(t.hour),        static_cast<uint8_t>(t.minute), static_cast<uint8_t>(t.second)};
}

std::string StampDigits(const Stamp& stamp) {
  return (ZeroPad(stamp[0], 2) + ZeroPad(stamp[1], 2) + ZeroPad(stamp[2], 2)).substr(0, 6);
}

// 15 March 1998, 14:30:21 packs to date (18 << 9) + (3 << 5) + 15 = 9327 and time (14 << 11) + (30
// << 5) + 10 = 29642. Seconds are stored halved, so 21 comes back as 20. The parts are not
// range-checked.
uint32_t PackDateTime(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = (static_cast<uint32_t>((year - 1980) & 0x7F) << 9) + (static_cast<uint32_t>(month) << 5) +
                  static_cast<uint32_t>(day);
  uint32_t time = (static_cast<uint32_t>(hour) << 11) + (static_cast<uint32_t>(minute) << 5) +
                  static_cast<uint32_t>(second / 2);
  return (date << 16) + (time & 0xFFFF);
}

int32_t PackDate(std::string_view text) {
  std::string t(text.substr(0, 6));
  if (t.size() < 6) return kBadNumber;
  int32_t yy = TextToLong(t.substr(0, 2));
  int32_t mm = TextToLong(t.substr(2, 2));
  int32_t dd = TextToLong(t.substr(4, 2));
  // Days are checked against 31 only, whatever the month.
  if (yy < 0 || yy > 99 || mm < 1 || mm > 12 || dd < 1 || dd > 31) return kBadNumber;
  // The packed date starts in 1980: a year below 80 is read as 20yy.
  int year = yy < 80 ? 2000 + yy : 1900 + yy;
  // The low 16 bits are zero, so no date equals kBadNumber. Years from 2044 set the top bit and
  // give a negative result.
  return static_cast<int32_t>(PackDateTime(year, mm, dd, 0, 0, 0));
}

std::string ClockText() {
  platform::LocalTime t = platform::Now();
  return ZeroPad(t.hour, 2) + ":" + ZeroPad(t.minute, 2);
}

DosDateTime UnpackDateTime(uint32_t packed) {
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  return {static_cast<int>((date >> 9) & 0x7F) + 1980, static_cast<int>((date >> 5) & 0x0F),
          static_cast<int>(date & 0x1F),               static_cast<int>(time >> 11),
          static_cast<int>((time >> 5) & 0x3F),        static_cast<int>((time & 0x1F) * 2)};
}

}  // namespace zelk::common
