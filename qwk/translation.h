// Character-set translation between the board's PC set and the caller's set.
//
// Each user record names the caller's character set (user record offset 271)
// and the configuration record names the board's (offset 1217), plus the
// board's national flag (offset 1216: the board uses the Nordic PC set, where
// 0x9B is ø and 0x9D is Ø). When the two set numbers differ, the run builds one
// 256-byte table at start-up for its direction (board to caller in a download
// run, caller to board in an upload run) and every text that crosses between
// board and packet passes through it.
//
// Caller set numbers:
//   0 PC set variant     1 US ASCII        2 ISO 8859-1    3 PC set
//   4 British            5 German          6 Swedish       7 Norwegian/Danish
//   8 Danish with Ü      9 Italian        10 French       11 Spanish
//  12 Macintosh         other numbers: no table (identity)
//
// How to use it:
//   * Start-up calls PrepareTranslation once, after the user record and the
//     configuration record are read. It decides whether translation is active
//     and, when it is, makes the run's table the one common::TranslateText uses.
//   * The grab: after BuildQwkHeader, when TranslationActive(), pass the
//     receiver (21), sender (46) and subject (71) fields of the block, 25 bytes
//     each, through common::TranslateText. ConvertText calls
//     TranslateMessageText on the whole converted text (after the line ends
//     have become 0xE3 and control bytes blanks).
//   * The REP import: the header's From, To and Subject fields go through
//     common::TranslateText when TranslationActive(); ConvertReplyText calls
//     TranslateMessageText over the 0xE3 byte and the text bytes read.
//     Values taken from lines of a text that has already been converted
//     (XTO:, XSUBJECT:) are already translated: translating them a second
//     time turns national characters into control bytes.
//     Note: the Macintosh upload table turns Π and π (0xB8, 0xB9) into the
//     PC's π, 0xE3, which is also the line end of a QWK text. A converter
//     that finds lines by 0xE3 after translating would break a line there;
//     find the line ends first.
//   * Every translate function does nothing while translation is inactive, so
//     callers may call them unconditionally.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace zelk::qwk {

// Entry b is the byte that replaces b.
using TranslationTable = common::TranslationBytes;
static_assert(sizeof(TranslationTable) == 256);

// Board to caller (download run) or caller to board (upload run).
enum class Direction : uint8_t { Download, Upload };

// The twelve 7-bit positions ISO 646 leaves to national use, in the order of
// the national sets: # $ @ [ \ ] ^ ` { | } ~.
inline constexpr std::array<uint8_t, 12> kNationalPositions = {
    0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// The PC-set character of each national position for caller sets 1 and 4..11,
// with the Nordic variant (Ø/ø instead of Ö/ö) of sets 7 and 8 when the board
// is national. Any other set gives nullptr.
const std::array<uint8_t, 12>* NationalSet(int set, bool boardNational);

// Every entry b = b.
TranslationTable IdentityTable();

// Applies one national set (twelve PC-set characters, one per national
// position) to the table.
//   Download: entries 0x80..0xFF become the IBM-to-ASCII replacements (the
//   board's national variant when boardNational), then each national PC
//   character becomes its 7-bit position code.
//   Upload: each national position becomes its PC character, then every byte
//   with the top bit set is read as the same 7-bit character (0x80 + k takes
//   entry k).
void LoadNationalSet(TranslationTable& table, const std::array<uint8_t, 12>& chars,
                     Direction dir, bool boardNational);

// The table for a caller's character set in one direction. Sets without a
// table (13 and up) give the identity.
TranslationTable BuildTranslationTable(uint8_t set, Direction dir, bool boardNational);

// Start-up: translation is active when callerSet differs from boardSet. Then
// builds the table for callerSet and makes it the active one (a caller set
// without a table leaves the identity although translation counts as active);
// otherwise clears any active table. Call once per run.
void PrepareTranslation(uint8_t callerSet, uint8_t boardSet, bool boardNational, Direction dir);

// Whether PrepareTranslation found the caller's set different from the board's.
bool TranslationActive();

// The run's table (the identity while inactive).
const TranslationTable& RunTranslation();

// Back to no translation (for tests and tools).
void ResetTranslation();

// Every byte of the data through the active table, with no length limit
// (common::TranslateText stops after 80 bytes).
void TranslateBytes(uint8_t* data, size_t n);
void TranslateBytes(std::string& text);

// Every byte except the QWK line end 0xE3 through the active table: the
// translation step of ConvertText and ConvertReplyText.
void TranslateMessageText(uint8_t* data, size_t n);
void TranslateMessageText(std::string& text);

}  // namespace zelk::qwk
