/*
 * Writes SETUP's coloured text and counts the characters since the last line end in one shared
 * column, which EndLine consults.
 */
#include "setup/setup_screen.h"

#include "platform/screen.h"

namespace zelk::setup {
namespace {

int column = 0;

void Put(std::string_view text) {
  platform::ScreenWrite(text);
  for (char c : text) {
    // A CR alone resets the count too; any other control character counts as one.
    if (c == '\r' || c == '\n')
      column = 0;
    else
      ++column;
  }
}

}  // namespace

void SayText(int colour, std::string_view text) {
  platform::ScreenSetColor(colour);
  Put(text);
}

void Say(int colour, std::string_view text) {
  SayText(colour, text);
  Put("\r\n");
}

void Blank() { Put("\r\n"); }

void EndLine() {
  if (column != 0) Put("\r\n");
}

int Column() { return column; }

void SetColumn(int c) { column = c; }

}  // namespace zelk::setup
