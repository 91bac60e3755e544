// crash_test --zelk PROGRAM --poster POST_MESSAGES --seconds N [--writers 3]
// [--seed 1]: writers killed at random moments while others post into the
// same conference (see tests/support/crash_run.h). Prints the figures;
// exit code 1 on any error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/crash_run.h"

int main(int argc, char** argv) {
  zelk::testing::CrashOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--zelk") o.zelkBinary = std::filesystem::absolute(value).string();
    else if (key == "--poster") o.posterBinary = std::filesystem::absolute(value).string();
    else if (key == "--seconds") o.seconds = std::atof(value.c_str());
    else if (key == "--writers") o.backgroundWriters = std::atoi(value.c_str());
    else if (key == "--seed") o.seed = static_cast<unsigned>(std::atoi(value.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.zelkBinary.empty() || o.posterBinary.empty()) {
    std::fprintf(stderr, "usage: crash_test --zelk PROGRAM --poster POST_MESSAGES --seconds N [--writers 3]\n");
    return 2;
  }
  o.keepFailedBoardIn = std::filesystem::temp_directory_path().string();
  o.progress = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  zelk::testing::CrashReport r = zelk::testing::RunCrashTest(o);
  std::printf("%s", zelk::testing::CrashSummary(r).c_str());
  return r.errors.empty() ? 0 : 1;
}
