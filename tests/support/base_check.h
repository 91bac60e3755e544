// Consistency of a conference's message base as a reader finds it, also
// while writers go on appending: MINDEX.<conf> read first, then
// MESSAGE.<conf>, then MTEXT.<conf>, so that everything the index names
// must already be there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostdata/message_base.h"
#include "tests/support/board.h"

namespace zelk::testing {

struct BaseCheck {
  std::vector<std::string> errors;
  std::vector<hostdata::MessageHeader> headers;  // one per index entry
  std::vector<std::string> texts;                // the text block of each
  size_t leftOver = 0;        // MESSAGE records beyond the index
  size_t unlinkedAnswers = 0;  // answers that no chain link reaches
};

// The index ascends strictly from 1 (no number twice), MESSAGE holds a
// record for every entry carrying the entry's number, and every text block
// lies inside MTEXT and is a whole sequence of counted lines.
// With chains set (only where no writer is busy), the answer chains too:
// every link names a message of the conference that answers something, no
// message is the target of two links, no chain runs in a circle, and every
// answer that a link reaches is reached from its own parent's chain.
// Answers that no link reaches are counted, not reported: a writer stopped
// between a message and its link leaves one.
BaseCheck CheckMessageBase(const Board& board, int conf, bool chains);

// The answers of a message in chain order: its FirstReply, its NextReply,
// then the NextReply of each answer in turn (at most the size of the base).
std::vector<uint16_t> AnswerChain(const BaseCheck& base, uint16_t number);

// The position of a number in the checked base, or -1.
int32_t PositionOf(const BaseCheck& base, uint16_t number);

}  // namespace zelk::testing
