// Output to the caller and the local screen, and the board's two logs.
//
// A colour-coded text starts with a byte below 32 that is its colour; the
// output operations apply it and print the rest.
#pragma once

#include <string>
#include <string_view>

namespace zelk::console {

// A colour-coded text: the colour byte followed by the text.
inline std::string Colored(int colour, std::string_view text) {
  std::string s(1, static_cast<char>(colour));
  s += text;
  return s;
}

void SendAnsiColor(int colour);
void SetColor(int colour);
void SetBackground(int colour);
void PutText(std::string_view text);
void PutLine(std::string_view text);
void ShowText(std::string_view text);
void ShowLine(std::string_view text);
// Cursor-drawn pictures (the grab meter): to the caller, and to the local
// screen only when it is a terminal, for in a log the backspaces are noise.
void ShowDrawing(std::string_view text);
void ClearScreen();
void WriteAudit(std::string_view text);
void WriteActivity(std::string_view text, bool stamped);

// Lines on the local screen only (start-up messages, error texts).
void LocalLine(std::string_view text);
void LocalColor(int colour);

}  // namespace zelk::console
