// The board's user base: users.dat (one 1024-byte record per user, record n
// for user n) and users.idx (the name hash of every user, in record order),
// both in the MBBS data directory. The door never appends or deletes
// records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/mbbs_config.h"
#include "hostdata/user_record.h"

namespace zelk::hostdata {

// The run's state of the user lookup: the name cache and the in-memory
// copy of users.idx. The run keeps it and hands it in.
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

std::string UsersDatName(const MbbsConfig& board);
std::string UsersIdxName(const MbbsConfig& board);
// Gives the numbered files 3, 4 and 8 their names.
void NameUserFiles(const MbbsConfig& board);

void ReadUserRecord(const MbbsConfig& board, int32_t n, UserRecord& record);
void WriteUserRecord(const MbbsConfig& board, int32_t n, const UserRecord& record);

// users.idx in memory; every use of FindUser lies between the two.
void LoadUserIndex(const MbbsConfig& board, LookupState& lookup);
void FreeUserIndex(LookupState& lookup);

// The number of the user with that name (any letter case, cut to 30), or
// -1. SYSOP is user 0.
int32_t FindUser(const MbbsConfig& board, LookupState& lookup, std::string_view name);
// User n's name, through the run's 60-entry cache.
std::string UserName(const MbbsConfig& board, LookupState& lookup, int32_t n);
// User n's alias, read anew every time.
std::string UserAlias(const MbbsConfig& board, int32_t n);
// User n's name or alias as the two above; nothing when users.dat ends
// before record n (a damaged number in a message header).
std::optional<std::string> StoredUserName(const MbbsConfig& board, LookupState& lookup, int32_t n, bool alias);

// The users.idx hash: the first letter of the name and the first two of its
// second word.
uint16_t NameHash(std::string_view name);
// The file base's name hash (a CRC shift register without the final zero
// bits). Callers upper-case the name first.
uint16_t FileNameHash(std::string_view name);

}  // namespace zelk::hostdata
