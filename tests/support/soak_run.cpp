/*
 * Puts boards under load from several node threads and checks what the door program did. RunSoak
 * cuts the time into epochs; RunEpoch builds a board with users and seed messages, starts a
 * NodeLoop thread per node and a reporter, joins them and calls FinalCheck. A NodeLoop alternates
 * Download and Upload for its own callers, and each download leaves the packet and pointers that
 * the next upload works from. Receipts printed by the uploads gather in the shared Soak and are
 * compared with the message bases once no node runs. Errors are collected as text and do not stop
 * a run at once.
 */
#include "tests/support/soak_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/bytes.h"
#include "common/text.h"
#include "hostdata/mbbs_config.h"
#include "qwk/pointer_file.h"
#include "qwk/qwk_header.h"
#include "tests/support/base_check.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_nodes.h"
#include "tests/support/rep_packet.h"

namespace zelk::testing {

namespace {

using Clock = std::chrono::steady_clock;
using Pointers = std::array<uint16_t, qwk::kPointerCount>;

constexpr int kConfs = 3;
constexpr int kPrivateConf = 2;  // private messages allowed there
// Indexed by conference number. ConfByName compares these with the trimmed name on a receipt, so
// they must match what the program prints.
const char* const kConfNames[kConfs] = {"MAIN", "LOCAL", "NORDIC"};
constexpr int kSeedsPerConf = 6;

// A message of the caller's last packet, kept so that the next upload can answer it.
struct PacketItem {
  int conf = 0;
  uint16_t number = 0;
  std::string sender;
};

// What the test knows of one caller. While the nodes run, only the thread of the caller's node
// changes it; other threads read just node, name and caller.user, which stay fixed by then, so
// there is no lock.
struct CallerState {
  Caller caller;
  int node = 0;
  std::string name;
  Pointers pointers{};
  // Conference and number of the messages downloaded since the pointers last went back. A second
  // insert of the same pair is an error, so an upload that resets the pointers must take out what
  // will come again.
  std::set<std::pair<int, uint16_t>> received;
  std::vector<PacketItem> lastPacket;
  // Holds the pointers as they were before that download, so sending it back makes the packet's
  // messages new again. Download stores it only after checking its size and content.
  std::string lastPointerFile;
  int uploads = 0;
  int sequence = 0;
};

// What a receipt said was installed, and what the reply asked for.
struct Receipt {
  // Also the subject of the message, and unique on a board, which lets FinalCheck find and count
  // it.
  std::string tag;
  int conf = 0;
  uint16_t number = 0;
  int16_t from = 0;
  // User number of the receiver, or -1 for a message to ALL.
  int16_t to = -1;
  int16_t replyTo = -1;
  bool privateAsked = false;
};

// A reply to send together with what its receipt and the base must show. Its place in the plan
// plus one is the running number on the receipt.
struct Planned {
  RepMessage message;
  Receipt expected;
};

// State shared by the threads of one epoch. Options, board, names and deadline are set before the
// threads start; errors and receipts change under the mutex while they run, and the counters are
// atomic. After the joins everything is read without a lock.
struct Soak {
  SoakOptions options;
  Board board;
  Clock::time_point deadline;
  std::vector<std::string> names;  // by user number
  std::mutex mutex;
  std::vector<std::string> errors;
  std::vector<Receipt> receipts;
  std::atomic<int64_t> downloadRuns{0}, uploadRuns{0}, repliesSent{0}, messagesDownloaded{0}, pointerResets{0};
  // Counted over all nodes, so that no two packets of an epoch share a step.
  std::atomic<int64_t> packetStamp{0};
  std::atomic<int> running{0}, maxRunning{0};
  std::atomic<bool> full{false};  // a conference nears the end of its numbers

  // Keeps the first 200 errors and drops the rest. It takes the mutex, which is not recursive, so
  // a caller must not hold it already.
  void Error(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (errors.size() < 200) errors.push_back(e);
  }
  // The callback runs with the mutex held: lines come out one at a time, but a slow callback holds
  // up nodes that want to record an error or a receipt.
  void Progress(const std::string& line) {
    if (!options.progress) return;
    std::lock_guard<std::mutex> lock(mutex);
    options.progress(line);
  }
};

std::string Trimmed(const std::string& s) { return common::TrimText(s); }

// Takes the pointers straight from users.dat, where the record of user n starts at n *
// kUserRecordSize. A file too short to hold the record gives all zeros.
Pointers ReadPointers(const Board& b, int user) {
  std::string users = ReadFile(b.Data("users.dat"));
  Pointers p{};
  size_t base = static_cast<size_t>(user) * hostdata::kUserRecordSize;
  if (users.size() < base + hostdata::kUserRecordSize) return p;
  hostdata::UserRecord u;
  std::copy_n(users.data() + base, hostdata::kUserRecordSize, reinterpret_cast<char*>(u.raw.data()));
  for (size_t c = 0; c < p.size(); ++c) p[c] = u.LastRead(static_cast<int>(c));
  return p;
}

// Reads two bytes per pointer without looking at the length, so the text must hold at least 2 *
// kPointerCount bytes.
Pointers PointersOfFile(const std::string& bytes) {
  Pointers p{};
  for (size_t c = 0; c < p.size(); ++c) p[c] = common::Get16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * c);
  return p;
}

// The output of a run without colour sequences and carriage returns.
std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    // Skips a sequence up to the letter that ends it, and the loop's own step passes the letter.
    // In ESC [ 1 ; 3 3 m the index jumps from ESC to the 1 and stops at the m. An ESC without a
    // bracket is dropped alone.
    if (c == '\x1b') {
      if (i + 1 < output.size() && output[i + 1] == '[') {
        i += 2;
        while (i < output.size() && !std::isalpha(static_cast<unsigned char>(output[i]))) ++i;
      }
      continue;
    }
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      continue;
    }
    // The cast matters where char is signed: a byte such as 0xC4 would be negative there and be
    // dropped as a control character.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    line += c;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// "  nnn  <receiver 25>  <conference 25>  <number 8>": running number,
// conference name and new number.
bool ParseReceipt(const std::string& line, int& running, std::string& conf, uint16_t& number) {
  // The widths add up to 69, with the running number at 0, the receiver at 7, the conference at 34
  // and the new number at 61. The exact length and the blank gaps tell a receipt from other
  // output; the results are set only when every check has passed.
  if (line.size() != 5 + 2 + 25 + 2 + 25 + 2 + 8) return false;
  int32_t r = common::TextToLong(Trimmed(line.substr(0, 5)));
  int32_t n = common::TextToLong(Trimmed(line.substr(61, 8)));
  if (r == common::kBadNumber || n == common::kBadNumber || r < 1 || n < 1 || n > 65535) return false;
  if (line.substr(5, 2) != "  " || line.substr(32, 2) != "  " || line.substr(59, 2) != "  ") return false;
  running = r;
  conf = Trimmed(line.substr(34, 25));
  number = static_cast<uint16_t>(n);
  return true;
}

// Gives -1 for a name that is not one of the soak's conferences.
int ConfByName(const std::string& name) {
  for (int c = 0; c < kConfs; ++c)
    if (name == kConfNames[c]) return c;
  return -1;
}

// Counts a program run as long as it lives, and raises maxRunning when there are more at once than
// before. Its scope should hold only the RunNode call, or checking time would count as running.
struct Counted {
  Soak& soak;
  Counted(Soak& s) : soak(s) {
    int now = ++soak.running;
    int seen = soak.maxRunning.load();
    // A failed exchange loads the present maximum into seen. With now at 5 and another thread just
    // having stored 6, seen becomes 6 and the loop ends without lowering the maximum.
    while (now > seen && !soak.maxRunning.compare_exchange_weak(seen, now)) {
    }
  }
  ~Counted() { --soak.running; }
};

// Runs a QWK download and checks it from three sides: the pointers in users.dat before and after,
// the pointer file in the packet, and each soak message in MESSAGES.DAT. The pointers can be
// compared because the caller's runs all come from this one thread, one after the other.
void Download(Soak& s, CallerState& c) {
  const Board& b = s.board;
  std::string who = "node " + std::to_string(c.node) + " " + c.name + " download: ";
  Pointers before = ReadPointers(b, c.caller.user);
  RunResult r;
  {
    Counted counted(s);
    r = RunNode(b, c.node, "QWK", c.caller, b.root.path + "/out" + std::to_string(c.node) + ".txt");
  }
  ++s.downloadRuns;
  if (r.exitCode != 0) s.Error(who + "exit code " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 400));
  Pointers after = ReadPointers(b, c.caller.user);
  for (size_t k = 0; k < after.size(); ++k) {
    // A download may move the pointers of the soak's conferences forward only; those of all other
    // conferences must stay as they were.
    bool ok = k < kConfs ? after[k] >= before[k] : after[k] == before[k];
    if (!ok)
      s.Error(who + "pointer of conference " + std::to_string(k) + " went from " + std::to_string(before[k]) +
              " to " + std::to_string(after[k]));
  }
  std::string qwk = NodeQwkDir(b, c.node);
  // A missing file becomes an empty text, which then fails the size check.
  std::string ptr = Exists(qwk + "TESTBBS.PTR") ? ReadFile(qwk + "TESTBBS.PTR") : "";
  if (ptr.size() != qwk::kPointerFileSize)
    s.Error(who + "no pointer file in the packet");
  else if (PointersOfFile(ptr) != before)
    s.Error(who + "the packet's pointer file does not hold the pointers before the grab");
  else
    c.lastPointerFile = ptr;

  c.lastPacket.clear();
  std::string dat = Exists(qwk + "MESSAGES.DAT") ? ReadFile(qwk + "MESSAGES.DAT") : "";
  if (dat.size() % 128) s.Error(who + "MESSAGES.DAT of " + std::to_string(dat.size()) + " bytes");
  // Block 0 belongs to the packet, so messages start at block 1. A block count includes the
  // header: a count of 3 at block 1 puts the text at bytes 256 to 511 and the next header at block
  // 4.
  for (size_t block = 1; (block + 1) * 128 <= dat.size();) {
    qwk::QwkHeader h;
    std::copy_n(dat.data() + block * 128, 128, reinterpret_cast<char*>(h.raw.data()));
    int32_t blocks = common::TextToLong(Trimmed(h.BlocksText()));
    // Without a good count the next header cannot be found, so the rest of the packet is given up.
    // A count of 0 would also keep the loop on the same block.
    if (blocks < 1 || block + static_cast<size_t>(blocks) > dat.size() / 128) {
      s.Error(who + "bad block count at block " + std::to_string(block));
      break;
    }
    std::string text = dat.substr((block + 1) * 128, static_cast<size_t>(blocks - 1) * 128);
    block += static_cast<size_t>(blocks);
    std::string subject = Trimmed(h.Subject());
    int conf = h.Conference();
    // Only messages made by Seed and Upload are checked, since only their subjects and texts are
    // known.
    if (conf >= kConfs || (subject.rfind("SK", 0) != 0 && subject.rfind("Seed", 0) != 0)) continue;
    int32_t number = common::TextToLong(Trimmed(h.NumberText()));
    if (number < 1 || number > 65535) {
      s.Error(who + "message number " + h.NumberText());
      continue;
    }
    std::string tagged = subject + " " + std::to_string(number);
    // Seed and Upload both write the subject into the text, so a header joined to another
    // message's text shows up here.
    if (text.find(subject) == std::string::npos) s.Error(who + "the text of " + tagged + " is not its own");
    // The range is open below and closed above: pointers going from 6 to 9 allow the numbers 7, 8
    // and 9.
    if (number <= before[static_cast<size_t>(conf)] || number > after[static_cast<size_t>(conf)])
      s.Error(who + tagged + " in conference " + std::to_string(conf) + " outside the pointers " +
              std::to_string(before[static_cast<size_t>(conf)]) + ".." + std::to_string(after[static_cast<size_t>(conf)]));
    if (!c.received.insert({conf, static_cast<uint16_t>(number)}).second)
      s.Error(who + tagged + " came a second time without a pointer reset");
    char status = h.Status();
    std::string to = Trimmed(h.Receiver()), from = Trimmed(h.Sender());
    // Both marks stand for a private message, which only its sender and its receiver may get.
    if ((status == '*' || status == '+') && to != c.name && from != c.name)
      s.Error(who + "private " + tagged + " from " + from + " to " + to + " shown to another caller");
    ++s.messagesDownloaded;
    c.lastPacket.push_back({conf, static_cast<uint16_t>(number), from});
  }
  c.pointers = after;
}

// Sends one to four random replies in a REP packet, then checks the exit code, the pointers and
// that each reply got a receipt. Whether the replies really stand in the base is left to
// FinalCheck, because other nodes are still writing to it.
void Upload(Soak& s, CallerState& c, std::mt19937& random, const std::vector<CallerState*>& others) {
  const Board& b = s.board;
  std::string who = "node " + std::to_string(c.node) + " " + c.name + " upload: ";
  std::vector<Planned> plan;
  int count = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < count; ++i) {
    Planned p;
    // The third reply of user 5 on node 3 gets the tag SK3-5-3.
    std::string tag = "SK" + std::to_string(c.node) + "-" + std::to_string(c.caller.user) + "-" +
                      std::to_string(++c.sequence);
    p.expected.tag = tag;
    p.expected.from = static_cast<int16_t>(c.caller.user);
    p.message.from = c.name;
    p.message.subject = tag;
    // Kind 0 answers a message of the last packet, 1 writes to ALL and 2 to a caller of another
    // node. A kind 0 with nothing to answer becomes a message to another caller, or to ALL when
    // there are no others.
    int kind = static_cast<int>(random() % 3);
    std::vector<PacketItem> answerable;
    for (const auto& item : c.lastPacket)
      if (item.sender != c.name) answerable.push_back(item);
    if (kind == 0 && !answerable.empty()) {
      const PacketItem& item = answerable[random() % answerable.size()];
      p.message.to = item.sender;
      p.message.reference = std::to_string(item.number);
      p.message.conference = static_cast<uint16_t>(item.conf);
      // The header field is compared as a signed 16-bit value, so a number above 32767 must wrap
      // here in the same way: 40000 is expected as -25536.
      p.expected.replyTo = static_cast<int16_t>(item.number);
      // The place in names is the user number. A sender not found gives names.size(), which is no
      // user's number.
      auto it = std::find(s.names.begin(), s.names.end(), item.sender);
      p.expected.to = static_cast<int16_t>(it - s.names.begin());
    } else if (kind == 1 || others.empty()) {
      p.message.to = "ALL";
      p.message.conference = static_cast<uint16_t>(random() % kConfs);
    } else {
      const CallerState& other = *others[random() % others.size()];
      p.message.to = other.name;
      p.message.conference = static_cast<uint16_t>(random() % kConfs);
      p.expected.to = static_cast<int16_t>(other.caller.user);
      // Privacy is asked for about every second message to another caller in this conference.
      // Answers and messages to ALL keep the default status and are expected to be public.
      if (p.message.conference == kPrivateConf && random() % 2) {
        p.message.status = '*';
        p.expected.privateAsked = true;
      }
    }
    p.expected.conf = p.message.conference;
    std::vector<std::string> lines = {"Soak reply " + tag + " from " + c.name,
                                      "Written on node " + std::to_string(c.node) + "."};
    // Adds 0 to 11 lines of 20 to 79 characters, so that the messages differ in length.
    for (int l = static_cast<int>(random() % 12); l > 0; --l) lines.push_back(std::string(20 + random() % 60, 'x'));
    p.message.text = RepText(lines);
    plan.push_back(p);
  }
  std::vector<RepMessage> messages;
  for (const auto& p : plan) messages.push_back(p.message);

  std::string rep = NodeRepDir(b, c.node);
  std::filesystem::create_directories(rep);
  std::string msg = rep + "TESTBBS.MSG";
  WriteFile(msg, RepPacketBytes("TESTBBS", messages));
  // Every packet has a file time of its own (in steps of two seconds, the
  // resolution of the twice-install check).
  auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400) +
               std::chrono::seconds(2 * ++s.packetStamp);
  // Has to come after WriteFile, which leaves the present time on the file. Starting 400 days back
  // keeps the growing steps well in the past.
  std::filesystem::last_write_time(msg, stamp);
  // With pointerEvery at 5 the uploads 5, 10 and 15 send the file back. The count goes up even
  // when there is no file to send; pointerEvery must not be 0.
  bool withPointers = ++c.uploads % s.options.pointerEvery == 0 && !c.lastPointerFile.empty();
  if (withPointers) WriteFile(rep + "TESTBBS.PTR", c.lastPointerFile);

  Pointers before = ReadPointers(b, c.caller.user);
  RunResult r;
  {
    Counted counted(s);
    r = RunNode(b, c.node, "REP", c.caller, b.root.path + "/out" + std::to_string(c.node) + ".txt");
  }
  ++s.uploadRuns;
  s.repliesSent += static_cast<int64_t>(plan.size());
  if (r.exitCode != 0) s.Error(who + "exit code " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 400));
  Pointers after = ReadPointers(b, c.caller.user);
  // Replies alone must leave the caller's pointers untouched; only a pointer file in the packet
  // may set them.
  Pointers expected = withPointers ? PointersOfFile(c.lastPointerFile) : before;
  if (after != expected)
    s.Error(who + (withPointers ? "the pointer file did not reset the pointers" : "the pointers changed"));
  if (withPointers) {
    ++s.pointerResets;
    // Messages above the restored pointers will be sent again, so they are forgotten here, or the
    // next download would report them as duplicates. With a pointer back at 6, number 7 and up go
    // and 6 stays.
    for (auto it = c.received.begin(); it != c.received.end();)
      it = it->second > expected[static_cast<size_t>(it->first)] ? c.received.erase(it) : std::next(it);
  }

  size_t installed = 0;
  for (const std::string& line : OutputLines(r.output)) {
    int running = 0;
    std::string confName;
    uint16_t number = 0;
    if (!ParseReceipt(line, running, confName, number)) continue;
    if (running < 1 || static_cast<size_t>(running) > plan.size()) {
      s.Error(who + "receipt of message " + std::to_string(running) + " of " + std::to_string(plan.size()));
      continue;
    }
    // A copy, as the number and conference from the receipt are filled in. Running numbers start
    // at 1, the plan at 0.
    Receipt receipt = plan[static_cast<size_t>(running - 1)].expected;
    int conf = ConfByName(confName);
    if (conf != receipt.conf) s.Error(who + receipt.tag + " installed in " + confName);
    // An unknown name falls back to the conference asked for, because FinalCheck uses this value
    // as an index into its bases.
    receipt.conf = conf < 0 ? receipt.conf : conf;
    receipt.number = number;
    // Leaves 5535 of the 16-bit numbers for runs still under way; every node stops once its
    // current cycle is done.
    if (number > 60000) s.full = true;
    ++installed;
    // Locked only after the calls of Error in this pass, which take the same mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.receipts.push_back(receipt);
  }
  if (installed != plan.size()) {
    std::string shown;
    for (const auto& line : OutputLines(r.output)) shown += line + "\n";
    s.Error(who + std::to_string(installed) + " of " + std::to_string(plan.size()) + " replies installed:\n" +
            shown.substr(0, 2000));
  }
}

// The thread of one node. It takes its callers in turn, a download and then an upload for each, so
// a node never has two runs at once. Each node needs at least one caller for the modulo below.
void NodeLoop(Soak& s, int node, std::vector<CallerState>& callers) {
  // Each node draws from a series of its own that the seed repeats, though the order in which the
  // nodes meet on the board still varies.
  std::mt19937 random(s.options.seed * 1000003u + static_cast<unsigned>(node));
  std::vector<CallerState*> mine, others;
  // These point into the vector, which must not grow while the threads run.
  for (auto& c : callers) (c.node == node ? mine : others).push_back(&c);
  for (size_t cycle = 0; Clock::now() < s.deadline && !s.full; ++cycle) {
    CallerState& c = *mine[cycle % mine.size()];
    Download(s, c);
    // No upload starts after the deadline; a run already started is allowed to finish.
    if (Clock::now() >= s.deadline) break;
    Upload(s, c, random, others);
  }
}

// Gives each conference six messages from user 0 before any node starts, so that the first packets
// already have something to answer.
void Seed(Soak& s) {
  for (int conf = 0; conf < kConfs; ++conf) {
    ConferenceWriter w;
    OpenConference(w, s.board, conf);
    for (int i = 1; i <= kSeedsPerConf; ++i) {
      BulkMessage m;
      m.from = 0;
      m.subject = "Seed " + std::to_string(conf) + "-" + std::to_string(i);
      m.lines = {"Seed text of " + m.subject};
      AddMessage(w, m);
    }
    CloseConference(w);
  }
}

// Compares the receipts with the message bases. It must run after the node threads are joined,
// since it reads the shared lists without a lock and expects the bases to stand still.
void FinalCheck(Soak& s, SoakReport& report) {
  const Board& b = s.board;
  for (int n = 1; n <= s.options.nodes; ++n) {
    std::string log = b.Door("ZELKERR." + std::to_string(n));
    if (!Exists(log)) continue;
    std::string text = ReadFile(log);
    s.Error(std::string(text.find("Internal error") != std::string::npos ? "internal error" : "error log") +
            " of node " + std::to_string(n) + ": " + text.substr(0, 600));
  }
  std::vector<BaseCheck> bases;
  std::map<std::string, int> tagCount;
  for (int conf = 0; conf < kConfs; ++conf) {
    bases.push_back(CheckMessageBase(b, conf, true));
    BaseCheck& base = bases.back();
    for (const auto& e : base.errors) s.Error(e);
    if (base.unlinkedAnswers)
      s.Error("conference " + std::to_string(conf) + ": " + std::to_string(base.unlinkedAnswers) +
              " answers missing from their parents' chains");
    if (base.leftOver)
      s.Error("conference " + std::to_string(conf) + ": " + std::to_string(base.leftOver) + " left-over records");
    for (const auto& h : base.headers) {
      // Counted over all conferences, so a reply that was also stored in a wrong one is found as a
      // second copy.
      ++tagCount[h.Subject()];
      if (h.ReplyTo() != hostdata::kNoLink) ++report.linkedAnswers;
    }
    report.baseMessages += static_cast<int64_t>(base.headers.size());
  }
  for (const Receipt& r : s.receipts) {
    std::string what = r.tag + " (conference " + std::to_string(r.conf) + " message " + std::to_string(r.number) + ")";
    if (tagCount[r.tag] != 1) s.Error(what + " is in the base " + std::to_string(tagCount[r.tag]) + " times");
    const BaseCheck& base = bases[static_cast<size_t>(r.conf)];
    int32_t p = PositionOf(base, r.number);
    if (p < 0) {
      s.Error(what + " is not in the base");
      continue;
    }
    const hostdata::MessageHeader& h = base.headers[static_cast<size_t>(p)];
    if (h.Subject() != r.tag) s.Error(what + " holds " + h.Subject());
    if (h.FromUser() != r.from) s.Error(what + " is from user " + std::to_string(h.FromUser()));
    if (h.ToUser() != r.to) s.Error(what + " is to user " + std::to_string(h.ToUser()) + ", not " + std::to_string(r.to));
    if (h.ReplyTo() != r.replyTo)
      s.Error(what + " answers " + std::to_string(h.ReplyTo()) + ", not " + std::to_string(r.replyTo));
    // A message without a receiver is expected to be public whatever was asked.
    uint8_t privacy = r.privateAsked && r.to >= 0 ? hostdata::kPrivate : hostdata::kPublic;
    if (h.Privacy() != privacy) s.Error(what + " has privacy " + std::to_string(h.Privacy()));
    // The blank after the tag keeps SK1-1-1 from matching the text of SK1-1-12.
    if (base.texts[static_cast<size_t>(p)].find("Soak reply " + r.tag + " ") == std::string::npos)
      s.Error(what + " does not hold its text");
  }
  int64_t seeds = kConfs * kSeedsPerConf;
  // Finds messages that no receipt spoke of: with 18 seeds and 100 receipts the bases must hold
  // exactly 118.
  if (report.baseMessages != seeds + static_cast<int64_t>(s.receipts.size()))
    s.Error("the base holds " + std::to_string(report.baseMessages) + " messages for " + std::to_string(seeds) +
            " seeds and " + std::to_string(s.receipts.size()) + " installed replies");
}

}  // namespace

namespace {

// Runs one board from setup to final check and adds its figures to the total. Board, users and
// seeds must be complete before the first thread starts, since the nodes' runs and checks rely on
// them.
void RunEpoch(const SoakOptions& options, double seconds, unsigned seed, SoakReport& total) {
  Soak s;
  s.options = options;
  s.options.seed = seed;
  SoakReport report;
  Board& b = s.board;
  InitBoard(b, 1);
  b.mbbs.SetConferenceFlags(kPrivateConf, 0x08);
  b.config.limits[hostdata::kLimitMessage] = 2000;
  b.config.limits[hostdata::kLimitGrab] = 100000000;
  WriteNodeBoard(b, options.nodes);
  InstallProgram(b, options.zelkBinary);

  std::vector<CallerState> callers;
  s.names.push_back("SYSOP");
  hostdata::UserRecord sysop = BulkUser("SYSOP");
  for (int c = 0; c < kConfs; ++c) Join(sysop, c, 0);
  PutUser(b, 0, sysop);
  for (int node = 1; node <= options.nodes; ++node)
    for (int k = 1; k <= options.callersPerNode; ++k) {
      CallerState c;
      c.node = node;
      // The size before the push below is the next free user number: SYSOP has 0 and the first
      // caller gets 1.
      c.caller.user = static_cast<int>(s.names.size());
      c.caller.first = "NODE" + std::to_string(node);
      c.caller.last = "CALLER" + std::string(1, static_cast<char>('A' + k - 1));
      c.caller.doorUserId = 5000 + c.caller.user;
      c.name = c.caller.first + " " + c.caller.last;
      hostdata::UserRecord u = BulkUser(c.name);
      for (int conf = 0; conf < kConfs; ++conf) Join(u, conf, 0);
      PutUser(b, c.caller.user, u);
      s.names.push_back(c.name);
      callers.push_back(std::move(c));
    }
  Seed(s);

  auto start = Clock::now();
  s.deadline = start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  // Wakes every 200 ms but writes a line only after 30 more seconds, so that joining it does not
  // wait long. It ends on the same conditions as the node loops.
  std::thread reporter([&] {
    int64_t shown = 0;
    while (Clock::now() < s.deadline && !s.full) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
      if (elapsed >= shown + 30) {
        shown = elapsed;
        s.Progress(std::to_string(elapsed) + " s: " + std::to_string(s.downloadRuns.load()) + " downloads, " +
                   std::to_string(s.uploadRuns.load()) + " uploads, " + std::to_string(s.repliesSent.load()) +
                   " replies");
      }
    }
  });
  std::vector<std::thread> threads;
  // Passed by reference because a Soak cannot be copied, and because all nodes must see the same
  // callers.
  for (int node = 1; node <= options.nodes; ++node) threads.emplace_back(NodeLoop, std::ref(s), node, std::ref(callers));
  for (auto& t : threads) t.join();
  reporter.join();
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  FinalCheck(s, report);
  if (!s.errors.empty() && !options.keepFailedBoardIn.empty()) {
    std::string kept = options.keepFailedBoardIn + "/zelk-soak-" + std::to_string(::time(nullptr)) + "-" +
                       std::to_string(seed);
    // A copy that fails must not hide the errors already found, so its error code is taken instead
    // of an exception.
    std::error_code ec;
    std::filesystem::copy(b.root.path, kept, std::filesystem::copy_options::recursive, ec);
    s.errors.push_back("the board is kept in " + kept);
  }
  ++total.epochs;
  for (const auto& e : s.errors) total.errors.push_back("epoch " + std::to_string(total.epochs) + ": " + e);
  total.downloadRuns += s.downloadRuns;
  total.uploadRuns += s.uploadRuns;
  total.repliesSent += s.repliesSent;
  total.repliesInstalled += static_cast<int64_t>(s.receipts.size());
  total.messagesDownloaded += s.messagesDownloaded;
  total.pointerResets += s.pointerResets;
  total.baseMessages += report.baseMessages;
  total.linkedAnswers += report.linkedAnswers;
  total.maxConcurrent = std::max(total.maxConcurrent, s.maxRunning.load());
}

}  // namespace

// Runs epochs one after the other until half a second or less is left or 50 errors have gathered.
// Each epoch has a seed of its own, so the boards differ while the same options give the same
// seeds.
SoakReport RunSoak(const SoakOptions& options) {
  SoakReport report;
  auto start = Clock::now();
  double left = options.seconds;
  for (unsigned epoch = 0; left > 0.5 && report.errors.size() < 50; ++epoch) {
    RunEpoch(options, std::min(left, options.epochSeconds), options.seed * 7919u + epoch, report);
    // Taken from the clock, as setup and final check cost time beyond the epoch itself. Of 250
    // seconds in epochs of 100, the third gets less than 50.
    left = options.seconds - std::chrono::duration<double>(Clock::now() - start).count();
    if (options.progress && left > 0.5)
      options.progress("epoch " + std::to_string(report.epochs) + " done: " + std::to_string(report.uploadRuns) +
                       " uploads so far, " + std::to_string(report.errors.size()) + " errors");
  }
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return report;
}

// Puts the figures on one line, with the seconds cut to whole ones, and each error on an indented
// line below.
std::string SoakSummary(const SoakReport& r) {
  std::ostringstream o;
  o << "soak: " << static_cast<int64_t>(r.seconds) << " s in " << r.epochs << " boards, " << r.downloadRuns << " download runs, " << r.uploadRuns
    << " upload runs (at most " << r.maxConcurrent << " at once), " << r.repliesSent << " replies sent, "
    << r.repliesInstalled << " installed, " << r.messagesDownloaded << " messages downloaded, " << r.pointerResets
    << " pointer resets, " << r.baseMessages << " messages in the base (" << r.linkedAnswers << " answers), "
    << r.errors.size() << " errors\n";
  for (const auto& e : r.errors) o << "  " << e << "\n";
  return o.str();
}

}  // namespace zelk::testing
