// Run state of the user lookup, kept in the session context: the name
// cache and the in-memory copy of users.idx.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::hostdata {

inline constexpr size_t kNameCacheSize = 60;

struct NameCacheEntry {
  std::string name;  // counted text, up to 30
  int32_t user = 0;
};

struct LookupState {
  // Most recently loaded name first; count entries are in use.
  std::array<NameCacheEntry, kNameCacheSize> cache{};
  size_t cacheCount = 0;
  // users.idx between LoadUserIndex and FreeUserIndex.
  std::vector<uint16_t> userIndex;
};

}  // namespace zelk::hostdata
