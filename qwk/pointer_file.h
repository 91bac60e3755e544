// The pointer file <QWK-ID>.PTR: the caller's last-read pointers of every
// conference as they stood before the grab advanced them, with a check value.
// A reader that sends it back in a reply packet gets those pointers restored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostdata/user_record.h"

namespace zelk::qwk {

inline constexpr size_t kPointerCount = hostdata::kConferenceEntries;
inline constexpr size_t kPointerFileSize = 456;
inline constexpr size_t kPointerCheckOffset = 452;
static_assert(2 * kPointerCount == kPointerCheckOffset && kPointerCheckOffset + 4 == kPointerFileSize);

// The file's bytes for a user record, and the check value over 226 pointers.
std::array<uint8_t, kPointerFileSize> PointerFileBytes(const hostdata::UserRecord& user);
uint32_t PointerCheckValue(const uint8_t* pointers);

// Writes qwkDir + QWK-ID + ".PTR" for the record.
void WritePointerFile(const std::string& qwkDir, const std::string& qwkId, const hostdata::UserRecord& user);
// Reads repDir + QWK-ID + ".PTR"; when its check value is right, copies the
// 226 pointers into the record, tells the caller (its line led by bullet)
// and answers true.
bool ReadPointerFile(const std::string& repDir, const std::string& qwkId, char bullet, hostdata::UserRecord& user);

}  // namespace zelk::qwk
