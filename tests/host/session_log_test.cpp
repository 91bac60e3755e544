// SESSIONS.LOG: one line per session, written and stamped when it ends, with
// its length, the process, a remote caller's address as the program that
// accepted the call handed it over, and a failure's reason in the words the
// caller was given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <iomanip>
#include <regex>
#include <sstream>

#include "tests/host/host_fixture.h"
#include "tests/support/caller_line.h"

using namespace zelk::testing;

namespace {

std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// "2026-12-25 19:20:47" as seconds since 1970 (local time), -1 when it is none.
long long Stamp(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  if (in.fail()) return -1;
  tm.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&tm));
}

struct SessionLog : HostTest {
  std::string LastLine() {
    auto lines = LogLines(ReadFile(board.Door("SESSIONS.LOG")));
    return lines.empty() ? "" : lines.back();
  }
};

// A remote caller whose packet does not go (the sender fails after a while):
// the line is stamped at the end, gives the length, the process and the
// caller's words.
TEST_F(SessionLog, AFailedSessionIsStampedAtItsEndWithItsLengthProcessAndTheCallersWords) {
  caller.connect = 'R';
  FakeProgram("sz", "sleep 2; exit 1");
  PseudoTerminal pty;
  long long before = static_cast<long long>(std::time(nullptr));
  Started run = Start(Args("download", caller, {"-w", "60"}), {{"ZELK_LINE", pty.linePath}});
  int pid = run.pid;
  EXPECT_EQ(run.Finish(), 1) << run.output;
  long long after = static_cast<long long>(std::time(nullptr));
  std::string line = LastLine();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m,
                               std::regex(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) zelk-session node 1 download OLA NORDMANN )"
                                          R"(\(user (\d+), id (\d+), remote, pid (\d+), (\d+) s\): (.*))")))
      << line;
  long long stamp = Stamp(m[1]);
  EXPECT_GE(stamp, before + 2) << "stamped when the session ended, not when it began: " << line;
  EXPECT_LE(stamp, after) << line;
  EXPECT_EQ(m[2], std::to_string(caller.user));
  EXPECT_EQ(m[3], std::to_string(caller.doorUserId));
  EXPECT_EQ(m[4], std::to_string(pid));
  EXPECT_GE(std::stoll(m[5]), 2) << line;
  EXPECT_LE(std::stoll(m[5]), after - before) << line;
  // The reason the caller read on the line, word for word.
  std::string seen = CallerRead(pty.caller, 0, 300);
  std::smatch told;
  const std::string outcome = m[6].str();
  ASSERT_TRUE(std::regex_match(outcome, told, std::regex(R"re(not sent: .*; the caller was told "(.*)")re"))) << line;
  EXPECT_TRUE(Has(told[1], "TESTBBS.QWK")) << line;
  EXPECT_TRUE(Has(seen, told[1].str() + "\r\n")) << "the caller saw:\n" << seen << "\nthe log: " << line;
  EXPECT_TRUE(Has(run.output, line)) << "the same line on standard error\n" << run.output;
}

TEST_F(SessionLog, ASessionThatWentWellSaysSoAndNothingMore) {
  RunResult r = Session("download");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string line = LastLine();
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(.* \(user \d+, id \d+, console, pid \d+, \d+ s\): packet delivered)")))
      << line;
}

// A session refused at once: the caller's words are in the line too.
TEST_F(SessionLog, ARefusedSessionGivesTheWordsTheCallerWasGiven) {
  RunResult r = Session("upload");
  ASSERT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(LastLine(), "): no reply packet; the caller was told \"No TESTBBS.REP in ")) << LastLine();
}

// The caller's address as each program that accepts calls hands it over.
TEST_F(SessionLog, ARemoteCallersAddressComesFromWhatAcceptedTheCall) {
  struct Row {
    const char* what;
    std::map<std::string, std::string> env;
    std::string shown;  // "" : no address in the line
  };
  const Row rows[] = {
      {"socat", {{"SOCAT_PEERADDR", "192.0.2.7"}, {"SOCAT_PEERPORT", "40312"}}, "remote from 192.0.2.7:40312"},
      {"systemd Accept=yes", {{"REMOTE_ADDR", "2001:db8::5"}, {"REMOTE_PORT", "2301"}}, "remote from [2001:db8::5]:2301"},
      {"sshd", {{"SSH_CONNECTION", "198.51.100.3 52000 127.0.0.1 22"}}, "remote from 198.51.100.3:52000"},
      {"sshd, older", {{"SSH_CLIENT", "198.51.100.4 52001 22"}}, "remote from 198.51.100.4:52001"},
      {"the wrapper (telnetd's %h)", {{"ZELK_PEER", "caller.example"}}, "remote from caller.example"},
      {"a name with a line break", {{"ZELK_PEER", "evil\r\n2026-01-01 forged"}}, "remote from evil2026-01-01forged"},
      {"nothing", {}, ""},
  };
  caller.connect = 'R';
  FakeProgram("sz", "exit 1");
  for (const Row& row : rows) {
    PseudoTerminal pty;
    auto env = row.env;
    env["ZELK_LINE"] = pty.linePath;
    Started run = Start(Args("download", caller, {"-w", "60"}), env);
    run.Finish();
    std::string line = LastLine();
    if (row.shown.empty())
      EXPECT_TRUE(Has(line, ", remote, pid ")) << row.what << ": " << line;
    else
      EXPECT_TRUE(Has(line, ", " + row.shown + ", pid ")) << row.what << ": " << line;
  }
  EXPECT_EQ(LogLines(ReadFile(board.Door("SESSIONS.LOG"))).size(), std::size(rows)) << "one line per session";
}

}  // namespace
