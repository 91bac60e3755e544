// Bulletins: the board keeps one set per conference in two bulletin
// directories, each a bulletin list (number 0) and numbered bulletins, often
// in several variants. The door copies the ones a caller may read into the
// packet as BLT-<conference>.<number>, one variant per bulletin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::extras {

// Scan modes.
inline constexpr int kTextBulletins = 1;      // names with "GR" are skipped
inline constexpr int kGraphicsBulletins = 2;  // a ".GR" variant scores higher
inline constexpr int kBulletinLists = 3;      // number 0 only

// Conference and number of an upper-case bulletin name (BULL5.TXT, BL12C3.GR,
// BL12C.TXT); -1 for a part the name does not give or gives as 0 where 0
// is no bulletin. The caller checks the ranges.
struct BulletinName {
  int32_t conference = -1;
  int32_t number = -1;
};
BulletinName ParseBulletinName(std::string_view upperName);

// The variant letter of an upper-case name: its last character, or 0 when
// that is ".", a digit, "C" or "R".
char BulletinVariant(std::string_view upperName);

// Copies the chosen bulletins changed after since (a packed DOS date-time,
// 0 for all) into the download work directory; true when at least one was
// copied.
bool ScanBulletins(uint32_t since, int mode);

}  // namespace zelk::extras
