#include "rep/reply_posting.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "console/output.h"
#include "hostdata/conferences.h"
#include "hostdata/message_base.h"
#include "hostdata/user_base.h"
#include "rep/reply_journal.h"
#include "rep/reply_packet.h"
#include "session/session_context.h"

namespace zelk::rep {
namespace {

using session::ctx;

constexpr size_t kMaxHeaderValue = 80;
constexpr size_t kMaxSubject = 30;
constexpr size_t kMaxName = 30;

// Words 1..count of a text joined by single blanks.
std::string JoinWords(std::string_view text, int count) {
  std::string out;
  for (int k = 1; k <= count; ++k) {
    std::string w = common::WordAt(text, k);
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

int32_t FindGateway(std::string_view word) {
  return hostdata::FindUser(*ctx.board, ctx.lookup, "  " + std::string(word));
}

// The board keeps a name of at most 30 characters; a reader knows the whole
// one. A longer name finds the user whose stored name it begins with, when
// just one user's does, compared as FindUser compares. A stored name that
// the header could have held whole is someone else's, and one that begins
// the name without its second word's first letters has another hash: such
// users are not taken.
constexpr size_t kStoredNameWidth = 30;

int32_t FindUserByLongName(std::string_view name) {
  if (name.size() <= kStoredNameWidth) return -1;
  const std::string wanted = common::UpperText(name);
  const uint16_t hash = hostdata::NameHash(wanted);
  const std::vector<uint16_t>& index = ctx.lookup.userIndex;
  int32_t found = -1;
  for (size_t i = 0; i < index.size(); ++i) {
    if (index[i] != hash) continue;
    const int32_t user = static_cast<int32_t>(i);
    const std::string stored = common::UpperText(hostdata::UserName(*ctx.board, ctx.lookup, user));
    if (stored.size() <= rephdr::kNameWidth || !wanted.starts_with(stored)) continue;
    if (found >= 0) return -1;  // two users: the name tells them not apart
    found = user;
  }
  return found;
}

std::string CleanSubject(std::string subject) {
  for (char& c : subject) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || b == 0xFF) c = ' ';
  }
  return subject;
}

bool Reject(ReplyState& state, std::string reason) {
  state.rejectReason = std::move(reason);
  return false;
}

hostdata::MessageHeader WorkingHeader(const ReplyState& state) {
  hostdata::MessageHeader h;
  h.SetDeleted(state.deleted);
  h.SetPrivacy(state.privacy);
  h.SetFromUser(static_cast<int16_t>(state.fromUser));
  h.SetToUser(static_cast<int16_t>(state.toUser));
  h.SetSubject(state.subject);
  h.SetWritten(state.written);
  h.SetReceived(0);
  h.SetReplyTo(static_cast<int16_t>(state.replyTo));
  h.SetFirstReply(hostdata::kNoLink);
  h.SetNextReply(hostdata::kNoLink);
  return h;
}

// Other nodes post too, but not this many messages into one conference
// while this run is between two of its own posts there.
constexpr uint16_t kOtherWritersMargin = 2000;

void NoteNumber(int conf, uint16_t number) {
  if (conf >= 0 && conf < kPostingConferenceSlots) ctx.posting.lastNumberSeen[static_cast<size_t>(conf)] = number;
}

// Whether the conference's index must be looked at before a post: the run
// has not seen the conference yet, or saw it near the highest number. The
// append itself checks again under its lock, so a conference filled from
// elsewhere all the same costs at most a text that no header names.
bool MayBeFull(int conf) {
  if (conf < 0 || conf >= kPostingConferenceSlots) return true;
  const uint16_t seen = ctx.posting.lastNumberSeen[static_cast<size_t>(conf)];
  return seen == 0 || seen >= hostdata::kHighestMessageNumber - kOtherWritersMargin;
}

std::string FullConferenceText(int conf) {
  return "Conference " + common::Cut(ctx.board->ConferenceName(conf), kMaxName) + " is full and must be packed";
}

// Stores text and header; the new number, 0 when the conference is full.
// The check before the text keeps a full conference free of texts without
// headers; a writer on another node that fills it in between leaves one.
// A reply of the packet is recorded in the import's journal between the two
// and once it is posted.
uint16_t StoreMessage(int conf, hostdata::MessageHeader& header, const LineBuffer& buffer, const ReplyState* reply) {
  if (MayBeFull(conf) && hostdata::ConferenceFull(*ctx.board, conf)) return 0;
  const uint32_t offset =
      hostdata::AppendMessageText(*ctx.board, conf, std::span<const uint8_t>(buffer.data(), buffer.used));
  header.SetTextOffset(offset);
  header.SetTextLength(buffer.used);
  if (reply)
    JournalTextStored(reply->headerPosition, static_cast<uint16_t>(conf), offset, reply->receiverName);
  else
    JournalDoorTextStored(static_cast<uint16_t>(conf), offset);
  const uint16_t number = hostdata::AppendMessageHeader(*ctx.board, conf, header);
  if (number != 0) NoteNumber(conf, number);
  if (reply && number != 0) JournalPosted(reply->headerPosition, number);
  return number;
}

}  // namespace

int TextLineCount(const LineBuffer& buffer) {
  int count = 0;
  size_t offset = 0;
  std::string_view line;
  bool onlyEmpty = true;
  while (NextLine(buffer, offset, line)) {
    ++count;
    if (!line.empty()) onlyEmpty = false;
  }
  return (count == 1 && onlyEmpty) ? 0 : count;
}

std::string FindHeaderLine(std::string_view keyword, bool remove, LineBuffer& buffer) {
  const std::string key = common::UpperText(keyword);
  size_t offset = 0;
  std::string_view line;
  while (true) {
    size_t start = offset;
    if (!NextLine(buffer, offset, line)) return std::string();
    size_t colon = line.find(':');
    size_t blank = line.find(' ');
    if (line.empty() || colon == std::string_view::npos || blank == std::string_view::npos || blank < colon)
      return std::string();
    if (line.size() >= key.size() && common::UpperText(line.substr(0, key.size())) == key) {
      std::string value = common::TrimText(line.substr(key.size()));
      value = common::Cut(value, kMaxHeaderValue);
      if (remove) RemoveLine(buffer, start);
      return value;
    }
  }
}

bool TakeQwkeLines(ReplyState& state, LineBuffer& buffer) {
  state.extendedReceiver.clear();
  state.subjectOverride.clear();
  state.qwkeLines = false;
  auto field = [](const auto& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return common::UpperText(common::TrimText(text));
  };
  const std::string to = field(state.toField), from = field(state.fromField);
  const std::string subject = common::UpperText(common::TrimText(state.subject));
  std::string_view line;
  while (true) {
    size_t offset = 0;
    if (!NextLine(buffer, offset, line)) break;
    // Only in the reader's own form, case and blank included: a caller who
    // types "TO: name" gets the door's TO: handling, line kept.
    const std::string* shown = nullptr;
    size_t key = 0;
    if (line.starts_with("To: ")) shown = &to, key = 3;
    else if (line.starts_with("From: ")) shown = &from, key = 5;
    else if (line.starts_with("Subject: ")) shown = &subject, key = 8;
    if (!shown) break;
    const std::string value = common::TrimText(line.substr(key));
    if (value.size() <= rephdr::kNameWidth || shown->empty() || !common::UpperText(value).starts_with(*shown)) break;
    if (key == 3) state.extendedReceiver = common::Cut(value, kMaxHeaderValue);
    if (key == 8) state.subjectOverride = common::Cut(value, kMaxHeaderValue);
    RemoveLine(buffer, 0);
    state.qwkeLines = true;
  }
  size_t offset = 0;
  if (state.qwkeLines && NextLine(buffer, offset, line) && line.empty() && offset < buffer.used) RemoveLine(buffer, 0);
  return state.qwkeLines;
}

int32_t FindReceiver(ReplyState& state) {
  const std::string to = TrimmedReceiver(state);
  int32_t user = hostdata::FindUser(*ctx.board, ctx.lookup, to);
  if (user >= 0) {
    state.extendedReceiver.clear();
    return user;
  }
  user = FindGateway(to);
  if (user >= 0) return user;
  for (int k = 4; k >= 2; --k) {
    std::string word = common::WordAt(to, k);
    if (word.empty()) continue;
    user = FindGateway(word);
    if (user >= 0) {
      state.extendedReceiver = JoinWords(to, k - 1);
      return user;
    }
  }
  if (!state.extendedReceiver.empty()) {
    const std::string extended = common::TrimText(state.extendedReceiver);
    user = hostdata::FindUser(*ctx.board, ctx.lookup, extended);
    if (user >= 0) return user;
    user = FindUserByLongName(extended);
    if (user >= 0) return user;
    for (int k = 6; k >= 2; --k) {
      std::string word = common::WordAt(extended, k);
      if (word.empty()) continue;
      user = FindGateway(word);
      if (user >= 0) {
        state.extendedReceiver = JoinWords(extended, k - 1);
        return user;
      }
    }
  }
  return -1;
}

std::string ReadFullSender(std::span<const uint8_t> text, size_t& offset) {
  std::string result;
  while (offset < text.size()) {
    size_t length = text[offset];
    if (length > kMaxHeaderValue || offset + 1 + length > text.size()) {
      offset = text.size();
      return std::string();
    }
    std::string line(reinterpret_cast<const char*>(text.data() + offset + 1), length);
    offset += 1 + length;
    if (line.size() >= 2 && static_cast<uint8_t>(line[0]) == hostdata::kSenderNameLine) result = line.substr(1);
    if (!(line.size() >= 2 && static_cast<uint8_t>(line[0]) == hostdata::kHiddenLine)) break;
  }
  return result;
}

bool PostReply(ReplyState& state, LineBuffer& buffer) {
  int conf = state.conference;
  uint8_t flags = ctx.board->ConferenceFlags(conf);
  const bool alias = flags & hostdata::kConfAlias;

  // A reader's QWKE lines first; lines the caller typed win over them.
  TakeQwkeLines(state, buffer);
  if (std::string x = FindHeaderLine("XTO:", true, buffer); !x.empty()) state.extendedReceiver = x;
  if (state.extendedReceiver.empty()) state.extendedReceiver = FindHeaderLine("TO:", false, buffer);
  // These values come from lines that were translated with the rest of the
  // text: they are in the board's character set already.
  if (std::string x = FindHeaderLine("XSUBJECT:", true, buffer); !x.empty()) state.subjectOverride = x;

  hostdata::MessageHeader parent;
  if (state.toUser == -1 && state.extendedReceiver.empty()) {
    state.receiverName = "All";
  } else {
    int32_t parentAt = -1;
    if (state.replyTo != -1) {
      parentAt = hostdata::FindMessage(*ctx.board, static_cast<uint16_t>(state.replyTo), conf);
      if (parentAt >= 0) parent = hostdata::ReadMessageHeader(*ctx.board, static_cast<uint32_t>(parentAt), conf);
      if (parentAt < 0 || parent.Number() != static_cast<uint16_t>(state.replyTo)) state.replyTo = -1;
      // A message the caller may not read is no message to answer: its
      // author and full sender name are nobody else's business.
      if (state.replyTo != -1 && !hostdata::MayReadMessage(*ctx.caller, ctx.userNumber, parent, conf))
        state.replyTo = -1;
    }
    const int32_t byName = alias ? -1 : FindReceiver(state);
    // The refusal names what was looked up: the reader's whole name when it
    // sent one, not the header's 25 characters.
    const std::string shownTo =
        ShownText(!alias && !state.extendedReceiver.empty() ? common::TrimText(state.extendedReceiver)
                                                            : TrimmedReceiver(state));
    if (state.replyTo == -1 && byName < 0)
      return Reject(state, alias ? "Reply reference needed for alias confs (" + shownTo + ")"
                                 : "Unknown message receiver (" + shownTo + ")");
    // A To field that names another existing user than the author of the
    // answered message makes it a new message to that user: it goes to the
    // user named, not to the author, and loses its reference.
    if (state.replyTo != -1) {
      if (!alias && byName >= 0 && byName != parent.FromUser()) state.replyTo = -1;
      state.toUser = parent.FromUser();
    }
    if (state.replyTo == -1) state.toUser = byName;
    // A stored message from no user (a damaged header) has no one to answer.
    if (state.toUser < 0) return Reject(state, "Unknown message receiver (" + shownTo + ")");

    if (!state.receiver) state.receiver = std::make_unique<hostdata::UserRecord>();
    hostdata::UserRecord& receiver = *state.receiver;
    hostdata::ReadUserRecord(*ctx.board, state.toUser, receiver);
    if (!(receiver.Rights(conf) & hostdata::kRightRead) || receiver.LastRead(conf) == hostdata::kNotMember) {
      if (alias) return Reject(state, "Message receiver is no longer a member of this alias conference");
      state.replyTo = -1;
      conf = ctx.config.postConference;
    }
    state.receiverName = common::Cut(alias ? receiver.Alias() : receiver.Name(), kMaxName);
    if (state.replyTo != -1) {
      // The answered message's full sender name is the receiver's.
      std::vector<uint8_t> text(parent.TextLength());
      size_t got = hostdata::ReadMessageText(*ctx.board, conf, parent.TextOffset(), text);
      text.resize(got);
      size_t offset = 0;
      state.extendedReceiver = ReadFullSender(text, offset);
      if (state.extendedReceiver.empty()) state.extendedReceiver = ReadFullSender(text, offset);
    }
    if (!alias && !state.extendedReceiver.empty()) state.receiverName = common::Cut(state.extendedReceiver, kMaxName);
  }

  flags = ctx.board->ConferenceFlags(conf);
  state.conferenceName = common::Cut(ctx.board->ConferenceName(conf), kMaxName);
  if (flags & hostdata::kConfNoEntry)
    return Reject(state, "Messages cannot be entered directly into " + state.conferenceName);
  if (state.toUser == -1 && (flags & hostdata::kConfMail))
    return Reject(state, "ALL is not allowed in Mail conferences");

  int lines = TextLineCount(buffer);
  const bool nameLine = !state.extendedReceiver.empty();
  if (lines < 1) return Reject(state, "Message contains no text");
  if (nameLine) {
    std::string line(1, static_cast<char>(hostdata::kReceiverNameLine));
    line += state.extendedReceiver;
    // The buffer always has room: at most 315 blocks were read into it.
    InsertLine(buffer, 0, common::Cut(line, kMaxHeaderValue));
  }

  hostdata::MessageHeader header = WorkingHeader(state);
  header.SetLineCount(static_cast<int16_t>(nameLine ? -lines : lines));
  header.SetReceived(state.fromUser == state.toUser ? 1 : 0);
  std::string subject = CleanSubject(state.subject);
  if (!state.subjectOverride.empty()) subject = state.subjectOverride;
  if (subject.empty()) subject = "No Subject";
  header.SetSubject(common::Cut(subject, kMaxSubject));
  uint8_t privacy = state.privacy;
  if (!(flags & hostdata::kConfPrivateAllowed) || state.toUser == -1) privacy = hostdata::kPublic;
  if (flags & hostdata::kConfMail) privacy = hostdata::kPrivate;
  header.SetPrivacy(privacy);
  state.conference = static_cast<uint16_t>(conf);
  state.newNumber = StoreMessage(conf, header, buffer, &state);
  if (state.newNumber == 0) return Reject(state, FullConferenceText(conf));
  return true;
}

uint16_t PostDoorMessage(LineBuffer& buffer, int conf, int from, int to, uint8_t privacy, std::string_view subject) {
  int lines = TextLineCount(buffer);
  if (lines < 1) return 0;
  hostdata::MessageHeader header;
  header.SetDeleted(0);
  header.SetFromUser(static_cast<int16_t>(from));
  header.SetToUser(static_cast<int16_t>(to));
  header.SetPrivacy(privacy);
  header.SetSubject(common::Cut(subject, kMaxSubject));
  header.SetWritten(common::NowStamp());
  header.SetReceived(0);
  header.SetReplyTo(hostdata::kNoLink);
  header.SetFirstReply(hostdata::kNoLink);
  header.SetNextReply(hostdata::kNoLink);
  header.SetLineCount(static_cast<int16_t>(lines));
  uint16_t number = StoreMessage(conf, header, buffer, nullptr);
  if (number == 0) console::PutLine(console::Colored(12, "  " + FullConferenceText(conf)));
  return number;
}

}  // namespace zelk::rep
