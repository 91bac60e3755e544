// The board's user base: users.dat (one 1024-byte record per user, record n
// for user n) and users.idx (the name hash of every user, in record order),
// both in the MBBS data directory. The door never appends or deletes
// records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostdata/user_record.h"

namespace zelk::hostdata {

std::string UsersDatName();
std::string UsersIdxName();
// Gives the numbered files 3, 4 and 8 their names.
void NameUserFiles();

void ReadUserRecord(int32_t n, UserRecord& record);
void WriteUserRecord(int32_t n, const UserRecord& record);

// users.idx in memory; every use of FindUser lies between the two.
void LoadUserIndex();
void FreeUserIndex();

// The number of the user with that name (any letter case, cut to 30), or
// -1. SYSOP is user 0.
int32_t FindUser(std::string_view name);
// User n's name, through the run's 60-entry cache.
std::string UserName(int32_t n);
// User n's alias, read anew every time.
std::string UserAlias(int32_t n);
// User n's name or alias as the two above; nothing when users.dat ends
// before record n (a damaged number in a message header).
std::optional<std::string> StoredUserName(int32_t n, bool alias);

// The users.idx hash: the first letter of the name and the first two of its
// second word.
uint16_t NameHash(std::string_view name);
// The file base's name hash (a CRC shift register without the final zero
// bits). Callers upper-case the name first.
uint16_t FileNameHash(std::string_view name);

}  // namespace zelk::hostdata
