/*
 * Drives the mm reader in a detached tmux session through shell commands: keys go in with
 * send-keys, the screen comes back with capture-pane, and the waiting methods poll it until a
 * deadline. The constructor writes the reader's configuration and a small editor script. Open must
 * come before the calls that send keys or look at the screen, since it chooses the socket and
 * starts the server they talk to. Replies are saved under mmail/up, where UnpackReply collects
 * them.
 */
#include "tests/support/offline_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace zelk::testing {

namespace {

// A quote inside s closes the string, adds an escaped quote and opens it again. Quoting has to
// nest, because Open quotes a whole command that already holds quoted paths.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's error output and exit code are dropped, and a failed popen gives an empty string
// too, so callers judge success by the text or the files that result.
std::string Run(const std::string& command) {
  std::string out;
  // From the root: the test's current directory may be gone.
  FILE* p = popen(("cd / && " + command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The screen without its escape sequences.
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // Skips to the letter that ends the sequence, and the loop's own step then passes that
      // letter: ESC[7mAB gives AB.
      i += 2;
      while (i < s.size() && !((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Empty rows are kept and a final newline adds none, so an index here is the row's number on the
// terminal, which WaitForCursorAt relies on.
std::vector<std::string> Rows(const std::string& s) {
  std::vector<std::string> rows;
  size_t from = 0;
  while (from < s.size()) {
    size_t to = s.find('\n', from);
    if (to == std::string::npos) to = s.size();
    rows.push_back(s.substr(from, to - from));
    from = to + 1;
  }
  return rows;
}

// The index of the row drawn in reverse video, -1 when none is.
int HighlightedRow(const std::vector<std::string>& rows) {
  // Attribute 7 is reverse video; it may stand alone, as in ESC[7m, or last in a list, as in
  // ESC[1;7m.
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find("\x1b[7m") != std::string::npos || rows[i].find(";7m") != std::string::npos)
      return static_cast<int>(i);
  return -1;
}

using Clock = std::chrono::steady_clock;

}  // namespace

bool OfflineReaderAvailable() {
  return std::system("{ command -v mm && command -v tmux; } >/dev/null 2>&1") == 0;
}

OfflineReader::OfflineReader() {
  const std::string mail = home.File("mmail");
  for (const char* d : {"", "/down", "/up", "/save"}) std::filesystem::create_directories(mail + d);
  const std::string editor = home.File("edit.sh");
  // The reader takes a message as written when its file changed: the new
  // text, stamped a little ahead.
  WriteFile(editor, "#!/bin/sh\ncat " + Quote(home.File("next.txt")) +
                        " > \"$1\"\ntouch -d \"@$(( $(date +%s) + 5 ))\" \"$1\"\n");
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  // The editor script reads next.txt anew at each edit, so the file has to exist before the first
  // one, and a test can change it between edits.
  NextText({"(no text)"});
  std::string rc = "Version: 0.52\nUserName: \nInetAddr: \nQuoteHead: -=> %f wrote to %t <=-\n"
                   "InetQuote: On %d, %f wrote:\n";
  rc += "mmHomeDir: " + mail + "\nTempDir: " + mail + "\nsignature: \neditor: " + editor + "\n";
  rc += "PacketDir: " + mail + "/down\nReplyDir: " + mail + "/up\nSaveDir: " + mail + "/save\n";
  rc += "AddressBook: " + mail + "/addressbook\nTaglineFile: " + mail + "/taglines\nColorFile: " + mail +
        "/colors\n";
  rc += "UseColors: No\nTransparency: No\nBackFill: No\n"
        "arjUncompressCommand: arj e\nzipUncompressCommand: unzip -joLq\nlhaUncompressCommand: lha efi\n"
        "rarUncompressCommand: rar e -cl -o+ -inul\ntarUncompressCommand: tar zxf\n"
        "unknownUncompressCommand: xxuncompress\narjCompressCommand: arj a -e\nzipCompressCommand: zip -jkq\n"
        "lhaCompressCommand: lha af\nrarCompressCommand: rar u -ep -inul\ntarCompressCommand: tar zcf\n"
        "unknownCompressCommand: xxcompress\nPacketSort: Time\nAreaMode: Subscribed\nLetterSort: Number\n"
        "LetterMode: All\nClockMode: Off\nCharset: Latin-1\nUseTaglines: No\nAutoSaveReplies: Yes\n"
        "StripSoftCR: No\nBeepOnPers: No\nUseLynxNav: No\nReOnReplies: Yes\nQuoteWrapCols: 78\nMaxLines: 0\n"
        "outCharset: iso-8859-1\nUseQPMailHead: Yes\nUseQPNewsHead: Yes\nUseQPMail: Yes\nUseQPNews: No\n"
        "ExpertMode: No\nIgnoreNDX: No\nMouse: No\n";
  WriteFile(home.File(".mmailrc"), rc);
}

OfflineReader::~OfflineReader() {
  // The server is detached from this process and would otherwise live on after the test.
  if (running_) Tmux("kill-server");
}

std::string OfflineReader::Tmux(const std::string& args) { return Run("tmux -S " + Quote(socket_) + " " + args); }

void OfflineReader::Open(const std::string& qwkDir, const std::string& id) {
  const std::string packet = home.File("mmail/down/" + id + ".QWK");
  // zip adds to an archive that exists, so an old packet would pass its files on to the new one.
  std::filesystem::remove(packet);
  Run("cd " + Quote(qwkDir) + " && zip -jq " + Quote(packet) + " *");
  // Run hides a failure of zip, so the packet itself is the proof. A failed assertion returns from
  // Open here, before a running session is touched.
  ASSERT_TRUE(Exists(packet)) << "zip made no packet of " << qwkDir;
  // A tmux server of its own for every packet: one that is still going
  // away would take the new session with it.
  if (running_) Tmux("kill-server");
  // In the reader's home, so that it goes with it.
  socket_ = home.File("tmux-" + std::to_string(opened_++));
  // HOME leads the reader to the .mmailrc written above. The echo marks the reader's end on the
  // screen, and the sleep keeps the session open so that the mark can still be captured.
  const std::string command = "env HOME=" + Quote(home.path) + " TERM=screen LC_ALL=C mm " + Quote(packet) +
                              "; echo MM-ENDED; sleep 600";
  // The empty configuration file keeps the user's own tmux settings out of the test.
  Tmux("-f /dev/null new-session -d -s mm -x 80 -y 25 " + Quote(command));
  running_ = true;
}

std::string OfflineReader::Screen() { return Tmux("capture-pane -p -t mm"); }

std::string OfflineReader::Highlighted() {
  std::vector<std::string> rows = Rows(Tmux("capture-pane -e -p -t mm"));
  int at = HighlightedRow(rows);
  return at < 0 ? std::string() : Plain(rows[static_cast<size_t>(at)]);
}

bool OfflineReader::WaitFor(const std::string& text, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::string screen;
  while (Clock::now() < deadline) {
    screen = Screen();
    // The text is looked for before the end mark, because WaitForExit waits for that very mark
    // through this method and would fail in the other order.
    if (screen.find(text) != std::string::npos) return true;
    if (screen.find("MM-ENDED") != std::string::npos) break;  // the reader is gone
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the reader never showed \"" << text << "\"; its screen:\n" << screen;
  return false;
}

bool OfflineReader::WaitForCursorAt(const std::string& text, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::string row;
  while (Clock::now() < deadline) {
    std::vector<std::string> rows = Rows(Screen());
    // tmux counts cursor_y from 0, as the index into rows does. A cursor below the last captured
    // row gives an empty row.
    size_t y = static_cast<size_t>(std::atoi(Tmux("display -p -t mm '#{cursor_y}'").c_str()));
    row = y < rows.size() ? rows[y] : std::string();
    if (row.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the reader's cursor never stood at \"" << text << "\"; its row: " << row;
  return false;
}

void OfflineReader::Key(const std::string& key) { Tmux("send-keys -t mm " + Quote(key)); }

// With -l tmux takes the text literally: "Enter" types five letters here, while Key presses the
// key of that name.
void OfflineReader::Type(const std::string& text) { Tmux("send-keys -t mm -l " + Quote(text)); }

bool OfflineReader::MoveTo(const std::string& row) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    std::vector<std::string> rows = Rows(Tmux("capture-pane -e -p -t mm"));
    // The target is the first row from the top that holds the text. It is compared without escape
    // sequences, which could split the text.
    int at = HighlightedRow(rows), want = -1;
    for (size_t i = 0; i < rows.size() && want < 0; ++i)
      if (Plain(rows[i]).find(row) != std::string::npos) want = static_cast<int>(i);
    if (at >= 0 && at == want) return true;
    // Either row can be missing while the reader is still drawing, so no key is sent on such a
    // screen.
    if (at < 0 || want < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // One step at a time: the reader reads a cursor key as one sequence
    // only when it arrives whole.
    Key(want > at ? "Down" : "Up");
    // Gives the highlight up to 5 seconds to leave its row before the next key, since a key sent
    // during a slow redraw could carry it past the target. From row 5 to row 8, Down is sent three
    // times, once per round.
    for (auto step = Clock::now() + std::chrono::seconds(5); Clock::now() < step;) {
      if (HighlightedRow(Rows(Tmux("capture-pane -e -p -t mm"))) != at) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ADD_FAILURE() << "the reader's cursor never reached \"" << row << "\"; its screen:\n" << Screen();
  return false;
}

void OfflineReader::NextText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  WriteFile(home.File("next.txt"), text);
}

bool OfflineReader::WaitForExit(int seconds) { return WaitFor("MM-ENDED", seconds); }

bool OfflineReader::UnpackReply(const std::string& id, const std::string& dir) {
  std::string lower;
  for (char c : id) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lower-case name is tried first: for the id ZELK, zelk.rep and then ZELK.REP.
  for (const std::string& name : {lower + ".rep", id + ".REP"}) {
    const std::string packet = home.File("mmail/up/" + name);
    if (!Exists(packet)) continue;
    std::filesystem::create_directories(dir);
    Run("unzip -joq " + Quote(packet) + " -d " + Quote(dir));
    // Taken over by the board, as an upload does: the reader would offer
    // it again with the next packet.
    std::filesystem::remove(packet);
    return true;
  }
  return false;
}

}  // namespace zelk::testing
