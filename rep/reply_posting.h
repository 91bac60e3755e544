// Posting of replies into the message base: header lines of the text, the
// receiver (with gateway accounts), the rules of the target conference and
// the answer chain; and the short form for the door's own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rep/line_buffer.h"
#include "rep/reply_decode.h"

namespace zelk::rep {

// Posts the reply: true with state.newNumber, receiverName and
// conferenceName set; false with rejectReason set and nothing written.
bool PostReply(ReplyState& state, LineBuffer& buffer);

// Posts a text the door composed; the new message number, 0 when the buffer
// holds no line (nothing written).
uint16_t PostDoorMessage(LineBuffer& buffer, int conf, int from, int to, uint8_t privacy, std::string_view subject);

// The value of the first 'KEYWORD: value' line of the leading block of such
// lines (trimmed, at most 80 characters; empty when there is none); with
// remove the line is taken out of the buffer.
std::string FindHeaderLine(std::string_view keyword, bool remove, LineBuffer& buffer);

// Takes out the lines a QWKE reader puts in front of the text for values
// its header holds cut: "To: ", "From: " and "Subject: " lines (in just
// that case) whose value is
// longer than the header field and begins with it, and the empty line after
// them. The To and Subject values become the extended receiver and the
// subject override (both emptied first). True when there were such lines.
bool TakeQwkeLines(ReplyState& state, LineBuffer& buffer);

// The receiver by the To field, the gateway accounts (names beginning with
// two blanks) and the extended receiver; a negative value when none is found.
int32_t FindReceiver(ReplyState& state);

// The full sender name of a stored text: from offset on, the hidden lines
// and then a sender name line. offset moves past the lines read; the text
// ends at the end of the span (the stored text's length).
std::string ReadFullSender(std::span<const uint8_t> text, size_t& offset);

// The number of lines; a text that is a single empty line has none.
int TextLineCount(const LineBuffer& buffer);

}  // namespace zelk::rep
