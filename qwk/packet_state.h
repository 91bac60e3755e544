// Run state of the packet builder, kept in the session context.
#pragma once

namespace zelk::qwk {

struct PacketState {};

}  // namespace zelk::qwk
