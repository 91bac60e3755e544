// Command messages: a REP message addressed to ZELK is carried out line by
// line instead of being posted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rep/line_buffer.h"

namespace zelk::commands {

inline constexpr int kCommandCount = 41;
inline constexpr size_t kKeywordLength = 10;

// The command numbers: positions in CommandKeywords and in ALLOW:.
enum CommandNumber : int {
  kNoCommand = 0,
  kAdd = 1,
  kDrop = 2,
  kSet = 3,
  kMsg = 4,
  kSearch = 5,
  kPacking = 6,
  kSending = 7,
  kUserInfo = 8,
  kDelete = 9,
  kFileInfo = 10,
  kSeek = 11,
  kDl = 12,
  kListDate = 13,
  kStats = 14,
  kBulletins = 15,
  kNewFiles = 16,
  kRefresh = 17,
  kLimitMsg = 18,
  kLimitMsgs = 19,
  kLimitObj = 20,
  kLimitObjs = 21,
  kLimitAuto = 22,
  kInstBull = 23,
  kCIcon = 24,
  kInvite = 25,
  kRemove = 26,
  kZap = 27,
  kKill = 28,
  kNoDl = 29,
  kGiveDl = 30,
  kResume = 31,
  kAway = 32,
  kUpload = 33,
  kGetFType = 34,
  kNotFType = 35,
  kLimitList = 36,
  kFullConf = 37,
  kView = 38,
  kFIcon = 39,
  kNotAway = 40,
  kHelp = 41
};

// The keywords, command n at index n - 1.
inline constexpr std::array<std::string_view, kCommandCount> CommandKeywords = {
    "ADD",        "DROP",      "SET",       "MSG",        "SEARCH",     "PACKING",   "SENDING",
    "USERINFO",   "DELETE",    "FILEINFO",  "SEEK",       "DL",         "LISTDATE",  "STATS",
    "BULLETINS",  "NEWFILES",  "REFRESH",   "LIMIT MSG",  "LIMIT MSGS", "LIMIT OBJ", "LIMIT OBJS",
    "LIMIT AUTO", "INSTBULL",  "CICON",     "INVITE",     "REMOVE",     "ZAP",       "KILL",
    "NODL",       "GIVEDL",    "RESUME",    "AWAY",       "UL",         "GETFTYPE",  "NOTFTYPE",
    "LIMIT LIST", "FULLCONF",  "VIEW",      "FICON",      "NOTAWAY",    "HELP"};

static_assert([] {
  for (std::string_view k : CommandKeywords)
    if (k.empty() || k.size() > kKeywordLength) return false;
  return true;
}());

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

// True when ALLOW: lets command n be used.
bool CommandAllowed(int n);

// Counted-line access to the used bytes of a message text.
int CountLines(const rep::LineBuffer& buffer);
// Line n (from 1), trimmed, at most 80 characters; empty when there is none.
std::string LineAt(const rep::LineBuffer& buffer, int n);
// Makes line k the first line (lines 1 to k - 1 go) when it exists and
// another line follows it; false, and nothing changed, otherwise.
bool DropLines(rep::LineBuffer& buffer, int k);

}  // namespace zelk::commands
