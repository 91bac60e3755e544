// Archive listings over arbitrary bytes: the first byte picks ZIP or LZH,
// the rest is the archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "extras/archive_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int type = (data[0] & 1) ? zelk::extras::kLzhArchive : zelk::extras::kZipArchive;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  std::string lines;
  int count = zelk::extras::ListArchiveBytes(bytes, type, lines);
  // Every member is one line, and a failed listing adds none.
  size_t breaks = 0;
  for (char c : lines) breaks += c == '\n';
  if (count < 0 ? !lines.empty() : breaks != static_cast<size_t>(count)) std::abort();
  return 0;
}
