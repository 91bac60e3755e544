// The host programs the tests of this folder drive. The board check and the
// packet inspector belong to zelk-session; one place names each program.
#pragma once

#include <string>

namespace zelk::testing {

// The program that answers "check ..." and "inspect ...".
inline std::string CheckProgram() { return ZELK_SESSION_BINARY; }

// zelk-session itself, started with its own command line.
inline std::string ZelkSessionProgram() { return ZELK_SESSION_BINARY; }

}  // namespace zelk::testing
