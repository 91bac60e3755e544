// The main block of a run, the orderly end and the exit handler.
#pragma once

#include <cstdint>
#include <string>

#include "platform/exit.h"

namespace zelk::session {

// The main block: start-up, the run's work, the end.
int RunZelk(int argc, char** argv);

void ScanNewFiles();
void ScanNewBulletins();
void EndSession();
void SessionExitHandler(platform::ExitInfo& info);
std::string HexWord(uint16_t value);

}  // namespace zelk::session
