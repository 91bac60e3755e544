// The file lister on a big file base: a new-files scan over a fildir of
// 100000 records, once with full optimization (only the unordered tails are
// read) and once without (every directory block and every tail), the whole
// file list, and FindFile on the same file base.
//
// Layout: 100 directories; records 0..89999 are the directory blocks
// (uploaded 1994, 900 per directory, one block after the other), records
// 90000..99999 the unordered tail (uploaded March 1995, directories mixed).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/dates.h"
#include "console/host_files.h"
#include "extras/file_base.h"
#include "extras/file_lists.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "session/session_context.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_file_base.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

constexpr int kFiles = 100000;
constexpr int kBlockRecords = 90000;
constexpr int kDirectories = 100;

std::string NameOf(int i) {
  std::string name(1, 'F');
  name += std::to_string(i);
  name += ".ZIP";
  return name;
}

struct ScanBoard {
  Board board;
  ScanBoard() {
    MakeBoard(board);
    board.mbbs.Set16(hostdata::mbbs::kHighestFileDir, kDirectories - 1);
    for (int d = 0; d < kDirectories; ++d) board.mbbs.SetFileDirName(d, "Directory " + std::to_string(d));
    WriteMbbsConfig(board);
    std::vector<extras::FileRecord> records;
    records.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      TestFile f;
      f.name = NameOf(i);
      if (i < kBlockRecords) {
        f.directory = static_cast<int16_t>(i / (kBlockRecords / kDirectories));
        f.uploaded = {94, static_cast<uint8_t>(1 + i % 12), 10, 12, 0, 0};
      } else {
        int k = i - kBlockRecords;
        f.directory = static_cast<int16_t>(k % kDirectories);
        f.uploaded = {95, 3, static_cast<uint8_t>(1 + k / 400), 12, 0, 0};  // 1..25 March
      }
      f.description = "File number " + std::to_string(i);
      records.push_back(MakeFileRecord(board, f));
    }
    WriteFileBase(board, records, LayoutTable(records, kBlockRecords));
    std::filesystem::create_directories(board.QwkDir());
    std::filesystem::create_directories(board.RepDir());

    using session::ctx;
    session::ResetSessionContext();
    ctx.config = board.config;
    ctx.board = std::make_unique<hostdata::MbbsConfig>(board.mbbs);
    hostdata::UserRecord caller = BulkUser("OLA NORDMANN");
    Join(caller, 0, 0, 0x0B);
    ctx.caller = std::make_unique<hostdata::UserRecord>(caller);
    ctx.doorUser = std::make_unique<hostdata::DoorUserRecord>(BulkDoorUser(board, 1001));
    ctx.node = 1;
    ctx.userNumber = 1;
    ctx.doorUserId = 1001;
    ctx.qwkDir = board.QwkDir();
    ctx.repDir = board.RepDir();
    ctx.separatorLine = std::string(80, '-');
  }
};

ScanBoard& Big() {
  static ScanBoard b;
  return b;
}

// The lister's screen lines go to /dev/null while it runs.
struct QuietScreen {
  int saved;
  QuietScreen() {
    fflush(stdout);
    saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietScreen() {
    platform::ScreenFlush();
    dup2(saved, 1);
    close(saved);
  }
};

void RunScan(benchmark::State& state, uint32_t since) {
  ScanBoard& b = Big();
  for (auto _ : state) {
    {
      QuietScreen quiet;
      extras::ListFiles(since, "", "New files since last new files scan");
    }
    state.PauseTiming();
    platform::RemoveFile(b.board.QwkDir() + "NEWFILES.DAT");
    state.ResumeTiming();
  }
}

// Since 20 March: after the first tail record (1 March), full optimization.
void BM_NewFilesScanFullOptimization(benchmark::State& state) {
  RunScan(state, common::PackDateTime(1995, 3, 20, 0, 0, 0));
}
BENCHMARK(BM_NewFilesScanFullOptimization)->Unit(benchmark::kMillisecond);

// Since 1 February 1995: before the first tail record, both passes.
void BM_NewFilesScanWithoutFullOptimization(benchmark::State& state) {
  RunScan(state, common::PackDateTime(1995, 2, 1, 0, 0, 0));
}
BENCHMARK(BM_NewFilesScanWithoutFullOptimization)->Unit(benchmark::kMillisecond);

// The whole file list of a first-time caller: 100000 lines written.
void BM_WholeFileList(benchmark::State& state) { RunScan(state, 0); }
BENCHMARK(BM_WholeFileList)->Unit(benchmark::kMillisecond);

void BM_FindFile(benchmark::State& state) {
  Big();
  extras::FileRecord record;
  const std::string name = state.range(0) < 0 ? "NOSUCH.ZIP" : NameOf(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(extras::FindFile(*session::ctx.board, record, name));
}
BENCHMARK(BM_FindFile)->Arg(10)->Arg(99999)->Arg(-1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
