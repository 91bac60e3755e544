// ZELKCFG.TXT over arbitrary bytes: the reader never reads past its input,
// keeps every text within its width, upper-cases the paths and the QWK-ID,
// gives the same answer twice, and what it read comes back unchanged when
// written out as a configuration file and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "hostdata/door_config.h"
#include "tests/support/board.h"

using namespace zelk;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const hostdata::DoorConfig& a, const hostdata::DoorConfig& b) {
  return a.postConference == b.postConference && a.qwkId == b.qwkId && a.cfgPath == b.cfgPath &&
         a.objectPath == b.objectPath && a.workPath == b.workPath && a.spaceMonitor == b.spaceMonitor &&
         a.extra == b.extra && a.allow == b.allow && a.limits == b.limits;
}

// A text cut to its width may end in blanks that a second reading trims.
hostdata::DoorConfig Trimmed(hostdata::DoorConfig c) {
  for (std::string* s : {&c.qwkId, &c.cfgPath, &c.objectPath, &c.workPath, &c.extra, &c.allow})
    *s = common::TrimText(*s);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  hostdata::DoorConfig config;
  bool ok = hostdata::ParseDoorConfig(content, config);

  Check(config.qwkId.size() <= 8);
  for (const std::string* path : {&config.cfgPath, &config.objectPath, &config.workPath}) {
    Check(path->size() <= 52);
    Check(common::UpperText(*path) == *path);
  }
  Check(common::UpperText(config.qwkId) == config.qwkId);
  Check(config.extra.size() <= 20);
  Check(config.allow.size() <= 41);
  for (int32_t v : config.limits) Check(v != common::kBadNumber);
  Check(config.postConference != common::kBadNumber);

  hostdata::DoorConfig again;
  Check(hostdata::ParseDoorConfig(content, again) == ok);
  Check(Same(config, again));

  hostdata::DoorConfig expected = Trimmed(config);
  hostdata::DoorConfig reread;
  bool rereadOk = hostdata::ParseDoorConfig(testing::DoorConfigText(expected), reread);
  Check(Same(expected, reread));
  // All thirteen keys are written; only a limit that reads as no number
  // (the empty text) can fail the count.
  Check(rereadOk);
  return 0;
}
