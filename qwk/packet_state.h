// Run state of the packet builder, kept in the session context.
#pragma once

#include <array>
#include <cstdint>

#include "hostdata/user_record.h"

namespace zelk::qwk {

inline constexpr int kConferenceSlots = hostdata::kConferenceEntries;

struct PacketState {
  // Messages put into MESSAGES.DAT in this run: the last packet number given.
  uint32_t packetMessages = 0;
  // MESSAGES.DAT has been created and its first block written.
  bool packetCreated = false;
  // At least one message of the conference is in the packet.
  std::array<bool, kConferenceSlots> conferenceInPacket{};
  // CONTROL.DAT has been written once (the standard files are copied then).
  bool controlWritten = false;
  bool doorIdWritten = false;
};

}  // namespace zelk::qwk
