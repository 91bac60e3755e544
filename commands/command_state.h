// Run state of the command processor, kept in the session context.
#pragma once

#include <string>

namespace zelk::commands {

struct CommandState {
  // The current command line; after a keyword matched, its argument.
  std::string commandLine;
};

}  // namespace zelk::commands
