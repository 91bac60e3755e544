// REP packets for tests: the bytes of <QWK-ID>.MSG as an offline reader
// writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::testing {

struct RepMessage {
  char status = ' ';
  std::string to = "ALL";
  std::string from = "OLA NORDMANN";
  std::string subject = "Hello";
  std::string reference;  // the 8-character field as written (left-aligned)
  std::string blocks;     // the 6-character field; empty: the right count
  uint16_t conference = 0;
  std::string text;       // lines ended by 0xE3
};

// Lines joined with the 0xE3 line end.
std::string RepText(const std::vector<std::string>& lines);
// One message: header block and text blocks padded with blanks.
std::string RepMessageBytes(const RepMessage& message);
// Block 0 with the packet id, then the messages.
std::string RepPacketBytes(const std::string& packetId, const std::vector<RepMessage>& messages);

}  // namespace zelk::testing
