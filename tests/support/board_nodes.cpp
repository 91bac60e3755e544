/*
 * Puts several nodes on one data directory and runs programs on them as separate processes.
 * RunNode goes through NodeArguments, StartProgram and WaitProgram in turn; a test that wants
 * overlapping runs, or wants to kill one, calls these itself. A started process has to be waited
 * for once, or it stays behind as a zombie.
 */
#include "tests/support/board_nodes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>

#include "hostdata/mbbs_config.h"

extern char** environ;

namespace zelk::testing {

void MakeNodeBoard(Board& b, int nodes) {
  InitBoard(b, 1);
  WriteNodeBoard(b, nodes);
}

void WriteNodeBoard(Board& b, int nodes) {
  WriteBoard(b);
  // Created only when missing, so writing the board again keeps what was logged.
  if (!Exists(b.mbbs.AuditTrailName())) WriteFile(b.mbbs.AuditTrailName(), "");
  for (int n = 1; n <= nodes; ++n) {
    // A fresh copy for each node: b.mbbs itself keeps its own node number.
    hostdata::MbbsConfig record = b.mbbs;
    record.Set16(hostdata::mbbs::kNodeNumber, static_cast<uint16_t>(n));
    WriteFile(b.cfgDir + NodeConfigName(n),
              std::string(reinterpret_cast<const char*>(record.raw.data()), record.raw.size()));
    std::filesystem::create_directories(b.root.path + "/hold" + std::to_string(n));
    std::string activity = b.mbbs.ActivityLogName();
    // Expanded for each node, so a name with a marker gives each its own log. A name without one
    // is shared, and the Exists test keeps later nodes from emptying it.
    hostdata::ExpandNodeMarker(activity, n);
    if (!Exists(activity)) WriteFile(activity, "");
  }
}

std::string NodeConfigName(int node) { return "BBSCFG" + std::to_string(node) + ".DAT"; }

std::string NodeQwkDir(const Board& b, int node) { return b.workDir + "QWK" + std::to_string(node) + "/"; }

std::string NodeRepDir(const Board& b, int node) { return b.workDir + "REP" + std::to_string(node) + "/"; }

std::vector<std::string> NodeArguments(const Board& b, int node, const std::string& kind, const Caller& caller) {
  std::vector<std::string> args = RunArguments(b, kind, caller);
  // Only the configuration name and the node number differ from what RunArguments made for the
  // board.
  args[1] = NodeConfigName(node);
  args[2] = std::to_string(node);
  return args;
}

int StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outputPath,
                 const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argStore, so argStore must be complete by now; growing it
  // later would leave the pointers dangling.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  // The environment is built anew rather than inherited. Of these four names, one given in
  // extraEnv replaces the inherited value, as RunNode does with HOME.
  for (const char* name : {"HOME", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name); v && !extraEnv.count(name)) envStore.push_back(std::string(name) + "=" + v);
  for (const auto& [k, v] : extraEnv) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added: output must be opened before standard error is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // A machine busy with many runs may refuse a new process for a moment.
  int rc = 0;
  // Fifty tries 20 ms apart give up after about a second. posix_spawn returns its error code, so
  // rc is tested and not errno.
  for (int attempt = 0; attempt < 50; ++attempt) {
    rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    if (rc != EAGAIN && rc != ENOMEM) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int WaitProgram(int pid) {
  int status = 0;
  // A signal may interrupt the wait; only other failures end it with -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult RunNode(const Board& b, int node, const std::string& kind, const Caller& caller,
                  const std::string& outputPath) {
  RunResult r;
  int pid = StartProgram(b.Door("zelk"), NodeArguments(b, node, kind, caller), outputPath,
                         {{"HOME", b.root.path}});
  // Nothing ran: the result keeps its default values and outputPath is not read.
  if (pid < 0) return r;
  r.exitCode = WaitProgram(pid);
  r.output = ReadFile(outputPath);
  return r;
}

}  // namespace zelk::testing
