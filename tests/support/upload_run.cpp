/*
 * Sets up the global session context for a REP run inside the test process and writes the board
 * files that such a run reads. A test first writes users and message bases, then calls
 * BeginUploadRun, uses the commands, reads back what was logged and closes with EndUploadRun. As
 * the context is global, only one run can be open at a time.
 */
#include "tests/support/upload_run.h"

#include <filesystem>
#include <memory>

#include "common/bytes.h"
#include "common/text.h"
#include "hostdata/message_base.h"
#include "hostdata/user_base.h"
#include "console/host_files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "session/session_context.h"
#include "session/start.h"
#include "tests/support/loaded_run.h"

namespace zelk::testing {

using session::ctx;

void BeginUploadRun(const Board& board, int32_t userNumber, const hostdata::UserRecord& caller,
                    const hostdata::DoorUserRecord& door) {
  LoadRun(board, userNumber, caller, door, session::RepSession);
  platform::ChangeDirectory(board.doorDir);
  ctx.doorUser->raw[86] |= 0x04;
  ctx.separatorLine = std::string(80, '\xC4');
  ctx.bulletChar = '\xFE';

  // The node number in the name keeps the command files of different nodes apart.
  console::SetFileName(console::kCommandStackFile, "UECMDS." + std::to_string(board.node));
  session::NameHostFiles();
  StartSessionLog();
  ctx.setupComplete = true;
}

void EndUploadRun() {
  console::CloseAllHostFiles();
  session::ResetSessionContext();
}

// Finds the log through the context, so it has to be called before EndUploadRun resets that.
std::string CallerText() { return ReadFile(ctx.qwkDir + "SESSION.TXT"); }

std::vector<std::string> ActivityTexts(const Board& board) {
  // Expanding the markers changes the configuration, so it is done on a copy.
  hostdata::MbbsConfig config = board.mbbs;
  hostdata::ExpandNodeMarkers(config);
  const std::string log = ReadFile(*platform::NativePath(config.ActivityLogName()));
  std::vector<std::string> texts;
  // Records are 72 bytes: 6 are skipped and the next 64 are the text. An incomplete record at the
  // end is ignored.
  for (size_t pos = 0; pos + 72 <= log.size(); pos += 72)
    texts.push_back(common::TrimText(log.substr(pos + 6, 64)));
  return texts;
}

void WriteUsers(const Board& board, const std::vector<hostdata::UserRecord>& users) {
  std::string dat, idx;
  for (const auto& u : users) {
    dat.append(reinterpret_cast<const char*>(u.raw.data()), u.raw.size());
    const uint16_t hash = hostdata::NameHash(u.Name());
    // The hash goes low byte first: 0x1234 becomes 34 12. Both files keep the order of the vector,
    // so entry n belongs to user n.
    idx += static_cast<char>(hash & 0xFF);
    idx += static_cast<char>(hash >> 8);
  }
  WriteFile(board.Data("users.dat"), dat);
  WriteFile(board.Data("users.idx"), idx);
}

hostdata::UserRecord MakeUser(const std::string& name, uint8_t rights) {
  hostdata::UserRecord u;
  u.SetName(name);
  // Every entry starts as not a member; the loop below then joins conferences 0 to 5.
  for (int c = 0; c < hostdata::kConferenceEntries; ++c) {
    u.SetLastRead(c, hostdata::kNotMember);
    u.SetRights(c, 0);
  }
  for (int c = 0; c <= 5; ++c) {
    u.SetLastRead(c, 0);
    u.SetRights(c, rights);
  }
  return u;
}

namespace {
std::string ConfSuffix(int conf) { return common::ZeroPad(conf, 2); }
}  // namespace

// Writes index and headers in the same order, so an index entry and its header share a position.
// Existing texts are left alone, and an empty text file is made only where there is none.
void WriteMessages(const Board& board, int conf, const std::vector<StoredMessage>& messages) {
  std::string index, headers;
  for (const auto& m : messages) {
    uint8_t n[2];
    common::Put16(n, m.number);
    index.append(reinterpret_cast<const char*>(n), 2);
    hostdata::MessageHeader h;
    h.SetNumber(m.number);
    h.SetFromUser(m.from);
    h.SetToUser(-1);
    h.SetSubject("Test");
    h.SetReplyTo(-1);
    h.SetFirstReply(-1);
    h.SetNextReply(-1);
    headers.append(reinterpret_cast<const char*>(h.raw.data()), h.raw.size());
  }
  WriteFile(board.Data("MINDEX." + ConfSuffix(conf)), index);
  WriteFile(board.Data("MESSAGE." + ConfSuffix(conf)), headers);
  if (!Exists(board.Data("MTEXT." + ConfSuffix(conf)))) WriteFile(board.Data("MTEXT." + ConfSuffix(conf)), "");
}

void WriteEmptyMessageBases(const Board& board) {
  // The count itself is included, as conferences run from 0 up to it.
  for (int c = 0; c <= board.mbbs.ConferenceCount(); ++c) WriteMessages(board, c, {});
}

void SetText(rep::LineBuffer& buffer, const std::vector<std::string>& lines) { rep::SetBufferLines(buffer, lines); }

}  // namespace zelk::testing
