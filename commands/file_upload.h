// UL: a file sent in the REP packet goes into the board's upload directory
// and file base, its description and information text from the command
// message.
#pragma once

#include "rep/line_buffer.h"

namespace zelk::commands {

void UploadCommand(int conference, rep::LineBuffer& buffer);

}  // namespace zelk::commands
