// The console input field of SETUP.
//
// On a terminal the field is edited in place: the keyboard in raw mode, the
// keys as the terminal sends them, the cursor an underline while a key is
// awaited. When standard input or output is no terminal the answers are read
// line by line, so that an installation can be scripted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::setup {

// Option bits.
inline constexpr uint8_t kDigitsOnly = 0x02;
inline constexpr uint8_t kUpperCase = 0x04;    // with the national letters of code page 865
inline constexpr uint8_t kKeepDefault = 0x08;  // typing does not clear the default first
inline constexpr uint8_t kLeaveOnMoves = 0x10; // Tab, Shift-Tab, Up, Down, PgUp, PgDn and Esc leave too
inline constexpr uint8_t kHidden = 0x20;       // every character shown as 0xFE
inline constexpr uint8_t kRedrawDone = 0x40;   // redrawn in the finished colours on leaving
inline constexpr uint8_t kMustBeFull = 0x80;   // can only be left when full

// The key that left the field.
enum LeftBy : int { kLeftByEnter = 0, kLeftByDown = 1, kLeftByUp = 2, kLeftByPgUp = 3, kLeftByPgDn = 4, kLeftByEsc = 5 };

struct FieldAnswer {
  std::string text;  // trailing blanks dropped
  int leftBy = kLeftByEnter;
  bool inputEnded = false;  // standard input came to its end: the text is empty
  bool cut = false;         // more was typed than the field holds, or a default longer than the
                            // field was taken: the text is its start
};

// Leading bytes below 16 of the prompt or the default select the text
// colour, bytes 16..31 the background. The field shows the default and takes
// at most maxLength characters.
FieldAnswer ReadField(std::string_view prompt, uint8_t options, int maxLength, std::string_view defaultText);

// Puts the keyboard in raw mode for the fields (when it is a terminal) and
// makes sure the terminal comes back at every end.
void OpenFieldKeyboard();

}  // namespace zelk::setup
