// The MBBS user record of 1024 bytes.
#pragma once

#include <array>
#include <cstdint>

namespace zelk::hostdata {

inline constexpr size_t kUserRecordSize = 1024;

struct UserRecord {
  std::array<uint8_t, kUserRecordSize> raw{};
};

}  // namespace zelk::hostdata
