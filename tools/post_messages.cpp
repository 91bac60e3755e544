// post_messages CONFIG CONF COUNT WRITER: posts COUNT messages into
// conference CONF of the board whose MBBS configuration record is CONFIG,
// through the door's own message writer and its locking, the way a node
// posting replies would. Every second message answers a message picked at
// random among those already there. Each message's subject and text name
// the writer and the message ("W3 M17"), so a checker can match texts to
// headers. Prints "posted COUNT" at the end.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "common/dates.h"
#include "console/host_files.h"
#include "hostdata/message_base.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "session/session_context.h"

using namespace zelk;

namespace {

int Post(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: post_messages CONFIG CONF COUNT WRITER\n");
    return 2;
  }
  session::ctx.board = std::make_unique<hostdata::MbbsConfig>();
  std::string record;
  if (!platform::ReadWholeFile(argv[1], record) || record.size() != hostdata::kMbbsConfigSize) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::copy(record.begin(), record.end(), session::ctx.board->raw.begin());
  session::ctx.localLogon = true;
  const int conf = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  const int writer = std::atoi(argv[4]);
  std::mt19937 random(static_cast<unsigned>(writer) * 7919u + 17u);

  for (int i = 0; i < count; ++i) {
    std::string tag(1, 'W');
    tag += std::to_string(writer);
    tag += " M";
    tag += std::to_string(i);
    std::string line = "Text of " + tag;
    std::vector<uint8_t> text;
    text.push_back(static_cast<uint8_t>(line.size()));
    text.insert(text.end(), line.begin(), line.end());

    hostdata::MessageHeader h;
    h.SetFromUser(static_cast<int16_t>(writer));
    h.SetToUser(-1);
    h.SetSubject(tag);
    h.SetWritten(common::NowStamp());
    h.SetReplyTo(hostdata::kNoLink);
    h.SetFirstReply(hostdata::kNoLink);
    h.SetNextReply(hostdata::kNoLink);
    h.SetLineCount(1);
    hostdata::MessageHeader parent;
    if (i % 2 == 1) {
      hostdata::MessageRange range = hostdata::GetMessageRange(*session::ctx.board, conf);
      if (range.count > 0) {
        uint16_t number = static_cast<uint16_t>(range.first + random() % (range.last - range.first + 1u));
        int32_t position = hostdata::FindMessage(*session::ctx.board, number, conf);
        if (position >= 0) {
          parent = hostdata::ReadMessageHeader(*session::ctx.board, static_cast<uint32_t>(position), conf);
          h.SetReplyTo(static_cast<int16_t>(parent.Number()));
        }
      }
    }
    h.SetTextOffset(hostdata::AppendMessageText(*session::ctx.board, conf, text));
    h.SetTextLength(static_cast<uint16_t>(text.size()));
    hostdata::AppendMessageHeader(*session::ctx.board, conf, h);
  }
  std::printf("posted %d\n", count);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return platform::RunProgram(Post, argc, argv); }
