// Runs a shell command line for a test and collects what it prints.
#pragma once

#include <string>

namespace zelk::testing {

struct ShellResult {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

ShellResult RunShell(const std::string& command);

// A text quoted for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace zelk::testing
