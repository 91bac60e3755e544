// The files that come with the door.
#include <gtest/gtest.h>

#include "hostdata/door_config.h"
#include "tests/support/temp_dir.h"

namespace zelk::testing {
namespace {

std::string Shipped(const std::string& name) { return ReadFile(std::string(ZELK_SOURCE_DIR) + "/data/" + name); }

TEST(ShippedConfig, RefusedUntilTheRemoveLineIsGone) {
  std::string text = Shipped("ZELKCFG.TXT");
  hostdata::DoorConfig config;
  EXPECT_FALSE(hostdata::ParseDoorConfig(text, config));

  // The search starts at a line feed so that only a line beginning with REMOVE: matches; adding 1
  // steps past it to the R. Without a match, npos + 1 wraps to 0, which the assertion below
  // catches.
  size_t at = text.find("\nREMOVE:") + 1;
  ASSERT_NE(at, 0u);
  // Takes the line with its LF, so no blank line stays behind.
  text.erase(at, text.find('\n', at) + 1 - at);
  // Nothing the refused parse stored may satisfy the checks below.
  config = {};
  ASSERT_TRUE(hostdata::ParseDoorConfig(text, config));
  EXPECT_EQ(config.qwkId, "MYBBS");
  EXPECT_EQ(config.workPath, "/SRV/ZELK/WORK/");
  EXPECT_TRUE(config.spaceMonitor);
  EXPECT_EQ(config.allow, std::string(41, '1'));
  EXPECT_EQ(config.limits[hostdata::kLimitGrab], 1000000);
  EXPECT_EQ(config.limits[hostdata::kLimitFile], 2000000);
  // A last line without LF ends at the text's size, and from then passes it and ends the loop.
  for (size_t from = 0, to; from < text.size(); from = to + 1) {
    to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    EXPECT_LE(to - from, 81u) << text.substr(from, to - from);  // 80 and the CR
  }
}

TEST(ShippedFiles, AreDosTextsWithCrLfLineEnds) {
  for (const char* name : {"MSG1", "MSG2", "MSG3", "SE.DAT", "SN.DAT", "USER.DOC", "ZELK.DOC", "ZELKCFG.TXT",
                           "ZELKWELC.TXT", "ZELKNEWS.TXT", "ZELKGBYE.TXT"}) {
    std::string text = Shipped(name);
    // An empty text would pass the count below with 0.
    ASSERT_FALSE(text.empty()) << name;
    // "a\r\nb\n" counts 1: only the second LF lacks its CR.
    size_t bare = 0;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
    EXPECT_EQ(bare, 0u) << name << " has lines ending in LF alone";
  }
}

}  // namespace
}  // namespace zelk::testing
