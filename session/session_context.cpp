#include "session/session_context.h"

#include "console/diagnostics.h"
#include "console/host_files.h"
#include "qwk/translation.h"
#include "rep/reply_journal.h"
#include "rep/reply_packet.h"
#include "session/start.h"

namespace zelk::session {

SessionContext ctx;

// Each owner of state that lives as long as a run puts its own back.
void ResetSessionContext() {
  ctx = SessionContext();
  console::ResetHostFiles();
  console::ClearFatalReason();
  qwk::ResetTranslation();
  rep::ResetReplyImport();
  rep::ResetJournal();
  ResetStart();
}

}  // namespace zelk::session
