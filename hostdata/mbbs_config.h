// The node's MBBS configuration record: one record of 19936 bytes, read once
// at start-up and never written by the door.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::hostdata {

inline constexpr size_t kMbbsConfigSize = 19936;

// Offsets of the fields the door reads.
namespace mbbs {
inline constexpr size_t kBoardName = 6;          // counted, 30
inline constexpr size_t kSysopStretch = 37;      // counted text at the start of 288 bytes
inline constexpr size_t kMaxMessageLines = 325;  // 16-bit
inline constexpr size_t kConferenceCount = 327;  // 16-bit
inline constexpr size_t kHighestFileDir = 329;   // 16-bit
inline constexpr size_t kNewUserTime = 331;      // 16-bit
inline constexpr size_t kHiddenUploads = 333;    // 8-bit
inline constexpr size_t kDataPath = 339;         // counted, 60
inline constexpr size_t kBulletinDir1 = 400;     // counted, 60
inline constexpr size_t kUploadDir = 461;        // counted, 60
inline constexpr size_t kBulletinDir2 = 524;     // counted, 60
inline constexpr size_t kNodeText585 = 585;      // counted, 60
inline constexpr size_t kActivityLog = 646;      // counted, 60
inline constexpr size_t kAuditTrail = 707;       // counted, 60
inline constexpr size_t kNodeStatus = 768;       // counted, 60
inline constexpr size_t kNodeNumber = 890;       // 16-bit
inline constexpr size_t kNodeCount = 892;        // 16-bit
inline constexpr size_t kHoldDir = 1094;         // counted, 60
inline constexpr size_t kNationalMode = 1216;    // 8-bit
inline constexpr size_t kCharacterSet = 1217;    // 8-bit
inline constexpr size_t kDoorCount = 8414;       // 16-bit
inline constexpr size_t kNewUserFileTime = 8479; // 16-bit
inline constexpr size_t kLocalTransfer = 8817;   // counted, 60
inline constexpr size_t kMinModemSpeed = 9128;   // 16-bit
inline constexpr size_t kMaxChatTime = 9131;     // 16-bit
inline constexpr size_t kChatPermission = 19933; // 8-bit
}  // namespace mbbs

inline constexpr int kMaxConference = 225;
inline constexpr int kMaxFileDir = 255;

struct MbbsConfig {
  std::array<uint8_t, kMbbsConfigSize> raw{};

  std::string BoardName() const;
  std::string SysopStretchText() const;
  uint16_t MaxMessageLines() const;
  uint16_t ConferenceCount() const;
  uint16_t HighestFileDir() const;
  uint16_t NewUserTimeLimit() const;
  bool HiddenUploads() const;
  std::string DataPath() const;
  std::string BulletinDir1() const;
  std::string UploadDir() const;
  std::string BulletinDir2() const;
  std::string NodeText585() const;
  std::string ActivityLogName() const;
  std::string AuditTrailName() const;
  std::string NodeStatusName() const;
  uint16_t NodeNumber() const;
  uint16_t NodeCount() const;
  std::string HoldDir() const;
  bool NationalMode() const;
  uint8_t CharacterSet() const;
  uint16_t DoorCount() const;
  uint16_t NewUserFileTimeLimit() const;
  std::string LocalTransferDir() const;
  uint16_t MinModemSpeed() const;
  uint16_t MaxChatTime() const;
  bool ChatNeedsPermission() const;

  // Conferences 0..225 and file directories 0..255.
  std::string ConferenceName(int c) const;
  uint8_t ConferenceFlags(int c) const;
  uint16_t NewMemberCount(int c) const;
  std::string FileDirName(int d) const;

  // Writers, for the board builder and the node-marker expansion.
  void SetText(size_t offset, size_t maxLen, std::string_view text);
  void Set16(size_t offset, uint16_t value);
  void Set8(size_t offset, uint8_t value);
  void SetConferenceName(int c, std::string_view name);
  void SetConferenceFlags(int c, uint8_t flags);
  void SetNewMemberCount(int c, uint16_t count);
  void SetFileDirName(int d, std::string_view name);
};

// Offsets of a conference's name, flags and new-member count, and of a file
// directory's name.
size_t ConferenceNameOffset(int c);
size_t ConferenceFlagsOffset(int c);
size_t NewMemberCountOffset(int c);
size_t FileDirNameOffset(int d);

// Replaces the first "%" of the text by the node number; the result is cut
// to limit characters. A text without "%" is left as it is.
void ExpandNodeMarker(std::string& text, int node, size_t limit = 60);
// Expands the five marked texts of a loaded record in place.
void ExpandNodeMarkers(MbbsConfig& config);

}  // namespace zelk::hostdata
