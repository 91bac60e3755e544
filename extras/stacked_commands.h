// The executor of the node's command stack: every download run carries out
// the commands that earlier runs stacked (messages, files, lists, archive
// listings, statistics), puts the answers into the packet or the node's
// HOLD directory, and deletes the stack.
#pragma once

#include <string>
#include <string_view>

namespace zelk::extras {

// Work files of the executor in the door directory.
std::string AutoDownloadFileName();  // "AUTODL." + node
std::string ViewFileName();          // "TMP$VW." + node
std::string HoldListName();          // "X$HOLD." + node
// The node's HOLD directory (the host side sends what is put there).
std::string HoldDir();

// Carries out and deletes the stack. A stack that another caller made is
// discarded unread; a missing stack shows nothing.
void RunStackedCommands();

// Copies the named file of the file base (the name is only looked up there)
// into HOLD and books the download. False, with the reason shown, when the
// file is unknown, the caller may not fetch it, a limit is reached or the
// copy fails.
bool AddFileToHold(std::string_view name);

}  // namespace zelk::extras
