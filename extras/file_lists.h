// File lists for the packet: new files since a date, the whole file list,
// LISTDATE and the SEEK keyword search, all made by one lister that walks
// the file base directory by directory and reads only the parts of fildir
// it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "extras/file_base.h"

namespace zelk::extras {

// The list lines of a file: mark, name, date, KB, downloads, description
// and, with the info number, "[nnnnn]"; at most 80 characters.
std::string FormatFileLine(const FileRecord& record, bool withInfo);

// True when the caller may see the file in a list: it is public and
// released, or the caller uploaded it or receives it; and it belongs to no
// conference, or to one where the caller may fetch files or is an
// administrator.
bool FileVisibleToCaller(const FileRecord& record);

// Writes a file list. With a keyword (SEEK) the list goes to repDir +
// NEWFILES.TMP, made new; without one it is appended to qwkDir +
// NEWFILES.DAT. since is a packed DOS date-time, 0 for all files. The
// new-files scan (a title beginning "New files since") also stacks an AUTODL
// for every private file that waits for the caller.
void ListFiles(uint32_t since, std::string_view keyword, std::string_view title);

}  // namespace zelk::extras
