// Conferences (0..225, described in the MBBS configuration record) and the
// caller's membership in them (the three-byte entries of the user record).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostdata/mbbs_config.h"
#include "hostdata/message_base.h"
#include "hostdata/user_record.h"

namespace zelk::hostdata {

// Conference type flags.
inline constexpr uint8_t kConfMail = 0x04;
inline constexpr uint8_t kConfPrivateAllowed = 0x08;
inline constexpr uint8_t kConfAlias = 0x10;
inline constexpr uint8_t kConfNoDrop = 0x40;
inline constexpr uint8_t kConfNoEntry = 0x80;
inline constexpr uint8_t kConfFileInfo = 0x88;  // both bits: the file-info conference

// The lowest conference 0..count whose upper-cased name equals name (which
// is upper case already); -1 when none does. Both sides are cut to 30.
int FindConference(const MbbsConfig& board, std::string_view name);
// The stored name; empty for a number outside 0..count.
std::string ConferenceName(const MbbsConfig& board, int c);
// The first conference from start to count whose flags hold every bit of
// mask; -1 when none does.
int32_t FindConferenceByType(const MbbsConfig& board, int start, uint8_t mask);
// The conference for résumés and away messages: conference 0.
int FindResumeConference();

bool IsConferenceAdmin(const UserRecord& user, int c);

// The reading rule: a public message, or one to all, is for everyone; a
// private one for its sender and receiver; every message of the conference
// for its administrators.
bool MayReadMessage(const UserRecord& reader, int32_t readerNumber, const MessageHeader& message, int c);
bool IsSystemAdmin(const UserRecord& user);
// Grab rule: joined, and read access or a system administrator.
bool TakesPartInGrab(const UserRecord& user, int c);

// Makes the user a member of c with the pointer that leaves the
// conference's new-member count of messages new, and logs it.
void AutoJoin(const MbbsConfig& board, UserRecord& user, int c);

}  // namespace zelk::hostdata
