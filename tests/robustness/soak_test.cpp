// The short soak: eight nodes of the real door program on one board for a
// few seconds, every download and upload checked against the board.
#include <gtest/gtest.h>

#include "tests/support/soak_run.h"

using namespace zelk::testing;

TEST(Soak, EightNodesDownloadAndUploadOnOneBoard) {
  SoakOptions o;
  o.zelkBinary = ZELK_BINARY;
  o.seconds = 12;
  o.nodes = 8;
  o.pointerEvery = 3;
  SoakReport r = RunSoak(o);
  std::string summary = SoakSummary(r);
  std::printf("%s", summary.c_str());
  EXPECT_TRUE(r.errors.empty()) << summary;
  // Every node went round more than once, replies crossed, pointer files
  // came back, and the nodes ran side by side.
  EXPECT_GE(r.downloadRuns, 16) << summary;
  EXPECT_GE(r.uploadRuns, 16) << summary;
  EXPECT_EQ(r.repliesInstalled, r.repliesSent) << summary;
  EXPECT_GT(r.linkedAnswers, 0) << summary;
  EXPECT_GT(r.pointerResets, 0) << summary;
  EXPECT_GE(r.maxConcurrent, 2) << summary;
}
