// The MBBS scripts that start the door, written from the two script
// templates that come with it (SE.DAT and SN.DAT in the door directory).
#pragma once

#include <string>

namespace zelk::setup {

// What the placeholders of the templates are filled with besides the fixed
// texts.
struct ScriptValues {
  bool fast = false;       // the fast start-up (a DOS shell with 230KB) is used
  std::string workPath;    // WORKPATH of ZELKCFG.TXT, as read (not made native)
  std::string qwkId;       // QWK-ID of ZELKCFG.TXT
  std::string localDir;    // the board's local transfer directory, as stored (not made native)
  std::string doorDir;     // the door directory
};

// The marker byte of a placeholder; the character after it is the code.
inline constexpr char kPlaceholder = '\xAF';
inline constexpr size_t kMaxScriptLine = 255;

// Replaces the placeholders of one line in place; variant 1 has the English
// texts, 2 and 3 the Norwegian ones. An unknown code writes "Parse Error!"
// and is removed. True when a text put in made the line longer than
// kMaxScriptLine, so that it was cut.
bool ExpandScriptLine(std::string& line, const ScriptValues& values, int variant);

// Writes the six scripts XGZELK.* into the current directory. Ends SETUP
// through its error output when a template is missing, a file fails, or a
// path put into a line would make it longer than a script line may be.
void MakeScripts(const ScriptValues& values);

}  // namespace zelk::setup
