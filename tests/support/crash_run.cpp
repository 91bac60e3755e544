/*
 * Kills message writers at random moments and checks that the message base stays in order. Each
 * epoch sets up its own board, lets background posters run to their end beside it, and in rounds
 * kills a poster or an upload run, checks the live base and has a download run read it. After the
 * background threads have joined, the base is checked twice, the second time after one more
 * poster. Subjects carry the writer and a sequence number; that is how gaps, duplicates and lost
 * texts are found. Errors gather in Crash and go into the CrashReport with the counts.
 */
#include "tests/support/crash_run.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "hostdata/user_base.h"
#include "qwk/qwk_header.h"
#include "tests/support/base_check.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_nodes.h"
#include "tests/support/board_users.h"
#include "tests/support/rep_packet.h"

namespace zelk::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConf = 1;
constexpr int kBackgroundCount = 20;  // messages of one background poster
constexpr int kWriterUsers = 1500;    // users.dat records for the posters' sender numbers
constexpr int kVictimReplies = 40;    // replies in one upload run
// kReaderNode is also the number of nodes given to WriteNodeBoard, so it must stay the highest
// node in use. The posters work with the record of node 1.
constexpr int kUploadNode = 2, kReaderNode = 3;

// The state of one epoch. Background threads change only errors and finishedWriters, both under
// the mutex, and the atomic nextWriter; the packet lists belong to the epoch's own thread.
struct Crash {
  CrashOptions options;
  Board board;
  std::mutex mutex;
  std::vector<std::string> errors;
  std::atomic<bool> stop{false};
  // Shared by background posters and victims, so that no two get the same number: their subjects
  // would count as duplicates in FinalCheck.
  std::atomic<int> nextWriter{1};
  // Writer ids of posters that ran to their end, and of killed ones.
  std::vector<int> finishedWriters, killedWriters;
  std::vector<std::string> killedPackets;  // tag prefixes of killed uploads
  std::vector<std::string> finishedPackets;
  // Counts the packets written; it only serves to give each a later file time.
  int64_t packetStamp = 0;

  void Error(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    // The cap keeps one broken base, reported again in every round, from filling the report.
    if (errors.size() < 200) errors.push_back(e);
  }
  std::string Config() const { return board.cfgDir + NodeConfigName(1); }
};

// Returns at once with the process id; the caller has to wait for it.
int StartPoster(Crash& s, int writer, int count, const std::string& out) {
  return StartProgram(s.options.posterBinary,
                      {s.Config(), std::to_string(kConf), std::to_string(count), std::to_string(writer)}, out);
}

// Runs one poster after another until stop is set. The flag is looked at only between posters, so
// the last one still finishes, and FinalCheck may ask for all its messages.
void Background(Crash& s, int slot) {
  std::string out = s.board.root.path + "/background" + std::to_string(slot) + ".txt";
  while (!s.stop) {
    int writer = s.nextWriter++;
    int pid = StartPoster(s, writer, kBackgroundCount, out);
    if (pid < 0) {
      s.Error("cannot start the poster");
      return;
    }
    int rc = WaitProgram(pid);
    std::string output = ReadFile(out);
    if (rc != 0 || output.find("posted " + std::to_string(kBackgroundCount)) == std::string::npos)
      s.Error("background writer " + std::to_string(writer) + " ended with " + std::to_string(rc) + ": " +
              output.substr(0, 300));
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Entered even after a failed run, so FinalCheck holds that poster to its full count as
      // well.
      s.finishedWriters.push_back(writer);
    }
    // Other nodes post now and then, not all the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + (writer * 7919) % 200));
  }
}

// Writes a packet of forty replies, "U4 R0" to "U4 R39" for the prefix "U4 ". Every text line
// repeats the subject, which is what ReadWithTheDoor looks for.
std::string UploadPacket(Crash& s, const std::string& prefix) {
  std::vector<RepMessage> messages;
  for (int i = 0; i < kVictimReplies; ++i) {
    RepMessage m;
    m.conference = kConf;
    m.subject = prefix + "R" + std::to_string(i);
    m.text = RepText({"Crash reply " + m.subject, "A second line of " + m.subject});
    messages.push_back(m);
  }
  std::string msg = NodeRepDir(s.board, kUploadNode) + "TESTBBS.MSG";
  std::filesystem::create_directories(NodeRepDir(s.board, kUploadNode));
  WriteFile(msg, RepPacketBytes("TESTBBS", messages));
  // Each packet is dated at least two seconds after the one before, so their times differ even
  // where seconds are stored in steps of two. The 9000 hours keep the dates in the past.
  std::filesystem::last_write_time(msg, std::filesystem::file_time_type::clock::now() - std::chrono::hours(9000) +
                                            std::chrono::seconds(2 * ++s.packetStamp));
  return msg;
}

Caller UploadCaller() {
  Caller c;  // user 1, OLA NORDMANN
  return c;
}

Caller ReaderCaller() {
  Caller c;
  c.user = 2;
  c.first = "KARI";
  c.last = "HANSEN";
  c.doorUserId = 1002;
  return c;
}

// The download run of another caller reads what the kill left, while the
// background writers go on: the run must end in order and every message of
// the conference in its packet must carry its own text.
void ReadWithTheDoor(Crash& s, CrashReport& report) {
  const Board& b = s.board;
  RunResult r = RunNode(b, kReaderNode, "QWK", ReaderCaller(), b.root.path + "/reader.txt");
  ++report.readerRuns;
  if (r.exitCode != 0) s.Error("reader run: exit code " + std::to_string(r.exitCode) + ": " + r.output.substr(0, 300));
  std::string dat = ReadFile(NodeQwkDir(b, kReaderNode) + "MESSAGES.DAT");
  // Works in blocks of 128 bytes. Block 0 is no message, so the first header is at block 1.
  for (size_t block = 1; (block + 1) * 128 <= dat.size();) {
    qwk::QwkHeader h;
    std::copy_n(dat.data() + block * 128, 128, reinterpret_cast<char*>(h.raw.data()));
    int32_t blocks = common::TextToLong(common::TrimText(h.BlocksText()));
    // A count below 1 would stop the loop from moving on, and one too large would reach past the
    // end of the packet; after either, the next header cannot be found.
    if (blocks < 1 || block + static_cast<size_t>(blocks) > dat.size() / 128) {
      s.Error("reader run: bad block count");
      break;
    }
    // The count includes the header: with 3 blocks the text is the 256 bytes after it, and the
    // next header is 3 blocks on.
    std::string text = dat.substr((block + 1) * 128, static_cast<size_t>(blocks - 1) * 128);
    block += static_cast<size_t>(blocks);
    std::string subject = common::TrimText(h.Subject());
    if (h.Conference() != kConf || subject.empty()) continue;
    ++report.readerMessages;
    // Only subjects of posters and uploads are tested, since their texts are known to repeat the
    // subject.
    if ((subject[0] == 'W' || subject[0] == 'U') && text.find(subject) == std::string::npos)
      s.Error("reader run: message " + common::TrimText(h.NumberText()) + " (" + subject + ") without its text");
  }
}

// The messages of one writer by their sequence numbers: "W7 M3" or "U4 R12".
std::map<std::string, std::vector<int>> Sequences(const BaseCheck& base) {
  std::map<std::string, std::vector<int>> seq;
  for (const auto& h : base.headers) {
    std::string subject = h.Subject();
    size_t cut = subject.find_last_of("MR");
    if (cut == std::string::npos || cut == 0) continue;
    // "W7 M3" is cut at its space, giving writer "W7" and number 3 from two places on. "U4 R12" is
    // cut at the R, giving "U4 " with its space, just as the packet lists hold the prefix, and
    // number 12.
    if (subject[0] == 'W') cut = subject.find(' ');
    std::string writer = subject.substr(0, cut);
    seq[writer].push_back(common::TextToLong(subject.substr(subject[0] == 'W' ? cut + 2 : cut + 1)));
  }
  return seq;
}

// Compares the base with what each writer is known to have done. It reads the writer lists without
// the lock, so the background threads must have joined. Apart from maxLeftOver, the counts it sets
// replace those of an earlier call.
void FinalCheck(Crash& s, CrashReport& report, const std::string& when, bool expectNoLeftOver) {
  BaseCheck base = CheckMessageBase(s.board, kConf, true);
  for (const auto& e : base.errors) s.Error(when + ": " + e);
  if (expectNoLeftOver && base.leftOver)
    s.Error(when + ": " + std::to_string(base.leftOver) + " left-over records after a writer ran to its end");
  // One kill stops one writer, which can leave at most one answer without its link, so the kills
  // are the upper bound.
  if (static_cast<int64_t>(base.unlinkedAnswers) > report.kills)
    s.Error(when + ": " + std::to_string(base.unlinkedAnswers) + " answers without a link after " +
            std::to_string(report.kills) + " kills");
  report.unlinkedAnswers = static_cast<int64_t>(base.unlinkedAnswers);
  report.maxLeftOver = std::max(report.maxLeftOver, static_cast<int>(base.leftOver));
  // A writer stopped between its header and its index entry leaves one
  // record, which the next writer takes over.
  if (base.leftOver > 1) s.Error(when + ": " + std::to_string(base.leftOver) + " left-over records");
  report.messages = static_cast<int64_t>(base.headers.size());

  std::map<std::string, int> subjects;
  for (const auto& h : base.headers)
    if (++subjects[h.Subject()] == 2) s.Error(when + ": " + h.Subject() + " is in the base twice");
  auto seq = Sequences(base);
  // A writer that ran to its end has all its messages; a killed one the
  // messages before the kill, with no gap.
  auto whole = [&](const std::string& writer, int count, bool exact) {
    // A writer without messages gets an empty list here: an error for one that finished, but fine
    // for one killed before its first message.
    std::vector<int>& v = seq[writer];
    std::sort(v.begin(), v.end());
    // After sorting, entry i must be number i. Both 0, 1, 3 and 0, 1, 1 fail at index 2, so a
    // duplicate is caught as well as a gap.
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] != static_cast<int>(i)) {
        s.Error(when + ": the messages of " + writer + " have a gap at " + std::to_string(i));
        return;
      }
    if (exact ? static_cast<int>(v.size()) != count : static_cast<int>(v.size()) > count)
      s.Error(when + ": " + writer + " has " + std::to_string(v.size()) + " messages of " + std::to_string(count));
  };
  // Set to zero first, as the second check of an epoch counts all finished writers again.
  report.backgroundMessages = 0;
  for (int w : s.finishedWriters) {
    whole("W" + std::to_string(w), kBackgroundCount, true);
    report.backgroundMessages += kBackgroundCount;
  }
  // The huge count means no upper limit: for a killed poster only gaps matter.
  for (int w : s.killedWriters) whole("W" + std::to_string(w), 1 << 30, false);
  for (const auto& p : s.finishedPackets) whole(p, kVictimReplies, true);
  for (const auto& p : s.killedPackets) whole(p, kVictimReplies, false);
}

}  // namespace

namespace {

// The posters give their writer number as the sender: users.dat holds a
// record for each, beyond the three standard users.
void WriteWriterUsers(const Board& b) {
  std::string users = ReadFile(b.Data("users.dat"));
  std::string index = ReadFile(b.Data("users.idx"));
  // Growing the files keeps the three standard users at their places; the loop then fills the zero
  // bytes from record 3 on.
  users.resize(kWriterUsers * hostdata::kUserRecordSize, '\0');
  index.resize(kWriterUsers * 2, '\0');
  for (int n = 3; n < kWriterUsers; ++n) {
    hostdata::UserRecord u = BulkUser("WRITER " + std::to_string(n));
    for (int c = 0; c < 3; ++c) Join(u, c, 0);
    std::copy(u.raw.begin(), u.raw.end(), users.begin() + static_cast<long>(n) * hostdata::kUserRecordSize);
    uint16_t hash = hostdata::NameHash(u.Name());
    // The index is parallel to users.dat, two bytes a user with the low byte first: the hash of
    // user 3 is in bytes 6 and 7.
    index[2 * static_cast<size_t>(n)] = static_cast<char>(hash & 0xFF);
    index[2 * static_cast<size_t>(n) + 1] = static_cast<char>(hash >> 8);
  }
  WriteFile(b.Data("users.dat"), users);
  WriteFile(b.Data("users.idx"), index);
}

// Runs one board for the given time and adds its counts to total. It keeps a report of its own
// because FinalCheck weighs unlinked answers against the kills on this board alone.
void RunEpoch(const CrashOptions& options, CrashReport& total, unsigned seed, double seconds) {
  Crash s;
  s.options = options;
  CrashReport report;
  Board& b = s.board;
  InitBoard(b, 1);
  // Changes to the configuration belong between InitBoard and WriteNodeBoard, which writes the
  // board out.
  b.config.limits[hostdata::kLimitMessage] = 100000;
  b.config.limits[hostdata::kLimitGrab] = 100000000;
  WriteNodeBoard(b, kReaderNode);
  // Needs the user files that WriteNodeBoard has written, since it extends them.
  WriteWriterUsers(b);
  InstallProgram(b, options.zelkBinary);
  AddDoorUser(b, BulkDoorUser(b, UploadCaller().doorUserId));
  AddDoorUser(b, BulkDoorUser(b, ReaderCaller().doorUserId));
  // A seed repeats the same series of random numbers, but not the same timing between the
  // processes.
  std::mt19937 random(seed);

  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));

  // How long an upload run takes when nothing kills it: the kills fall
  // anywhere in such a run.
  auto t0 = Clock::now();
  // Rounds count from 1 and uploads take the even ones, so later prefixes are "U2 ", "U4 " and so
  // on, and never this one.
  std::string prefix = "U0 ";
  UploadPacket(s, prefix);
  RunResult first = RunNode(b, kUploadNode, "REP", UploadCaller(), b.root.path + "/upload.txt");
  if (first.exitCode != 0) s.Error("first upload run: " + first.output.substr(0, 300));
  s.finishedPackets.push_back(prefix);
  // At least 1000, so the remainder taken for the kill delay never divides by zero.
  int64_t uploadMicros =
      std::max<int64_t>(1000, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());

  std::vector<std::thread> background;
  for (int i = 0; i < options.backgroundWriters; ++i) background.emplace_back(Background, std::ref(s), i);

  for (int round = 1; Clock::now() < deadline; ++round) {
    bool upload = round % 2 == 0;
    int pid;
    std::string what;
    if (upload) {
      prefix = "U" + std::to_string(round) + " ";
      UploadPacket(s, prefix);
      pid = StartProgram(b.Door("zelk"), NodeArguments(b, kUploadNode, "REP", UploadCaller()),
                         b.root.path + "/upload.txt", {{"HOME", b.root.path}});
      what = "upload run " + prefix;
    } else {
      int writer = s.nextWriter++;
      // Asks for 16384 messages, far more than a poster is meant to write before its kill, 1 to 31
      // ms from now.
      pid = StartPoster(s, writer, 1 << 14, b.root.path + "/victim.txt");
      what = "poster W" + std::to_string(writer);
      std::lock_guard<std::mutex> lock(s.mutex);
      // Listed before the kill. Should the poster end first, it is still checked only for gaps.
      s.killedWriters.push_back(writer);
    }
    if (pid < 0) {
      s.Error("cannot start the " + what);
      break;
    }
    // Up to one and a half times the measured run: with 200000 microseconds the delay is 0 to
    // 299999, so some kills come after the run has ended and count in finishedFirst.
    int64_t delay = upload ? static_cast<int64_t>(random() % static_cast<uint64_t>(uploadMicros * 3 / 2))
                           : 1000 + static_cast<int64_t>(random() % 30000);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    // Safe against hitting a stranger: until WaitProgram has collected the child, its process id
    // cannot be given to another process.
    kill(pid, SIGKILL);
    int rc = WaitProgram(pid);
    // SIGKILL is 9, so a killed run gives 137; any other code means that the victim ended by
    // itself.
    if (rc == 128 + SIGKILL) {
      ++report.kills;
      ++(upload ? report.uploadKills : report.posterKills);
      // The list decides the final check: a killed packet may be cut short, a finished one must
      // have all forty replies.
      if (upload) s.killedPackets.push_back(prefix);
    } else {
      ++report.finishedFirst;
      if (rc != 0) s.Error(what + " ended with " + std::to_string(rc) + " before its kill");
      if (upload) s.finishedPackets.push_back(prefix);
    }

    // Background posters may be writing during this check; FinalCheck runs when none is, and
    // passes true instead.
    BaseCheck live = CheckMessageBase(b, kConf, false);
    ++report.liveChecks;
    for (const auto& e : live.errors) s.Error("after killing the " + what + ": " + e);
    ReadWithTheDoor(s, report);
    // Message numbers are 16 bits: a board is full long before their end.
    if (live.headers.size() > 50000) break;
  }
  // All background posters must be done before the logs and the base are read for the final
  // checks.
  s.stop = true;
  for (auto& t : background) t.join();
  // The mere presence of an error log counts as an error, whatever it says.
  for (int n : {kUploadNode, kReaderNode})
    if (Exists(b.Door("ZELKERR." + std::to_string(n))))
      s.Error("error log of node " + std::to_string(n) + ": " + ReadFile(b.Door("ZELKERR." + std::to_string(n))).substr(0, 400));
  std::string audit = AuditText(b);
  if (audit.find("error") != std::string::npos) s.Error("audit trail: " + audit.substr(0, 400));
  FinalCheck(s, report, "at the end", false);

  // The next writer after all of it: a left-over record is replaced and
  // its messages follow on.
  int writer = s.nextWriter++;
  int pid = StartPoster(s, writer, kBackgroundCount, b.root.path + "/next.txt");
  if (WaitProgram(pid) != 0) s.Error("the next writer failed: " + ReadFile(b.root.path + "/next.txt"));
  // Added before the second check, which thereby asks for all twenty messages of this poster too.
  s.finishedWriters.push_back(writer);
  FinalCheck(s, report, "after the next writer", true);
  if (!s.errors.empty() && !options.keepFailedBoardIn.empty()) {
    // Time and seed in the name keep the boards of different epochs apart.
    std::string kept = options.keepFailedBoardIn + "/zelk-crash-" + std::to_string(::time(nullptr)) + "-" +
                       std::to_string(seed);
    std::error_code ec;
    std::filesystem::copy(b.root.path, kept, std::filesystem::copy_options::recursive, ec);
    // Goes past Error and its cap, so the place is reported even when the list is full.
    s.errors.push_back("the board is kept in " + kept);
  }
  ++total.epochs;
  total.kills += report.kills;
  total.posterKills += report.posterKills;
  total.uploadKills += report.uploadKills;
  total.finishedFirst += report.finishedFirst;
  total.readerRuns += report.readerRuns;
  total.readerMessages += report.readerMessages;
  total.liveChecks += report.liveChecks;
  total.messages += report.messages;
  total.backgroundMessages += report.backgroundMessages;
  // The worst board counts here, not the sum.
  total.maxLeftOver = std::max(total.maxLeftOver, report.maxLeftOver);
  total.unlinkedAnswers += report.unlinkedAnswers;
  for (auto& e : s.errors) total.errors.push_back("epoch " + std::to_string(total.epochs) + ": " + e);
}

}  // namespace

// Splits the time over epochs, each with a new board, and stops early once 50 errors have
// gathered. With half a second or less to run, no epoch starts and the report stays empty.
CrashReport RunCrashTest(const CrashOptions& options) {
  CrashReport report;
  auto start = Clock::now();
  double left = options.seconds;
  for (unsigned epoch = 0; left > 0.5 && report.errors.size() < 50; ++epoch) {
    double seconds = std::min(left, options.epochSeconds);
    // Each epoch gets its own seed: options.seed 1 gives 7919, 7920, 7921 and so on.
    RunEpoch(options, report, options.seed * 7919u + epoch, seconds);
    // Taken from the clock, since setting up a board and the final checks take time beyond the
    // seconds given to the epoch.
    left = options.seconds - std::chrono::duration<double>(Clock::now() - start).count();
    if (options.progress)
      options.progress("epoch " + std::to_string(report.epochs) + ": " + std::to_string(report.kills) + " kills so far");
  }
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return report;
}

// One line of totals, with the seconds cut to a whole number, then each error on an indented line
// of its own.
std::string CrashSummary(const CrashReport& r) {
  std::ostringstream o;
  o << "crash: " << static_cast<int64_t>(r.seconds) << " s in " << r.epochs << " boards, " << r.kills << " kills (" << r.posterKills
    << " posters, " << r.uploadKills << " upload runs), " << r.finishedFirst << " victims ended before the kill, "
    << r.liveChecks << " checks and " << r.readerRuns << " download runs after kills (reading " << r.readerMessages << " messages), " << r.messages
    << " messages in the base (" << r.backgroundMessages << " from background writers), at most " << r.maxLeftOver
    << " left-over records, " << r.unlinkedAnswers << " answers left unlinked by kills, " << r.errors.size()
    << " errors\n";
  for (const auto& e : r.errors) o << "  " << e << "\n";
  return o.str();
}

}  // namespace zelk::testing
