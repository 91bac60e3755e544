// The multi-node soak: one board, several nodes running the door program at
// once, each node a sequence of download and upload runs for its own
// callers, whose replies go to the other nodes' callers and into the shared
// conferences. Everything the runs report is checked against the board, as
// it goes and at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelk::testing {

struct SoakOptions {
  std::string zelkBinary;
  double seconds = 15;
  // A long soak runs on a fresh board every epoch: the board's message
  // numbers are 16 bits, and eight nodes without pause fill a conference in
  // a few minutes.
  double epochSeconds = 100;
  int nodes = 8;
  int callersPerNode = 2;
  unsigned seed = 1;
  // Every pointerEvery-th upload of a caller sends back the pointer file of
  // the caller's last packet.
  int pointerEvery = 5;
  // A failed soak's board is copied here when not empty (the path is named
  // in the errors).
  std::string keepFailedBoardIn;
  std::function<void(const std::string&)> progress;  // a line now and then
};

struct SoakReport {
  std::vector<std::string> errors;
  double seconds = 0;
  int epochs = 0;
  int64_t downloadRuns = 0;
  int64_t uploadRuns = 0;
  int64_t repliesSent = 0;
  int64_t repliesInstalled = 0;     // receipts that said installed
  int64_t messagesDownloaded = 0;   // base messages that packets carried
  int64_t pointerResets = 0;
  int64_t baseMessages = 0;         // in the base at the end, seeds included
  int64_t linkedAnswers = 0;        // answers found in their parents' chains
  int maxConcurrent = 0;
};

SoakReport RunSoak(const SoakOptions& options);
// The figures as lines (for the tool and the test's log).
std::string SoakSummary(const SoakReport& report);

}  // namespace zelk::testing
