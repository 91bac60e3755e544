// The node's command stack UECMDS.<node>: commands that only a download run
// can answer, kept for the next download on this node.
//
// A DOS text file: line 1 is the doorUserId of the caller who created it,
// every further line one command (upper case, at most 80 characters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::extras {

inline constexpr size_t kStackedCommandLength = 80;

// "UECMDS." + the node number.
std::string CommandStackName(uint8_t node);

// Appends one command line to the stack of the node (created with its owner
// line, the caller's doorUserId, when missing); unless quiet, tells the caller
// it was stacked. A file error ends the run.
void StackCommand(uint8_t node, int32_t doorUserId, std::string_view text, bool quiet);

}  // namespace zelk::extras
