/*
 * Turns text, colour and cursor requests into bytes on standard output, and reads single bytes
 * from a terminal on standard input. Text goes through ScreenWrite, which picks the encoding from
 * the locale, and then through Emit, which the colour and cursor functions share, so text and
 * sequences keep their order in one stdio buffer. The key functions report no key until
 * KeyboardOpen has succeeded. Keyboard and screen each register a restorer, and the signal handler
 * runs the restorers before it lets the signal end the process.
 */
#include "platform/screen.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/exit.h"

namespace zelk::platform {
namespace {

// Unicode code points of code page 865, bytes 0x80 to 0xFF.
constexpr uint16_t kCp865High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00A4,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ANSI colour numbers of the PC text colours 0..7.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Decided once, at the first call. The environment's locale is in force just for the query and
// LC_CTYPE then goes back to "C"; the name is compared before that, because a later setlocale may
// overwrite the string nl_langinfo returned.
bool Utf8Locale() {
  static const bool utf8 = [] {
    std::setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    bool yes = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return yes;
  }();
  return utf8;
}

// Writes at most three bytes, enough for code points up to 0xFFFF and so for the whole table.
// 0x20A7 becomes E2 82 A7.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// On a file or pipe the bytes stay in the stdio buffer until it fills or ScreenFlush is called.
void Emit(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (StdoutIsTerminal()) std::fflush(stdout);
}

// The keyboard's saved terminal settings.
struct KeyboardState {
  // Set from a successful KeyboardOpen until the restore; the two saved values count only while it
  // is true.
  bool raw = false;
  termios saved{};
  int savedFlags = 0;
};
KeyboardState keyboard;

// Called by KeyboardClose and also as a restorer; the raw flag makes a second call do nothing.
void RestoreKeyboard() {
  if (!keyboard.raw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &keyboard.saved);
  fcntl(STDIN_FILENO, F_SETFL, keyboard.savedFlags);
  keyboard.raw = false;
}

}  // namespace

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() {
  static const bool tty = isatty(STDOUT_FILENO) == 1;
  return tty;
}

std::string Cp865ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (unsigned char c : text) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      PutUtf8(out, kCp865High[c - 0x80]);
  }
  return out;
}

// Decodes sequences of one to three bytes and looks the code point up in the table: C3 A6 gives
// 0xE6, found at index 17, so the result is 0x91.
std::string Utf8ToCp865(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else {
      // A byte that starts no known sequence, or a sequence cut off by the end of the text, costs
      // one '?' and a step of one byte, so the loop always moves on.
      out += '?';
      ++i;
      continue;
    }
    i += len;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    char found = '?';
    for (int b = 0; b < 128; ++b)
      if (kCp865High[b] == cp) {
        found = static_cast<char>(0x80 + b);
        break;
      }
    out += found;
  }
  return out;
}

void ScreenWrite(std::string_view text) {
  if (text.empty()) return;
  if (Utf8Locale())
    Emit(Cp865ToUtf8(text));
  else
    Emit(text);
}

void ScreenSetColor(int colour) {
  if (!StdoutIsTerminal() || colour < 0 || colour > 15) return;
  char seq[32];
  // Colour 12 is bright with 12 & 7 = 4, which maps to ANSI 1 and gives "1;31". For colours 0 to 7
  // the leading 0 resets all attributes, the background too, so set a background after the text
  // colour.
  std::snprintf(seq, sizeof seq, "\x1b[%d;%dm", colour >= 8 ? 1 : 0, 30 + kAnsiOfPc[colour & 7]);
  Emit(seq);
}

void ScreenSetBackground(int colour) {
  if (!StdoutIsTerminal() || colour < 0) return;
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[%dm", 40 + kAnsiOfPc[colour & 7]);
  Emit(seq);
}

void ScreenClear() {
  // Erasing leaves the cursor where it was, so a move to the top left follows.
  if (StdoutIsTerminal()) Emit("\x1b[2J\x1b[H");
}

void ScreenGotoXY(int column, int row) {
  if (!StdoutIsTerminal()) return;
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
  Emit(seq);
}

void ScreenShowCursor(bool on) {
  if (StdoutIsTerminal()) Emit(on ? "\x1b[?25h" : "\x1b[?25l");
}

void ScreenFlush() { std::fflush(stdout); }

void KeyboardOpen() {
  if (keyboard.raw || !StdinIsTerminal()) return;
  if (tcgetattr(STDIN_FILENO, &keyboard.saved) != 0) return;
  keyboard.savedFlags = fcntl(STDIN_FILENO, F_GETFL);
  termios raw = keyboard.saved;
  // ISIG stays on, so Ctrl-C still raises SIGINT. Without IXON, Ctrl-S and Ctrl-Q arrive as keys,
  // and without ICRNL, Enter arrives as 13.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  // With both at 0 a read returns at once, even with no key waiting; this makes the keyboard
  // non-blocking without changing the descriptor's flags.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  keyboard.raw = true;
  // The keyboard may be opened and closed many times, but its restorer is registered once.
  static bool registered = false;
  if (!registered) {
    RegisterRestorer(RestoreKeyboard);
    registered = true;
  }
}

void KeyboardClose() { RestoreKeyboard(); }

bool KeyPressed() {
  if (!keyboard.raw) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int ReadKeyByte() {
  if (!KeyPressed()) return -1;
  unsigned char c;
  return ::read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

int WaitKeyByte(int timeoutMs) {
  if (!keyboard.raw) return -1;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // A signal that interrupts poll also ends the wait, so -1 can come before the time is up.
  if (poll(&p, 1, timeoutMs) <= 0) return -1;
  unsigned char c;
  return ::read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

int ScreenColumns() {
  winsize ws{};
  // Asked anew at each call, so a resized window is noticed.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool ScreenIsUtf8() { return Utf8Locale(); }

void ScreenCursorRows(int up) {
  // Zero must not reach the terminal, which takes a count of 0 as 1. A value of -3 is sent as
  // three rows down.
  if (!StdoutIsTerminal() || up == 0) return;
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[%d%c", up > 0 ? up : -up, up > 0 ? 'A' : 'B');
  Emit(seq);
}

void ScreenCursorColumn(int column) {
  if (!StdoutIsTerminal()) return;
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[%dG", column);
  Emit(seq);
}

void ScreenUnderlineCursor(bool on) {
  if (StdoutIsTerminal()) Emit(on ? "\x1b[4 q" : "\x1b[0 q");
}

namespace {

void RestoreScreen() {
  // Output to a terminal is never left in the buffer (Emit flushes), so a
  // plain write is safe here, also from a signal handler.
  if (!StdoutIsTerminal()) return;
  static const char reset[] = "\x1b[0m\x1b[0 q\x1b[?25h";
  ssize_t ignored = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
  (void)ignored;
}

// Restores first, since the process does not survive the raise. Ending by the signal's default
// action, not by an exit code, lets the parent see which signal it was.
void OnInterrupt(int sig) {
  RunRestorers();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void RestoreScreenAtEveryEnd() {
  RegisterRestorer(RestoreScreen);
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // These replace earlier handlers for the same signals, including those from CatchSessionSignals
  // and the ignored SIGHUP of an open terminal line; the last call wins.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
}

void DiscardKeys() {
  while (ReadKeyByte() >= 0) {
  }
}

}  // namespace zelk::platform
