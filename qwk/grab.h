// The message grab: every new message of the caller's conferences that the
// caller may read goes into MESSAGES.DAT in qwkDir, with its index entries;
// then CONTROL.DAT and DOOR.ID are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qwk/qwk_header.h"

namespace zelk::hostdata {
struct MessageHeader;
}

namespace zelk::qwk {

// Room for the largest text a message header can describe (a 16-bit length)
// and for the lines ExtendHeaderLines and the door messages put in front. A
// whole number of blocks, so a text that fills it is padded inside it.
inline constexpr size_t kTextBufferSize = 65536 + 8192;
static_assert(kTextBufferSize % kBlockSize == 0);

inline constexpr uint8_t kQwkLineEnd = 0xE3;

inline constexpr const char* kMessagesDatName = "MESSAGES.DAT";
inline constexpr const char* kProducedBy = "Produced by ZELK v2.02.";

// The names and subject of a message before they are cut to the header's
// 25 characters.
struct FullNames {
  std::string receiver;  // up to 79
  std::string sender;    // up to 79
  std::string subject;   // up to 30
};

void GrabMessages();

// Fills every field of the block except the block count, and keeps the full
// names and the subject in names.
void BuildQwkHeader(uint16_t conf, uint16_t packetNumber, uint8_t conferenceType,
                    const hostdata::MessageHeader& header, QwkHeader& block, FullNames& names);

// The text operations work on counted lines in text[0 .. length); text.size()
// is the room there is.
void DropHiddenLines(std::span<uint8_t> text, size_t& length);
void ExtendHeaderLines(std::span<uint8_t> text, const FullNames& names, size_t& length, QwkHeader& block);
// The same for a reader that speaks QWKE: name lines fill the header, and
// "To: ", "From: " and "Subject: " lines with the values the header cannot
// hold whole stand on top, ended by an empty line.
void ExtendQwkeLines(std::span<uint8_t> text, const FullNames& names, size_t& length, QwkHeader& block);
void ConvertText(std::span<uint8_t> text, size_t& length);

void CreateMessagesDat();
// Opens MESSAGES.DAT for appending (creating it with its first block when the
// run has none yet) as the packet file; the file's size in bytes.
uint64_t OpenMessagesDat();
void GrabStatistics(uint32_t messages, uint16_t forYou);

}  // namespace zelk::qwk
