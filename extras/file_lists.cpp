/*
 * Builds the text list of the files a caller may see, optionally limited by upload time or
 * keyword, and shows the progress on screen. ListFiles uses the directory table to decide which
 * stretches of fildir to read for each directory. ReadRecords passes every record of a stretch to
 * a visitor, which filters it, formats it and hands the line to a buffered writer. The visitor and
 * the directory loop share one state, and anything but Running ends the scan. Private files
 * waiting for the caller can be stacked for download along the way.
 */
#include "extras/file_lists.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "console/host_files.h"
#include "console/line.h"
#include "console/output.h"
#include "extras/command_stack.h"
#include "hostdata/conferences.h"
#include "hostdata/space_monitor.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "session/session_context.h"

namespace zelk::extras {
namespace {

using common::LongToText;
using common::PadRight;
using common::SpacePad;
using console::Colored;
using console::PutLine;
using console::ShowLine;
using session::ctx;

constexpr size_t kChunkRecords = 100;
constexpr uint8_t kEscape = 27;

enum class ListState { Running, UserAbort, ListLimit, OutOfSpace };

const char* BreakText(ListState state) {
  switch (state) {
    case ListState::UserAbort: return "[Break: User Abort]";
    case ListState::ListLimit: return "[Break: List limit reached]";
    default: return "[Break: Out of disk space]";
  }
}

// The upload time of a record as a packed DOS date-time; a date before the
// DOS epoch counts as the oldest possible.
uint32_t UploadTime(const FileRecord& r) {
  common::Stamp s = r.Uploaded();
  // The first stamp byte counts years from 1900, and a packed DOS date cannot hold a year before
  // 1980.
  if (s[0] < 80) return 0;
  return common::PackDateTime(1900 + s[0], s[1], s[2], s[3], s[4], s[5]);
}

// Lines of the list file, written in blocks.
struct ListWriter {
  // Only borrowed: the writer neither opens nor closes the file. It has no destructor that
  // flushes, so its user must call Flush at the end or lose the pending lines.
  platform::File& file;
  std::string pending;
  void Line(std::string_view text) {
    pending.append(text.substr(0, 80));
    pending += "\r\n";
    if (pending.size() >= 32768) Flush();
  }
  void Flush() {
    if (!pending.empty() && !file.Write(pending)) console::FatalFileError(console::kFileListFile, console::VerbWrite);
    pending.clear();
  }
};

// Takes at most one key from each of the two inputs. A key that is not Escape is consumed and
// lost.
bool EscapeWaiting() {
  bool escape = false;
  if (platform::KeyPressed() && platform::ReadKeyByte() == kEscape) escape = true;
  if (console::CharAvailable() && console::ReadChar() == kEscape) escape = true;
  return escape;
}

// Keys typed during the listing would otherwise be waiting for the next prompt.
void DiscardInput() {
  platform::DiscardKeys();
  while (console::CharAvailable()) console::ReadChar();
}

// Reads the records from..to of fildir through the lister's handle in
// chunks and hands each to visit, until visit answers false. Two empty
// reads in a row end the run.
template <typename Visit>
void ReadRecords(int64_t from, int64_t to, std::vector<uint8_t>& chunk, Visit visit) {
  const platform::File& file = console::HostFile(console::kFildirSecondFile);
  bool emptyBefore = false;
  for (int64_t n = from; n <= to;) {
    // The last chunk is clipped to the range: records 0 to 249 are read as 100, 100 and 50.
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunkRecords), to - n + 1));
    long got = file.ReadAt(static_cast<uint64_t>(n) * kFileRecordSize,
                           std::span<uint8_t>(chunk.data(), want * kFileRecordSize));
    // Only whole records count. n advances by that number, so a record cut off by a short read is
    // fetched again.
    size_t records = got > 0 ? static_cast<size_t>(got) / kFileRecordSize : 0;
    // The first empty read is tried again at the same position; a second one in a row, or a read
    // error, is fatal. Any successful read resets this.
    if (records == 0) {
      if (emptyBefore || got < 0) console::FatalFileError(console::kFildirSecondFile, console::VerbRead);
      emptyBefore = true;
      continue;
    }
    emptyBefore = false;
    FileRecord record;
    for (size_t i = 0; i < records; ++i) {
      std::copy_n(chunk.data() + i * kFileRecordSize, kFileRecordSize, record.raw.data());
      if (!visit(record)) return;
    }
    n += static_cast<int64_t>(records);
  }
}

bool ConferenceAllows(const hostdata::UserRecord& me, int conf) {
  if (conf == 0) return true;
  // Tested before Rights so that a conference number from a damaged record is not looked up there.
  if (conf < 0 || conf > hostdata::kMaxConference) return false;
  return (me.Rights(conf) & hostdata::kRightDownload) != 0 || hostdata::IsConferenceAdmin(me, conf);
}

}  // namespace

// The marks exclude each other, the first match winning: '*' for private or unreleased, then 'C'
// for a conference file, then 'N' for the notify byte.
std::string FormatFileLine(const FileRecord& r, bool withInfo) {
  char mark = ' ';
  if (r.Directory() < 0 || r.Released() == 0)
    mark = '*';
  else if (r.Conference() > 0)
    mark = 'C';
  else if (r.Notify() != 0)
    mark = 'N';
  common::Stamp s = r.Uploaded();
  std::string date = common::Cut(common::ZeroPad(s[0], 2) + common::ZeroPad(s[1], 2) + common::ZeroPad(s[2], 2), 6);
  // Rounds to the nearest KB: 1536 bytes give 2, 511 give 0. The sum is made in 64 bits because
  // adding 512 to a size near the 32-bit limit would overflow.
  int32_t kb = static_cast<int32_t>((static_cast<int64_t>(r.Size()) + 512) / 1024);
  std::string line(1, mark);
  line += ' ';
  line += PadRight(r.Name(), 13);
  line += date;
  line += ' ';
  line += SpacePad(kb, 5);
  line += ' ';
  line += SpacePad(r.Downloads(), 3);
  line += ' ';
  line += PadRight(r.Description(), 41);
  uint16_t info = r.InfoMessage();
  if (withInfo && info != 0 && info != 65535) {
    line += '[';
    line += SpacePad(info, 5);
    line += ']';
  }
  // The columns up to the description take 73 characters and the bracketed info number 7, exactly
  // 80; the cut holds that width should a field run over.
  return common::Cut(line, 80);
}

bool FileVisibleToCaller(const FileRecord& r) {
  const hostdata::UserRecord& me = *ctx.caller;
  // Uploader and receiver see their file even when it is private, unreleased or hidden. The
  // conference right below applies to them too.
  bool visible = (r.Directory() >= 0 && r.Released() != 0 && !r.IsHidden()) || r.Uploader() == ctx.userNumber ||
                 r.Receiver() == ctx.userNumber;
  return visible && ConferenceAllows(me, r.Conference());
}

void ListFiles(uint32_t since, std::string_view keywordText, std::string_view titleText) {
  const std::string keyword = common::UpperText(common::Cut(keywordText, 40));
  const std::string title = common::Cut(titleText, 80);
  const bool keywordMode = !keyword.empty();
  if (keywordMode) console::WriteActivity("Scanning for keyword " + keyword, true);

  FileDirTable table;
  std::vector<uint8_t> chunk(kChunkRecords * kFileRecordSize);
  ReadFileDirTable(*ctx.board, table);

  // A keyword search writes a fresh file of its own, while the other lists are appended to
  // NEWFILES.DAT, so several can follow each other in one packet.
  const std::string listName = keywordMode ? ctx.repDir + "NEWFILES.TMP" : ctx.qwkDir + "NEWFILES.DAT";
  console::SetFileName(console::kFileListFile, listName);
  console::HostFileCloser listCloser(console::kFileListFile);
  platform::File& listFile = console::HostFile(console::kFileListFile);
  bool opened = false;
  if (!keywordMode)
    opened = platform::OpenFile(listFile, listName, platform::Access::ReadWrite, platform::Deny::Write) ==
                 platform::kDosOk &&
             listFile.SeekEnd();
  if (!opened && platform::CreateFile(listFile, listName, platform::Deny::Write) != platform::kDosOk)
    console::FatalFileError(console::kFileListFile, console::VerbCreate);
  ListWriter list{listFile, {}};
  const std::string& sep = ctx.separatorLine;
  list.Line("ZELK v2.02 fast file lister");
  list.Line(sep.substr(0, 27));
  if (!title.empty()) {
    list.Line("");
    list.Line(title);
  }

  NameFileBaseFiles(*ctx.board);
  // The second handle stays open for the whole listing, because ReadFileRecord opens and closes
  // the first one below.
  if (!console::OpenHostFile(console::kFildirSecondFile, console::ModeShared))
    console::FatalFileError(console::kFildirSecondFile, console::VerbOpen);
  console::HostFileCloser fildirCloser(console::kFildirSecondFile);
  // Taken once, so records appended while the list runs are left out.
  const int64_t recordCount = console::HostRecordCount(console::kFildirSecondFile);
  if (recordCount < 0) console::FatalFileError(console::kFildirSecondFile, console::VerbRead);
  const int highest = std::min<int>(static_cast<int16_t>(ctx.board->HighestFileDir()), hostdata::kMaxFileDir);

  // Scan technique: when every record before the earliest unordered tail is
  // older than since, the directory blocks can be skipped.
  bool fullOptimization = false;
  if (since > 0) {
    console::ShowText(Colored(8, "  [Selecting scan technique..."));
    console::WriteActivity("Scanning for new files.", true);
    // Finds the lowest valid tail of all directories. Tails of 500, 320 and -1 in a file of 1000
    // records give 320, and the upload time of record 320 then decides. Without a valid tail the
    // optimization stays off.
    int32_t earliest = -1;
    for (int j = kPrivateDirectory; j <= highest; ++j) {
      int32_t t = table.Tail(j);
      if (t >= 0 && t < recordCount && (earliest < 0 || t < earliest)) earliest = t;
    }
    if (earliest >= 0) {
      FileRecord first;
      ReadFileRecord(*ctx.board, first, earliest);
      fullOptimization = since >= UploadTime(first);
    }
    ShowLine(fullOptimization ? "using full optimization]" : "full optimization not possible]");
  } else {
    ShowLine(Colored(8, "  [Optimizing for scanning the complete file list]"));
  }
  PutLine("");
  PutLine(Colored(15, "  File directory                Files listed"));
  PutLine(Colored(9, "  " + sep.substr(0, 42)));
  console::SetColor(10);

  const hostdata::DoorUserRecord& door = *ctx.doorUser;
  // Stacking hangs on the wording of the title the caller passes in; changing that text there
  // switches it off.
  const bool autoStack = std::string_view(title).starts_with("New files since") && ctx.userNumber > 0;
  const int32_t autoLimit = door.Limit(hostdata::kLimitAuto);
  const uint32_t listLimit = door.ListLimit();
  ListState state = ListState::Running;
  int32_t total = 0;

  for (int j = kPrivateDirectory; j <= highest; ++j) {
    const std::string dirName = j < 0 ? "Private files" : ctx.board->FileDirName(j);
    int32_t count = 0;
    auto visit = [&](const FileRecord& r) {
      // This comes before the filters, so a waiting private file is requested even if it is older
      // than since or misses the keyword. It only has to lie in the records being read and within
      // the size limit.
      if (j == kPrivateDirectory && autoStack && r.Directory() == kPrivateDirectory &&
          r.Receiver() == ctx.userNumber && !r.IsDeleted() && r.Size() <= autoLimit) {
        PutLine(Colored(11, "  !! Autostacking download request for private file: " + r.Name()));
        StackCommand(ctx.node, ctx.doorUserId, "AUTODL " + r.Name(), true);
      }
      // The full upload time is compared, not the upload day: a file uploaded
      // later on the day of the last scan is still new at the next one.
      if (r.Directory() == j && !r.IsDeleted() && UploadTime(r) >= since && FileVisibleToCaller(r) &&
          (!keywordMode || common::UpperText(r.Name()).find(keyword) != std::string::npos ||
           common::UpperText(r.Description()).find(keyword) != std::string::npos)) {
        ++total;
        // The heading waits for the first hit, so directories without one leave nothing in the
        // list.
        if (count++ == 0) {
          list.Line("");
          list.Line(j < 0 ? "[Private files]" : "[" + dirName + "]");
          list.Line("");
          list.Line("  Name         Date     KBs DLs Description                              Info #");
          list.Line(sep.substr(0, 80));
        }
        list.Line(FormatFileLine(r, true));
        // Only keyword searches are limited. The test follows the write, so a limit of 50 lets 50
        // lines through, and the count runs over all directories.
        if (keywordMode && static_cast<uint32_t>(total) >= listLimit) state = ListState::ListLimit;
      }
      if (EscapeWaiting()) state = ListState::UserAbort;
      return state == ListState::Running;
    };
    bool stopped = false;
    const int32_t first = table.First(j), last = table.Last(j), tail = table.Tail(j);
    // The ordered block is read unless the scan technique above ruled it out or the directory has
    // none.
    bool blockPass = !fullOptimization && first >= 0 && last >= 0;
    if (blockPass) {
      ReadRecords(first, last, chunk, visit);
      stopped = state != ListState::Running;
    }
    // With a block ending at 400 and a tail of 380, reading resumes at 401; if the block was
    // skipped, it starts at 380.
    if (!stopped && tail >= 0) {
      // Records already read in the block are not read twice.
      int64_t from = blockPass ? std::max<int64_t>(tail, static_cast<int64_t>(last) + 1) : tail;
      ReadRecords(from, recordCount - 1, chunk, visit);
    }
    // A full work disk is the reason given, whatever else stopped the list.
    if (hostdata::WorkDriveLow(ctx.config, ctx.workDriveFree)) state = ListState::OutOfSpace;
    if (count > 0) {
      list.Line(sep.substr(0, 80));
      list.Line(j < 0 ? "Private files listed: " + LongToText(count)
                      : "Files listed in " + dirName + ": " + LongToText(count));
      list.Line(sep.substr(0, 80));
      PutLine("  " + PadRight(dirName, 31) + SpacePad(count, 5));
    }
    // Leaves only after the footer, so a directory that was cut short still gets its count.
    if (state != ListState::Running) break;
  }
  console::CloseHostFile(console::kFildirSecondFile);
  list.Line("");
  if (state != ListState::Running) {
    PutLine(Colored(12, ""));
    PutLine(std::string("  ") + BreakText(state));
    list.Line(BreakText(state));
    list.Line("");
  }
  DiscardInput();
  std::string totalText(1, '[');
  totalText += LongToText(total);
  totalText += " files were listed in all directories]";
  list.Line(totalText);
  PutLine("");
  PutLine(Colored(3, "  " + totalText));
  if (state != ListState::Running) {
    list.Line("(There might be more files, but listing was stopped)");
    PutLine(Colored(3, "  (There might be more files, but listing was stopped)"));
  }
  // Writes what is still pending; a short list may not have reached the disk at all before this.
  list.Flush();
}

}  // namespace zelk::extras
