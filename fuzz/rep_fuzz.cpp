// REP message headers and texts over arbitrary bytes: the first 128 bytes
// are a header block, the rest is the message text. The first byte of the
// rest picks the caller's rights and whether the text is translated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/text.h"
#include "rep/line_buffer.h"
#include "rep/reply_decode.h"

using namespace zelk;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Input shorter than a block is padded with blanks, so every size gives a full header; mode bits
// 1, 2 and 4 vary the caller and the inputs, bit 8 is left for FuzzText.
void FuzzHeader(const uint8_t* data, size_t size, uint8_t mode) {
  std::array<uint8_t, rep::kBlockSize> block;
  block.fill(' ');
  std::memcpy(block.data(), data, std::min(size, block.size()));
  hostdata::UserRecord caller;
  // Each conference takes three bytes from 346: a 16-bit value, then a flag byte. Conference 1 has
  // 349-350 and 351, so the two writes never overlap.
  for (int c = 0; c < 226; ++c) {
    common::Put16(caller.raw.data() + 346 + 3 * c, (mode & 1) ? 0xFFFF : 10);
    caller.raw[348 + 3 * c] = (c % 3 == 0 || (mode & 2)) ? 0x03 : 0x01;
  }
  rep::ReplyState state;
  bool ok = rep::DecodeReplyHeader(block, rep::HeaderInputs{&caller, 7, (mode & 4) != 0}, state);
  Check(state.textBlocks <= rep::kMaxTextBlocks);
  Check(state.blockCount >= 0);
  Check(state.rejectReason.size() <= 73);
  Check(ok == state.rejectReason.empty());
  if (ok) {
    Check(state.blockCount >= 2 && state.blockCount <= rep::kMaxBlockCount);
    // The count includes the header block: 2 blocks mean 1 block of text, up to the cap.
    Check(state.textBlocks == std::min(state.blockCount - 1, rep::kMaxTextBlocks));
    Check(state.conference <= 225);
    Check(state.replyTo == -1 || (state.replyTo >= 1 && state.replyTo <= 65535));
    Check(state.subject.size() <= 25);
  }
  // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
  for (char c : state.rejectReason) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

void FuzzText(const uint8_t* data, size_t size, bool translate) {
  static rep::LineBuffer buffer;
  if (!buffer.Allocated() && !buffer.Allocate()) std::abort();
  // One byte is kept free for the line start placed before the text.
  size = std::min(size, rep::LineBuffer::capacity() - 1);
  buffer.data()[0] = rep::kLineStart;
  std::memcpy(buffer.data() + 1, data, size);
  buffer.used = static_cast<uint16_t>(size + 1);
  rep::ConvertReplyText(buffer, translate);
  Check(buffer.used >= 1 && buffer.used <= rep::LineBuffer::capacity());
  size_t total = 0;
  size_t lines = 0;
  // Converted text is a chain of length bytes, each followed by its line: 3 a b c 1 d moves at
  // from 0 to 4 to 6, which must equal used.
  for (size_t at = 0; at < buffer.used;) {
    size_t length = buffer.data()[at];
    Check(length <= rep::kMaxTextLine);
    Check(at + 1 + length <= buffer.used);
    for (size_t i = 0; i < length; ++i) {
      uint8_t b = buffer.data()[at + 1 + i];
      // Skipped when translating, since the table can yield control characters: 0xF0 becomes 0x0F.
      if (!translate) Check(b >= 0x20 && b != 0x7F && b != rep::kLineStart);
    }
    at += 1 + length;
    total += 1 + length;
    ++lines;
  }
  Check(total == buffer.used);
  Check(lines <= size + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static common::TranslationBytes table = [] {
    common::TranslationBytes t;
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(255 - i);
    return t;
  }();
  common::SetActiveTranslation(&table);
  uint8_t mode = size > rep::kBlockSize ? data[rep::kBlockSize] : 0;
  FuzzHeader(data, size, mode);
  // Text begins at byte 129, after the mode byte.
  if (size > rep::kBlockSize + 1) FuzzText(data + rep::kBlockSize + 1, size - rep::kBlockSize - 1, (mode & 8) != 0);
  return 0;
}
