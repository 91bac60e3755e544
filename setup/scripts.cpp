/*
 * Turns two script templates into six start scripts, three variants of each, filling the marked
 * places with fixed texts or with values of the installation. Each variant reads its template
 * afresh into lines, has the lines that hold a marker expanded in place, and writes them with CR
 * LF ends. A code is looked up among the bilingual texts first and then among the configured
 * values. The scripts are made one after the other, so a failure ends SETUP with those finished
 * before it already on disk.
 */
#include "setup/scripts.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "console/diagnostics.h"
#include "platform/files.h"
#include "setup/installation.h"
#include "setup/setup_screen.h"

namespace zelk::setup {
namespace {

// The script of a variant is scripts[variant - 1], so the order of the names decides which one
// gets the English texts: the first.
struct ScriptFiles {
  const char* templateName;
  const char* scripts[3];  // variant 1, 2, 3
};

// "XGZELK." of DOS is the name without an extension.
constexpr ScriptFiles kScriptFiles[] = {
    {"SE.DAT", {"XGZELK.GR", "XGZELK.GRN", "XGZELK.GRY"}},
    {"SN.DAT", {"XGZELK", "XGZELK.N", "XGZELK.Y"}},
};

// The code has to be in upper case, because ExpandScriptLine raises the character after the marker
// before the lookup.
struct FixedText {
  char code;
  const char* english;
  const char* norwegian;  // code page 865
};

// %2 and %3 are plain characters here and reach the script unchanged. The table is searched before
// the switch in CodeText, so an entry for D, G, H, I, L or P would hide the configured value.
constexpr FixedText kFixedTexts[] = {
    {'0', "Help file USER.DOC transfered OK", "Hjelpefilen USER.DOC ble overf\x9B" "rt OK"},
    {'1', "Command", "Kommando"},
    {'2', "Error sending %2, pointers reset to previous state",
     "Feil under sending av %2, alle meldingspekere ble resatt"},
    {'3', "Sending %2", "Sender %2"},
    {'4', "transfered OK", "overf\x9B" "rt OK"},
    {'5', "Ready to receive", "Klar til \x86 motta"},
    {'6', "Error receiving", "Feil under mottak av"},
    {'7', "received OK", "mottatt OK"},
    {'8', "Error unpacking %3, tell SysOp", "Feil under utpakking av %3, gi SysOp beskjed"},
    {'9', "Error sending help file USER.DOC, tell SysOp",
     "Feil under sending av hjelpefilen USER.DOC, gi SysOp beskjed"},
    {'A', "Packing", "Pakker"},
    {'B', "elp file", "jelpefil"},
    {'C', "cket", "kke "},
    {'E', "a REP-packet", "en REP-pakke"},
    {'F', "menu", "meny"},
    {'J', "ZELK will now transfer the following file(s) from HOLD:",
     "ZELK vil n\x86 overf\x9B" "re f\x9B" "lgende fil(er) fra HOLD:"},
    {'K', "!command F;GET", "!command F;O"},
};

// A stored directory less its last character (its trailing backslash, as
// the scripts name the directory itself).
std::string WithoutLastCharacter(const std::string& text) {
  // The last character goes without a look at what it is: "C:\WORK\" becomes "C:\WORK". The stored
  // value therefore has to end in its backslash.
  return text.empty() ? text : text.substr(0, text.size() - 1);
}

// The text of a code; false for a code that has none.
bool CodeText(char code, const ScriptValues& values, int variant, std::string& text) {
  for (const FixedText& t : kFixedTexts) {
    if (t.code == code) {
      text = variant == 1 ? t.english : t.norwegian;
      return true;
    }
  }
  switch (code) {
    case 'D': text = values.fast ? "ddosx" : "dos"; return true;
    case 'G': text = values.fast ? "dosx" : "dos"; return true;
    case 'H': text = WithoutLastCharacter(values.workPath); return true;
    case 'I': text = values.qwkId; return true;
    case 'L': text = WithoutLastCharacter(values.localDir); return true;
    case 'P': text = values.doorDir; return true;
    default: return false;
  }
}

[[noreturn]] void MissingTemplate(const char* file) {
  SetupFileError(file, {"Unable to find script original (S?.DAT), please make sure it",
              "is in the ZELK directory before running SetUp again."});
}

// The lines of a template as DOS text: CR LF or LF line ends, a Ctrl-Z ends
// the text, every line cut to 255 characters.
bool ReadTemplateLines(platform::File& file, std::vector<std::string>& lines) {
  std::string all;
  uint8_t buf[4096];
  for (;;) {
    long n = file.Read(std::span<uint8_t>(buf, sizeof buf));
    if (n < 0) return false;
    if (n == 0) break;
    all.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  // The text is cut before it is split, so nothing behind the Ctrl-Z can become a line.
  if (size_t eof = all.find('\x1A'); eof != std::string::npos) all.resize(eof);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // This cut is silent, unlike the one in ExpandScriptLine, which is reported and ends SETUP.
    if (line.size() > kMaxScriptLine) line.resize(kMaxScriptLine);
    lines.push_back(std::move(line));
    // A last line without a line end is kept, while a final LF adds no empty line: "A\r\nB" gives
    // A and B, "A\r\n" gives only A.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}

}  // namespace

bool ExpandScriptLine(std::string& line, const ScriptValues& values, int variant) {
  bool cut = false;
  size_t i = 0;  // 0-based index of the character at position i + 1 of the line
  // A marker needs a character after it, so one that stands last in the line stays there as it is.
  while (i + 1 < line.size()) {
    if (line[i] != kPlaceholder) {
      ++i;
      continue;
    }
    char code = static_cast<char>(common::UpperChar(static_cast<unsigned char>(line[i + 1])));
    // Marker and code go first, so the line grows by the length of the text less 2: a text of 10
    // characters put into a line of 250 makes 258, which is cut to 255.
    line.erase(i, 2);
    std::string text;
    if (CodeText(code, values, variant, text)) {
      // The index stays at the start of the inserted text, so a placeholder that follows directly
      // is found even when the text is empty.
      line.insert(i, text);
      if (line.size() > kMaxScriptLine) {
        line.resize(kMaxScriptLine);
        cut = true;
      }
      // The inserted text is scanned too, unless it holds the marker byte
      // itself (only a path or the QWK-ID of the configuration can): such a
      // value is written as it is, for scanning it again would expand it
      // without end.
      if (text.find(kPlaceholder) != std::string::npos) i = std::min(i + text.size(), line.size());
    } else {
      EndLine();
      Say(12, "Parse Error!");
    }
  }
  return cut;
}

void MakeScripts(const ScriptValues& values) {
  for (const ScriptFiles& files : kScriptFiles) {
    for (int variant = 1; variant <= 3; ++variant) {
      platform::File source;
      platform::File script;
      if (platform::OpenFile(source, files.templateName, platform::Access::Read, platform::Deny::None) !=
          platform::kDosOk)
        MissingTemplate(files.templateName);
      // The template is opened before the script is created, so a missing template leaves this
      // script untouched.
      if (platform::CreateFile(script, files.scripts[variant - 1], platform::Deny::None) != platform::kDosOk)
        MissingTemplate(files.scripts[variant - 1]);
      std::vector<std::string> lines;
      if (!ReadTemplateLines(source, lines))
        SetupFileError(files.templateName, {"Error reading script original (S?.DAT), please make sure you",
                    "replace it with an OK copy in the ZELK directory."});
      for (std::string& line : lines) {
        // Lines without a marker skip the expansion and are written as they were read.
        if (line.find(kPlaceholder) != std::string::npos && ExpandScriptLine(line, values, variant)) {
          // The reason has to be noted before SetupFileError, which does not come back.
          console::NoteFatalReason("a line would be longer than " + std::to_string(kMaxScriptLine) +
                                   " characters with the paths put in");
          SetupFileError(files.scripts[variant - 1],
                         {"A line of the script " + std::string(files.scripts[variant - 1]) +
                              " would be cut at " + std::to_string(kMaxScriptLine) + " characters!",
                          "Please give the door directory, WORKPATH and the local transfer",
                          "directory shorter paths (a drive letter mapped with ZELK_DRIVE_<letter>)."});
        }
        if (!script.Write(line + "\r\n"))
          SetupFileError(files.scripts[variant - 1], {"Error updating script copy files, please make sure you have",
                      "enough disk space available."});
      }
      script.Close();
    }
  }
}

}  // namespace zelk::setup
