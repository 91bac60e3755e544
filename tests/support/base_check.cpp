/*
 * Checks the three files of a conference's message base against one another and collects what does
 * not fit as text, along with the headers and texts it read. CheckMessageBase works in two stages:
 * a walk over the index entries that fills the result, then, if asked for and if the first stage
 * found no error, a check of the answer links. PositionOf and AnswerChain search that result and
 * not the files, so they stay usable on it after the check.
 */
#include "tests/support/base_check.h"

#include <algorithm>
#include <map>

#include "common/bytes.h"
#include "common/text.h"

namespace zelk::testing {

namespace {

std::string FileName(const Board& b, const char* prefix, int conf) {
  return b.Data(prefix + common::ZeroPad(conf, 2));
}

// Each line is a length byte followed by that many bytes, so the steps must land exactly on the
// end. The bytes 02 'a' 'b' 00 give 0, 3, 4 and fit a size of 4; 05 'a' 'b' jumps to 6, past a
// size of 3. Empty text passes, so the caller tests for it separately.
bool CountedLinesFill(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) at += 1 + static_cast<uint8_t>(text[at]);
  return at == text.size();
}

}  // namespace

// A binary search: it relies on the headers ascending by number, which holds once the first stage
// of CheckMessageBase has reported no error.
int32_t PositionOf(const BaseCheck& base, uint16_t number) {
  auto it = std::lower_bound(base.headers.begin(), base.headers.end(), number,
                             [](const hostdata::MessageHeader& h, uint16_t n) { return h.Number() < n; });
  if (it == base.headers.end() || it->Number() != number) return -1;
  return static_cast<int32_t>(it - base.headers.begin());
}

std::vector<uint16_t> AnswerChain(const BaseCheck& base, uint16_t number) {
  std::vector<uint16_t> chain;
  int32_t p = PositionOf(base, number);
  if (p < 0) return chain;
  const hostdata::MessageHeader& h = base.headers[static_cast<size_t>(p)];
  if (h.FirstReply() != hostdata::kNoLink) chain.push_back(static_cast<uint16_t>(h.FirstReply()));
  // The bound ends links that run in a circle: with 3 headers the loop stops at 4 entries, and
  // CheckMessageBase takes a chain longer than the base as the sign of a circle.
  for (int16_t link = h.NextReply(); link != hostdata::kNoLink && chain.size() <= base.headers.size();) {
    chain.push_back(static_cast<uint16_t>(link));
    int32_t q = PositionOf(base, static_cast<uint16_t>(link));
    if (q < 0) break;
    link = base.headers[static_cast<size_t>(q)].NextReply();
  }
  return chain;
}

BaseCheck CheckMessageBase(const Board& b, int conf, bool chains) {
  BaseCheck r;
  std::string tag = "conf " + std::to_string(conf) + ": ";
  std::string index = ReadFile(FileName(b, "MINDEX.", conf));
  std::string headers = ReadFile(FileName(b, "MESSAGE.", conf));
  std::string texts = ReadFile(FileName(b, "MTEXT.", conf));
  auto error = [&](const std::string& e) {
    // Errors after the twentieth are dropped, so the list is a sample and its size no total.
    if (r.errors.size() < 20) r.errors.push_back(tag + e);
  };
  if (index.size() % 2) error("index of odd size " + std::to_string(index.size()));
  size_t n = index.size() / 2;
  size_t records = headers.size() / hostdata::kMessageHeaderSize;
  if (records < n) {
    error("MESSAGE holds " + std::to_string(records) + " records for " + std::to_string(n) + " index entries");
    // From here on only entries with a whole record are visited, which keeps the copy below inside
    // the headers; leftOver is then 0.
    n = records;
  }
  r.leftOver = records - n;
  uint32_t previous = 0;
  for (size_t i = 0; i < n; ++i) {
    uint16_t entry = common::Get16(reinterpret_cast<const uint8_t*>(&index[2 * i]));
    // Starting from 0 makes this refuse a first entry of 0 as well as repeats and steps back.
    if (entry <= previous) error("entry " + std::to_string(i) + " holds " + std::to_string(entry) + " after " +
                                 std::to_string(previous));
    previous = entry;
    hostdata::MessageHeader h;
    std::copy_n(headers.begin() + static_cast<long>(i * hostdata::kMessageHeaderSize), hostdata::kMessageHeaderSize,
                h.raw.begin());
    if (h.Number() != entry)
      error("record " + std::to_string(i) + " holds message " + std::to_string(h.Number()) + " for entry " +
            std::to_string(entry));
    // Added in 64 bits, as an offset near the 32-bit limit plus a length would wrap round and seem
    // to lie inside the file.
    uint64_t end = uint64_t{h.TextOffset()} + h.TextLength();
    std::string text;
    if (end > texts.size())
      error("message " + std::to_string(entry) + " has its text beyond MTEXT (" + std::to_string(end) + " > " +
            std::to_string(texts.size()) + ")");
    else
      text = texts.substr(h.TextOffset(), h.TextLength());
    if (text.empty() || !CountedLinesFill(text)) error("message " + std::to_string(entry) + " has no whole text");
    // Pushed even after an error, with an empty text if need be, so that headers and texts keep
    // the same positions.
    r.headers.push_back(h);
    r.texts.push_back(text);
  }
  if (!chains || !r.errors.empty()) return r;

  std::map<uint16_t, int> targets;
  for (const auto& h : r.headers)
    for (int16_t link : {h.FirstReply(), h.NextReply()}) {
      if (link == hostdata::kNoLink) continue;
      // Links are signed 16-bit fields but numbers are unsigned: a stored -32768 means message
      // 32768.
      uint16_t target = static_cast<uint16_t>(link);
      int32_t p = PositionOf(r, target);
      if (p < 0) {
        error("message " + std::to_string(h.Number()) + " links to " + std::to_string(target) + ", not there");
        continue;
      }
      if (r.headers[static_cast<size_t>(p)].ReplyTo() == hostdata::kNoLink)
        error("message " + std::to_string(h.Number()) + " links to " + std::to_string(target) +
              ", which answers nothing");
      // Testing for exactly 2 reports a target once, however many more links point to it.
      if (++targets[target] == 2) error("message " + std::to_string(target) + " is the target of two links");
    }
  for (const auto& h : r.headers) {
    if (h.ReplyTo() == hostdata::kNoLink) continue;
    if (!targets.count(h.Number())) {
      ++r.unlinkedAnswers;
      continue;
    }
    // A parent that is not in the base gives an empty chain, so its linked answer is reported
    // below.
    std::vector<uint16_t> chain = AnswerChain(r, static_cast<uint16_t>(h.ReplyTo()));
    if (chain.size() > r.headers.size()) error("the chain of " + std::to_string(h.ReplyTo()) + " runs in a circle");
    if (std::find(chain.begin(), chain.end(), h.Number()) == chain.end())
      error("message " + std::to_string(h.Number()) + " is linked but not from the chain of its parent " +
            std::to_string(h.ReplyTo()));
  }
  return r;
}

}  // namespace zelk::testing
