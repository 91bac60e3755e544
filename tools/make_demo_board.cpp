// Writes a small, believable board for the demo: a door directory with
// ZELKCFG.TXT, the node's MBBS configuration, users, a returning caller, six
// conferences of different kinds with messages, replies, private mail and
// long names, and the board's welcome, news and goodbye screens.
//
//   make_demo_board DIRECTORY ZELK-PROGRAM
//
// The board goes into a new directory below DIRECTORY; the tool prints
// shell assignments that tell where it is and how to start a run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_demo_board DIRECTORY ZELK-PROGRAM\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  setenv("TMPDIR", std::filesystem::absolute(argv[1]).c_str(), 1);
  // The board stays when the tool ends: it is the demo.
  Board& b = *new Board;
  InitBoard(b);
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
  InstallProgram(b, std::filesystem::absolute(argv[2]).string());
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
      f.description = description;
      f.uploaded = when;
      files.push_back(f);
    };
    add("OFFREAD.ZIP", 0, 182344, "An offline QWK reader for DOS", Day(2, 1, 10));
    add("QWKDOC.ZIP", 2, 20480, "All about the QWK packet format", Day(5, 2, 11));
    add("FJORDMAP.ZIP", 1, 65536, "Map of the fjord, hand drawn", Day(10, 3, 12));
    add("UNZIP.EXE", 1, 98304, "Unpacks ZIP archives", Day(12, 3, 9));
    TestFile privateFile = FileNamed("FOROLA.TXT", 1, 1200);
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
  std::printf("DEMO_DOOR='%s'\n", b.doorDir.c_str());
  std::printf("DEMO_QWK='%s'\n", b.QwkDir().c_str());
  std::printf("DEMO_QWKID='%s'\n", b.config.qwkId.c_str());
  std::printf("DEMO_LOCAL='%s'\n", b.localDir.c_str());
  std::printf("DEMO_CONFIG='%s'\n", b.configFileName.c_str());
  std::printf("DEMO_ARGS='");
  for (const std::string& a : RunArguments(b, "QWK", caller)) std::printf(" %s", a.c_str());
  std::printf("'\n");
  return 0;
}
