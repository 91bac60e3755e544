/*
 * Chooses the bulletin files a caller may have and copies them into the download work directory.
 * ScanBulletins walks both bulletin directories, parses each name into conference and number,
 * checks range and read right, and scores the variant against those already taken. An accepted
 * file is copied at once, so a better variant found later goes to the same packet name as the
 * earlier one. Board, caller and work directory come from the session context, which must be
 * filled before the scan.
 */
#include "extras/bulletins.h"

#include <new>
#include <vector>

#include "common/text.h"
#include "console/output.h"
#include "extras/file_base.h"
#include "extras/file_lists.h"
#include "hostdata/conferences.h"
#include "hostdata/space_monitor.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "session/session_context.h"

namespace zelk::extras {
namespace {

using common::LongToText;
using console::Colored;
using console::PutLine;
using session::ctx;

// Room is reserved for one entry more than the limit below, and the limit is tested after each
// push, so the vector never has to grow during the scan.
constexpr size_t kTableRoom = 2048;
constexpr size_t kTableFull = 2047;

struct ChosenBulletin {
  int16_t conference;
  int16_t number;
  char variant;   // 0 for none
  char kind;      // 'C' graphics, 'N' otherwise
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A written number that converts to 0 becomes -1, which the range check in ScanBulletins rejects;
// number 0 is left to names that mark a bulletin list.
int32_t NumberOrNone(std::string_view digits) {
  int32_t n = common::TextToLong(digits);
  return n == 0 ? -1 : n;
}

std::string ActivityText(int conf, int number) {
  if (conf == 0)
    return number == 0 ? "Read main bulletin list" : "Read main bulletin #" + LongToText(number);
  std::string name = hostdata::ConferenceName(*ctx.board, conf);
  return number == 0 ? "Read " + name + " bulletin list" : "Read " + name + " bulletin #" + LongToText(number);
}

}  // namespace

// BULL5.TXT gives conference 0, number 5. BL12C3.GR leaves "12C3.GR" after the prefix: 12 before
// the C, 3 between C and dot. BL12C.TXT has nothing between them and is the list of conference 12.
BulletinName ParseBulletinName(std::string_view name) {
  BulletinName b;
  if (Contains(name, "BULL")) {
    b.conference = 0;
    std::string_view digits = name.substr(std::min<size_t>(4, name.size()));
    digits = digits.substr(0, digits.find('.'));
    b.number = digits.empty() ? 0 : NumberOrNone(digits);
    return b;
  }
  std::string_view rest = name.substr(std::min<size_t>(2, name.size()));
  size_t c = rest.find('C');
  if (c == std::string_view::npos) return b;
  b.conference = common::TextToLong(rest.substr(0, c));
  if (c + 1 == rest.size() || Contains(rest, "C.")) {
    b.number = 0;
  } else {
    // The C may stand behind the dot, as in BL5.CAT, where cut is just "5"; the min keeps substr
    // from starting past its end, which would throw.
    std::string_view cut = rest.substr(0, rest.find('.'));
    b.number = NumberOrNone(cut.substr(std::min(c + 1, cut.size())));
  }
  return b;
}

char BulletinVariant(std::string_view name) {
  if (name.empty()) return 0;
  char last = name.back();
  if (last == '.' || (last >= '0' && last <= '9') || last == 'C' || last == 'R') return 0;
  return last;
}

bool ScanBulletins(uint32_t since, int mode) {
  if (hostdata::WorkDriveLow(ctx.config, ctx.workDriveFree)) {
    PutLine(Colored(12, "  [Break: Out of disk space]"));
    return false;
  }
  std::vector<ChosenBulletin> table;
  try {
    table.reserve(kTableRoom);
  } catch (const std::bad_alloc&) {
    PutLine(Colored(12, "  Sorry, no memory for bulletin scan!"));
    return false;
  }
  const hostdata::UserRecord& me = *ctx.caller;
  const char myVariant = static_cast<char>(common::UpperChar(me.BulletinVariant()));
  const bool sysop = hostdata::IsSystemAdmin(me);
  int installed = 0;
  console::SetColor(11);

  const std::string dirs[2] = {ctx.board->BulletinDir1(), ctx.board->BulletinDir2()};
  const char* const patterns[2] = {"BL*.*", "BULL*.*"};
  for (const std::string& dir : dirs) {
    for (const char* pattern : patterns) {
      // The third character tells the patterns apart: '*' in BL*.*, 'L' in BULL*.*.
      const bool bulletinListPass = pattern[2] == '*';
      for (const platform::FoundFile& found : platform::FindFiles(dir + pattern)) {
        if (found.dosTime <= since) continue;
        const std::string name = common::UpperText(common::Cut(found.name, 12));
        // BULL names also match BL*.*: they are taken in their own pass, so
        // that a bulletin is not copied and counted twice.
        if (bulletinListPass && name.starts_with("BULL")) continue;
        if (mode == kTextBulletins && Contains(name, "GR")) continue;

        const BulletinName b = ParseBulletinName(name);
        // The range tests come before Rights, so the -1 of an unparsed name is never used as a
        // conference there.
        bool chosen = b.number >= 0 && b.number <= 999 && b.conference >= 0 &&
                      b.conference <= hostdata::kMaxConference && !(mode == kBulletinLists && b.number != 0) &&
                      ((me.Rights(b.conference) & hostdata::kRightRead) != 0 || sysop);
        if (chosen) {
          int best = 0;
          // The best score among the variants of this bulletin accepted so far; 0 when there are
          // none.
          for (const ChosenBulletin& e : table) {
            if (e.conference != b.conference || e.number != b.number) continue;
            int score = (mode == kGraphicsBulletins && e.kind == 'C' ? 1 : 0) + (e.variant == myVariant ? 1 : 0);
            best = std::max(best, score);
          }
          const char variant = BulletinVariant(name);
          const bool graphics = Contains(name, ".GR");
          int score = (mode == kGraphicsBulletins && graphics ? 1 : 0) +
                      ((variant == 0 && myVariant == 0) || (myVariant != 0 && name.back() == myVariant) ? 1 : 0);
          // Once something has scored, only a strictly higher score replaces it. In graphics mode
          // with caller variant 'S', BULL5.GR scores 1, BULL5.GRS then scores 2 and is taken, and
          // a further file scoring 1 is dropped.
          chosen = !(best > 0 && score <= best);
          if (chosen)
            table.push_back({static_cast<int16_t>(b.conference), static_cast<int16_t>(b.number), variant,
                             graphics ? 'C' : 'N'});
        }
        if (table.size() >= kTableFull) {
          PutLine(Colored(12, "  Too many bulletins, skipping the rest!"));
          return installed > 0;
        }
        if (!chosen) continue;
        const std::string packetName = "BLT-" + LongToText(b.conference) + "." + LongToText(b.number);
        // The source is opened by the name as found, not by the upper-cased and cut copy used for
        // parsing.
        if (platform::CopyFile(dir + found.name, ctx.qwkDir + packetName)) ++installed;
        console::ShowText(" \r" + std::string(1, ctx.bulletChar) + " Bulletin install count: " + LongToText(installed));
        console::WriteActivity(ActivityText(b.conference, b.number), true);
      }
    }
  }
  if (installed > 0) {
    PutLine(" ");
    return true;
  }
  return false;
}

}  // namespace zelk::extras
