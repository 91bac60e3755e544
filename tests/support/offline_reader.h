// MultiMail, the offline reader, driven on a terminal of tmux as a caller
// would use it: a home of its own with its configuration, the packets
// packed with zip as a board packs them, keys sent and the screen read back.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zelk::testing {

// True when mm and tmux can be run (zip and unzip are the board's tools).
bool OfflineReaderAvailable();

struct OfflineReader {
  OfflineReader();
  ~OfflineReader();
  OfflineReader(const OfflineReader&) = delete;
  OfflineReader& operator=(const OfflineReader&) = delete;

  // Packs the files of a download work directory into <id>.QWK and opens
  // it in the reader.
  void Open(const std::string& qwkDir, const std::string& id);
  // The screen as text, one line per row.
  std::string Screen();
  // The row the reader shows highlighted (its cursor in lists).
  std::string Highlighted();
  // Waits until the screen shows the text; fails the test and gives false
  // after the deadline.
  bool WaitFor(const std::string& text, int seconds = 20);
  // Keys by tmux name (Enter, Up, BSpace, ...) or literal text.
  void Key(const std::string& key);
  void Type(const std::string& text);
  // Waits until the row with the terminal's cursor holds the text.
  bool WaitForCursorAt(const std::string& text, int seconds = 20);
  // Moves the list cursor down or up to the row that holds the text.
  bool MoveTo(const std::string& row);
  // The text the reader's editor puts into the next message it is asked to
  // edit.
  void NextText(const std::vector<std::string>& lines);
  // Waits for the reader to end; false after the deadline.
  bool WaitForExit(int seconds = 20);
  // Unpacks the reply packet <id>.REP the reader saved into dir; false when
  // there is none.
  bool UnpackReply(const std::string& id, const std::string& dir);

  TempDir home;

 private:
  std::string Tmux(const std::string& args);
  std::string socket_;
  int opened_ = 0;
  bool running_ = false;
};

}  // namespace zelk::testing
