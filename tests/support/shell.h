// Runs a shell command line for a test and collects what it prints.
#pragma once

#include <string>

namespace zelk::testing {

struct ShellResult {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

ShellResult RunShell(const std::string& command);

// What goes in front of a command so that file permissions count: as root
// the command runs as nobody (and OpenToAll lets nobody into a test's
// directory first); as anybody else, nothing.
std::string Unprivileged();
void OpenToAll(const std::string& directory);

// A text quoted for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace zelk::testing
