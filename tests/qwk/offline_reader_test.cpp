// The door's packets in MultiMail, a reader of today, used as a caller uses
// it: the packet opened, messages read, answered and written, conferences
// subscribed and unsubscribed from the reader's area list, the reply packet
// uploaded and carried out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "hostdata/conferences.h"
#include "hostdata/door_user.h"
#include "hostdata/message_base.h"
#include "hostdata/user_base.h"
#include "session/session_context.h"
#include "tests/support/board.h"
#include "tests/support/board_bulk.h"
#include "tests/support/board_users.h"
#include "tests/support/offline_reader.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

const std::string kLongName = "Christopher Alexander Smith";              // 27
const std::string kLongSubject = "A subject line that is forty chars long!";  // 40
const std::string kBart = "Bartholomew Fitzgerald-Wainwright";           // 33
const std::string kBoardsBart = "BARTHOLOMEW FITZGERALD-WAINWR";            // 29

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ReaderRun : ::testing::Test {
  Board board;
  Caller caller;
  hostdata::UserRecord ola;

  void SetUp() override {
    if (!OfflineReaderAvailable()) GTEST_SKIP() << "mm or tmux is not installed";
    MakeBoard(board, 1);
    InstallProgram(board, ZELK_BINARY);
    board.config.qwkId = "TESTBBS";
    WriteDoorConfig(board);
    ola = BulkUser("OLA NORDMANN");
    Join(ola, 0, 0);
    Join(ola, 2, 0);
    ola.SetRights(1, 0x03);  // may join LOCAL
    PutUser(board, 1, ola);
    hostdata::UserRecord kari = BulkUser("KARI HANSEN");
    Join(kari, 0, 0);
    PutUser(board, 2, kari);
    hostdata::UserRecord chris = BulkUser("CHRISTOPHER ALEXANDER SMITH");
    Join(chris, 0, 0);
    PutUser(board, 3, chris);
  }

  // UseBoard made the door directory the current one; it goes with the board.
  void TearDown() override { std::filesystem::current_path("/"); }

  void Post(int conf, int16_t from, const std::string& subject, std::vector<std::string> lines) {
    ConferenceWriter w;
    OpenConference(w, board, conf);
    BulkMessage m;
    m.from = from, m.subject = subject, m.lines = std::move(lines);
    AddMessage(w, m);
    CloseConference(w);
  }

  void AddDoorRecord(uint8_t fileTypes, uint8_t fullConf, uint8_t readerFlags = 0) {
    hostdata::DoorUserRecord d = BulkDoorUser(board, caller.doorUserId);
    d.SetFileTypes(fileTypes);
    d.SetFullConference(fullConf);
    d.SetReaderFlags(readerFlags);
    AddDoorUser(board, d);
  }
  // A user whose name the board cut to its 29 characters.
  void AddBartholomew() {
    hostdata::UserRecord bart = BulkUser(kBoardsBart);
    Join(bart, 0, 0);
    PutUser(board, 4, bart);
  }
  // A new letter in the area under the cursor, to the name with the subject.
  void NewLetter(OfflineReader& reader, const std::string& to, const std::string& subject, int repliesAfter) {
    reader.Key("E");
    ASSERT_TRUE(reader.WaitForCursorAt("Subj:"));
    reader.Key("Up");
    ASSERT_TRUE(reader.WaitForCursorAt("To:"));
    for (int i = 0; i < 3; ++i) reader.Key("BSpace");
    reader.Type(to);
    reader.Key("Enter");
    ASSERT_TRUE(reader.WaitForCursorAt("Subj:"));
    reader.Type(subject);
    reader.Key("Enter");
    ASSERT_TRUE(reader.WaitFor(Replies(repliesAfter)));
  }

  void Download() {
    RunResult r = RunDoorProgram(board, RunArguments(board, "QWK", caller));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_FALSE(Exists(board.Door("ZELKERR.1"))) << ReadFile(board.Door("ZELKERR.1"));
  }
  // The reply packet the reader saved, unpacked as the board does and
  // carried out; what the caller was told.
  std::string Upload(OfflineReader& reader) {
    EXPECT_TRUE(reader.UnpackReply("TESTBBS", board.RepDir()));
    RunResult r = RunDoorProgram(board, RunArguments(board, "REP", caller));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Exists(board.Door("ZELKERR.1"))) << ReadFile(board.Door("ZELKERR.1"));
    return r.output;
  }

  // The reader's area list, past the question about bulletins and files.
  void AreaList(OfflineReader& reader) {
    ASSERT_TRUE(reader.WaitFor("Areas"));
    if (reader.Screen().find("View bulletins") != std::string::npos) reader.Key("n");
  }
  // From the area list into an area and its letter, shown in the letter
  // window with the given text.
  void ReadLetter(OfflineReader& reader, const std::string& area, const std::string& letter, const std::string& text) {
    ASSERT_TRUE(reader.MoveTo(area));
    reader.Key("Enter");
    ASSERT_TRUE(reader.WaitFor("Msg#"));
    ASSERT_TRUE(reader.MoveTo(letter));
    reader.Key("Enter");
    ASSERT_TRUE(reader.WaitFor(text));
  }
  // The area list with every area, whatever it showed.
  // L steps through the views (two or three); each step is waited for.
  void AllAreas(OfflineReader& reader) {
    auto title = [&] {
      std::string screen = reader.Screen();
      size_t at = screen.find(" Areas"), bar = screen.rfind('|', at);
      return at == std::string::npos || bar == std::string::npos ? std::string() : screen.substr(bar, at - bar);
    };
    for (int i = 0; i < 3 && title() != "| All"; ++i) {
      const std::string before = title();
      reader.Key("L");
      for (int wait = 0; wait < 400 && title() == before; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(reader.WaitFor("All Areas"));
  }
  // Subscribe to LOCAL and unsubscribe from NORDIC in the area list.
  void ChangeAreas(OfflineReader& reader) {
    ASSERT_NO_FATAL_FAILURE(AllAreas(reader));
    ASSERT_TRUE(reader.MoveTo("1  LOCAL"));
    reader.Key("S");
    ASSERT_TRUE(reader.WaitFor("+     1  LOCAL"));
    ASSERT_TRUE(reader.MoveTo("2  NORDIC"));
    reader.Key("U");
    ASSERT_TRUE(reader.WaitFor("-     2  NORDIC"));
  }
  // The reply total of the area list.
  static std::string Replies(int n) {
    return "Letters written by you" + std::string(32, ' ') + std::to_string(n);
  }

  hostdata::UserRecord StoredUser(int n) {
    std::string users = ReadFile(board.Data("users.dat"));
    hostdata::UserRecord u;
    std::copy_n(users.data() + 1024 * n, 1024, reinterpret_cast<char*>(u.raw.data()));
    return u;
  }
  hostdata::DoorUserRecord StoredDoorUser() {
    std::string door = ReadFile(board.Door("ZELKUSER.DAT"));
    hostdata::DoorUserRecord d;
    std::copy_n(door.data(), d.raw.size(), reinterpret_cast<char*>(d.raw.data()));
    return d;
  }
  // Message n of a conference: header and text lines.
  hostdata::MessageHeader Stored(int conf, uint16_t n, std::vector<std::string>& lines) {
    UseBoard(board);
    int32_t at = hostdata::FindMessage(*session::ctx.board, n, conf);
    EXPECT_GE(at, 0);
    hostdata::MessageHeader h = hostdata::ReadMessageHeader(*session::ctx.board, static_cast<uint32_t>(at), conf);
    std::vector<uint8_t> text(h.TextLength());
    hostdata::ReadMessageText(*session::ctx.board, conf, h.TextOffset(), text);
    lines.clear();
    for (size_t p = 0; p < text.size(); p += 1 + text[p])
      lines.emplace_back(reinterpret_cast<const char*>(text.data() + p + 1), text[p]);
    return h;
  }
};

}  // namespace

TEST_F(ReaderRun, ReadAnswerWriteSubscribeAndUploadThenWholeValuesComeBack) {
  Post(0, 2, "Question", {"What now?"});
  Post(2, 2, "Nordic news", {"Hei"});
  AddDoorRecord(0x03, 1);  // index files and DOOR.ID; all conferences listed
  ASSERT_NO_FATAL_FAILURE(Download());

  OfflineReader reader;
  reader.Open(board.QwkDir(), "TESTBBS");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));
  ASSERT_TRUE(reader.WaitFor("QWKE"));  // the reader took up the offer
  ASSERT_NO_FATAL_FAILURE(ChangeAreas(reader));

  // Read the message and answer it.
  ASSERT_NO_FATAL_FAILURE(ReadLetter(reader, "0  MAIN", "Question", "What now?"));
  reader.NextText({"Read the manual, Kari."});
  reader.Key("R");
  ASSERT_TRUE(reader.WaitFor("Reply goes to area"));
  reader.Key("Enter");
  ASSERT_TRUE(reader.WaitFor("Subj: Re: Question"));
  reader.Key("Enter");
  ASSERT_TRUE(reader.WaitFor("Stat:"));
  reader.Key("q");
  ASSERT_TRUE(reader.WaitFor("Msg#"));
  reader.Key("q");
  ASSERT_TRUE(reader.WaitFor(Replies(1)));

  // A new message to a name and with a subject longer than 25 characters.
  ASSERT_TRUE(reader.MoveTo("0  MAIN"));
  reader.NextText({"Hello Christopher.", "", "Welcome to the board."});
  reader.Key("E");
  ASSERT_TRUE(reader.WaitForCursorAt("Subj:"));
  reader.Key("Up");
  ASSERT_TRUE(reader.WaitForCursorAt("To:"));
  for (int i = 0; i < 3; ++i) reader.Key("BSpace");
  reader.Type(kLongName);
  reader.Key("Enter");
  ASSERT_TRUE(reader.WaitForCursorAt("Subj:"));
  reader.Type(kLongSubject);
  reader.Key("Enter");
  ASSERT_TRUE(reader.WaitFor(Replies(2)));
  reader.Key("q");
  ASSERT_TRUE(reader.WaitForExit());

  std::string told = Upload(reader);
  EXPECT_TRUE(Has(told, "    1  KARI HANSEN                MAIN                              2")) << told;
  EXPECT_TRUE(Has(told, "    2  Christopher Alexander Smi  MAIN                              3")) << told;
  EXPECT_TRUE(Has(told, " Command: AREA 1 a\r\n  Conference LOCAL joined")) << told;
  EXPECT_TRUE(Has(told, " Command: AREA 2 D\r\n  Conference NORDIC resigned")) << told;
  EXPECT_FALSE(Has(told, "Rejected")) << told;

  std::vector<std::string> lines;
  hostdata::MessageHeader reply = Stored(0, 2, lines);
  EXPECT_EQ(reply.ToUser(), 2);
  EXPECT_EQ(reply.ReplyTo(), 1);
  EXPECT_EQ(reply.Subject(), "Re: Question");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Read the manual, Kari.");
  hostdata::MessageHeader letter = Stored(0, 3, lines);
  EXPECT_EQ(letter.ToUser(), 3);
  EXPECT_EQ(letter.Subject(), kLongSubject.substr(0, 30));
  ASSERT_GE(lines.size(), 4u);
  // As written: the reader's To: and Subject: lines are not kept.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"\x1F" + kLongName, "Hello Christopher.", "", "Welcome to the board."}));

  hostdata::UserRecord stored = StoredUser(1);
  EXPECT_NE(stored.LastRead(1), 0xFFFF);
  EXPECT_EQ(stored.LastRead(2), 0xFFFF);
  EXPECT_NE(stored.LastRead(0), 0xFFFF);
  EXPECT_TRUE(StoredDoorUser().ReaderSpeaksQwke());

  // The next packet: the reader shows the letter's whole receiver and
  // subject, and the text as written.
  hostdata::UserRecord again = StoredUser(1);
  again.SetOwnMessages(1);
  PutUser(board, 1, again);
  ASSERT_NO_FATAL_FAILURE(Download());
  reader.Open(board.QwkDir(), "TESTBBS");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));
  ASSERT_NO_FATAL_FAILURE(ReadLetter(reader, "0  MAIN", "A subject line", "Hello Christopher."));
  std::string screen = reader.Screen();
  EXPECT_TRUE(Has(screen, "To: " + kLongName)) << screen;
  EXPECT_TRUE(Has(screen, "Subj: " + kLongSubject.substr(0, 30))) << screen;
  EXPECT_FALSE(Has(screen, "\nTo: ")) << screen;
  EXPECT_FALSE(Has(screen, "Subject:")) << screen;
}

TEST_F(ReaderRun, AnEmptyPacketOpensShowsTheWelcomeAndTakesAMessage) {
  WriteFile(board.Door("ZELKWELC.TXT"), "Welcome to the test board\r\n");
  AddDoorRecord(0x0B, 0);  // with the welcome screen; FULLCONF off
  ASSERT_NO_FATAL_FAILURE(Download());

  OfflineReader reader;
  reader.Open(board.QwkDir(), "TESTBBS");
  ASSERT_TRUE(reader.WaitFor("Welcome to the test board"));
  reader.Key("q");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));
  ASSERT_TRUE(reader.MoveTo("0  MAIN"));
  reader.NextText({"Anyone here?"});
  reader.Key("E");
  ASSERT_TRUE(reader.WaitForCursorAt("Subj:"));
  reader.Type("Hello");
  reader.Key("Enter");
  ASSERT_TRUE(reader.WaitFor(Replies(1)));
  reader.Key("q");
  ASSERT_TRUE(reader.WaitForExit());

  std::string told = Upload(reader);
  EXPECT_TRUE(Has(told, "    1  All                        MAIN                              1")) << told;
  std::vector<std::string> lines;
  hostdata::MessageHeader h = Stored(0, 1, lines);
  EXPECT_EQ(h.Subject(), "Hello");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Anyone here?");
}

// A reader without QWKE (the packet without TOREADER.EXT): Subscribe and
// Unsubscribe come as messages to ZELK with ADD and DROP as their subjects.
TEST_F(ReaderRun, PlainQwkReaderSubscribesWithAddAndDropMessages) {
  Post(2, 2, "Nordic news", {"Hei"});
  AddDoorRecord(0x03, 1);
  ASSERT_NO_FATAL_FAILURE(Download());
  std::filesystem::remove(board.QwkDir() + "TOREADER.EXT");

  OfflineReader reader;
  reader.Open(board.QwkDir(), "TESTBBS");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));
  ASSERT_FALSE(Has(reader.Screen(), "QWKE")) << reader.Screen();
  ASSERT_NO_FATAL_FAILURE(ChangeAreas(reader));
  reader.Key("q");
  ASSERT_TRUE(reader.WaitForExit());

  std::string told = Upload(reader);
  EXPECT_TRUE(Has(told, " Command: ADD LOCAL\r\n  Conference LOCAL joined")) << told;
  EXPECT_TRUE(Has(told, " Command: DROP NORDIC\r\n  Conference NORDIC resigned")) << told;
  EXPECT_TRUE(Has(told, "Command Messages   :   2")) << told;
  hostdata::UserRecord stored = StoredUser(1);
  EXPECT_NE(stored.LastRead(1), 0xFFFF);
  EXPECT_EQ(stored.LastRead(2), 0xFFFF);
  EXPECT_FALSE(StoredDoorUser().ReaderSpeaksQwke());
}

// A caller not yet known to speak QWKE gets kludge lines for what the
// header cannot hold; the reader shows their whole values.
TEST_F(ReaderRun, KludgeLinesShowTheirWholeValues) {
  const std::string subject = "Twenty-six characters long sub";  // 30, the board's longest
  Post(0, 2, subject, {"Long subjects come whole."});
  AddDoorRecord(0x03, 1);
  ASSERT_NO_FATAL_FAILURE(Download());
  ASSERT_TRUE(Has(ReadFile(board.QwkDir() + "MESSAGES.DAT"), "\xFF@SUBJECT:"));

  OfflineReader reader;
  reader.Open(board.QwkDir(), "TESTBBS");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));
  ASSERT_NO_FATAL_FAILURE(ReadLetter(reader, "0  MAIN", "Twenty-six", "Long subjects come whole."));
  std::string screen = reader.Screen();
  EXPECT_TRUE(Has(screen, "Subj: " + subject)) << screen;
  EXPECT_FALSE(Has(screen, "@SUBJECT")) << screen;
}

// A new letter to a name longer than the board keeps: the reader's To:
// line begins with the name the board holds, and the letter reaches that
// user; so does one to the name the reader shows as the sender.
TEST_F(ReaderRun, NewLettersToALongNameReachTheUserTheBoardCutItFor) {
  AddBartholomew();
  Post(0, 4, "Hello from Bart", {"My name is longer than the board's."});
  AddDoorRecord(0x03, 1, hostdata::kReaderQwke);
  ASSERT_NO_FATAL_FAILURE(Download());

  OfflineReader reader;
  reader.Open(board.QwkDir(), "TESTBBS");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));
  ASSERT_NO_FATAL_FAILURE(ReadLetter(reader, "0  MAIN", "Hello from Bart", "My name is longer"));
  std::string screen = reader.Screen();
  ASSERT_TRUE(Has(screen, "From: " + kBoardsBart)) << screen;
  reader.Key("q");
  ASSERT_TRUE(reader.WaitFor("Msg#"));
  reader.Key("q");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));

  ASSERT_TRUE(reader.MoveTo("0  MAIN"));
  reader.NextText({"Hello Bartholomew."});
  ASSERT_NO_FATAL_FAILURE(NewLetter(reader, kBart, "Your whole name", 1));
  ASSERT_TRUE(reader.MoveTo("0  MAIN"));
  reader.NextText({"Hello again."});
  ASSERT_NO_FATAL_FAILURE(NewLetter(reader, kBoardsBart, "As the reader shows it", 2));
  reader.Key("q");
  ASSERT_TRUE(reader.WaitForExit());

  std::string told = Upload(reader);
  EXPECT_TRUE(Has(told, "    1  Bartholomew Fitzgerald-Wa  MAIN                              2")) << told;
  EXPECT_TRUE(Has(told, "    2  BARTHOLOMEW FITZGERALD-WA  MAIN                              3")) << told;
  EXPECT_FALSE(Has(told, "Rejected")) << told;
  std::vector<std::string> lines;
  EXPECT_EQ(Stored(0, 2, lines).ToUser(), 4);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "\x1F" + kBart);
  EXPECT_EQ(Stored(0, 3, lines).ToUser(), 4);
}

// In a conference under aliases the reader writes under the caller's alias,
// which TOREADER.EXT gives it.
TEST_F(ReaderRun, TheReaderWritesUnderTheCallersAliasInAnAliasConference) {
  board.mbbs.SetConferenceFlags(1, hostdata::kConfAlias);
  WriteMbbsConfig(board);
  ola.SetAlias("Viking");
  Join(ola, 1, 0);
  PutUser(board, 1, ola);
  AddDoorRecord(0x03, 1);
  ASSERT_NO_FATAL_FAILURE(Download());

  OfflineReader reader;
  reader.Open(board.QwkDir(), "TESTBBS");
  ASSERT_NO_FATAL_FAILURE(AreaList(reader));
  ASSERT_NO_FATAL_FAILURE(AllAreas(reader));
  ASSERT_TRUE(reader.MoveTo("1  LOCAL"));
  reader.NextText({"Under my alias."});
  reader.Key("E");
  ASSERT_TRUE(reader.WaitForCursorAt("Subj:"));
  std::string screen = reader.Screen();
  EXPECT_TRUE(Has(screen, "From: Viking")) << screen;
  EXPECT_FALSE(Has(screen, "OLA NORDMANN")) << screen;
}
