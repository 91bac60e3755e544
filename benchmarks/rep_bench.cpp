// A whole upload run importing a reply packet of many messages into a board
// of 20 conferences: the median wall time of several runs on a fresh copy of
// the board each time, per message, and the door's peak memory. Two packets:
// a mixed one (60 % to All, 30 % answers to stored messages with their
// chains to follow, 10 % to a named user) and one of the same texts all to
// All. Beside each, the time the header decoding and text conversion alone
// take over the same packet in this process, the part of the run that is
// not file access.
//
//   rep_bench [messages] [runs]      (defaults 10000 and 5)
//
// ZELK_BENCH_PREFIX, when set, is put in front of the door's command line
// (blank-separated words), for a profiler: ZELK_BENCH_PREFIX="perf record -g".
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "rep/line_buffer.h"
#include "rep/reply_decode.h"
#include "benchmarks/bench_support.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/rep_packet.h"

using namespace zelk;
using namespace zelk::testing;
namespace fs = std::filesystem;

using bench::RunFigures;
using bench::Spawn;
using bench::Random;

namespace {

constexpr int kConferences = 20;
constexpr int kUsers = 50;
constexpr int kStored = 100;  // messages per conference before the upload


std::string UserName(int u) { return u == 0 ? "SYSOP" : "USER NUMBER " + std::to_string(u); }

void BuildBoard(Board& board) {
  MakeBoard(board);
  InstallProgram(board, ZELK_BINARY);
  board.mbbs.Set16(hostdata::mbbs::kConferenceCount, kConferences);
  for (int c = 0; c < kConferences; ++c) {
    board.mbbs.SetConferenceName(c, "CONFERENCE " + std::to_string(c));
    board.mbbs.SetConferenceFlags(c, 0x08);
  }
  WriteMbbsConfig(board);
  for (int u = 0; u < kUsers; ++u) {
    hostdata::UserRecord user = BulkUser(UserName(u));
    for (int c = 0; c < kConferences; ++c) Join(user, c, 0, 0x03);
    PutUser(board, u, user);
  }
  WriteFile(board.Door("ZELKUSER.DAT"), "");
  WriteFile(board.Door("ZELKUSER.IDX"), "");
  AddDoorUser(board, BulkDoorUser(board, 1001));
  uint32_t state = 777;
  for (int c = 0; c < kConferences; ++c) {
    ConferenceWriter w;
    OpenConference(w, board, c);
    for (int i = 0; i < kStored; ++i) {
      BulkMessage m;
      m.from = static_cast<int16_t>(2 + Random(state) % (kUsers - 2));
      m.subject = "Stored " + std::to_string(i);
      m.lines = {"A stored message", "with two lines"};
      AddMessage(w, m);
    }
    CloseConference(w);
  }
}

// The stored authors, to address answers the way a reader does.
int AuthorOf(int message, int conf) {
  uint32_t state = 777;
  for (int c = 0; c <= conf; ++c)
    for (int i = 0; i < kStored; ++i) {
      int from = static_cast<int>(2 + Random(state) % (kUsers - 2));
      if (c == conf && i + 1 == message) return from;
    }
  return 0;
}

std::string Packet(int messages, bool mixed) {
  std::string words;
  while (words.size() < 400) words += "the quick brown fox jumps over a lazy dog while sysops sleep and modems sing ";
  uint32_t state = 4242;
  std::vector<RepMessage> list;
  for (int i = 0; i < messages; ++i) {
    RepMessage m;
    m.conference = static_cast<uint16_t>(Random(state) % kConferences);
    m.subject = "Reply " + std::to_string(i);
    uint32_t kind = Random(state) % 10;
    int parent = 1 + static_cast<int>(Random(state) % kStored);
    if (mixed && kind >= 6 && kind < 9) {
      m.reference = std::to_string(parent);
      m.to = UserName(AuthorOf(parent, m.conference));
    } else if (mixed && kind == 9) {
      m.to = UserName(2 + static_cast<int>(Random(state) % (kUsers - 2)));
    }
    size_t size = 200 + Random(state) % 2801;
    std::vector<std::string> lines;
    size_t used = 0;
    while (used < size) {
      size_t len = std::min<size_t>(1 + Random(state) % 79, size - used);
      lines.push_back(words.substr(Random(state) % (words.size() - 80), len));
      used += len + 1;
    }
    m.text = RepText(lines);
    list.push_back(m);
  }
  return RepPacketBytes("TESTBBS", list);
}

struct Snapshot {
  std::string data;  // a copy of the data directory
  std::string doorUsers;
};

void Restore(const Board& board, const Snapshot& s, const std::string& packet) {
  fs::remove_all(board.dataDir);
  fs::copy(s.data, board.dataDir, fs::copy_options::recursive);
  WriteFile(board.Door("ZELKUSER.DAT"), s.doorUsers);
  fs::create_directories(board.RepDir());
  WriteFile(board.RepDir() + "TESTBBS.MSG", packet);
}

RunFigures UploadRun(const Board& board) {
  auto args = RunArguments(board, "REP", Caller());
  args.insert(args.begin(), board.Door("zelk"));
  if (const char* prefix = std::getenv("ZELK_BENCH_PREFIX")) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = prefix;; ++p) {
      if (*p == ' ' || *p == 0) {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*p == 0) break;
      } else {
        word += *p;
      }
    }
    args.insert(args.begin(), words.begin(), words.end());
  }
  return Spawn(args, board.doorDir);
}

// Decodes every header and converts every text of the packet; seconds.
double DecodeOnly(const std::string& packet) {
  hostdata::UserRecord caller;
  for (int c = 0; c < kConferences; ++c) {
    caller.SetLastRead(c, 0);
    caller.SetRights(c, hostdata::kRightRead | hostdata::kRightWrite);
  }
  rep::LineBuffer buffer;
  buffer.Allocate();
  rep::ReplyState state;
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
  size_t lines = 0;
  auto start = std::chrono::steady_clock::now();
  for (size_t at = rep::kBlockSize; at + rep::kBlockSize <= packet.size();) {
    std::span<const uint8_t, rep::kBlockSize> block(bytes + at, rep::kBlockSize);
    if (!rep::DecodeReplyHeader(block, rep::HeaderInputs{&caller, 1, false}, state)) break;
    size_t text = rep::kBlockSize * state.textBlocks;
    buffer.data()[0] = rep::kLineStart;
    std::memcpy(buffer.data() + 1, bytes + at + rep::kBlockSize, text);
    buffer.used = static_cast<uint16_t>(text + 1);
    rep::ConvertReplyText(buffer, false);
    lines += buffer.used;
    at += rep::kBlockSize * static_cast<size_t>(state.blockCount);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (lines == 0) std::printf("(no lines)\n");
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  Board board;
  BuildBoard(board);
  Snapshot snap{board.root.path + "/data-snapshot", ReadFile(board.Door("ZELKUSER.DAT"))};
  fs::copy(board.dataDir, snap.data, fs::copy_options::recursive);

  for (bool mixed : {true, false}) {
    std::string packet = Packet(messages, mixed);
    std::vector<double> times, decode;
    for (int i = 0; i <= runs; ++i) {
      Restore(board, snap, packet);
      RunFigures f = UploadRun(board);
      if (i == 0) continue;  // warms the page cache
      times.push_back(f.seconds);
      decode.push_back(DecodeOnly(packet));
    }
    uint64_t index = fs::file_size(board.Data("MINDEX.00"));
    double t = Median(times);
    std::printf("%s packet: %d messages, %.1f MB; upload run median %.3f s of %d runs, %.1f us per message; "
                "decoding and conversion alone %.1f ms; conference 0 now %llu messages\n",
                mixed ? "mixed" : "to-All", messages, static_cast<double>(packet.size()) / 1e6, t, runs,
                t * 1e6 / messages, Median(decode) * 1e3, static_cast<unsigned long long>(index / 2));
  }
  return 0;
}
