#include "session/session_context.h"

namespace zelk::session {

SessionContext ctx;

void ResetSessionContext() { ctx = SessionContext(); }

}  // namespace zelk::session
