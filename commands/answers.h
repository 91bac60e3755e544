// The answers of the door's commands: single lines in colour 10 for a
// success, 12 for a refusal and 11 for an echo.
#pragma once

#include <string>

#include "console/output.h"
#include "hostdata/mbbs_config.h"

namespace zelk::commands {

inline void Success(const std::string& text) { console::PutLine(console::Colored(10, text)); }
inline void Refuse(const std::string& text) { console::PutLine(console::Colored(12, text)); }
inline void Echo(const std::string& text) { console::PutLine(console::Colored(11, text)); }

// A conference number the board can have.
inline bool ValidConference(int c) { return c >= 0 && c <= hostdata::kMaxConference; }

}  // namespace zelk::commands
