// The door's own messages in the packet: copies of single messages of the
// message base, and text files turned into messages. Both go under the
// conference the SysOp set aside for the door's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qwk/qwk_header.h"

namespace zelk::qwk {

// Copies message number of conference conf into the packet under packetConf.
bool DeliverMessage(uint16_t conf, uint16_t packetConf, uint16_t number, bool checkAccess);
// Turns a text file (read up to 45000 bytes) into a message of packetConf;
// the file name is a path of any length.
bool SendListMessage(std::string_view fileName, uint16_t packetConf);
// Pads the converted text, appends the header block (its block count set
// here) and the text to MESSAGES.DAT and makes the index entries.
void WritePacketMessage(QwkHeader& block, std::span<uint8_t> text, size_t& length, uint8_t indexConf,
                        bool personal);

// Puts the text (cut to 80 characters) as a counted line in front of the
// buffer's lines. False, with nothing changed, when it does not fit.
bool InsertFirstLine(std::string_view text, std::span<uint8_t> buffer, size_t& length);
bool InsertFirstLine(std::string_view text, std::span<uint8_t> buffer, uint16_t& length);

}  // namespace zelk::qwk
