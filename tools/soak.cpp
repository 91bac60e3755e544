// soak --zelk PROGRAM --seconds N [--nodes 8] [--callers 2] [--epoch 100] [--seed 1]:
// the multi-node soak of the door program on one board (see
// tests/support/soak_run.h). Prints the figures; exit code 1 on any error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/soak_run.h"

int main(int argc, char** argv) {
  zelk::testing::SoakOptions o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--zelk") o.zelkBinary = std::filesystem::absolute(value).string();
    else if (key == "--seconds") o.seconds = std::atof(value.c_str());
    else if (key == "--nodes") o.nodes = std::atoi(value.c_str());
    else if (key == "--callers") o.callersPerNode = std::atoi(value.c_str());
    else if (key == "--epoch") o.epochSeconds = std::atof(value.c_str());
    else if (key == "--seed") o.seed = static_cast<unsigned>(std::atoi(value.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.zelkBinary.empty() || o.nodes < 1 || o.callersPerNode < 1) {
    std::fprintf(stderr, "usage: soak --zelk PROGRAM --seconds N [--nodes 8] [--callers 2] [--epoch 100] [--seed 1]\n");
    return 2;
  }
  o.keepFailedBoardIn = std::filesystem::temp_directory_path().string();
  o.progress = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  zelk::testing::SoakReport r = zelk::testing::RunSoak(o);
  std::printf("%s", zelk::testing::SoakSummary(r).c_str());
  return r.errors.empty() ? 0 : 1;
}
