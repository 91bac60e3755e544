// The statistics message: facts about the board and about the caller's use
// of it, written as $TAT.<node> and sent by the stacked STAT command.
#pragma once

#include <cstdint>
#include <string>

#include "hostdata/mbbs_config.h"
#include "hostdata/user_record.h"

namespace zelk::extras {

// "$TAT." + the node number.
std::string StatisticsFileName(uint8_t node);

// Writes the statistics text of the board for the caller (me) on the node,
// its items led by bulletChar, its rules cut from the separator line (sep),
// its note the one of a first-time user or not; stacks "STAT" (quietly)
// under doorUserId. When the text cannot be written, nothing is stacked.
void WriteStatistics(const hostdata::MbbsConfig& board, const hostdata::UserRecord& me, uint8_t node, int32_t doorUserId,
                     char bulletChar, const std::string& sep, bool firstTimeUser);

}  // namespace zelk::extras
