/*
 * Puts the door's own messages into the packet, either a copy of a stored message or a text file.
 * Both paths take a fresh buffer, make their refusals first, raise ctx.packet.packetMessages, fill
 * a header and hand header and text to WritePacketMessage. AfterDoorMessage then brings the
 * control files up to date. The count must go up before the header is filled, since the header
 * carries it, and a refused message leaves it alone.
 */
#include "qwk/door_messages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/dates.h"
#include "common/text.h"
#include "console/host_files.h"
#include "console/output.h"
#include "hostdata/conferences.h"
#include "hostdata/door_user.h"
#include "hostdata/message_base.h"
#include "hostdata/space_monitor.h"
#include "qwk/control_files.h"
#include "qwk/grab.h"
#include "qwk/index_files.h"
#include "session/session_context.h"

namespace zelk::qwk {

namespace {

using session::ctx;

// Most bytes of a text file taken into a list message.
constexpr size_t kListFileMax = 45000;
constexpr size_t kNameLineMax = 79;

void OutOfSpaceLine() { console::PutLine(console::Colored(12, "[Break: Out of disk space]")); }

// The door's text buffer: taken for one message, given back on return. Null
// when the memory is not there.
std::unique_ptr<std::vector<uint8_t>> TakeTextBuffer() {
  try {
    return std::make_unique<std::vector<uint8_t>>(kBlockSize + kTextBufferSize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// After a door message: the conference is listed, the count in CONTROL.DAT
// is right, and DOOR.ID is there.
void AfterDoorMessage(uint16_t packetConf) {
  // The flag comes first because WriteControlDat uses it to choose the conferences it lists.
  if (packetConf < ctx.packet.conferenceInPacket.size()) ctx.packet.conferenceInPacket[packetConf] = true;
  WriteControlDat(ctx.packet.packetMessages);
  if (!ctx.packet.doorIdWritten) WriteDoorId();
}

// Runs after the other header fields are set, since it overwrites any sender, receiver and subject
// given before; packetMessages must already count this message.
void DoorHeaderFields(QwkHeader& block, const char* subject, uint16_t packetConf) {
  block.SetNumber(0);
  block.SetReceiver(ctx.caller->Name());
  block.SetSender("ZELK");
  block.SetSubject(subject);
  block.SetField(qwkhdr::kPassword, qwkhdr::kPasswordWidth, "");
  block.SetConference(static_cast<uint16_t>(packetConf & 0xFF));
  block.SetPacketNumber(static_cast<uint16_t>(ctx.packet.packetMessages));
  block.raw[qwkhdr::kActive] = kMessageActive;
  block.raw[qwkhdr::kLast] = ' ';
}

}  // namespace

bool InsertFirstLine(std::string_view text, std::span<uint8_t> buffer, size_t& length) {
  text = text.substr(0, 80);
  size_t need = text.size() + 1;
  if (length + need > buffer.size()) return false;
  // A counted line is one length byte and then the characters, so 15 characters move the old text
  // up by 16, and an empty text becomes a single zero byte. The regions overlap, hence memmove.
  std::memmove(buffer.data() + need, buffer.data(), length);
  buffer[0] = static_cast<uint8_t>(text.size());
  std::memcpy(buffer.data() + 1, text.data(), text.size());
  length += need;
  return true;
}

bool InsertFirstLine(std::string_view text, std::span<uint8_t> buffer, uint16_t& length) {
  size_t n = length;
  // Checked before anything moves, so that the new length fits 16 bits: 35 characters in front of
  // 65500 bytes would make 65536 and are refused.
  if (std::min(text.size(), size_t{80}) + 1 + n > 65535) return false;
  if (!InsertFirstLine(text, buffer, n)) return false;
  length = static_cast<uint16_t>(n);
  return true;
}

void WritePacketMessage(QwkHeader& block, std::span<uint8_t> text, size_t& length, uint8_t indexConf,
                        bool personal) {
  // The block count includes the header, so a text that fills two blocks gives 3, and padded
  // covers the two text blocks.
  uint32_t blocks = MessageBlocks(length);
  size_t padded = static_cast<size_t>(blocks - 1) * kBlockSize;
  if (padded > text.size()) {  // the callers leave room; never write past the text
    padded = text.size() / kBlockSize * kBlockSize;
    length = padded;
    blocks = static_cast<uint32_t>(padded / kBlockSize + 1);
  }
  std::fill(text.begin() + static_cast<long>(length), text.begin() + static_cast<long>(padded), ' ');
  block.SetBlocks(blocks);

  uint64_t size = OpenMessagesDat();
  console::HostFileCloser closer(console::kPacketFile);
  if (WantedFileTypes() & hostdata::kTypeIndexFiles) {
    // Entries number the blocks from 1 and point at the header: with 10 blocks already in the
    // file, this message starts at 11.
    IndexEntry entry = MakeIndexEntry(static_cast<int32_t>(size / kBlockSize + 1), indexConf);
    if (personal) AppendPersonalEntry(ctx.qwkDir, entry, platform::Deny::Write);
    AppendIndexEntries(ctx.qwkDir, entry.data(), indexConf, 1);
  }
  platform::File& file = console::HostFile(console::kPacketFile);
  if (!file.Write(std::span<const uint8_t>(block.raw.data(), block.raw.size())) ||
      !file.Write(std::span<const uint8_t>(text.data(), padded)))
    console::FatalFileError(console::kPacketFile, console::VerbWrite);
}

// False means nothing was added to the packet. checkAccess governs only the conference read right;
// the privacy test further down applies either way.
bool DeliverMessage(uint16_t conf, uint16_t packetConf, uint16_t number, bool checkAccess) {
  if (hostdata::WorkDriveLow(ctx.config, ctx.workDriveFree)) {
    OutOfSpaceLine();
    return false;
  }
  auto buffer = TakeTextBuffer();
  if (!buffer) return false;
  const hostdata::UserRecord& caller = *ctx.caller;
  if (conf >= kConferenceSlots) return false;
  if (checkAccess && !(caller.Rights(conf) & hostdata::kRightRead) && !hostdata::IsSystemAdmin(caller)) return false;

  hostdata::MessageRange range = hostdata::GetMessageRange(*ctx.board, conf);
  int32_t pos = hostdata::FindMessage(*ctx.board, number, conf);
  if (range.count == 0 || number < range.first || number > range.last || pos < 0) return false;
  hostdata::MessageHeader h = hostdata::ReadMessageHeader(*ctx.board, static_cast<uint32_t>(pos), conf);
  if (h.Deleted() != 0) return false;
  int32_t me = ctx.userNumber;
  // Public messages and those with receiver -1 are open to the caller, private ones to their two
  // parties, and an admin of the conference may read them all.
  bool readable = h.Privacy() == hostdata::kPublic || h.ToUser() == -1 ||
                  (h.Privacy() == hostdata::kPrivate && (h.ToUser() == me || h.FromUser() == me)) ||
                  hostdata::IsConferenceAdmin(caller, conf);
  if (!readable) return false;

  std::span<uint8_t> text = std::span<uint8_t>(*buffer).subspan(kBlockSize);
  size_t length = h.TextLength();
  if (hostdata::ReadMessageText(*ctx.board, conf, h.TextOffset(), text.first(length)) != length)
    console::FatalFileError(console::kMtextFile, console::VerbRead);

  ++ctx.packet.packetMessages;
  QwkHeader block;
  FullNames names;
  BuildQwkHeader(conf, static_cast<uint16_t>(ctx.packet.packetMessages), ctx.board->ConferenceFlags(conf), h, block,
                 names);
  block.SetConference(packetConf);
  block.SetNumber(0);
  // Hidden lines are never exported; the name lines give the full names.
  DropHiddenLines(text, length);
  if (h.LineCount() < 0) {
    // The count byte covers the marker too, so a count of 6 holds the marker and a 5-character
    // name, and 7 bytes are removed. The tests keep the name from being empty and the line from
    // reaching past the text.
    while (length >= 3 && text[0] >= 2 && static_cast<size_t>(text[0]) + 1 <= length &&
           (text[1] == hostdata::kReceiverNameLine || text[1] == hostdata::kSenderNameLine)) {
      std::string name(reinterpret_cast<const char*>(text.data() + 2), text[0] - 1u);
      (text[1] == hostdata::kReceiverNameLine ? names.receiver : names.sender) = name.substr(0, kNameLineMax);
      size_t lineSize = text[0] + 1u;
      std::memmove(text.data(), text.data() + lineSize, length - lineSize);
      length -= lineSize;
    }
  }
  // The original sender, receiver and subject leave the header here, so the caller sees them only
  // in the lines added below.
  DoorHeaderFields(block, "ZELK message delivery", packetConf);

  const std::string lines[] = {"Original message attributes:",
                               ctx.separatorLine.substr(0, 28),
                               "Sender     : " + names.sender.substr(0, 64),
                               "Receiver   : " + names.receiver.substr(0, 64),
                               "Subject    : " + names.subject.substr(0, 64),
                               "Conference : " + hostdata::ConferenceName(*ctx.board, conf),
                               "Number     : " + std::to_string(h.Number()),
                               ""};
  // Each line goes in front of those before it, so the last is inserted first. This must precede
  // ConvertText, while the text still consists of counted lines.
  for (int i = 7; i >= 0; --i) InsertFirstLine(lines[i], text, length);
  ConvertText(text, length);
  WritePacketMessage(block, text, length, static_cast<uint8_t>(packetConf & 0xFF), h.ToUser() == me);
  AfterDoorMessage(packetConf);
  return true;
}

bool SendListMessage(std::string_view fileName, uint16_t packetConf) {
  auto buffer = TakeTextBuffer();
  if (!buffer) return false;
  // The name is used whole: a work directory path alone may be longer than
  // the 40 characters such names were once limited to.
  platform::File file;
  if (platform::OpenFile(file, std::string(fileName), platform::Access::Read, platform::Deny::Write) != platform::kDosOk)
    return false;
  if (hostdata::WorkDriveLow(ctx.config, ctx.workDriveFree)) {
    file.Close();
    OutOfSpaceLine();
    return false;
  }
  std::span<uint8_t> text = std::span<uint8_t>(*buffer).subspan(kBlockSize);
  long got = file.ReadAt(0, text.first(kListFileMax));
  file.Close();
  // An empty file and a failed read both end here, before the message is counted.
  if (got <= 0) return false;
  size_t length = 0;
  // Converts in place: length never passes i, so no unread byte is overwritten. Line feeds are
  // dropped and each carriage return becomes the packet's line end, so A, 13, 10, B shrinks from 4
  // bytes to 3.
  for (long i = 0; i < got; ++i) {
    uint8_t c = text[static_cast<size_t>(i)];
    if (c == 10) continue;
    text[length++] = c == 13 ? kQwkLineEnd : c;
  }

  ++ctx.packet.packetMessages;
  QwkHeader block = BlankQwkHeader();
  block.SetStatus('*');
  common::Stamp now = common::NowStamp();
  block.SetWritten(now.data());
  DoorHeaderFields(block, "ZELK list message", packetConf);
  // The message is addressed to the caller, so it also enters the personal index when index files
  // are wanted.
  WritePacketMessage(block, text, length, static_cast<uint8_t>(packetConf & 0xFF), true);
  AfterDoorMessage(packetConf);
  return true;
}

}  // namespace zelk::qwk
