#include "qwk/grab.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/text.h"

namespace zelk::qwk {

namespace {

// Inserts a counted line at position at; false when it does not fit.
bool InsertLineAt(std::span<uint8_t> text, size_t& length, size_t at, std::string_view line) {
  line = line.substr(0, 255);
  size_t need = line.size() + 1;
  if (length + need > text.size()) return false;
  std::memmove(text.data() + at + need, text.data() + at, length - at);
  text[at] = static_cast<uint8_t>(line.size());
  std::memcpy(text.data() + at + 1, line.data(), line.size());
  length += need;
  return true;
}

void RemoveBytes(std::span<uint8_t> text, size_t& length, size_t at, size_t count) {
  count = std::min(count, length - at);
  std::memmove(text.data() + at, text.data() + at + count, length - at - count);
  length -= count;
}

// The kludge starts of the extended name and subject lines.
const std::string kToKludge = "\xFF@TO     :";
const std::string kFromKludge = "\xFF@FROM   :";
const std::string kSubjectKludge = "\xFF@SUBJECT:";

// Longest name a header line carries on.
constexpr size_t kMaxFullName = 79;

}  // namespace

void DropHiddenLines(std::span<uint8_t> text, size_t& length) {
  size_t r = 0, w = 0;
  while (r < length) {
    size_t lineSize = std::min<size_t>(1 + text[r], length - r);
    bool hidden = text[r] != 0 && lineSize > 1 && text[r + 1] == kHiddenLine;
    if (!hidden) {
      if (w != r) std::memmove(text.data() + w, text.data() + r, lineSize);
      w += lineSize;
    }
    r += lineSize;
  }
  length = w;
}

void ExtendHeaderLines(std::span<uint8_t> text, const FullNames& names, size_t& length, QwkHeader& block) {
  size_t p = 0;
  bool senderLineSeen = false, receiverLineSeen = false;
  while (p < length && text[p] >= 2 && p + 1 + text[p] <= length &&
         (text[p + 1] == kReceiverLine || text[p + 1] == kSenderLine)) {
    bool receiver = text[p + 1] == kReceiverLine;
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
      // The line stays as a kludge line: its mark becomes the kludge start.
      std::string line = (receiver ? kToKludge : kFromKludge) + name.substr(0, kMaxFullName);
      size_t oldSize = lineLength + 1;
      size_t newSize = line.size() + 1;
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
  if (names.subject.size() > qwkhdr::kNameWidth) InsertLineAt(text, length, p, kSubjectKludge + names.subject);
  if (names.sender.size() > qwkhdr::kNameWidth)
    InsertLineAt(text, length, p, (senderLineSeen ? std::string("From: ") : kFromKludge) + names.sender);
  if (names.receiver.size() > qwkhdr::kNameWidth)
    InsertLineAt(text, length, p, (receiverLineSeen ? std::string("To: ") : kToKludge) + names.receiver);
}

void ConvertText(std::span<uint8_t> text, size_t& length) {
  // One table does the control-character blanking and the translation; the
  // line end itself is never translated.
  std::array<uint8_t, 256> map;
  const common::TranslationBytes* table = common::ActiveTranslation();
  for (int b = 0; b < 256; ++b) {
    uint8_t c = b < 0x20 ? uint8_t{' '} : static_cast<uint8_t>(b);
    map[b] = table ? (*table)[c] : c;
  }
  map[kQwkLineEnd] = kQwkLineEnd;
  if (length == 0) return;
  // Written one byte lower than read: the first line's end mark goes.
  uint8_t* t = text.data();
  size_t r = 0, w = 0;
  bool first = true;
  while (r < length) {
    size_t n = t[r];
    if (!first) t[w++] = kQwkLineEnd;
    first = false;
    ++r;
    size_t end = std::min(length, r + n);
    for (; r < end; ++r) t[w++] = map[t[r]];
  }
  length = w;
}

}  // namespace zelk::qwk
