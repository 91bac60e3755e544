// The message base of a conference: MINDEX.<conf> (16-bit message numbers),
// MESSAGE.<conf> (62-byte headers, record i for index entry i) and
// MTEXT.<conf> (the texts as counted lines), in the MBBS data directory.
//
// Every operation opens the file it needs, does one thing and closes it
// again. Writers that append take MINDEX.<conf> and then MESSAGE.<conf>
// exclusively, in that order, and hold both until the new message is
// complete: its header, its index entry and its link into the answer chain.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/dates.h"
#include "hostdata/mbbs_config.h"

namespace zelk::hostdata {

inline constexpr size_t kMessageHeaderSize = 62;

namespace msg {
inline constexpr size_t kNumber = 0;       // 16-bit unsigned
inline constexpr size_t kDeleted = 2;      // 8-bit
inline constexpr size_t kPrivacy = 3;      // 8-bit
inline constexpr size_t kFromUser = 4;     // 16-bit signed
inline constexpr size_t kToUser = 6;       // 16-bit signed, -1 = All
inline constexpr size_t kSubject = 8;      // counted, 30
inline constexpr size_t kWritten = 39;     // 6 bytes, the stamp layout
inline constexpr size_t kReceived = 45;    // 8-bit
inline constexpr size_t kReplyTo = 46;     // 16-bit signed
inline constexpr size_t kFirstReply = 48;  // 16-bit signed
inline constexpr size_t kNextReply = 50;   // 16-bit signed
inline constexpr size_t kLineCount = 52;   // 16-bit signed, negated with name lines
inline constexpr size_t kTextLength = 54;  // 16-bit unsigned
inline constexpr size_t kTextOffset = 56;  // 6-byte real
}  // namespace msg

static_assert(msg::kTextOffset + 6 == kMessageHeaderSize);

// Privacy values.
inline constexpr uint8_t kPublic = 0;
inline constexpr uint8_t kPrivate = 2;

// The first characters of text lines that are not ordinary text.
inline constexpr uint8_t kHiddenLine = 0x18;
inline constexpr uint8_t kSenderNameLine = 0x1E;
inline constexpr uint8_t kReceiverNameLine = 0x1F;

inline constexpr int16_t kNoLink = -1;

// The highest number a message may get: 65534 and 65535 are the pointer
// values of membership, and the number after them would be 0.
inline constexpr uint16_t kHighestMessageNumber = 65533;

// The 6-byte real of the text offsets: byte 0 the exponent biased by 129
// (0 for zero), bytes 1..5 the 39 mantissa bits below an implied leading 1,
// least significant first, bit 7 of byte 5 the sign. Whole numbers are
// exact up to 2^39; reading truncates toward zero, and a negative or too
// large value reads as 0 or the largest value.
using Real48 = std::array<uint8_t, 6>;
Real48 EncodeReal48(uint64_t value);
uint64_t DecodeReal48(const uint8_t* p);

struct MessageHeader {
  std::array<uint8_t, kMessageHeaderSize> raw{};

  uint16_t Number() const { return common::Get16(&raw[msg::kNumber]); }
  void SetNumber(uint16_t v) { common::Put16(&raw[msg::kNumber], v); }
  uint8_t Deleted() const { return raw[msg::kDeleted]; }
  void SetDeleted(uint8_t v) { raw[msg::kDeleted] = v; }
  uint8_t Privacy() const { return raw[msg::kPrivacy]; }
  void SetPrivacy(uint8_t v) { raw[msg::kPrivacy] = v; }
  int16_t FromUser() const { return common::GetS16(&raw[msg::kFromUser]); }
  void SetFromUser(int16_t v) { Put(msg::kFromUser, v); }
  int16_t ToUser() const { return common::GetS16(&raw[msg::kToUser]); }
  void SetToUser(int16_t v) { Put(msg::kToUser, v); }
  std::string Subject() const { return common::GetCounted(&raw[msg::kSubject], 30); }
  void SetSubject(std::string_view s) { common::PutCounted(&raw[msg::kSubject], 30, s); }
  common::Stamp Written() const {
    common::Stamp s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = raw[msg::kWritten + i];
    return s;
  }
  void SetWritten(const common::Stamp& s) {
    for (size_t i = 0; i < s.size(); ++i) raw[msg::kWritten + i] = s[i];
  }
  uint8_t Received() const { return raw[msg::kReceived]; }
  void SetReceived(uint8_t v) { raw[msg::kReceived] = v; }
  int16_t ReplyTo() const { return common::GetS16(&raw[msg::kReplyTo]); }
  void SetReplyTo(int16_t v) { Put(msg::kReplyTo, v); }
  int16_t FirstReply() const { return common::GetS16(&raw[msg::kFirstReply]); }
  void SetFirstReply(int16_t v) { Put(msg::kFirstReply, v); }
  int16_t NextReply() const { return common::GetS16(&raw[msg::kNextReply]); }
  void SetNextReply(int16_t v) { Put(msg::kNextReply, v); }
  int16_t LineCount() const { return common::GetS16(&raw[msg::kLineCount]); }
  void SetLineCount(int16_t v) { Put(msg::kLineCount, v); }
  uint16_t TextLength() const { return common::Get16(&raw[msg::kTextLength]); }
  void SetTextLength(uint16_t v) { common::Put16(&raw[msg::kTextLength], v); }
  // Truncated to 32 bits as every reader of the board does.
  uint32_t TextOffset() const;
  void SetTextOffset(uint32_t offset);

 private:
  void Put(size_t o, int16_t v) { common::Put16(&raw[o], static_cast<uint16_t>(v)); }
};

static_assert(sizeof(MessageHeader::raw) == kMessageHeaderSize);

// The three files of a conference, with the data path of the board in the
// session context.
enum class MessageFile : uint8_t { Index, Headers, Texts };
std::string MessageFileName(const MbbsConfig& board, MessageFile file, int conf);
// Gives the numbered files 0, 1, 2 and 5 the names of the conference.
void NameMessageFiles(const MbbsConfig& board, int conf);

// The position of the first index entry whose number is at least number;
// -1 when there is none or the index is broken (which is reported to the
// audit trail and the caller).
int32_t FindMessage(const MbbsConfig& board, uint16_t number, int conf);

struct MessageRange {
  uint16_t first = 0;
  uint16_t last = 0;
  int32_t count = 0;
};
MessageRange GetMessageRange(const MbbsConfig& board, int conf);

MessageHeader ReadMessageHeader(const MbbsConfig& board, uint32_t position, int conf);

// Reads length bytes of MTEXT.<conf> at offset into text (read-only,
// shared); the number of bytes read.
size_t ReadMessageText(const MbbsConfig& board, int conf, uint32_t offset, std::span<uint8_t> text);

// Appends the text block to MTEXT.<conf>; the offset where it starts.
uint32_t AppendMessageText(const MbbsConfig& board, int conf, std::span<const uint8_t> text);

// True when the conference's last number is the highest one: it takes no
// more messages until it is packed.
bool ConferenceFull(const MbbsConfig& board, int conf);

// Gives the header its number, appends header and index entry and links the
// new message into the answer chain of the message it answers (ReplyTo; the
// parent header is read under the lock). Returns the new number; 0, with
// nothing written, when the conference is full.
uint16_t AppendMessageHeader(const MbbsConfig& board, int conf, MessageHeader& header);

// The number of the message in the index whose text starts at textOffset
// and that fromUser wrote; 0 when there is none. Each text is appended at
// the end of MTEXT.<conf>, so no two messages share an offset.
uint16_t FindMessageByText(const MbbsConfig& board, int conf, uint32_t textOffset, int16_t fromUser);

// Links the answer with that number into its parent's chain unless the
// chain reaches it already (a writer stopped between its index entry and
// the link leaves it out).
void LinkAnswerIfMissing(const MbbsConfig& board, int conf, uint16_t number);

// Sets the received mark of the message at position, when the record there
// still holds that number: only that byte is written, under an open that
// denies others write. False when the file could not be opened or the
// record holds another message.
bool MarkMessageReceived(const MbbsConfig& board, int conf, uint32_t position, uint16_t number);

}  // namespace zelk::hostdata
