/*
 * Writes users, door users and whole conferences straight into a board's files. User records go to
 * a fixed place by number, with a matching index entry beside them, and door users are appended. A
 * conference passes through OpenConference, any number of AddMessage calls and CloseConference,
 * which share the ConferenceWriter: texts are streamed to MTEXT on the way, while headers stay in
 * memory until the end, because a later answer can still change the links of an earlier message.
 * Until CloseConference has run, MESSAGE and MINDEX know nothing of the new messages.
 */
#include "tests/support/board_bulk.h"

#include <filesystem>
#include <map>
#include <stdexcept>

#include "common/bytes.h"
#include "common/text.h"
#include "hostdata/user_base.h"
#include "platform/clock.h"

namespace zelk::testing {
namespace {

// Overwrites in place and keeps the rest of the file. Opening for both input and output does not
// truncate but fails on a missing file, hence the creation and second open. A write past the end
// extends the file.
void WriteAt(const std::string& path, uint64_t offset, const void* data, size_t size) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) {
    std::ofstream create(path, std::ios::binary);
    create.close();
    f.open(path, std::ios::binary | std::ios::in | std::ios::out);
  }
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) throw std::runtime_error("write " + path);
}

std::string Suffix(int conf) { return common::ZeroPad(conf, 2); }

}  // namespace

// The user belongs to no conference yet; Join adds them one by one, and must come before PutUser,
// which writes the record as it stands.
hostdata::UserRecord BulkUser(const std::string& name) {
  hostdata::UserRecord u;
  u.SetName(name);
  for (int c = 0; c < hostdata::kConferenceEntries; ++c) u.SetLastRead(c, hostdata::kNotMember);
  u.SetOwnMessages(0);
  u.SetArchiver(hostdata::kArchiverZip);
  return u;
}

void Join(hostdata::UserRecord& user, int conf, uint16_t pointer, uint8_t rights) {
  user.SetLastRead(conf, pointer);
  user.SetRights(conf, rights);
}

// Record and hash share the number n, counted from 0: user 3 has its hash at byte 6 of users.idx.
// Calling this again after a change of name renews both.
void PutUser(const Board& board, int32_t n, const hostdata::UserRecord& user) {
  WriteAt(board.Data("users.dat"), static_cast<uint64_t>(n) * hostdata::kUserRecordSize, user.raw.data(),
          user.raw.size());
  uint8_t hash[2];
  common::Put16(hash, hostdata::NameHash(user.Name()));
  WriteAt(board.Data("users.idx"), static_cast<uint64_t>(n) * 2, hash, 2);
}

hostdata::DoorUserRecord BulkDoorUser(const Board& board, int32_t id) {
  hostdata::DoorUserRecord r;
  common::Put32(&r.raw[0], static_cast<uint32_t>(id));
  // Read once, so that the time fields of the record agree exactly.
  uint32_t now = platform::PackDos(platform::Now());
  common::Put32(&r.raw[4], now);
  common::Put32(&r.raw[10], now);
  for (int k = 0; k < hostdata::kLimitSlots; ++k)
    common::Put32(&r.raw[18 + 4 * k], static_cast<uint32_t>(board.config.limits[static_cast<size_t>(k)]));
  // Offsets 26 and 34 are those of slots 2 and 4 in the loop above (18 + 4 * 2 and 18 + 4 * 4), so
  // these two writes have to follow it.
  common::Put32(&r.raw[26], static_cast<uint32_t>(board.config.limits[hostdata::kLimitMessage]));
  common::Put32(&r.raw[34], static_cast<uint32_t>(board.config.limits[hostdata::kLimitFile]));
  common::Put32(&r.raw[50], 512000);
  r.raw[86] = 0x3F;
  r.raw[93] = 1;
  common::Put16(&r.raw[94], 400);
  common::Put32(&r.raw[97], now);
  return r;
}

void AddDoorUser(const Board& board, const hostdata::DoorUserRecord& record) {
  std::string dat = board.Door("ZELKUSER.DAT"), idx = board.Door("ZELKUSER.IDX");
  // The new number is the count of whole records, 0 for a missing file; the index has one byte per
  // record, so n is also the offset there.
  uint64_t n = std::filesystem::exists(dat) ? std::filesystem::file_size(dat) / hostdata::kDoorUserRecordSize : 0;
  WriteAt(dat, n * hostdata::kDoorUserRecordSize, record.raw.data(), record.raw.size());
  // The first byte of the id, which BulkDoorUser stores at the start of the record.
  uint8_t hash = record.raw[0];
  WriteAt(idx, n, &hash, 1);
}

std::string CountedLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    // The length has to fit in one byte, so a longer line is cut to 255. The lines "Hi" and ""
    // become 02 'H' 'i' 00.
    std::string line = l.substr(0, 255);
    s += static_cast<char>(line.size());
    s += line;
  }
  return s;
}

// Keeps a pointer to the board, which must therefore outlive the writer's use up to
// CloseConference.
void OpenConference(ConferenceWriter& w, const Board& board, int conf) {
  w.board = &board;
  w.conf = conf;
  w.headers.clear();
  std::string index = ReadFile(board.Data("MINDEX." + Suffix(conf)));
  std::string hdrs = ReadFile(board.Data("MESSAGE." + Suffix(conf)));
  size_t n = index.size() / 2;
  // Takes only headers that have both an index entry and a whole record. CloseConference rewrites
  // both files from this list, so records beyond the index are not carried over.
  for (size_t i = 0; i < n && (i + 1) * hostdata::kMessageHeaderSize <= hdrs.size(); ++i) {
    hostdata::MessageHeader h;
    std::copy_n(hdrs.data() + i * hostdata::kMessageHeaderSize, h.raw.size(), reinterpret_cast<char*>(h.raw.data()));
    w.headers.push_back(h);
  }
  w.oldCount = w.headers.size();
  // Goes on from the last index entry: 41 there makes the next message 42, and an empty index
  // starts at 1.
  w.nextNumber = n ? static_cast<uint16_t>(common::Get16(reinterpret_cast<const uint8_t*>(index.data()) + 2 * (n - 1)) + 1) : 1;
  std::string textPath = board.Data("MTEXT." + Suffix(conf));
  w.textSize = std::filesystem::exists(textPath) ? std::filesystem::file_size(textPath) : 0;
  w.text.open(textPath, std::ios::binary | std::ios::app);
  w.textBuffer.clear();
}

// Returns the number given, which a later message can use as its replyTo. The links stay empty
// here and are set by CloseConference.
uint16_t AddMessage(ConferenceWriter& w, const BulkMessage& m) {
  std::string text = CountedLines(m.lines);
  // The header keeps the text length in 16 bits, so 65535 bytes is the most it can state.
  if (text.size() > 65535) text.resize(65535);
  hostdata::MessageHeader h;
  uint16_t number = w.nextNumber++;
  h.SetNumber(number);
  h.SetDeleted(m.deleted);
  h.SetPrivacy(m.privacy);
  h.SetFromUser(m.from);
  h.SetToUser(m.to);
  h.SetSubject(m.subject);
  h.SetWritten(m.written);
  h.SetReceived(0);
  h.SetReplyTo(m.replyTo);
  h.SetFirstReply(-1);
  h.SetNextReply(-1);
  // Name lines stand after any hidden lines; with them the count is negated.
  bool nameLines = false;
  // The first line that is not hidden decides. A hidden line, a name line and one line of text
  // give -3; without the name line the two others give 2, as hidden lines count too.
  for (const std::string& l : m.lines) {
    if (!l.empty() && l[0] == '\x18') continue;
    nameLines = !l.empty() && (l[0] == '\x1E' || l[0] == '\x1F');
    break;
  }
  int16_t count = static_cast<int16_t>(m.lines.size());
  h.SetLineCount(nameLines ? static_cast<int16_t>(-count) : count);
  h.SetTextLength(static_cast<uint16_t>(text.size()));
  // textSize includes what is still in the buffer, so the offset is right even before the text
  // reaches the file.
  h.SetTextOffset(static_cast<uint32_t>(w.textSize));
  w.textSize += text.size();
  w.textBuffer += text;
  // Writes out in pieces of about 1 MB, so that a big conference does not have to fit in memory as
  // text.
  if (w.textBuffer.size() > (1u << 20)) {
    w.text.write(w.textBuffer.data(), static_cast<std::streamsize>(w.textBuffer.size()));
    w.textBuffer.clear();
  }
  w.headers.push_back(h);
  return number;
}

void CloseConference(ConferenceWriter& w) {
  w.text.write(w.textBuffer.data(), static_cast<std::streamsize>(w.textBuffer.size()));
  w.text.close();
  w.textBuffer.clear();
  // Link the new answers: a parent's first answer, then each answer's next.
  std::map<uint16_t, size_t> position;
  for (size_t i = 0; i < w.headers.size(); ++i) position[w.headers[i].Number()] = i;
  // Only new messages are linked; the old ones keep the links they came with.
  for (size_t i = w.oldCount; i < w.headers.size(); ++i) {
    if (w.headers[i].ReplyTo() == -1) continue;
    auto it = position.find(static_cast<uint16_t>(w.headers[i].ReplyTo()));
    // An answer to a message that is not in the conference stays unlinked.
    if (it == position.end()) continue;
    hostdata::MessageHeader* link = &w.headers[it->second];
    if (link->FirstReply() == -1) {
      link->SetFirstReply(static_cast<int16_t>(w.headers[i].Number()));
      continue;
    }
    auto next = position.find(static_cast<uint16_t>(link->FirstReply()));
    // Walks to the last answer and hangs the new one there. If 2, 3 and 4 all answer 1, the first
    // answer of 1 becomes 2, the next of 2 becomes 3 and the next of 3 becomes 4. A link to a
    // number not found also ends the walk and is replaced.
    while (next != position.end()) {
      link = &w.headers[next->second];
      if (link->NextReply() == -1) break;
      next = position.find(static_cast<uint16_t>(link->NextReply()));
    }
    link->SetNextReply(static_cast<int16_t>(w.headers[i].Number()));
  }
  std::string index, hdrs;
  index.reserve(w.headers.size() * 2);
  hdrs.reserve(w.headers.size() * hostdata::kMessageHeaderSize);
  for (const auto& h : w.headers) {
    uint8_t n[2];
    common::Put16(n, h.Number());
    index.append(reinterpret_cast<const char*>(n), 2);
    hdrs.append(reinterpret_cast<const char*>(h.raw.data()), h.raw.size());
  }
  // The index goes last, after text and headers, so that a new entry is written only when what it
  // names is there.
  WriteFile(w.board->Data("MESSAGE." + Suffix(w.conf)), hdrs);
  WriteFile(w.board->Data("MINDEX." + Suffix(w.conf)), index);
}

}  // namespace zelk::testing
