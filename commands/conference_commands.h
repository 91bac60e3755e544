// The caller's own commands: conference membership, last-read pointers,
// packet preferences, limits, the help file, the resume and away messages.
//
// Each takes its parameters from the session's command argument and answers
// with one line; changes to the caller's records are made in memory and
// reach the files at the end of the run.
#pragma once

#include <string_view>

#include "rep/line_buffer.h"

namespace zelk::commands {

void AddCommand();
// Without an argument, drops the conference the command message came in.
void DropCommand(int conference);
// ADD and DROP of a conference already found (a negative number when none
// was); the command argument is the name the answers show.
void JoinConference(int c);
void ResignConference(int c);
void SetCommand();
// A reader's RESET: the last-read pointer of conference c set back `count`
// messages from the last, or to the first message when no count is given;
// a count that is no number of messages is refused. The command argument is
// the name the answer shows.
void ResetPointer(int c, std::string_view count);
// Whether the caller may read conference c (the SysOp reads all): one the
// caller may not read is answered as one that is not there.
bool MayReadConference(int c);
void PackingCommand();
void FullConfCommand();
void BulletinsCommand();
void NewFilesCommand();
void StatsCommand();
// kind: 1 LIMIT MSG, 2 LIMIT MSGS, 3 LIMIT OBJ, 4 LIMIT OBJS, 5 LIMIT AUTO,
// 6 LIMIT LIST.
void LimitCommand(int kind);
// GETFTYPE (enable) and NOTFTYPE.
void FileTypeCommand(bool enable);
void RefreshCommand();
void HelpCommand();
void NotAwayCommand();
// Subject commands: the message body becomes the caller's resume or away
// message.
void ResumeCommand(int conference, rep::LineBuffer& buffer);
void AwayCommand(int conference, rep::LineBuffer& buffer);

}  // namespace zelk::commands
