// The upload run inside the test process: a board with users and
// conferences, a reply packet in repDir, and what the caller is told (read
// back from the session log) and what lands in the message base.
#include "commands/command_messages.h"
#include "rep/reply_packet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/bytes.h"
#include "common/text.h"
#include "console/host_files.h"
#include "extras/command_stack.h"
#include "hostdata/message_base.h"
#include "hostdata/user_base.h"
#include "platform/directory.h"
#include "platform/exit.h"
#include "qwk/pointer_file.h"
#include "rep/reply_journal.h"
#include "session/session_context.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/rep_packet.h"
#include "tests/support/upload_run.h"

using namespace zelk;
namespace zt = zelk::testing;
using session::ctx;
using zt::RepMessage;
using zt::RepText;

namespace {

enum : int16_t { kSysop = 0, kCaller = 1, kBob = 2, kAlice = 3, kFido = 4, kCarol = 5 };
enum : int { kMain = 0, kMail = 1, kAlias = 2, kNoEntry = 3, kClosed = 4 };

struct ImportTest : ::testing::Test {
  zt::Board b;
  std::string log;

  void SetUp() override {
    session::ResetSessionContext();
    zt::InitBoard(b, 1);
    b.mbbs.Set16(hostdata::mbbs::kConferenceCount, 5);
    b.mbbs.SetConferenceFlags(kMain, 0x08);
    b.mbbs.SetConferenceName(kMail, "MAIL");
    b.mbbs.SetConferenceFlags(kMail, 0x0C);
    b.mbbs.SetConferenceName(kAlias, "MASKS");
    b.mbbs.SetConferenceFlags(kAlias, 0x18);
    b.mbbs.SetConferenceName(kNoEntry, "FILEINFO");
    b.mbbs.SetConferenceFlags(kNoEntry, 0x88);
    b.mbbs.SetConferenceName(kClosed, "CLOSED");
    b.config.qwkId = "TESTBBS";
    b.config.postConference = kMail;
    zt::WriteDoorConfig(b);
    zt::WriteMbbsConfig(b);
    std::filesystem::create_directories(b.RepDir());

    auto user = [&](int16_t n, const std::string& name, const std::string& alias, bool inAlias, bool inMain = true) {
      hostdata::UserRecord u = zt::BulkUser(name);
      u.SetAlias(alias);
      for (int c : {kMain, kMail, kNoEntry}) zt::Join(u, c, 0);
      if (!inMain) u.SetLastRead(kMain, 0xFFFF);
      if (inAlias) zt::Join(u, kAlias, 0);
      zt::PutUser(b, n, u);
      return u;
    };
    user(kSysop, "SYSOP", "Boss", true);
    hostdata::UserRecord caller = user(kCaller, "OLA NORDMANN", "Viking", true);
    user(kBob, "BOB SMITH", "Smithy", true);
    user(kAlice, "ALICE WONDER", "Rabbit", true);
    user(kFido, "  FIDO", "", false);
    user(kCarol, "CAROL", "Carrot", false, false);

    zt::ConferenceWriter w;
    zt::OpenConference(w, b, kMain);
    zt::BulkMessage m;
    m.from = kAlice, m.to = -1, m.subject = "First", m.lines = {"Hi all"};
    zt::AddMessage(w, m);  // 1
    m.from = kBob, m.subject = "Second", m.lines = {"\x1E" "Robert Smith", "Hello"};
    zt::AddMessage(w, m);  // 2
    m.from = kAlice, m.subject = "Third", m.lines = {"Last"};
    zt::AddMessage(w, m);  // 3
    zt::CloseConference(w);
    for (int c : {kMail, kAlias, kNoEntry, kClosed}) {
      zt::ConferenceWriter e;
      zt::OpenConference(e, b, c);
      if (c == kAlias) {
        zt::BulkMessage a;
        a.from = kBob, a.subject = "Masked", a.lines = {"boo"};
        zt::AddMessage(e, a);  // 1
        a.from = kCarol;
        zt::AddMessage(e, a);  // 2
      }
      zt::CloseConference(e);
    }

    ctx.config = b.config;
    ctx.board = std::make_unique<hostdata::MbbsConfig>(b.mbbs);
    ctx.caller = std::make_unique<hostdata::UserRecord>(caller);
    ctx.caller->SetRights(kClosed, 0x01);  // may read, not write
    ctx.caller->SetLastRead(kMain, 0xFFFF);  // not joined: a reply joins
    ctx.doorUser = std::make_unique<hostdata::DoorUserRecord>();
    ctx.doorUser->raw[86] = 0x04;  // session log on: it records what the caller sees
    ctx.userNumber = kCaller;
    ctx.localLogon = true;
    ctx.setupComplete = true;
    ctx.repDir = b.RepDir();
    ctx.doorDir = b.doorDir;
    ctx.separatorLine = std::string(79, '-');
    ctx.bulletChar = '*';
    hostdata::NameUserFiles(*ctx.board);
    console::SetFileName(console::kAuditFile, b.Data("AUDIT.DAT"));
    console::SetFileName(console::kActivityFile, b.Data("ACTIV1.LOG"));
    zt::WriteFile(b.Data("AUDIT.DAT"), "");
    zt::WriteFile(b.Data("ACTIV1.LOG"), "");
  }
  void TearDown() override {
    console::CloseAllHostFiles();
    session::ResetSessionContext();
  }

  void WritePacket(const std::vector<RepMessage>& messages, const std::string& id = "TESTBBS") {
    zt::WriteFile(b.RepDir() + "TESTBBS.MSG", zt::RepPacketBytes(id, messages));
  }

  // Runs the import with the session log catching the caller's lines.
  std::string Run() {
    std::string path = b.root.File("SESSION.TXT");
    console::SetFileName(console::kSessionLogFile, path);
    EXPECT_EQ(platform::CreateFile(console::HostFile(console::kSessionLogFile), path, platform::Deny::None),
              platform::kDosOk);
    rep::ImportReplyPacket(commands::kReplyCommands);
    console::CloseHostFile(console::kSessionLogFile);
    log = zt::ReadFile(path);
    return log;
  }

  hostdata::MessageHeader Stored(int conf, uint16_t number) {
    int32_t at = hostdata::FindMessage(*ctx.board, number, conf);
    EXPECT_GE(at, 0);
    hostdata::MessageHeader h = hostdata::ReadMessageHeader(*ctx.board, static_cast<uint32_t>(at), conf);
    EXPECT_EQ(h.Number(), number);
    return h;
  }
  std::vector<std::string> StoredLines(int conf, uint16_t number) {
    hostdata::MessageHeader h = Stored(conf, number);
    std::vector<uint8_t> text(h.TextLength());
    hostdata::ReadMessageText(*ctx.board, conf, h.TextOffset(), text);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size(); at += 1 + text[at])
      lines.emplace_back(reinterpret_cast<const char*>(text.data() + at + 1), text[at]);
    return lines;
  }
  int32_t Count(int conf) { return hostdata::GetMessageRange(*ctx.board, conf).count; }
  // Imports the packet with MAIL's text file gone, so the run ends in a file
  // error at its first message into MAIL; then MAIL's texts come back and the
  // caller's records are as that fatal run left them (it writes nothing).
  void CutOffAtMail() {
    const hostdata::UserRecord caller = *ctx.caller;
    const hostdata::DoorUserRecord door = *ctx.doorUser;
    const std::string texts = zt::ReadFile(b.Data("MTEXT.01"));
    std::filesystem::remove(b.Data("MTEXT.01"));
    EXPECT_THROW(Run(), platform::RunStopped);
    console::CloseAllHostFiles();
    *ctx.caller = caller;
    *ctx.doorUser = door;
    zt::WriteFile(b.Data("MTEXT.01"), texts);
  }
};

RepMessage Msg(const std::string& to, int conf, std::vector<std::string> lines, const std::string& ref = "") {
  RepMessage m;
  m.to = to;
  m.conference = static_cast<uint16_t>(conf);
  m.text = RepText(lines);
  m.reference = ref;
  return m;
}

bool Has(const std::string& log, const std::string& line) { return log.find(line + "\r\n") != std::string::npos; }
std::string Numbered(int n, const std::string& text) { return common::SpacePad(n, 5) + "  " + text; }

}  // namespace

TEST_F(ImportTest, RepliesArePostedWithReceiverReferenceAndNameLines) {
  RepMessage toAll = Msg("All", kMain, {"Hello everybody"});
  toAll.subject = "\x01\x02";
  RepMessage reply = Msg("BOB SMITH", kMain, {"Thanks Bob"}, "       2");  // right-aligned reference
  reply.status = '*';
  reply.subject = "Re: Second";
  RepMessage gateway = Msg("Bob Smith FIDO", kMain, {"Over the gateway"});
  RepMessage xto = Msg("ALL", kMain, {"XTO: Alice Wonder", "XSUBJECT: A subject much longer than thirty chars", "Hi"});
  RepMessage command = Msg("zelk   ", kMain, {"ADD LOCAL"});
  RepMessage stranger = Msg("Nobody", kMain, {"x"}, " 3");  // reference wins: to Alice
  WritePacket({toAll, reply, gateway, xto, command, stranger});
  Run();

  EXPECT_TRUE(Has(log, "Msg #  Receiver                   Conference                 As msg #")) << log;
  EXPECT_TRUE(Has(log, "    1  All                        MAIN                              4")) << log;
  EXPECT_TRUE(Has(log, "    2  Robert Smith               MAIN                              5")) << log;
  EXPECT_TRUE(Has(log, "    3  Bob Smith                  MAIN                              6")) << log;
  EXPECT_TRUE(Has(log, "    4  Alice Wonder               MAIN                              7")) << log;
  EXPECT_TRUE(Has(log, "    5  ALICE WONDER               MAIN                              8")) << log;
  EXPECT_TRUE(Has(log, "* Messages Installed :   5")) << log;
  EXPECT_TRUE(Has(log, "* Command Messages   :   1")) << log;
  EXPECT_EQ(log.find("Messages Rejected"), std::string::npos);
  // The command message is carried out, not posted.
  EXPECT_TRUE(Has(log, " Command: ADD LOCAL")) << log;

  hostdata::MessageHeader h = Stored(kMain, 4);
  EXPECT_EQ(h.ToUser(), -1);
  EXPECT_EQ(h.Privacy(), 0);
  EXPECT_EQ(h.Subject(), "  ");
  EXPECT_EQ(h.FromUser(), kCaller);
  EXPECT_EQ(h.LineCount(), 1);

  h = Stored(kMain, 5);
  EXPECT_EQ(h.ToUser(), kBob);
  EXPECT_EQ(h.ReplyTo(), 2);
  EXPECT_EQ(h.Privacy(), 2);
  EXPECT_EQ(h.LineCount(), -1);
  EXPECT_EQ(StoredLines(kMain, 5), (std::vector<std::string>{"\x1F" "Robert Smith", "Thanks Bob"}));
  EXPECT_EQ(Stored(kMain, 2).FirstReply(), 5);

  h = Stored(kMain, 6);
  EXPECT_EQ(h.ToUser(), kFido);
  EXPECT_EQ(h.ReplyTo(), -1);
  EXPECT_EQ(StoredLines(kMain, 6), (std::vector<std::string>{"\x1F" "Bob Smith", "Over the gateway"}));

  h = Stored(kMain, 7);
  EXPECT_EQ(h.ToUser(), kAlice);
  EXPECT_EQ(h.Subject(), "A subject much longer than thi");
  EXPECT_EQ(h.LineCount(), -1);
  EXPECT_EQ(StoredLines(kMain, 7), (std::vector<std::string>{"\x1F" "Alice Wonder", "Hi"}));

  h = Stored(kMain, 8);
  EXPECT_EQ(h.ToUser(), kAlice);
  EXPECT_EQ(h.ReplyTo(), 3);
  EXPECT_EQ(Stored(kMain, 3).FirstReply(), 8);

  EXPECT_EQ(ctx.caller->MessagesWritten(), 5);
  EXPECT_NE(ctx.caller->LastRead(kMain), 0xFFFF);  // joined by the first reply
  EXPECT_EQ(common::Get32(ctx.doorUser->raw.data() + 14),
            platform::FileDosTime(b.RepDir() + "TESTBBS.MSG").value());
  std::string activity = zt::ReadFile(b.Data("ACTIV1.LOG"));
  EXPECT_NE(activity.find("MAIN message     1  All"), std::string::npos) << activity;
}

// A QWKE reader's whole receiver and subject: the message goes to the user
// named and is stored as its writer wrote it; the door learns the reader
// speaks QWKE.
TEST_F(ImportTest, QwkeReaderLinesGiveWholeReceiverAndSubject) {
  hostdata::UserRecord chris = zt::BulkUser("CHRISTOPHER ALEXANDER SMITH");
  zt::Join(chris, kMain, 0);
  zt::PutUser(b, 6, chris);
  const std::string name = "Christopher Alexander Smith", subject = "A subject line that is forty chars long!";
  RepMessage m = Msg(name.substr(0, 25), kMain, {"To: " + name, "Subject: " + subject, "", "Hello Chris", "", "---"});
  m.subject = subject.substr(0, 25);
  WritePacket({m});
  EXPECT_FALSE(ctx.doorUser->ReaderSpeaksQwke());
  Run();
  EXPECT_TRUE(Has(log, "    1  Christopher Alexander Smi  MAIN                              4")) << log;
  hostdata::MessageHeader h = Stored(kMain, 4);
  EXPECT_EQ(h.ToUser(), 6);
  EXPECT_EQ(h.Subject(), subject.substr(0, 30));
  EXPECT_EQ(StoredLines(kMain, 4), (std::vector<std::string>{"\x1F" + name, "Hello Chris", "", "---"}));
  EXPECT_TRUE(ctx.doorUser->ReaderSpeaksQwke());

  // The same name typed by a caller whose reader cuts it: the TO: line
  // names the receiver and stays in the text; nothing says QWKE.
  ctx.doorUser->SetReaderFlags(0);
  RepMessage typed = Msg(name.substr(0, 25), kMain, {"TO: " + name, "Hello Chris"});
  WritePacket({typed});
  platform::SetFileDosTime(b.RepDir() + "TESTBBS.MSG", 0x5A8C6000);
  Run();
  EXPECT_TRUE(Has(log, "    1  Christopher Alexander Smi  MAIN                              5")) << log;
  EXPECT_EQ(Stored(kMain, 5).ToUser(), 6);
  EXPECT_EQ(StoredLines(kMain, 5), (std::vector<std::string>{"\x1F" + name, "TO: " + name, "Hello Chris"}));
  EXPECT_FALSE(ctx.doorUser->ReaderSpeaksQwke());
}

// A reader's To: value longer than the board keeps a name finds the user
// whose stored name it begins with, when just one user's does; a refusal
// names what was looked up, not the header's 25 characters.
TEST_F(ImportTest, ALongToValueFindsTheUserWhoseStoredNameItBeginsWith) {
  auto add = [&](int16_t n, const std::string& name) {
    hostdata::UserRecord u = zt::BulkUser(name);
    zt::Join(u, kMain, 0);
    zt::PutUser(b, n, u);
  };
  add(6, "BARTHOLOMEW FITZGERALD-WAINWR");   // 29: the board's cut of the name
  add(7, "MAXIMILIAN VANDERBILT-HARGRE");    // two users that one long
  add(8, "MAXIMILIAN VANDERBILT-HARGREA");   // name begins with
  auto letter = [](const std::string& to, std::vector<std::string> lines) {
    RepMessage m = Msg(to.substr(0, 25), kMain, std::move(lines));
    return m;
  };
  const std::string bart = "Bartholomew Fitzgerald-Wainwright";  // 33
  WritePacket({
      letter(bart, {"To: " + bart, "", "Hello Bart"}),
      letter("All", {"XTO: BARTHOLOMEW FITZGERALD-WAINWRIGHT", "Hello again"}),
      letter(bart, {"To: " + bart.substr(0, 30), "", "Thirty fit the board: no cut"}),
      letter("Maximilian Vanderbilt-Hargreaves", {"To: Maximilian Vanderbilt-Hargreaves", "", "Which one?"}),
      letter("Bob Smithson-Featherstonehaugh III", {"To: Bob Smithson-Featherstonehaugh III", "", "Not Bob"}),
      letter("Nobody Has A Name This Long", {"To: Nobody Has A Name This Long At All", "", "x"}),
  });
  Run();
  EXPECT_TRUE(Has(log, "    1  Bartholomew Fitzgerald-Wa  MAIN                              4")) << log;
  EXPECT_TRUE(Has(log, "    2  BARTHOLOMEW FITZGERALD-WA  MAIN                              5")) << log;
  EXPECT_TRUE(Has(log, Numbered(3, "Unknown message receiver (" + bart.substr(0, 30) + ")"))) << log;
  EXPECT_TRUE(Has(log, Numbered(4, "Unknown message receiver (Maximilian Vanderbilt-Hargreaves)"))) << log;
  EXPECT_TRUE(Has(log, Numbered(5, "Unknown message receiver (Bob Smithson-Featherstonehaugh III)"))) << log;
  EXPECT_TRUE(Has(log, Numbered(6, "Unknown message receiver (Nobody Has A Name This Long At All)"))) << log;
  EXPECT_EQ(Stored(kMain, 4).ToUser(), 6);
  EXPECT_EQ(StoredLines(kMain, 4), (std::vector<std::string>{"\x1F" + bart, "Hello Bart"}));
  EXPECT_EQ(Stored(kMain, 5).ToUser(), 6);
  EXPECT_EQ(StoredLines(kMain, 5),
            (std::vector<std::string>{"\x1F" "BARTHOLOMEW FITZGERALD-WAINWRIGHT", "Hello again"}));
  EXPECT_EQ(Count(kMain), 5);
}

// A QWKE reader's area changes come in TODOOR.EXT: carried out after the
// messages and answered like the commands they stand for.
TEST_F(ImportTest, ReaderAreaChangesAreCarriedOutAndAnswered) {
  WritePacket({Msg("All", kMain, {"Hello"})});
  zt::WriteFile(b.RepDir() + "TODOOR.EXT",
                "AREA 1 D\r\nAREA 4 a\r\nAREA 2 g\r\nRESET 0 2\r\nRESET 2\r\nAREA 9 a\r\nKEYWORD qwk\r\nAREA 3 kw\r\n");
  Run();
  EXPECT_TRUE(Has(log, "    1  All                        MAIN                              4")) << log;
  const std::string answers = "* Command: AREA 1 D\r\n  Conference MAIL resigned\r\n"
                              "* Command: AREA 4 a\r\n  Conference CLOSED joined\r\n"
                              "* Command: AREA 2 g\r\n  Conference MASKS joined\r\n"
                              "* Command: RESET 0 2\r\n  Last read pointer in MAIN set to 2\r\n"
                              "* Command: RESET 2\r\n  Last read pointer in MASKS set to 1\r\n"
                              "* Command: AREA 9 a\r\n  Unable to find conference \"9\"\r\n"
                              "---";
  EXPECT_NE(log.find(answers), std::string::npos) << log;
  EXPECT_EQ(ctx.caller->LastRead(kMail), 0xFFFF);
  EXPECT_NE(ctx.caller->LastRead(kClosed), 0xFFFF);
  EXPECT_EQ(ctx.caller->LastRead(kMain), 2);
  EXPECT_EQ(ctx.caller->LastRead(kAlias), 1);
  EXPECT_EQ(ctx.caller->LastRead(kNoEntry), 0);
  EXPECT_TRUE(ctx.doorUser->ReaderSpeaksQwke());
  std::string activity = zt::ReadFile(b.Data("ACTIV1.LOG"));
  EXPECT_NE(activity.find("Resigned from MAIL."), std::string::npos) << activity;
  EXPECT_NE(activity.find("Joined CLOSED"), std::string::npos) << activity;
}

// Only area changes: the reader sends a reply file without messages. The
// caller is told that, not that the file is empty.
TEST_F(ImportTest, AreaChangesWithoutMessages) {
  WritePacket({});
  zt::WriteFile(b.RepDir() + "TODOOR.EXT", "AREA 1 D\r\n");
  Run();
  EXPECT_TRUE(Has(log, "* TESTBBS.MSG holds no messages, only area changes")) << log;
  EXPECT_EQ(log.find("file is empty"), std::string::npos) << log;
  EXPECT_TRUE(Has(log, "  Conference MAIL resigned")) << log;
  EXPECT_EQ(ctx.caller->LastRead(kMail), 0xFFFF);

  // A TODOOR.EXT without a line is no area change.
  zt::WriteFile(b.RepDir() + "TODOOR.EXT", "\r\n");
  Run();
  EXPECT_TRUE(Has(log, "* TESTBBS.MSG file is empty")) << log;
  EXPECT_EQ(log.find("area changes"), std::string::npos) << log;

  // Those of a packet for another board are not carried out.
  WritePacket({}, "OTHERBBS");
  ctx.doorUser->SetReaderFlags(0);
  zt::WriteFile(b.RepDir() + "TODOOR.EXT", "AREA 0 a\r\nAREA 1 a\r\n");
  Run();
  EXPECT_TRUE(Has(log, "* This packet does not contain messages for " + ctx.board->BoardName())) << log;
  EXPECT_EQ(log.find("Command:"), std::string::npos) << log;
  EXPECT_EQ(ctx.caller->LastRead(kMail), 0xFFFF);
  EXPECT_EQ(ctx.caller->LastRead(kMain), 0xFFFF);
  EXPECT_FALSE(ctx.doorUser->ReaderFlags() & hostdata::kReaderQwke);
}

TEST_F(ImportTest, EveryRejectionHasItsReasonAndTheReadingGoesOn) {
  RepMessage oneBlock = Msg("All", kMain, {});
  oneBlock.blocks = "1";
  WritePacket({
      oneBlock,
      Msg("Nobody Known", kMain, {"x"}),
      Msg("All", kClosed, {"x"}),
      Msg("All", 300, {"x"}),
      Msg("All", kMail, {"x"}),
      Msg("Bob Smith", kNoEntry, {"x"}),
      Msg("Bob Smith", kMain, {"   ", ""}),
      Msg("Bob Smith", kAlias, {"x"}),
      Msg("Bob Smith", kAlias, {"x"}, "1"),
      Msg("Whoever", kAlias, {"x"}, "2"),
      Msg("All", kMain, {std::string(50000, 'z')}),  // 391 text blocks
      Msg("Carol", kMain, {"to a non-member"}, "2"),
  });
  Run();
  const char* reasons[] = {
      "Invalid number of message blocks (1)",
      "Unknown message receiver (Nobody Known)",
      "You cannot access this conference (#4)",
      "You cannot access this conference (#300)",
      "ALL is not allowed in Mail conferences",
      "Messages cannot be entered directly into FILEINFO",
      "Message contains no text",
      "Reply reference needed for alias confs (Bob Smith)",
  };
  for (int n = 1; n <= 8; ++n) EXPECT_TRUE(Has(log, Numbered(n, reasons[n - 1]))) << n << "\n" << log;
  EXPECT_TRUE(Has(log, "    9  Smithy                     MASKS                             3")) << log;
  EXPECT_TRUE(Has(log, Numbered(10, "Message receiver is no longer a member of this alias conference"))) << log;
  EXPECT_TRUE(Has(log, "   11  All                        MAIN                              4")) << log;
  EXPECT_TRUE(Has(log, "   12  CAROL                      MAIL                              1")) << log;
  EXPECT_TRUE(Has(log, "* Messages Installed :   3")) << log;
  EXPECT_TRUE(Has(log, "* Messages Rejected  :   9")) << log;

  EXPECT_EQ(Count(kMain), 4);
  EXPECT_EQ(Stored(kMain, 4).LineCount(), (315 * 128 + 78) / 79);  // the rest was skipped
  // A receiver who is no member gets the reply in the POSTCONF conference,
  // without its reference; the mail conference makes it private.
  hostdata::MessageHeader toCarol = Stored(kMail, 1);
  EXPECT_EQ(toCarol.ToUser(), kCarol);
  EXPECT_EQ(toCarol.ReplyTo(), -1);
  EXPECT_EQ(toCarol.Privacy(), 2);
  EXPECT_EQ(Stored(kMain, 2).FirstReply(), -1);
  EXPECT_EQ(ctx.caller->MessagesWritten(), 3);
}
TEST_F(ImportTest, FileChecksBeforeAnyMessage) {
  const std::string msg = b.RepDir() + "TESTBBS.MSG";
  struct Case {
    std::string name;
    std::string bytes;  // "-" for no file
    std::string line;
  } cases[] = {
      {"missing", "-", "TESTBBS.MSG file not found. No messages installed."},
      {"odd size", std::string(300, 'x'), "TESTBBS.MSG file has an invalid file size"},
      {"no bytes at all", "", "TESTBBS.MSG file has an invalid file size"},
      {"odd size, damaged pointer file", std::string(457, 'x'), "TESTBBS.MSG file has an invalid file size"},
      {"only a header", zt::RepPacketBytes("TESTBBS", {}), "* TESTBBS.MSG file is empty"},
      {"another board", zt::RepPacketBytes("OTHER", {Msg("All", kMain, {"x"})}),
       "* This packet does not contain messages for Fjordheim BBS\r\n  The packet header ID is: OTHER   "},
      {"screen controls in the id", zt::RepPacketBytes("\x1b[2J", {Msg("All", kMain, {"x"})}),
       "  The packet header ID is:  [2J    "},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(msg);
    if (c.bytes != "-") zt::WriteFile(msg, c.bytes);
    ctx.doorUser->raw[14] ^= 1;  // not the stamp of the last packet
    Run();
    console::CloseAllHostFiles();
    EXPECT_TRUE(Has(log, c.line)) << c.name << "\n" << log;
    EXPECT_EQ(log.find("Msg #"), std::string::npos) << c.name;
    EXPECT_EQ(Count(kMain), 3) << c.name;
  }

  // A packet id in lower case is the board's.
  zt::WriteFile(msg, zt::RepPacketBytes("testbbs", {Msg("All", kMain, {"x"})}));
  ctx.doorUser->raw[14] ^= 1;
  Run();
  EXPECT_TRUE(Has(log, "* Messages Installed :   1")) << log;
}

TEST_F(ImportTest, APointerFileSentAsTheMessageFileResetsThePointers) {
  hostdata::UserRecord old = *ctx.caller;
  old.SetLastRead(kMail, 77);
  auto bytes = qwk::PointerFileBytes(old);
  zt::WriteFile(b.RepDir() + "TESTBBS.MSG", std::string(bytes.begin(), bytes.end()));
  Run();
  EXPECT_EQ(ctx.caller->LastRead(kMail), 77);
  EXPECT_NE(log.find("Ok, message pointers reset."), std::string::npos) << log;
  EXPECT_EQ(log.find("invalid file size"), std::string::npos) << log;
}

TEST_F(ImportTest, APacketIsInstalledOnceUntilItsFileTimeChanges) {
  const std::string msg = b.RepDir() + "TESTBBS.MSG";
  zt::WriteFile(msg, zt::RepPacketBytes("TESTBBS", {Msg("All", kMain, {"x"})}));
  platform::SetFileDosTime(msg, 0x5A8C6000);
  Run();
  console::CloseAllHostFiles();
  EXPECT_EQ(Count(kMain), 4);
  Run();
  console::CloseAllHostFiles();
  EXPECT_TRUE(Has(log, "* Messages from your packet have been installed before.\r\n"
                       "  ZELK does not allow messages to be installed twice!"))
      << log;
  EXPECT_EQ(Count(kMain), 4);
  platform::SetFileDosTime(msg, 0x5A8C6002);
  Run();
  EXPECT_EQ(Count(kMain), 5);
}

TEST_F(ImportTest, BlockCountsThatCannotPlaceTheNextMessage) {
  RepMessage good = Msg("All", kMain, {"good"});
  auto counted = [&](const std::string& blocks) {
    RepMessage m = Msg("All", kMain, {"x"});
    m.blocks = blocks;
    return m;
  };
  struct Case {
    std::string blocks;
    int rejected;
    int installed;
    std::string reason;
  } cases[] = {
      // 0 reads the same header again until the rejection limit ends the loop.
      {"0", 21, 0, "Invalid number of message blocks (0)"},
      // No number and negative counts give no place ahead: the reading ends.
      {"-2", 1, 0, "Invalid number of message blocks (-2)"},
      {"2x", 1, 0, "Invalid number of message blocks (2x)"},
      {"      ", 1, 0, "Invalid number of message blocks ()"},
      // Too large to be a message: skipped forward, past the end here.
      {"70000", 1, 0, "Invalid number of message blocks (70000)"},
      // Right-aligned counts are read.
      {"     2", 0, 2, ""},
  };
  for (const auto& c : cases) {
    zt::WriteFile(b.RepDir() + "TESTBBS.MSG", zt::RepPacketBytes("TESTBBS", {counted(c.blocks), good}));
    ctx.doorUser->raw[14] ^= 1;  // not the stamp of the last packet
    Run();
    console::CloseAllHostFiles();
    EXPECT_TRUE(Has(log, "* Messages Installed :   " + std::to_string(c.installed))) << c.blocks << "\n" << log;
    if (c.rejected) {
      EXPECT_TRUE(Has(log, "* Messages Rejected  :  " + common::SpacePad(c.rejected, 2).substr(0, 2)) ||
                  Has(log, "* Messages Rejected  : " + common::SpacePad(c.rejected, 3)))
          << c.blocks << "\n" << log;
      EXPECT_TRUE(Has(log, Numbered(c.rejected, c.reason))) << c.blocks << "\n" << log;
    }
  }
}

TEST_F(ImportTest, TheRejectionLimitAndAShortLastMessage) {
  std::vector<RepMessage> many(25, Msg("Nobody", kMain, {"x"}));
  zt::WriteFile(b.RepDir() + "TESTBBS.MSG", zt::RepPacketBytes("TESTBBS", many));
  Run();
  console::CloseAllHostFiles();
  EXPECT_TRUE(Has(log, Numbered(21, "Unknown message receiver (Nobody)"))) << log;
  EXPECT_FALSE(Has(log, Numbered(22, "Unknown message receiver (Nobody)"))) << log;
  EXPECT_TRUE(Has(log, "* Messages Rejected  :  21")) << log;
  EXPECT_NE(ctx.caller->LastRead(kMain), 0xFFFF);  // joined, though nothing was posted

  RepMessage cut = Msg("All", kMain, {"only two blocks are there"});
  cut.blocks = "5";
  zt::WriteFile(b.RepDir() + "TESTBBS.MSG", zt::RepPacketBytes("TESTBBS", {Msg("All", kMain, {"a"}), cut}));
  ctx.doorUser->raw[14] ^= 1;
  Run();
  EXPECT_TRUE(Has(log, Numbered(2, "Invalid message text format"))) << log;
  EXPECT_TRUE(Has(log, "* Messages Installed :   1")) << log;
}
TEST_F(ImportTest, AReferenceToAMessageNoLongerStoredIsDropped) {
  // Message 2 was removed from the index: MAIN now holds 1, 3 and 4.
  std::string index = zt::ReadFile(b.Data("MINDEX.00"));
  std::string headers = zt::ReadFile(b.Data("MESSAGE.00"));
  for (int i : {1, 2}) {
    uint8_t n[2];
    common::Put16(n, static_cast<uint16_t>(i + 2));
    index.replace(2 * i, 2, reinterpret_cast<char*>(n), 2);
    headers.replace(62 * i, 2, reinterpret_cast<char*>(n), 2);
  }
  zt::WriteFile(b.Data("MINDEX.00"), index);
  zt::WriteFile(b.Data("MESSAGE.00"), headers);
  WritePacket({Msg("Nobody", kMain, {"x"}, "2"), Msg("Bob Smith", kMain, {"x"}, "2")});
  Run();
  EXPECT_TRUE(Has(log, Numbered(1, "Unknown message receiver (Nobody)"))) << log;
  EXPECT_TRUE(Has(log, "    2  BOB SMITH                  MAIN                              5")) << log;
  EXPECT_EQ(Stored(kMain, 5).ReplyTo(), -1);
  EXPECT_EQ(Stored(kMain, 3).FirstReply(), -1);
}

TEST_F(ImportTest, HeaderLineValuesAreTranslatedOnceWithTheText) {
  // The caller's character set is not the board's: the table moves '#' to
  // '$' and '$' on to '%', so a second pass would show.
  common::TranslationBytes table;
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  table['#'] = '$';
  table['$'] = '%';
  common::SetActiveTranslation(&table);
  ctx.caller->SetCharacterSet(static_cast<uint8_t>(ctx.board->CharacterSet() + 1));
  WritePacket({Msg("All", kMain, {"XTO: Bob #7 FIDO", "XSUBJECT: Price #1", "Text #2"})});
  Run();
  common::SetActiveTranslation(nullptr);
  EXPECT_TRUE(Has(log, "    1  Bob $7                     MAIN                              4")) << log;
  hostdata::MessageHeader h = Stored(kMain, 4);
  EXPECT_EQ(h.ToUser(), kFido);
  EXPECT_EQ(h.Subject(), "Price $1");
  EXPECT_EQ(StoredLines(kMain, 4), (std::vector<std::string>{"\x1F" "Bob $7", "Text $2"}));
}

TEST_F(ImportTest, AReplyNamingAnotherUserThanTheAuthorGoesToTheUserNamed) {
  // Message 1 is Alice's; the reply names Bob.
  WritePacket({Msg("Bob Smith", kMain, {"x"}, "1")});
  Run();
  EXPECT_TRUE(Has(log, "    1  BOB SMITH                  MAIN                              4")) << log;
  hostdata::MessageHeader h = Stored(kMain, 4);
  EXPECT_EQ(h.ToUser(), kBob);
  EXPECT_EQ(h.ReplyTo(), -1);
  EXPECT_EQ(Stored(kMain, 1).FirstReply(), -1);
}

TEST_F(ImportTest, NamedReceiverFirstMessageEmptySubjectAndPublicOnly) {
  ctx.board->SetConferenceFlags(kMain, 0);  // no private messages here
  RepMessage named = Msg("Bob Smith", kMain, {"XTO: Alice Wonder", "Hi"});
  named.status = '*';
  RepMessage first = Msg("Alice Wonder", kMain, {"x"}, "1");
  first.subject = "";
  WritePacket({named, first});
  Run();
  EXPECT_TRUE(Has(log, "    1  BOB SMITH                  MAIN                              4")) << log;
  // The To field names a user: the XTO line goes, no full name is carried.
  hostdata::MessageHeader h = Stored(kMain, 4);
  EXPECT_EQ(h.ToUser(), kBob);
  EXPECT_EQ(h.Privacy(), 0);
  EXPECT_EQ(h.LineCount(), 1);
  EXPECT_EQ(StoredLines(kMain, 4), (std::vector<std::string>{"Hi"}));
  // The first message of the conference can be answered.
  h = Stored(kMain, 5);
  EXPECT_EQ(h.ToUser(), kAlice);
  EXPECT_EQ(h.ReplyTo(), 1);
  EXPECT_EQ(h.Subject(), "No Subject");
  EXPECT_EQ(Stored(kMain, 1).FirstReply(), 5);
}

TEST_F(ImportTest, AMessageTheCallerMayNotReadIsNoMessageToAnswer) {
  zt::ConferenceWriter w;
  zt::OpenConference(w, b, kMain);
  zt::BulkMessage m;
  m.from = kAlice, m.to = kBob, m.privacy = hostdata::kPrivate, m.subject = "Secret";
  m.lines = {"\x1E" "Alice In Wonderland", "for Bob only"};
  zt::AddMessage(w, m);  // 4
  zt::CloseConference(w);
  WritePacket({Msg("Someone", kMain, {"who wrote this?"}, "4"), Msg("Bob Smith", kMain, {"hi"}, "4")});
  Run();
  // Neither the author nor the full sender name comes out; a To field that
  // names a user makes it a new message to that user.
  EXPECT_TRUE(Has(log, Numbered(1, "Unknown message receiver (Someone)"))) << log;
  EXPECT_TRUE(Has(log, "    2  BOB SMITH                  MAIN                              5")) << log;
  EXPECT_EQ(log.find("Alice"), std::string::npos) << log;
  EXPECT_EQ(Stored(kMain, 5).ReplyTo(), -1);
}

TEST_F(ImportTest, AFullConferenceRejectsRepliesAndTheRestGoesOn) {
  zt::WriteMessages(b, kMain, {{65530, kAlice}, {65531, kBob}});
  const std::string texts = zt::ReadFile(b.Data("MTEXT.00"));
  std::vector<RepMessage> packet;
  for (int i = 0; i < 5; ++i) packet.push_back(Msg("All", kMain, {"Hi " + std::to_string(i)}));
  packet.push_back(Msg("BOB SMITH", kMail, {"For Bob"}));
  WritePacket(packet);
  Run();
  EXPECT_TRUE(Has(log, "    1  All                        MAIN                          65532")) << log;
  EXPECT_TRUE(Has(log, "    2  All                        MAIN                          65533")) << log;
  for (const char* n : {"    3", "    4", "    5"})
    EXPECT_TRUE(Has(log, std::string(n) + "  Conference MAIN is full and must be packed")) << n << "\n" << log;
  EXPECT_TRUE(Has(log, "    6  BOB SMITH                  MAIL                              1")) << log;
  EXPECT_TRUE(Has(log, "* Messages Rejected  :   3")) << log;
  hostdata::MessageRange r = hostdata::GetMessageRange(*ctx.board, kMain);
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.last, 65533);
  // The two texts of the posted replies and nothing for the rejected ones.
  EXPECT_EQ(zt::ReadFile(b.Data("MTEXT.00")).size(), texts.size() + 2 * 5);
}

// The third reply cannot be stored and the run ends; the same packet sent
// again posts only what is missing, and says which were posted before.
TEST_F(ImportTest, ACutOffImportSentAgainPostsEachReplyOnce) {
  const std::string msg = b.RepDir() + "TESTBBS.MSG";
  WritePacket({Msg("All", kMain, {"One"}), Msg("BOB SMITH", kMain, {"Two"}), Msg("BOB SMITH", kMail, {"Three"})});
  platform::SetFileDosTime(msg, 0x5A8C6000);
  const hostdata::UserRecord caller = *ctx.caller;
  // The run ends in a fatal error: the caller's records keep nothing of it.
  CutOffAtMail();
  EXPECT_EQ(Count(kMain), 5);

  Run();
  console::CloseAllHostFiles();
  EXPECT_TRUE(Has(log, "    1  All                        MAIN                              4 (before)")) << log;
  EXPECT_TRUE(Has(log, "    2  BOB SMITH                  MAIN                              5 (before)")) << log;
  EXPECT_TRUE(Has(log, "    3  BOB SMITH                  MAIL                              1")) << log;
  EXPECT_TRUE(Has(log, "* Messages Installed :   1")) << log;
  EXPECT_TRUE(Has(log, "* Installed Before   :   2")) << log;
  EXPECT_EQ(Count(kMain), 5);
  EXPECT_EQ(Count(kMail), 1);
  EXPECT_EQ(ctx.caller->MessagesWritten(), caller.MessagesWritten() + 3);
  EXPECT_NE(ctx.caller->LastRead(kMain), hostdata::kNotMember);  // joined again

  // Installed in full: the same packet is refused as always.
  Run();
  EXPECT_TRUE(Has(log, "  ZELK does not allow messages to be installed twice!")) << log;
  EXPECT_EQ(Count(kMain), 5);
}

// Command messages of a cut-off import sent again: what went to the disk
// (the stacked command, the resumè posted) is not done again, what lived only
// in the caller's records is done again unless the user record holds it.
struct CommandResumeTest : ImportTest {
  // userRecordWritten: the first run ended, its user record is on disk but
  // not its door record; otherwise the first run is cut off.
  void SendTwice(bool userRecordWritten) {
    // The command stack lies in the current directory, as in the door's.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(b.doorDir);
    const std::string msg = b.RepDir() + "TESTBBS.MSG";
    RepMessage resume = Msg("ZELK", kMain, {"Ola from Oslo"});
    resume.subject = "RESUME";
    WritePacket({Msg("ZELK", kMain, {"LIMIT MSG 50", "MSG 3", "DROP MASKS"}), resume,
                 Msg("BOB SMITH", kMail, {"Three"})});
    platform::SetFileDosTime(msg, 0x5A8C6000);
    const hostdata::UserRecord caller = *ctx.caller;
    const hostdata::DoorUserRecord door = *ctx.doorUser;
    if (!userRecordWritten) {
      CutOffAtMail();
    } else {
      Run();
      rep::JournalCallerRecordWritten(ctx.doorDir, kCaller);
    }
    *ctx.doorUser = door;
    EXPECT_EQ(Count(kMain), 4);  // the resum\x8A
    const uint16_t resumeNumber = userRecordWritten ? ctx.caller->ResumeMessage() : 4;

    Run();
    console::CloseAllHostFiles();
    EXPECT_TRUE(Has(log, "* Command Messages   :   2")) << log;
    EXPECT_TRUE(Has(log, "  Carried out before")) << log;
    EXPECT_EQ(Count(kMain), 4);  // not posted again
    EXPECT_EQ(ctx.caller->ResumeMessage(), resumeNumber);
    EXPECT_EQ(ctx.doorUser->Limit(hostdata::kLimitMessage), 50);
    EXPECT_EQ(ctx.caller->LastRead(kAlias), hostdata::kNotMember);
    EXPECT_EQ(zt::ReadFile(extras::CommandStackName(ctx.node)), "0\r\nMSG 3\r\n");
    EXPECT_EQ(ctx.caller->MessagesWritten(), caller.MessagesWritten() + 1);
    std::filesystem::current_path(here);
  }
};

TEST_F(CommandResumeTest, AfterACutOff) { SendTwice(false); }
TEST_F(CommandResumeTest, AfterTheUserRecordWasWritten) { SendTwice(true); }

// The reader's Unsubscribe in a conference the caller may read but not
// write: a message to the door, carried out.
TEST_F(ImportTest, AnAreaMessageInAReadOnlyConferenceIsCarriedOut) {
  ctx.caller->SetLastRead(kClosed, 0);
  RepMessage drop = Msg("ZELK", kClosed, {""});
  drop.subject = "DROP";
  WritePacket({drop});
  Run();
  EXPECT_TRUE(Has(log, "* Command Messages   :   1")) << log;
  EXPECT_EQ(log.find("cannot access"), std::string::npos) << log;
  EXPECT_EQ(ctx.caller->LastRead(kClosed), hostdata::kNotMember);
}

// A conference the caller belongs to but may no longer read is answered
// by every verb exactly as one that does not exist: not "joined", and not
// by its name.
TEST_F(ImportTest, AReaderChangeOfAnUnreadableConferenceIsAnsweredAsAMissingOne) {
  WritePacket({});
  ctx.caller->SetRights(kNoEntry, 0x00);
  const std::string verbs[] = {"AREA # a", "AREA # D", "AREA # p", "RESET # 2", "RESET #", "RESET # x"};
  std::string lines;
  for (const char* c : {"3", "9"})
    for (std::string v : verbs) lines += v.replace(v.find('#'), 1, c) + "\r\n";
  zt::WriteFile(b.RepDir() + "TODOOR.EXT", lines);
  Run();
  const size_t first = log.find("* Command: AREA 3 a"), second = log.find("* Command: AREA 9 a");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  const size_t echo = log.find("\r\n", log.rfind("* Command: RESET 9 x")) + 2;
  const size_t end = log.find("\r\n", echo) + 2;  // behind the last answer
  std::string hidden = log.substr(first, second - first), missing = log.substr(second, end - second);
  for (char& c : hidden)
    if (c == '3') c = '9';
  EXPECT_EQ(hidden, missing) << log;
  EXPECT_TRUE(Has(missing, "* Command: AREA 9 D\r\n  Unable to find to conference \"9\"")) << log;
  EXPECT_EQ(log.find("FILEINFO"), std::string::npos) << log;
  EXPECT_EQ(zt::ReadFile(b.Data("ACTIV1.LOG")).find("FILEINFO"), std::string::npos);
  EXPECT_EQ(ctx.caller->LastRead(kNoEntry), 0);
}

// RESET's count is a number of messages: anything else is refused, and the
// pointer stays.
TEST_F(ImportTest, AResetCountThatIsNoNumberIsRefused) {
  WritePacket({});
  ctx.caller->SetLastRead(kMain, 3);
  zt::WriteFile(b.RepDir() + "TODOOR.EXT",
                "RESET 0 abc\r\nRESET 0 -5\r\nRESET 0 4294967297\r\nRESET 0 +1\r\nRESET 0 2x\r\n");
  Run();
  for (const char* count : {"abc", "-5", "4294967297", "+1", "2x"})
    EXPECT_TRUE(Has(log, "* Command: RESET 0 " + std::string(count) + "\r\n  Message count out of range \"" + count +
                             "\"")) << log;
  EXPECT_EQ(log.find("Last read pointer"), std::string::npos) << log;
  EXPECT_EQ(ctx.caller->LastRead(kMain), 3);

  // A count of 0 leaves nothing new, one beyond the conference gives all.
  zt::WriteFile(b.RepDir() + "TODOOR.EXT", "RESET 0 0\r\nRESET 0 2147483646\r\n");
  Run();
  EXPECT_TRUE(Has(log, "* Command: RESET 0 0\r\n  Last read pointer in MAIN set to 3")) << log;
  EXPECT_TRUE(Has(log, "* Command: RESET 0 2147483646\r\n  Last read pointer in MAIN set to 1")) << log;
}

// A TODOOR.EXT cannot flood the activity log: twice as many changes as
// there are conferences at most.
TEST_F(ImportTest, ReaderAreaChangesAreCapped) {
  WritePacket({});
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "AREA 0 a\r\n";
  zt::WriteFile(b.RepDir() + "TODOOR.EXT", lines);
  Run();
  const int cap = 2 * (ctx.board->ConferenceCount() + 1);
  size_t echoes = 0;
  for (size_t at = log.find("* Command: AREA 0 a"); at != std::string::npos; at = log.find("* Command: AREA 0 a", at + 1))
    ++echoes;
  EXPECT_EQ(echoes, static_cast<size_t>(cap)) << log;
  EXPECT_TRUE(Has(log, "  Too many area changes: the rest is passed over")) << log;
  size_t logged = 0;
  for (const std::string& line : zt::ActivityTexts(b))
    if (line.find("AREA 0 a") != std::string::npos) ++logged;
  EXPECT_EQ(logged, static_cast<size_t>(cap));
}

// Only the very same reply file takes up a cut-off import: one of the same
// time and size with other bytes is a new packet.
TEST_F(ImportTest, AnotherFileOfTheSameTimeAndSizeDoesNotResume) {
  const std::string msg = b.RepDir() + "TESTBBS.MSG";
  WritePacket({Msg("All", kMain, {"One"}), Msg("BOB SMITH", kMail, {"Two"})});
  platform::SetFileDosTime(msg, 0x5A8C6000);
  CutOffAtMail();

  WritePacket({Msg("All", kMain, {"Eno"}), Msg("BOB SMITH", kMail, {"Two"})});
  platform::SetFileDosTime(msg, 0x5A8C6000);
  Run();
  EXPECT_TRUE(Has(log, "    1  All                        MAIN                              5")) << log;
  EXPECT_EQ(log.find("(before)"), std::string::npos) << log;
  EXPECT_EQ(Count(kMain), 5);
}

TEST(Crc32, KnownValuesAndPieces) {
  const std::string text = "123456789";
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(rep::Crc32(0, bytes(text)), 0xCBF43926u);
  EXPECT_EQ(rep::Crc32(0, {}), 0u);
  // In pieces of any length, as the file is read.
  const std::string longer = text + "abcdefghijklmnopqrstuvwxyz" + text;
  for (size_t cut = 0; cut <= longer.size(); ++cut)
    EXPECT_EQ(rep::Crc32(rep::Crc32(0, bytes(std::string_view(longer).substr(0, cut))),
                         bytes(std::string_view(longer).substr(cut))),
              rep::Crc32(0, bytes(longer)))
        << cut;
}
