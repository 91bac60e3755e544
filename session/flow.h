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

// The end marker X$END.<node> in the door directory: written only when a
// download or upload run came to its normal end (the caller's records
// written back), holding the kind of run ("QWK" or "REP"), or after a
// restore run that put the caller's record back ("XQYP"). The host side
// removes it before it starts a run and reads it afterwards, since the
// run's exit code is 0 however the run ended.
std::string EndMarkerName(int node);
void WriteEndMarker();

}  // namespace zelk::session
