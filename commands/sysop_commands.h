// Commands of conference administrators and the SysOp: delete a message,
// install bulletins and icons sent in the REP packet, administer other
// users' membership and download access, delete a file, kill a user.
//
// Every change is written to the host files within the command.
#pragma once

#include <string_view>

namespace zelk::commands {

enum IconKind : int { kConferenceIcon = 0, kFileDirIcon = 1 };
enum MemberAction : int { kInviteAction = 1, kRemoveAction = 2, kGiveDlAction = 3, kNoDlAction = 4 };

void DeleteCommand();
void InstallBulletinCommand();
// CICON and FICON.
void IconCommand(IconKind kind);
// INVITE, REMOVE, GIVEDL and NODL.
void MemberCommand(MemberAction action);
void ZapCommand();
void KillCommand();

// A file name the caller may name for a file in the REP packet: a plain DOS
// name of at most 8 + 3 characters, no drive, no directory, no "." or "..".
bool IsPlainDosFileName(std::string_view name);

}  // namespace zelk::commands
