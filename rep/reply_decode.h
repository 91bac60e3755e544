// Decoding of REP message headers and conversion of their text blocks.
//
// These work on bytes alone and touch no file: the run in reply_packet.cpp
// reads the blocks and acts on what is decoded here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/dates.h"
#include "hostdata/user_record.h"
#include "qwk/qwk_header.h"
#include "rep/line_buffer.h"

namespace zelk::rep {

inline constexpr size_t kBlockSize = qwk::kBlockSize;
inline constexpr int kMaxTextBlocks = 315;
// The loop stops once more rejections than this have been counted.
inline constexpr int kMaxRejections = 20;
// Largest block count that is taken as a message size.
inline constexpr int32_t kMaxBlockCount = 65536;
inline constexpr uint8_t kLineStart = 0xE3;
// Longest line of a converted text.
inline constexpr size_t kMaxTextLine = 79;

// The fields of a REP message header block that are read: the layout of
// the QWK header block.
namespace rephdr = qwk::qwkhdr;

// Where the next message header lies, as the header told it.
enum class NextHeader : uint8_t {
  ByBlockCount,  // header position + 128 x block count
  StopReading,   // the header gives no place for a next message
};

// The message being read; one for the run, refilled for every message.
struct ReplyState {
  // The working message header: what the REP header gives.
  uint8_t privacy = 0;     // 0 public, 2 private
  int32_t fromUser = 0;
  int32_t toUser = -2;     // -1 all, -2 to be found by posting, else a user number
  std::string subject;     // cleaned and cut to 30 by posting
  common::Stamp written{};
  uint8_t deleted = 0;
  int32_t replyTo = -1;    // 1..65535, or -1 for none
  int32_t firstReply = -1;
  int32_t nextReply = -1;

  uint16_t conference = 0;
  uint16_t textBlocks = 0;   // 0..315
  int32_t blockCount = 0;    // as decoded, for positioning
  NextHeader next = NextHeader::ByBlockCount;
  uint32_t headerPosition = 0;
  bool joinConference = false;  // the caller is to be joined to the conference
  std::string rejectReason;     // up to 73
  std::string receiverName;     // up to 30, for the receipt
  std::string conferenceName;   // up to 30, for the receipt
  uint16_t newNumber = 0;
  std::string extendedReceiver;  // up to 80
  std::string subjectOverride;   // up to 30
  // The To field (25 characters, translated when the character sets differ).
  std::array<uint8_t, rephdr::kNameWidth> toField{};
  std::array<uint8_t, rephdr::kNameWidth> fromField{};  // likewise
  bool qwkeLines = false;  // the text began with a QWKE reader's lines
  // Posting reads receivers into this record.
  std::unique_ptr<hostdata::UserRecord> receiver;
};

// What header decoding needs to know of the run.
struct HeaderInputs {
  const hostdata::UserRecord* caller = nullptr;
  int32_t callerNumber = 0;
  bool translate = false;  // the caller's character set is not the board's
};

// A numeric field of a REP header: leading blanks skipped, then the
// characters up to the next blank or NUL. Gives that text in text and its
// value, common::kBadNumber when it is no number.
int32_t ReplyFieldNumber(const uint8_t* field, size_t width, std::string* text = nullptr);

// The To field as a name: trimmed and upper-cased.
std::string ReceiverKey(const ReplyState& state);
// The To field trimmed, as shown in rejection reasons.
std::string TrimmedReceiver(const ReplyState& state);
// Bytes from the packet shown to the caller: control characters become
// blanks, so that a packet cannot send its own screen controls.
std::string ShownText(std::string_view text);

// Decodes a header block into the state. False with rejectReason set when
// the message is rejected; blockCount and next say where the next message
// lies either way.
bool DecodeReplyHeader(std::span<const uint8_t, kBlockSize> block, const HeaderInputs& inputs, ReplyState& state);

// Turns the buffer (0xE3 followed by the text bytes, used bytes in all) into
// counted lines of at most 79 characters.
void ConvertReplyText(LineBuffer& buffer, bool translate);

}  // namespace zelk::rep
