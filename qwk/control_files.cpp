#include "qwk/control_files.h"

#include <memory>
#include <new>
#include <vector>

#include "common/bytes.h"
#include "common/command_table.h"
#include "common/text.h"
#include "console/host_files.h"
#include "console/output.h"
#include "hostdata/conferences.h"
#include "hostdata/door_user.h"
#include "hostdata/user_base.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "session/session_context.h"

namespace zelk::qwk {

namespace {

using session::ctx;

// One standard screen: its name in the packet, its type bit, where it may
// come from and what the caller is told when none of them can be copied.
struct StandardFile {
  const char* name;
  uint8_t bit;
  const char* bulletinFile;  // in the two bulletin directories; null = none
  const char* missingText;
};

constexpr StandardFile kStandardFiles[3] = {
    {kWelcomeName, hostdata::kTypeWelcome, "BULL0", " QWK standard welcome screen file was not available, ask SysOp"},
    {kNewsName, hostdata::kTypeNews, nullptr, " QWK standard news file was not available, ask SysOp"},
    {kGoodbyeName, hostdata::kTypeGoodbye, "POSTLOG", " QWK standard log off screen file was not available, ask SysOp"},
};

bool CopyStandardFile(const StandardFile& f) {
  std::string target = ctx.qwkDir + f.name;
  if (platform::CopyFile(f.name, target)) return true;
  if (!f.bulletinFile) return false;
  if (platform::CopyFile(ctx.board->BulletinDir2() + f.bulletinFile, target)) return true;
  return platform::CopyFile(ctx.board->BulletinDir1() + f.bulletinFile, target);
}

void AddLine(std::string& out, std::string_view line) {
  out += line;
  out += "\r\n";
}

// Creates (or empties) a packet text file as a numbered file, writes the text
// and closes it; create and write failures end the run.
void WritePacketTextFile(int number, const std::string& name, const std::string& text) {
  std::string path = ctx.qwkDir + name;
  console::SetFileName(number, path);
  platform::File& file = console::HostFile(number);
  if (platform::CreateFile(file, path, platform::Deny::Write) != platform::kDosOk)
    console::FatalFileError(number, console::VerbCreate);
  console::HostFileCloser closer(number);
  if (!file.Write(text)) console::FatalFileError(number, console::VerbWrite);
}

// TOREADER.EXT: an AREA line per conference the caller may read, with "a"
// when the caller has joined it (the grab takes all its messages), then
// what may be written there: P private only, O public only, X either,
// R nothing, H under aliases. Before them, for a caller with an alias, an
// ALIAS line: the reader writes under it in alias conferences and knows
// letters to it for the caller's. Readers without QWKE ignore the file.
void WriteReaderAreas(const hostdata::UserRecord& caller, int lastConference, bool sysAdmin) {
  std::string out;
  // The record's bytes on one line, whatever they hold.
  std::string alias = caller.Alias();
  for (char& ch : alias)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  alias = common::TrimText(alias);
  if (!alias.empty()) AddLine(out, "ALIAS " + alias);
  for (int c = 0; c <= lastConference; ++c) {
    if (!(caller.Rights(c) & hostdata::kRightRead) && !sysAdmin) continue;
    const uint8_t type = ctx.board->ConferenceFlags(c);
    std::string flags;
    if (caller.LastRead(c) != hostdata::kNotMember) flags += 'a';
    if (type & hostdata::kConfMail)
      flags += 'P';
    else
      flags += (type & hostdata::kConfPrivateAllowed) ? 'X' : 'O';
    if ((type & hostdata::kConfNoEntry) || !(caller.Rights(c) & hostdata::kRightWrite)) flags += 'R';
    if (type & hostdata::kConfAlias) flags += 'H';
    AddLine(out, "AREA " + std::to_string(c) + " " + flags);
  }
  WritePacketTextFile(console::kReaderAreasFile, kReaderAreasName, out);
}

}  // namespace

uint8_t WantedFileTypes() { return ctx.doorUser ? ctx.doorUser->FileTypes() : 0; }

void WriteControlDat(uint32_t messages) {
  std::unique_ptr<hostdata::UserRecord> sysop(new (std::nothrow) hostdata::UserRecord);
  if (!sysop) console::FatalSystemError(console::kNotEnoughMemory);
  hostdata::ReadUserRecord(*ctx.board, 0, *sysop);
  const hostdata::MbbsConfig& board = *ctx.board;
  const hostdata::UserRecord& caller = *ctx.caller;

  std::string out;
  AddLine(out, board.BoardName());
  AddLine(out, sysop->Location());
  AddLine(out, "");
  AddLine(out, sysop->Name() + ", " + board.SysopStretchText());
  AddLine(out, "0," + ctx.config.qwkId);
  platform::LocalTime now = platform::Now();
  AddLine(out, common::ZeroPad(now.month, 2) + "-" + common::ZeroPad(now.day, 2) + "-" +
                   common::ZeroPad(now.year, 4) + "," + common::ZeroPad(now.hour, 2) + ":" +
                   common::ZeroPad(now.minute, 2) + ":00");
  AddLine(out, caller.Name());
  AddLine(out, "");
  AddLine(out, "0");
  AddLine(out, std::to_string(messages));

  int lastConference = std::min<int>(board.ConferenceCount(), kConferenceSlots - 1);
  bool fullConf = ctx.doorUser && ctx.doorUser->FullConference() == 1;
  bool sysAdmin = hostdata::IsSystemAdmin(caller);
  auto listed = [&](int c) {
    return ((caller.Rights(c) & hostdata::kRightRead) || sysAdmin) &&
           (fullConf || ctx.packet.conferenceInPacket[static_cast<size_t>(c)] || ctx.firstTimeUser);
  };
  std::vector<int> conferences;
  for (int c = 0; c <= lastConference; ++c)
    if (listed(c)) conferences.push_back(c);
  // The count line tells one conference less than follow, so "0" needs one
  // pair after it. With nothing in the packet the caller's own conferences
  // are listed, giving the reader somewhere to write; the main conference
  // when there are none.
  if (conferences.empty())
    for (int c = 0; c <= lastConference; ++c)
      if (((caller.Rights(c) & hostdata::kRightRead) || sysAdmin) && caller.LastRead(c) != hostdata::kNotMember)
        conferences.push_back(c);
  if (conferences.empty()) conferences.push_back(0);
  AddLine(out, std::to_string(conferences.size() - 1));
  for (int c : conferences) {
    AddLine(out, std::to_string(c));
    AddLine(out, hostdata::ConferenceName(*ctx.board, c));
  }

  uint8_t wanted = WantedFileTypes();
  for (const StandardFile& f : kStandardFiles) {
    if (!(wanted & f.bit) || ctx.packet.controlWritten) {
      AddLine(out, "");
      continue;
    }
    AddLine(out, f.name);
    if (!CopyStandardFile(f)) console::PutLine(console::Colored(12, std::string(1, ctx.bulletChar) + f.missingText));
  }

  AddLine(out, ":FileDirs");
  int highestDir = board.HighestFileDir();
  AddLine(out, std::to_string(highestDir + 1));
  AddLine(out, "-1");
  AddLine(out, "Private files");
  // Directory d is listed by the read right of conference d; directories
  // beyond the last conference have no such right and are not listed.
  for (int d = 0; d <= highestDir && d < kConferenceSlots; ++d) {
    if (!(caller.Rights(d) & hostdata::kRightRead)) continue;
    AddLine(out, std::to_string(d));
    AddLine(out, board.FileDirName(d));
  }

  WritePacketTextFile(console::kControlFile, kControlDatName, out);
  WriteReaderAreas(caller, lastConference, sysAdmin);
  ctx.packet.controlWritten = true;
}

void WriteDoorId() {
  if (!(WantedFileTypes() & hostdata::kTypeDoorId)) return;
  std::string out;
  AddLine(out, "DOOR = ZELK");
  AddLine(out, "VERSION = 2.02");
  AddLine(out, "SYSTEM = MBBS");
  AddLine(out, "CONTROLNAME = ZELK");
  AddLine(out, "MIXEDCASE = YES");
  const std::string& allow = ctx.config.allow;
  for (size_t i = 0; i < common::CommandKeywords.size(); ++i)
    if (i >= allow.size() || allow[i] != '0')
      AddLine(out, "CONTROLTYPE = " + std::string(common::CommandKeywords[i]));
  WritePacketTextFile(console::kDoorIdFile, kDoorIdName, out);
  ctx.packet.doorIdWritten = true;
}

}  // namespace zelk::qwk
