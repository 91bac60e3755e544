/*
 * Takes one file, judges by its first bytes, its name or a trial read whether it is an archive, a
 * bare message file or neither, and prints what it holds with the faults found. An archive is
 * unpacked into memory and its members are looked up by name. The inspectors then walk the data
 * and add to one shared Inspection: messages, problems and notes. The message file has to be
 * walked first, because the checks of CONTROL.DAT and the index files compare against the messages
 * it yielded. Print shows the result, and an empty problem list decides the exit status.
 */
#include "host/packet_report.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"
#include "hostdata/mbbs_config.h"
#include "hostdata/user_record.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "qwk/control_files.h"
#include "qwk/grab.h"
#include "qwk/qwk_header.h"
#include "rep/reply_decode.h"
#include "host/archives.h"

namespace zelk::host {
namespace {

// Everything in a message file is counted in these blocks, so byte offsets are block numbers times
// kBlock.
constexpr size_t kBlock = qwk::kBlockSize;
constexpr size_t kIndexEntrySize = 5;

// One unpacked file, held whole in memory. The inspectors read its data in place, so the vector of
// members must outlive them.
struct Member {
  std::string name;  // as stored in the archive
  std::string data;
};

// One line of the printed table. The texts are already trimmed and passed through rep::ShownText,
// so Print can put them out as they are.
struct Listed {
  uint16_t conference = 0;
  std::string number;
  std::string from;
  std::string to;
  std::string subject;
  size_t size = 0;  // text bytes, trailing blanks of the last block left out
};

// What the inspectors collect. A problem makes the exit status 1, while a note is printed without
// changing the status.
struct Inspection {
  std::vector<Listed> messages;
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

std::string Upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char keeps bytes above 127 from reaching UpperChar as negative numbers
  // where char is signed.
  for (char& c : u) c = static_cast<char>(common::UpperChar(static_cast<unsigned char>(c)));
  return u;
}

std::string Trimmed(const std::string& field) {
  // Header fields have a fixed width and are padded, so blanks and NULs go from the end and blanks
  // from the start: "  12   " becomes "12". The numeric fields pass through here too before
  // TextToLong sees them.
  std::string t = field;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  size_t start = t.find_first_not_of(' ');
  // A field of nothing but padding has no first character to start from and gives an empty string.
  return start == std::string::npos ? std::string() : rep::ShownText(t.substr(start));
}

// The members of an archive that libarchive can read; false when it is none.
// At most kMaxUnpackedBytes are read (tooLarge says when more was there);
// names are kept as they may be shown, without control characters.
bool ReadArchive(const std::string& bytes, std::vector<Member>& members, std::string& error, bool& tooLarge) {
  // Counts the bytes of all members together, so many small members reach the limit just as one
  // large one does.
  uint64_t total = 0;
  tooLarge = false;
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  bool ok = archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK;
  archive_entry* entry;
  while (ok) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry, so reading goes on. Any other result ends the
    // loop as a failure, with the members read so far left in the vector.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      ok = false;
      break;
    }
    // Directories, links and the like carry no packet data. The next header call skips whatever
    // belongs to them.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    Member m;
    // libarchive can return a null path, which must not reach a string; such a member gets an
    // empty name and matches none of the names looked for.
    m.name = rep::ShownText(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) {
      total += static_cast<uint64_t>(n);
      // Tested before the append, so the data kept never exceeds the limit. The chunk that would
      // cross it is dropped whole.
      if (total > host::kMaxUnpackedBytes) {
        tooLarge = true;
        break;
      }
      m.data.append(buf, static_cast<size_t>(n));
    }
    if (tooLarge) {
      // The member that hit the limit is kept with what was read of it, and ok stays true: the
      // caller can still list its messages and reports the limit as a problem of its own.
      members.push_back(std::move(m));
      break;
    }
    // A negative count is a read error, for example a damaged compressed stream. The member is not
    // added and the whole archive counts as unreadable.
    if (n < 0) {
      ok = false;
      break;
    }
    members.push_back(std::move(m));
  }
  // The message belongs to the archive object, so it is copied before archive_read_free releases
  // it.
  if (!ok) error = archive_error_string(a) ? archive_error_string(a) : "not an archive";
  archive_read_free(a);
  return ok;
}

// Compares the whole stored name without regard to case, so a member inside a directory is not
// found by its plain name. Of several equal names the first wins. The pointer leads into the
// vector and is valid while that is not changed.
const Member* Find(const std::vector<Member>& members, std::string_view name) {
  for (const Member& m : members)
    if (Upper(m.name) == Upper(name)) return &m;
  return nullptr;
}

// Blocks are counted from 0 in the code and from 1 in the report: index 1, the first message
// header, is shown as "block 2".
std::string BlockAt(size_t block) { return "block " + std::to_string(block + 1); }

// Walks back from the end of the last block over blanks and NULs. Two blocks starting at byte 256
// end at 512; with 100 bytes of padding the result is 156. The blocks must lie within data, and
// text that is all padding gives 0.
size_t TextSize(const std::string& data, size_t start, size_t blocks) {
  size_t end = start + blocks * kBlock;
  while (end > start && (data[end - 1] == ' ' || data[end - 1] == '\0')) --end;
  return end - start;
}

// Here at is the byte offset of the header block, and blocks counts that header as well. The
// callers cut blocks down to what the file holds, so TextSize stays inside data.
Listed ListedOf(const qwk::QwkHeader& h, const std::string& data, size_t at, size_t blocks) {
  Listed l;
  l.conference = h.Conference();
  l.number = Trimmed(h.NumberText());
  l.from = Trimmed(h.Sender());
  l.to = Trimmed(h.Receiver());
  l.subject = Trimmed(h.Subject());
  // A count of 3 means one header and two text blocks; a count of 1 means a header alone, which
  // has no text to measure.
  l.size = blocks > 1 ? TextSize(data, at + kBlock, blocks - 1) : 0;
  return l;
}

// A file of 300 bytes, for example, has two whole blocks and 44 bytes over. This is reported
// without stopping, as the whole blocks can still be walked.
void CheckWholeBlocks(Inspection& in, const std::string& name, const std::string& data) {
  if (data.size() % kBlock != 0)
    in.problems.push_back(name + " is " + std::to_string(data.size()) + " bytes, not a whole number of 128-byte blocks (" +
                          std::to_string(data.size() % kBlock) + " bytes over)");
}

// MESSAGES.DAT: the packet's first block, then each message's header block
// followed by its text blocks.
void InspectMessagesDat(Inspection& in, const std::string& data) {
  CheckWholeBlocks(in, "MESSAGES.DAT", data);
  if (data.size() < kBlock) {
    in.problems.push_back("MESSAGES.DAT has no first block (the packet's own header)");
    return;
  }
  const std::string kStatuses = " -*+~`%^!#$";
  // The division rounds down, so an incomplete block at the end is never read as a header.
  size_t total = data.size() / kBlock;
  // Block 0 is the packet's own header. Each round starts on a message header and moves on by that
  // message's block count: a count of 3 at block 1 puts the next header at block 4.
  for (size_t block = 1; block < total;) {
    qwk::QwkHeader h;
    std::copy_n(data.data() + block * kBlock, kBlock, h.raw.begin());
    std::string countText = Trimmed(h.BlocksText());
    int32_t blocks = common::TextToLong(countText);
    std::string at = "the message at " + BlockAt(block);
    // The count is the sole way to the next header, so without a usable one the walk ends.
    // Requiring at least 1 also ensures that the loop moves forward.
    if (blocks == common::kBadNumber || blocks < 1) {
      in.problems.push_back(at + " has the block count \"" + countText + "\"; nothing after it can be read");
      return;
    }
    // This fault and the two after it leave the block count usable, so the message is still listed
    // and the walk goes on.
    if (h.Active() != qwk::kMessageActive && h.Active() != 0xE2)
      in.problems.push_back(at + " has the active byte " + std::to_string(h.Active()) + " (225 or 226 expected)");
    if (kStatuses.find(h.Status()) == std::string::npos)
      in.problems.push_back(at + " has the status byte " + std::to_string(static_cast<unsigned char>(h.Status())));
    if (common::TextToLong(Trimmed(h.NumberText())) == common::kBadNumber)
      in.problems.push_back(at + " has no message number (\"" + Trimmed(h.NumberText()) + "\")");
    // Includes the header block itself. With 10 blocks in the file and a header at block 7, 3
    // remain, and a count of 4 is one too many.
    size_t left = total - block;
    if (static_cast<size_t>(blocks) > left) {
      in.problems.push_back(at + " claims " + std::to_string(blocks) + " blocks, but only " + std::to_string(left) +
                            " remain: the file is cut short");
      // A message that is cut short is still listed, with its size measured over the blocks that
      // are there.
      in.messages.push_back(ListedOf(h, data, block * kBlock, left));
      return;
    }
    in.messages.push_back(ListedOf(h, data, block * kBlock, static_cast<size_t>(blocks)));
    block += static_cast<size_t>(blocks);
  }
}

// CONTROL.DAT: the message count of line 10 and the conferences listed.
void InspectControlDat(Inspection& in, const std::string& data, size_t messageCount) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < data.size()) {
    // Lines may end in LF or CR LF, and the last one may lack its line end. A line end at the very
    // end of the file adds no empty line.
    size_t end = data.find('\n', at);
    std::string line = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // The code below reads lines[9] and lines[10] unconditionally, so a shorter file has to be
  // turned away here.
  if (lines.size() < 11) {
    in.problems.push_back("CONTROL.DAT has " + std::to_string(lines.size()) + " lines; a control file has at least 11");
    return;
  }
  int32_t count = common::TextToLong(lines[9]);
  if (count == common::kBadNumber)
    in.problems.push_back("CONTROL.DAT line 10 (the message count) is \"" + rep::ShownText(lines[9]) + "\"");
  else if (static_cast<size_t>(count) != messageCount)
    in.problems.push_back("CONTROL.DAT says " + std::to_string(count) + " messages, MESSAGES.DAT holds " +
                          std::to_string(messageCount));
  // This line holds the number of conferences less one, so 2 means three conferences follow and 0
  // means one.
  int32_t highest = common::TextToLong(lines[10]);
  if (highest == common::kBadNumber || highest < 0) {
    in.problems.push_back("CONTROL.DAT line 11 (the conference count) is \"" + rep::ShownText(lines[10]) + "\"");
    return;
  }
  std::set<int32_t> listed;
  for (size_t i = 11; i + 1 < lines.size() && listed.size() < static_cast<size_t>(highest) + 1; i += 2) {
    int32_t conf = common::TextToLong(lines[i]);
    // A line that is no number means the list has ended early or lost its pairing, so what follows
    // is not taken for conferences.
    if (conf == common::kBadNumber) break;
    listed.insert(conf);
  }
  // A set, so that a conference with many messages gives one note, and the notes come in order of
  // number.
  std::set<int32_t> unlisted;
  for (const Listed& m : in.messages)
    if (!listed.count(m.conference)) unlisted.insert(m.conference);
  for (int32_t conf : unlisted)
    in.notes.push_back("messages of conference " + std::to_string(conf) + " are in the packet, CONTROL.DAT does not list it");
}

// The index files NNN.NDX: one 5-byte entry per message of conference NNN.
void InspectIndexFiles(Inspection& in, const std::vector<Member>& members) {
  for (const Member& m : members) {
    // The directory part and the case of the name do not matter here; the directory itself is
    // reported by RunPacketReport.
    std::string name = Upper(platform::FileNameOf(m.name));
    // Seven characters are three for the conference and four for ".NDX". Index files with longer
    // names, such as PERSONAL.NDX, are passed over.
    if (name.size() != 7 || name.substr(3) != ".NDX") continue;
    int32_t conf = common::TextToLong(name.substr(0, 3));
    if (conf == common::kBadNumber) continue;
    // The entry count would be meaningless with a partial entry, so the comparison with the
    // messages is left out for this file.
    if (m.data.size() % kIndexEntrySize != 0) {
      in.problems.push_back(m.name + " is " + std::to_string(m.data.size()) + " bytes, not whole 5-byte entries");
      continue;
    }
    size_t messages = 0;
    for (const Listed& l : in.messages)
      if (l.conference == conf) ++messages;
    // 15 bytes are three entries, and three messages of this conference must have been listed. The
    // entries' contents are not looked at.
    if (m.data.size() / kIndexEntrySize != messages)
      in.problems.push_back(m.name + " has " + std::to_string(m.data.size() / kIndexEntrySize) +
                            " entries for the " + std::to_string(messages) + " messages of conference " +
                            std::to_string(conf));
  }
}

// A reply packet's message file: its first block holds the board's QWK-ID,
// then each reply's header block and text blocks, read as the door reads
// them.
void InspectReplyFile(Inspection& in, const std::string& name, const std::string& data, const std::string& expectedId) {
  CheckWholeBlocks(in, name, data);
  if (data.size() < kBlock) {
    in.problems.push_back(name + " has no first block (the board's QWK-ID)");
    return;
  }
  // The ID is compared in upper case on both sides. An empty expectedId means the file's name gave
  // none, and the comparison is skipped.
  std::string id = Upper(Trimmed(data.substr(0, 8)));
  // Put in front so that the board is named before other notes.
  in.notes.insert(in.notes.begin(), "the packet is for the board with the QWK-ID " + id);
  if (!expectedId.empty() && id != Upper(expectedId))
    in.problems.push_back("the first block says QWK-ID " + id + ", the file is named " + name +
                          ": the door refuses a packet for another board");
  // Decoded for a caller who may write everywhere, so that only the
  // packet's own faults show.
  hostdata::UserRecord writer;
  for (int c = 0; c <= hostdata::kMaxConference; ++c) writer.SetRights(c, hostdata::kRightRead | hostdata::kRightWrite);
  // The inputs hold a pointer to writer, which therefore has to stay alive through the loop.
  rep::HeaderInputs inputs;
  inputs.caller = &writer;
  // One state serves all replies: each decoding receives what the one before left in it, so it
  // must not be made anew inside the loop.
  rep::ReplyState state;
  size_t total = data.size() / kBlock;
  for (size_t block = 1; block < total;) {
    // A view into data without a copy. It is in range because block is below total, which counts
    // whole blocks.
    std::span<const uint8_t, kBlock> header(reinterpret_cast<const uint8_t*>(data.data()) + block * kBlock, kBlock);
    bool accepted = rep::DecodeReplyHeader(header, inputs, state);
    qwk::QwkHeader h;
    std::copy(header.begin(), header.end(), h.raw.begin());
    std::string at = "the reply at " + BlockAt(block);
    if (!accepted) in.problems.push_back(at + ": " + state.rejectReason);
    // A block count below 2 leaves no text block after the header, and the decoder can itself ask
    // to stop. Either way no next header can be located, so the walk ends.
    if (state.next == rep::NextHeader::StopReading || state.blockCount < 2) {
      if (accepted) in.messages.push_back(ListedOf(h, data, block * kBlock, 1));
      in.problems.push_back(at + " gives no place for a next reply; nothing after it can be read");
      return;
    }
    size_t left = total - block;
    size_t blocks = static_cast<size_t>(state.blockCount);
    if (blocks > left) {
      in.problems.push_back(at + " claims " + std::to_string(blocks) + " blocks, but only " + std::to_string(left) +
                            " remain: the file is cut short");
      // Cut to what is there, so that ListedOf stays inside data and the step below lands exactly
      // on total and ends the loop.
      blocks = left;
    }
    // A rejected reply is listed too when its length is known: its problem is already recorded,
    // and the replies behind it can still be checked.
    in.messages.push_back(ListedOf(h, data, block * kBlock, blocks));
    block += blocks;
  }
}

void Print(const std::string& file, const std::string& kind, const std::vector<Member>& members, const Inspection& in) {
  std::printf("%s: %s\n", file.c_str(), kind.c_str());
  // A bare message file has no members, and the line is left out.
  if (!members.empty()) {
    std::printf("Files:");
    for (const Member& m : members) std::printf(" %s (%zu bytes)", m.name.c_str(), m.data.size());
    std::printf("\n");
  }
  std::printf("%5s %7s  %-25s %-25s %-25s %6s\n", "Conf", "Number", "From", "To", "Subject", "Size");
  // Names and subjects are code page 865, as the door's own texts.
  auto shown = [](const std::string& text) {
    // Padded before the conversion, while one byte is one character. "Bjørn" is 5 bytes in code
    // page 865 but 6 in UTF-8, so a width given to printf would count wrongly and shift the
    // columns. Texts of 25 or more are not cut.
    std::string padded = text + std::string(text.size() < 25 ? 25 - text.size() : 0, ' ');
    return platform::ScreenIsUtf8() ? platform::Cp865ToUtf8(padded) : padded;
  };
  for (const Listed& m : in.messages)
    std::printf("%5u %7s  %s %s %s %6zu\n", m.conference, m.number.c_str(), shown(m.from).c_str(), shown(m.to).c_str(),
                shown(m.subject).c_str(), m.size);
  std::printf("%zu message%s.\n", in.messages.size(), in.messages.size() == 1 ? "" : "s");
  for (const std::string& n : in.notes) std::printf("note: %s\n", n.c_str());
  for (const std::string& p : in.problems) std::printf("PROBLEM: %s\n", p.c_str());
  if (in.problems.empty()) std::printf("No problems found.\n");
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size is tested first because the subtraction would wrap around for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether bytes that are no archive read as a reply packet's message file:
// a first block starting with a QWK-ID of printable characters, then a
// reply header whose block count is a number.
bool LooksLikeReplyFile(const std::string& bytes) {
  // One block for the ID and one for the first reply header are the least that can be tested.
  if (bytes.size() < 2 * kBlock) return false;
  std::string id = Trimmed(bytes.substr(0, 8));
  if (id.empty()) return false;
  for (size_t i = 0; i < 8; ++i)
    if (static_cast<unsigned char>(bytes[i]) < 0x20 || static_cast<unsigned char>(bytes[i]) == 0x7F) return false;
  qwk::QwkHeader h;
  std::copy_n(bytes.data() + kBlock, kBlock, h.raw.begin());
  int32_t blocks = common::TextToLong(Trimmed(h.BlocksText()));
  return blocks != common::kBadNumber && blocks >= 1;
}

// For files that could be read but are no packet. The status is 1, unlike the 2 for files that
// cannot be read or unpacked.
int NoPacket(const std::string& file, const std::string& why) {
  std::printf("%s: not a QWK or REP packet (%s)\n", file.c_str(), why.c_str());
  return 1;
}

}  // namespace

int RunPacketReport(int argc, char** argv) {
  // argv[0] is the first argument, not the program's name, and it is looked at once argc is known
  // to be 1. Asking for help gives status 0, other misuse 2.
  bool help = argc == 1 && (std::string(argv[0]) == "--help" || std::string(argv[0]) == "-h");
  if (argc != 1 || help) {
    std::printf("usage: zelk-session inspect FILE   (a QWK or REP packet, MESSAGES.DAT or <ID>.MSG)\n");
    return help ? 0 : 2;
  }
  std::string file = argv[0];
  std::string bytes;
  if (!platform::ReadWholeFile(file, bytes)) {
    std::printf("%s: cannot be read: %s\n", file.c_str(), platform::LastFailedCall().reason.c_str());
    return 2;
  }
  std::string base = Upper(platform::FileNameOf(platform::ShownPath(file)));
  Inspection in;
  std::vector<Member> members;
  std::string kind;
  // The two bytes that begin an ARJ archive. Such a file is turned away with advice before
  // ReadArchive is tried.
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0x60 && static_cast<uint8_t>(bytes[1]) == 0xEA) {
    std::printf("%s: an ARJ archive: unpack it (arj e %s) and inspect MESSAGES.DAT or <QWK-ID>.MSG\n", file.c_str(),
                file.c_str());
    return 2;
  }
  // ZIP files begin with "PK"; LHA files carry a method name such as "-lh5-" from the third byte
  // on. The file's own name plays no part.
  if (bytes.rfind("PK", 0) == 0 || (bytes.size() >= 5 && bytes.compare(2, 3, "-lh") == 0)) {
    std::string error;
    bool tooLarge = false;
    if (!ReadArchive(bytes, members, error, tooLarge)) {
      std::printf("%s: not a readable archive: %s\n", file.c_str(), error.c_str());
      return 2;
    }
    if (tooLarge)
      in.problems.push_back("the archive unpacks to more than " +
                            std::to_string(host::kMaxUnpackedBytes / (1024 * 1024)) +
                            " MB; what lies past that was not read");
    const Member* messages = Find(members, qwk::kMessagesDatName);
    const Member* reply = nullptr;
    for (const Member& m : members)
      if (EndsWith(Upper(m.name), ".MSG")) {
        // The first .MSG member stays the one inspected, and each further one adds this problem.
        if (reply) in.problems.push_back("the archive holds more than one .MSG file; the door reads only <QWK-ID>.MSG");
        else reply = &m;
      }
    for (const Member& m : members)
      if (m.name.find('/') != std::string::npos || m.name.find('\\') != std::string::npos)
        in.problems.push_back("the member " + m.name + " has a directory part; packets hold plain names");
    // MESSAGES.DAT takes precedence: an archive that holds both it and a .MSG file is treated as a
    // QWK packet.
    if (messages) {
      kind = "a QWK packet";
      // Must run before the CONTROL.DAT and index checks, which use the messages it stores. Called
      // later, it would leave them comparing against an empty list.
      InspectMessagesDat(in, messages->data);
      if (const Member* control = Find(members, "CONTROL.DAT"))
        InspectControlDat(in, control->data, in.messages.size());
      else
        in.problems.push_back("CONTROL.DAT is missing: a reader cannot tell the board or its conferences");
      if (!Find(members, qwk::kDoorIdName)) in.notes.push_back("DOOR.ID is missing: readers cannot address the door");
      InspectIndexFiles(in, members);
    } else if (reply) {
      kind = "a REP packet";
      std::string stem = platform::FileNameOf(reply->name);
      // The name ends in ".MSG", so dropping four characters leaves the expected ID: BOARD.MSG
      // gives BOARD.
      InspectReplyFile(in, reply->name, reply->data, stem.substr(0, stem.size() - 4));
    } else {
      std::string names;
      for (const Member& m : members) names += (names.empty() ? "" : ", ") + m.name;
      return NoPacket(file, "an archive with neither MESSAGES.DAT nor <QWK-ID>.MSG inside" +
                                (names.empty() ? std::string() : ": it holds " + names));
    }
  } else if (base == "MESSAGES.DAT" || bytes.rfind("Produced by", 0) == 0) {
    // Either the name or the opening text is enough, so a renamed file is still recognised. No
    // CONTROL.DAT or index checks follow, as there are no other members to compare with.
    kind = "the message file of a QWK packet";
    InspectMessagesDat(in, bytes);
  } else if (EndsWith(base, ".MSG") || LooksLikeReplyFile(bytes)) {
    kind = "the message file of a REP packet";
    // A file recognised by its contents alone has no ID in its name, and the empty stem turns the
    // comparison off.
    std::string stem = EndsWith(base, ".MSG") ? base.substr(0, base.size() - 4) : std::string();
    InspectReplyFile(in, platform::FileNameOf(platform::ShownPath(file)), bytes, stem);
  } else {
    return NoPacket(file, "neither a ZIP or LHA archive, nor MESSAGES.DAT or <QWK-ID>.MSG");
  }
  Print(file, kind, members, in);
  return in.problems.empty() ? 0 : 1;
}

}  // namespace zelk::host
