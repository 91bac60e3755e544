// The door's commands: their numbers and keywords. Command n is at index
// n - 1 of CommandKeywords and at position n of the ALLOW: setting.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zelk::common {

// Ties each command's number to its keyword by position alone, so the enum, the keyword array and
// kCommandCount must change together. A new command goes at the end: inserting one would shift the
// numbers after it, and with them their positions in the ALLOW: setting.
inline constexpr int kCommandCount = 41;
// The longest keywords, such as "LIMIT MSGS", are exactly 10 characters, the blank included.
inline constexpr size_t kKeywordLength = 10;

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

// Too many keywords already fail to compile. Too few would leave empty entries at the end of the
// array, which the empty test catches here.
static_assert([] {
  for (std::string_view k : CommandKeywords)
    if (k.empty() || k.size() > kKeywordLength) return false;
  return true;
}());

}  // namespace zelk::common
