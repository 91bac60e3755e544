/*
 * Gathers a caller's new messages conference by conference and writes them as QWK blocks to
 * MESSAGES.DAT, with index entries beside it. GrabMessages finds where each conference's new
 * messages start; GrabConference reads their headers in blocks and hands the wanted ones to
 * PutMessage. There the text comes in through TextWindow, is edited in place as counted lines,
 * converted to marked lines, padded and sent out through PacketOutput. One Grab object carries
 * buffers and totals across conferences, while ctx.packet holds the message count and the created
 * flag. The control files come last because they need the final count.
 */
#include "qwk/grab.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "console/host_files.h"
#include "console/line.h"
#include "console/output.h"
#include "hostdata/conferences.h"
#include "hostdata/door_user.h"
#include "hostdata/message_base.h"
#include "hostdata/space_monitor.h"
#include "hostdata/user_base.h"
#include "platform/screen.h"
#include "qwk/control_files.h"
#include "qwk/index_files.h"
#include "qwk/pointer_file.h"
#include "session/session_context.h"

namespace zelk::qwk {

namespace {

// Inserts a counted line at position at; false when it does not fit.
bool InsertLineAt(std::span<uint8_t> text, size_t& length, size_t at, std::string_view line) {
  // The length byte in front of a line counts no higher than 255, so a longer line is cut here.
  line = line.substr(0, 255);
  size_t need = line.size() + 1;
  // The room is checked before a byte moves, so a refused line leaves text and length as they
  // were.
  if (length + need > text.size()) return false;
  // The tail may overlap its new place, which memmove allows and memcpy does not. at must not
  // exceed length, or the unsigned tail size wraps.
  std::memmove(text.data() + at + need, text.data() + at, length - at);
  text[at] = static_cast<uint8_t>(line.size());
  std::memcpy(text.data() + at + 1, line.data(), line.size());
  length += need;
  return true;
}

void RemoveBytes(std::span<uint8_t> text, size_t& length, size_t at, size_t count) {
  // A count that runs past the end is cut to the bytes left after at; at itself must lie within
  // length, since the subtraction is unsigned.
  count = std::min(count, length - at);
  std::memmove(text.data() + at, text.data() + at + count, length - at - count);
  length -= count;
}

// The kludge starts of the extended name and subject lines.
const std::string kToKludge = "\xFF@TO     :";
const std::string kFromKludge = "\xFF@FROM   :";
const std::string kSubjectKludge = "\xFF@SUBJECT:";

// Longest name a kludge line can carry: a counted line holds 255 characters,
// the kludge start takes 10 of them and the closing blank one.
constexpr size_t kMaxKludgeName = 255 - 10 - 1;

// A kludge line: its start, the value and a blank. Readers that take the
// line's last character for a status character (the common layout of
// extended header lines) keep the whole value; those that take the rest of
// the line get the value and a trailing blank.
std::string KludgeLine(const std::string& start, const std::string& value) {
  // A 30-character name gives 10 + 30 + 1 = 41 characters; one at the limit gives 10 + 244 + 1 =
  // 255, which still fits a length byte.
  return start + value.substr(0, kMaxKludgeName) + " ";
}

}  // namespace

// Compacts in one pass with two cursors: r visits the lines and w is the end of those kept. w
// never passes r, so a move cannot overwrite a line that is still to be visited.
void DropHiddenLines(std::span<uint8_t> text, size_t& length) {
  size_t r = 0, w = 0;
  while (r < length) {
    // A last line whose length byte promises more than is left is cut to the rest: a byte of 10
    // with 4 bytes remaining gives a size of 4, length byte included.
    size_t lineSize = std::min<size_t>(1 + text[r], length - r);
    // An empty line has no first character. Without the two tests in front, the next line's length
    // byte or a byte past the text would be compared with the mark.
    bool hidden = text[r] != 0 && lineSize > 1 && text[r + 1] == hostdata::kHiddenLine;
    if (!hidden) {
      if (w != r) std::memmove(text.data() + w, text.data() + r, lineSize);
      w += lineSize;
    }
    r += lineSize;
  }
  length = w;
}

// Walks the marked name lines at the top of the text. Each one overrides the name in the header
// block; a short name's line is then removed, a long one's is rewritten as a kludge line. p ends
// behind the rewritten lines, and that is where the long values from names are inserted.
void ExtendHeaderLines(std::span<uint8_t> text, const FullNames& names, size_t& length, QwkHeader& block) {
  size_t p = 0;
  bool senderLineSeen = false, receiverLineSeen = false;
  // A usable name line has its mark and at least one more character and lies wholly inside length.
  // The first line that fails this ends the walk, so a name line further down stays ordinary text.
  while (p < length && text[p] >= 2 && p + 1 + text[p] <= length &&
         (text[p + 1] == hostdata::kReceiverNameLine || text[p + 1] == hostdata::kSenderNameLine)) {
    bool receiver = text[p + 1] == hostdata::kReceiverNameLine;
    size_t lineLength = text[p];
    std::string name(reinterpret_cast<const char*>(text.data() + p + 2), lineLength - 1);
    if (receiver) {
      block.SetReceiver(name);
      receiverLineSeen = true;
    } else {
      block.SetSender(name);
      senderLineSeen = true;
    }
    if (name.size() > qwkhdr::kNameWidth) {
      // The line stays as a kludge line: its mark becomes the kludge start
      // and the whole name goes on.
      std::string line = KludgeLine(receiver ? kToKludge : kFromKludge, name);
      size_t oldSize = lineLength + 1;
      size_t newSize = line.size() + 1;
      // A 30-character name needs 42 bytes in place of 32, so the text may outgrow its room. If it
      // would, the line is removed below and only the header's cut name remains.
      if (length - oldSize + newSize <= text.size()) {
        std::memmove(text.data() + p + newSize, text.data() + p + oldSize, length - p - oldSize);
        text[p] = static_cast<uint8_t>(line.size());
        std::memcpy(text.data() + p + 1, line.data(), line.size());
        length = length - oldSize + newSize;
        p += newSize;
        continue;
      }
    }
    RemoveBytes(text, length, p, lineLength + 1);
  }
  // The three inserts share the position p, so each pushes the earlier ones down: subject first
  // and receiver last gives receiver, sender, subject from top to bottom.
  if (names.subject.size() > qwkhdr::kNameWidth)
    InsertLineAt(text, length, p, KludgeLine(kSubjectKludge, names.subject));
  // Once a name line has supplied the sender, the name from the user file goes in as a plain
  // "From: " line instead of a second kludge line. The receiver below follows the same rule.
  if (names.sender.size() > qwkhdr::kNameWidth)
    InsertLineAt(text, length, p, senderLineSeen ? "From: " + names.sender : KludgeLine(kFromKludge, names.sender));
  if (names.receiver.size() > qwkhdr::kNameWidth)
    InsertLineAt(text, length, p, receiverLineSeen ? "To: " + names.receiver : KludgeLine(kToKludge, names.receiver));
}

// Name lines are taken from the top and removed one by one, so the line under test is always at
// offset 0. Their names replace those from the user file, and the length test afterwards looks at
// the replacement.
void ExtendQwkeLines(std::span<uint8_t> text, const FullNames& names, size_t& length, QwkHeader& block) {
  std::string receiver = names.receiver, sender = names.sender;
  while (length >= 3 && text[0] >= 2 && size_t{1} + text[0] <= length &&
         (text[1] == hostdata::kReceiverNameLine || text[1] == hostdata::kSenderNameLine)) {
    std::string name(reinterpret_cast<const char*>(text.data() + 2), text[0] - 1u);
    if (text[1] == hostdata::kReceiverNameLine) {
      block.SetReceiver(name);
      receiver = name;
    } else {
      block.SetSender(name);
      sender = name;
    }
    // text[0] is read for the count before the call moves anything, so the size is still that of
    // the line being removed.
    RemoveBytes(text, length, 0, size_t{1} + text[0]);
  }
  size_t at = 0;
  auto put = [&](const std::string& line) {
    // at moves only past a line that went in, which keeps the lines in calling order and lets a
    // later, shorter one still find room. The 255 matches the cut InsertLineAt makes.
    if (InsertLineAt(text, length, at, line)) at += 1 + std::min<size_t>(line.size(), 255);
  };
  if (receiver.size() > qwkhdr::kNameWidth) put("To: " + receiver);
  if (sender.size() > qwkhdr::kNameWidth) put("From: " + sender);
  if (names.subject.size() > qwkhdr::kNameWidth) put("Subject: " + names.subject);
  // The separating empty line is added only when a line was put on top; otherwise the message text
  // starts at once.
  if (at > 0) put("");
}

// Works in place because a length byte and a line end mark both take one byte. The lines "Hi", ""
// and "Bye" are 2 H i 0 3 B y e; they become mark H i mark mark B y e, and without the first mark
// 7 of the 8 bytes remain. No counted-line function may touch the text afterwards.
void ConvertText(std::span<uint8_t> text, size_t& length) {
  const size_t size = length;  // a local, so the loops below vectorise
  if (size == 0) return;
  uint8_t* t = text.data();
  // Every line's length byte becomes the line end mark.
  for (size_t p = 0; p < size;) {
    // The length has to be saved before the mark overwrites it, or the step to the next line is
    // lost.
    size_t n = t[p];
    t[p] = kQwkLineEnd;
    p += n + 1;
  }
  // Control characters become blanks; with a translation in force every
  // byte but the line end mark goes through it.
  const common::TranslationBytes* table = common::ActiveTranslation();
  if (!table) {
    for (size_t i = 0; i < size; ++i) t[i] = t[i] < 0x20 ? uint8_t{' '} : t[i];
  } else {
    std::array<uint8_t, 256> map;
    // Blanking and translation are folded into one table, so each byte needs a single lookup. A
    // control character gets whatever the translation makes of a blank.
    for (int b = 0; b < 256; ++b) map[static_cast<size_t>(b)] = (*table)[b < 0x20 ? ' ' : b];
    // The marks are already in the text at this point, and translating them would join the lines.
    map[kQwkLineEnd] = kQwkLineEnd;
    for (size_t i = 0; i < size; ++i) t[i] = map[t[i]];
  }
  // The first line's mark goes: every line is followed by one but the last.
  std::memmove(t, t + 1, size - 1);
  length = size - 1;
}

// ---------------------------------------------------------------------------
// The header block and MESSAGES.DAT.

namespace {

using console::Colored;
using session::ctx;

constexpr size_t kHeadersPerRead = 200;

std::string Bullet() { return std::string(1, ctx.bulletChar); }

// A user's name for a header: the alias in an alias conference. Numbers
// that name no user record give an empty name; one beyond the end of the
// user file is a damaged header, told by damaged.
std::string HeaderName(int16_t user, bool alias, bool& damaged) {
  if (user < 0) return "";
  std::optional<std::string> name = hostdata::StoredUserName(*ctx.board, ctx.lookup, user, alias);
  // The flag is only ever raised here, so one variable can collect the result of both the receiver
  // and the sender lookup.
  if (!name) damaged = true;
  return name.value_or("");
}

}  // namespace

void BuildQwkHeader(uint16_t conf, uint16_t packetNumber, uint8_t conferenceType,
                    const hostdata::MessageHeader& header, QwkHeader& block, FullNames& names) {
  block = BlankQwkHeader();
  // Privacy is tested first: a private message shows '*' whether or not it was received, and '-'
  // is left for received public ones.
  block.SetStatus(header.Privacy() != hostdata::kPublic ? '*' : header.Received() != 0 ? '-' : ' ');
  block.SetNumber(header.Number());
  common::Stamp written = header.Written();
  block.SetWritten(written.data());
  bool alias = (conferenceType & hostdata::kConfAlias) != 0;
  bool damaged = false;
  // The -1 for everybody must be caught here, since HeaderName turns any negative number into an
  // empty name.
  names.receiver = header.ToUser() == -1 ? std::string("All") : HeaderName(header.ToUser(), alias, damaged);
  names.sender = HeaderName(header.FromUser(), alias, damaged);
  // A missing user does not stop the message; it goes out with an empty name and leaves a line in
  // the audit log.
  if (damaged)
    console::WriteAudit("Conf " + hostdata::ConferenceName(*ctx.board, conf) + " msg " + common::LongToText(header.Number()) +
                        " names no such user");
  names.subject = header.Subject();
  block.SetReceiver(names.receiver);
  block.SetSender(names.sender);
  block.SetSubject(names.subject);
  // A stored -1 becomes 0xFFFF as an unsigned number and is written as reference 0; other values
  // pass unchanged.
  uint16_t replyTo = static_cast<uint16_t>(header.ReplyTo());
  block.SetReference(replyTo == 0xFFFF ? 0u : replyTo);
  block.SetConference(conf);
  block.SetPacketNumber(packetNumber);
}

// Leaves the new file open and positioned behind its first block, so messages can be appended
// without opening it again.
void CreateMessagesDat() {
  std::string path = ctx.qwkDir + kMessagesDatName;
  console::SetFileName(console::kPacketFile, path);
  platform::File& file = console::HostFile(console::kPacketFile);
  if (platform::CreateFile(file, path, platform::Deny::Write) != platform::kDosOk)
    console::FatalFileError(console::kPacketFile, console::VerbCreate);
  std::array<uint8_t, kBlockSize> first;
  common::FitText(kProducedBy, first.data(), first.size());
  if (!file.Write(std::span<const uint8_t>(first.data(), first.size())))
    console::FatalFileError(console::kPacketFile, console::VerbWrite);
  // Set only after the first block is written. From then on OpenMessagesDat appends to the file
  // instead of creating it, and GrabMessages does not create one at the end.
  ctx.packet.packetCreated = true;
}

uint64_t OpenMessagesDat() {
  if (!ctx.packet.packetCreated) {
    CreateMessagesDat();
    // A new file holds exactly its first block, so its size is known without asking.
    return kBlockSize;
  }
  std::string path = ctx.qwkDir + kMessagesDatName;
  console::SetFileName(console::kPacketFile, path);
  platform::File& file = console::HostFile(console::kPacketFile);
  if (platform::OpenFile(file, path, platform::Access::ReadWrite, platform::Deny::Write) != platform::kDosOk ||
      !file.SeekEnd())
    console::FatalFileError(console::kPacketFile, console::VerbOpen);
  int64_t size = file.Size();
  // A negative size means the query failed; it must be caught before the cast makes it a huge
  // unsigned number.
  if (size < 0) console::FatalFileError(console::kPacketFile, console::VerbOpen);
  return static_cast<uint64_t>(size);
}

void GrabStatistics(uint32_t messages, uint16_t forYou) {
  console::PutLine(Colored(15, "Statistics This Session"));
  console::PutText(Colored(10, Bullet() + " "));
  console::PutText(Colored(14, "Messages Dumped        : "));
  console::PutLine(Colored(3, common::SpacePad(static_cast<int32_t>(messages), 5)));
  console::PutText(Colored(10, Bullet() + " "));
  console::PutText(Colored(14, "Messages For You       : "));
  console::PutLine(Colored(3, common::SpacePad(forYou, 5)));
  console::PutLine("");
}

// ---------------------------------------------------------------------------
// The grab.

namespace {

enum class BreakReason { None, UserAbort, BbsLimit, CallerLimit, OutOfSpace };

// The working buffers of the grab: 200 message headers, the text with room
// for the header block in front of it (so a message goes out in one write),
// and the index entries of one conference.
struct GrabBuffers {
  std::vector<uint8_t> headers;
  std::vector<uint8_t> message;
  std::vector<uint8_t> index;
  size_t indexCount = 0;

  // The text starts one block into message, so the finished header can be copied in front of it
  // without moving the text.
  std::span<uint8_t> Text() { return std::span<uint8_t>(message).subspan(kBlockSize); }
};

template <typename T>
void Reserve(T& buffer, size_t size) {
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    console::FatalSystemError(console::kNotEnoughMemory);
  }
}

// The meter of the conference line: a 28-cell bar drawn on the screens only.
struct GrabMeter {
  // Bar cells per scanned header. With 56 headers to scan it is 0.5, so the third one gives 1.5,
  // which rounds to 2 cells.
  double step = 0;
  long drawn = 0;

  void Start(int conf) {
    std::string name = common::PadRight(hostdata::ConferenceName(*ctx.board, conf), 25);
    console::PutText(Colored(10, Bullet() + " "));
    console::PutText(Colored(14, name));
    console::ShowDrawing(Colored(10, "  \xDB"));
    // The carriage return brings the cursor back to the start of the line; bullet and name are
    // then drawn again to reach the bar's first cell, where the bar's head replaces the block
    // character.
    console::ShowDrawing(Colored(12, ctx.separatorLine.substr(0, 28) + "\r"));
    console::ShowDrawing(Colored(10, Bullet() + " "));
    console::ShowDrawing(Colored(14, name));
    console::ShowDrawing(Colored(10, std::string("  ") + ctx.barChar));
  }

  void Advance(long scanned) {
    long cells = std::lrint(step * static_cast<double>(scanned));  // halves to even
    if (cells <= drawn) return;
    // The backspace steps onto the old head, separators fill the cells gained, and the head is
    // drawn again behind them. This needs the cursor to be just right of the head, which is where
    // the blank and backspace below leave it.
    std::string bar(1, '\b');
    bar.append(ctx.separatorLine, 0, static_cast<size_t>(cells - drawn));
    bar += ctx.barChar;
    console::ShowDrawing(Colored(10, bar));
    console::ShowDrawing(Colored(0, " \b"));
    console::SetColor(10);
    drawn = cells;
  }
};

bool WantsIndexFiles() { return (WantedFileTypes() & hostdata::kTypeIndexFiles) != 0; }

void AppendToMessagesDat(const uint8_t* data, size_t size) {
  if (!console::HostFile(console::kPacketFile).Write(std::span<const uint8_t>(data, size)))
    console::FatalFileError(console::kPacketFile, console::VerbWrite);
}

constexpr size_t kWindowSize = 256 * 1024;

// MESSAGES.DAT output gathered into large writes.
struct PacketOutput {
  std::vector<uint8_t> buffer;
  size_t used = 0;

  void Append(const uint8_t* data, size_t size) {
    // Waiting bytes go out before anything else, so the file keeps the order of the Append calls
    // even when a piece is too large for the buffer and is written directly.
    if (used + size > buffer.size()) Flush();
    if (size > buffer.size()) {
      AppendToMessagesDat(data, size);
      return;
    }
    std::memcpy(buffer.data() + used, data, size);
    used += size;
  }
  void Flush() {
    if (used) AppendToMessagesDat(buffer.data(), used);
    used = 0;
  }
};

// Texts of MTEXT.<conf> read through a window: the texts of a block of
// headers mostly lie one after the other, so one read serves many. Only
// bytes that were in the file when they were read are handed out.
struct TextWindow {
  std::vector<uint8_t> buffer;
  uint64_t start = 0;
  size_t valid = 0;

  // With no valid bytes, the next text is fetched from the file again.
  void Reset() { valid = 0; }

  void Read(uint64_t offset, std::span<uint8_t> out) {
    platform::File& file = console::HostFile(console::kMtextFile);
    if (out.size() > buffer.size()) {
      if (file.ReadAt(offset, out) != static_cast<long>(out.size()))
        console::FatalFileError(console::kMtextFile, console::VerbRead);
      return;
    }
    // The window covers start up to start + valid. With start 0 and valid 1200, a text of 500
    // bytes at 1000 ends at 1500, so the window is read anew from 1000.
    if (offset < start || offset + out.size() > start + valid) {
      long got = file.ReadAt(offset, std::span<uint8_t>(buffer));
      start = offset;
      valid = got > 0 ? static_cast<size_t>(got) : 0;
      // Near the end of the file the window is only partly filled, which is fine as long as the
      // wanted text is covered.
      if (valid < out.size()) console::FatalFileError(console::kMtextFile, console::VerbRead);
    }
    std::memcpy(out.data(), buffer.data() + (offset - start), out.size());
  }
};

// The state of the grab across conferences.
struct Grab {
  GrabBuffers buffers;
  PacketOutput output;
  TextWindow window;
  // Runs ahead of the file on disk by whatever still waits in output, so it always gives the
  // offset of the next header block.
  uint64_t datSize = 0;  // bytes in MESSAGES.DAT
  // Counts a header block plus the unpadded text for each message; Checks compares it with the
  // byte limits.
  int64_t packetBytes = 0;
  uint16_t personalTotal = 0;
  bool wantIndex = false;
  bool sysAdmin = false;
  bool qwkeReader = false;

  void FlushIndex(int conf) {
    if (buffers.indexCount == 0) return;
    AppendIndexEntries(ctx.qwkDir, buffers.index.data(), static_cast<uint8_t>(conf), static_cast<uint16_t>(buffers.indexCount));
    buffers.indexCount = 0;
  }

  bool MayRead(const hostdata::MessageHeader& h, int conf) const {
    return hostdata::MayReadMessage(*ctx.caller, ctx.userNumber, h, conf);
  }

  // Puts one taken message into the packet; true when it is for the caller.
  bool PutMessage(int conf, const hostdata::MessageHeader& h) {
    std::span<uint8_t> text = buffers.Text();
    size_t length = h.TextLength();
    window.Read(h.TextOffset(), text.first(length));

    ++ctx.packet.packetMessages;
    QwkHeader block;
    FullNames names;
    BuildQwkHeader(static_cast<uint16_t>(conf), static_cast<uint16_t>(ctx.packet.packetMessages),
                   ctx.board->ConferenceFlags(conf), h, block, names);
    DropHiddenLines(text, length);
    // A negative line count alone is enough to send the text through this step, even when names
    // and subject all fit the header.
    if (h.LineCount() < 0 || names.subject.size() > qwkhdr::kNameWidth || names.sender.size() > qwkhdr::kNameWidth ||
        names.receiver.size() > qwkhdr::kNameWidth) {
      if (qwkeReader)
        ExtendQwkeLines(text, names, length, block);
      else
        ExtendHeaderLines(text, names, length, block);
    }
    ConvertText(text, length);

    uint32_t blocks = MessageBlocks(length);
    // The block count includes the header block, so the text fills one block fewer.
    size_t padded = static_cast<size_t>(blocks - 1) * kBlockSize;
    // The buffer still holds bytes of earlier messages behind this text; the blanks keep them out
    // of the packet.
    std::fill(text.begin() + static_cast<long>(length), text.begin() + static_cast<long>(padded), ' ');
    block.SetBlocks(blocks);

    // Opened at the first taken message and then kept open across conferences. It must precede the
    // index entry, which is computed from datSize.
    if (!console::HostFile(console::kPacketFile).IsOpen()) datSize = OpenMessagesDat();
    bool forCaller = h.ToUser() == ctx.userNumber;
    if (wantIndex) {
      // Blocks are counted from 1. Right after creation datSize is one block, so the first message
      // gets 1 + 1 = 2. datSize must not grow until this is done.
      IndexEntry entry = MakeIndexEntry(static_cast<int32_t>(datSize / kBlockSize + 1), static_cast<uint8_t>(conf));
      std::copy(entry.begin(), entry.end(), buffers.index.begin() + static_cast<long>(buffers.indexCount * kIndexEntrySize));
      ++buffers.indexCount;
      if (forCaller) AppendPersonalEntry(ctx.qwkDir, entry, platform::Deny::All);
      // The buffer has room for exactly kIndexBatch entries, so a full one is emptied before the
      // next message.
      if (buffers.indexCount == kIndexBatch) FlushIndex(conf);
    }
    // ConvertText translated the text only. Of the header just the names and the subject are
    // translated, leaving the numeric fields and the status as they are.
    if (common::ActiveTranslation()) {
      common::TranslateText(block.raw.data() + qwkhdr::kSender, qwkhdr::kNameWidth);
      common::TranslateText(block.raw.data() + qwkhdr::kReceiver, qwkhdr::kNameWidth);
      common::TranslateText(block.raw.data() + qwkhdr::kSubject, qwkhdr::kNameWidth);
    }
    std::copy(block.raw.begin(), block.raw.end(), buffers.message.begin());
    output.Append(buffers.message.data(), kBlockSize + padded);
    datSize += kBlockSize + padded;
    packetBytes += static_cast<int64_t>(length) + static_cast<int64_t>(kBlockSize);
    ctx.caller->AddToCounter(hostdata::user::kMessagesDumped, 1);
    return forCaller;
  }

  // Takes the new messages of one conference from position pos on; the
  // conference line is written at its first taken message.
  void GrabConference(int conf, int32_t pos, int32_t count) {
    uint16_t inConf = 0, forYouInConf = 0;
    long scanned = 0;
    bool lineShown = false;
    buffers.indexCount = 0;
    GrabMeter meter;
    meter.step = 28.0 / static_cast<double>(count - pos);
    int32_t me = ctx.userNumber;
    bool ownMessages = ctx.caller->OwnMessages();
    hostdata::NameMessageFiles(*ctx.board, conf);

    while (pos < count) {
      int32_t end = std::min<int32_t>(count, pos + static_cast<int32_t>(kHeadersPerRead));
      size_t records = static_cast<size_t>(end - pos);
      // The header file is open only while one block is read, and it is closed again before any
      // message of that block is handled.
      if (!console::OpenHostFile(console::kMessageSecondFile, console::ModeShared))
        console::FatalFileError(console::kMessageFile, console::VerbOpen);
      {
        console::HostFileCloser closer(console::kMessageSecondFile);
        std::span<uint8_t> want(buffers.headers.data(), records * hostdata::kMessageHeaderSize);
        long got = console::HostFile(console::kMessageSecondFile)
                       .ReadAt(static_cast<uint64_t>(pos) * hostdata::kMessageHeaderSize, want);
        if (got != static_cast<long>(want.size())) console::FatalFileError(console::kMessageFile, console::VerbRead);
      }
      // pos moves on to the next block at once, so the first record number is kept here to find
      // message i again when it is marked as received.
      int32_t blockStart = pos;
      pos = end;
      if (!console::OpenHostFile(console::kMtextFile, console::ModeShared))
        console::FatalFileError(console::kMtextFile, console::VerbOpen);
      console::HostFileCloser textCloser(console::kMtextFile);
      // The text file was closed between blocks and may have changed, so bytes from the previous
      // opening are not reused.
      window.Reset();
      for (size_t i = 0; i < records; ++i) {
        hostdata::MessageHeader h;
        std::memcpy(h.raw.data(), buffers.headers.data() + i * hostdata::kMessageHeaderSize, h.raw.size());
        ++scanned;
        // Deleted messages are left out, as are the caller's own unless the caller asks for them,
        // and anything the caller may not read.
        bool take = h.Deleted() == 0 && !(h.FromUser() == me && !ownMessages) && MayRead(h, conf);
        if (take) {
          if (!lineShown) {
            ctx.packet.conferenceInPacket[static_cast<size_t>(conf)] = true;
            meter.Start(conf);
            lineShown = true;
          }
          bool forCaller = PutMessage(conf, h);
          ++inConf;
          if (forCaller) {
            ++forYouInConf;
            ++personalTotal;
            // Only the received byte is written: the rest of the record may
            // have changed since it was read (a reply linked by another node).
            hostdata::MarkMessageReceived(*ctx.board, conf, static_cast<uint32_t>(blockStart) + static_cast<uint32_t>(i),
                                          h.Number());
          }
        }
        // Skipped headers move the bar too. Those scanned before the line appeared are made up for
        // in one jump.
        if (lineShown) meter.Advance(scanned);
      }
      console::CloseHostFile(console::kMtextFile);
      output.Flush();  // a block's messages are in the file before anything can end the run
      // Tested once per block, so at most 200 headers are handled after a remote caller has hung
      // up.
      if (!ctx.localLogon && !console::CarrierPresent()) console::FatalSystemError(console::kCarrierLost);
    }

    if (inConf > 0) {
      // The backspace puts the bullet over the bar's head, and its colour tells whether any
      // message was for the caller.
      std::string mark(1, '\b');
      mark += ctx.bulletChar;
      console::ShowDrawing(Colored(forYouInConf > 0 ? 10 : 12, mark));
      std::string total("   [");
      total += common::SpacePad(inConf, 5);
      total += "] ";
      console::PutText(Colored(11, total));
      std::string forYou("[     ]");
      // The five blanks between the brackets are replaced, so 12 shows as "[   12]"; with none for
      // the caller they stay blank.
      if (forYouInConf > 0) forYou.replace(1, 5, common::SpacePad(forYouInConf, 5));
      console::PutLine(forYou);
    }
  }

  // Later tests overwrite earlier ones, so lack of disk space is reported ahead of a limit, and a
  // limit ahead of an abort. It runs between conferences, so a conference once begun is finished
  // even if it passes a limit.
  BreakReason Checks() const {
    BreakReason reason = BreakReason::None;
    // One waiting key is consumed per call, and any key other than Esc (27) is dropped.
    if (platform::KeyPressed() && platform::ReadKeyByte() == 27) reason = BreakReason::UserAbort;
    if (!ctx.localLogon && console::LineIsOpen() && console::CharAvailable() && console::ReadChar() == 27)
      reason = BreakReason::UserAbort;
    if (packetBytes > ctx.config.limits[hostdata::kLimitGrab]) reason = BreakReason::BbsLimit;
    if (packetBytes > ctx.doorUser->Limit(hostdata::kLimitGrab)) reason = BreakReason::CallerLimit;
    if (hostdata::WorkDriveLow(ctx.config, ctx.workDriveFree)) reason = BreakReason::OutOfSpace;
    return reason;
  }
};

const char* BreakText(BreakReason reason) {
  switch (reason) {
    case BreakReason::UserAbort: return "[Break: User Abort]";
    case BreakReason::BbsLimit: return "[Break: BBS message byte limit reached]";
    case BreakReason::CallerLimit: return "[Break: Your message byte limit reached]";
    default: return "[Break: Out of disk space]";
  }
}

}  // namespace

void GrabMessages() {
  hostdata::UserRecord& caller = *ctx.caller;
  console::ShowLine(Colored(8, ctx.networkPresent ? "[LAN Burst Grab Mode]" : "[Local Fast Grab Mode]"));
  // Must come before the loop, which moves the caller's last-read pointers; afterwards the old
  // positions would be gone.
  WritePointerFile(ctx.qwkDir, ctx.config.qwkId, caller);

  console::PutLine("");
  console::PutText(Colored(15, common::PadRight("Conference", 29)));
  console::ShowText(common::PadRight("Grab-meter", 31));
  console::PutLine("  Total   4 You");
  console::PutLine(Colored(9, ctx.separatorLine.substr(0, 76)));

  auto grab = std::make_unique<Grab>();
  Reserve(grab->buffers.headers, kHeadersPerRead * hostdata::kMessageHeaderSize);
  Reserve(grab->buffers.message, kBlockSize + kTextBufferSize);
  Reserve(grab->buffers.index, kIndexBatch * kIndexEntrySize);
  Reserve(grab->output.buffer, kWindowSize);
  Reserve(grab->window.buffer, kWindowSize);
  ctx.packet.conferenceInPacket.fill(false);
  grab->wantIndex = WantsIndexFiles();
  grab->sysAdmin = hostdata::IsSystemAdmin(caller);
  grab->qwkeReader = ctx.doorUser->ReaderSpeaksQwke();

  int conferences = std::min<int>(ctx.board->ConferenceCount(), kConferenceSlots);
  for (int conf = 0; conf < conferences; ++conf) {
    uint16_t pointer = caller.LastRead(conf);
    if (pointer == hostdata::kNotMember) continue;
    // A system administrator passes without the read right, but not without membership, which is
    // tested first.
    if (!(caller.Rights(conf) & hostdata::kRightRead) && !grab->sysAdmin) continue;
    if (pointer == hostdata::kPointerNotSet || pointer == 0) hostdata::AutoJoin(*ctx.board, caller, conf);
    // Read again because AutoJoin was given the caller's record and may have set the pointer.
    uint16_t p = caller.LastRead(conf);
    hostdata::MessageRange range = hostdata::GetMessageRange(*ctx.board, conf);
    if (range.last > p) {
      // With pointer 120 and last message 150, the search is for 121, and the grab runs from its
      // position to the end of the range.
      int32_t pos = hostdata::FindMessage(*ctx.board, static_cast<uint16_t>(p + 1), conf);
      if (pos >= 0) {
        grab->GrabConference(conf, pos, range.count);
        // range was fetched before the grab, so messages that arrive meanwhile stay above the
        // pointer for next time. Messages passed over in this range count as read as well.
        caller.SetLastRead(conf, range.last);
        // The next GrabConference sets indexCount to 0, so entries still waiting have to be
        // written now.
        grab->FlushIndex(conf);
      }
    }
    BreakReason reason = grab->Checks();
    if (reason != BreakReason::None) {
      console::PutLine(Colored(12, ""));
      console::PutLine(BreakText(reason));
      // Conferences not reached keep their pointers, so their messages are still new at the next
      // grab.
      break;
    }
  }

  grab->output.Flush();
  // Readers refuse a packet without MESSAGES.DAT: an empty grab still gives
  // one, holding its first block.
  if (!ctx.packet.packetCreated) CreateMessagesDat();
  console::CloseHostFile(console::kPacketFile);
  if (ctx.packet.packetMessages == 0) console::PutLine(Colored(10, Bullet() + " No messages in conferences"));
  console::PutLine(Colored(9, ctx.separatorLine.substr(0, 76)));
  console::PutLine("");
  platform::DiscardKeys();
  // Bytes the remote caller typed during the grab would otherwise be taken by the next read from
  // the line.
  if (!ctx.localLogon && console::LineIsOpen())
    while (console::CharAvailable()) console::ReadChar();

  GrabStatistics(ctx.packet.packetMessages, grab->personalTotal);
  WriteControlDat(ctx.packet.packetMessages);
  if (!ctx.packet.doorIdWritten) WriteDoorId();
  console::WriteActivity(std::to_string(ctx.packet.packetMessages) + " messages dumped.", false);
}

}  // namespace zelk::qwk
