/*
 * Builds a board in a temporary directory and runs door programs on it. InitBoard fills the Board
 * in memory and makes its directories; a test may then change the configuration before WriteBoard
 * puts it on disk, and MakeBoard does both in one go. InstallProgram links a binary into the door
 * directory, RunArguments turns a caller into its parameters, and RunDoorProgram starts the
 * program, gathers its output and waits for it to end. The paths all derive from the board's root,
 * so InitBoard has to come before the rest.
 */
#include "tests/support/board.h"

#include "tests/support/board_files.h"
#include "tests/support/board_users.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace zelk::testing {
namespace {

void MakeDir(const std::string& p) { std::filesystem::create_directories(p); }

}  // namespace

// Touches no file, only directories, and overwrites both configurations, so changes a test makes
// to them belong after this call.
void InitBoard(Board& b, int node) {
  b.node = node;
  b.configFileName = "BBSCFG" + std::to_string(node) + ".DAT";
  b.doorDir = b.root.path + "/door/";
  b.dataDir = b.root.path + "/data/";
  b.cfgDir = b.root.path + "/cfg/";
  b.workDir = b.root.path + "/work/";
  b.objectDir = b.root.path + "/objects/";
  b.holdDir = b.root.path + "/hold" + std::to_string(node) + "/";
  b.localDir = b.root.path + "/local/";
  for (const auto& d : {b.doorDir, b.dataDir, b.cfgDir, b.workDir, b.objectDir, b.holdDir, b.localDir,
                        b.root.path + "/bull1/", b.root.path + "/bull2/", b.root.path + "/upload/"})
    MakeDir(d);

  hostdata::DoorConfig& c = b.config;
  c.postConference = 0;
  c.qwkId = "TESTBBS";
  c.cfgPath = b.cfgDir;
  c.objectPath = b.objectDir;
  c.workPath = b.workDir;
  c.spaceMonitor = false;
  c.extra = "";
  c.allow = "";
  // Clears every slot first, so that limits not named below are 0.
  c.limits = {};
  c.limits[hostdata::kLimitMessage] = 500;
  c.limits[hostdata::kLimitGrab] = 2000;
  c.limits[hostdata::kLimitObjects] = 3;
  c.limits[hostdata::kLimitList] = 40;
  c.limits[hostdata::kLimitFile] = 1000000;

  namespace m = hostdata::mbbs;
  hostdata::MbbsConfig& k = b.mbbs;
  // Fields that are not set below stay zero bytes.
  k.raw.fill(0);
  k.SetText(m::kBoardName, 30, "Fjordheim BBS");
  k.SetText(m::kSysopStretch, 30, "Kari Sysop");
  k.Set16(m::kMaxMessageLines, 400);
  // Has to agree with the conference names set below (0 to 2), and WriteBoard makes message files
  // for just this many conferences.
  k.Set16(m::kConferenceCount, 3);
  // The number of the last directory, not a count: 1 goes with the names for 0 and 1.
  k.Set16(m::kHighestFileDir, 1);
  k.Set16(m::kNewUserTime, 60);
  k.SetText(m::kDataPath, 60, b.dataDir);
  k.SetText(m::kBulletinDir1, 60, b.root.path + "/bull1/");
  k.SetText(m::kUploadDir, 60, b.root.path + "/upload/");
  k.SetText(m::kBulletinDir2, 60, b.root.path + "/bull2/");
  k.SetText(m::kNodeText585, 60, b.root.path + "/node%.txt");
  // The % is the place of the node number; WriteBoard expands it before it makes the log.
  k.SetText(m::kActivityLog, 60, b.dataDir + "ACTIV%.LOG");
  k.SetText(m::kAuditTrail, 60, b.dataDir + "AUDIT.DAT");
  k.SetText(m::kNodeStatus, 60, b.dataDir + "NODES.DAT");
  k.Set16(m::kNodeNumber, static_cast<uint16_t>(node));
  k.Set16(m::kNodeCount, 8);
  // With the node number for the % this is the directory that holdDir names and that was made
  // above.
  k.SetText(m::kHoldDir, 60, b.root.path + "/hold%/");
  k.Set8(m::kCharacterSet, 0);
  k.SetText(m::kLocalTransfer, 60, b.localDir);
  k.SetConferenceName(0, "MAIN");
  k.SetConferenceName(1, "LOCAL");
  k.SetConferenceName(2, "NORDIC");
  k.SetFileDirName(0, "Uploads");
  k.SetFileDirName(1, "Utilities");
}

void MakeBoard(Board& b, int node) {
  InitBoard(b, node);
  WriteBoard(b);
}

// The configurations are written anew on each call, but message files, activity log and file base
// only where they are missing, so a second call after a change keeps the messages already there.
void WriteBoard(const Board& b) {
  const int node = b.node;
  WriteDoorConfig(b);
  WriteMbbsConfig(b);
  WriteStandardUsers(b);
  // A board has the message base files of its conferences, empty or not,
  // and the node's activity log.
  for (int c = 0; c < b.mbbs.ConferenceCount(); ++c)
    for (const char* f : {"MINDEX.", "MESSAGE.", "MTEXT."}) {
      // Two digits at least: conference 2 gives MINDEX.02 and 12 gives MINDEX.12, the names that
      // the bulk writers and the base check build too.
      std::string name = b.Data(f + std::string(c < 10 ? "0" : "") + std::to_string(c));
      if (!Exists(name)) WriteFile(name, "");
    }
  std::string activity = b.mbbs.ActivityLogName();
  hostdata::ExpandNodeMarker(activity, node);
  if (!Exists(activity)) WriteFile(activity, "");
  // And a file base, empty or not.
  if (!Exists(b.Data("filfat"))) WriteEmptyFileBase(b);
}

std::string DoorConfigText(const hostdata::DoorConfig& c) {
  auto line = [](const std::string& s) { return s + "\r\n"; };
  std::string t;
  t += line("\xDA\xC4\xC4 ZELK configuration \xC4\xC4");
  t += line("\xB3 Test board");
  t += line("\xC0\xC4\xC4");
  t += line("POSTCONF: " + std::to_string(c.postConference));
  t += line("QWK-ID: " + c.qwkId);
  t += line("CFGPATH: " + c.cfgPath);
  t += line("OBJECTPATH: " + c.objectPath);
  t += line("WORKPATH: " + c.workPath);
  t += line(std::string("SPACEMON: ") + (c.spaceMonitor ? "YES" : "NO"));
  t += line("EXTRA: " + c.extra);
  t += line("ALLOW: " + c.allow);
  t += line("MESSAGELIMIT: " + std::to_string(c.limits[hostdata::kLimitMessage]));
  t += line("GRABLIMIT: " + std::to_string(c.limits[hostdata::kLimitGrab]));
  t += line("OBJECTLIMIT: " + std::to_string(c.limits[hostdata::kLimitObjects]));
  t += line("LISTLIMIT: " + std::to_string(c.limits[hostdata::kLimitList]));
  t += line("FILELIMIT: " + std::to_string(c.limits[hostdata::kLimitFile]));
  return t;
}

void WriteDoorConfig(const Board& b) { WriteDoorConfigText(b, DoorConfigText(b.config)); }

// Takes any text as it is, so a test can also write a file that DoorConfigText would not produce.
void WriteDoorConfigText(const Board& b, const std::string& text) { WriteFile(b.Door("ZELKCFG.TXT"), text); }

void WriteMbbsConfig(const Board& b) {
  // Built with an explicit size, since the record contains zero bytes that would end a plain C
  // string.
  WriteFile(b.cfgDir + b.configFileName, std::string(reinterpret_cast<const char*>(b.mbbs.raw.data()), b.mbbs.raw.size()));
}

// Replaces an earlier link of that name, as create_symlink fails if the name exists; remove takes
// away the link and not the binary. A relative binary path would be resolved from the door
// directory, not from the test's working directory, so pass an absolute one.
void InstallProgram(const Board& b, const std::string& binary, const std::string& name) {
  std::filesystem::path link = b.Door(name);
  std::error_code ec;
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(binary, link);
}

// The parameters go by position, so the order is fixed. Numbers are written in decimal: the
// default port base 0x3F8 becomes "1016".
std::vector<std::string> RunArguments(const Board& b, const std::string& kind, const Caller& c) {
  return {kind,
          b.configFileName,
          std::to_string(b.node),
          std::to_string(c.user),
          std::to_string(c.lineSpeed),
          std::to_string(c.portBase),
          std::to_string(c.irq),
          "0",
          std::to_string(c.portSpeed),
          "0",
          c.first,
          c.last,
          std::string(1, c.connect),
          std::to_string(c.doorUserId)};
}

RunResult RunDoorProgram(const Board& b, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extraEnv, const std::string& program) {
  std::string path = b.Door(program);
  std::vector<std::string> argStore;
  argStore.push_back(path);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStore is complete, because a later push_back could move the
  // strings and leave them dangling. The environment below is built in the same order for the same
  // reason.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child gets this list in place of the test's own environment. TZ is handed on so that both
  // reckon local time alike.
  std::vector<std::string> envStore = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + b.root.path};
  if (const char* tz = std::getenv("TZ")) envStore.push_back(std::string("TZ=") + tz);
  for (const auto& [k, v] : extraEnv) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is empty, so a program that reads it sees the end at once instead of waiting
  // for a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", 0, 0);
  // File actions run in the order added: both outputs must be duplicated from the pipe before its
  // own descriptors are closed. Sharing one pipe keeps the two streams in the order they were
  // written.
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's copy of the write end must go before the read loop, or the loop would never see
  // the end of the output. Closing it here serves the failure path as well.
  close(pipefd[1]);
  RunResult r;
  // A program that could not be started shows as exit code -1 with no output.
  if (rc != 0) {
    close(pipefd[0]);
    return r;
  }
  // The output is drained before waitpid: a child that fills the pipe blocks until someone reads,
  // and waiting for it first would hang both.
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as the shell does it, 128 plus the signal number: 9 gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace zelk::testing
