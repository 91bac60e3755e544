// Look-ups of the host data on a big board: 30000 users in users.idx,
// 100000 door user records, 100000 file records and a conference of 30000
// messages. Every look-up opens and closes its files as in a run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/text.h"
#include "extras/file_base.h"
#include "hostdata/door_users.h"
#include "hostdata/message_base.h"
#include "hostdata/user_base.h"
#include "session/session_context.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_files.h"
#include "tests/support/board_users.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// User 0 is SYSOP, so the generated names run from user 1 to user 29999.
constexpr int kUsers = 30000;
constexpr int kDoorUsers = 100000;
constexpr int kFiles = 100000;
constexpr int kMessages = 30000;

// UserNameOf takes remainders by 20 and 23, the lengths of these two lists; a list made shorter
// without changing its number there would be read past its end. Some names hold bytes above 127,
// so the hash gets such input too.
const char* kFirst[] = {"OLA", "KARI", "JOHN", "JANE", "PER", "ANNE", "LARS", "INGRID", "ERIK", "SIGRID",
                        "KNUT", "MARIT", "NILS", "ASTRID", "ARNE", "LIV", "BJ\x99RN", "\x8F" "SE", "TOR", "RANDI"};
const char* kLast[] = {"HANSEN", "JOHANSEN", "OLSEN", "LARSEN", "ANDERSEN", "PEDERSEN", "NILSEN", "KRISTIANSEN",
                       "JENSEN", "KARLSEN", "JOHNSEN", "PETTERSEN", "ERIKSEN", "BERG", "HAUGEN", "HAGEN",
                       "JOHANNESSEN", "ANDREASSEN", "JACOBSEN", "DAHL", "SMITH", "SMYTHE", "N\x9B" "STVOLD"};

// "F<i>.ZIP", built piece by piece.
std::string FileNameOf(int i) {
  std::string name(1, 'F');
  name += std::to_string(i);
  name += ".ZIP";
  return name;
}

// The first name changes with each user, the last name every 20 users, and the number at the end
// keeps names unique. User 29999 has first name 19 and last name 1499 % 23 = 4: "RANDI ANDERSEN
// 29999".
std::string UserNameOf(int n) {
  return std::string(kFirst[n % 20]) + " " + kLast[(n / 20) % 23] + " " + std::to_string(n);
}

// Each index gets its entry in the same pass as its record, so entry i belongs to record i. Files
// are gathered in memory and written in one go.
struct BigBoard {
  Board board;
  BigBoard() {
    MakeBoard(board);
    std::string dat, idx;
    for (int n = 0; n < kUsers; ++n) {
      hostdata::UserRecord u = BulkUser(n == 0 ? "SYSOP" : UserNameOf(n));
      dat.append(u.raw.begin(), u.raw.end());
      uint16_t h = hostdata::NameHash(u.Name());
      // Low byte first: a hash of 0x1234 is stored as 0x34, 0x12.
      idx += static_cast<char>(h);
      idx += static_cast<char>(h >> 8);
    }
    WriteFile(board.Data("users.dat"), dat);
    WriteFile(board.Data("users.idx"), idx);

    std::string ddat, didx;
    for (int r = 0; r < kDoorUsers; ++r) {
      // Ids are 7 apart, from 100000 to 799993.
      hostdata::DoorUserRecord d = BulkDoorUser(board, 100000 + r * 7);
      ddat.append(d.raw.begin(), d.raw.end());
      // One byte per record here, against two in the user and file indexes. With 256 possible
      // values for 100000 records, many records must share a hash.
      didx += static_cast<char>(hostdata::DoorUserHash(d.Id()));
    }
    WriteFile(board.Door("ZELKUSER.DAT"), ddat);
    WriteFile(board.Door("ZELKUSER.IDX"), didx);

    std::string fildir, filind;
    for (int i = 0; i < kFiles; ++i) {
      extras::FileRecord f = BoardFileRecord(board, FileNameOf(i), static_cast<int16_t>(i % 50));
      fildir.append(f.raw.begin(), f.raw.end());
      uint16_t h = hostdata::FileNameHash(f.Name());
      filind += static_cast<char>(h);
      filind += static_cast<char>(h >> 8);
    }
    WriteFile(board.Data("fildir"), fildir);
    WriteFile(board.Data("filind"), filind);

    for (const char* f : {"MINDEX.00", "MESSAGE.00", "MTEXT.00"}) WriteFile(board.Data(f), "");
    ConferenceWriter w;
    OpenConference(w, board, 0);
    for (int i = 0; i < kMessages; ++i) AddMessage(w, BulkMessage{.subject = "m", .lines = {"Hello"}});
    CloseConference(w);
    // The benchmarks reach the board through session::ctx, so it is put to use only when all its
    // files are written.
    UseBoard(board);
  }
};

// Built on the first call and kept until the program ends. Benchmarks call this before their timed
// loop, so the build is not measured; what one of them changes stays for the next.
BigBoard& Big() {
  static BigBoard big;
  return big;
}

void BM_LoadUserIndex(benchmark::State& state) {
  Big();
  for (auto _ : state) {
    hostdata::LoadUserIndex(*session::ctx.board, session::ctx.lookup);
    hostdata::FreeUserIndex(session::ctx.lookup);
  }
}
BENCHMARK(BM_LoadUserIndex);

void BM_FindUser(benchmark::State& state) {
  Big();
  hostdata::LoadUserIndex(*session::ctx.board, session::ctx.lookup);
  // The last user's name: every earlier entry with its hash is compared.
  std::string name = UserNameOf(kUsers - 1);
  int64_t collisions = 0;
  // Counts the user's own entry too, so 1 means that no other name shares the hash.
  for (uint16_t h : session::ctx.lookup.userIndex) collisions += h == hostdata::NameHash(name);
  for (auto _ : state) {
    session::ctx.lookup.cacheCount = 0;  // names read from users.dat every time
    benchmark::DoNotOptimize(hostdata::FindUser(*session::ctx.board, session::ctx.lookup, name));
  }
  state.counters["same_hash"] = static_cast<double>(collisions);
  hostdata::FreeUserIndex(session::ctx.lookup);
}
BENCHMARK(BM_FindUser);

void BM_FindUserUnknown(benchmark::State& state) {
  Big();
  hostdata::LoadUserIndex(*session::ctx.board, session::ctx.lookup);
  for (auto _ : state)
    benchmark::DoNotOptimize(hostdata::FindUser(*session::ctx.board, session::ctx.lookup, "QUENTIN ZYX"));
  hostdata::FreeUserIndex(session::ctx.lookup);
}
BENCHMARK(BM_FindUserUnknown);

void BM_UserNameCached(benchmark::State& state) {
  Big();
  // Asked for once before the loop, so that the timed calls repeat a look-up already made.
  hostdata::UserName(*session::ctx.board, session::ctx.lookup, 1234);
  for (auto _ : state) benchmark::DoNotOptimize(hostdata::UserName(*session::ctx.board, session::ctx.lookup, 1234));
}
BENCHMARK(BM_UserNameCached);

void BM_UserNameRead(benchmark::State& state) {
  Big();
  int n = 1;
  for (auto _ : state) {
    session::ctx.lookup.cacheCount = 0;
    benchmark::DoNotOptimize(hostdata::UserName(*session::ctx.board, session::ctx.lookup, n));
    // Goes through users 1 to 29999 and then back to 1; user 0 is left out.
    n = n % (kUsers - 1) + 1;
  }
}
BENCHMARK(BM_UserNameRead);

void BM_FindDoorUserLast(benchmark::State& state) {
  Big();
  hostdata::DoorUserRecord r;
  for (auto _ : state) benchmark::DoNotOptimize(hostdata::FindDoorUser(100000 + (kDoorUsers - 1) * 7, r));
}
BENCHMARK(BM_FindDoorUserLast);

void BM_FindDoorUserNew(benchmark::State& state) {
  Big();
  hostdata::DoorUserRecord r;
  // Id 3 lies below the smallest id on the board, 100000, so no record can match.
  for (auto _ : state) benchmark::DoNotOptimize(hostdata::FindDoorUser(3, r));
}
BENCHMARK(BM_FindDoorUserNew);

void BM_FindFileLast(benchmark::State& state) {
  Big();
  extras::FileRecord r;
  std::string name = FileNameOf(kFiles - 1);
  for (auto _ : state) benchmark::DoNotOptimize(extras::FindFile(*session::ctx.board, r, name));
}
BENCHMARK(BM_FindFileLast);

void BM_FindFileMissing(benchmark::State& state) {
  Big();
  extras::FileRecord r;
  for (auto _ : state) benchmark::DoNotOptimize(extras::FindFile(*session::ctx.board, r, "NOSUCH.ZIP"));
}
BENCHMARK(BM_FindFileMissing);

void BM_FindMessage(benchmark::State& state) {
  Big();
  uint16_t n = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hostdata::FindMessage(*session::ctx.board, n, 0));
    // Message numbers start at 1: after 30000 comes 30000 % 30000 + 1 = 1.
    n = static_cast<uint16_t>(n % kMessages + 1);
  }
}
BENCHMARK(BM_FindMessage);

void BM_PostMessage(benchmark::State& state) {
  Big();
  // A line as the text file holds it: a length byte, then its characters. SetTextLength below
  // therefore gets 6, not 5.
  const uint8_t text[] = {5, 'H', 'e', 'l', 'l', 'o'};
  int i = 0;
  for (auto _ : state) {
    hostdata::MessageHeader h;
    h.SetToUser(-1);
    // Odd passes answer a message, even ones answer none: i = 1 gives 2, i = 2 gives -1, i = 1001
    // gives 2 again. Over 3000 passes the even numbers 2 to 1000 are each answered three times.
    h.SetReplyTo(static_cast<int16_t>(++i % 2 ? 1 + i % 1000 : -1));
    h.SetFirstReply(-1);
    h.SetNextReply(-1);
    // The text goes in before the header, which needs the offset where the text landed.
    h.SetTextOffset(hostdata::AppendMessageText(*session::ctx.board, 0, text));
    h.SetTextLength(sizeof text);
    benchmark::DoNotOptimize(hostdata::AppendMessageHeader(*session::ctx.board, 0, h));
  }
}
// Each pass leaves a message behind in the shared conference 0, so the count is fixed rather than
// left to the library, which would choose it by time.
BENCHMARK(BM_PostMessage)->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
