// Date, time and waiting.
#pragma once

#include <cstdint>

namespace zelk::platform {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

LocalTime Now();
LocalTime FromUnixTime(int64_t unixSeconds);
// Packed DOS date-time (seconds / 2) of a broken-down time.
uint32_t PackDos(const LocalTime& t);

// Give up the rest of the time slice.
void GiveUpTimeSlice();
void SleepMilliseconds(int ms);
// Milliseconds on a monotonic clock.
int64_t MonotonicMilliseconds();

}  // namespace zelk::platform
