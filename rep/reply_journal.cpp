#include "rep/reply_journal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "console/host_files.h"
#include "hostdata/message_base.h"
#include "hostdata/user_record.h"
#include "platform/files.h"

namespace zelk::rep {
namespace {

// The header: what identifies the import, then the count of entries whose
// replies the user record counts and the CRC-32 of the whole reply file.
constexpr size_t kHeaderSize = 20;
constexpr size_t kStampField = 0;       // 32-bit: the reply file's stamp
constexpr size_t kSizeField = 4;        // 32-bit: its size
constexpr size_t kUserField = 8;        // 32-bit: the caller's user number
constexpr size_t kCountedEntries = 12;  // 32-bit
constexpr size_t kFileCrc = 16;         // 32-bit
// An entry per message handled (the layout in reply_journal.h).
constexpr size_t kEntrySize = 40;
constexpr size_t kPositionField = 0;    // 32-bit: the reply's header position in the packet
constexpr size_t kStateField = 4;       // 8-bit: kTextStored, kPosted or kCommandDone
constexpr size_t kConferenceField = 6;  // 16-bit
constexpr size_t kTextField = 8;        // 32-bit: offset of the stored text
constexpr size_t kNumberField = 12;     // 16-bit: the posted message's number
constexpr size_t kReceiverField = 14;
constexpr size_t kReceiverLength = 25;
static_assert(kReceiverField + 1 + kReceiverLength == kEntrySize);

enum : uint8_t { kTextStored = 1, kPosted = 2, kCommandDone = 3, kCommandBegun = 4, kWriteBack = 5 };
// The entry of the write-back of the user record.
constexpr uint32_t kWriteBackPosition = 0xFFFFFFFF;
constexpr size_t kWriteBackCounts = 8;         // 32-bit
constexpr size_t kWrittenCrc = 12;             // 32-bit
constexpr size_t kFoundCrc = 16;               // 32-bit
constexpr size_t kWrittenMessages = 20;        // 32-bit
constexpr size_t kFoundMessages = 24;          // 32-bit
constexpr uint8_t kCountsOutside = 1;  // byte 5 of a command message's entry
constexpr size_t kDoorTextOffset = 14;  // of a command message's entry
constexpr size_t kNextStep = 18;
constexpr size_t kUploadRecordField = 20;  // 32-bit
enum : uint8_t { kDoorTextStored = 1, kUploadCopying = 2, kUploadRecordWriting = 4 };

struct Entry {
  std::array<uint8_t, kEntrySize> raw{};
};

struct Journal {
  bool open = false;
  uint32_t countedEntries = 0;  // as the journal was found
  // The posted mark of the last reply waits in memory for the next entry's
  // write: one write per reply. Until then the entry says "text stored",
  // which a later import settles by looking at the base.
  bool postedPending = false;
  size_t postedSlot = 0;
  std::map<uint32_t, size_t> slots;  // header position -> entry number
  bool commandActive = false;  // a command message is being carried out
  uint32_t commandPosition = 0;
  std::vector<Entry> entries;
};
Journal journal;
// Set once this run has begun the import of a reply file: only then is the
// caller's journal this run's to mark or remove.
bool journalOfThisRun = false;
// The entries when the import ended: the run counts the replies of all of
// them in the caller's user record.
uint32_t entriesOfThisRun = 0;
// Where the entry of the write-back goes: its place in a journal taken up,
// else after the entries.
size_t writeBackSlot = 0;
std::string journalName;

platform::File& JournalFile() { return console::HostFile(console::kReplyJournalFile); }
// Closed with the other files when a run ends early.
bool Recording() { return journal.open && JournalFile().IsOpen(); }

void Write(uint64_t at, std::span<const uint8_t> bytes) {
  if (!JournalFile().WriteAt(at, bytes)) console::FatalFileError(console::kReplyJournalFile, console::VerbWrite);
}

uint64_t EntryAt(size_t slot) { return kHeaderSize + uint64_t{slot} * kEntrySize; }

// Writes the entry of a posted reply that is still only in memory.
void FlushPosted() {
  if (!journal.postedPending) return;
  journal.postedPending = false;
  Write(EntryAt(journal.postedSlot), journal.entries[journal.postedSlot].raw);
}

// Puts the entry of the message at the position in its slot (its own, or a
// new one at the end). A posted mark still in memory for the slot before it
// goes into the same write.
void PutEntry(const Entry& entry) {
  const uint32_t position = common::Get32(&entry.raw[kPositionField]);
  auto it = journal.slots.find(position);
  size_t slot = it != journal.slots.end() ? it->second : journal.entries.size();
  if (journal.postedPending && journal.postedSlot + 1 == slot) {
    std::array<uint8_t, 2 * kEntrySize> both;
    std::copy(journal.entries[journal.postedSlot].raw.begin(), journal.entries[journal.postedSlot].raw.end(),
              both.begin());
    std::copy(entry.raw.begin(), entry.raw.end(), both.begin() + kEntrySize);
    journal.postedPending = false;
    Write(EntryAt(journal.postedSlot), both);
  } else {
    FlushPosted();
    Write(EntryAt(slot), entry.raw);
  }
  if (slot == journal.entries.size()) {
    journal.entries.push_back(entry);
    journal.slots[position] = slot;
  } else {
    journal.entries[slot] = entry;
  }
}

uint32_t MessagesWritten(std::span<const uint8_t> record) {
  return record.size() >= hostdata::user::kMessagesWritten + 4 ? common::Get32(&record[hostdata::user::kMessagesWritten])
                                                                : 0;
}

// The entries an earlier run's user record counts: the mark after its
// write-back, or, where the run was cut off between its write-back and
// that mark, what the record shows of the write. The record holds exactly
// what that write put in, or what it found (the write did not get in);
// changed by others since, its count of messages written tells: at least
// the written count, the write got in.
uint32_t SettleWriteBack(uint32_t counted, std::span<const uint8_t> callerRecord) {
  auto it = journal.slots.find(kWriteBackPosition);
  if (it == journal.slots.end()) return counted;
  const Entry& e = journal.entries[it->second];
  if (e.raw[kStateField] != kWriteBack) return counted;
  const uint32_t counts = common::Get32(&e.raw[kWriteBackCounts]);
  if (counted >= counts) return counted;
  const uint32_t now = Crc32(0, callerRecord);
  bool written;
  if (now == common::Get32(&e.raw[kWrittenCrc])) {
    written = true;
  } else if (now == common::Get32(&e.raw[kFoundCrc])) {
    written = false;
  } else {
    const uint32_t wrote = common::Get32(&e.raw[kWrittenMessages]);
    const uint32_t found = common::Get32(&e.raw[kFoundMessages]);
    written = wrote != found && static_cast<int32_t>(MessagesWritten(callerRecord) - wrote) >= 0;
  }
  return written ? counts : counted;
}

}  // namespace

std::string JournalName(const std::string& doorDir, int32_t userNumber) {
  return doorDir + "ZR" + common::LongToText(userNumber) + ".JNL";
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> bytes) {
  // Eight bytes a step (slicing by 8): the whole reply file goes through
  // this once per upload.
  static const std::array<std::array<uint32_t, 256>, 8> table = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
  }();
  crc = ~crc;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const uint32_t low = crc ^ common::Get32(&bytes[i]);
    const uint32_t high = common::Get32(&bytes[i + 4]);
    crc = table[7][low & 0xFF] ^ table[6][(low >> 8) & 0xFF] ^ table[5][(low >> 16) & 0xFF] ^ table[4][low >> 24] ^
          table[3][high & 0xFF] ^ table[2][(high >> 8) & 0xFF] ^ table[1][(high >> 16) & 0xFF] ^ table[0][high >> 24];
  }
  for (; i < bytes.size(); ++i) crc = table[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool OpenJournal(const std::string& doorDir, int32_t userNumber, uint32_t stamp, uint32_t size, uint32_t crc,
                 std::span<const uint8_t> callerRecord) {
  journal = Journal();
  const std::string name = JournalName(doorDir, userNumber);
  console::SetFileName(console::kReplyJournalFile, name);
  platform::File& file = JournalFile();
  std::array<uint8_t, kHeaderSize> header{};
  common::Put32(&header[kStampField], stamp);
  common::Put32(&header[kSizeField], size);
  common::Put32(&header[kUserField], static_cast<uint32_t>(userNumber));
  common::Put32(&header[kFileCrc], crc);
  bool resumed = false;
  const int opened = platform::OpenFile(file, name, platform::Access::ReadWrite, platform::Deny::All);
  if (opened == platform::kDosOk) {
    std::array<uint8_t, kHeaderSize> found{};
    long got = file.ReadAt(0, found);
    if (got < 0) console::FatalFileError(console::kReplyJournalFile, console::VerbRead);
    const uint32_t counted = common::Get32(&found[kCountedEntries]);
    common::Put32(&found[kCountedEntries], 0);
    resumed = got == static_cast<long>(kHeaderSize) && found == header;
    if (resumed) journal.countedEntries = counted;
  } else if (opened != platform::kDosFileNotFound) {
    // Any other failure may hide the record of an earlier import.
    console::FatalFileError(console::kReplyJournalFile, console::VerbOpen);
  }
  if (!resumed) {
    if (platform::CreateFile(file, name, platform::Deny::All) != platform::kDosOk)
      console::FatalFileError(console::kReplyJournalFile, console::VerbCreate);
    Write(0, header);
  } else {
    // A last entry cut short by the end of the earlier run is no entry.
    int64_t bytes = file.Size();
    if (bytes < 0) console::FatalFileError(console::kReplyJournalFile, console::VerbRead);
    size_t entries = static_cast<size_t>((bytes - static_cast<int64_t>(kHeaderSize)) / static_cast<int64_t>(kEntrySize));
    journal.entries.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
      Entry& e = journal.entries[i];
      if (file.ReadAt(EntryAt(i), e.raw) != static_cast<long>(kEntrySize))
        console::FatalFileError(console::kReplyJournalFile, console::VerbRead);
      journal.slots[common::Get32(&e.raw[kPositionField])] = i;
    }
  }
  if (resumed) journal.countedEntries = SettleWriteBack(journal.countedEntries, callerRecord);
  journal.open = true;
  journalOfThisRun = true;
  journalName = name;
  return resumed;
}

EarlierOutcome JournalLookup(const hostdata::MbbsConfig& board, int32_t userNumber, uint32_t headerPosition) {
  EarlierOutcome out;
  if (!Recording()) return out;
  auto it = journal.slots.find(headerPosition);
  if (it == journal.slots.end()) return out;
  const Entry e = journal.entries[it->second];
  out.conference = common::Get16(&e.raw[kConferenceField]);
  out.receiverName = common::GetCounted(&e.raw[kReceiverField], kReceiverLength);
  switch (e.raw[kStateField]) {
    case kCommandDone:
    case kCommandBegun:
      out.what = Earlier::Command;
      out.conference = 0;
      out.receiverName.clear();
      out.outsideDone = e.raw[5] == kCountsOutside ? common::Get32(&e.raw[8]) : UINT32_MAX;
      out.number = common::Get16(&e.raw[12]);
      if (e.raw[5] != kCountsOutside) break;
      // Stopped between a door message's text and the record of its header:
      // the base tells whether the header made it.
      if (e.raw[kNextStep] & kDoorTextStored)
        out.nextDoorMessage = hostdata::FindMessageByText(board, common::Get16(&e.raw[kConferenceField]), common::Get32(&e.raw[kDoorTextOffset]),
                                                          static_cast<int16_t>(userNumber));
      out.nextUploadCopying = (e.raw[kNextStep] & kUploadCopying) != 0;
      if (e.raw[kNextStep] & kUploadRecordWriting) out.nextUploadRecord = common::GetS32(&e.raw[kUploadRecordField]);
      break;
    case kPosted:
      out.what = Earlier::Posted;
      out.number = common::Get16(&e.raw[kNumberField]);
      break;
    case kTextStored:
      // Stopped between the text and the record of the header: the base
      // tells whether the header made it.
      out.number = hostdata::FindMessageByText(board, out.conference, common::Get32(&e.raw[kTextField]),
                                               static_cast<int16_t>(userNumber));
      if (out.number != 0) {
        // It may have been stopped before its answer link.
        hostdata::LinkAnswerIfMissing(board, out.conference, out.number);
        out.what = Earlier::Posted;
        JournalPosted(headerPosition, out.number);
      }
      break;
    default:
      break;
  }
  return out;
}

void JournalTextStored(uint32_t headerPosition, uint16_t conf, uint32_t textOffset, std::string_view receiverName) {
  if (!Recording()) return;
  Entry e;
  common::Put32(&e.raw[kPositionField], headerPosition);
  e.raw[kStateField] = kTextStored;
  common::Put16(&e.raw[kConferenceField], conf);
  common::Put32(&e.raw[kTextField], textOffset);
  common::PutCounted(&e.raw[kReceiverField], kReceiverLength, common::Cut(receiverName, kReceiverLength));
  PutEntry(e);
}

void JournalPosted(uint32_t headerPosition, uint16_t number) {
  if (!Recording()) return;
  auto it = journal.slots.find(headerPosition);
  if (it == journal.slots.end()) return;
  if (journal.postedPending && journal.postedSlot != it->second) FlushPosted();
  Entry& e = journal.entries[it->second];
  e.raw[kStateField] = kPosted;
  common::Put16(&e.raw[kNumberField], number);
  journal.postedPending = true;
  journal.postedSlot = it->second;
}

namespace {

// Marks what the outside command being carried out has done so far.
void MarkNextStep(uint8_t done, uint16_t conf, uint32_t textOffset, int32_t record = -1) {
  if (!Recording() || !journal.commandActive) return;
  auto it = journal.slots.find(journal.commandPosition);
  if (it == journal.slots.end()) return;
  Entry e = journal.entries[it->second];
  if (e.raw[5] != kCountsOutside) return;
  e.raw[kNextStep] |= done;
  if (done == kDoorTextStored) {
    common::Put16(&e.raw[6], conf);
    common::Put32(&e.raw[kDoorTextOffset], textOffset);
  }
  if (done == kUploadRecordWriting) common::Put32(&e.raw[kUploadRecordField], static_cast<uint32_t>(record));
  PutEntry(e);
}

}  // namespace

void JournalDoorTextStored(uint16_t conf, uint32_t textOffset) { MarkNextStep(kDoorTextStored, conf, textOffset); }
void JournalUploadCopying() { MarkNextStep(kUploadCopying, 0, 0); }
void JournalUploadRecord(int32_t number) { MarkNextStep(kUploadRecordWriting, 0, 0, number); }

void JournalCommandBegun(uint32_t headerPosition) {
  journal.commandActive = true;
  journal.commandPosition = headerPosition;
  if (!Recording() || journal.slots.contains(headerPosition)) return;
  Entry e;
  common::Put32(&e.raw[kPositionField], headerPosition);
  e.raw[4] = kCommandBegun;
  e.raw[5] = kCountsOutside;
  PutEntry(e);
}

void JournalCommandStep(uint32_t headerPosition, uint32_t count, uint16_t message) {
  if (!Recording()) return;
  auto it = journal.slots.find(headerPosition);
  if (it == journal.slots.end()) return;
  Entry e = journal.entries[it->second];
  if (e.raw[5] != kCountsOutside || count <= common::Get32(&e.raw[8])) return;
  common::Put32(&e.raw[8], count);
  if (message != 0) common::Put16(&e.raw[12], message);
  e.raw[kNextStep] = 0;
  PutEntry(e);
}

void JournalCommand(uint32_t headerPosition) {
  journal.commandActive = false;
  if (!Recording()) return;
  auto it = journal.slots.find(headerPosition);
  Entry e;
  if (it != journal.slots.end()) {
    e = journal.entries[it->second];
  } else {
    common::Put32(&e.raw[kPositionField], headerPosition);
    e.raw[5] = kCountsOutside;
  }
  if (e.raw[4] == kCommandDone) return;
  e.raw[4] = kCommandDone;
  PutEntry(e);
}

void ResetJournal() {
  journal = Journal();
  journalOfThisRun = false;
  entriesOfThisRun = 0;
  writeBackSlot = 0;
  journalName.clear();
}

bool CountedBefore(uint32_t headerPosition) {
  auto it = journal.slots.find(headerPosition);
  return it != journal.slots.end() && it->second < journal.countedEntries;
}

void JournalCallerRecordWriting(std::span<const uint8_t> found, std::span<const uint8_t> written) {
  if (!journalOfThisRun || journalName.empty()) return;
  platform::File file;
  if (platform::OpenFile(file, journalName, platform::Access::ReadWrite, platform::Deny::All) != platform::kDosOk)
    console::FatalFileError(console::kReplyJournalFile, console::VerbOpen);
  Entry e;
  common::Put32(&e.raw[kPositionField], kWriteBackPosition);
  e.raw[kStateField] = kWriteBack;
  common::Put32(&e.raw[kWriteBackCounts], entriesOfThisRun);
  common::Put32(&e.raw[kWrittenCrc], Crc32(0, written));
  common::Put32(&e.raw[kFoundCrc], Crc32(0, found));
  common::Put32(&e.raw[kWrittenMessages], MessagesWritten(written));
  common::Put32(&e.raw[kFoundMessages], MessagesWritten(found));
  // Without this entry the write must not go ahead: a run cut off after it
  // would count the packet's replies a second time.
  if (!file.WriteAt(EntryAt(writeBackSlot), e.raw)) console::FatalFileError(console::kReplyJournalFile, console::VerbWrite);
}

void JournalCallerRecordWritten(const std::string& doorDir, int32_t userNumber) {
  if (!journalOfThisRun) return;
  platform::File file;
  if (platform::OpenFile(file, JournalName(doorDir, userNumber), platform::Access::ReadWrite, platform::Deny::All) !=
      platform::kDosOk)
    return;
  // A mark that cannot be written ends nothing: the door record with the
  // packet's stamp comes next, and once it is written no import of this
  // packet will read the mark.
  uint8_t counted[4];
  common::Put32(counted, entriesOfThisRun);
  file.WriteAt(kCountedEntries, counted);
}

void CloseJournal() {
  if (Recording()) FlushPosted();
  console::CloseHostFile(console::kReplyJournalFile);
  entriesOfThisRun = static_cast<uint32_t>(journal.entries.size());
  auto it = journal.slots.find(kWriteBackPosition);
  writeBackSlot = it != journal.slots.end() ? it->second : journal.entries.size();
  journal = Journal();
}

void RemoveJournal(const std::string& doorDir, int32_t userNumber) {
  if (journalOfThisRun) platform::RemoveFile(JournalName(doorDir, userNumber));
  journalOfThisRun = false;
}

}  // namespace zelk::rep
