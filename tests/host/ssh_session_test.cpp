// A caller over SSH, wired as docs/hosting.md tells: sshd (run by the test
// on a loopback port with its own host key and configuration, no system
// service) runs the shipped wrapper as its ForceCommand, with the door on
// the pseudo-terminal it makes. The caller's side is the real ssh client
// with a terminal asked for (-tt) and the real rz and sz on its standard
// input and output; the caller's address is the one sshd hands over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "tests/host/call_fixture.h"
#include "tests/support/shell.h"

extern char** environ;

namespace zelk::testing {
namespace {

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

const char* kSshd = "/usr/sbin/sshd";

// A port of 127.0.0.1 that nothing listens on just now.
uint16_t FreePort() {
  Listener probe;
  return probe.port;
}

// sshd for one test: started with its own configuration, stopped at the end.
struct Sshd {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string log;
  ~Sshd() { Stop(); }
  void Stop() {
    if (pid < 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
  // True once it accepts connections.
  bool Start(const std::string& dir, const std::string& forceCommand) {
    Stop();
    log = dir + "/sshd.log";
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = FreePort();
      std::string config = dir + "/sshd_config";
      WriteFile(config, "Port " + std::to_string(port) +
                            "\nListenAddress 127.0.0.1\n"
                            "HostKey " + dir + "/host_key\n"
                            "PidFile none\n"
                            "AuthorizedKeysFile " + dir + "/authorized_keys\n"
                            "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                            "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                            "PermitRootLogin prohibit-password\n"
                            "ForceCommand " + forceCommand + "\n");
      std::vector<std::string> args = {kSshd, "-D", "-e", "-f", config};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
      int rc = posix_spawn(&pid, kSshd, &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      if (rc != 0) {
        pid = -1;
        return false;
      }
      for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
          pid = -1;
          break;  // ended: the port was taken meanwhile, or it cannot run
        }
        int s = Connect(port);
        if (s >= 0) {
          close(s);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      Stop();
    }
    return false;
  }
};

struct SshSession : CallTest {
  std::string keys;  // the host's and the caller's keys
  std::string user;
  Sshd sshd;
  void SetUp() override {
    if (access(kSshd, X_OK) != 0 || platform::FindProgram("ssh").empty() ||
        platform::FindProgram("ssh-keygen").empty())
      GTEST_SKIP() << "no sshd or ssh (apt-get install openssh-server openssh-client)";
    CallTest::SetUp();
    if (IsSkipped()) return;
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    user = pw->pw_name;
    // sshd run by root wants its privilege separation directory, which
    // Debian's service makes when it starts.
    if (geteuid() == 0) mkdir("/run/sshd", 0755);
    keys = board.root.File("ssh");
    ShellResult made = RunShell("mkdir -p " + ShellQuote(keys) + " && cd " + ShellQuote(keys) +
                                " && ssh-keygen -q -t ed25519 -N '' -f host_key && ssh-keygen -q -t ed25519 -N '' "
                                "-f caller_key && cp caller_key.pub authorized_keys");
    ASSERT_EQ(made.status, 0) << made.output;
  }
  // sshd whose ForceCommand is the wrapper for this kind of session.
  void Serve(const std::string& kind) {
    std::string command;
    for (const std::string& word : Wrapper(kind)) command += (command.empty() ? "" : " ") + ShellQuote(word);
    bool up = sshd.Start(keys, command);
    if (!up && geteuid() != 0) GTEST_SKIP() << "sshd does not run for this user\n" << ReadFile(sshd.log);
    ASSERT_TRUE(up) << ReadFile(sshd.log);
  }
  Client Dial() {
    return Client({"ssh", "-F", "/dev/null", "-i", keys + "/caller_key", "-o", "StrictHostKeyChecking=no", "-o",
                   "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-e", "none", "-tt",
                   "-p", std::to_string(sshd.port), user + "@127.0.0.1"},
                  callerDir);
  }
};

TEST_F(SshSession, ACallerOverSshDownloadsAndUploadsWithZmodem) {
  Serve("download");
  if (IsSkipped() || HasFatalFailure()) return;
  {
    Client ssh = Dial();
    ASSERT_GE(ssh.fd, 0);
    ReceivePacket(ssh.fd);
    EXPECT_TRUE(ssh.WaitEnd(60000)) << "the session hangs up";
    ssh.Finish(30000);
    EXPECT_TRUE(Has(LastLogLine(), "download OLA NORDMANN (user 1, id 1001, remote from 127.0.0.1:")) << LastLogLine();
    EXPECT_TRUE(Has(LastLogLine(), "): packet delivered")) << LastLogLine() << "\n" << ReadFile(sshd.log);
  }
  EXPECT_TRUE(Has(ReadFile(screenLog), "TESTBBS.QWK transfered OK")) << ReadFile(screenLog);
  Serve("upload");
  if (HasFatalFailure()) return;
  {
    Client ssh = Dial();
    ASSERT_GE(ssh.fd, 0);
    SendReply(ssh.fd, "Received over SSH.");
    EXPECT_TRUE(ssh.WaitEnd(60000)) << "the session hangs up";
    EXPECT_TRUE(Has(ssh.seen, "TESTBBS.REP received OK")) << "the session's last words reach the caller\n" << ssh.seen;
    ssh.Finish(30000);
    EXPECT_TRUE(Has(LastLogLine(), "): reply packet imported")) << LastLogLine() << "\n" << ReadFile(sshd.log);
  }
  ExpectImported("Received over SSH.");
}

}  // namespace
}  // namespace zelk::testing
