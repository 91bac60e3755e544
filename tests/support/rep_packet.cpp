/*
 * Builds a reply packet from blocks of 128 bytes: one with the packet id, then for each message a
 * header and its padded text.
 */
#include "tests/support/rep_packet.h"

#include <algorithm>

namespace zelk::testing {
namespace {

// Blanks the whole field and copies at most width characters, so a long text is cut and the block
// keeps its length.
void Field(std::string& block, size_t at, size_t width, const std::string& text) {
  block.replace(at, width, std::string(width, ' '));
  block.replace(at, std::min(width, text.size()), text.substr(0, width));
}

}  // namespace

std::string RepText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\xE3";
  return text;
}

std::string RepMessageBytes(const RepMessage& m) {
  std::string text = m.text;
  // Rounds up: 129 bytes of text take two blocks, and the header's count field says 3, as it
  // includes the header itself.
  size_t textBlocks = (text.size() + 127) / 128;
  text.resize(textBlocks * 128, ' ');
  std::string block(128, ' ');
  block[0] = m.status;
  Field(block, 1, 7, std::to_string(m.conference));
  Field(block, 8, 8, "12-22-26");
  Field(block, 16, 5, "16:00");
  Field(block, 21, 25, m.to);
  Field(block, 46, 25, m.from);
  Field(block, 71, 25, m.subject);
  Field(block, 108, 8, m.reference);
  Field(block, 116, 6, m.blocks.empty() ? std::to_string(textBlocks + 1) : m.blocks);
  block[122] = static_cast<char>(0xE1);
  // Low byte first: conference 300 is stored as 0x2C, 0x01.
  block[123] = static_cast<char>(m.conference & 0xFF);
  block[124] = static_cast<char>(m.conference >> 8);
  return block + text;
}

std::string RepPacketBytes(const std::string& packetId, const std::vector<RepMessage>& messages) {
  std::string packet(128, ' ');
  Field(packet, 0, 8, packetId);
  for (const auto& m : messages) packet += RepMessageBytes(m);
  return packet;
}

}  // namespace zelk::testing
