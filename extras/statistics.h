// The statistics message: facts about the board and about the caller's use
// of it, written as $TAT.<node> and sent by the stacked STAT command.
#pragma once

#include <string>

namespace zelk::extras {

// "$TAT." + the node number.
std::string StatisticsFileName();

// Writes the statistics text and stacks "STAT" (quietly). When the text
// cannot be written, nothing is stacked.
void WriteStatistics();

}  // namespace zelk::extras
