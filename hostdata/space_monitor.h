// The space monitor (SPACEMON): the packet builders stop adding to a packet
// when the work drive runs short of the free space it had at start-up.
#pragma once

#include <cstdint>

#include "hostdata/door_config.h"

namespace zelk::hostdata {

// What counts as short: less than half of the free space at start-up, or,
// for a file about to be put in the hold directory, half of it already.
enum class SpaceShort { BelowHalf, AtMostHalf };

// True when the monitor is on and the work drive's free space now is short
// of freeAtStart by rule. A drive whose free space cannot be read is not
// short.
bool WorkDriveLow(const DoorConfig& config, uint64_t freeAtStart, SpaceShort rule = SpaceShort::BelowHalf);

}  // namespace zelk::hostdata
