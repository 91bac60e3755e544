/*
 * Builds a scratch board with one caller and three messages, runs zelk-session against it as a
 * child process, and reads the board's files back so that tests can check what a session changed.
 * SetUp has to come first, since the other fixture methods work on the board and caller it
 * prepares. Start launches a session in the background with its output on a pipe, and Finish
 * drains that pipe and turns the exit into a status. Archives in ZIP and LZH form are made byte by
 * byte or through libarchive, so tests control their contents exactly.
 */
#include "tests/host/host_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "hostdata/mbbs_config.h"
#include "hostdata/message_base.h"
#include "hostdata/user_record.h"
#include "platform/node_lock.h"
#include "platform/process.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_nodes.h"
#include "tests/support/board_file_base.h"
#include "tests/support/rep_packet.h"

extern char** environ;

namespace zelk::testing {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// A command killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
// gives 137. If popen fails, the result keeps its default values.
ShellResult Shell(const std::string& cmd) {
  ShellResult r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Reads to end of file before waiting: a child with more output than the pipe holds would block in
// write and never exit if waitpid came first. End of file comes once no process holds the write
// end any more, so a grandchild that inherited it delays the return. Call it once per session,
// because it closes outFd and reaps the child. A session that never started gives -1.
int Started::Finish() {
  if (pid < 0) return -1;
  char buf[4096];
  ssize_t n;
  while ((n = read(outFd, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(outFd);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The guard matters because kill treats pid 0 as the caller's own process group and -1 as every
// process it may signal, and -1 is what a failed Start leaves here.
void Started::Signal(int sig) {
  if (pid > 0) kill(pid, sig);
}

void HostTest::SetUp() {
  MakeBoard(board);
  InstallProgram(board, ZELK_BINARY);
  InstallProgram(board, ZELK_SESSION_BINARY, "zelk-session");
  hostdata::UserRecord user = BulkUser("OLA NORDMANN");
  Join(user, 0, 1);
  Join(user, 1, 1);
  PutUser(board, caller.user, user);
  AddDoorUser(board, BulkDoorUser(board, caller.doorUserId));
  ConferenceWriter w;
  OpenConference(w, board, 0);
  for (int i = 1; i <= 3; ++i) {
    BulkMessage m;
    m.subject = "Fjord news " + std::to_string(i);
    m.lines = {"Line one of message " + std::to_string(i), "The end"};
    AddMessage(w, m);
  }
  CloseConference(w);
}

// The order is relied on: NodeArgs replaces the config name at index 2 and the node number at
// index 4. Extra arguments go at the end, so they don't shift these.
std::vector<std::string> HostTest::Args(const std::string& kind, const Caller& who, std::vector<std::string> more) {
  std::vector<std::string> a = {kind, "-c", board.configFileName, "-n", std::to_string(board.node),
                                "-u", std::to_string(who.user), "-i", std::to_string(who.doorUserId),
                                "-f", who.first, "-l", who.last, "-t", std::string(1, who.connect)};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

RunResult HostTest::Session(const std::string& kind, std::vector<std::string> more,
                            const std::map<std::string, std::string>& env) {
  return RunDoorProgram(board, Args(kind, caller, std::move(more)), env, "zelk-session");
}

// With a launcher set, its first element is the program run and zelk-session becomes one of its
// arguments. posix_spawn does not search PATH, so that first element must be a path.
Started HostTest::Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> store = launcher;
  store.push_back(board.Door("zelk-session"));
  store.insert(store.end(), args.begin(), args.end());
  // argv holds pointers into the strings of store, and envp below into envStore, so neither vector
  // may change between here and the spawn.
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets this small environment instead of the test's own, which keeps runs independent
  // of the machine's settings. Entries in env replace these defaults.
  std::map<std::string, std::string> vars = {{"PATH", fakeBin + "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"HOME", board.root.path}};
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envStore;
  for (const auto& [k, v] : vars) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipefd[2];
  Started s;
  // Close-on-exec keeps the child from holding the pipe's original descriptors; the copies made by
  // dup2 as 1 and 2 stay open across the exec.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, store[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or the read loop in Finish would never see end of file.
  close(pipefd[1]);
  s.pid = rc == 0 ? pid : -1;
  s.outFd = pipefd[0];
  return s;
}

// The check comes before the board is built, and GTEST_SKIP returns from here, so a machine
// without rz or sz skips the test without any setup.
void RemoteCallerTest::SetUp() {
  if (platform::FindProgram("rz").empty() || platform::FindProgram("sz").empty()) GTEST_SKIP() << "no lrzsz";
  HostTest::SetUp();
  caller.connect = 'R';
  callerDir = board.root.path + "/caller/";
  std::filesystem::create_directories(callerDir);
}

Started RemoteCallerTest::StartOn(const PseudoTerminal& pty, const std::string& kind, const std::string& wait,
                                  std::map<std::string, std::string> env) {
  env["ZELK_LINE"] = pty.linePath;
  return Start(Args(kind, caller, {"-w", wait}), env);
}

// Works out the wording to expect from the files on disk at the time of the call: a reset counts
// as done when X$END.1 holds exactly the one line, or when the caller's X$ file is gone.
std::string HostTest::RestoreVerdict() {
  std::string user = std::to_string(caller.user);
  bool reset = ReadFile(board.Door("X$END.1")) == "XQYP\r\n" || !Exists(board.Door("X$" + user + ".GUG"));
  return reset ? ", pointers reset to previous state" : ", the pointers could not be reset - tell SysOp";
}

// The trailing colon lets Start put this directory in front of /usr/bin, so the script hides a
// real program of the same name. It affects only sessions started after this call.
std::string HostTest::FakeProgram(const std::string& name, const std::string& script) {
  std::string dir = board.root.path + "/fakebin";
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/" + name, "#!/bin/sh\n" + script + "\n");
  std::filesystem::permissions(dir + "/" + name, std::filesystem::perms::owner_all);
  fakeBin = dir + ":";
  return dir + "/" + name;
}

// Records are 1024 bytes each, indexed by user number: user 3 starts at byte 3072. The file must
// already contain that whole record.
uint16_t HostTest::Pointer(int user, int conf) {
  std::string users = ReadFile(board.Data("users.dat"));
  hostdata::UserRecord u;
  std::copy_n(users.begin() + user * 1024, 1024, u.raw.begin());
  return u.LastRead(conf);
}

// Counts from the file's size, not from any stored counter; conference 0 is MESSAGE.00.
size_t HostTest::MessageCount(int conf) {
  char name[16];
  std::snprintf(name, sizeof name, "MESSAGE.%02d", conf);
  return ReadFile(board.Data(name)).size() / hostdata::kMessageHeaderSize;
}

// A missing directory counts as empty, and testing for it first matters because is_empty throws on
// a path that doesn't exist.
bool HostTest::RepEmpty() { return !Exists(board.RepDir()) || std::filesystem::is_empty(board.RepDir()); }

// Starts from the record on disk, so the user's other fields keep what earlier sessions wrote.
void HostTest::SetArchiver(uint8_t archiver) {
  std::string users = ReadFile(board.Data("users.dat"));
  hostdata::UserRecord u;
  std::copy_n(users.begin() + caller.user * 1024, 1024, u.raw.begin());
  u.SetArchiver(archiver);
  PutUser(board, caller.user, u);
}

// The new node's configuration differs from the board's only in the node number. Logs are created
// only where missing, so adding a node doesn't wipe what others have written.
void HostTest::AddNode(int node) {
  hostdata::MbbsConfig record = board.mbbs;
  record.Set16(hostdata::mbbs::kNodeNumber, static_cast<uint16_t>(node));
  WriteFile(board.cfgDir + NodeConfigName(node),
            std::string(reinterpret_cast<const char*>(record.raw.data()), record.raw.size()));
  std::filesystem::create_directories(board.root.path + "/hold" + std::to_string(node));
  if (!Exists(board.mbbs.AuditTrailName())) WriteFile(board.mbbs.AuditTrailName(), "");
  std::string activity = board.mbbs.ActivityLogName();
  hostdata::ExpandNodeMarker(activity, node);
  if (!Exists(activity)) WriteFile(activity, "");
}

std::vector<std::string> HostTest::NodeArgs(int node, const std::string& kind, const Caller& who) {
  std::vector<std::string> a = Args(kind, who);
  a[2] = NodeConfigName(node);
  a[4] = std::to_string(node);
  return a;
}

// Polls for up to a minute (1200 tries, 50 ms apart). Taken means that the probe itself got the
// lock, so no session holds the node.
bool HostTest::NodeFree(int node) {
  for (int i = 0; i < 1200; ++i) {
    platform::NodeLock probe;
    if (platform::TryLockNode(probe, board.Door("NODELOCK." + std::to_string(node))) == platform::LockResult::Taken)
      return true;
    usleep(50000);
  }
  return false;
}

void HostTest::OrderFile(const std::string& name) {
  TestFile file = FileNamed(name, -1, 1000);
  file.receiver = caller.user;
  WriteFileBase(board, {MakeFileRecord(board, file)});
  PutUploadedFile(board, name, 1000);
  WriteFile(board.Door("UECMDS.1"), std::to_string(caller.doorUserId) + "\r\nDL " + name + "\r\n");
}

// The archive must fit in the 1 MiB buffer, which doesn't grow. The final length is in used only
// after the close has written the central directory, hence the resize at the end.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& members, bool deflate, long stamp) {
  std::string out(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (deflate)
    archive_write_zip_set_compression_deflate(a);
  else
    archive_write_zip_set_compression_store(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, data] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, stamp, 0);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Feeds the zeros in 64 KiB pieces, so a huge member needs little memory. The last piece is cut to
// fit: 100000 bytes go out as 65536 and 34464.
void WriteZeroZip(const std::string& path, const std::string& name, uint64_t size) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  archive_write_open_filename(a, path.c_str());
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(size));
  archive_write_header(a, e);
  std::string zeros(1 << 16, '\0');
  for (uint64_t done = 0; done < size; done += zeros.size())
    archive_write_data(a, zeros.data(), std::min<uint64_t>(zeros.size(), size - done));
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
}

namespace {

// Low byte first, so 0x1234 becomes 34 12. The brace form keeps zero bytes, which a C string would
// end at.
std::string Le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(unsigned v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// The reflected CRC-16 with start value 0 that LZH uses; the single byte 01 gives 0xC0C1. Reading
// through unsigned char keeps bytes above 7F from being sign-extended.
unsigned Crc16(const std::string& data) {
  unsigned crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc & 0xFFFF;
}

}  // namespace

// Members are stored, not compressed (-lh0-), which is why the same size is written twice. Any
// level other than 0 or 1 yields a level 2 header, and a zero byte ends the archive.
std::string LzhBytes(const std::vector<std::pair<std::string, std::string>>& members, int level) {
  std::string out;
  for (const auto& [name, data] : members) {
    unsigned size = static_cast<unsigned>(data.size());
    if (level == 0 || level == 1) {
      // Level 1 adds the system byte and the size of the (here no) extended headers.
      // Each level its own day: the door knows a packet by its reply text's time.
      unsigned dosTime = 0x5A210000u + 0x10000u * static_cast<unsigned>(level);
      std::string h = "-lh0-" + Le32(size) + Le32(size) + Le32(dosTime) + std::string(1, '\x20') +
                      static_cast<char>(level) + static_cast<char>(name.size()) + name + Le16(Crc16(data)) +
                      (level == 1 ? std::string("U\0\0", 3) : std::string());
      // The header's length and checksum bytes stand in front of h and are counted in neither. The
      // length is one byte, so h may not exceed 255: a 5-character name gives 27 at level 0 and 30
      // at level 1.
      unsigned sum = 0;
      for (unsigned char c : h) sum += c;
      out += static_cast<char>(h.size()) + std::string(1, static_cast<char>(sum & 0xFF)) + h + data;
    } else {
      // Level 2: a 24-byte base header, then extended headers (type, data,
      // size of the next one): the header's CRC (taken with the field 0),
      // then the name.
      std::string name1 = "\x01" + name;
      // Counts the whole header, including this field: the base, the first extended header's size,
      // the CRC header, the name header and the closing zero size. For a 5-character name, name1
      // is 6 bytes and the total 39.
      unsigned total = 24 + 2 + 5 + static_cast<unsigned>(name1.size()) + 2;
      auto build = [&](unsigned crc) {
        return Le16(total) + "-lh0-" + Le32(size) + Le32(size) + Le32(1700000000) + std::string("\x20\x02", 2) +
               Le16(Crc16(data)) + "U" + Le16(5) + std::string(1, '\0') + Le16(crc) +
               Le16(static_cast<unsigned>(name1.size()) + 2) + name1 + Le16(0);
      };
      // Built twice because the CRC covers the header that contains it: first with the field 0 to
      // compute it, then with the result filled in. The length is the same both times.
      std::string h = build(Crc16(build(0)));
      out += h + data;
    }
  }
  return out + std::string(1, '\0');
}

// Gives the contents of a packet's message file, not yet archived. Varying the subject makes
// packets that differ while the reply text stays the same.
std::string ReplyText(const std::string& id, const std::string& subject) {
  RepMessage reply;
  reply.to = "SYSOP";
  reply.subject = subject;
  reply.conference = 0;
  reply.text = RepText({"An answer.", "Ola"});
  return RepPacketBytes(id, {reply});
}

}  // namespace zelk::testing
