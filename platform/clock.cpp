/*
 * Turns Unix seconds into local calendar fields and those into a packed DOS date-time, and wraps
 * yielding, sleeping and a monotonic clock.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

namespace zelk::platform {

LocalTime FromUnixTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime Now() { return FromUnixTime(static_cast<int64_t>(time(nullptr))); }

uint32_t PackDos(const LocalTime& t) {
  // Years count from 1980 in seven bits: 5 March 2024 gives 44 << 9 | 3 << 5 | 5, which is 0x5865.
  uint32_t date = (static_cast<uint32_t>((t.year - 1980) & 0x7F) << 9) | (static_cast<uint32_t>(t.month) << 5) |
                  static_cast<uint32_t>(t.day);
  uint32_t time = (static_cast<uint32_t>(t.hour) << 11) | (static_cast<uint32_t>(t.minute) << 5) |
                  static_cast<uint32_t>(t.second / 2);
  return (date << 16) | (time & 0xFFFF);
}

void GiveUpTimeSlice() { sched_yield(); }

void SleepMilliseconds(int ms) {
  struct timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal cuts nanosleep short and leaves the remaining time in ts, so the next round sleeps
  // only that.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

int64_t MonotonicMilliseconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace zelk::platform
