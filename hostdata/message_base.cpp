#include "hostdata/message_base.h"

#include <algorithm>
#include <random>
#include <vector>

#include "common/text.h"
#include "console/host_files.h"
#include "console/line.h"
#include "console/output.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace zelk::hostdata {

using console::FatalFileError;
using console::FatalSystemError;

// ---------------------------------------------------------------------------
// The 6-byte real.

Real48 EncodeReal48(uint64_t value) {
  Real48 r{};
  if (value == 0) return r;
  int e = 63;
  while (!(value >> e)) --e;  // value = 1.m * 2^e
  uint64_t below = value - (uint64_t{1} << e);
  // The 39 mantissa bits below the leading 1; lower bits beyond 2^39 are
  // dropped, as the format holds no more.
  uint64_t mantissa = e <= 39 ? below << (39 - e) : below >> (e - 39);
  r[0] = static_cast<uint8_t>(e + 129);
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<uint8_t>(mantissa >> (8 * i));
  r[5] &= 0x7F;  // sign: positive
  return r;
}

uint64_t DecodeReal48(const uint8_t* p) {
  if (p[0] == 0) return 0;
  if (p[5] & 0x80) return 0;  // negative: no offset
  uint64_t mantissa = 0;
  for (int i = 0; i < 5; ++i) mantissa |= static_cast<uint64_t>(p[1 + i]) << (8 * i);
  mantissa &= (uint64_t{1} << 39) - 1;
  uint64_t full = (uint64_t{1} << 39) | mantissa;  // 1.m * 2^39
  int e = static_cast<int>(p[0]) - 129;
  if (e < 0) return 0;
  if (e <= 39) return full >> (39 - e);
  if (e - 39 >= 24) return UINT64_MAX;
  return full << (e - 39);
}

uint32_t MessageHeader::TextOffset() const {
  uint64_t v = DecodeReal48(&raw[msg::kTextOffset]);
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

void MessageHeader::SetTextOffset(uint32_t offset) {
  Real48 r = EncodeReal48(offset);
  std::copy(r.begin(), r.end(), raw.begin() + msg::kTextOffset);
}

// ---------------------------------------------------------------------------
// File names.

std::string MessageFileName(const MbbsConfig& board, MessageFile file, int conf) {
  static constexpr const char* kPrefix[] = {"MINDEX.", "MESSAGE.", "MTEXT."};
  return board.DataPath() + kPrefix[static_cast<int>(file)] + common::ZeroPad(conf, 2);
}

void NameMessageFiles(const MbbsConfig& board, int conf) {
  console::SetFileName(console::kMindexFile, MessageFileName(board, MessageFile::Index, conf));
  console::SetFileName(console::kMessageFile, MessageFileName(board, MessageFile::Headers, conf));
  console::SetFileName(console::kMtextFile, MessageFileName(board, MessageFile::Texts, conf));
  console::SetFileName(console::kMessageSecondFile, MessageFileName(board, MessageFile::Headers, conf));
}

namespace {

constexpr size_t kEntryBlock = 4096;

uint16_t ReadEntry(const platform::File& index, int64_t i) {
  uint8_t b[2];
  if (index.ReadAt(static_cast<uint64_t>(i) * 2, b) != 2) FatalFileError(console::kMindexFile, console::VerbRead);
  return common::Get16(b);
}

enum : int32_t { kNotFound = -1, kBroken = -2 };

// The search of an index of n entries: the position of the first entry of
// at least number, kNotFound, or kBroken when the last number is below the
// entry count. Numbers ascend without repeats, so no entry before
// n - (last - number + 1) can hold the number.
int32_t SearchIndex(const platform::File& index, int64_t n, uint16_t number) {
  if (n <= 0) return kNotFound;
  uint16_t last = ReadEntry(index, n - 1);
  if (static_cast<uint32_t>(last) < static_cast<uint64_t>(n)) return kBroken;
  uint16_t span = static_cast<uint16_t>(last - number + 1);
  int64_t s = std::max<int64_t>(0, n - span);
  std::vector<uint8_t> block;
  for (int64_t base = s; base < n;) {
    size_t count = static_cast<size_t>(std::min<int64_t>(n - base, kEntryBlock));
    block.resize(count * 2);
    long got = index.ReadAt(static_cast<uint64_t>(base) * 2, block);
    if (got < static_cast<long>(block.size())) FatalFileError(console::kMindexFile, console::VerbRead);
    for (size_t i = 0; i < count; ++i)
      if (common::Get16(&block[2 * i]) >= number) return static_cast<int32_t>(base + static_cast<int64_t>(i));
    base += static_cast<int64_t>(count);
  }
  return kNotFound;
}

int64_t EntryCount(const platform::File& index) {
  int64_t size = index.Size();
  if (size < 0) FatalFileError(console::kMindexFile, console::VerbRead);
  return size / 2;
}

void ReportBrokenIndex(const MbbsConfig& board, int conf) {
  std::string name = board.ConferenceName(conf);
  console::WriteAudit("Conf " + name + " has errors. Pack conference now!");
  console::PutLine(console::Colored(12, "[Error in conference " + name + "! Please notify SysOp]"));
}

void OpenShared(const MbbsConfig& board, int number, int conf) {
  NameMessageFiles(board, conf);
  if (!console::OpenHostFile(number, console::ModeShared)) FatalFileError(number, console::VerbOpen);
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers.

int32_t FindMessage(const MbbsConfig& board, uint16_t number, int conf) {
  OpenShared(board, console::kMindexFile, conf);
  int32_t result;
  {
    console::HostFileCloser closer(console::kMindexFile);
    const platform::File& index = console::HostFile(console::kMindexFile);
    result = SearchIndex(index, EntryCount(index), number);
  }
  if (result == kBroken) {
    ReportBrokenIndex(board, conf);
    return -1;
  }
  return result;
}

MessageRange GetMessageRange(const MbbsConfig& board, int conf) {
  OpenShared(board, console::kMindexFile, conf);
  console::HostFileCloser closer(console::kMindexFile);
  const platform::File& index = console::HostFile(console::kMindexFile);
  MessageRange range;
  int64_t n = EntryCount(index);
  if (n > 0) {
    range.first = ReadEntry(index, 0);
    range.last = ReadEntry(index, n - 1);
  }
  range.count = static_cast<int32_t>(n);
  return range;
}

bool ConferenceFull(const MbbsConfig& board, int conf) {
  MessageRange range = GetMessageRange(board, conf);
  return range.count > 0 && range.last >= kHighestMessageNumber;
}

MessageHeader ReadMessageHeader(const MbbsConfig& board, uint32_t position, int conf) {
  OpenShared(board, console::kMessageFile, conf);
  console::HostFileCloser closer(console::kMessageFile);
  MessageHeader h;
  if (console::HostFile(console::kMessageFile).ReadAt(uint64_t{position} * kMessageHeaderSize, h.raw) !=
      static_cast<long>(kMessageHeaderSize))
    FatalFileError(console::kMessageFile, console::VerbRead);
  return h;
}

uint16_t FindMessageByText(const MbbsConfig& board, int conf, uint32_t textOffset, int16_t fromUser) {
  int64_t n;
  {
    OpenShared(board, console::kMindexFile, conf);
    console::HostFileCloser closer(console::kMindexFile);
    n = EntryCount(console::HostFile(console::kMindexFile));
  }
  OpenShared(board, console::kMessageFile, conf);
  console::HostFileCloser closer(console::kMessageFile);
  const platform::File& headers = console::HostFile(console::kMessageFile);
  // Newest first: the message looked for is as a rule among the last ones.
  constexpr int64_t kHeadersPerRead = 256;
  std::vector<uint8_t> block;
  for (int64_t end = n; end > 0;) {
    const int64_t start = std::max<int64_t>(0, end - kHeadersPerRead);
    block.resize(static_cast<size_t>(end - start) * kMessageHeaderSize);
    if (headers.ReadAt(static_cast<uint64_t>(start) * kMessageHeaderSize, block) != static_cast<long>(block.size()))
      FatalFileError(console::kMessageFile, console::VerbRead);
    for (int64_t i = end - start - 1; i >= 0; --i) {
      MessageHeader h;
      std::copy_n(block.data() + static_cast<size_t>(i) * kMessageHeaderSize, kMessageHeaderSize, h.raw.data());
      if (h.TextOffset() == textOffset && h.FromUser() == fromUser) return h.Number();
    }
    end = start;
  }
  return 0;
}

size_t ReadMessageText(const MbbsConfig& board, int conf, uint32_t offset, std::span<uint8_t> text) {
  OpenShared(board, console::kMtextFile, conf);
  console::HostFileCloser closer(console::kMtextFile);
  long got = console::HostFile(console::kMtextFile).ReadAt(offset, text);
  if (got < 0) FatalFileError(console::kMtextFile, console::VerbRead);
  return static_cast<size_t>(got);
}

// ---------------------------------------------------------------------------
// Writers.

uint32_t AppendMessageText(const MbbsConfig& board, int conf, std::span<const uint8_t> text) {
  NameMessageFiles(board, conf);
  if (!console::OpenHostFile(console::kMtextFile, console::ModeExclusive))
    FatalFileError(console::kMtextFile, console::VerbOpen);
  console::HostFileCloser closer(console::kMtextFile);
  const platform::File& file = console::HostFile(console::kMtextFile);
  int64_t size = file.Size();
  if (size < 0) FatalFileError(console::kMtextFile, console::VerbRead);
  if (!file.WriteAt(static_cast<uint64_t>(size), text)) FatalFileError(console::kMtextFile, console::VerbWrite);
  return static_cast<uint32_t>(size);
}

namespace {

constexpr int kLockAttempts = 80;

int LockPause() {
  static std::mt19937 random{std::random_device{}()};
  return 400 + static_cast<int>(random() % 100);
}

// Both halves of the append lock, held until the scope ends.
struct AppendLock {
  platform::File index;
  platform::File headers;
};

// Takes MINDEX.<conf> and then MESSAGE.<conf> for exclusive use. A half
// that another process holds makes the writer let go of what it has, pause
// 400..499 ms and start over: at most 80 times, and from the second time on
// only while no lost carrier ends the run.
void TakeAppendLock(const MbbsConfig& board, int conf, AppendLock& lock) {
  std::string indexName = MessageFileName(board, MessageFile::Index, conf);
  std::string headerName = MessageFileName(board, MessageFile::Headers, conf);
  for (int attempt = 1;; ++attempt) {
    int rc = platform::OpenFile(lock.index, indexName, platform::Access::ReadWrite, platform::Deny::All);
    if (rc == platform::kDosOk) {
      rc = platform::OpenFile(lock.headers, headerName, platform::Access::ReadWrite, platform::Deny::All);
      if (rc == platform::kDosOk) return;
      lock.index.Close();
    }
    if ((rc != platform::kDosTooManyOpen && rc != platform::kDosAccessDenied) ||
        (rc == platform::kDosAccessDenied && !platform::OpenRefusedBySharing()))
      FatalFileError(console::kMindexFile, console::VerbOpen);
    if (attempt > kLockAttempts) FatalFileError(console::kMindexFile, console::VerbOpen);
    if (attempt >= 2 && console::CarrierLostEndsRun()) FatalSystemError(console::kCarrierLost);
    platform::GiveUpTimeSlice();
    platform::SleepMilliseconds(LockPause());
  }
}

MessageHeader ReadLockedHeader(const platform::File& headers, int64_t position) {
  MessageHeader h;
  if (headers.ReadAt(static_cast<uint64_t>(position) * kMessageHeaderSize, h.raw) !=
      static_cast<long>(kMessageHeaderSize))
    FatalFileError(console::kMessageFile, console::VerbRead);
  return h;
}

void WriteLockedHeader(const platform::File& headers, int64_t position, const MessageHeader& h) {
  if (!headers.WriteAt(static_cast<uint64_t>(position) * kMessageHeaderSize, h.raw))
    FatalFileError(console::kMessageFile, console::VerbWrite);
}

// The header of message number among the first n entries, with its
// position; false when that message is not (or no longer) there. Numbers
// are unsigned; the links hold them in signed fields, -1 meaning none.
bool FindLockedHeader(const AppendLock& lock, int64_t n, int16_t link, MessageHeader& h, int64_t& position) {
  uint16_t number = static_cast<uint16_t>(link);
  if (number == 0 || number == 0xFFFF) return false;
  int32_t p = SearchIndex(lock.index, n, number);
  if (p < 0) return false;
  h = ReadLockedHeader(lock.headers, p);
  position = p;
  return h.Number() == number;
}

// Links the new message into the answer chain of its parent: the parent's
// FirstReply, then its own NextReply, then the NextReply of each answer in
// turn. A link naming a message that is gone ends the chain there: the new
// message takes the place of the dangling link. A chain that runs in a
// circle is left alone.
void LinkAnswer(const AppendLock& lock, int64_t n, int16_t parentLink, uint16_t number) {
  MessageHeader h;
  int64_t position = 0;
  if (!FindLockedHeader(lock, n, parentLink, h, position)) return;
  int16_t link = static_cast<int16_t>(number);
  if (h.NextReply() == kNoLink) {
    if (h.FirstReply() == kNoLink)
      h.SetFirstReply(link);
    else
      h.SetNextReply(link);
    WriteLockedHeader(lock.headers, position, h);
    return;
  }
  for (int64_t steps = 0; steps <= n; ++steps) {
    MessageHeader next;
    int64_t nextPosition = 0;
    if (FindLockedHeader(lock, n, h.NextReply(), next, nextPosition)) {
      h = next;
      position = nextPosition;
      if (h.NextReply() != kNoLink) continue;
    }
    h.SetNextReply(link);
    WriteLockedHeader(lock.headers, position, h);
    return;
  }
}

}  // namespace

uint16_t AppendMessageHeader(const MbbsConfig& board, int conf, MessageHeader& header) {
  AppendLock lock;
  TakeAppendLock(board, conf, lock);

  int64_t n = EntryCount(lock.index);
  const uint16_t last = n > 0 ? static_cast<uint16_t>(ReadEntry(lock.index, n - 1)) : 0;
  if (last >= kHighestMessageNumber) return 0;
  const uint16_t number = static_cast<uint16_t>(last + 1);
  header.SetNumber(number);

  int64_t headerSize = lock.headers.Size();
  if (headerSize < 0) FatalFileError(console::kMessageFile, console::VerbRead);
  if (headerSize / static_cast<int64_t>(kMessageHeaderSize) < n) FatalSystemError(console::kIntegrityBroken);

  // Header first, index entry second: a writer stopped in between leaves a
  // record beyond the index, which the next append replaces.
  WriteLockedHeader(lock.headers, n, header);
  uint8_t entry[2];
  common::Put16(entry, number);
  if (!lock.index.WriteAt(static_cast<uint64_t>(n) * 2, entry))
    FatalFileError(console::kMindexFile, console::VerbWrite);

  // The link is made from the parent as it is now, before anyone else can
  // append: two answers to one message never see the same chain end.
  if (header.ReplyTo() != kNoLink) LinkAnswer(lock, n, header.ReplyTo(), number);
  return number;
}

void LinkAnswerIfMissing(const MbbsConfig& board, int conf, uint16_t number) {
  AppendLock lock;
  TakeAppendLock(board, conf, lock);
  const int64_t n = EntryCount(lock.index);
  MessageHeader answer;
  int64_t at = 0;
  if (!FindLockedHeader(lock, n, static_cast<int16_t>(number), answer, at) || answer.ReplyTo() == kNoLink) return;
  MessageHeader h;
  int64_t position = 0;
  if (!FindLockedHeader(lock, n, answer.ReplyTo(), h, position)) return;
  // The chain as LinkAnswer builds it (the parent's FirstReply, its
  // NextReply, then each answer's NextReply): is the answer in it already?
  if (h.FirstReply() != kNoLink && static_cast<uint16_t>(h.FirstReply()) == number) return;
  int16_t link = h.NextReply();
  for (int64_t steps = 0; link != kNoLink && steps <= n; ++steps) {
    if (static_cast<uint16_t>(link) == number) return;
    MessageHeader next;
    int64_t nextPosition = 0;
    if (!FindLockedHeader(lock, n, link, next, nextPosition)) break;
    link = next.NextReply();
  }
  LinkAnswer(lock, n, answer.ReplyTo(), number);
}

bool MarkMessageReceived(const MbbsConfig& board, int conf, uint32_t position, uint16_t number) {
  platform::File file;
  if (platform::OpenFile(file, MessageFileName(board, MessageFile::Headers, conf), platform::Access::ReadWrite,
                         platform::Deny::Write) != platform::kDosOk)
    return false;
  uint8_t b[2];
  uint64_t at = uint64_t{position} * kMessageHeaderSize;
  if (file.ReadAt(at, b) != 2 || common::Get16(b) != number) return false;
  const uint8_t mark = 1;
  return file.WriteAt(at + msg::kReceived, std::span<const uint8_t>(&mark, 1));
}

}  // namespace zelk::hostdata
