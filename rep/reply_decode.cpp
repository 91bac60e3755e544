#include "rep/reply_decode.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/text.h"

namespace zelk::rep {
namespace {

constexpr int kHighestConference = hostdata::kConferenceEntries - 1;

std::string FieldText(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

bool IsToAll(const std::string& key) { return key == "ALL" || key == "EVERYONE" || key == "ALLE"; }

}  // namespace

int32_t ReplyFieldNumber(const uint8_t* field, size_t width, std::string* text) {
  size_t start = 0;
  while (start < width && field[start] == ' ') ++start;
  size_t end = start;
  while (end < width && field[end] != ' ' && field[end] != 0) ++end;
  std::string digits = FieldText(field + start, end - start);
  int32_t value = digits.empty() ? common::kBadNumber : common::TextToLong(digits);
  if (text) *text = std::move(digits);
  return value;
}

std::string TrimmedReceiver(const ReplyState& state) {
  return common::TrimText(FieldText(state.toField.data(), state.toField.size()));
}

std::string ReceiverKey(const ReplyState& state) { return common::UpperText(TrimmedReceiver(state)); }

std::string ShownText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return out;
}

bool DecodeReplyHeader(std::span<const uint8_t, kBlockSize> block, const HeaderInputs& inputs, ReplyState& state) {
  std::array<uint8_t, kBlockSize> h;
  std::copy(block.begin(), block.end(), h.begin());
  state.rejectReason.clear();
  state.joinConference = false;
  state.next = NextHeader::ByBlockCount;
  state.blockCount = 0;
  state.textBlocks = 0;

  if (inputs.translate) {
    common::TranslateText(h.data() + rephdr::kSender, rephdr::kNameWidth);
    common::TranslateText(h.data() + rephdr::kReceiver, rephdr::kNameWidth);
    common::TranslateText(h.data() + rephdr::kSubject, rephdr::kNameWidth);
  }
  std::copy_n(h.data() + rephdr::kReceiver, rephdr::kNameWidth, state.toField.begin());
  std::copy_n(h.data() + rephdr::kSender, rephdr::kNameWidth, state.fromField.begin());

  uint8_t status = h[rephdr::kStatus];
  state.privacy = (status == ' ' || status == '-') ? 0 : 2;

  int32_t reference = ReplyFieldNumber(h.data() + rephdr::kReference, rephdr::kReferenceWidth);
  state.replyTo = (reference >= 1 && reference <= 65535) ? reference : -1;

  // The block count places the next header. A count that is no number or
  // negative gives no place ahead of this one: the reading stops after it.
  // Counts of 0 and 1 keep their place (0 reads this header again, until the
  // rejection limit ends the loop); a count too large to be a message is
  // rejected and still skipped forward.
  std::string countText;
  int32_t count = ReplyFieldNumber(h.data() + rephdr::kBlocks, rephdr::kBlocksWidth, &countText);
  if (count == common::kBadNumber || count < 0) {
    state.next = NextHeader::StopReading;
  } else {
    state.blockCount = count;
  }
  if (count == common::kBadNumber || count < 2 || count > kMaxBlockCount) {
    state.rejectReason = "Invalid number of message blocks (" + ShownText(countText) + ")";
    return false;
  }
  state.textBlocks = static_cast<uint16_t>(std::min(count - 1, kMaxTextBlocks));

  state.conference = common::Get16(h.data() + rephdr::kConference);
  const hostdata::UserRecord* caller = inputs.caller;
  // A message to the door is carried out, not posted: reading the
  // conference is enough (a read-only one can be joined or left).
  const bool toDoor = ReceiverKey(state) == "ZELK";
  const uint8_t rights = caller && state.conference <= kHighestConference ? caller->Rights(state.conference) : 0;
  const bool allowed = toDoor ? (rights & hostdata::kRightRead) || (caller && (caller->Rights(0) & hostdata::kRightAdmin2))
                              : (rights & hostdata::kRightWrite) != 0;
  if (state.conference > kHighestConference || !caller || !allowed) {
    state.rejectReason = "You cannot access this conference (#" + common::LongToText(state.conference) + ")";
    return false;
  }
  state.joinConference = caller->LastRead(state.conference) >= hostdata::kPointerNotSet;

  state.fromUser = inputs.callerNumber;
  if (IsToAll(ReceiverKey(state))) {
    state.toUser = -1;
    state.replyTo = -1;
  } else {
    state.toUser = -2;
  }
  state.subject = common::TrimText(FieldText(h.data() + rephdr::kSubject, rephdr::kNameWidth));
  state.written = common::NowStamp();
  state.deleted = 0;
  state.firstReply = -1;
  state.nextReply = -1;
  return true;
}

void ConvertReplyText(LineBuffer& buffer, bool translate) {
  if (!buffer.Allocated()) return;
  uint8_t* data = buffer.data();
  constexpr size_t capacity = LineBuffer::capacity();
  size_t n = std::min<size_t>(buffer.used, capacity);
  if (n == 0) {
    data[0] = kLineStart;
    n = 1;
  }

  // Trailing NULs, blanks and line ends go; the first line start stays.
  while (n > 1 && (data[n - 1] == 0x00 || data[n - 1] == 0x20 || data[n - 1] == kLineStart)) --n;

  // Size of the counted form: every line start becomes a length byte, and
  // a line is broken after its 79th character. A text that would not fit is
  // cut where the buffer ends.
  size_t out = 0;
  size_t lineLength = 0;
  size_t keep = n;
  for (size_t i = 0; i < n; ++i) {
    size_t add;
    if (i == 0 || data[i] == kLineStart) {
      add = 1;
      lineLength = 0;
    } else if (lineLength == kMaxTextLine) {
      add = 2;
      lineLength = 1;
    } else {
      add = 1;
      ++lineLength;
    }
    if (out + add > capacity) {
      keep = i;
      break;
    }
    out += add;
  }
  n = keep;

  // Move the text to the end of the buffer and write the counted lines from
  // the start: the writer never overtakes the reader, because every byte
  // still to be read yields at least one byte and the whole fits.
  const size_t source = capacity - n;
  std::memmove(data + source, data, n);
  const common::TranslationBytes* table = translate ? common::ActiveTranslation() : nullptr;
  size_t write = 0;
  size_t lengthAt = 0;
  lineLength = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[source + i];
    if (i == 0 || b == kLineStart) {
      if (i > 0) data[lengthAt] = static_cast<uint8_t>(lineLength);
      lengthAt = write++;
      lineLength = 0;
      continue;
    }
    if (b < 0x20 || b == 0x7F) b = ' ';
    if (table) b = (*table)[b];
    if (lineLength == kMaxTextLine) {
      data[lengthAt] = static_cast<uint8_t>(lineLength);
      lengthAt = write++;
      lineLength = 0;
    }
    data[write++] = b;
    ++lineLength;
  }
  data[lengthAt] = static_cast<uint8_t>(lineLength);
  buffer.used = static_cast<uint16_t>(write);
}

}  // namespace zelk::rep
