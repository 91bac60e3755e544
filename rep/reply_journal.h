// The door's record of the reply packet it is importing, so that a packet
// whose import was cut off (the line lost, the process killed, a file error)
// and that is sent again posts each of its replies exactly once.
//
// ZR<user>.JNL in the door directory, one per caller, for the caller's last
// packet whose import began. All numbers little-endian.
//
//   header, 20 bytes:  0 stamp of the reply file (32 bits, packed DOS time)
//                      4 size of the reply file (32 bits)
//                      8 user number (32 bits)
//                     12 how many of the entries the caller's user record
//                        counts: set once the end of an import's run has
//                        written it back (32 bits)
//                     16 CRC-32 of the whole reply file: only the very same
//                        file takes up an earlier import (32 bits)
//   then one entry of 40 bytes per message handled, in file order:
//                      0 position of the message header in the reply file (32)
//                      4 state: 1 text stored, header perhaps not yet;
//                        2 posted; 3 command message carried out;
//                        4 command message begun
//                      5 0; 1 in a command message's entry that counts
//                        its outside commands (one of an older door
//                        does not: all of them count as done)
//                      6 conference (16)
//                      8 offset of the text in MTEXT.<conf> (32)
//                     12 message number when posted (16)
//                     14 receiver name as shown in the receipt, counted, 25
//   a command message's entry instead:
//                      6 conference of a door message whose text is
//                        stored, header perhaps not yet (16)
//                      8 how many of its commands with an effect outside
//                        the caller's records are carried out (32)
//                     12 the door message the last of them posted (16)
//                     14 offset of that door message's text (32)
//                     18 what the next outside command has done so far:
//                        bit 0 its door message's text is stored, bit 1
//                        its upload's copy has begun, bit 2 its upload's
//                        file record is being written
//                     20 the number of that file record (32)
//
//   and the entry of the end of the run's write-back of the user record,
//   written just before that write (one per journal, after the entries
//   of the run that writes it):
//                      0 0xFFFFFFFF (no message lies there)
//                      4 state 5
//                      8 how many entries that write counts (32)
//                     12 CRC-32 of the user record as it writes it (32)
//                     16 CRC-32 of the record as it found it (32)
//                     20 messages written, as it writes them (32)
//                     24 messages written, as it found them (32)
//
// A command message's entry is written before its first command and again
// after each command whose effect lies outside the caller's records, so a
// packet sent again does none of those twice (one cut off between its write
// and the entry's is done again) and carries out again what lived only in
// the records of the cut-off run.
//
// A reply's entry is written once its text is in MTEXT and before its
// header goes in, and marked posted once the header is in (that mark goes
// out with the next entry's write, or at the end of the import). An entry left at
// state 1 is settled by looking in the conference for a message with that
// text offset from the caller: the header either made it into the index (the
// reply is posted) or not (it is posted again; the text stored the first
// time stays unused, as after any writer that was stopped). The entries are
// written straight through to the file, without a flush to the disk: they
// survive the process, which is what they guard against.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hostdata/mbbs_config.h"

namespace zelk::rep {

enum class Earlier : uint8_t { Nothing, Posted, Command };

struct EarlierOutcome {
  Earlier what = Earlier::Nothing;
  uint16_t conference = 0;
  uint16_t number = 0;  // a command message's: the resume or away message
  uint32_t outsideDone = 0;  // a command message's outside commands carried out
  uint16_t nextDoorMessage = 0;  // the door message the next one posted
  bool nextUploadCopying = false;  // the next one is an upload whose copy began
  int32_t nextUploadRecord = -1;  // the file record it was writing, or -1
  std::string receiverName;
};

// The journal's name for a caller, in the door directory.
std::string JournalName(const std::string& doorDir, int32_t userNumber);

// Opens the caller's journal (in the door directory) for the reply file with that stamp, size and
// CRC-32: the one of an earlier import of the same file is taken up, any
// other is started afresh. True when an earlier import is taken up.
// callerRecord is the caller's user record as this run found it: it tells
// whether the write-back of an earlier run that was cut off right after it
// began got into the file.
bool OpenJournal(const std::string& doorDir, int32_t userNumber, uint32_t stamp, uint32_t size, uint32_t crc,
                 std::span<const uint8_t> callerRecord);
// The CRC-32 (as zip has it) of bytes, going on from crc (0 to begin).
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> bytes);
// What the earlier import did with the message whose header lies at the
// position (Nothing when the journal is not open); the board's message base
// tells about one cut off between its text and its header.
EarlierOutcome JournalLookup(const hostdata::MbbsConfig& board, int32_t userNumber, uint32_t headerPosition);
// The reply at the position has its text at textOffset of MTEXT.<conf>.
void JournalTextStored(uint32_t headerPosition, uint16_t conf, uint32_t textOffset, std::string_view receiverName);
// The reply at the position is posted under number.
void JournalPosted(uint32_t headerPosition, uint16_t number);
// The command message at the position is about to be carried out (an entry
// of an earlier import stays as it is).
void JournalCommandBegun(uint32_t headerPosition);
// Its first count commands with an outside effect are carried out, the last
// of them having posted message (or 0).
void JournalCommandStep(uint32_t headerPosition, uint32_t count, uint16_t message);
// The command message being carried out has stored the text of a door
// message at textOffset of MTEXT.<conf>, its header comes next.
void JournalDoorTextStored(uint16_t conf, uint32_t textOffset);
// The command message being carried out is about to copy an upload into
// the upload directory.
void JournalUploadCopying();
// It is about to write its upload's file record, and then the record's
// index entry, at number.
void JournalUploadRecord(int32_t number);
// The command message at the position has been carried out.
void JournalCommand(uint32_t headerPosition);
// Closes the journal at the end of the import.
void CloseJournal();
// Removes it once the packet's stamp is in the caller's door record; only
// the journal of a reply file this run imported (one of an earlier, cut-off
// import stays for that packet).
void RemoveJournal(const std::string& doorDir, int32_t userNumber);
// The end of the run is about to write the caller's user record, found as
// it is in the file and written with every entry's reply counted (under
// the open that keeps other writers out): recorded first, so that the
// next import of the packet knows whether the write got in.
void JournalCallerRecordWriting(std::span<const uint8_t> found, std::span<const uint8_t> written);
// The end of the run has written the caller's user record, with its count of
// messages written, but not yet the door record with the packet's stamp:
// every entry's reply is counted there now.
void JournalCallerRecordWritten(const std::string& doorDir, int32_t userNumber);
// Whether the reply at the position, posted by an earlier import, is counted
// in the user record already (that import's run got that far).
bool CountedBefore(uint32_t headerPosition);
// Forgets the journal this process held (between runs in one process).
void ResetJournal();

}  // namespace zelk::rep
