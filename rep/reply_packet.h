// The REP packet: reading <QWK-ID>.MSG from the upload work directory,
// checking it, and handing each message to posting or to the command
// processor, with the receipt table and totals for the caller.
#pragma once

#include <cstdint>

#include "rep/line_buffer.h"
#include "rep/reply_decode.h"

namespace zelk::rep {

enum ReplyOutcome : uint8_t { kInstalled = 0, kCommandMessage = 1, kRejected = 2 };

// True when the caller's character set differs from the board's.
bool CharsetsDiffer();
// Text conversion with the run's translation rule.
void ConvertReplyText(LineBuffer& buffer);

// The run's pieces, over the session context and the run's reply state.
bool OpenReplyFile();
bool CheckPacketId();
bool ReadReplyHeader(uint32_t& position);
ReplyOutcome ReadReplyText(uint32_t& position);
void ReportRejection(uint16_t& running, uint16_t& rejected);

// What the import hands to the command processor, which sits above it: a
// command message (a reply addressed to the door), carried out instead of
// posted, and each line of a QWKE reader's area changes.
struct CommandProcessor {
  void (*carryOut)(std::string_view subject, int conference, LineBuffer& buffer) = nullptr;
  void (*areaChange)(std::string_view line) = nullptr;
};

// The whole upload run between start-up and the end of the session.
void ImportReplyPacket(const CommandProcessor& commands);

// The run's reply state and text buffer.
ReplyState& CurrentReply();
LineBuffer& ReplyBuffer();
// Frees them and forgets the file's size (between runs in one process).
void ResetReplyImport();

}  // namespace zelk::rep
