#include "rep/reply_packet.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "console/host_files.h"
#include "console/output.h"
#include "hostdata/conferences.h"
#include "hostdata/user_base.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "qwk/pointer_file.h"
#include "rep/reply_journal.h"
#include "rep/reply_posting.h"
#include "session/session_context.h"

namespace zelk::rep {
namespace {

using console::Colored;
using console::PutLine;
using console::PutText;
using session::ctx;

constexpr size_t kReceiptSeparator = 69;
constexpr int kReceiptName = 25;
constexpr size_t kMaxRejectReason = 73;

struct ImportRun {
  ReplyState reply;
  LineBuffer buffer;
  uint32_t fileSize = 0;
  bool resumed = false;  // an earlier import of this file was cut off
  CommandProcessor commands;
};
ImportRun run;

std::string Bullet() { return std::string(1, ctx.bulletChar); }
std::string ReplyFileName() { return ctx.config.qwkId + ".MSG"; }
platform::File& ReplyFile() { return console::HostFile(console::kPacketFile); }

HeaderInputs Inputs() { return HeaderInputs{ctx.caller.get(), ctx.userNumber, CharsetsDiffer()}; }

// The header position plus 128 x blocks, never behind the header and never
// past what 32 bits can hold.
uint32_t Advance(uint32_t from, int64_t blocks) {
  int64_t to = int64_t{from} + int64_t{kBlockSize} * std::max<int64_t>(blocks, 0);
  return static_cast<uint32_t>(std::min<int64_t>(to, std::numeric_limits<uint32_t>::max()));
}

// Where the next message header lies after this one.
uint32_t NextPosition(const ReplyState& state) {
  if (state.next == NextHeader::StopReading) return run.fileSize;
  return Advance(state.headerPosition, state.blockCount);
}

void PrintSeparator() { PutLine(Colored(9, ctx.separatorLine.substr(0, kReceiptSeparator))); }

void PrintReceipt(uint16_t running) {
  const ReplyState& s = run.reply;
  std::string line = common::SpacePad(running, 5) + "  " + common::PadRight(s.receiverName, kReceiptName) + "  " +
                     common::PadRight(s.conferenceName, kReceiptName) + "  " + common::SpacePad(s.newNumber, 8);
  PutLine(Colored(10, line));
  console::WriteActivity(s.conferenceName + " message " + line + " " + common::LongToText(s.newNumber) + " left.",
                         true);
}

// A reply that an earlier, cut-off import of this packet posted: its
// receipt as then, marked, and no activity line (it has one).
void PrintPostedBefore(uint16_t running, const EarlierOutcome& earlier) {
  std::string line = common::SpacePad(running, 5) + "  " + common::PadRight(earlier.receiverName, kReceiptName) + "  " +
                     common::PadRight(ctx.board->ConferenceName(earlier.conference), kReceiptName) + "  " +
                     common::SpacePad(earlier.number, 8) + " (before)";
  PutLine(Colored(11, line));
}

void PrintTotal(int colour, std::string_view label, int value) {
  PutText(Colored(colour, Bullet() + " "));
  PutText(Colored(14, label));
  PutLine(Colored(3, common::SpacePad(value, 3)));
}

// The area changes of a QWKE reader, sent beside the reply file; its
// presence also tells the door the reader speaks QWKE.
void CarryOutReaderChanges() {
  std::string text;
  if (!platform::ReadWholeFile(ctx.repDir + "TODOOR.EXT", text)) return;
  ctx.doorUser->SetReaderFlags(ctx.doorUser->ReaderFlags() | hostdata::kReaderQwke);
  // A reader writes a line or two per conference; more would only flood
  // the activity log.
  const int most = 2 * (ctx.board->ConferenceCount() + 1);
  int carried = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start && carried++ == most) {
      PutLine(Colored(12, "  Too many area changes: the rest is passed over"));
      break;
    }
    if (end > start) run.commands.areaChange(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

// Whether TODOOR.EXT holds a line: what a reader sends when only its area
// list changed.
bool ReaderSentChanges() {
  std::string text;
  return platform::ReadWholeFile(ctx.repDir + "TODOOR.EXT", text) &&
         text.find_first_not_of(" \r\n") != std::string::npos;
}

// The packet header's id as read.
std::string PacketId() {
  std::array<uint8_t, 8> id{};
  if (ReplyFile().ReadAt(0, id) != static_cast<long>(id.size()))
    console::FatalFileError(console::kPacketFile, console::VerbRead);
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

bool PacketIdMatches() { return common::UpperText(common::TrimText(PacketId())) == ctx.config.qwkId; }

// The CRC-32 of the whole reply file.
uint32_t FileCrc() {
  std::vector<uint8_t> chunk(64 * 1024);
  uint32_t crc = 0;
  for (uint64_t at = 0; at < run.fileSize;) {
    long got = ReplyFile().ReadAt(at, chunk);
    if (got <= 0) console::FatalFileError(console::kPacketFile, console::VerbRead);
    crc = Crc32(crc, std::span<const uint8_t>(chunk.data(), static_cast<size_t>(got)));
    at += static_cast<uint64_t>(got);
  }
  return crc;
}

}  // namespace

ReplyState& CurrentReply() { return run.reply; }
LineBuffer& ReplyBuffer() { return run.buffer; }
void ResetReplyImport() { run = ImportRun(); }

bool CharsetsDiffer() {
  return ctx.caller && ctx.board && ctx.caller->CharacterSet() != ctx.board->CharacterSet();
}

void ConvertReplyText(LineBuffer& buffer) { ConvertReplyText(buffer, CharsetsDiffer()); }

bool OpenReplyFile() {
  const std::string path = ctx.repDir + ReplyFileName();
  console::SetFileName(console::kPacketFile, path);
  platform::File& file = ReplyFile();
  if (platform::OpenFile(file, path, platform::Access::ReadWrite, platform::Deny::None) != platform::kDosOk) {
    PutLine(Colored(12, ReplyFileName() + " file not found. No messages installed."));
    return false;
  }
  int64_t size = file.Size();
  if (size < 0) console::FatalFileError(console::kPacketFile, console::VerbRead);
  // A file of no bytes has not even a packet header: a bad size like any
  // other, not a read error that any caller could make the door report.
  if (size == 0 || size % kBlockSize != 0 ||
      size > int64_t{std::numeric_limits<uint32_t>::max()} - int64_t{kBlockSize}) {
    // Perhaps a pointer file sent under the packet's name. One shorter than
    // a pointer file cannot be one.
    if (size >= static_cast<int64_t>(qwk::kPointerFileSize) &&
        platform::CopyFile(path, ctx.repDir + ctx.config.qwkId + ".PTR") && qwk::ReadPointerFile(ctx.repDir, ctx.config.qwkId, ctx.bulletChar, *ctx.caller))
      return false;
    PutLine(Colored(12, ReplyFileName() + " file has an invalid file size"));
    return false;
  }
  if (size == static_cast<int64_t>(kBlockSize)) {
    // A reader sends this with its area changes and nothing else; those of
    // a packet for another board are not the caller's here.
    if (PacketIdMatches() && ReaderSentChanges()) {
      PutLine(Colored(10, Bullet() + " " + ReplyFileName() + " holds no messages, only area changes"));
      CarryOutReaderChanges();
      return false;
    }
    PutLine(Colored(12, Bullet() + " " + ReplyFileName() + " file is empty"));
    if (CheckPacketId()) CarryOutReaderChanges();
    return false;
  }
  uint32_t stamp = platform::FileDosTime(path).value_or(0);
  if (stamp == ctx.doorUser->LastRepTime()) {
    PutLine(Colored(12, Bullet() + " Messages from your packet have been installed before."));
    PutLine("  ZELK does not allow messages to be installed twice!");
    return false;
  }
  ctx.doorUser->SetLastRepTime(stamp);
  run.fileSize = static_cast<uint32_t>(size);
  run.resumed = OpenJournal(ctx.doorDir, ctx.userNumber, stamp, run.fileSize, FileCrc(),
                            ctx.callerAsRead ? ctx.callerAsRead->raw : ctx.caller->raw);
  return true;
}

bool CheckPacketId() {
  if (PacketIdMatches()) return true;
  const std::string asRead = PacketId();
  PutLine(Colored(12, Bullet() + " This packet does not contain messages for " + ctx.board->BoardName()));
  PutLine("  The packet header ID is: " + ShownText(asRead));
  return false;
}

bool ReadReplyHeader(uint32_t& position) {
  ReplyState& s = run.reply;
  std::array<uint8_t, kBlockSize> block;
  long got = ReplyFile().ReadAt(position, block);
  // A read that fails is no short header: the reply would be lost unseen.
  if (got < 0) console::FatalFileError(console::kPacketFile, console::VerbRead);
  if (got != static_cast<long>(kBlockSize)) {
    // The file ended inside a header: nothing after it can be read.
    s.rejectReason = "Invalid message header size";
    position = run.fileSize;
    return false;
  }
  s.headerPosition = position;
  position += kBlockSize;
  bool ok = DecodeReplyHeader(block, Inputs(), s);
  if (s.joinConference) hostdata::AutoJoin(*ctx.board, *ctx.caller, s.conference);
  if (!ok) position = NextPosition(s);
  return ok;
}

ReplyOutcome ReadReplyText(uint32_t& position) {
  ReplyState& s = run.reply;
  LineBuffer& buffer = run.buffer;
  buffer.data()[0] = kLineStart;
  size_t want = kBlockSize * size_t{s.textBlocks};
  long got = want ? ReplyFile().ReadAt(position, std::span<uint8_t>(buffer.data() + 1, want)) : 0;
  if (got < 0) console::FatalFileError(console::kPacketFile, console::VerbRead);
  position += static_cast<uint32_t>(got);
  const uint32_t next = std::max(position, NextPosition(s));
  if (static_cast<size_t>(got) < want) {
    s.rejectReason = "Invalid message text format";
    position = next;
    return kRejected;
  }
  buffer.used = static_cast<uint16_t>(1 + got);
  ConvertReplyText(buffer);
  position = next;
  if (ReceiverKey(s) == "ZELK") {
    // Commands for the door: carried out at once or stacked for the next
    // download, whatever they did.
    JournalCommandBegun(s.headerPosition);
    ctx.command.outsideCarriedOut = [](uint32_t count, uint16_t message) {
      JournalCommandStep(run.reply.headerPosition, count, message);
    };
    run.commands.carryOut(s.subject, s.conference, buffer);
    ctx.command.outsideCarriedOut = nullptr;
    return kCommandMessage;
  }
  const bool posted = PostReply(s, buffer);
  if (s.qwkeLines) ctx.doorUser->SetReaderFlags(ctx.doorUser->ReaderFlags() | hostdata::kReaderQwke);
  return posted ? kInstalled : kRejected;
}

void ReportRejection(uint16_t& running, uint16_t& rejected) {
  ++running;
  ++rejected;
  PutLine(Colored(12, common::SpacePad(running, 5) + "  " + common::Cut(run.reply.rejectReason, kMaxRejectReason)));
}

void ImportReplyPacket(const CommandProcessor& commands) {
  run.commands = commands;
  console::SetColor(8);
  console::ShowLine(ctx.networkPresent ? "[LAN Burst Update Mode]" : "[Local Secure Update Mode]");
  qwk::ReadPointerFile(ctx.repDir, ctx.config.qwkId, ctx.bulletChar, *ctx.caller);
  PutLine("");

  run.reply = ReplyState();
  run.reply.receiver.reset(new (std::nothrow) hostdata::UserRecord);
  if (!run.reply.receiver) console::FatalSystemError(console::kNotEnoughMemory);
  hostdata::LoadUserIndex(*ctx.board, ctx.lookup);
  if (!run.buffer.Allocate()) console::FatalSystemError(console::kNotEnoughMemory);

  if (!OpenReplyFile()) return;
  if (!CheckPacketId()) return;

  PutLine(Colored(15, "Msg #  Receiver                   Conference                 As msg #"));
  PrintSeparator();

  uint32_t position = kBlockSize;
  uint16_t running = 0;
  uint16_t commandMessages = 0;
  uint16_t rejected = 0;
  uint16_t postedBefore = 0;
  while (position < run.fileSize && rejected <= kMaxRejections) {
    if (!ReadReplyHeader(position)) {
      ReportRejection(running, rejected);
      continue;
    }
    const uint32_t headerPosition = run.reply.headerPosition;
    if (run.resumed) {
      // What the cut-off import finished is not done again; the caller's
      // records lost its changes with it, so they are made once more (the
      // join came with the header).
      EarlierOutcome earlier = JournalLookup(*ctx.board, ctx.userNumber, headerPosition);
      if (earlier.what == Earlier::Command) {
        // Read and carried out again: what the cut-off run put on the disk
        // is passed over, what it kept in the records it lost is done.
        ctx.command.replay = {true, earlier.outsideDone, CountedBefore(headerPosition), earlier.number,
                              earlier.nextDoorMessage, earlier.nextUploadCopying, earlier.nextUploadRecord};
      } else if (earlier.what != Earlier::Nothing) {
        position = std::max(position, NextPosition(run.reply));
        ++running;
        ++postedBefore;
        if (!CountedBefore(headerPosition)) ctx.caller->AddToCounter(hostdata::user::kMessagesWritten, 1);
        PrintPostedBefore(running, earlier);
        continue;
      }
    }
    const ReplyOutcome outcome = ReadReplyText(position);
    ctx.command.replay = {};
    switch (outcome) {
      case kInstalled:
        ++running;
        ctx.caller->AddToCounter(hostdata::user::kMessagesWritten, 1);
        PrintReceipt(running);
        break;
      case kCommandMessage:
        ++commandMessages;
        JournalCommand(headerPosition);
        break;
      case kRejected:
        ReportRejection(running, rejected);
        break;
    }
  }

  console::CloseHostFile(console::kPacketFile);
  CarryOutReaderChanges();
  CloseJournal();
  run.buffer.Release();
  hostdata::FreeUserIndex(ctx.lookup);
  run.reply.receiver.reset();

  PrintSeparator();
  PutLine("");
  PrintTotal(10, "Messages Installed : ", running - rejected - postedBefore);
  if (postedBefore > 0) PrintTotal(11, "Installed Before   : ", postedBefore);
  if (commandMessages > 0) PrintTotal(11, "Command Messages   : ", commandMessages);
  if (rejected > 0) PrintTotal(12, "Messages Rejected  : ", rejected);
}

}  // namespace zelk::rep
