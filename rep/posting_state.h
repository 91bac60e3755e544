// Run state of reply posting, kept in the session context.
#pragma once

#include <array>
#include <cstdint>

namespace zelk::rep {

inline constexpr int kPostingConferenceSlots = 256;

struct PostingState {
  // The last message number this run saw in each conference, 0 when it has
  // not looked yet: a conference far below the highest number needs no
  // look at its index before every post.
  std::array<uint16_t, kPostingConferenceSlots> lastNumberSeen{};
};

}  // namespace zelk::rep
