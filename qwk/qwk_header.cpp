/*
 * Builds and reads the 128-byte message header directly in its raw bytes, so the block can be
 * written out as it stands. Numbers, dates and times are turned into text and pass through
 * SetField, while conference and packet number are stored as 16-bit binary.
 */
#include "qwk/qwk_header.h"

#include "common/bytes.h"
#include "common/text.h"

namespace zelk::qwk {

std::string QwkHeader::Field(size_t offset, size_t width) const { return common::GetBytes(raw.data() + offset, width); }

void QwkHeader::SetField(size_t offset, size_t width, std::string_view text) {
  common::FitText(text, raw.data() + offset, width);
}

uint16_t QwkHeader::Conference() const { return common::Get16(raw.data() + qwkhdr::kConference); }
uint16_t QwkHeader::PacketNumber() const { return common::Get16(raw.data() + qwkhdr::kPacketNumber); }

void QwkHeader::SetNumber(uint32_t number) {
  SetField(qwkhdr::kNumber, qwkhdr::kNumberWidth, std::to_string(number));
}

void QwkHeader::SetReference(uint32_t number) {
  SetField(qwkhdr::kReference, qwkhdr::kReferenceWidth, std::to_string(number));
}

void QwkHeader::SetBlocks(uint32_t blocks) { SetField(qwkhdr::kBlocks, qwkhdr::kBlocksWidth, std::to_string(blocks)); }

void QwkHeader::SetConference(uint16_t conf) { common::Put16(raw.data() + qwkhdr::kConference, conf); }

void QwkHeader::SetPacketNumber(uint16_t number) { common::Put16(raw.data() + qwkhdr::kPacketNumber, number); }

void QwkHeader::SetWritten(const uint8_t* stamp) {
  // A stamp starting 124, 3, 7, 9, 5 gives "03-07-24" and "09:05", filling both fields exactly;
  // the seconds are not used.
  std::string date = common::ZeroPad(stamp[1], 2) + "-" + common::ZeroPad(stamp[2], 2) + "-" +
                     common::ZeroPad(stamp[0] % 100, 2);
  std::string time = common::ZeroPad(stamp[3], 2) + ":" + common::ZeroPad(stamp[4], 2);
  SetField(qwkhdr::kDate, qwkhdr::kDateWidth, date);
  SetField(qwkhdr::kTime, qwkhdr::kTimeWidth, time);
}

QwkHeader BlankQwkHeader() {
  QwkHeader h;
  h.raw.fill(' ');
  h.raw[qwkhdr::kActive] = kMessageActive;
  // The blank fill also covers the binary fields, where two blanks would read as 8224, so both are
  // set to zero.
  h.SetConference(0);
  h.SetPacketNumber(0);
  return h;
}

uint32_t MessageBlocks(size_t textLength) {
  // One block for the header plus the text rounded up: 128 bytes take 2 blocks, 129 take 3.
  return static_cast<uint32_t>(textLength / kBlockSize + 1 + (textLength % kBlockSize != 0 ? 1 : 0));
}

static_assert(qwkhdr::kLast + 1 == kBlockSize);

}  // namespace zelk::qwk
