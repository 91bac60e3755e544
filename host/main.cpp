// zelk-session: what the board's script does around ZELK, for one caller
// on one node. The subcommands are listed in kSubcommands; each lives in a
// file of its own.
#include <filesystem>
#include <iostream>

#include "platform/paths.h"
#include "platform/process.h"
#include "host/board_check.h"
#include "host/command_line.h"
#include "host/host_session.h"
#include "host/packet_report.h"
#include "host/pending_delivery.h"
#include "host/status.h"
#include "host/subcommands.h"

using namespace zelk;
using namespace zelk::host;

namespace {

constexpr Subcommand kSubcommands[] = {
    {"download", RunDownload, true, true},
    {"upload", RunUpload, true, true},
};

const Subcommand* FindSubcommand(const std::string& name) {
  for (const auto& c : kSubcommands)
    if (name == c.name) return &c;
  return nullptr;
}

int Usage(const std::string& error) {
  if (!error.empty()) std::cerr << error << "\n";
  std::cerr << UsageText();
  return kExitUsage;
}

int Run(const Subcommand& command, HostSession& s) {
  Options& o = s.options;
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(o.doorDir, ec).string();
  if (!ec) o.doorDir = absolute.back() == '/' ? absolute : absolute + "/";
  if (!platform::ChangeDirectory(o.doorDir)) {
    std::cout << "zelk-session: no door directory " << o.doorDir << "\r\n";
    return kExitNotDone;
  }
  std::string error;
  if (!ReadBoardFacts(o, s.board, error)) {
    std::cout << "zelk-session: " << error << "\r\n";
    s.outcome = "not started: " + error;
    WriteSessionLog(s);
    return kExitNotDone;
  }
  platform::CatchSessionSignals();
  if (command.holdsNode) {
    platform::LockResult lock = platform::TryLockNode(s.lock, o.doorDir + "NODELOCK." + std::to_string(o.node));
    if (lock != platform::LockResult::Taken) {
      std::string line = lock == platform::LockResult::Busy
                             ? "Node " + std::to_string(o.node) + " is busy with another session, try again later"
                             : "zelk-session: cannot take the lock of node " + std::to_string(o.node);
      SayWhy(s, line);
      s.outcome = lock == platform::LockResult::Busy ? "refused: node busy" : "refused: no node lock";
      WriteSessionLog(s);
      return lock == platform::LockResult::Busy ? kExitBusy : kExitNotDone;
    }
    // For status: who holds the node, since when, which kind of session.
    platform::WriteNodeLockText(s.lock, NodeLockText(s));
  }
  if (!HoldCallerLine(s, error)) {
    std::cout << "zelk-session: " << error << "\r\n" << std::flush;
    s.outcome = "refused: " + error;
    WriteSessionLog(s);
    return kExitNotDone;
  }
  // What a session that ended without its end left pending is undone first.
  int rc = kExitDone;
  if (!command.needsCaller || SettlePendingDeliveries(s, rc)) rc = command.run(s);
  s.line.Close();
  WriteSessionLog(s);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // The sysop's looks at a board, a packet and the nodes take options of
  // their own and need no caller, node lock or door run.
  std::string word = argc > 1 ? argv[1] : "";
  if (word == "check")
    return RunBoardCheck(argc - 2, argv + 2, platform::DirectoryOf(platform::ProgramPath(argv[0])) + "/");
  if (word == "inspect") return RunPacketReport(argc - 2, argv + 2);
  if (word == "status")
    return RunStatus(argc - 2, argv + 2, platform::DirectoryOf(platform::ProgramPath(argv[0])) + "/");

  HostSession s;
  std::string error;
  switch (ParseCommandLine(argc, argv, s.options, error)) {
    case Parsed::Help:
      std::cout << UsageText();
      return kExitDone;
    case Parsed::Version:
      std::cout << kVersionText << "\n";
      return kExitDone;
    case Parsed::Bad:
      return Usage(error);
    case Parsed::Run:
      break;
  }
  const Subcommand* command = FindSubcommand(s.options.command);
  if (!command)
    return Usage(s.options.command.empty() ? "" : "zelk-session: unknown subcommand " + ShownArgument(s.options.command));
  if (command->needsCaller && !s.options.CallerGiven())
    return Usage("zelk-session: the caller is required: -u USER -i ID -f FIRST -l LAST");
  // The default door directory: where the program lies, links not resolved.
  if (s.options.doorDir.empty())
    s.options.doorDir = platform::DirectoryOf(platform::ProgramPath(argc > 0 ? argv[0] : "zelk-session")) + "/";
  return Run(*command, s);
}
