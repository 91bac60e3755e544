// Command messages: a REP message addressed to ZELK is carried out line by
// line instead of being posted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/command_table.h"
#include "rep/line_buffer.h"
#include "rep/reply_packet.h"

namespace zelk::commands {

// The door's command table lives below every subsystem that names a
// command (the packet's control file lists the keywords too).
using common::CommandKeywords;
using common::CommandNumber;
using common::kCommandCount;
using common::kKeywordLength;
using enum common::CommandNumber;

// The command line of the session (at most 80 characters, upper case);
// MatchCommand turns it into the command's argument.
std::string& CommandLine();
// The argument of the command being carried out.
inline const std::string& CommandArgument() { return CommandLine(); }

// Carries out a command message: a subject beginning with RESUME, AWAY or UL
// makes the whole body one command; otherwise every line is one command.
void ProcessCommandMessage(std::string_view subject, int conference, rep::LineBuffer& buffer);

// 31 (RESUME), 32 (AWAY), 33 (UL) when the subject begins with it, else 0.
int SubjectCommand(std::string_view subject);

// Matches the command line against the keywords (the longest one that begins
// the line wins) and the ALLOW: setting; echoes and logs a match and leaves
// its argument in the command line. 0 when nothing matched or the command is
// prohibited.
int MatchCommand();

// Echoes and logs a command (cut to 65 characters) when ALLOW: lets it be
// used; otherwise tells the caller it is prohibited and gives false.
bool AnnounceCommand(int n, std::string_view echo);

// ADD or DROP (n) of a conference given by number, announced as the
// keyword and the conference's name.
void ConferenceCommand(int n, int conference);

// One line of a QWKE reader's TODOOR.EXT: AREA n D drops conference n,
// AREA n with a, p or g joins it, RESET n [count] sets its pointer back;
// each announced as written and answered as ADD, DROP and SET are. Other
// lines are passed over.
void ReaderAreaChange(std::string_view line);

// For the outside command being carried out, what a cut-off import of the
// same packet had done of it: the door message it posted (0: none), and
// whether it had begun to copy the upload into the upload directory.
uint16_t DoorMessageBefore();
bool UploadCopyBegunBefore();
// The file record that the cut-off import was writing for the upload being
// carried out again, or -1.
int32_t UploadRecordBefore();

// True when ALLOW: lets command n be used.
bool CommandAllowed(int n);

// Counted-line access to the used bytes of a message text.
int CountLines(const rep::LineBuffer& buffer);
// Line n (from 1), trimmed, at most 80 characters; empty when there is none.
std::string LineAt(const rep::LineBuffer& buffer, int n);
// Makes line k the first line (lines 1 to k - 1 go) when it exists and
// another line follows it; false, and nothing changed, otherwise.
bool DropLines(rep::LineBuffer& buffer, int k);

// The import's hand-over to the command processor.
inline constexpr rep::CommandProcessor kReplyCommands{ProcessCommandMessage, ReaderAreaChange};

}  // namespace zelk::commands
