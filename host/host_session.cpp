#include "host/host_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/text.h"
#include "extras/stacked_commands.h"
#include "hostdata/door_config.h"
#include "hostdata/mbbs_config.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/serial_line.h"
#include "session/session_context.h"
#include "session/start.h"

namespace zelk::host {
namespace {

// A DOS or native path as a native absolute one.
std::string NativeFile(const std::string& doorDir, const std::string& dosPath) {
  auto p = platform::NativePath(dosPath);
  std::string s = p ? *p : std::string();
  if (!s.empty() && s[0] != '/') s = doorDir + s;
  return s;
}

// The same for a directory, with its '/'.
std::string NativeDir(const std::string& doorDir, const std::string& dosPath) {
  std::string s = NativeFile(doorDir, dosPath);
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

}  // namespace

bool ReadBoardFacts(const Options& o, BoardFacts& facts, std::string& error) {
  hostdata::DoorConfig config;
  if (!hostdata::ReadDoorConfig(config)) {
    error = "ZELKCFG.TXT is missing or has errors";
    return false;
  }
  std::string record;
  if (!platform::ReadWholeFile(config.cfgPath + o.configName, record) || record.size() < hostdata::kMbbsConfigSize) {
    error = "cannot read the MBBS configuration " + config.cfgPath + o.configName + " (see -c)";
    return false;
  }
  auto board = std::make_unique<hostdata::MbbsConfig>();
  std::copy_n(record.begin(), hostdata::kMbbsConfigSize, board->raw.begin());
  if (board->NodeNumber() != o.node) {
    error = o.configName + " is the configuration of node " + std::to_string(board->NodeNumber()) + ", not of node " +
            std::to_string(o.node) + " (see -c and -n)";
    return false;
  }
  hostdata::ExpandNodeMarkers(*board);
  // The HOLD directory through the door's own code, with the door's context.
  session::ctx.node = static_cast<uint8_t>(o.node);
  session::ctx.board = std::move(board);
  facts.qwkId = config.qwkId;
  facts.qwkDir = NativeDir(o.doorDir, session::QwkDirOf(config.workPath, o.node));
  facts.repDir = NativeDir(o.doorDir, session::RepDirOf(config.workPath, o.node));
  facts.localDir = NativeDir(o.doorDir, session::ctx.board->LocalTransferDir());
  facts.localPacket = NativeFile(o.doorDir, session::ctx.board->LocalTransferDir() + config.qwkId + ".QWK");
  facts.localReply = NativeFile(o.doorDir, session::ctx.board->LocalTransferDir() + config.qwkId + ".REP");
  facts.holdDir = NativeDir(o.doorDir, extras::HoldDir());
  facts.scratch = NativeDir(o.doorDir, config.workPath + "XFER" + common::LongToText(o.node) + "\\");
  if (facts.qwkDir.empty() || facts.repDir.empty() || facts.scratch.empty()) {
    error = "no valid drive in WORKPATH " + config.workPath;
    return false;
  }
  return true;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool CallerLine(HostSession& s) {
  if (!s.options.Remote()) return false;
  if (!s.lineTried) {
    s.lineTried = true;
    std::string name = platform::LineDeviceName(static_cast<uint16_t>(s.options.port));
    if (name.empty() || !platform::OpenTransferLine(s.line, name))
      std::cout << "zelk-session: cannot open the caller's line " << (name.empty() ? "(none)" : name) << "\r\n"
                << std::flush;
  }
  return s.line.IsOpen();
}

bool HoldCallerLine(HostSession& s, std::string& error) {
  if (!s.options.Remote()) return true;
  const char* env = std::getenv("ZELK_LINE");
  bool named = env && *env;
  // The default port is no choice of a line: the line must be named.
  std::string name = named || s.options.portGiven ? platform::LineDeviceName(static_cast<uint16_t>(s.options.port)) : "";
  if (name.empty()) {
    error = s.options.portGiven ? "no caller's line: ZELK_LINE is not set and -p " + std::to_string(s.options.port) +
                                      " names no serial port"
                                : "no caller's line: ZELK_LINE is not set (a device path or fd:N)";
    return false;
  }
  bool open;
  if (name.starts_with("fd:")) {
    // A descriptor handed over is used as it is, from now on.
    s.lineTried = true;
    open = platform::OpenTransferLine(s.line, name);
  } else {
    open = platform::HoldTransferLine(s.line, name);
  }
  if (!open) {
    error = "no caller's line: cannot open " + name + (named ? " (ZELK_LINE)" : " (-p " + std::to_string(s.options.port) + ")");
    return false;
  }
  return true;
}

void Say(HostSession& s, const std::string& text) {
  std::cout << text << "\r\n" << std::flush;
  if (CallerLine(s)) s.line.Write(text + "\r\n");
}

std::string TimeNow() {
  std::time_t t = std::time(nullptr);
  char buf[32] = "";
  if (const std::tm* tm = std::localtime(&t)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm);
  return buf;
}

void WriteSessionLog(const HostSession& s) {
  const Options& o = s.options;
  std::string line = s.started + " zelk-session node " + std::to_string(o.node) + " " + o.command + " " + o.first +
                     " " + o.last + " (user " + std::to_string(o.user) + ", id " + std::to_string(o.id) + ", " +
                     (o.Remote() ? "remote" : "console") + "): " + s.outcome;
  std::cerr << line << "\n" << std::flush;
  std::ofstream log(o.doorDir + "SESSIONS.LOG", std::ios::app | std::ios::binary);
  if (log) log << line << "\r\n";
}

}  // namespace zelk::host
