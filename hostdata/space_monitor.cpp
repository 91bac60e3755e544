/*
 * Compares the work drive's free space now with half of what it was at start-up.
 */
#include "hostdata/space_monitor.h"

#include "platform/directory.h"

namespace zelk::hostdata {

bool WorkDriveLow(const DoorConfig& config, uint64_t freeAtStart, SpaceShort rule) {
  if (!config.spaceMonitor) return false;
  auto free = platform::DriveFreeSpace(config.workPath);
  if (!free) return false;
  // Integer division rounds down: from 1001, exactly 500 is short under AtMostHalf but not under
  // BelowHalf.
  return rule == SpaceShort::AtMostHalf ? *free <= freeAtStart / 2 : *free < freeAtStart / 2;
}

}  // namespace zelk::hostdata
