// Run state of the command processor, kept in the session context.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::commands {

struct CommandState {
  // The current command line; after a keyword matched, its argument.
  std::string commandLine;
  // Commands of the current message whose effect lies outside the caller's
  // records (a stacked command, a door message, a copied file, another
  // user's record): counted as they come.
  uint32_t outsideCount = 0;
  // Told after each of them, with the door message it posted (or 0), so the
  // import can record how far the message got.
  void (*outsideCarriedOut)(uint32_t count, uint16_t message) = nullptr;
  // A message that a cut-off import of the same packet began: its first
  // outsideDone outside commands are not done again; its changes to the
  // user record are not made again when that record holds them already.
  struct Replay {
    bool active = false;
    uint32_t outsideDone = 0;
    bool userRecordHeld = false;
    uint16_t personalMessage = 0;  // the resume or away message it posted
    // What it had done of the outside command after those: the door
    // message it posted (0: none), whether it began the upload's copy, the
    // file record it was writing for the upload (-1: none).
    uint16_t nextDoorMessage = 0;
    bool nextUploadCopying = false;
    int32_t nextUploadRecord = -1;
  } replay;
};

}  // namespace zelk::commands
