/*
 * Gives typed access to the raw bytes of the configuration record, which stays in its file layout
 * in memory. Readers decode a field from its fixed offset at each call, so a change made through
 * the setters shows at once. Conference and directory tables are each split into two blocks, and
 * the offset functions hide that split from readers and setters alike. ExpandNodeMarkers is meant
 * to follow the loading of the record, as it rewrites some texts using the node number stored
 * there.
 */
#include "hostdata/mbbs_config.h"

#include "common/bytes.h"
#include "common/text.h"

namespace zelk::hostdata {

static_assert(kMbbsConfigSize == 19936, "the MBBS configuration record is 19936 bytes");
// This is the highest of the fixed offsets, so the single check covers the others too.
static_assert(mbbs::kChatPermission < kMbbsConfigSize);

using common::Get16;
using common::GetCounted;

// A slot is 31 bytes, a count byte and 30 characters. The second base is set back so that c itself
// is the index: 75 gives 1225 + 2325 = 3550, and 76 gives 11769 + 2356 = 14125. No range is
// checked here, and a negative c would wrap to a huge offset.
size_t ConferenceNameOffset(int c) { return c <= 75 ? 1225 + 31 * static_cast<size_t>(c) : 11769 + 31 * static_cast<size_t>(c); }
// Conference 76 gives 18699 + 76 = 18775, the byte right after the name of conference 225.
size_t ConferenceFlagsOffset(int c) { return c <= 75 ? 3581 + static_cast<size_t>(c) : 18699 + static_cast<size_t>(c); }
size_t NewMemberCountOffset(int c) { return c <= 75 ? 3733 + 2 * static_cast<size_t>(c) : 18923 + 2 * static_cast<size_t>(c); }
// Directories split at another point than conferences: 99 lies at 6954, 100 at 6033 + 3100 = 9133.
size_t FileDirNameOffset(int d) { return d <= 99 ? 3885 + 31 * static_cast<size_t>(d) : 6033 + 31 * static_cast<size_t>(d); }

static_assert(11769 + 31 * 225 + 31 == 14125 + 150 * 31, "conference names 76..225 end where the block ends");

// The length passed is the longest text, without the count byte: the board name at 6 takes 31
// bytes, up to the next field at 37.
std::string MbbsConfig::BoardName() const { return GetCounted(&raw[mbbs::kBoardName], 30); }
std::string MbbsConfig::SysopStretchText() const { return GetCounted(&raw[mbbs::kSysopStretch], 255); }
uint16_t MbbsConfig::MaxMessageLines() const { return Get16(&raw[mbbs::kMaxMessageLines]); }
uint16_t MbbsConfig::ConferenceCount() const { return Get16(&raw[mbbs::kConferenceCount]); }
uint16_t MbbsConfig::HighestFileDir() const { return Get16(&raw[mbbs::kHighestFileDir]); }
uint16_t MbbsConfig::NewUserTimeLimit() const { return Get16(&raw[mbbs::kNewUserTime]); }
bool MbbsConfig::HiddenUploads() const { return raw[mbbs::kHiddenUploads] != 0; }
std::string MbbsConfig::DataPath() const { return GetCounted(&raw[mbbs::kDataPath], 60); }
std::string MbbsConfig::BulletinDir1() const { return GetCounted(&raw[mbbs::kBulletinDir1], 60); }
std::string MbbsConfig::UploadDir() const { return GetCounted(&raw[mbbs::kUploadDir], 60); }
std::string MbbsConfig::BulletinDir2() const { return GetCounted(&raw[mbbs::kBulletinDir2], 60); }
std::string MbbsConfig::NodeText585() const { return GetCounted(&raw[mbbs::kNodeText585], 60); }
std::string MbbsConfig::ActivityLogName() const { return GetCounted(&raw[mbbs::kActivityLog], 60); }
std::string MbbsConfig::AuditTrailName() const { return GetCounted(&raw[mbbs::kAuditTrail], 60); }
std::string MbbsConfig::NodeStatusName() const { return GetCounted(&raw[mbbs::kNodeStatus], 60); }
uint16_t MbbsConfig::NodeNumber() const { return Get16(&raw[mbbs::kNodeNumber]); }
uint16_t MbbsConfig::NodeCount() const { return Get16(&raw[mbbs::kNodeCount]); }
std::string MbbsConfig::HoldDir() const { return GetCounted(&raw[mbbs::kHoldDir], 60); }
bool MbbsConfig::NationalMode() const { return raw[mbbs::kNationalMode] != 0; }
uint8_t MbbsConfig::CharacterSet() const { return raw[mbbs::kCharacterSet]; }
uint16_t MbbsConfig::DoorCount() const { return Get16(&raw[mbbs::kDoorCount]); }
uint16_t MbbsConfig::NewUserFileTimeLimit() const { return Get16(&raw[mbbs::kNewUserFileTime]); }
std::string MbbsConfig::LocalTransferDir() const { return GetCounted(&raw[mbbs::kLocalTransfer], 60); }
uint16_t MbbsConfig::MinModemSpeed() const { return Get16(&raw[mbbs::kMinModemSpeed]); }
uint16_t MbbsConfig::MaxChatTime() const { return Get16(&raw[mbbs::kMaxChatTime]); }
bool MbbsConfig::ChatNeedsPermission() const { return raw[mbbs::kChatPermission] != 0; }

std::string MbbsConfig::ConferenceName(int c) const {
  // An index out of range reads as an empty name, so callers can't tell it from a conference
  // without one.
  if (c < 0 || c > kMaxConference) return std::string();
  return GetCounted(&raw[ConferenceNameOffset(c)], 30);
}
uint8_t MbbsConfig::ConferenceFlags(int c) const {
  return c < 0 || c > kMaxConference ? 0 : raw[ConferenceFlagsOffset(c)];
}
uint16_t MbbsConfig::NewMemberCount(int c) const {
  return c < 0 || c > kMaxConference ? 0 : Get16(&raw[NewMemberCountOffset(c)]);
}
std::string MbbsConfig::FileDirName(int d) const {
  if (d < 0 || d > kMaxFileDir) return std::string();
  return GetCounted(&raw[FileDirNameOffset(d)], 30);
}

// Offset and maxLen must be the pair the matching reader uses; neither is checked against the
// record size.
void MbbsConfig::SetText(size_t offset, size_t maxLen, std::string_view text) {
  common::PutCounted(&raw[offset], maxLen, text);
}
void MbbsConfig::Set16(size_t offset, uint16_t value) { common::Put16(&raw[offset], value); }
void MbbsConfig::Set8(size_t offset, uint8_t value) { raw[offset] = value; }
// Unlike the readers, the indexed setters don't check their range: c must be 0..225 and d 0..255.
void MbbsConfig::SetConferenceName(int c, std::string_view name) { SetText(ConferenceNameOffset(c), 30, name); }
void MbbsConfig::SetConferenceFlags(int c, uint8_t flags) { raw[ConferenceFlagsOffset(c)] = flags; }
void MbbsConfig::SetNewMemberCount(int c, uint16_t count) { Set16(NewMemberCountOffset(c), count); }
void MbbsConfig::SetFileDirName(int d, std::string_view name) { SetText(FileDirNameOffset(d), 30, name); }

void ExpandNodeMarker(std::string& text, int node, size_t limit) {
  size_t at = text.find('%');
  if (at == std::string::npos) return;
  // The cut comes after the insertion, so a longer number costs characters at the end: a
  // 30-character text with limit 30 and node 12 grows to 31 and loses its last one. A second "%"
  // stays.
  text = (text.substr(0, at) + common::LongToText(node) + text.substr(at + 1)).substr(0, limit);
}

// Run this once per loaded record: a second run would replace a further "%" left by the first.
void ExpandNodeMarkers(MbbsConfig& config) {
  struct Marked {
    size_t offset;
    size_t width;
  };
  // Widths must equal the lengths the readers pass for these fields. Texts not listed, such as the
  // data path, keep their "%".
  const Marked marked[] = {{mbbs::kBoardName, 30},  {mbbs::kActivityLog, 60}, {mbbs::kLocalTransfer, 60},
                           {mbbs::kNodeText585, 60}, {mbbs::kHoldDir, 60}};
  int node = config.NodeNumber();
  for (const Marked& m : marked) {
    std::string text = GetCounted(&config.raw[m.offset], m.width);
    ExpandNodeMarker(text, node, m.width);
    config.SetText(m.offset, m.width, text);
  }
}

}  // namespace zelk::hostdata
