// The door's own record per caller in ZELKUSER.DAT.
#pragma once

#include <array>
#include <cstdint>

namespace zelk::hostdata {

inline constexpr size_t kDoorUserRecordSize = 137;

struct DoorUserRecord {
  std::array<uint8_t, kDoorUserRecordSize> raw{};
};

}  // namespace zelk::hostdata
