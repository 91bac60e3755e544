#include "session/start.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "common/text.h"
#include "console/diagnostics.h"
#include "console/host_files.h"
#include "console/line.h"
#include "console/output.h"
#include "extras/command_stack.h"
#include "extras/statistics.h"
#include "hostdata/door_users.h"
#include "hostdata/record_merge.h"
#include "hostdata/user_base.h"
#include "platform/directory.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "platform/serial_line.h"
#include "qwk/translation.h"
#include "session/flow.h"

namespace zelk::session {
namespace {

using console::FatalFileError;
using console::FatalSystemError;

std::string programName;
// What the last-user decision found: a fresh start of qwkDir.
bool lastUserFresh = true;


// Saved copies and markers of sessions that ended this long ago are left
// over: no session runs for a day.
constexpr uint32_t kLeftOverAgeSeconds = 24 * 3600;

[[noreturn]] void ParameterError(size_t index) {
  console::NoteFatalReason("parameter " + std::to_string(index + 1) + " (\"" + ctx.args[index] +
                           "\") is not what the door accepts there");
  FatalSystemError(console::kCommandLineError);
}

int32_t NumberParameter(size_t index, int32_t low, int32_t high) {
  int32_t v = common::TextToLong(ctx.args[index]);
  if (v == common::kBadNumber || v < low || v > high) ParameterError(index);
  return v;
}

// Finds the door directory from the program's own path and makes it the
// current directory.
bool EnterDoorDirectory() {
  std::string path = platform::ProgramPath(programName);
  std::string file = common::UpperText(platform::FileNameOf(path));
  if (file != "ZELK" && file != "ZELK.EXE") {
    console::NoteFatalReason(path + ": the program's file must be named zelk or ZELK.EXE");
    return false;
  }
  std::string dir = platform::DirectoryOf(path);
  if (!platform::ChangeDirectory(dir)) {
    console::NoteFatalReason(dir + ": the directory cannot be entered by this user");
    return false;
  }
  ctx.doorDir = dir == "/" ? dir : dir + "/";
  return true;
}

// The saved copy X$<user>.GUG: the record as the download run read it;
// once the run is about to write it back, the record as it writes it and
// one state byte behind that. A copy of two records and no state byte was
// written by the door before the state: its run had written back.
constexpr uint64_t kCopyStateAt = 2 * hostdata::kUserRecordSize;
constexpr uint8_t kCopyWriting = 'I';    // the write-back may or may not have happened
constexpr uint8_t kCopyWritten = 'D';    // written back: a restore takes it back
constexpr uint8_t kCopyRestoring = 'R';  // a restore began: it may have taken it back
constexpr uint8_t kCopyRestored = 'U';   // taken back: a restore has nothing more to do

// A copy that a restore run may still need: its run wrote back (or may
// have) and no restore finished. The caller of a killed session may call
// again days later; the host side runs the restore first.
bool CopyStillNeeded(const std::string& name) {
  std::string copy;
  if (!platform::ReadWholeFile(name, copy) || copy.size() < kCopyStateAt) return false;
  return copy.size() == kCopyStateAt || static_cast<uint8_t>(copy[kCopyStateAt]) != kCopyRestored;
}

// True when a left-over X$ file may go: this node's own files, and every
// other one old enough that no session can still need it.
bool LeftOver(const platform::FoundFile& f) {
  std::string name = common::UpperText(f.name);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && name.substr(dot + 1) == common::LongToText(ctx.node)) return true;
  auto age = platform::FileAgeSeconds(f.name);
  if (!age || *age < static_cast<int64_t>(kLeftOverAgeSeconds)) return false;
  return !(dot != std::string::npos && name.substr(dot + 1) == "GUG" && CopyStillNeeded(f.name));
}

void RemoveLeftOverCopies() {
  for (const auto& f : platform::FindFiles("X$*.*"))
    if (LeftOver(f)) platform::RemoveFile(f.name);
}

void SaveCallerRecord() {
  platform::File f;
  std::string name = SavedRecordName(ctx.userNumber);
  if (platform::CreateFile(f, name, platform::Deny::All) != platform::kDosOk) return;
  f.Write(std::span<const uint8_t>(ctx.caller->raw));
}

void WriteArchiverMarker() {
  uint8_t archiver = ctx.caller->Archiver();
  std::string kind = archiver == hostdata::kArchiverLzh ? "lha" : archiver == hostdata::kArchiverArj ? "arj" : "zip";
  std::string name = NodeFileName("x$" + kind + ".");
  platform::File f;
  if (platform::CreateFile(f, name, platform::Deny::None) != platform::kDosOk) return;
  f.Write("ZELK packs with " + kind + " on node " + common::LongToText(ctx.node) + "\r\n");
}

void SetMarkersFromCharacterSet() {
  uint8_t set = ctx.caller->CharacterSet();
  bool eightBit = set == 0 || set == 3;
  ctx.separatorLine.assign(80, eightBit ? '\xC4' : '-');
  ctx.bulletChar = eightBit ? '\xFE' : '*';
  ctx.barChar = eightBit ? '\xDE' : '|';
}

void WelcomeNewCaller() {
  console::ClearScreen();
  console::ShowLine(console::Colored(15, ""));
  console::ShowLine("Welcome as a new user to Fast ZELK, " + ctx.args[10] + "!");
  console::ShowLine(console::Colored(9, ctx.separatorLine.substr(0, ctx.args[10].size() + 37)));
  console::ShowLine("");
}

void ExplainFirstUpload() {
  console::ShowLine(console::Colored(11, "As this is the first time you use ZELK on " + ctx.board->BoardName() + ","));
  console::ShowLine("I have to send you a QWK-packet before you can send me a REP-packet.");
  console::ShowLine("If you do not know what QWK is all about, please enter [H] for help.");
  console::ShowLine("Otherwise, enter [D] in the ZELK-menu to download a QWK packet now.");
  console::ShowLine("");
}

// Opens the saved copy as file 4 (ModeExclusive, with its retries); users.dat
// keeps its name for the next open.
bool OpenSavedCopy() {
  std::string usersDat = console::FileName(console::kUsersFile);
  console::SetFileName(console::kUsersFile, SavedRecordName(ctx.userNumber));
  bool opened = console::OpenHostFile(console::kUsersFile, console::ModeExclusive);
  console::SetFileName(console::kUsersFile, usersDat);
  return opened;
}

bool WriteCopyState(uint8_t state, bool sync) {
  platform::File& f = console::HostFile(console::kUsersFile);
  return f.WriteAt(kCopyStateAt, std::span<const uint8_t>(&state, 1)) && (!sync || f.Sync());
}

// The restore run: the changes of the failed download are taken back, once.
// Written back (state D): only what differs between the two records goes
// back (pointers to the values read, counters less what the run added), and
// whatever other nodes changed stays. In doubt (I: stopped around its
// write-back; R: a restore stopped half way): the pointers the run moved go
// back, the counters stay, for the caller gets messages twice rather than
// never. One record (the run never came to its write-back) or a restore
// done (U): nothing to take back. False when there was no copy to restore.
bool RestoreCallerRecord() {
  if (!OpenSavedCopy()) return false;
  hostdata::UserRecord savedRecord;
  hostdata::UserRecord writtenRecord;
  uint8_t state = kCopyRestored;  // one record: nothing to take back
  bool read = console::ReadHostRecord(console::kUsersFile, 0, savedRecord.raw);
  if (read && console::ReadHostRecord(console::kUsersFile, 1, writtenRecord.raw)) {
    state = kCopyWritten;
    uint8_t byte = 0;
    if (console::HostFile(console::kUsersFile).ReadAt(kCopyStateAt, std::span<uint8_t>(&byte, 1)) == 1) state = byte;
  }
  // Marked before users.dat is written, and on the disk: a restore stopped
  // in between takes back only the pointers when it comes again.
  bool whole = state == kCopyWritten;
  if (read && state != kCopyRestored && !WriteCopyState(kCopyRestoring, true)) whole = false;
  console::CloseHostFile(console::kUsersFile);
  if (!read) platform::StopRun();
  if (state == kCopyRestored) return true;
  if (whole)
    hostdata::WriteUserRecordChanges(*session::ctx.board, ctx.userNumber, writtenRecord, savedRecord);
  else
    hostdata::RestoreUserPointers(*session::ctx.board, ctx.userNumber, savedRecord, writtenRecord);
  if (OpenSavedCopy()) {
    WriteCopyState(kCopyRestored, false);
    console::CloseHostFile(console::kUsersFile);
  }
  return true;
}

}  // namespace

void NameHostFiles() {
  const std::string data = ctx.board->DataPath();
  console::SetFileName(console::kUsersByteFile, data + "users.dat");
  console::SetFileName(console::kUsersFile, data + "users.dat");
  console::SetFileName(console::kUsersIndexFile, data + "users.idx");
  console::SetFileName(console::kFilindFile, data + "filind");
  console::SetFileName(console::kFilfatFile, data + "filfat");
  console::SetFileName(console::kFildirFile, data + "fildir");
  console::SetFileName(console::kFildirSecondFile, data + "fildir");
  console::SetFileName(console::kDoorUserFile, "ZELKUSER.DAT");
  console::SetFileName(console::kDoorUserByteFile, "ZELKUSER.DAT");
  console::SetFileName(console::kDoorIndexFile, "ZELKUSER.IDX");
  console::SetFileName(console::kAuditFile, ctx.board->AuditTrailName());
  console::SetFileName(console::kActivityFile, ctx.board->ActivityLogName());
}

void ResetStart() {
  programName.clear();
  lastUserFresh = true;
}

int AnswerInfoRequest(int argc, char** argv) {
  if (argc != 2) return -1;
  std::string a = argv[1];
  if (a == "--version") {
    std::printf("%s\n", kDoorVersionText);
    return 0;
  }
  if (a != "--help" && a != "-h") return -1;
  std::printf(
      "usage: zelk KIND CONFIG NODE USER SPEED PORT IRQ 0 PORTSPEED 0 FIRST LAST TYPE ID [XQYP]\n"
      "\n"
      "ZELK, the offline-mail door, runs one caller's session on one node; the\n"
      "board's script (or zelk-session) starts it in the door directory with these\n"
      "fourteen parameters:\n"
      "  KIND       QWK (a download run) or REP (an upload run)\n"
      "  CONFIG     the node's MBBS configuration file, no path (found in CFGPATH)\n"
      "  NODE       the node number, 0 to 200\n"
      "  USER       the caller's user number, 0 to 30000\n"
      "  SPEED      the connection speed\n"
      "  PORT, IRQ  the serial port's base address and interrupt line\n"
      "  PORTSPEED  the serial port's speed in bits per second\n"
      "  FIRST LAST the caller's name\n"
      "  TYPE       L (a caller at the console) or R (a remote caller)\n"
      "  ID         the caller's permanent id\n"
      "  XQYP       (a fifteenth parameter) only puts the caller's saved record back\n"
      "\n"
      "zelk-session download|upload runs it as the board's script would, and\n"
      "zelk-session check looks at a board first (see ZELK.DOC). Exit status 0\n"
      "when the run went to its end, non-zero when it did not.\n"
      "zelk --version shows the version.\n");
  return 0;
}

void SetCommandLine(int argc, char** argv) {
  programName = argc > 0 ? argv[0] : "";
  ctx.args.clear();
  for (int i = 1; i < argc; ++i) ctx.args.emplace_back(argv[i]);
}

std::string NodeFileName(const std::string& base) { return base + common::LongToText(ctx.node); }

std::string QwkDirOf(const std::string& workPath, int node) { return workPath + "QWK" + common::LongToText(node) + "\\"; }
std::string RepDirOf(const std::string& workPath, int node) { return workPath + "REP" + common::LongToText(node) + "\\"; }
std::string SavedRecordName(int userNumber) { return "X$" + common::LongToText(userNumber) + ".GUG"; }

void KeepWrittenRecord(const hostdata::UserRecord& written) {
  // Without it on the disk beside the record as read, this run's changes
  // could never be taken back: then they are not written at all.
  platform::File f;
  std::string name = SavedRecordName(ctx.userNumber);
  std::vector<uint8_t> behind(written.raw.begin(), written.raw.end());
  behind.push_back(kCopyWriting);
  bool opened = platform::OpenFile(f, name, platform::Access::ReadWrite, platform::Deny::All) == platform::kDosOk;
  bool kept = opened && f.Size() == static_cast<int64_t>(hostdata::kUserRecordSize) &&
              f.WriteAt(hostdata::kUserRecordSize, behind) && f.Sync() && platform::SyncDirectoryOf(name);
  // Half of it would say "written back": the copy stays the record as read.
  if (opened && !kept) f.Truncate(hostdata::kUserRecordSize);
  f.Close();
  if (!kept) {
    console::NoteFatalReason(name + ": the saved copy of the caller's record cannot be kept; without it a failed "
                             "transfer could not be undone, so the record is not written back");
    console::SetFileName(console::kUsersFile, name);
    console::FatalFileError(console::kUsersFile, console::VerbWrite);
  }
}

void MarkRecordWrittenBack() {
  platform::File f;
  if (platform::OpenFile(f, SavedRecordName(ctx.userNumber), platform::Access::ReadWrite, platform::Deny::All) !=
      platform::kDosOk)
    return;
  if (f.Size() == static_cast<int64_t>(kCopyStateAt) + 1)
    f.WriteAt(kCopyStateAt, std::span<const uint8_t>(&kCopyWritten, 1));
}

void ParseCommandLine() {
  std::string kind = common::UpperText(ctx.args[0]);
  if (kind == "QWK")
    ctx.sessionType = QwkSession;
  else if (kind == "REP")
    ctx.sessionType = RepSession;
  else
    ParameterError(0);
  ctx.configFileName = ctx.args[1].substr(0, 64);
  ctx.node = static_cast<uint8_t>(NumberParameter(2, 0, 200));
  ctx.userNumber = NumberParameter(3, 0, 30000);
  ctx.lineSpeed = NumberParameter(4, 0, 2147483646);
  ctx.portBase = static_cast<uint16_t>(NumberParameter(5, 0, 65535));
  ctx.portIrq = static_cast<uint8_t>(NumberParameter(6, 0, 255));
  NumberParameter(7, 0, 255);
  ctx.portSpeed = NumberParameter(8, 0, 2147483646);
  NumberParameter(9, 0, 65535);
  ctx.callerName = (ctx.args[10] + " " + ctx.args[11]).substr(0, 30);
  std::string connect = common::UpperText(ctx.args[12]);
  if (connect != "L" && connect != "R") ParameterError(12);
  ctx.connectType = connect[0];
  ctx.doorUserId = NumberParameter(13, 0, 2147483646);
}

bool NetworkPresent() { return platform::OnNetworkFileSystem(ctx.doorDir.empty() ? "." : ctx.doorDir); }

void SetNodeStatus(uint8_t value) {
  // Node status records are numbered from node 1; node 0 has none.
  if (!ctx.board || ctx.board->NodeNumber() == 0) return;
  console::SetFileName(console::kNodeStatusFile, ctx.board->NodeStatusName());
  if (!console::OpenHostFile(console::kNodeStatusFile, console::ModeExclusive)) return;
  console::HostFileCloser closer(console::kNodeStatusFile);
  uint64_t at = static_cast<uint64_t>(ctx.board->NodeNumber() - 1) * console::RecordSize(console::kNodeStatusFile);
  console::HostFile(console::kNodeStatusFile).WriteAt(at, std::span<const uint8_t>(&value, 1));
}

void DecideLastUser() {
  bool fresh = true;
  std::string previousKind;
  std::string name = NodeFileName("LUSR");
  console::SetFileName(console::kLastUserFile, name);
  {
    std::string content;
    if (platform::FileExists(name)) {
      if (!platform::ReadWholeFile(name, content)) FatalFileError(console::kLastUserFile, console::VerbRead);
      size_t eol = content.find('\n');
      std::string line1 = content.substr(0, eol);
      std::string line2 = eol == std::string::npos ? std::string() : content.substr(eol + 1);
      if (!line1.empty() && line1.back() == '\r') line1.pop_back();
      line2 = line2.substr(0, line2.find('\n'));
      if (!line2.empty() && line2.back() == '\r') line2.pop_back();
      if (!content.empty() && line1 == common::LongToText(ctx.doorUserId)) fresh = false;
      previousKind = line2;
    }
  }
  {
    platform::File f;
    if (platform::CreateFile(f, name, platform::Deny::None) != platform::kDosOk)
      FatalFileError(console::kLastUserFile, console::VerbCreate);
    std::string text = common::LongToText(ctx.doorUserId) + "\r\n" + (ctx.sessionType == QwkSession ? "QWK" : "REP") + "\r\n";
    if (!f.Write(text)) FatalFileError(console::kLastUserFile, console::VerbWrite);
  }
  if (previousKind == "QWK" && ctx.sessionType == QwkSession) fresh = true;
  lastUserFresh = fresh;
  if (ctx.sessionType == RepSession || fresh) platform::EmptyDirectory(ctx.qwkDir);
}

void OpenSessionLog() {
  std::string name = ctx.qwkDir + "SESSION.TXT";
  console::SetFileName(console::kSessionLogFile, name);
  if (ctx.doorUser && (ctx.doorUser->FileTypes() & hostdata::kTypeSessionLog)) {
    platform::File& f = console::HostFile(console::kSessionLogFile);
    bool open = false;
    if (!lastUserFresh && platform::OpenFile(f, name, platform::Access::ReadWrite, platform::Deny::None) == platform::kDosOk)
      open = f.SeekEnd();
    if (!open) open = platform::CreateFile(f, name, platform::Deny::None) == platform::kDosOk;
    if (!open) FatalFileError(console::kSessionLogFile, console::VerbOpen);
  } else {
    platform::RemoveFile(name);
  }
}

SessionType StartSession() {
  ctx.sessionType = NoSession;
  ctx.setupComplete = false;
  if (ctx.args.size() < 14) {
    console::LocalLine("14 parameters expected. ZELK must be run from MBBS!");
    console::Diagnose("14 parameters expected. ZELK must be run from MBBS!");
    return NoSession;
  }
  console::LocalColor(15);
  platform::ScreenSetBackground(0);
  console::LocalLine("");
  console::LocalLine("");
  if (!EnterDoorDirectory()) {
    console::LocalLine("Cannot locate ZELK-directory!");
    console::Diagnose("Cannot locate ZELK-directory!");
    return NoSession;
  }
  ParseCommandLine();
  ctx.networkPresent = NetworkPresent();
  ctx.localLogon = ctx.connectType == 'L';
  ctx.firstTimeUser = false;
  ctx.refreshRun = false;
  ctx.lookup = {};
  ctx.packet = {};
  ctx.stack = {};

  // The per-node files.
  console::SetFileName(console::kCommandStackFile, NodeFileName("UECMDS."));
  console::SetErrorLogName(NodeFileName("ZELKERR."));

  console::SetFileName(console::kDoorConfigFile, hostdata::kDoorConfigName);
  if (!hostdata::ReadDoorConfig(ctx.config)) {
    std::string content;
    if (platform::ReadWholeFile(hostdata::kDoorConfigName, content))
      console::NoteFatalReason(hostdata::DoorConfigFaultLine(content));
    FatalFileError(console::kDoorConfigFile, console::VerbRead);
  }

  const std::string& workPath = ctx.config.workPath;
  int drive = platform::DriveNumber(workPath);
  std::optional<uint64_t> free = drive >= 0 ? platform::DriveFreeSpace(workPath) : std::nullopt;
  if (!free) {
    console::LocalLine("No valid drive letter in WorkPath: " + workPath);
    std::string unmapped = platform::UnmappedDriveReason(workPath);
    console::NoteFatalReason(drive < 0          ? "WORKPATH: must be a native path (/...) or start with a drive letter"
                             : unmapped.empty() ? "the free space of its drive cannot be found"
                                                : unmapped);
    console::Diagnose("No valid drive letter in WorkPath: " + workPath);
    return NoSession;
  }
  ctx.workDrive = static_cast<uint8_t>(drive);
  ctx.workDriveFree = *free;

  platform::InstallExitHandler(SessionExitHandler);

  ctx.board.reset(new (std::nothrow) hostdata::MbbsConfig);
  if (!ctx.board) FatalSystemError(console::kNotEnoughMemory);
  console::SetFileName(console::kMbbsConfigFile, ctx.config.cfgPath + ctx.configFileName);
  if (!console::OpenHostFile(console::kMbbsConfigFile, console::ModeShared))
    FatalFileError(console::kMbbsConfigFile, console::VerbOpen);
  {
    console::HostFileCloser closer(console::kMbbsConfigFile);
    if (!console::ReadHostRecord(console::kMbbsConfigFile, 0, ctx.board->raw)) {
      int64_t size = console::HostFile(console::kMbbsConfigFile).Size();
      if (size >= 0 && static_cast<size_t>(size) < ctx.board->raw.size())
        console::NoteFatalReason("the file holds " + std::to_string(size) + " bytes; a node's configuration record is " +
                                 std::to_string(ctx.board->raw.size()));
      FatalFileError(console::kMbbsConfigFile, console::VerbRead);
    }
  }
  if (ctx.board->NodeNumber() != ctx.node) {
    console::NoteFatalReason(platform::ShownPath(console::FileName(console::kMbbsConfigFile)) +
                             " is the configuration of node " + std::to_string(ctx.board->NodeNumber()) +
                             ", this run is for node " + std::to_string(ctx.node));
    FatalSystemError(console::kNodeMismatch);
  }
  hostdata::ExpandNodeMarkers(*ctx.board);

  NameHostFiles();

  ctx.caller.reset(new (std::nothrow) hostdata::UserRecord);
  ctx.doorUser.reset(new (std::nothrow) hostdata::DoorUserRecord);
  if (!ctx.caller || !ctx.doorUser) FatalSystemError(console::kNotEnoughMemory);

  if (ctx.args.size() >= 15 && ctx.args[14] == "XQYP") {
    if (RestoreCallerRecord()) {
      ctx.sessionType = RestoreRun;
      WriteEndMarker();
    }
    return RestoreRun;
  }

  RemoveLeftOverCopies();
  hostdata::ReadUserRecord(*session::ctx.board, ctx.userNumber, *ctx.caller);
  SaveCallerRecord();
  WriteArchiverMarker();
  // A download works for the caller on the line and ends when the caller
  // is gone; an upload carries out in full what the caller sent.
  console::SetCarrierEndsRun(ctx.sessionType != RepSession);
  // A caller who cannot be reached is a fault of the set-up: a file error
  // on the line tells the sysop, where "Carrier Lost" would tell nobody.
  // Not in an upload: its caller may have hung up before it began (a
  // pseudo-terminal goes with its caller's side), and the reply packet is
  // here to be imported all the same.
  if (!ctx.localLogon && !console::OpenLine(ctx.portBase, ctx.portIrq, ctx.portSpeed)) {
    const std::string line = "the caller's line " + platform::LineDeviceName(ctx.portBase) + " cannot be opened";
    if (ctx.sessionType == RepSession) {
      console::Diagnose(line + ": the reply packet is imported without it");
    } else {
      console::NoteFatalReason(line + ": it must be a serial device, a pseudo-terminal, or fd:N of an open "
                               "terminal or socket");
      console::FatalFileError(console::kLineFile, console::VerbOpen);
    }
  }
  ctx.doorUserIndex = hostdata::FindDoorUser(ctx.doorUserId, *ctx.doorUser);
  SetMarkersFromCharacterSet();

  if (ctx.doorUserIndex < 0) {
    WelcomeNewCaller();
    if (ctx.sessionType == RepSession) {
      ExplainFirstUpload();
      return NoSession;
    }
    hostdata::NewDoorUser(ctx.config, ctx.doorUserId, *ctx.doorUser);
    ctx.doorUserIndex = hostdata::AppendDoorUser(*ctx.doorUser);
    ctx.firstTimeUser = true;
  } else {
    ctx.firstTimeUser = false;
  }

  ctx.callerAsRead = std::make_unique<hostdata::UserRecord>(*ctx.caller);
  ctx.doorUserAsRead = std::make_unique<hostdata::DoorUserRecord>(*ctx.doorUser);

  if (ctx.doorUser->Refresh() != 0) {
    ctx.refreshRun = true;
    ctx.doorUser->SetRefresh(0);
  }

  if (!ctx.firstTimeUser) {
    console::SetBackground(0);
    console::SetColor(7);
    console::ClearScreen();
  }

  if (ctx.firstTimeUser || ctx.refreshRun) {
    extras::StackCommand(ctx.node, ctx.doorUserId, "USERINFO SYSOP", true);
    extras::WriteStatistics(*ctx.board, *ctx.caller, ctx.node, ctx.doorUserId,
                            ctx.bulletChar, ctx.separatorLine, ctx.firstTimeUser);
  }

  // The character translation for a caller whose set differs from the
  // board's, in the direction of the run.
  qwk::PrepareTranslation(ctx.caller->CharacterSet(), ctx.board->CharacterSet(), ctx.board->NationalMode(),
                          ctx.sessionType == RepSession ? qwk::Direction::Upload : qwk::Direction::Download);

  std::string node = common::LongToText(ctx.node);
  platform::MakeDirectory(workPath + "QWK" + node);
  platform::MakeDirectory(workPath + "REP" + node);
  ctx.qwkDir = QwkDirOf(workPath, ctx.node);
  ctx.repDir = RepDirOf(workPath, ctx.node);

  ctx.setupComplete = true;
  SetNodeStatus(29);
  if (ctx.localLogon && ctx.sessionType == QwkSession)
    platform::RemoveFile(ctx.board->LocalTransferDir() + ctx.config.qwkId + ".QWK");
  DecideLastUser();
  OpenSessionLog();
  return ctx.sessionType;
}

}  // namespace zelk::session
