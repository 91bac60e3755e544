// SETUP's local screen: coloured lines, with the column of the cursor kept so
// that an input field knows where it starts and an error can begin on a line
// of its own.
#pragma once

#include <string_view>

namespace zelk::setup {

// Text in a colour (0..15), no line end.
void SayText(int colour, std::string_view text);
// Text in a colour, then the line end.
void Say(int colour, std::string_view text);
// An empty line.
void Blank();
// Ends the current line when something stands on it.
void EndLine();
// Characters written since the start of the current line.
int Column();
// Told by the input field after it has written on the screen by itself.
void SetColumn(int column);

}  // namespace zelk::setup
