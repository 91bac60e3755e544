#include "hostdata/door_config.h"

#include <cctype>
#include <iterator>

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
    {"MESSAGELIMIT:", Kind::Number, 0, kLimitMessage}, {"GRABLIMIT:", Kind::Number, 0, kLimitGrab},
    {"OBJECTLIMIT:", Kind::Number, 0, kLimitObjects},   {"LISTLIMIT:", Kind::Number, 0, kLimitList},
    {"FILELIMIT:", Kind::Number, 0, kLimitFile},
};

constexpr int kSpaceMonitorKey = 5;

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

// What one line did: the key it set (an index of kKeys, -1 for none), the
// key whose value could not be read, or the line that makes the file invalid.
struct LineOutcome {
  int key = -1;
  int badKey = -1;
  bool remove = false;
  std::string value;       // the value as written, for messages
  std::string unknownKey;  // a word and a colon that is no key (a misspelt one)
};

// "WORD:" at the start of a line that sets nothing: most likely a key the
// SysOp misspelt.
std::string UnknownKey(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 16) return {};
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (!std::isalnum(c) && c != '-' && c != '_' && c != ' ') return {};
  }
  return line.substr(0, colon + 1);
}

LineOutcome HandleLine(std::string_view rawLine, DoorConfig& config) {
  LineOutcome out;
  std::string u = TrimBlanks(rawLine.substr(0, 80));
  std::string l = common::UpperText(u);
  if (l.empty()) return out;
  unsigned char first = static_cast<unsigned char>(l[0]);
  if (first == 0xB3 || first == 0xC0 || first == 0xC3 || first == 0xDA) return out;
  if (l.rfind("REMOVE:", 0) == 0) {
    out.remove = true;
    return out;
  }
  for (size_t index = 0; index < std::size(kKeys); ++index) {
    const Key& k = kKeys[index];
    std::string_view key = k.key;
    if (l.compare(0, key.size(), key) != 0) continue;
    std::string fromU = TrimBlanks(std::string_view(u).substr(key.size()));
    std::string fromL = TrimBlanks(std::string_view(l).substr(key.size()));
    out.value = fromU;
    out.key = static_cast<int>(index);
    switch (k.kind) {
      case Kind::Number: {
        int32_t v = common::TextToLong(fromU);
        if (v == common::kBadNumber) {
          out.key = -1;
          out.badKey = static_cast<int>(index);
          return out;
        }
        if (k.slot < 0)
          config.postConference = v;
        else
          config.limits[static_cast<size_t>(k.slot)] = v;
        return out;
      }
      case Kind::UpperText:
        *TextField(config, k.slot) = fromL.substr(0, k.width);
        return out;
      case Kind::Text:
        *TextField(config, k.slot) = fromU.substr(0, k.width);
        return out;
      case Kind::Switch:
        config.spaceMonitor = fromU == "YES";
        return out;
    }
  }
  out.unknownKey = UnknownKey(l);
  return out;
}

// Walks the lines of the file's bytes; the visitor gets each line's outcome
// and its number (from 1) and answers false to stop.
template <typename Visit>
void ForEachLine(std::string_view content, DoorConfig& config, Visit visit) {
  size_t pos = 0;
  int number = 0;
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
    if (!visit(HandleLine(line, config), ++number)) return;
  }
}

std::string LineList(const std::vector<int>& lines) {
  std::string s;
  for (int n : lines) s += (s.empty() ? "" : ", ") + common::LongToText(n);
  return s;
}

}  // namespace

bool ParseDoorConfig(std::string_view content, DoorConfig& config) {
  int count = 0;
  bool removed = false;
  ForEachLine(content, config, [&](const LineOutcome& o, int) {
    if (o.remove) removed = true;
    if (o.key >= 0) ++count;
    return !removed;
  });
  return !removed && count == 13;
}

std::vector<DoorConfigFault> DoorConfigFaults(std::string_view content) {
  DoorConfig config;
  // Every fault stops the door exactly when the door refuses the file: a key
  // given twice makes up for one missing.
  bool refused = !ParseDoorConfig(content, config);
  std::vector<DoorConfigFault> faults;
  std::vector<std::vector<int>> keyLines(std::size(kKeys));
  std::vector<bool> unreadable(std::size(kKeys), false);
  std::string spaceMonitor;
  ForEachLine(content, config, [&](const LineOutcome& o, int line) {
    std::string at = "line " + common::LongToText(line);
    if (o.remove)
      faults.push_back({refused, at + " is the REMOVE: line of the shipped file", "delete it once the file is edited"});
    if (o.key >= 0) keyLines[static_cast<size_t>(o.key)].push_back(line);
    if (o.key >= 0 && kKeys[o.key].kind != Kind::Number && kKeys[o.key].kind != Kind::Switch &&
        o.value.size() > kKeys[o.key].width) {
      std::string key = kKeys[o.key].key;
      std::string width = common::LongToText(static_cast<int32_t>(kKeys[o.key].width));
      std::string taken = o.value.substr(0, kKeys[o.key].width);
      if (kKeys[o.key].kind == Kind::UpperText) taken = common::UpperText(taken);
      DoorConfigFault f{false,
                        at + ": " + key + " " + o.value + " is longer than the " + width +
                            " characters the door reads: it takes " + taken,
                        "shorten it to at most " + width + " characters"};
      f.cut = true;
      faults.push_back(f);
    }
    if (o.key == kSpaceMonitorKey) spaceMonitor = o.value;
    if (!o.unknownKey.empty())
      faults.push_back({false, at + ": \"" + o.unknownKey + "\" is no key the door knows, so the line is ignored",
                        "check its spelling"});
    if (o.badKey >= 0) {
      unreadable[static_cast<size_t>(o.badKey)] = true;
      std::string key = kKeys[o.badKey].key;
      faults.push_back({refused, at + ": " + key + " has no number (\"" + o.value + "\")", "write a whole number after " + key});
    }
    return true;
  });
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    std::string key = kKeys[i].key;
    const auto& lines = keyLines[i];
    if (lines.empty() && !unreadable[i])
      faults.push_back({refused, "key " + key + " is missing", "add a line \"" + key + " <value>\""});
    if (lines.size() > 1)
      faults.push_back({refused,
                        "key " + key + " is given " + common::LongToText(static_cast<int32_t>(lines.size())) +
                            " times (lines " + LineList(lines) + "; the last one counts)",
                        "keep one of them"});
  }
  // Only the exact upper-case YES turns the space monitor on.
  if (spaceMonitor != "YES" && common::UpperText(spaceMonitor) == "YES")
    faults.push_back({false, "SPACEMON: " + spaceMonitor + " leaves the space monitor off", "write YES in capitals"});
  return faults;
}

std::string DoorConfigFaultLine(std::string_view content) {
  std::string line;
  for (const DoorConfigFault& f : DoorConfigFaults(content))
    if (f.refused) line += (line.empty() ? "" : "; ") + f.what + ": " + f.fix;
  return line.empty() ? "the file was not accepted" : line;
}

bool ReadDoorConfig(DoorConfig& config) {
  std::string content;
  if (!platform::ReadWholeFile(kDoorConfigName, content)) return false;
  return ParseDoorConfig(content, config);
}

}  // namespace zelk::hostdata
