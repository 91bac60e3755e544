// The 128-byte QWK message header block, as MESSAGES.DAT and the reply
// packet's message file hold it.
//
// Text fields are left-aligned and filled with blanks, with no length byte;
// the three binary fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::qwk {

inline constexpr size_t kBlockSize = 128;

// Offsets and widths of the fields.
namespace qwkhdr {
inline constexpr size_t kStatus = 0;  // 1
inline constexpr size_t kNumber = 1;
inline constexpr size_t kNumberWidth = 7;
inline constexpr size_t kDate = 8;  // MM-DD-YY
inline constexpr size_t kDateWidth = 8;
inline constexpr size_t kTime = 16;  // HH:MM
inline constexpr size_t kTimeWidth = 5;
inline constexpr size_t kReceiver = 21;
inline constexpr size_t kSender = 46;
inline constexpr size_t kSubject = 71;
inline constexpr size_t kNameWidth = 25;  // receiver, sender and subject
inline constexpr size_t kPassword = 96;
inline constexpr size_t kPasswordWidth = 12;
inline constexpr size_t kReference = 108;
inline constexpr size_t kReferenceWidth = 8;
inline constexpr size_t kBlocks = 116;
inline constexpr size_t kBlocksWidth = 6;
inline constexpr size_t kActive = 122;  // 1
inline constexpr size_t kConference = 123;    // 16-bit
inline constexpr size_t kPacketNumber = 125;  // 16-bit
inline constexpr size_t kLast = 127;          // 1
}  // namespace qwkhdr

inline constexpr uint8_t kMessageActive = 0xE1;

struct QwkHeader {
  std::array<uint8_t, kBlockSize> raw{};

  // A text field as stored (all width bytes, trailing blanks included).
  std::string Field(size_t offset, size_t width) const;
  // Fills the field with blanks and puts the first width characters of the
  // text at its start.
  void SetField(size_t offset, size_t width, std::string_view text);

  char Status() const { return static_cast<char>(raw[qwkhdr::kStatus]); }
  void SetStatus(char status) { raw[qwkhdr::kStatus] = static_cast<uint8_t>(status); }
  std::string NumberText() const { return Field(qwkhdr::kNumber, qwkhdr::kNumberWidth); }
  std::string DateText() const { return Field(qwkhdr::kDate, qwkhdr::kDateWidth); }
  std::string TimeText() const { return Field(qwkhdr::kTime, qwkhdr::kTimeWidth); }
  std::string Receiver() const { return Field(qwkhdr::kReceiver, qwkhdr::kNameWidth); }
  std::string Sender() const { return Field(qwkhdr::kSender, qwkhdr::kNameWidth); }
  std::string Subject() const { return Field(qwkhdr::kSubject, qwkhdr::kNameWidth); }
  std::string Password() const { return Field(qwkhdr::kPassword, qwkhdr::kPasswordWidth); }
  std::string ReferenceText() const { return Field(qwkhdr::kReference, qwkhdr::kReferenceWidth); }
  std::string BlocksText() const { return Field(qwkhdr::kBlocks, qwkhdr::kBlocksWidth); }
  uint8_t Active() const { return raw[qwkhdr::kActive]; }
  uint16_t Conference() const;
  uint16_t PacketNumber() const;

  void SetReceiver(std::string_view name) { SetField(qwkhdr::kReceiver, qwkhdr::kNameWidth, name); }
  void SetSender(std::string_view name) { SetField(qwkhdr::kSender, qwkhdr::kNameWidth, name); }
  void SetSubject(std::string_view text) { SetField(qwkhdr::kSubject, qwkhdr::kNameWidth, text); }
  void SetNumber(uint32_t number);
  void SetReference(uint32_t number);
  void SetBlocks(uint32_t blocks);
  void SetConference(uint16_t conf);
  void SetPacketNumber(uint16_t number);
  // Date and time fields from a 6-byte stamp: year - 1900, month, day, hour,
  // minute, second. The year is written modulo 100.
  void SetWritten(const uint8_t* stamp);
};

// A header block of blanks with the active mark; every other field is then
// set by its writer.
QwkHeader BlankQwkHeader();

// The number of 128-byte blocks a message of textLength bytes takes, its
// header block included: an empty text takes 1, 1..128 bytes take 2.
uint32_t MessageBlocks(size_t textLength);

}  // namespace zelk::qwk
