/*
 * Gathers what a session needs to know of the board, handles the caller's line and writes the
 * session's messages and log line. ReadBoardFacts comes first: it loads the two configurations,
 * fills the door's global context and derives the native directories from them. HoldCallerLine
 * then checks a remote caller's line, and later output goes through Say, which opens the line on
 * first use by way of CallerLine. Outcome and told collect in the HostSession until
 * WriteSessionLog puts them into one line at the end.
 */
#include "host/host_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/text.h"
#include "extras/stacked_commands.h"
#include "hostdata/door_config.h"
#include "hostdata/mbbs_config.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/serial_line.h"
#include "session/session_context.h"
#include "session/start.h"

namespace zelk::host {
namespace {

// A DOS or native path as a native absolute one.
std::string NativeFile(const std::string& doorDir, const std::string& dosPath) {
  // A path that cannot be translated gives an empty string, and it stays empty: doorDir is put
  // only before a relative path that has some text.
  auto p = platform::NativePath(dosPath);
  std::string s = p ? *p : std::string();
  if (!s.empty() && s[0] != '/') s = doorDir + s;
  return s;
}

// The same for a directory, with its '/'.
std::string NativeDir(const std::string& doorDir, const std::string& dosPath) {
  std::string s = NativeFile(doorDir, dosPath);
  // An empty result gets no '/', or a path that failed to translate would become the root
  // directory.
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
  // A record shorter than kMbbsConfigSize is refused here because the copy below reads exactly
  // that many bytes; anything longer is cut to that size.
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
  // After the move the local board is null, so the lines below reach the record through
  // session::ctx.board.
  session::ctx.board = std::move(board);
  facts.qwkId = config.qwkId;
  facts.qwkDir = NativeDir(o.doorDir, session::QwkDirOf(config.workPath, o.node));
  facts.repDir = NativeDir(o.doorDir, session::RepDirOf(config.workPath, o.node));
  facts.localDir = NativeDir(o.doorDir, session::ctx.board->LocalTransferDir());
  facts.localPacket = NativeFile(o.doorDir, session::ctx.board->LocalTransferDir() + config.qwkId + ".QWK");
  facts.localReply = NativeFile(o.doorDir, session::ctx.board->LocalTransferDir() + config.qwkId + ".REP");
  facts.holdDir = NativeDir(o.doorDir, extras::HoldDir());
  // RunDownload empties this directory and removes it with all its content, so it must stay apart
  // from the door's own directories. The node in the name keeps sessions of different nodes apart.
  facts.scratch = NativeDir(o.doorDir, config.workPath + "XFER" + common::LongToText(o.node) + "\\");
  // All three are built from WORKPATH, so an empty one means that WORKPATH did not give a native
  // path.
  if (facts.qwkDir.empty() || facts.repDir.empty() || facts.scratch.empty()) {
    error = "no valid drive in WORKPATH " + config.workPath;
    return false;
  }
  return true;
}

// A directory that is missing or cannot be read gives an empty list, not an error, and
// subdirectories are left out. The names are collected before they are returned, so a caller may
// move or remove the files while going through them.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  // A directory is read in no particular order; sorting gives packing and moving a stable one.
  std::sort(names.begin(), names.end());
  return names;
}

bool CallerLine(HostSession& s) {
  if (!s.options.Remote()) return false;
  if (!s.lineTried) {
    // Set before the attempt, so a line that fails to open is tried and reported once, not at
    // every Say.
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
  // A ZELK_LINE that is set but empty counts as not set.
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
    // lineTried stays false for a device, so the first CallerLine still opens the line for use.
    // With "fd:3" the line is already open by then and must not be opened a second time.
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
  // The line is raw, so the text carries its own carriage return and line feed.
  if (CallerLine(s)) s.line.Write(text + "\r\n");
}

std::string TimeNow() {
  std::time_t t = std::time(nullptr);
  char buf[32] = "";
  if (const std::tm* tm = std::localtime(&t)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm);
  return buf;
}

void SayWhy(HostSession& s, const std::string& text) {
  Say(s, text);
  // Only the last such text is kept for the log.
  s.told = text;
}

namespace {

// A word of the caller's address fit for one line of a log: no blanks or
// control characters (a name the caller's resolver chose), and short.
std::string Word(const std::string& text) {
  // Unfit characters are dropped, not replaced: "a b" becomes "ab". The casts matter where char is
  // signed, as bytes from 128 up would otherwise be negative; with them they are above 126 and
  // dropped like the rest.
  std::string out;
  for (char c : text)
    if (out.size() < 64 && static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 127) out += c;
  return out;
}

std::string EnvWord(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and one with no usable character both give "", so CallerAddress goes on to
  // its next source.
  return v ? Word(v) : "";
}

std::string AddressAndPort(const std::string& address, const std::string& port) {
  if (address.empty()) return "";
  if (port.empty()) return address;
  // An IPv6 address has colons of its own, so brackets keep the port apart: "a::b" with port "23"
  // gives "[a::b]:23".
  return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + port;
}

// Control characters of a name or a reason would break the log's lines.
std::string OneLine(std::string text) {
  // Each such character becomes one '?', so the length stays the same; bytes from 128 up are kept,
  // as names may hold them.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == 127) c = '?';
  return text;
}

}  // namespace

std::string CallerAddress() {
  // The wrapper's own word first (telnetd hands it over as an argument),
  // then socat, systemd's Accept=yes and sshd.
  if (std::string a = EnvWord("ZELK_PEER"); !a.empty()) return a;
  // Sources are tried in order and the first one with an address wins; a missing port still leaves
  // the address alone as the answer.
  if (std::string a = EnvWord("SOCAT_PEERADDR"); !a.empty()) return AddressAndPort(a, EnvWord("SOCAT_PEERPORT"));
  if (std::string a = EnvWord("REMOTE_ADDR"); !a.empty()) return AddressAndPort(a, EnvWord("REMOTE_PORT"));
  // "ADDRESS PORT LOCALADDRESS LOCALPORT", "ADDRESS PORT LOCALPORT".
  for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT"}) {
    const char* v = std::getenv(name);
    // A stream cannot be built from a null pointer, so an unset variable is read as empty text.
    std::istringstream words(v ? v : "");
    std::string address, port;
    // In both forms the first two words are the caller's address and port. With fewer than two
    // words the next variable is tried.
    if (words >> address >> port) return AddressAndPort(Word(address), Word(port));
  }
  return "";
}

std::string SessionLogLine(const HostSession& s) {
  const Options& o = s.options;
  // The steady clock is not moved when the system time is set, so the duration stays right. Parts
  // of a second are cut off: 59.9 becomes 59.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - s.begun).count();
  std::string where = o.Remote() ? "remote" : "console";
  if (o.Remote()) {
    std::string peer = CallerAddress();
    if (!peer.empty()) where += " from " + peer;
  }
  std::string line = TimeNow() + " zelk-session node " + std::to_string(o.node) + " " + o.command + " " + o.first +
                     " " + o.last + " (user " + std::to_string(o.user) + ", id " + std::to_string(o.id) + ", " +
                     where + ", pid " + std::to_string(platform::ProcessId()) + ", " + std::to_string(seconds) +
                     " s): " + s.outcome;
  if (!s.told.empty()) line += "; the caller was told \"" + s.told + "\"";
  // Applied to the finished line, so names, outcome and the told text are all covered at once.
  return OneLine(line);
}

void WriteSessionLog(const HostSession& s) {
  const std::string line = SessionLogLine(s);
  std::cerr << line << "\n" << std::flush;
  // One write in append mode: lines of sessions that end at the same time
  // do not mix.
  std::ofstream log(s.options.doorDir + "SESSIONS.LOG", std::ios::app | std::ios::binary);
  // If the log cannot be opened, the line on standard error is the only record and the session's
  // exit status does not change.
  if (log) log << line + "\r\n" << std::flush;
}

}  // namespace zelk::host
