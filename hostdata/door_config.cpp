#include "hostdata/door_config.h"

#include "common/text.h"
#include "platform/files.h"

namespace zelk::hostdata {
namespace {

enum class Kind { Number, UpperText, Text, Switch };

struct Key {
  const char* key;
  Kind kind;
  size_t width;  // text width; for numbers the limits slot, or -1 for POSTCONF
  int slot;
};

constexpr Key kKeys[] = {
    {"POSTCONF:", Kind::Number, 0, -1},         {"QWK-ID:", Kind::UpperText, 8, 0},
    {"CFGPATH:", Kind::UpperText, 52, 1},       {"OBJECTPATH:", Kind::UpperText, 52, 2},
    {"WORKPATH:", Kind::UpperText, 52, 3},      {"SPACEMON:", Kind::Switch, 0, 0},
    {"EXTRA:", Kind::Text, 20, 4},              {"ALLOW:", Kind::Text, 41, 5},
    {"MESSAGELIMIT:", Kind::Number, 0, kMessageLimit}, {"GRABLIMIT:", Kind::Number, 0, kGrabLimit},
    {"OBJECTLIMIT:", Kind::Number, 0, kObjectLimit},   {"LISTLIMIT:", Kind::Number, 0, kListLimit},
    {"FILELIMIT:", Kind::Number, 0, kFileLimit},
};

std::string* TextField(DoorConfig& c, int which) {
  switch (which) {
    case 0: return &c.qwkId;
    case 1: return &c.cfgPath;
    case 2: return &c.objectPath;
    case 3: return &c.workPath;
    case 4: return &c.extra;
    default: return &c.allow;
  }
}

// TrimText removes blanks only; a tab typed around a key or a value is a
// blank to the SysOp who typed it, and must not end up in a file name.
std::string TrimBlanks(std::string_view text) {
  text = text.substr(0, 80);
  size_t end = text.find_last_not_of(" \t");
  if (end == std::string_view::npos) return std::string();
  size_t start = text.find_first_not_of(" \t");
  return std::string(text.substr(start, end + 1 - start));
}

// Handles one line; the number of key lines it counts (0 or 1), or -1 for
// the line that makes the file invalid.
int HandleLine(std::string_view rawLine, DoorConfig& config) {
  std::string u = TrimBlanks(rawLine.substr(0, 80));
  std::string l = common::UpperText(u);
  if (l.empty()) return 0;
  unsigned char first = static_cast<unsigned char>(l[0]);
  if (first == 0xB3 || first == 0xC0 || first == 0xC3 || first == 0xDA) return 0;
  if (l.rfind("REMOVE:", 0) == 0) return -1;
  for (const Key& k : kKeys) {
    std::string_view key = k.key;
    if (l.compare(0, key.size(), key) != 0) continue;
    std::string fromU = TrimBlanks(std::string_view(u).substr(key.size()));
    std::string fromL = TrimBlanks(std::string_view(l).substr(key.size()));
    switch (k.kind) {
      case Kind::Number: {
        int32_t v = common::TextToLong(fromU);
        if (v == common::kBadNumber) return 0;
        if (k.slot < 0)
          config.postConference = v;
        else
          config.limits[static_cast<size_t>(k.slot)] = v;
        return 1;
      }
      case Kind::UpperText:
        *TextField(config, k.slot) = fromL.substr(0, k.width);
        return 1;
      case Kind::Text:
        *TextField(config, k.slot) = fromU.substr(0, k.width);
        return 1;
      case Kind::Switch:
        config.spaceMonitor = fromU == "YES";
        return 1;
    }
  }
  return 0;
}

}  // namespace

bool ParseDoorConfig(std::string_view content, DoorConfig& config) {
  int count = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    std::string_view line = content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? content.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A DOS end-of-file mark ends the text.
    if (size_t eof = line.find('\x1A'); eof != std::string_view::npos) {
      line = line.substr(0, eof);
      pos = content.size();
    }
    int n = HandleLine(line, config);
    if (n < 0) return false;
    count += n;
  }
  return count == 13;
}

bool ReadDoorConfig(DoorConfig& config) {
  std::string content;
  if (!platform::ReadWholeFile(kDoorConfigName, content)) return false;
  return ParseDoorConfig(content, config);
}

}  // namespace zelk::hostdata
