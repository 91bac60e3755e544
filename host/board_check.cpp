/*
 * Tries out, ahead of a caller's run, what the door depends on and prints the findings with a fix
 * for each. RunBoardCheck enters the door directory first, because many later checks use bare file
 * names, then works from the door configuration to the node's MBBS record and on to the files that
 * record names. The checks share one Check object, which keeps findings in the order they are
 * made. A step that leaves nothing for the next to work on returns early, while the independent
 * checks still run. Unmapped drives are gathered on the way and become findings near the end.
 */
#include "host/board_check.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "console/host_files.h"
#include "hostdata/door_config.h"
#include "hostdata/mbbs_config.h"
#include "hostdata/message_base.h"
#include "hostdata/user_record.h"
#include "platform/directory.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "session/session_context.h"
#include "host/command_line.h"
#include "host/pending_delivery.h"

namespace zelk::host {
namespace {

// Width in bytes of a path field in the MBBS record. CheckFullFields uses it both as the length it
// reads and as the length that counts as full.
constexpr size_t kRecordPathWidth = 60;
// Must stay at 255 or below, because RunBoardCheck stores the node number in a uint8_t of the
// session context.
constexpr int kHighestNode = 200;
constexpr int kHighestUser = 30000;

// What the sysop reads: Print puts the fix on a line of its own under the text, so both must make
// sense without further context.
struct Finding {
  // Decides the exit status as well as the label: one finding with true here makes the check
  // return 1, while notes alone leave it at 0.
  bool problem;  // false: a note; the door runs, but likely not as meant
  std::string what;
  std::string fix;
};

// Passed by reference through all the checks. Nothing is printed while they run, so a check can
// add findings freely and Print sees the complete list.
struct Check {
  std::vector<Finding> findings;
  // Drive letters that are not mapped, with the settings that use them.
  std::map<char, std::set<std::string>> unmappedDrives;

  void Problem(std::string what, std::string fix) { findings.push_back({true, std::move(what), std::move(fix)}); }
  void Note(std::string what, std::string fix) { findings.push_back({false, std::move(what), std::move(fix)}); }

  // A path of the configuration: false when its drive letter is not mapped
  // (remembered for one finding per drive).
  bool Mapped(const std::string& path, const std::string& usedBy) {
    // An empty path counts as mapped, so callers that treat an unset setting specially must test
    // for empty themselves.
    if (path.empty() || platform::UnmappedDriveReason(path).empty()) return true;
    // Only a DriveNumber above 0 is taken to mean that the path starts with its own drive letter;
    // any other path is booked under C.
    char letter = platform::DriveNumber(path) > 0 ? path[0] : 'C';
    // Upper-casing makes d:\work and D:\hold share the entry D. The value is a set, so a setting
    // asked about twice, as the MBBS data path is by CheckBoardFiles and CheckCaller, is listed
    // once.
    unmappedDrives[static_cast<char>(common::UpperChar(static_cast<unsigned char>(letter)))].insert(usedBy);
    return false;
  }
};

// Gives the path as configured, followed by its host form in brackets when the two differ, such as
// D:\ZELK (/srv/zelk). A path that is already in host form is shown once.
std::string Shown(const std::string& dosPath) {
  std::string host = platform::ShownPath(dosPath);
  return host == dosPath ? dosPath : dosPath + " (" + host + ")";
}

// Accepts the DOS and the host separator alike, since settings may be written in either form. An
// empty path has no separator and gives false.
bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// Declared ahead because CheckWorkPath calls it before its definition further down.
void CheckWritableDirectory(Check& c, const std::string& dir, const std::string& what);

// A directory setting that the door puts file names after.
void CheckDirectorySetting(Check& c, const std::string& key, const std::string& path) {
  // An unset directory is not reported here, and the return also keeps path[0] below from being
  // read on an empty string.
  if (path.empty()) return;
  if (platform::DriveNumber(path) < 0 && path[0] != '\\')
    c.Note(key + " " + path + " is relative to the door directory",
           "write it as a host path (/srv/...) or with a drive letter (D:\\...) unless that is meant");
  // Tested apart from the relative-path note, so one setting can get both findings. With D:\CFG
  // and a file named BOARD.CFG, plain joining would give D:\CFGBOARD.CFG.
  if (!EndsWithSeparator(path))
    c.Problem(key + " " + path + " lacks its trailing separator (the door puts names right after it)",
              "end it with \\ (DOS form) or / (host form)");
}

// Goes from the form of the path to its drive, then to the directory, and stops at the first step
// that makes the later ones pointless. Only the missing separator does not stop it.
void CheckWorkPath(Check& c, const std::string& workPath, int node) {
  if (workPath.empty()) return;
  // A relative path is a problem here, whereas CheckDirectorySetting gives just a note for one.
  if (platform::DriveNumber(workPath) < 0) {
    c.Problem("WORKPATH " + workPath + " is neither a host path (/...) nor a path with a drive letter",
              "write it as /srv/zelk/work/ or D:\\ZELK\\WORK\\");
    return;
  }
  if (!EndsWithSeparator(workPath))
    c.Problem("WORKPATH " + workPath + " lacks its trailing separator (QWK<node> is put right after it)",
              "end it with \\ (DOS form) or / (host form)");
  // Nothing is added to the findings at this point: Mapped has remembered the drive, and
  // RunBoardCheck reports it once for all its users.
  if (!c.Mapped(workPath, "WORKPATH")) return;
  // The door's own test of the work drive at start-up.
  if (!platform::DriveFreeSpace(workPath)) {
    c.Problem("the door stops with \"No valid drive letter in WorkPath: " + workPath +
                  "\": the free space of its drive cannot be found",
              "map the drive to an existing directory (ZELK_DRIVE_" + std::string(1, workPath[0]) + ")");
    return;
  }
  if (!platform::DirectoryExists(workPath)) {
    c.Problem("WORKPATH " + Shown(workPath) + " does not exist", "run setup, or make the directory");
    return;
  }
  // The missing separator was reported above, but it is supplied here so that the directories can
  // still be tested in the same run.
  std::string base = EndsWithSeparator(workPath) ? workPath : workPath + "\\";
  std::string node_ = common::LongToText(node);
  for (const std::string& dir : {base, base + "QWK" + node_ + "\\", base + "REP" + node_ + "\\"}) {
    if (platform::DirectoryExists(dir)) CheckWritableDirectory(c, dir, "the work directory");  // else the door makes it
  }
}

// ZELKCFG.TXT as the door reads it; false when there is nothing to go on.
bool CheckDoorConfig(Check& c, hostdata::DoorConfig& config) {
  std::string content;
  // The name has no directory, so this depends on the door directory being the current one. A
  // failed read is split into a missing file and an unreadable one, as the two need different
  // fixes.
  if (!platform::ReadWholeFile(hostdata::kDoorConfigName, content)) {
    if (!platform::FileExists(hostdata::kDoorConfigName))
      c.Problem("ZELKCFG.TXT is missing from the door directory " + platform::ShownPath("."),
                "install the door there (cmake --install), or copy ZELKCFG.TXT.new to ZELKCFG.TXT, and edit it");
    else
      c.Problem("ZELKCFG.TXT cannot be read: " + platform::LastFailedCall().reason,
                "let the user the door runs as read it (chmod)");
    // Makes RunBoardCheck skip the work path, OBJECTPATH and the MBBS record, since their
    // locations come from this file. The checks of user files, node files and programs still run.
    return false;
  }
  // Looks at the raw text, before parsing. A refused or cut setting is a problem, any other fault
  // a note.
  for (const hostdata::DoorConfigFault& f : hostdata::DoorConfigFaults(content)) {
    if (f.refused || f.cut)
      c.Problem("ZELKCFG.TXT, " + f.what, f.fix);
    else
      c.Note("ZELKCFG.TXT, " + f.what, f.fix);
  }
  // Parsing goes on even when faults were listed, so the settings that did come through are
  // checked in the same run.
  hostdata::ParseDoorConfig(content, config);
  CheckDirectorySetting(c, "CFGPATH", config.cfgPath);
  CheckDirectorySetting(c, "OBJECTPATH", config.objectPath);
  return true;
}

// A path of the record that fills its 60 characters (after the node
// number is put in) was most likely cut when it was written there.
void CheckFullFields(Check& c, const hostdata::MbbsConfig& board) {
  namespace m = hostdata::mbbs;
  // Each entry pairs the byte offset of a path field in the raw record with the words shown for
  // it. A further path field of the same width needs just one more entry.
  const struct {
    size_t offset;
    const char* what;
  } fields[] = {{m::kDataPath, "the MBBS data path"},       {m::kBulletinDir1, "the first bulletin directory"},
                {m::kUploadDir, "the upload directory"},    {m::kBulletinDir2, "the second bulletin directory"},
                {m::kActivityLog, "the activity log's name"}, {m::kAuditTrail, "the audit trail's name"},
                {m::kNodeStatus, "the node status file's name"}, {m::kHoldDir, "the node's HOLD directory"},
                {m::kLocalTransfer, "the local transfer directory"}};
  for (const auto& f : fields) {
    // Reads from the raw bytes at the offset, so ExpandNodeMarkers must have run on the record
    // before this, as CheckMbbsConfig sees to.
    std::string text = common::GetCounted(&board.raw[f.offset], kRecordPathWidth);
    // A path of 59 characters passes; one of 60 has used all the room and is reported, because a
    // cut path and one that just fits look the same.
    if (text.size() < kRecordPathWidth) continue;
    c.Problem(std::string(f.what) + " " + text + " (offset " + std::to_string(f.offset) +
                  " of the MBBS configuration record) fills its " + std::to_string(kRecordPathWidth) +
                  "-character field to the brim: it is most likely cut",
              "give it a shorter path in the board's configuration (a shorter directory, or a drive letter "
              "mapped with ZELK_DRIVE_<letter>)");
  }
}

// The node's MBBS configuration record, read as the door reads it.
bool CheckMbbsConfig(Check& c, const hostdata::DoorConfig& config, const std::string& name, int node,
                     hostdata::MbbsConfig& board) {
  // The two parts are joined as they stand, so cfgPath has to end in a separator, which
  // CheckDirectorySetting has looked at before.
  std::string file = config.cfgPath + name;
  if (!c.Mapped(file, "CFGPATH")) return false;
  if (!platform::FileExists(file)) {
    c.Problem("the MBBS configuration file " + Shown(file) + " is missing",
              "check CFGPATH in ZELKCFG.TXT and the file name (-c NAME)");
    return false;
  }
  int64_t size = platform::FileSizeOf(file);
  // Checked before reading so that a wrong or truncated file gets its own message with both sizes.
  // A file longer than one record is accepted, and its first record is used.
  if (size < static_cast<int64_t>(hostdata::kMbbsConfigSize)) {
    c.Problem("the MBBS configuration file " + Shown(file) + " holds " + std::to_string(size) +
                  " bytes; a node's configuration record is " + std::to_string(hostdata::kMbbsConfigSize),
              "name the node's own configuration file (-c NAME)");
    return false;
  }
  // The name must be set first, because the open below takes only the file's identifier and not a
  // path.
  console::SetFileName(console::kMbbsConfigFile, file);
  bool read = console::OpenHostFile(console::kMbbsConfigFile, console::ModeShared) &&
              console::ReadHostRecord(console::kMbbsConfigFile, 0, board.raw);
  // Closed whether or not the open and the read succeeded, so the early return below leaves
  // nothing to tidy up.
  console::CloseHostFile(console::kMbbsConfigFile);
  if (!read) {
    c.Problem("the MBBS configuration file " + Shown(file) + " cannot be read: " + platform::LastFailedCall().reason,
              "let the user the door runs as read it");
    return false;
  }
  // A record of another node is a problem but does not end the check: the files it names are still
  // tested. With -n 2 and a file for node 1, the fix offers both ways out.
  if (board.NodeNumber() != node)
    c.Problem("the MBBS configuration file " + Shown(file) + " is the configuration of node " +
                  std::to_string(board.NodeNumber()) + ", not of node " + std::to_string(node),
              "name node " + std::to_string(node) + "'s file with -c, or check node " +
                  std::to_string(board.NodeNumber()) + " with -n");
  // Has to come before CheckFullFields and before RunBoardCheck hands the record on, since the
  // paths are used from here as real file names.
  hostdata::ExpandNodeMarkers(board);
  CheckFullFields(c, board);
  return true;
}

// A file the door opens; written files must also open for writing.
void CheckFile(Check& c, const std::string& path, const std::string& what, const std::string& fix,
               bool written = true) {
  // An empty name is passed over without a finding. An unmapped drive is remembered under the
  // words in what, so these also appear in the list of users of that drive.
  if (path.empty() || !c.Mapped(path, what)) return;
  if (!platform::FileExists(path)) {
    // The only use of the fix argument. Callers that have already tested for the file pass an
    // empty one, as this branch is then not expected.
    c.Problem(what + " " + Shown(path) + " is missing", fix);
    return;
  }
  platform::File f;
  // Existence and permission bits are not enough to go on, so the file is really opened with the
  // access needed. Deny::None asks for no lock against other processes, and nothing is read or
  // written.
  if (platform::OpenFile(f, path, written ? platform::Access::ReadWrite : platform::Access::Read,
                         platform::Deny::None) == platform::kDosOk)
    return;
  // Another node busy with the file at this moment is no fault of the board.
  if (platform::OpenRefusedBySharing())
    c.Note(what + " " + Shown(path) + " is held by another process just now (file sharing), so it was not checked",
           "run the check again when the node is idle");
  else
    c.Problem(what + " " + Shown(path) + " cannot be opened" + (written ? " for writing: " : ": ") +
                  platform::LastFailedCall().reason,
              "let the user the door runs as read and write it (chown or chmod)");
}

// A directory the door creates files in.
void CheckWritableDirectory(Check& c, const std::string& dir, const std::string& what) {
  // The name is appended directly, so dir must end in a separator, or be empty for the current
  // directory. The probe is deleted afterwards, so its name must not be one that anything else
  // uses.
  std::string probe = dir + "ZELKCHK.$$$";
  platform::File f;
  if (platform::CreateFile(f, probe, platform::Deny::None) != platform::kDosOk) {
    c.Problem(what + " " + (dir.empty() ? platform::ShownPath(".") : Shown(dir)) +
                  " is not writable: " + platform::LastFailedCall().reason,
              "let the user the door runs as write there (chown or chmod)");
    return;
  }
  // Closed before it is removed, so that no handle is still open on the probe when it is deleted.
  f.Close();
  platform::RemoveFile(probe);
}

// The board argument and session::ctx.board must be the same record: the paths come from the
// first, but the message file names are built from the second. RunBoardCheck therefore fills the
// context before the call.
void CheckBoardFiles(Check& c, const hostdata::MbbsConfig& board) {
  std::string data = board.DataPath();
  // Ends the whole function: the user base and file base lie under this path, so none of them
  // could be found.
  if (!c.Mapped(data, "the MBBS data path")) return;
  CheckFile(c, data + "users.dat", "the user base", "check the MBBS data path of the configuration record");
  // The false asks for read access only, unlike the user base above, which must also open for
  // writing.
  CheckFile(c, data + "users.idx", "the user index", "check the MBBS data path of the configuration record", false);
  CheckFile(c, board.AuditTrailName(), "the audit trail", "create it empty, or check its name in the configuration");
  CheckFile(c, board.ActivityLogName(), "the activity log", "create it empty, or check its name in the configuration");
  // Written when present: the node status and the file base.
  if (platform::FileExists(board.NodeStatusName()))
    CheckFile(c, board.NodeStatusName(), "the node status file", "");
  // A missing file base file is passed over silently, in contrast to users.dat. Only those that
  // exist are tried for writing.
  for (const char* name : {"fildir", "filind", "filfat"})
    if (platform::FileExists(data + name)) CheckFile(c, data + name, "the file base", "");
  // Callers' files go to the upload directory.
  if (std::string upload = board.UploadDir(); !upload.empty() && c.Mapped(upload, "the upload directory") &&
                                              platform::DirectoryExists(upload))
    CheckWritableDirectory(c, EndsWithSeparator(upload) ? upload : upload + "\\", "the upload directory");
  for (const auto& [dir, what] : {std::pair{board.HoldDir(), "the node's HOLD directory"},
                                  std::pair{board.LocalTransferDir(), "the local transfer directory"}}) {
    // An unset directory is skipped, so a board that does not use one of these gets no finding for
    // it.
    if (dir.empty() || !c.Mapped(dir, what)) continue;
    // A missing directory is only a note here and does not change the exit status; one that exists
    // but cannot be written to is a problem.
    if (!platform::DirectoryExists(dir))
      c.Note(std::string(what) + " " + Shown(dir) + " does not exist", "make it: the door and zelk-session put files there");
    else
      CheckWritableDirectory(c, EndsWithSeparator(dir) ? dir : dir + "\\", what);
  }
  // Conferences count from 0, so the highest number kMaxConference allows one more conference than
  // its value. The cap keeps a larger count in the record from running past it, and a count of 0
  // skips the loop.
  int count = std::min<int>(board.ConferenceCount(), hostdata::kMaxConference + 1);
  for (int conf = 0; conf < count; ++conf) {
    std::vector<std::string> missing;
    for (auto file : {hostdata::MessageFile::Index, hostdata::MessageFile::Headers, hostdata::MessageFile::Texts}) {
      std::string name = hostdata::MessageFileName(*session::ctx.board, file, conf);
      // Keeps the bare host file name, as the directory is given once at the end of the finding.
      if (!platform::FileExists(name)) missing.push_back(platform::FileNameOf(platform::ShownPath(name)));
    }
    // The files are opened only when all three exist. Otherwise the conference gets a single
    // finding that names the missing ones, rather than one for each file.
    if (missing.empty()) {
      // Replies and the door's own messages are appended to all three.
      for (auto file : {hostdata::MessageFile::Index, hostdata::MessageFile::Headers, hostdata::MessageFile::Texts})
        CheckFile(c, hostdata::MessageFileName(*session::ctx.board, file, conf),
                  "conference " + std::to_string(conf) + "'s message file", "");
      continue;
    }
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    c.Problem("conference " + std::to_string(conf) + " (" + common::TrimText(board.ConferenceName(conf)) +
                  "): its message files " + names + " are missing from " + Shown(data),
              "let the board create the conference's message base, or lower the conference count");
  }
}

// Uses bare names, so it looks in the current directory, which RunBoardCheck has set to the door
// directory. Both files missing is read as setup not run, one missing as a loss, and those present
// are tried for writing.
void CheckDoorUserFiles(Check& c) {
  bool dat = platform::FileExists("ZELKUSER.DAT");
  bool idx = platform::FileExists("ZELKUSER.IDX");
  if (!dat && !idx)
    c.Problem("SETUP has not been run in this door directory (ZELKUSER.DAT and ZELKUSER.IDX are missing)",
              "run ./setup there once (it also makes the work directories and the scripts)");
  else if (!dat || !idx)
    c.Problem(std::string("the door user file ") + (dat ? "ZELKUSER.IDX" : "ZELKUSER.DAT") + " is missing",
              "restore it from a backup, or run ./setup and let it make both files anew (every caller starts over)");
  for (const char* name : {"ZELKUSER.DAT", "ZELKUSER.IDX"})
    if (platform::FileExists(name)) CheckFile(c, name, "the door user file", "");
}

// The files of this node the door rewrites, where a run left them (as
// another user, say).
void CheckNodeFiles(Check& c, int node) {
  // The number has no leading zeros, so node 7 gives ZELKERR.7 and LUSR7. Files that do not exist
  // are skipped without a finding.
  std::string n = std::to_string(node);
  for (const std::string& name : {"ZELKERR." + n, "LUSR" + n, "UECMDS." + n, "x$zip." + n, "x$lha." + n, "x$arj." + n})
    if (platform::FileExists(name)) CheckFile(c, name, "the door's file", "");
}

// The caller's record of users.dat, read as the door reads it; the file
// opens for writing (CheckBoardFiles) or is a problem already.
void CheckCaller(Check& c, const hostdata::MbbsConfig& board, int user) {
  std::string name = board.DataPath() + "users.dat";
  // Returns silently because CheckBoardFiles, which runs first, has already dealt with an unmapped
  // path or a missing users.dat.
  if (!c.Mapped(name, "the MBBS data path") || !platform::FileExists(name)) return;
  std::string saved = "X$" + std::to_string(user) + ".GUG";
  if (platform::FileExists(saved)) CheckFile(c, saved, "the saved copy of caller " + std::to_string(user) + "'s record", "");
  platform::File f;
  // One that cannot be opened for writing is already a problem of its own.
  if (platform::OpenFile(f, name, platform::Access::ReadWrite, platform::Deny::None) != platform::kDosOk) return;
  int64_t size = f.Size();
  // A failed size query, seen as a negative number, counts as no records. The division drops an
  // incomplete record at the end, so such a caller is treated as past the end.
  int64_t records = size < 0 ? 0 : size / static_cast<int64_t>(hostdata::kUserRecordSize);
  // Records count from 0: a file of 5 records holds callers 0 to 4, so user 5 is refused here.
  if (user >= records) {
    c.Problem("caller " + std::to_string(user) + "'s record lies past the end of users.dat " + Shown(name) + ": it holds " +
                  std::to_string(records) + " record" + (records == 1 ? "" : "s") +
                  (records > 0 ? " (callers 0 to " + std::to_string(records - 1) + ")" : std::string()),
              "give the caller's user number on the board (-u), or let the board add the caller first");
    return;
  }
  std::array<uint8_t, hostdata::kUserRecordSize> record{};
  // Widened before multiplying, so the offset is worked out in 64 bits. Caller 0 starts at offset
  // 0, caller 3 three record sizes in.
  uint64_t at = static_cast<uint64_t>(user) * hostdata::kUserRecordSize;
  // A read that returns fewer bytes than a full record is treated like a failed one.
  if (f.ReadAt(at, record) != static_cast<long>(record.size())) {
    c.Problem("caller " + std::to_string(user) + "'s record of users.dat " + Shown(name) +
                  " cannot be read: " + platform::LastFailedCall().reason,
              "check the disk and users.dat");
    return;
  }
  // Its opening for writing above is the door's: no byte is written here,
  // as another node may change the record at any moment.
}

// Tests only that each program is found on PATH and does not run it. A program the session comes
// to depend on needs an entry here with its package and its purpose.
void CheckPrograms(Check& c) {
  struct Program {
    const char* name;
    const char* package;
    const char* use;
  } programs[] = {
      {"sz", "lrzsz", "sends packets to remote callers (ZMODEM)"},
      {"rz", "lrzsz", "receives reply packets from remote callers (ZMODEM)"},
      {"zip", "zip", "packs ZIP packets"},
      {"unzip", "unzip", "unpacks ZIP reply packets"},
      {"arj", "arj", "packs and unpacks the packets of callers who chose ARJ"},
  };
  for (const Program& p : programs)
    if (platform::FindOnPath(p.name).empty())
      c.Problem(std::string("the program ") + p.name + " is not on PATH; it " + p.use,
                std::string("install it (apt-get install ") + p.package + ")");
}

// arj unpacks a caller's reply packet confined to its work directory, and
// is not run where that cannot be set up: try it once as the session would.
void CheckArjConfinement(Check& c) {
  if (platform::FindOnPath("arj").empty()) return;  // said above
  std::error_code ec;
  // The process id keeps two checks running at once from sharing, and removing, each other's
  // directory. The error_code forms keep a file system error from ending the check with an
  // exception.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(ec) / ("zelk-check-" + std::to_string(platform::ProcessId()));
  std::filesystem::create_directories(dir, ec);
  platform::ChildOptions options;
  // The program itself does nothing, since only the setting up of the confinement is of interest.
  // Its exit code is not looked at.
  options.argv = {"true"};
  options.dir = dir.string();
  options.confineTo = dir.string();
  options.nullInOut = true;
  options.captureErr = true;
  // Bounds the trial, so that a child that hangs cannot hold up the rest of the check for long.
  options.timeoutSeconds = 10;
  const platform::ChildEnd end = platform::RunChild(options);
  std::filesystem::remove_all(dir, ec);
  if (end.notConfined)
    c.Problem("arj cannot be confined here (" + end.errText + "), so every ARJ reply packet is refused",
              "let zelk-session make mount namespaces: as root it needs CAP_SYS_ADMIN (a container must grant "
              "it), as another user user namespaces must be allowed (sysctl user.max_user_namespaces, "
              "kernel.unprivileged_userns_clone); ZIP and LZH packets are not affected");
}

// Counts the problems while printing, and the last line depends on that count alone: a list made
// up of notes still ends with the board being ready.
void Print(const Check& c, const std::string& door, int node) {
  std::printf("Board check of the door directory %s, node %d:\n", door.c_str(), node);
  int problems = 0;
  for (const Finding& f : c.findings) {
    std::printf("%s %s\n      fix: %s\n", f.problem ? "PROBLEM:" : "note:   ", f.what.c_str(), f.fix.c_str());
    if (f.problem) ++problems;
  }
  if (problems == 0)
    std::printf("The board is ready for callers.\n");
  else
    std::printf("%d problem%s: callers cannot use the door until %s fixed.\n", problems, problems == 1 ? "" : "s",
                problems == 1 ? "it is" : "they are");
}

// Deliveries of sessions still running, or of sessions that ended without
// their end (their callers' next sessions undo them first).
void CheckPendingDeliveries(Check& c) {
  for (const PendingDelivery& p : ListPendingDeliveries(""))
    c.Note(DescribePendingDelivery(p),
           p.readable ? "none needed: unless a session still runs on node " + std::to_string(p.node) +
                            ", the caller's next session, or the next on that node, puts the caller's pointers "
                            "back first"
                      : "remove it: no session can be undone by it");
}

// Returns the status it was given so that the option loop can print and leave in one statement: 0
// for --help, 2 for a command line it does not understand.
int Usage(int status = 2, const std::string& why = "") {
  if (!why.empty()) std::printf("zelk-session check: %s\n", why.c_str());
  std::printf("usage: zelk-session check [-d DOORDIR] [-c MBBS-CONFIG-FILE] [-n NODE] [-u USER]\n");
  return status;
}

// A number option within its range; false with the reason when it is not.
bool RangeOption(const std::string& option, const std::string& text, int highest, const char* what, int& value,
                 std::string& why) {
  // Text that is no number and a number out of range get different wording. With a highest value
  // of 200, the text abc takes the first branch and 201 the second. value is left alone in both.
  int32_t n = common::TextToLong(text);
  if (n == common::kBadNumber) {
    why = option + " " + text + ": " + what + " is a number from 0 to " + std::to_string(highest);
    return false;
  }
  if (n < 0 || n > highest) {
    why = option + " " + text + ": " + what + " is from 0 to " + std::to_string(highest);
    return false;
  }
  value = n;
  return true;
}

}  // namespace

int RunBoardCheck(int argc, char** argv, const std::string& defaultDoor) {
  std::string door = defaultDoor;
  std::string cfgName = kDefaultConfigName;
  int node = 1;
  // Stands for no -u given. RangeOption accepts nothing below 0, so it cannot clash with a
  // caller's number, and CheckCaller runs only for 0 and up.
  int user = -1;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(0);
    if (a == "-d" || a == "-c" || a == "-n" || a == "-u") {
      if (i + 1 >= argc) return Usage(2, a + " wants a value");
      // The value is the next argument, whatever it looks like; a joined form such as -n5 is
      // refused below as no option. When an option is repeated, the last one counts.
      std::string v = argv[++i];
      std::string why;
      if (a == "-d") door = v;
      if (a == "-c") cfgName = v;
      if (a == "-n" && !RangeOption(a, v, kHighestNode, "a node number", node, why)) return Usage(2, why);
      if (a == "-u" && !RangeOption(a, v, kHighestUser, "a caller's user number", user, why)) return Usage(2, why);
    } else {
      return Usage(2, "\"" + a + "\" is no option of check");
    }
  }

  Check c;
  std::string doorDir = platform::ShownPath(door);
  // Everything below works on names relative to this directory, so a failure prints this one
  // finding and ends the check.
  if (!platform::ChangeDirectory(doorDir)) {
    c.Problem("the door directory " + doorDir + " cannot be entered", "give the door directory with -d DOORDIR");
    Print(c, doorDir, node);
    return 1;
  }
  doorDir = platform::ShownPath(".");
  // The door writes its node files (LUSR<node>, ZELKERR.<node>, ...) there.
  CheckWritableDirectory(c, "", "the door directory");
  hostdata::DoorConfig config;
  if (CheckDoorConfig(c, config)) {
    CheckWorkPath(c, config.workPath, node);
    // The SysOp's icon commands copy files there.
    if (c.Mapped(config.objectPath, "OBJECTPATH") && !config.objectPath.empty() &&
        platform::DirectoryExists(config.objectPath))
      CheckWritableDirectory(c, EndsWithSeparator(config.objectPath) ? config.objectPath : config.objectPath + "\\",
                             "OBJECTPATH");
    // Held locally until the record has been read, so a failed read leaves the session context as
    // it was.
    auto board = std::make_unique<hostdata::MbbsConfig>();
    if (!config.cfgPath.empty() && CheckMbbsConfig(c, config, cfgName, node, *board)) {
      session::ctx.node = static_cast<uint8_t>(node);
      // Empties the local pointer, which is why the calls below go through session::ctx.board.
      session::ctx.board = std::move(board);
      CheckBoardFiles(c, *session::ctx.board);
      if (user >= 0) CheckCaller(c, *session::ctx.board, user);
    }
  }
  CheckDoorUserFiles(c);
  CheckNodeFiles(c, node);
  // Must stay after the last check that calls Mapped, or drives met later would be left out. For
  // example, HOLD and upload directories both on E: give one finding that names the two.
  for (const auto& [letter, users] : c.unmappedDrives) {
    std::string list;
    for (const std::string& u : users) list += (list.empty() ? "" : ", ") + u;
    c.Problem(std::string("drive ") + letter + ": is not mapped to a host directory (used by " + list + ")",
              std::string("set ZELK_DRIVE_") + letter + "=/host/directory where the door runs");
  }
  CheckPrograms(c);
  CheckArjConfinement(c);
  CheckPendingDeliveries(c);
  Print(c, doorDir, node);
  // Print has no result, so the list is searched again. This has to follow the last check, as any
  // of them may have added a problem.
  for (const Finding& f : c.findings)
    if (f.problem) return 1;
  return 0;
}

}  // namespace zelk::host
