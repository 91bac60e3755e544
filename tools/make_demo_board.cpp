// Writes a small, believable board for the demo: a door directory with
// ZELKCFG.TXT, the node's MBBS configuration, users, a returning caller, six
// conferences of different kinds with messages, replies, private mail and
// long names, and the board's welcome, news and goodbye screens. Installed
// as zelk-demo-board, it gives a sysop without a board one to run SETUP and
// whole sessions against.
//
//   make_demo_board [--native] DIRECTORY [ZELK-PROGRAM]
//
// The board goes into a new directory below DIRECTORY. Its paths are DOS
// paths on drive D:, mapped to that directory by ZELK_DRIVE_D, so that they
// fit the 60-character fields of the MBBS configuration record (and SETUP's
// 30-character path answer) wherever the board lies; with --native they are
// host paths, and a path that does not fit its field stops the tool with the
// field named. ZELK-PROGRAM is the door (default: zelk beside this program);
// setup and zelk-session beside it are linked into the door directory too,
// SE.DAT, SN.DAT and USER.DOC beside this program copied there. The tool
// prints shell assignments that tell where the board is and how to start a
// run, and comment lines with the next steps.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hostdata/mbbs_config.h"
#include "platform/paths.h"

#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_file_base.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

enum User : int16_t { kSysop = 0, kOla = 1, kIngrid = 2, kPer = 3, kBartholomew = 4, kSolveig = 5 };

common::Stamp Day(int day, int hour, int minute) {
  return {static_cast<uint8_t>(126), 11, static_cast<uint8_t>(day), static_cast<uint8_t>(hour),
          static_cast<uint8_t>(minute), 0};
}

BulkMessage Message(int16_t from, int16_t to, const std::string& subject, std::vector<std::string> lines,
                    common::Stamp when, int16_t replyTo = -1, uint8_t privacy = 0) {
  BulkMessage m;
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.lines = std::move(lines);
  m.written = when;
  m.replyTo = replyTo;
  m.privacy = privacy;
  return m;
}

void WriteMain(const Board& b) {
  ConferenceWriter w;
  OpenConference(w, b, 0);
  uint16_t welcome = AddMessage(w, Message(kSysop, -1, "Welcome to Fjordheim BBS",
                                           {"Welcome, everyone, to the new offline mail door.", "",
                                            "Fetch your mail as a QWK packet, read it at leisure and send",
                                            "your answers back as a REP packet. Commands go to ZELK.", "",
                                            "Kari (your SysOp)"},
                                           Day(2, 9, 15)));
  uint16_t q = AddMessage(w, Message(kPer, -1, "Which offline reader?",
                                     {"What do you all use for reading the packets?",
                                      "I have tried a couple but none of them feels right yet."},
                                     Day(3, 20, 41), static_cast<int16_t>(welcome)));
  AddMessage(w, Message(kIngrid, kPer, "Re: Which offline reader?",
                        {"Any reader that knows the QWK format will do. The index", "files make opening the packet quick."},
                        Day(3, 22, 5), static_cast<int16_t>(q)));
  AddMessage(w, Message(kOla, kPer, "Re: Which offline reader?", {"I use whatever runs on my old laptop :-)"},
                        Day(4, 7, 30), static_cast<int16_t>(q)));
  for (int i = 0; i < 12; ++i) {
    std::vector<std::string> lines = {"Message " + std::to_string(i + 1) + " of the weekly chatter.",
                                      "The weather at the fjord: " + std::string(i % 2 ? "rain" : "sun") + ".", "",
                                      "See you all at the meeting on Thursday."};
    AddMessage(w, Message(static_cast<int16_t>(kIngrid + i % 3), -1, "Weekly chatter " + std::to_string(i + 1), lines,
                          Day(5 + i % 10, 12, i)));
  }
  AddMessage(w, Message(kBartholomew, -1, "A subject that is far too long for the header",
                        {"\x1E" "Bartholomew Fitzgerald-Wainwright of Upper Fjordheim",
                         "Long names and long subjects travel as kludge lines."},
                        Day(16, 18, 0)));
  AddMessage(w, Message(kIngrid, kOla, "Dinner on Friday?", {"Ola, are you coming on Friday?", "Ingrid"}, Day(17, 10, 2)));
  CloseConference(w);
}

void WriteMail(const Board& b) {
  ConferenceWriter w;
  OpenConference(w, b, 1);
  uint16_t m1 = AddMessage(w, Message(kSolveig, kOla, "Your order", {"The books you ordered have arrived.", "Solveig"},
                                      Day(10, 14, 0), -1, 2));
  AddMessage(w, Message(kOla, kSolveig, "Re: Your order", {"Thanks, I will pick them up on Monday."}, Day(10, 18, 30),
                        static_cast<int16_t>(m1), 2));
  AddMessage(w, Message(kPer, kIngrid, "Private to Ingrid", {"Ola does not see this one."}, Day(11, 9, 0), -1, 2));
  AddMessage(w, Message(kSysop, kOla, "Your account", {"Your upload ratio is fine. Keep it up!", "Kari"}, Day(12, 8, 45),
                        -1, 2));
  CloseConference(w);
}

void WriteNordic(const Board& b) {
  ConferenceWriter w;
  OpenConference(w, b, 2);
  uint16_t first = AddMessage(w, Message(kIngrid, -1, "Bl\x86\x62\x91rsyltet\x94y",
                                         {"Hvem har den beste oppskriften p\x86 bl\x86\x62\x91rsyltet\x94y?",
                                          "Jeg bruker litt mindre sukker enn mormor gjorde."},
                                         Day(6, 16, 20)));
  AddMessage(w, Message(kPer, kIngrid, "Re: Bl\x86\x62\x91rsyltet\x94y",
                        {"Mormors oppskrift er best, s\x9B" "kert eller ikke!", "Hilsen Per fra \x8F" "lesund"},
                        Day(6, 19, 0), static_cast<int16_t>(first)));
  for (int i = 0; i < 8; ++i)
    AddMessage(w, Message(static_cast<int16_t>(kPer + i % 2), -1, "Turforslag " + std::to_string(i + 1),
                          {"Forslag til helgetur nummer " + std::to_string(i + 1) + ": opp til varden og ned igjen.",
                           "Ta med niste og varme kl\x91r."},
                          Day(8 + i, 7, 10)));
  CloseConference(w);
}

void WriteAliases(const Board& b) {
  ConferenceWriter w;
  OpenConference(w, b, 3);
  uint16_t riddle = AddMessage(w, Message(kPer, -1, "Riddle of the week", {"What has keys but opens no doors?"},
                                          Day(9, 21, 0)));
  AddMessage(w, Message(kOla, kPer, "Re: Riddle of the week", {"A keyboard! Too easy."}, Day(9, 21, 30),
                        static_cast<int16_t>(riddle)));
  AddMessage(w, Message(kSolveig, -1, "Masks on", {"Here everybody goes by an alias."}, Day(13, 23, 59)));
  CloseConference(w);
}

void WriteSysop(const Board& b) {
  ConferenceWriter w;
  OpenConference(w, b, 4);
  AddMessage(w, Message(kSysop, -1, "Backup schedule", {"Backups run nightly at 03:00."}, Day(1, 3, 0)));
  CloseConference(w);
}

// Where a path the board's files use must fit: the field's name and width.
bool Fits(const std::string& what, const std::string& value, size_t width) {
  if (value.size() <= width) return true;
  std::fprintf(stderr,
               "make_demo_board: %s would be %s, %zu characters, but its field holds %zu: it would be cut.\n"
               "Make the board under a shorter directory, or leave out --native (paths on a mapped drive D:).\n",
               what.c_str(), value.c_str(), value.size(), width);
  return false;
}

// A path of the board as the board's files hold it: the host path, or the
// path on drive D: mapped to the board's root.
std::string BoardPath(const Board& b, bool native, const std::string& host) {
  if (native) return host;
  std::string dos = "D:\\" + host.substr(b.root.path.size() + 1);
  for (char& c : dos)
    if (c == '/') c = '\\';
  return dos;
}

// The uploaded files' place, as the file base holds it.
std::string UploadPath(const Board& b, bool native, const std::string& name) {
  return BoardPath(b, native, b.root.path + "/upload/" + name);
}

constexpr const char* kLongestFileName = "FJORDMAP.ZIP";

// The paths of the door's configuration and of the node's MBBS record.
bool SetBoardPaths(Board& b, bool native) {
  auto path = [&](const std::string& host) { return BoardPath(b, native, host); };
  hostdata::DoorConfig& c = b.config;
  c.cfgPath = path(b.cfgDir);
  c.objectPath = path(b.objectDir);
  c.workPath = path(b.workDir);
  for (const auto& [key, value] : {std::pair{"CFGPATH", c.cfgPath}, std::pair{"OBJECTPATH", c.objectPath},
                                   std::pair{"WORKPATH", c.workPath}})
    if (!Fits(std::string(key) + ": of ZELKCFG.TXT", value, 52)) return false;
  namespace m = hostdata::mbbs;
  const struct {
    size_t offset;
    const char* what;
    std::string value;
  } fields[] = {{m::kDataPath, "the MBBS data path", path(b.dataDir)},
                {m::kBulletinDir1, "the first bulletin directory", path(b.root.path + "/bull1/")},
                {m::kUploadDir, "the upload directory", path(b.root.path + "/upload/")},
                {m::kBulletinDir2, "the second bulletin directory", path(b.root.path + "/bull2/")},
                {m::kNodeText585, "the node text", path(b.root.path + "/node%.txt")},
                {m::kActivityLog, "the activity log", path(b.dataDir + "ACTIV%.LOG")},
                {m::kAuditTrail, "the audit trail", path(b.dataDir + "AUDIT.DAT")},
                {m::kNodeStatus, "the node status file", path(b.dataDir + "NODES.DAT")},
                {m::kHoldDir, "the HOLD directory", path(b.root.path + "/hold%/")},
                {m::kLocalTransfer, "the local transfer directory", path(b.localDir)}};
  for (const auto& f : fields) {
    if (!Fits(std::string(f.what) + " (offset " + std::to_string(f.offset) + " of the MBBS configuration record)",
              f.value, 60))
      return false;
    b.mbbs.SetText(f.offset, 60, f.value);
  }
  return Fits("the path of a file in the file base", UploadPath(b, native, kLongestFileName), 60);
}

// What SETUP looks for on a board: BBS.EXE and a BBSTXT file beside it, a
// help list in the second bulletin directory.
void WriteSetupFiles(const Board& b) {
  WriteFile(b.cfgDir + "BBS.EXE", "MZ");
  WriteFile(b.cfgDir + "BBSTXT.ENG",
            "720 Files\r\n723 Reserved7\r\n724 Reserved8\r\n725 Reserved9\r\n726 Reserved10\r\n727 Mail\r\n");
  WriteFile(b.root.path + "/bull2/HLPL.ENG", "MBBS: the board\r\nFILES: the file areas\r\n");
}

// The other programs beside the door, and the shipped files SETUP needs
// beside this tool, go into the door directory.
void InstallCompanions(const Board& b, const std::filesystem::path& zelk, const std::filesystem::path& self) {
  std::error_code ec;
  for (const char* name : {"setup", "zelk-session"}) {
    std::filesystem::path program = zelk.parent_path() / name;
    if (std::filesystem::exists(program, ec)) InstallProgram(b, program.string(), name);
  }
  for (const char* name : {"SE.DAT", "SN.DAT", "USER.DOC"}) {
    std::filesystem::path shipped = self.parent_path() / name;
    if (std::filesystem::exists(shipped, ec)) std::filesystem::copy_file(shipped, b.Door(name), ec);
  }
}

int Usage(std::FILE* out, int status) {
  std::fprintf(out,
               "usage: make_demo_board [--native] DIRECTORY [ZELK-PROGRAM]\n"
               "Makes a small demo board in a new directory below DIRECTORY and prints where it is.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool native = false;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return Usage(stdout, 0);
  if (!args.empty() && args[0] == "--native") {
    native = true;
    args.erase(args.begin());
  }
  if (args.empty() || args.size() > 2) return Usage(stderr, 2);
  std::filesystem::path self = std::filesystem::absolute(platform::ProgramPath(argv[0]));
  std::filesystem::path zelk =
      args.size() == 2 ? std::filesystem::absolute(args[1]) : self.parent_path() / "zelk";
  if (!std::filesystem::exists(zelk)) {
    std::fprintf(stderr, "make_demo_board: the door program %s is not there; name it as the second argument\n",
                 zelk.c_str());
    return 2;
  }
  std::filesystem::create_directories(args[0]);
  setenv("TMPDIR", std::filesystem::absolute(args[0]).c_str(), 1);
  // A board that cannot be made goes again with its temporary directory.
  Board b;
  InitBoard(b);
  if (!SetBoardPaths(b, native)) return 1;
  // The tool's own file access goes through the drive as the door's does.
  if (!native) setenv("ZELK_DRIVE_D", b.root.path.c_str(), 1);
  b.config.qwkId = "FJORDHM";
  b.config.postConference = 5;
  b.config.limits[hostdata::kLimitGrab] = 5000000;

  namespace m = hostdata::mbbs;
  b.mbbs.Set16(m::kConferenceCount, 6);
  const char* names[] = {"MAIN", "MAIL", "NORDIC", "ALIASES", "SYSOP", "ZELK"};
  const uint8_t flags[] = {0x08 | 0x40, 0x04 | 0x08, 0x08, 0x10, 0x00, 0x80};
  for (int c = 0; c < 6; ++c) {
    b.mbbs.SetConferenceName(c, names[c]);
    b.mbbs.SetConferenceFlags(c, flags[c]);
    b.mbbs.SetNewMemberCount(c, 50);
  }
  b.mbbs.Set16(m::kHighestFileDir, 2);
  b.mbbs.SetFileDirName(2, "Offline readers");
  WriteDoorConfig(b);
  WriteMbbsConfig(b);
  InstallProgram(b, zelk.string());
  InstallCompanions(b, zelk, self);
  WriteSetupFiles(b);
  for (int c = 0; c < 6; ++c)
    for (const char* f : {"MINDEX.0", "MESSAGE.0", "MTEXT.0"}) WriteFile(b.Data(f + std::to_string(c)), "");
  WriteFile(b.Data("ACTIV1.LOG"), "");
  WriteFile(b.Data("AUDIT.DAT"), "");
  WriteFile(b.Door("ZELKUSER.DAT"), "");
  WriteFile(b.Door("ZELKUSER.IDX"), "");

  struct Person {
    const char* name;
    const char* alias;
  } people[] = {{"KARI NORDBY", "THE SYSOP"},
                {"OLA NORDMANN", "FJORDFOX"},
                {"INGRID BERG", "BLUEBERRY"},
                {"PER HANSEN", "RIDDLER"},
                {"BARTHOLOMEW FITZGERALD-WAINWR", "BART"},
                {"SOLVEIG LIE", "BOOKWORM"}};
  for (int16_t u = 0; u < 6; ++u) {
    hostdata::UserRecord user = BulkUser(people[u].name);
    user.SetAlias(people[u].alias);
    user.SetColorOn(1);
    user.SetLocation("Fjordheim");
    for (int c = 0; c < 6; ++c)
      if (c != 4 || u == kSysop) Join(user, c, 0, u == kSysop ? 0x3F : 0x0B);
    if (u == kOla) {
      user.SetLastRead(0, 4);                      // has read the first messages of MAIN
      user.SetLastRead(3, hostdata::kNotMember);   // may join ALIASES, has not
      user.SetOwnMessages(0);
    }
    PutUser(b, u, user);
  }
  AddDoorUser(b, BulkDoorUser(b, 1001));

  WriteMain(b);
  WriteMail(b);
  WriteNordic(b);
  WriteAliases(b);
  WriteSysop(b);

  // A small file base: readers and tools in two directories, one file
  // uploaded for OLA privately.
  {
    std::vector<TestFile> files;
    auto add = [&](const char* name, int16_t dir, int32_t size, const char* description, common::Stamp when) {
      TestFile f = FileNamed(name, dir, size);
      f.path = UploadPath(b, native, name);
      f.description = description;
      f.uploaded = when;
      files.push_back(f);
    };
    add("OFFREAD.ZIP", 0, 182344, "An offline QWK reader for DOS", Day(2, 1, 10));
    add("QWKDOC.ZIP", 2, 20480, "All about the QWK packet format", Day(5, 2, 11));
    add("FJORDMAP.ZIP", 1, 65536, "Map of the fjord, hand drawn", Day(10, 3, 12));
    add("UNZIP.EXE", 1, 98304, "Unpacks ZIP archives", Day(12, 3, 9));
    TestFile privateFile = FileNamed("FOROLA.TXT", 1, 1200);
    privateFile.path = UploadPath(b, native, privateFile.name);
    privateFile.description = "Notes from Kari, for Ola only";
    privateFile.receiver = kOla;
    privateFile.uploaded = Day(13, 3, 8);
    files.push_back(privateFile);
    std::vector<extras::FileRecord> records;
    for (const TestFile& f : files) {
      PutUploadedFile(b, f.name, static_cast<size_t>(f.size));
      records.push_back(MakeFileRecord(b, f));
    }
    WriteFileBase(b, records);
  }

  WriteFile(b.Door("ZELKNEWS.TXT"), "Fjordheim BBS news\r\n\r\nThe offline mail door is open for everyone.\r\n");
  WriteFile(b.root.path + "/bull2/BULL0", "Welcome to Fjordheim BBS!\r\n\r\nMind the fjord, and be kind.\r\n");
  WriteFile(b.root.path + "/bull2/POSTLOG", "Thank you for calling Fjordheim BBS. Ha det bra!\r\n");
  WriteFile(b.root.path + "/bull1/BULL1", "Bulletin 1: rules of the board.\r\n");

  Caller caller;  // user 1, OLA NORDMANN, door user 1001, local
  std::printf("DEMO_ROOT='%s'\n", b.root.path.c_str());
  std::printf("DEMO_DRIVE_D='%s'\n", native ? "" : b.root.path.c_str());
  std::printf("DEMO_DOOR='%s'\n", b.doorDir.c_str());
  std::printf("DEMO_QWK='%s'\n", b.QwkDir().c_str());
  std::printf("DEMO_QWKID='%s'\n", b.config.qwkId.c_str());
  std::printf("DEMO_LOCAL='%s'\n", b.localDir.c_str());
  std::printf("DEMO_CONFIG='%s'\n", b.configFileName.c_str());
  std::printf("DEMO_ARGS='");
  for (const std::string& a : RunArguments(b, "QWK", caller)) std::printf(" %s", a.c_str());
  std::printf("'\n");
  std::string assignment = "ZELK_DRIVE_D='" + b.root.path + "'";
  std::string drive = native ? "" : assignment + " ";
  std::printf("# The demo board is in %s, its door directory %s.\n", b.root.path.c_str(), b.doorDir.c_str());
  if (!native)
    std::printf("# Its paths lie on drive D:; every program run on it needs ZELK_DRIVE_D set:\n#   export %s\n",
                assignment.c_str());
  std::printf("# Look at it as the door would:\n#   %s%szelk-session check -c %s -n 1 -u 1\n", drive.c_str(),
              b.doorDir.c_str(), b.configFileName.c_str());
  std::printf("# Play a caller's download (the packet goes to %s):\n"
              "#   %s%szelk-session download -c %s -n 1 -u 1 -i 1001 -f OLA -l NORDMANN -t L\n",
              b.localDir.c_str(), drive.c_str(), b.doorDir.c_str(), b.configFileName.c_str());
  std::printf("# Run SETUP there (cd %s; ./setup): the MBBS config file is %s, the path to BBS.EXE %s.\n",
              b.doorDir.c_str(), b.configFileName.c_str(), b.config.cfgPath.c_str());
  // The board stays when the tool ends: it is the demo.
  b.root.path.clear();
  return 0;
}
