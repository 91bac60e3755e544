// zelk-session's command line: the subcommand and its options.
#pragma once

#include <string>
#include <string_view>

namespace zelk::host {

inline constexpr const char* kVersionText = "zelk-session (ZELK v2.02)";
// SETUP's default MBBS configuration file name.
inline constexpr const char* kDefaultConfigName = "C1";

struct Options {
  std::string command;     // download, upload
  std::string doorDir;     // native, with its trailing '/'; empty: where the program lies
  std::string configName = kDefaultConfigName;
  int node = 1;
  int user = -1;           // -1: not given
  long id = -1;
  std::string first, last;
  bool firstGiven = false, lastGiven = false;
  char type = 'L';         // L (console) or R (remote)
  long speed = 38400;
  long port = 1016;
  bool portGiven = false;  // -p given: without ZELK_LINE it names the caller's serial line
  long irq = 4;
  int waitSeconds = 600;
  bool Remote() const { return type == 'R'; }
  bool CallerGiven() const { return user >= 0 && id >= 0 && firstGiven && lastGiven; }
};

enum class Parsed { Run, Help, Version, Bad };

// Reads argv[1..]; for Bad, error holds the line that says why (empty when
// only the usage is to be shown).
Parsed ParseCommandLine(int argc, char** argv, Options& options, std::string& error);

std::string UsageText();

// A value from the command line as a refusal shows it: control characters
// as escapes (\r, \n, \t, \xNN), so it never makes a line of its own.
std::string ShownArgument(std::string_view text);

}  // namespace zelk::host
