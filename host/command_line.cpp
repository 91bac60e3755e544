/*
 * Turns the arguments of zelk-session into an Options record and supplies the usage text.
 * ParseCommandLine takes the first argument as the command and the rest as single-letter options,
 * checking each value before it is stored. It prints nothing: the outcome is its return value,
 * with a message in error for a refused argument. Arguments quoted in those messages go through
 * ShownArgument, so that they stay on one line.
 */
#include "host/command_line.h"

#include <charconv>
#include <string_view>

namespace zelk::host {
namespace {

// Takes the whole text or nothing: an empty text, 12x, a leading space or plus sign, and a number
// too large for long are all refused. out changes only on success.
bool Number(std::string_view text, long low, long high, long& out) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  out = v;
  return true;
}

// The bytes are taken as unsigned on purpose: as signed char, those from 0x80 up could be
// negative, fall below 0x20 and make accented names fail.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string ShownArgument(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // The high four bits pick the first digit and the low four the second, so the escape
      // character, byte 27, is shown as \x1B.
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The ranges and defaults in the text are typed by hand, apart from the configuration name. A
// changed limit in ParseCommandLine has to be changed here too.
std::string UsageText() {
  return "Usage: zelk-session download|upload [options]\n"
         "       zelk-session check [-d DIR] [-c FILE] [-n NODE] [-u USER]\n"
         "       zelk-session inspect PACKET\n"
         "       zelk-session status [-d DIR] [-n NODE]...\n"
         "Does for one caller on one node what the board's script does around ZELK:\n"
         "download runs the door, packs the packet with the caller's archiver and\n"
         "sends it (or leaves it in the local transfer directory), then the files\n"
         "ordered into HOLD; upload takes the caller's reply packet, checks and\n"
         "unpacks it and runs the door's upload run. check reads the board as the\n"
         "door would and lists every problem with its fix; inspect lists the\n"
         "messages of a QWK or REP packet and what is wrong with its structure;\n"
         "status lists the nodes: idle, or busy with which caller since when.\n"
         "\n"
         "The caller (required):\n"
         "  -u USER     the caller's record number in users.dat (0 to 30000)\n"
         "  -i ID       the caller's permanent id\n"
         "  -f FIRST    the caller's first name\n"
         "  -l LAST     the caller's last name\n"
         "Other options:\n"
         "  -d DIR      the door directory (default: the program's directory)\n"
         "  -c FILE     the node's MBBS configuration file in CFGPATH (default " +
         std::string(kDefaultConfigName) + ")\n"
         "  -n NODE     node number (default 1)\n"
         "  -t L|R      console (L) or remote (R) caller (default L)\n"
         "  -s SPEED    connection speed (default 38400)\n"
         "  -p PORT     serial port base address (default 1016 = 3F8h)\n"
         "  -q IRQ      serial port interrupt line (default 4)\n"
         "  -w SECONDS  give a transfer up after this long (default 600)\n"
         "  --help      this text       --version   the program's version\n"
         "\n"
         "A remote caller's line is ZELK_LINE (a device path or fd:N), as for ZELK;\n"
         "without it, the serial port of a -p given. A remote session without a\n"
         "line is refused before the door runs.\n"
         "Exit status: 0 done, 1 not done (the caller was told why), 2 usage,\n"
         "3 the node is busy with another session.\n";
}

// Reads from left to right and stops at the first argument it refuses. Options before that one
// have already been stored in o, so its contents are usable only when the result is Run.
Parsed ParseCommandLine(int argc, char** argv, Options& o, std::string& error) {
  error.clear();
  // No command at all is Bad with an empty error, so the caller cannot count on a message being
  // there.
  if (argc < 2) return Parsed::Bad;
  std::string first = argv[1];
  if (first == "--help" || first == "-h") return Parsed::Help;
  if (first == "--version") return Parsed::Version;
  // Stored without a check, so a misspelt command is not noticed here.
  o.command = first;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // Seen only where an option may start. In -f --help the word is consumed as the value of -f
    // and becomes the first name.
    if (arg == "--help") return Parsed::Help;
    if (arg == "--version") return Parsed::Version;
    if (arg.size() < 2 || arg[0] != '-') {
      error = "zelk-session: unexpected argument " + ShownArgument(arg);
      return Parsed::Bad;
    }
    char opt = arg[1];
    // The letters here and the cases of the switch must be kept in step: a new option needs both.
    if (std::string_view("dcnuifltspqw").find(opt) == std::string_view::npos) {
      error = "zelk-session: unknown option " + ShownArgument(arg);
      return Parsed::Bad;
    }
    std::string value;
    // Both -n5 and -n 5 are accepted. In the second form the next argument is taken even if it
    // starts with a dash, so -n -5 gets as far as the range check and fails there.
    if (arg.size() > 2) {
      value = arg.substr(2);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      error = "zelk-session: option -" + std::string(1, opt) + " needs a value";
      return Parsed::Bad;
    }
    long n = 0;
    // Leaves the result in n and, on failure, the message in error, so a numeric case has only to
    // return Bad or store n.
    auto number = [&](long low, long high) {
      if (Number(value, low, high, n)) return true;
      error = "zelk-session: bad value for -" + std::string(1, opt) + ": " + ShownArgument(value);
      return false;
    };
    // Names and paths go into the door's parameters, the log and the
    // console: a control character in them would make lines of its own.
    if (std::string_view("cdfl").find(opt) != std::string_view::npos && HasControlCharacter(value)) {
      error = "zelk-session: -" + std::string(1, opt) + " holds a control character";
      return Parsed::Bad;
    }
    switch (opt) {
      // Ends the directory in a slash so that names can be put right after it: /srv/door becomes
      // /srv/door/. An empty value stays empty instead of turning into the root directory.
      case 'd': o.doorDir = value.empty() || value.back() == '/' ? value : value + "/"; break;
      case 'c': o.configName = value; break;
      case 'n': if (!number(0, 200)) return Parsed::Bad; o.node = static_cast<int>(n); break;
      case 'u': if (!number(0, 30000)) return Parsed::Bad; o.user = static_cast<int>(n); break;
      case 'i': if (!number(0, 2147483646)) return Parsed::Bad; o.id = n; break;
      // The flag tells an empty name that was given from one that was left out, which the text
      // alone could not.
      case 'f': o.first = value; o.firstGiven = true; break;
      case 'l': o.last = value; o.lastGiven = true; break;
      case 't':
        if (value != "L" && value != "l" && value != "R" && value != "r") {
          error = "zelk-session: -t takes L or R";
          return Parsed::Bad;
        }
        // Lower case is accepted but stored as a capital, so later code has just L and R to
        // compare with.
        o.type = value == "R" || value == "r" ? 'R' : 'L';
        break;
      case 's': if (!number(0, 2147483646)) return Parsed::Bad; o.speed = n; break;
      // The flag is needed because the port has a default: it shows whether the user asked for a
      // serial port, even when the value typed equals the default.
      case 'p': if (!number(0, 65535)) return Parsed::Bad; o.port = n; o.portGiven = true; break;
      case 'q': if (!number(0, 255)) return Parsed::Bad; o.irq = n; break;
      // Starts at 1, so a transfer cannot be given a limit of zero seconds; the upper end is one
      // day.
      case 'w': if (!number(1, 86400)) return Parsed::Bad; o.waitSeconds = static_cast<int>(n); break;
      default:
        error = "zelk-session: unknown option " + ShownArgument(arg);
        return Parsed::Bad;
    }
  }
  return Parsed::Run;
}

}  // namespace zelk::host
