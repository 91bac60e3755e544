/*
 * Reads one answer into a field of limited length, edited in place when standard input and output
 * are both terminals and taken line by line otherwise. ReadField strips the colours off the prompt
 * and the default, shows the prompt and chooses between EditOnTerminal and ReadLines; both return
 * text in code page 865 without trailing blanks and leave the output at column 0 in colour 7. On a
 * terminal, ReadKey turns bytes into key codes, the editing loop applies them to the text and the
 * cursor position, and FieldView redraws the whole field. The decoders share pushedBack, a single
 * byte that was read too far and belongs to the next key.
 */
#include "setup/read_field.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "platform/screen.h"
#include "setup/setup_screen.h"

namespace zelk::setup {
namespace {

// How long the rest of a key sequence may take after its first byte.
constexpr int kSequenceMs = 60;

// One int carries either a character or a named key. The named keys begin at 256, above the range
// of a byte, so the two cannot be confused.
enum Key : int {
  kKeyNone = -1,
  // 32..255: a character of code page 865
  kKeyEnter = 0x100,
  kKeyBackspace,
  kKeyDelete,
  kKeyLeft,
  kKeyRight,
  kKeyHome,
  kKeyEnd,
  kKeyWordLeft,
  kKeyWordRight,
  kKeyUp,
  kKeyDown,
  kKeyTab,
  kKeyShiftTab,
  kKeyPgUp,
  kKeyPgDn,
  kKeyEsc,
  kKeyClear,
  kKeyEndOfInput,
};

// ---- Keys as the terminal sends them --------------------------------------

int pushedBack = -1;

// The next byte, waiting up to timeoutMs (-1 = no limit); -1 when none came,
// -2 when the keyboard is gone (end of input or hang-up).
int NextByte(int timeoutMs) {
  // A byte that was put back is delivered first, whatever the timeout. There is room for one, so a
  // decoder may put back no more than the last byte it read.
  if (pushedBack >= 0) {
    int b = pushedBack;
    pushedBack = -1;
    return b;
  }
  int b = platform::WaitKeyByte(timeoutMs);
  // A wait without limit can come back empty only when no more input will follow. With a limit the
  // same result just means that the time ran out, so -1 is passed on.
  if (b < 0 && timeoutMs < 0) return -2;
  return b;
}

// The rest of a CSI or SS3 sequence: parameters and the final byte.
int DecodeSequence(int introducer) {
  std::string params;
  int final = -1;
  // The limit of 16 bytes keeps a broken sequence from swallowing input without end.
  for (int n = 0; n < 16; ++n) {
    int b = NextByte(kSequenceMs);
    if (b < 0) return kKeyNone;
    // Bytes from 0x40 to 0x7E end a sequence; those before it are collected as parameters. In ESC
    // [ 3 ~ the parameter is "3" and the final byte "~".
    if (b >= 0x40 && b <= 0x7E) {
      final = b;
      break;
    }
    params += static_cast<char>(b);
  }
  if (final < 0) return kKeyNone;
  // A modifier parameter ("1;5C"): 1 + the sum of shift 1, alt 2, ctrl 4.
  int modifier = 1;
  std::string first = params;
  if (size_t semi = params.find(';'); semi != std::string::npos) {
    first = params.substr(0, semi);
    modifier = std::max(1, std::atoi(params.c_str() + semi + 1));
  }
  // Alt is treated like Ctrl. "1;5C" gives 5 - 1 = 4 and "1;3C" gives 3 - 1 = 2, both a move by a
  // word; "1;2C" gives 1, shift alone, and stays a move by one character.
  bool ctrl = ((modifier - 1) & 4) != 0 || ((modifier - 1) & 2) != 0;
  switch (final) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return ctrl ? kKeyWordRight : kKeyRight;
    case 'D': return ctrl ? kKeyWordLeft : kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'Z': return kKeyShiftTab;
    case 'c': return introducer == 'O' ? kKeyWordRight : kKeyNone;  // rxvt Ctrl-Right
    case 'd': return introducer == 'O' ? kKeyWordLeft : kKeyNone;   // rxvt Ctrl-Left
    case 'M': return introducer == 'O' ? kKeyEnter : kKeyNone;      // keypad Enter
    case '~': {
      // The code is taken from the part before the semicolon, so Delete with a modifier, "3;5~",
      // is still Delete.
      int code = std::atoi(first.c_str());
      switch (code) {
        case 1: case 7: return kKeyHome;
        case 4: case 8: return kKeyEnd;
        case 3: return kKeyDelete;
        case 5: return kKeyPgUp;
        case 6: return kKeyPgDn;
        default: return kKeyNone;
      }
    }
    default: return kKeyNone;
  }
}

// A character that came as UTF-8: its code page 865 byte, or none.
int DecodeUtf8(int lead) {
  // The lead byte tells how many bytes follow: one after 0xC3, two after 0xE2, three after 0xF0.
  // The caller passes 0xC0 and above.
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  std::string bytes(1, static_cast<char>(lead));
  for (int i = 0; i < more; ++i) {
    int b = NextByte(kSequenceMs);
    if (b < 0) return kKeyNone;
    if ((b & 0xC0) != 0x80) {
      // The byte is no part of this character and may be the start of the next key, so it is kept
      // for the next call.
      pushedBack = b;
      return kKeyNone;
    }
    bytes += static_cast<char>(b);
  }
  std::string c = platform::Utf8ToCp865(bytes);
  // A "?" stands for a character without a place in the code page. A typed question mark is plain
  // ASCII and does not come through here. The bytes 0xC3 0xB8, an o with a stroke, give 0x9B.
  if (c.size() != 1 || c[0] == '?') return kKeyNone;
  return static_cast<unsigned char>(c[0]);
}

int ReadKey() {
  int b = NextByte(-1);
  if (b == -2) return kKeyEndOfInput;
  if (b < 0) return kKeyNone;
  switch (b) {
    case 0x0D: {
      // Some terminals send CR LF for Enter.
      int n = NextByte(0);
      if (n >= 0 && n != 0x0A) pushedBack = n;
      return kKeyEnter;
    }
    case 0x0A: return kKeyEnter;
    case 0x08:
    case 0x7F: return kKeyBackspace;
    case 0x09: return kKeyTab;
    case 0x19: return kKeyClear;     // Ctrl-Y
    case 0x01: return kKeyHome;      // Ctrl-A
    case 0x05: return kKeyEnd;       // Ctrl-E
    case 0x04: return kKeyDelete;    // Ctrl-D
    case 0x1B: {
      // The Escape key sends the same byte that opens a key sequence. If nothing follows within
      // the short wait, it was the key itself.
      int n = NextByte(kSequenceMs);
      if (n < 0) return kKeyEsc;
      if (n == '[' || n == 'O') return DecodeSequence(n);
      if (n == 'b') return kKeyWordLeft;   // Alt-b, the word moves of many terminals
      if (n == 'f') return kKeyWordRight;  // Alt-f
      if (n == 0x1B) {
        // The second ESC may open a sequence of its own, so it is read again as a new key.
        pushedBack = n;
        return kKeyEsc;
      }
      return kKeyNone;
    }
    default: break;
  }
  if (b < 32) return kKeyNone;
  // The screen's character set decides how high bytes are read: as UTF-8 here, or further down
  // unchanged as code page characters.
  if (b >= 0xC0 && platform::ScreenIsUtf8()) return DecodeUtf8(b);
  if (b >= 0x80 && platform::ScreenIsUtf8()) return kKeyNone;  // a stray continuation byte
  return b;
}

// ---- Colours ----------------------------------------------------------------

struct Colours {
  // -1 means that the text named no colour, and the user of the value then puts in its own
  // default.
  int text = -1;
  int background = -1;
};

// Takes the leading colour bytes off a text.
std::string_view StripColours(std::string_view text, Colours& colours) {
  size_t i = 0;
  // Bytes 0 to 15 set the text colour and 16 to 31 the background: 14 gives text colour 14, 17
  // gives background 1. If several of one kind lead the text, the last one counts.
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 32) {
    int b = static_cast<unsigned char>(text[i]);
    if (b < 16)
      colours.text = b;
    else
      colours.background = b - 16;
    ++i;
  }
  return text.substr(i);
}

void ApplyColours(int text, int background) {
  platform::ScreenSetBackground(background);
  platform::ScreenSetColor(text);
}

// ---- Editing ----------------------------------------------------------------

unsigned char TypedChar(int key, uint8_t options) {
  unsigned char c = static_cast<unsigned char>(key);
  if (options & kUpperCase) c = common::UpperChar(c);
  return c;
}

bool Acceptable(int key, uint8_t options) {
  // The upper limit keeps named keys without a case in the editing loop from being inserted as
  // text.
  if (key < 32 || key > 255 || key == 0x7F) return false;
  if ((options & kDigitsOnly) && (key < '0' || key > '9')) return false;
  return true;
}

std::string DropTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Skips the blanks before the cursor, then the word before them: in "AB CD" position 5 goes to 3,
// and 3 goes to 0.
size_t WordLeft(const std::string& text, size_t pos) {
  while (pos > 0 && text[pos - 1] == ' ') --pos;
  while (pos > 0 && text[pos - 1] != ' ') --pos;
  return pos;
}

// Skips the rest of the word, then the blanks behind it, and so stops on the start of the next
// word: in "AB CD" position 0 goes to 3, and 3 goes to the end, 5.
size_t WordRight(const std::string& text, size_t pos) {
  while (pos < text.size() && text[pos] != ' ') ++pos;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

// The field on a terminal. Positions are offsets from the start of the
// screen line, so a field that wraps at the right margin still finds its
// cells.
struct FieldView {
  int start = 0;   // offset of the field's first cell
  int length = 0;  // cells
  int width = 80;  // terminal columns
  int row = 0;     // where the cursor is, rows from the line start
  int col = 1;     // and its column, 1-based
  // Set after a character was written in the last column. The terminal keeps the cursor there
  // until the next character arrives, so row must not advance before that.
  bool pendingWrap = false;

  // Follows the cursor by counting one cell per byte, which holds for code page text without
  // control characters.
  void Write(std::string_view cells) {
    platform::ScreenWrite(cells);
    for (size_t i = 0; i < cells.size(); ++i) {
      if (pendingWrap) {
        ++row;
        col = 1;
        pendingWrap = false;
      }
      if (col == width)
        pendingWrap = true;
      else
        ++col;
    }
  }

  void MoveTo(int offset) {
    // The cursor may stand one cell behind the field, which can be on a row the field does not
    // have. With width 80, start 60 and length 20, offset 80 would be row 1, while the last cell
    // is on row 0; the cursor then goes to column 80 of row 0.
    int lastRow = (start + length - 1) / width;
    int targetRow = offset / width;
    int targetCol = offset % width + 1;
    if (targetRow > lastRow) {
      targetRow = lastRow;
      targetCol = width;
    }
    // Rows are moved relative to where the cursor is believed to be, so row must stay right after
    // each output. The column is set outright.
    platform::ScreenCursorRows(row - targetRow);
    platform::ScreenCursorColumn(targetCol);
    row = targetRow;
    col = targetCol;
    pendingWrap = false;
  }
};

std::string Cells(const std::string& text, int length, uint8_t options, char filler) {
  std::string cells = (options & kHidden) ? std::string(text.size(), '\xFE') : text;
  // Filling up to the full length wipes the cells of characters that were just deleted.
  cells.resize(static_cast<size_t>(length), filler);
  return cells;
}

FieldAnswer EditOnTerminal(Colours promptColours, uint8_t options, int maxLength,
                           std::string text, Colours fieldColours) {
  FieldView view;
  // The width is a divisor below, so it must not be 0.
  view.width = std::max(1, platform::ScreenColumns());
  // The field starts where the prompt ended. The column is counted by the output code, not asked
  // from the terminal, so output that bypasses the count must be followed by SetColumn.
  view.start = Column();
  if (view.start > 0 && view.start % view.width == 0) {
    // The prompt filled its last line: the cursor waits at the right margin.
    // Go on to the next line as the terminal would.
    platform::ScreenWrite("\r\n");
    view.start = 0;
    SetColumn(0);
  }
  view.length = std::max(1, maxLength);
  view.row = view.start / view.width;
  view.col = view.start % view.width + 1;

  int promptText = promptColours.text < 0 ? 7 : promptColours.text;
  int promptBack = promptColours.background < 0 ? 0 : promptColours.background;
  int editText = fieldColours.text < 0 ? promptText : fieldColours.text;
  int editBack = fieldColours.background < 0 ? 1 : fieldColours.background;

  size_t pos = text.size();
  // True until the first recognised key. A character typed then replaces the default; a key such
  // as an arrow or Backspace shows that the default is to be edited, and it stays.
  bool untouched = true;

  auto draw = [&] {
    platform::ScreenShowCursor(false);
    view.MoveTo(view.start);
    ApplyColours(editText, editBack);
    view.Write(Cells(text, view.length, options, ' '));
    view.MoveTo(view.start + static_cast<int>(pos));
  };

  FieldAnswer answer;
  draw();
  for (;;) {
    platform::ScreenUnderlineCursor(true);
    platform::ScreenShowCursor(true);
    int key = ReadKey();
    platform::ScreenShowCursor(false);
    // An unknown sequence leaves untouched as it is, so it does not turn the default into text
    // being edited.
    if (key == kKeyNone) continue;
    bool first = untouched;
    untouched = false;
    int leave = -1;
    switch (key) {
      case kKeyEndOfInput:
        // With the keyboard gone no default is returned. inputEnded also lifts the kMustBeFull
        // rule below, which could otherwise never be met.
        text.clear();
        answer.inputEnded = true;
        leave = kLeftByEsc;
        break;
      case kKeyEnter: leave = kLeftByEnter; break;
      case kKeyBackspace:
        if (pos > 0) text.erase(--pos, 1);
        break;
      case kKeyDelete:
        if (pos < text.size()) text.erase(pos, 1);
        break;
      case kKeyLeft:
        if (pos > 0) --pos;
        break;
      case kKeyRight:
        if (pos < text.size()) ++pos;
        break;
      case kKeyHome: pos = 0; break;
      case kKeyEnd: pos = text.size(); break;
      case kKeyWordLeft: pos = WordLeft(text, pos); break;
      case kKeyWordRight: pos = WordRight(text, pos); break;
      case kKeyClear:
        text.clear();
        pos = 0;
        break;
      case kKeyTab:
      case kKeyDown:
        // Without kLeaveOnMoves the key does nothing here, but it has still ended the untouched
        // state, so a character typed next is added to the default.
        if (options & kLeaveOnMoves) leave = kLeftByDown;
        break;
      case kKeyShiftTab:
      case kKeyUp:
        if (options & kLeaveOnMoves) leave = kLeftByUp;
        break;
      case kKeyPgUp:
        if (options & kLeaveOnMoves) leave = kLeftByPgUp;
        break;
      case kKeyPgDn:
        if (options & kLeaveOnMoves) leave = kLeftByPgDn;
        break;
      case kKeyEsc:
        if (options & kLeaveOnMoves) leave = kLeftByEsc;
        break;
      default:
        if (!Acceptable(key, options)) {
          // A refused character must not count as the first key, or the next good one would no
          // longer replace the default.
          untouched = first;
          break;
        }
        if (first && !(options & kKeepDefault)) {
          text.clear();
          pos = 0;
        }
        // A full field takes no further character, and the text is not overwritten; in a shorter
        // one the characters behind the cursor move right.
        if (static_cast<int>(text.size()) < maxLength) text.insert(pos++, 1, static_cast<char>(TypedChar(key, options)));
        break;
    }
    // Enter and the leaving keys are ignored while a field that must be full is not, and the loop
    // goes on.
    if (leave >= 0 && (options & kMustBeFull) && !answer.inputEnded && static_cast<int>(text.size()) < maxLength)
      leave = -1;
    if (leave >= 0) {
      answer.leftBy = leave;
      break;
    }
    draw();
  }

  if (options & kRedrawDone) {
    view.MoveTo(view.start);
    ApplyColours(editText, promptBack);
    std::string shown = (options & kHidden) ? std::string(DropTrailingBlanks(text).size(), '\xFE') : DropTrailingBlanks(text);
    view.Write(shown);
    ApplyColours(promptText, promptBack);
    // Blanks in the prompt's background cover the rest of the field, so the coloured bar is gone
    // once it is left.
    view.Write(std::string(static_cast<size_t>(view.length) - shown.size(), ' '));
  } else {
    // The cursor goes behind the field first, because the line end written below must start from
    // its last row and not overwrite a wrapped part.
    view.MoveTo(view.start + view.length);
  }
  ApplyColours(7, 0);
  platform::ScreenUnderlineCursor(false);
  platform::ScreenWrite("\r\n");
  SetColumn(0);
  answer.text = DropTrailingBlanks(text);
  return answer;
}

// ---- Line by line -------------------------------------------------------------

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The number of bytes that must follow the lead byte; 4 marks a byte that cannot start a
    // character. The check lets ReadLines keep a line that is already in the code page from being
    // converted again.
    size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (more == 4 || (c >= 0x80 && c < 0xC0)) return false;
    for (size_t k = 1; k <= more; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// One line of standard input without its line end; false at the end of input.
bool ReadInputLine(std::string& line) {
  line.clear();
  int c;
  // Tells an empty line from the end of input: a lone line feed gives true and an empty text, no
  // byte at all gives false. A last line without a line feed still counts.
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

FieldAnswer ReadLines(uint8_t options, int maxLength, const std::string& defaultText, Colours fieldColours) {
  FieldAnswer answer;
  for (;;) {
    std::string line;
    if (!ReadInputLine(line)) {
      answer.inputEnded = true;
      answer.leftBy = kLeftByEsc;
      answer.text.clear();
      break;
    }
    bool wide = false;
    for (char ch : line) wide |= static_cast<unsigned char>(ch) >= 0x80;
    // A line that is not proper UTF-8 is taken byte for byte as code page text.
    if (wide && platform::ScreenIsUtf8() && ValidUtf8(line)) line = platform::Utf8ToCp865(line);
    std::string text;
    if (line.empty()) {
      text = defaultText;
    } else {
      for (char ch : line) {
        int key = static_cast<unsigned char>(ch);
        // Characters the field does not take are left out, not refused: with kDigitsOnly "12-34"
        // becomes "1234".
        if (!Acceptable(key, options)) continue;
        if (static_cast<int>(text.size()) < maxLength)
          text += static_cast<char>(TypedChar(key, options));
        else if (key != ' ')
          answer.cut = true;
      }
    }
    text = DropTrailingBlanks(text);
    if ((options & kMustBeFull) && static_cast<int>(text.size()) < maxLength) {
      // The next line is read as a new try for the same field, so the mark from this one must not
      // remain. In a field of 3, "A", two blanks and "X" is cut and still too short.
      answer.cut = false;
      continue;
    }
    answer.text = text;
    break;
  }
  // Writes the accepted answer behind the prompt, as input from a pipe or file does not appear by
  // itself.
  platform::ScreenSetColor(fieldColours.text < 0 ? 7 : fieldColours.text);
  platform::ScreenWrite((options & kHidden) ? std::string(answer.text.size(), '\xFE') : answer.text);
  platform::ScreenSetColor(7);
  platform::ScreenWrite("\r\n");
  platform::ScreenFlush();
  SetColumn(0);
  return answer;
}

bool FullScreen() { return platform::StdinIsTerminal() && platform::StdoutIsTerminal(); }

}  // namespace

void OpenFieldKeyboard() {
  // Arranged before the keyboard mode is changed, so that an end at any later point gives the
  // terminal back as it was.
  platform::RestoreScreenAtEveryEnd();
  if (FullScreen()) platform::KeyboardOpen();
}

FieldAnswer ReadField(std::string_view prompt, uint8_t options, int maxLength, std::string_view defaultText) {
  Colours promptColours;
  std::string_view shownPrompt = StripColours(prompt, promptColours);
  ApplyColours(promptColours.text < 0 ? 7 : promptColours.text,
               promptColours.background < 0 ? 0 : promptColours.background);
  SayText(promptColours.text < 0 ? 7 : promptColours.text, shownPrompt);
  platform::ScreenFlush();

  Colours fieldColours;
  std::string text(StripColours(defaultText, fieldColours));
  if (maxLength < 1) maxLength = 1;
  // A default of 35 characters in a field of 30 is shortened here. If it comes back unchanged, the
  // answer is marked as cut, and the caller can refuse it just like a typed one that was too long.
  bool defaultCut = static_cast<int>(text.size()) > maxLength;
  if (defaultCut) text.resize(static_cast<size_t>(maxLength));
  if (options & kUpperCase) text = common::UpperText(text);

  FieldAnswer answer;
  if (FullScreen()) {
    OpenFieldKeyboard();
    answer = EditOnTerminal(promptColours, options, maxLength, text, fieldColours);
  } else {
    // ReadLines gets the default already shortened and in upper case, so an empty line yields the
    // same text that Enter gives on a terminal.
    answer = ReadLines(options, maxLength, text, fieldColours);
  }
  // A default longer than the field, taken as it is shown, is cut too.
  if (defaultCut && !answer.inputEnded && answer.text == DropTrailingBlanks(text)) answer.cut = true;
  return answer;
}

}  // namespace zelk::setup
