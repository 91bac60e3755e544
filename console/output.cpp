/*
 * Sends text to the remote caller, the local screen and, through PutText and PutLine, the session
 * log. A leading byte below 32 is first stripped and applied as a colour, which has an effect only
 * while the caller's record has colour on. Audit and activity entries take a separate path, as
 * fixed 72-byte records appended to their files.
 */
#include "console/output.h"

#include "common/dates.h"
#include "common/text.h"
#include "console/host_files.h"
#include "console/line.h"
#include "platform/screen.h"
#include "session/session_context.h"

namespace zelk::console {
namespace {


// Indexed by colour number, where 1 is blue and 4 is red, unlike the ANSI order: 4 gives "0;31"
// and its bright form 12 gives "1;31". Entry 0 is null, so it must never be sent.
const char* const kAnsiCodes[16] = {nullptr, "0;34", "0;32", "0;36", "0;31", "0;35", "0;33", "0;37",
                                    "1;30",  "1;34", "1;32", "1;36", "1;31", "1;35", "1;33", "1;37"};

bool ColourOn() {
  const auto& caller = session::ctx.caller;
  return caller && caller->ColorOn();
}

bool Remote() { return !session::ctx.localLogon && LineIsOpen(); }

bool SessionLogOn() {
  const auto& door = session::ctx.doorUser;
  return door && (door->FileTypes() & hostdata::kTypeSessionLog) && HostFile(kSessionLogFile).IsOpen();
}

// Writes one 72-byte record after the last whole record of a board log.
void AppendLogRecord(int number, const std::string& record) {
  if (!OpenHostFile(number, ModeUpdate)) FatalFileError(number, VerbOpen);
  HostFileCloser closer(number);
  // Records count from 0, so the count is also the index of the new one: with 10 records present,
  // it goes to index 10.
  int64_t count = HostRecordCount(number);
  if (count < 0 ||
      !WriteHostRecord(number, static_cast<uint32_t>(count),
                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(record.data()), record.size())))
    FatalFileError(number, VerbWrite);
}

// Applies a leading colour byte and gives the rest of the text.
std::string_view TakeColour(std::string_view text) {
  // The cast keeps bytes above 127 from turning negative where char is signed and passing for
  // colours.
  if (!text.empty() && static_cast<unsigned char>(text[0]) < 32) {
    SetColor(static_cast<unsigned char>(text[0]));
    text.remove_prefix(1);
  }
  return text;
}

}  // namespace

void SendAnsiColor(int colour) {
  if (colour < 1 || colour > 15) return;
  SendText(std::string("\x1b[") + kAnsiCodes[colour] + "m");
}

void SetColor(int colour) {
  if (!ColourOn()) return;
  if (Remote()) SendAnsiColor(colour);
  platform::ScreenSetColor(colour);
}

void SetBackground(int colour) {
  if (ColourOn()) platform::ScreenSetBackground(colour);
}

void ShowText(std::string_view text) {
  text = TakeColour(text);
  if (Remote()) SendText(text);
  platform::ScreenWrite(text);
}

void ShowDrawing(std::string_view text) {
  text = TakeColour(text);
  if (Remote()) SendText(text);
  if (platform::StdoutIsTerminal()) platform::ScreenWrite(text);
}

void PutText(std::string_view text) {
  text = TakeColour(text);
  if (Remote()) SendText(text);
  platform::ScreenWrite(text);
  // The colour byte is already gone here, so the log gets the bare text.
  if (SessionLogOn()) HostFile(kSessionLogFile).Write(text);  // a failed write is let go
}

void PutLine(std::string_view text) {
  // An empty text becomes a space; otherwise the CR of the line end would come first and be taken
  // as colour 13.
  std::string t(text.empty() ? std::string_view(" ") : text);
  // A text that is only a colour byte still ends up as an empty line.
  PutText(t + "\r\n");
}

void ShowLine(std::string_view text) {
  std::string t(text.empty() ? std::string_view(" ") : text);
  ShowText(t + "\r\n");
}

void ClearScreen() {
  if (ColourOn()) {
    if (Remote()) SendText("\x1b[2J");
    platform::ScreenClear();
  } else {
    // These blank lines also reach the session log, unlike the clear sequence.
    PutLine("");
    PutLine("");
  }
}

void WriteAudit(std::string_view text) {
  if (!session::ctx.setupComplete) return;
  std::string record = "ZELK: " + std::string(text.substr(0, 80));
  // Pads or cuts to the record size: after the 6-byte prefix, 66 characters of the text remain.
  record.resize(72, ' ');
  AppendLogRecord(kAuditFile, record);
}

void WriteActivity(std::string_view text, bool stamped) {
  if (!session::ctx.setupComplete) return;
  std::string record = (stamped ? common::ClockText() + " " : std::string(6, ' ')) + std::string(text.substr(0, 80));
  // 70 characters plus CR LF make the 72-byte record.
  record.resize(70, ' ');
  record += "\r\n";
  AppendLogRecord(kActivityFile, record);
}

void LocalLine(std::string_view text) {
  platform::ScreenWrite(text);
  platform::ScreenWrite("\r\n");
}

void LocalColor(int colour) { platform::ScreenSetColor(colour); }

}  // namespace zelk::console
