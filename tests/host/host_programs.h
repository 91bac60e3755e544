// The host programs the tests of this folder drive. The board check and the
// packet inspector belong to zelk-session; one place names each program.
#pragma once

#include <string>

namespace zelk::testing {

// The program that answers "check ..." and "inspect ..." as zelk-session
// does; empty where it could not be built (no libarchive).
#ifdef ZELK_CHECK_TMP_BINARY
inline std::string CheckProgram() { return ZELK_CHECK_TMP_BINARY; }
#else
inline std::string CheckProgram() { return {}; }
#endif

// zelk-session itself, started with its own command line.
inline std::string ZelkSessionProgram() { return std::string(ZELK_SOURCE_DIR) + "/scripts/zelk-session"; }

}  // namespace zelk::testing
