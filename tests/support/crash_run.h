// Crash consistency of the message base: writers killed (SIGKILL) at random
// moments while they post into a conference that other writers keep posting
// into. The victims are the door's message poster (tools/post_messages) and
// the door program itself in upload runs; after every kill the base is
// checked as a reader finds it, and a download run reads it, while the
// other writers go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelk::testing {

struct CrashOptions {
  std::string zelkBinary;
  std::string posterBinary;
  double seconds = 10;
  // Each epoch has a board of its own, so that the message numbers of a
  // long run stay far below their 16-bit end.
  double epochSeconds = 15;
  int backgroundWriters = 3;
  unsigned seed = 1;
  std::string keepFailedBoardIn;
  std::function<void(const std::string&)> progress;
};

struct CrashReport {
  std::vector<std::string> errors;
  double seconds = 0;
  int epochs = 0;
  int kills = 0;             // victims killed while running
  int posterKills = 0;       // of them: message posters
  int uploadKills = 0;       // of them: upload runs of the door
  int finishedFirst = 0;     // victims that ended before their kill came
  int readerRuns = 0;        // download runs after kills
  int64_t readerMessages = 0;  // messages of the conference they read
  int liveChecks = 0;
  int64_t messages = 0;      // in the base at the end
  int64_t backgroundMessages = 0;
  int maxLeftOver = 0;       // records beyond the index when the writers rest
  int64_t unlinkedAnswers = 0;  // answers whose chain link a kill prevented
};

CrashReport RunCrashTest(const CrashOptions& options);
std::string CrashSummary(const CrashReport& report);

}  // namespace zelk::testing
