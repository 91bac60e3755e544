// UL: a file sent in the REP packet goes into the board's upload directory
// and file base, its description and information text from the command
// message.
#pragma once

#include <cstdint>
#include <string>

#include "rep/line_buffer.h"

namespace zelk::commands {

void UploadCommand(int conference, rep::LineBuffer& buffer);
// The name in the upload directory under which the caller's upload is
// copied until it is whole (one of a cut-off copy is removed by the next).
std::string UploadCopyName(int32_t userNumber);

}  // namespace zelk::commands
