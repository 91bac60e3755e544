// ZELKCFG.TXT, the door's own configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/limit_slots.h"

namespace zelk::hostdata {

struct DoorConfig {
  int32_t postConference = 0;
  std::string qwkId;       // up to 8, upper case
  std::string cfgPath;     // up to 52
  std::string objectPath;  // up to 52
  std::string workPath;    // up to 52
  bool spaceMonitor = false;
  std::string extra;  // up to 20
  std::string allow;  // up to 41
  std::array<int32_t, kLimitSlots> limits{};
};

inline constexpr const char* kDoorConfigName = "ZELKCFG.TXT";

// Reads ZELKCFG.TXT of the current directory. True when it was read to its
// end and exactly 13 key lines were recognised; fields of the keys found are
// set either way.
bool ReadDoorConfig(DoorConfig& config);
// The same rules over the file's bytes (what ReadDoorConfig does once the
// file is read).
bool ParseDoorConfig(std::string_view content, DoorConfig& config);

// What a sysop has to change in a ZELKCFG.TXT, in plain words with the fix.
// refused: the door does not start with the file as it is; the others are
// taken as written but are most likely not what was meant.
struct DoorConfigFault {
  bool refused = true;
  std::string what;  // what is wrong, with the line or key
  std::string fix;   // what to do about it
  bool cut = false;  // a value longer than its field: the door takes its start
};
std::vector<DoorConfigFault> DoorConfigFaults(std::string_view content);
// The faults in one line (joined by "; "), for a fatal error's report.
std::string DoorConfigFaultLine(std::string_view content);

}  // namespace zelk::hostdata
