/*
 * Forks the test process, runs the door's main block in the child and brings back two results: a
 * byte through a pipe, which tells whether the file fault fired, and the wait status. When the
 * child dies before its program returns, the byte is missing, which tells a kill from an ordered
 * end.
 */
#include "tests/support/door_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/exit.h"
#include "platform/files.h"

namespace zelk::testing {

bool DoorChildEnd::EndedInOrder() const {
  return reported && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (fired && WEXITSTATUS(status) == 1));
}

DoorChildEnd RunDoorInChild(const Board& board, const std::string& kind, const Caller& caller,
                            const std::function<void()>& arm, int (*program)(int, char**)) {
  DoorChildEnd end;
  int report[2];
  if (pipe(report) != 0) return end;
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(3);
    setenv("LC_ALL", "C", 1);
    std::vector<std::string> args = RunArguments(board, kind, caller);
    args.insert(args.begin(), board.Door("zelk"));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    arm();
    int code = platform::RunProgram(program, static_cast<int>(args.size()), argv.data());
    char fired = platform::FileFaultFired() ? 1 : 0;
    ssize_t ignored = write(report[1], &fired, 1);
    (void)ignored;
    std::fflush(stdout);
    _exit(code);
  }
  // The parent gives up its write end first: otherwise the read would block for good when the
  // child is killed without reporting.
  close(report[1]);
  char fired = 0;
  end.reported = read(report[0], &fired, 1) == 1;
  end.fired = fired != 0;
  close(report[0]);
  waitpid(pid, &end.status, 0);
  return end;
}

}  // namespace zelk::testing
