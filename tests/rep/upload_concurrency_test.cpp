// Eight nodes run their upload at the same moment, each with 300 replies
// into the same three conferences, a quarter of them answering the same
// message: every reply is stored once, numbers run without gaps, every text
// belongs to its header and every answer is in its parent's chain once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "common/bytes.h"
#include "hostdata/message_base.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// The counts are tied to other places in this test: 8 * 300 / 3 gives 800 replies per conference
// without remainder, the expected output spells out 300, and both the file suffix and the
// two-character node prefix need single digits.
constexpr int kNodes = 8;
constexpr int kReplies = 300;
constexpr int kConferences = 3;

// The tag, such as "N3 M17", is unique over the whole run. It serves as both subject and first
// text line, which lets the checks match a text to its header.
std::string NodeTag(int node, int i) { return "N" + std::to_string(node) + " M" + std::to_string(i); }

struct Conference {
  std::vector<uint16_t> index;
  std::vector<hostdata::MessageHeader> headers;
  std::string text;
};

// Loads the three files of a conference as they are on disk. The index is a row of two-byte
// numbers and the headers are records of 62 bytes. Both loops stop before an incomplete last
// entry.
Conference ReadConference(const Board& board, int c) {
  Conference conf;
  std::string suffix = "0" + std::to_string(c);
  std::string index = ReadFile(board.Data("MINDEX." + suffix));
  for (size_t i = 0; i + 1 < index.size(); i += 2)
    conf.index.push_back(common::Get16(reinterpret_cast<const uint8_t*>(index.data() + i)));
  std::string headers = ReadFile(board.Data("MESSAGE." + suffix));
  for (size_t i = 0; i + 62 <= headers.size(); i += 62) {
    hostdata::MessageHeader h;
    std::copy_n(headers.data() + i, 62, reinterpret_cast<char*>(h.raw.data()));
    conf.headers.push_back(h);
  }
  conf.text = ReadFile(board.Data("MTEXT." + suffix));
  return conf;
}

// The text at the offset starts with a length byte, then that many characters. An offset beyond
// the text gives an empty string, so the caller's comparison fails instead of substr throwing.
std::string FirstLine(const Conference& conf, const hostdata::MessageHeader& h) {
  size_t at = h.TextOffset();
  if (at >= conf.text.size()) return "";
  size_t length = static_cast<uint8_t>(conf.text[at]);
  return conf.text.substr(at + 1, length);
}

}  // namespace

TEST(UploadConcurrency, EightNodesPostingIntoTheSameConferences) {
  Board board;
  MakeBoard(board, 1);
  InstallProgram(board, ZELK_BINARY);
  // The parent must be the first message of each conference, because the replies refer to it as
  // number 1 and the checks below expect it in header 0.
  for (int c = 0; c < kConferences; ++c) {
    ConferenceWriter w;
    OpenConference(w, board, c);
    BulkMessage parent;
    parent.from = 2, parent.subject = "Parent", parent.lines = {"Answer me"};
    AddMessage(w, parent);
    CloseConference(w);
  }
  // Slot 0 stays unused so that a node's number is also its index.
  std::vector<std::vector<std::string>> args(kNodes + 1);
  for (int node = 1; node <= kNodes; ++node) {
    // Every node gets its own copy of the configuration, differing in the node number and stored
    // under its own file name.
    hostdata::MbbsConfig cfg = board.mbbs;
    cfg.Set16(hostdata::mbbs::kNodeNumber, static_cast<uint16_t>(node));
    std::string cfgName = "BBSCFG" + std::to_string(node) + ".DAT";
    WriteFile(board.cfgDir + cfgName, std::string(reinterpret_cast<const char*>(cfg.raw.data()), cfg.raw.size()));
    std::string activity = cfg.ActivityLogName();
    hostdata::ExpandNodeMarker(activity, node);
    if (!Exists(activity)) WriteFile(activity, "");

    Caller caller;
    // The callers get user numbers 3 to 10, apart from user 2, who wrote the parent messages.
    caller.user = 2 + node;
    caller.first = "CALLER";
    caller.last = std::to_string(node);
    caller.doorUserId = 2000 + node;
    hostdata::UserRecord u = BulkUser("CALLER " + std::to_string(node));
    for (int c = 0; c < kConferences; ++c) Join(u, c, 0, 0x0B);
    PutUser(board, caller.user, u);
    AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));

    std::vector<RepMessage> replies;
    for (int i = 0; i < kReplies; ++i) {
      RepMessage m;
      m.conference = static_cast<uint16_t>(i % kConferences);
      m.subject = NodeTag(node, i);
      m.text = RepText({NodeTag(node, i), "Some text of the reply"});
      // Since 3 and 4 share no factor, the answers spread evenly: i = 0, 4, 8 go to conferences 0,
      // 1, 2. Each node so sends 75 answers, 25 to each conference.
      if (i % 4 == 0) {
        m.to = "KARI HANSEN";
        m.reference = "1";
      }
      replies.push_back(m);
    }
    // Separate directories keep the packets apart, as all of them have the same file name.
    std::string rep = board.workDir + "REP" + std::to_string(node) + "/";
    std::filesystem::create_directories(rep);
    WriteFile(rep + "TESTBBS.MSG", RepPacketBytes("TESTBBS", replies));

    args[node] = RunArguments(board, "REP", caller);
    args[node][1] = cfgName;
    args[node][2] = std::to_string(node);
  }

  // The vector has its full size before the threads start, and each thread writes only its own
  // slot, so no lock is needed. The node is captured by value because the loop variable moves on.
  std::vector<RunResult> results(kNodes + 1);
  std::vector<std::thread> runs;
  for (int node = 1; node <= kNodes; ++node)
    runs.emplace_back([&, node] { results[node] = RunDoorProgram(board, args[node]); });
  // All runs must have ended before the results and the shared files are read.
  for (auto& t : runs) t.join();
  for (int node = 1; node <= kNodes; ++node) {
    EXPECT_EQ(results[node].exitCode, 0);
    EXPECT_NE(results[node].output.find("Messages Installed : 300"), std::string::npos)
        << "node " << node << "\n" << results[node].output;
  }
  EXPECT_FALSE(Exists(board.Door("ZELKERR.1")));

  // Kept across the conferences, so a reply stored in two of them is found as well as one stored
  // twice in the same one.
  std::set<std::string> seen;
  for (int c = 0; c < kConferences; ++c) {
    Conference conf = ReadConference(board, c);
    const size_t expected = 1 + kNodes * kReplies / kConferences;
    // One parent and 800 replies make 801. These two are assertions because the loops below index
    // both vectors up to that count.
    ASSERT_EQ(conf.index.size(), expected) << c;
    ASSERT_GE(conf.headers.size(), expected) << c;
    std::set<int> answers;
    int switches = 0;  // places where the writing node changes: the runs overlapped
    // Starts at 2 so that the first pair compared is two replies; header 0 is the parent and has
    // no node prefix.
    for (size_t i = 2; i < expected; ++i)
      switches += conf.headers[i].Subject().substr(0, 2) != conf.headers[i - 1].Subject().substr(0, 2);
    RecordProperty("switches" + std::to_string(c), switches);
    EXPECT_GE(switches, kNodes) << c;  // one run after another gives kNodes - 1
    for (size_t i = 0; i < expected; ++i) {
      const hostdata::MessageHeader& h = conf.headers[i];
      // Numbers start at 1, so position i must hold number i + 1 in the index and in the header
      // alike.
      EXPECT_EQ(conf.index[i], i + 1) << c;
      EXPECT_EQ(h.Number(), i + 1) << c;
      if (i == 0) continue;
      // The text at the header's offset is the one posted with its subject.
      EXPECT_EQ(FirstLine(conf, h), h.Subject()) << c << " " << i;
      EXPECT_TRUE(seen.insert(h.Subject()).second) << "twice: " << h.Subject();
      if (h.ReplyTo() == 1) {
        answers.insert(h.Number());
        EXPECT_EQ(h.ToUser(), 2);
      }
    }
    // The parent's chain holds every answer once: its first answer, then its
    // own next link, then the next link of that answer, and so on.
    std::set<int> chain;
    if (conf.headers[0].FirstReply() != -1) chain.insert(conf.headers[0].FirstReply());
    int16_t next = conf.headers[0].NextReply();
    while (next != -1 && chain.size() <= expected) {
      // The number is used as an index after subtracting 1, so it must lie from 1 to 801.
      ASSERT_GE(next, 1);
      ASSERT_LE(static_cast<size_t>(next), expected);
      EXPECT_TRUE(chain.insert(next).second) << "loop at " << next;
      next = conf.headers[static_cast<size_t>(next - 1)].NextReply();
    }
    // Comparing the sets finds both an answer missing from the chain and a chain entry that
    // answers nothing.
    EXPECT_EQ(chain, answers) << c;
    int perConf = 0;
    // Counts 25 answers per node for a conference, so 200 from the eight nodes.
    for (int i = 0; i < kReplies; ++i) perConf += (i % 4 == 0 && i % kConferences == c);
    EXPECT_EQ(answers.size(), static_cast<size_t>(perConf * kNodes)) << c;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes * kReplies));
}
