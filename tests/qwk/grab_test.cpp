// The grab over a small board: the reading rule, the packet's layout, the
// index files, pointers and marks, the limits and damaged conferences.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "qwk/grab.h"
#include "qwk/pointer_file.h"
#include "tests/qwk/grab_fixture.h"

using namespace zelk;
using namespace zelk::testing;
using session::ctx;

namespace {

// User numbers as the message base stores them: kOther comes out in the packet as KARI HANSEN and
// kCaller as OLA NORDMANN. As a receiver, -1 is everyone and reads "All" in the header.
constexpr int16_t kCaller = 1, kOther = 2;

// Conference 0: nine messages of which the caller may take 1, 2, 5 and 9.
void WriteMainConference(const Board& b) {
  ConferenceWriter w;
  OpenConference(w, b, 0);
  AddMessage(w, Msg(kOther, -1, "Welcome", {"Hello all", "", "Second paragraph"}));
  // The last argument is the kind of message: 2 is private, 1 is restricted, and none is public.
  AddMessage(w, Msg(kOther, kCaller, "For you", {"Private to Ola"}, 2));
  AddMessage(w, Msg(kOther, 0, "For the sysop", {"Not for Ola"}, 2));
  // Restricted and private differ here: message 2, private to the caller, is taken, while this
  // one, restricted to him, takes administrator rights. Message 5, restricted but addressed to
  // all, is taken without them.
  AddMessage(w, Msg(kOther, kCaller, "Restricted to Ola", {"Not taken"}, 1));
  AddMessage(w, Msg(kOther, -1, "Restricted to all", {"Taken"}, 1));
  BulkMessage gone = Msg(kOther, -1, "Deleted", {"Gone"});
  // A deleted message keeps its number, 6, so the ones after it are still 7, 8 and 9.
  gone.deleted = 1;
  AddMessage(w, gone);
  AddMessage(w, Msg(kCaller, -1, "Own public", {"Mine"}));
  AddMessage(w, Msg(kCaller, kOther, "Own private", {"Mine too"}, 2));
  // The line marked \x18 must not reach the packet, and the 30-character subject is longer than
  // the 25 characters of the header field, so this one message exercises both rules.
  BulkMessage reply = Msg(kOther, -1, "A subject of thirty characters", {"\x18" "hidden", "Reply text"});
  reply.replyTo = 1;
  AddMessage(w, reply);
  CloseConference(w);
}

// Writes count public messages from the other user, numbered from 1, with subjects such as "Main
// 1" and "Main 2".
void WriteConference(const Board& b, int conf, int count, const std::string& tag) {
  ConferenceWriter w;
  OpenConference(w, b, conf);
  for (int i = 1; i <= count; ++i) AddMessage(w, Msg(kOther, -1, tag + " " + std::to_string(i), {tag + " text"}));
  CloseConference(w);
}

}  // namespace

TEST(GrabMessages, TakesWhatTheCallerMayReadAndBuildsThePacket) {
  GrabBoard g;
  g.board.mbbs.SetNewMemberCount(0, 100);
  // Limits how far back a caller new to the conference reaches. With 1, only the last of the three
  // messages below is taken, number 3; the 100 above covers all nine of conference 0.
  g.board.mbbs.SetNewMemberCount(2, 1);
  WriteMainConference(g.board);
  WriteConference(g.board, 1, 2, "Local");  // not a member
  ConferenceWriter w;
  OpenConference(w, g.board, 2);
  AddMessage(w, Msg(kOther, -1, "Old", {"old"}));
  AddMessage(w, Msg(kOther, -1, "Older", {"older"}));
  // The literal is split because B and a are hex digits and would otherwise be read as part of the
  // \x1E escape.
  AddMessage(w, Msg(kOther, -1, "Gateway", {"\x1E" "Bartholomew Fitzgerald-Wainwright", "Via the net"}));
  CloseConference(w);
  g.Load();

  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();
  std::string screen = ::testing::internal::GetCapturedStdout();

  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  // Stops the test here if the count is off, since the checks below index the packet and the five
  // expected numbers directly.
  ASSERT_EQ(packet.size(), 5u);
  const char* numbers[] = {"1", "2", "5", "9", "3"};
  for (size_t i = 0; i < packet.size(); ++i) {
    EXPECT_EQ(common::TrimText(packet[i].header.NumberText()), numbers[i]);
    // The packet number runs on through the conferences, so message 3 of conference 2 is number 5
    // in the packet.
    EXPECT_EQ(packet[i].header.PacketNumber(), i + 1);
    EXPECT_EQ(packet[i].header.Conference(), i < 4 ? 0 : 2);
  }
  EXPECT_EQ(packet[0].header.Status(), ' ');
  EXPECT_EQ(packet[1].header.Status(), '*');
  EXPECT_EQ(packet[0].header.Receiver(), common::PadRight("All", 25));
  EXPECT_EQ(packet[0].header.Sender(), common::PadRight("KARI HANSEN", 25));
  EXPECT_EQ(packet[1].header.Receiver(), common::PadRight("OLA NORDMANN", 25));
  EXPECT_EQ(packet[0].header.DateText(), "01-01-00");
  // \xE3 separates lines: the empty line gives two in a row, and the last line has none after it.
  EXPECT_EQ(packet[0].text, "Hello all\xE3\xE3Second paragraph");
  EXPECT_EQ(common::TrimText(packet[3].header.ReferenceText()), "1");
  EXPECT_EQ(common::TrimText(packet[0].header.ReferenceText()), "0");
  EXPECT_EQ(packet[3].header.Subject(), "A subject of thirty chara");
  // The whole subject goes on top of the text because the header holds just its first 25
  // characters. The hidden line is gone.
  EXPECT_EQ(packet[3].text, "\xFF@SUBJECT:A subject of thirty characters \xE3Reply text");
  // The name in the \x1E line takes the place of the record's sender, KARI HANSEN, cut from 33 to
  // 25 characters.
  EXPECT_EQ(packet[4].header.Sender(), "Bartholomew Fitzgerald-Wa");
  EXPECT_EQ(packet[4].text, "\xFF@FROM   :Bartholomew Fitzgerald-Wainwright \xE3Via the net");

  // Index files point at the header blocks.
  auto main = ReadIndex(g.Qwk("000.NDX"));
  ASSERT_EQ(main.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(main[i], std::make_pair(static_cast<int32_t>(packet[i].block), 0));
  // Blocks are 128 bytes and count from 1. Block 1 is the producer line, so the first header is
  // block 2.
  EXPECT_EQ(main[0].first, 2);
  EXPECT_EQ(ReadIndex(g.Qwk("002.NDX")), (std::vector<std::pair<int32_t, int>>{{packet[4].block, 2}}));
  // Message 2, the one addressed to the caller, is listed here as well as in 000.NDX, with the
  // same block.
  EXPECT_EQ(ReadIndex(g.Qwk("PERSONAL.NDX")), (std::vector<std::pair<int32_t, int>>{{packet[1].block, 0}}));
  EXPECT_FALSE(Exists(g.Qwk("001.NDX")));

  // Pointers, counter, the received mark and the pointer file.
  EXPECT_EQ(ctx.caller->LastRead(0), 9);
  EXPECT_EQ(ctx.caller->LastRead(1), hostdata::kNotMember);
  EXPECT_EQ(ctx.caller->LastRead(2), 3);
  EXPECT_EQ(ctx.caller->MessagesDumped(), 5);
  std::string headers = ReadFile(g.board.Data("MESSAGE.00"));
  // Header records are 62 bytes and byte 45 is the received mark. Message 2 is record 1, so its
  // mark is at 62 + 45 = 107. Message 1 went to everyone and stays unmarked.
  EXPECT_EQ(headers[1 * 62 + 45], 1);
  EXPECT_EQ(headers[0 * 62 + 45], 0);
  std::string ptr = ReadFile(g.Qwk("TESTBBS.PTR"));
  ASSERT_EQ(ptr.size(), qwk::kPointerFileSize);
  // Two bytes for each conference: offset 2 is conference 1, where 0xFFFF means not a member.
  // Offset 4 is conference 2, still 0 although the caller's own pointer is now 3, so the file does
  // not follow the advance made by this grab.
  EXPECT_EQ(common::Get16(reinterpret_cast<const uint8_t*>(ptr.data()) + 2), 0xFFFF);
  EXPECT_EQ(common::Get16(reinterpret_cast<const uint8_t*>(ptr.data()) + 4), 0);

  // CONTROL.DAT and DOOR.ID.
  auto control = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
  ASSERT_GE(control.size(), 25u);
  EXPECT_EQ(control[0], "Fjordheim BBS");
  EXPECT_EQ(control[1], "Fjordheim, Norway");
  EXPECT_EQ(control[3], "SYSOP KARI, Kari Sysop");
  // The text before the comma is left unchecked. Without a comma, substr would throw and fail the
  // test.
  EXPECT_EQ(control[4].substr(control[4].find(',')), ",TESTBBS");
  EXPECT_EQ(control[6], "OLA NORDMANN");
  EXPECT_EQ(control[9], "5");
  // One less than the number of conferences listed: 2 stands for the three pairs of number and
  // name that follow, LOCAL among them though the caller is not a member.
  EXPECT_EQ(control[10], "2");
  EXPECT_EQ(std::vector<std::string>(control.begin() + 11, control.begin() + 17),
            (std::vector<std::string>{"0", "MAIN", "1", "LOCAL", "2", "NORDIC"}));
  EXPECT_EQ(control[17], "ZELKWELC.TXT");
  EXPECT_EQ(control[20], ":FileDirs");
  EXPECT_EQ(control[21], "2");
  EXPECT_EQ(control[22], "-1");
  auto doorId = SplitLines(ReadFile(g.Qwk("DOOR.ID")));
  ASSERT_EQ(doorId.size(), 46u);
  EXPECT_EQ(doorId[0], "DOOR = ZELK");
  EXPECT_EQ(doorId[5], "CONTROLTYPE = ADD");
  EXPECT_EQ(doorId[45], "CONTROLTYPE = HELP");

  // The screen: conference lines, statistics, and the missing screens.
  EXPECT_NE(screen.find("MAIN"), std::string::npos);
  EXPECT_NE(screen.find("[    4] [    1]"), std::string::npos);
  // The second bracket counts messages to the caller. A count of none is printed as blanks, not as
  // 0.
  EXPECT_NE(screen.find("[    1] [     ]"), std::string::npos);
  EXPECT_NE(screen.find("Messages Dumped        :     5"), std::string::npos);
  EXPECT_NE(screen.find(" QWK standard welcome screen file was not available, ask SysOp"), std::string::npos);
  EXPECT_NE(screen.find(" QWK standard log off screen file was not available, ask SysOp"), std::string::npos);
}

TEST(GrabMessages, BrokenIndexIsPassedOverWithItsPointer) {
  GrabBoard g;
  WriteConference(g.board, 0, 3, "Main");
  // Three entries whose last number is below the entry count.
  std::string index("\x01\x00\x02\x00\x02\x00", 6);
  // Has to come after WriteConference, which writes a good index for the same conference. The
  // entries are 16-bit numbers, low byte first, here 1, 2 and 2. The string was given its length
  // because it contains zero bytes.
  WriteFile(g.board.Data("MINDEX.00"), index);
  WriteConference(g.board, 2, 2, "Nordic");
  g.caller.SetLastRead(0, 1);
  g.caller.SetLastRead(2, 1);
  g.Load();
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();
  std::string screen = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(screen.find("[Error in conference MAIN! Please notify SysOp]"), std::string::npos);
  // The pointer stays at 1, so messages 2 and 3 are not counted as read. The grab still goes on to
  // conference 2.
  EXPECT_EQ(ctx.caller->LastRead(0), 1);
  EXPECT_EQ(ctx.caller->LastRead(2), 2);
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  ASSERT_EQ(packet.size(), 1u);
  EXPECT_EQ(packet[0].header.Conference(), 2);
}

TEST(GrabMessages, CallerLimitZeroStopsAfterTheFirstConferenceWithMessages) {
  // With both limits reached the caller's, tested later, is the one shown.
  struct Case {
    int32_t bbsLimit, callerLimit;
    const char* text;
  } cases[] = {{1000000, 0, "[Break: Your message byte limit reached]"},
               {0, 0, "[Break: Your message byte limit reached]"},
               {0, 1000000, "[Break: BBS message byte limit reached]"}};
  for (const auto& c : cases) {
    GrabBoard g;
    g.board.config.limits[hostdata::kLimitGrab] = c.bbsLimit;
    // Four conferences, 0 to 3, so that one with new messages remains after the break.
    g.board.mbbs.Set16(hostdata::mbbs::kConferenceCount, 4);
    g.board.mbbs.SetConferenceName(3, "EXTRA");
    WriteConference(g.board, 0, 2, "Main");
    WriteConference(g.board, 2, 2, "Nordic");
    WriteConference(g.board, 3, 2, "Extra");
    g.caller.SetLastRead(0, 2);  // nothing new
    g.caller.SetLastRead(2, 1);
    Join(g.caller, 3, 1);
    // The caller's own limit is the 32-bit value at byte 22 of the door record.
    common::Put32(&g.door.raw[22], static_cast<uint32_t>(c.callerLimit));
    g.Load();
    ::testing::internal::CaptureStdout();
    qwk::GrabMessages();
    std::string screen = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(screen.find(c.text), std::string::npos) << c.bbsLimit << " " << c.callerLimit;
    // The first and last match are the same, so there is one break line. This would also hold with
    // none at all, which the check above rules out.
    EXPECT_EQ(screen.find("[Break:"), screen.rfind("[Break:"));
    // The limit is tested after a conference, not within it: conference 2 is finished even with a
    // limit of 0, and conference 3 is not begun. Conference 0 had nothing new and did not cause
    // the break.
    EXPECT_EQ(ctx.caller->LastRead(2), 2);
    EXPECT_EQ(ctx.caller->LastRead(3), 1);
    EXPECT_EQ(ReadPacket(g.Qwk("MESSAGES.DAT")).size(), 1u);
    EXPECT_EQ(SplitLines(ReadFile(g.Qwk("CONTROL.DAT")))[9], "1");
  }
}

TEST(GrabMessages, TextLongerThanTheLineBufferGoesWholeAndKeepsThePacketSound) {
  GrabBoard g;
  std::vector<std::string> lines;
  std::string expected;
  for (int i = 0; i < 800; ++i) {
    std::string line = "Line " + std::to_string(i) + " " + std::string(70, 'x');
    lines.push_back(line);
    expected += (i ? "\xE3" : "") + line;
  }
  ConferenceWriter w;
  OpenConference(w, g.board, 0);
  AddMessage(w, Msg(kOther, -1, "Very long", lines));
  AddMessage(w, Msg(kOther, -1, "After it", {"short"}));
  CloseConference(w);
  // Checks the premise of the test: with a length byte for each line the text is 63,890 bytes.
  ASSERT_GT(CountedLines(lines).size(), 46000u);
  g.caller.SetLastRead(0, 0);
  g.board.mbbs.SetNewMemberCount(0, 10);
  g.Load();
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();
  ::testing::internal::GetCapturedStdout();
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  ASSERT_EQ(packet.size(), 2u);
  EXPECT_EQ(packet[0].text, expected);
  // A wrong length or block count for the long message would show up here, where the next header
  // is read.
  EXPECT_EQ(packet[1].text, "short");
  EXPECT_EQ(packet[1].header.PacketNumber(), 2);
}

TEST(GrabMessages, NameLinesThatFillTheTextBufferStayInsideIt) {
  GrabBoard g;
  // A full-length text of long sender name lines: turned into kludge lines
  // they grow until the text buffer is full.
  std::vector<std::string> lines(2047, "\x1E" + std::string(30, 'N'));
  ConferenceWriter w;
  OpenConference(w, g.board, 0);
  // Each line takes 32 bytes: length, marker and 30 letters. 2047 of them make 65,504, just short
  // of 65,536. As a kludge line each needs 42 bytes, which would come to 85,974.
  AddMessage(w, Msg(kOther, -1, "Names", lines));
  AddMessage(w, Msg(kOther, -1, "After it", {"short"}));
  CloseConference(w);
  g.caller.SetLastRead(0, 0);
  g.board.mbbs.SetNewMemberCount(0, 10);
  g.Load();
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();
  ::testing::internal::GetCapturedStdout();
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  ASSERT_EQ(packet.size(), 2u);
  // The lower bound shows that the buffer really was filled; without it a text cut far too early
  // would pass.
  EXPECT_GT(packet[0].text.size(), 73600u);
  EXPECT_LE(packet[0].text.size(), qwk::kTextBufferSize);
  EXPECT_EQ(packet[0].text.substr(0, 10), "\xFF@FROM   :");
  EXPECT_EQ(packet[1].text, "short");
}

// A reader opens only a packet with MESSAGES.DAT and a conference list that
// its count describes.
TEST(GrabMessages, EmptyGrabStillMakesAPacketAReaderOpens) {
  GrabBoard g;
  common::Put32(&g.door.raw[86], 0);  // no standard files, no DOOR.ID
  g.door.raw[93] = 0;                 // FULLCONF off
  g.Load();
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();
  std::string screen = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(screen.find(" No messages in conferences"), std::string::npos);
  std::string dat = ReadFile(g.Qwk("MESSAGES.DAT"));
  // The 23 characters of the producer line padded to one block, with no messages after it.
  EXPECT_EQ(dat, "Produced by ZELK v2.02." + std::string(128 - 23, ' '));
  EXPECT_FALSE(Exists(g.Qwk("DOOR.ID")));
  auto control = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
  ASSERT_GE(control.size(), 20u);
  EXPECT_EQ(control[9], "0");
  // Nothing grabbed: the conferences the caller has joined, so there is
  // somewhere to write.
  EXPECT_EQ(control[10], "1");
  // Two conferences are listed, 0 and 2, so the count line above is 1 and LOCAL is left out.
  EXPECT_EQ(control[11], "0");
  EXPECT_EQ(control[12], "MAIN");
  EXPECT_EQ(control[13], "2");
  // The screen names start after the two pairs, at 11 + 2 * 2 = 15, and are blank as no standard
  // files go along.
  EXPECT_EQ(control[15], "");
  EXPECT_EQ(control[18], ":FileDirs");
}

// The caller's reader is known to speak QWKE: whole values as QWKE lines;
// otherwise the kludge lines of old.
TEST(GrabMessages, QwkeReadersGetWholeValuesAsPlainLines) {
  const std::string subject = "A subject that is far too long";
  for (bool qwke : {false, true}) {
    GrabBoard g;
    ConferenceWriter w;
    OpenConference(w, g.board, 0);
    AddMessage(w, Msg(kOther, -1, subject, {"\x1F" "Christopher Alexander Smith", "Body"}));
    CloseConference(w);
    g.board.mbbs.SetNewMemberCount(0, 10);
    if (qwke) g.door.SetReaderFlags(hostdata::kReaderQwke);
    g.Load();
    ::testing::internal::CaptureStdout();
    qwk::GrabMessages();
    ::testing::internal::GetCapturedStdout();
    auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
    ASSERT_EQ(packet.size(), 1u);
    // The header is the same for both kinds of reader; only the lines on top of the text differ.
    EXPECT_EQ(packet[0].header.Receiver(), "Christopher Alexander Smi");
    // QWKE lines are closed by an empty line, hence the double \xE3. Each kludge line ends in a
    // blank instead, and the body follows directly.
    const std::string lines = qwke ? "To: Christopher Alexander Smith\xE3Subject: " + subject + "\xE3\xE3"
                                   : "\xFF@TO     :Christopher Alexander Smith \xE3\xFF@SUBJECT:" + subject + " \xE3";
    EXPECT_EQ(packet[0].text, lines + "Body");
  }
}

TEST(GrabMessages, TranslationReachesTextAndHeaderNames) {
  GrabBoard g;
  ConferenceWriter w;
  OpenConference(w, g.board, 0);
  AddMessage(w, Msg(kOther, -1, "Bl\x86" "b\x91r", {"R\x9B" "d gr\x9B" "t"}));
  CloseConference(w);
  g.board.mbbs.SetNewMemberCount(0, 10);
  g.Load();
  common::TranslationBytes table;
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  table[0x86] = '}';
  table[0x91] = '{';
  table[0x9B] = '|';
  // The sender's name has no special letters, so a changed K is what shows that header names are
  // translated too.
  table['K'] = 'k';
  common::SetActiveTranslation(&table);
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();
  ::testing::internal::GetCapturedStdout();
  // Reset before the checks: a failed ASSERT leaves the test at once, and the active pointer would
  // then outlive the local table.
  common::SetActiveTranslation(nullptr);
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  ASSERT_EQ(packet.size(), 1u);
  EXPECT_EQ(packet[0].header.Subject(), common::PadRight("Bl}b{r", 25));
  EXPECT_EQ(packet[0].header.Sender(), common::PadRight("kARI HANSEN", 25));
  EXPECT_EQ(packet[0].text, "R|d gr|t");
}

TEST(GrabMessages, OwnMessagesByteAndConferenceAdministrators) {
  struct Case {
    uint8_t ownMessages;
    uint8_t rights;
    std::vector<std::string> numbers;
  } cases[] = {{0, 0x03, {"1", "2", "5", "9"}},
               {1, 0x03, {"1", "2", "5", "7", "8", "9"}},
               {0, 0x03 | hostdata::kRightAdmin, {"1", "2", "3", "4", "5", "9"}}};
  for (const auto& c : cases) {
    GrabBoard g;
    WriteMainConference(g.board);
    g.caller.SetOwnMessages(c.ownMessages);
    g.caller.SetRights(0, c.rights);
    g.board.mbbs.SetNewMemberCount(0, 100);
    g.Load();
    ::testing::internal::CaptureStdout();
    qwk::GrabMessages();
    ::testing::internal::GetCapturedStdout();
    std::vector<std::string> taken;
    for (const auto& m : ReadPacket(g.Qwk("MESSAGES.DAT"))) {
      taken.push_back(common::TrimText(m.header.NumberText()));
      // Private and restricted messages are marked, received or not.
      uint16_t n = static_cast<uint16_t>(common::TextToLong(taken.back()));
      // By the kinds given in WriteMainConference, 2, 3 and 8 are private and 4 and 5 restricted.
      bool restricted = n == 2 || n == 3 || n == 4 || n == 5 || n == 8;
      EXPECT_EQ(m.header.Status(), restricted ? '*' : ' ') << n;
    }
    EXPECT_EQ(taken, c.numbers) << int(c.ownMessages) << " " << int(c.rights);
  }
}

TEST(GrabMessages, IndexOfMoreEntriesThanItsBufferHolds) {
  GrabBoard g;
  WriteConference(g.board, 0, 801, "Main");
  g.board.mbbs.SetNewMemberCount(0, 1000);
  g.Load();
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();
  ::testing::internal::GetCapturedStdout();
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  auto index = ReadIndex(g.Qwk("000.NDX"));
  ASSERT_EQ(packet.size(), 801u);
  ASSERT_EQ(index.size(), 801u);
  // Every entry is compared with the block where its header was found, so one lost, repeated or
  // misplaced when the buffer is written out and refilled is noticed.
  for (size_t i = 0; i < index.size(); ++i)
    ASSERT_EQ(index[i], std::make_pair(static_cast<int32_t>(packet[i].block), 0)) << i;
}
