// A whole download run over a board of many messages, against copying the
// same MTEXT bytes into one file with cat. Prints the median of several runs
// of each, their ratio, and the door's peak memory on a board a tenth of the
// size and on the full one.
//
//   grab_bench [messages] [runs]      (defaults 100000 and 5)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "benchmarks/bench_support.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"

extern char** environ;

using namespace zelk;
using namespace zelk::testing;

using bench::RunFigures;
using bench::Spawn;
using bench::Random;

namespace {

constexpr int kConferences = 20;
constexpr int kUsers = 50;


// A board of the given number of messages in 20 conferences: texts of 200 to
// 4000 bytes in lines of up to 79 characters, every 20th message with a long
// sender name line, every 100th addressed to the caller.
void BuildBoard(Board& board, int messages) {
  MakeBoard(board);
  InstallProgram(board, ZELK_BINARY);
  board.config.limits[hostdata::kLimitGrab] = 2000000000;
  WriteDoorConfig(board);
  board.mbbs.Set16(hostdata::mbbs::kConferenceCount, kConferences);
  for (int c = 0; c < kConferences; ++c) {
    board.mbbs.SetConferenceName(c, "CONFERENCE " + std::to_string(c));
    board.mbbs.SetNewMemberCount(c, 65000);
  }
  WriteMbbsConfig(board);
  for (int u = 0; u < kUsers; ++u) {
    hostdata::UserRecord user = BulkUser(u == 0 ? "SYSOP" : "USER NUMBER " + std::to_string(u));
    for (int c = 0; c < kConferences; ++c) Join(user, c, 0, 0x03);
    PutUser(board, u, user);
  }
  hostdata::DoorUserRecord door = BulkDoorUser(board, 1001);
  door.SetLimit(hostdata::kLimitGrab, 2000000000);
  WriteFile(board.Door("ZELKUSER.DAT"), "");
  WriteFile(board.Door("ZELKUSER.IDX"), "");
  AddDoorUser(board, door);

  uint32_t state = 12345;
  std::string words;
  while (words.size() < 400) words += "the quick brown fox jumps over a lazy dog while sysops sleep and modems sing ";
  for (int c = 0; c < kConferences; ++c) {
    ConferenceWriter w;
    OpenConference(w, board, c);
    int count = messages / kConferences + (c < messages % kConferences ? 1 : 0);
    for (int i = 0; i < count; ++i) {
      BulkMessage m;
      m.from = static_cast<int16_t>(2 + Random(state) % (kUsers - 2));
      m.to = (i % 100 == 99) ? 1 : -1;
      m.subject = "Subject " + std::to_string(i);
      m.replyTo = i > 0 && i % 3 == 0 ? static_cast<int16_t>(i) : -1;
      size_t size = 200 + Random(state) % 3801;
      if (i % 20 == 0) m.lines.push_back("\x1E" "A sender with a name far too long for the header");
      size_t used = 0;
      while (used < size) {
        size_t len = std::min<size_t>(1 + Random(state) % 79, size - used);
        size_t at = Random(state) % (words.size() - 80);
        m.lines.push_back(words.substr(at, len));
        used += len + 1;
      }
      AddMessage(w, m);
    }
    CloseConference(w);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One download run of the caller on a fresh work directory, the caller's
// pointers put back first.
RunFigures DoorRun(const Board& board, const std::string& users) {
  std::filesystem::remove_all(board.QwkDir());
  WriteFile(board.Data("users.dat"), users);
  Caller caller;
  auto args = RunArguments(board, "QWK", caller);
  args.insert(args.begin(), board.Door("zelk"));
  return Spawn(args, board.doorDir);
}

RunFigures CatRun(const Board& board) {
  std::string cmd = "cat " + board.dataDir + "MTEXT.* > " + board.root.path + "/cat.out";
  return Spawn({"/bin/sh", "-c", cmd});
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  long smallRss = 0;
  {
    Board small;
    BuildBoard(small, messages / 10);
    std::string users = ReadFile(small.Data("users.dat"));
    DoorRun(small, users);
    smallRss = DoorRun(small, users).maxRssKb;
  }

  Board board;
  auto t0 = std::chrono::steady_clock::now();
  BuildBoard(board, messages);
  double build = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uint64_t mtext = 0;
  for (int c = 0; c < kConferences; ++c) mtext += std::filesystem::file_size(board.Data("MTEXT." + common::ZeroPad(c, 2)));
  std::string users = ReadFile(board.Data("users.dat"));

  DoorRun(board, users);  // warm the page cache
  CatRun(board);
  std::vector<double> door, cat;
  long bigRss = 0;
  for (int i = 0; i < runs; ++i) {
    RunFigures d = DoorRun(board, users);
    door.push_back(d.seconds);
    bigRss = std::max(bigRss, d.maxRssKb);
    cat.push_back(CatRun(board).seconds);
  }
  uint64_t packet = std::filesystem::file_size(board.QwkDir() + "MESSAGES.DAT");
  std::printf("board: %d messages in %d conferences, %.1f MB of MTEXT (built in %.1f s)\n", messages, kConferences,
              static_cast<double>(mtext) / 1e6, build);
  std::printf("packet: MESSAGES.DAT %.1f MB\n", static_cast<double>(packet) / 1e6);
  std::printf("download run: median %.3f s of %d runs\n", Median(door), runs);
  std::printf("cat MTEXT.*:  median %.3f s of %d runs\n", Median(cat), runs);
  std::printf("ratio door / cat: %.2f\n", Median(door) / Median(cat));
  std::printf("door peak memory: %ld KB with %d messages, %ld KB with %d messages\n", smallRss, messages / 10, bigRss,
              messages);
  return 0;
}
