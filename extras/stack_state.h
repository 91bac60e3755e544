// Run state of the stacked-command executor, kept in the session context.
#pragma once

#include <cstdint>

namespace zelk::extras {

struct StackState {
  int64_t runHoldBytes = 0;
};

}  // namespace zelk::extras
