// The local screen and keyboard.
//
// The screen is standard output. Colours are ANSI sequences, written only
// when standard output is a terminal. Texts are code page 865; they are
// converted to UTF-8 when the locale's character set is UTF-8 and written as
// raw bytes otherwise. The keyboard is standard input when it is a terminal
// (raw, non-blocking); otherwise there are no keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::platform {

void ScreenWrite(std::string_view cp865Text);
void ScreenSetColor(int colour);       // 0..15, PC text colours
void ScreenSetBackground(int colour);  // 0..7
void ScreenClear();
void ScreenFlush();
void ScreenGotoXY(int column, int row);  // 1-based
void ScreenShowCursor(bool on);

// Code page 865 to UTF-8, byte by byte.
std::string Cp865ToUtf8(std::string_view cp865Text);
// UTF-8 back to code page 865; characters without a place become '?'.
std::string Utf8ToCp865(std::string_view utf8Text);

// The local keyboard. KeyboardOpen puts a terminal standard input into raw
// non-blocking mode; the settings come back with KeyboardClose and at every
// end of the run.
void KeyboardOpen();
void KeyboardClose();
bool KeyPressed();
// The next byte typed, -1 when none waits.
int ReadKeyByte();
// Waits up to timeoutMs for a byte (-1 = no limit); -1 when none came.
int WaitKeyByte(int timeoutMs);
void DiscardKeys();
bool StdinIsTerminal();
bool StdoutIsTerminal();

// Further terminal control for full-screen input fields.
// Width of the terminal on standard output in columns (80 when unknown).
int ScreenColumns();
// True when texts go out as UTF-8 (and keys come in as UTF-8).
bool ScreenIsUtf8();
// Relative cursor moves on the terminal (no-ops when standard output is no
// terminal); rows up (negative = down) and an absolute column (1-based).
void ScreenCursorRows(int up);
void ScreenCursorColumn(int column);
// The cursor as a steady underline (on) or in the terminal's own shape (off).
void ScreenUnderlineCursor(bool on);
// From now on every end of the run, also an interrupt (Ctrl-C, hang-up,
// kill), puts the terminal back: keyboard settings, colours, cursor shape and
// visibility.
void RestoreScreenAtEveryEnd();

}  // namespace zelk::platform
