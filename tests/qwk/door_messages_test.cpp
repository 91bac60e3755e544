// Door messages after the grab: text files and copies of single messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/bytes.h"
#include "qwk/door_messages.h"
#include "qwk/grab.h"
#include "tests/qwk/grab_fixture.h"

using namespace zelk;
using namespace zelk::testing;
using session::ctx;

TEST(SendListMessage, TextFileBecomesPersonalMessageAndControlDatFollows) {
  GrabBoard g;
  g.board.config.postConference = 2;
  g.Load();
  ctx.config.postConference = 2;
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();  // nothing to grab
  // Exactly one 128-byte block, the edge where a wrong rounding would lose text or add a block.
  std::string exact(128, 'a');
  WriteFile(g.board.Door("EXACT.TXT"), exact);
  WriteFile(g.board.Door("LINES.TXT"), "First\r\nSecond\r\n");
  WriteFile(g.board.Door("EMPTY.TXT"), "");
  EXPECT_TRUE(qwk::SendListMessage(g.board.Door("EXACT.TXT"), 2));
  EXPECT_TRUE(qwk::SendListMessage(g.board.Door("LINES.TXT"), 2));
  // An empty or missing file is refused and adds nothing, so only three of the five calls leave a
  // message in the packet.
  EXPECT_FALSE(qwk::SendListMessage(g.board.Door("EMPTY.TXT"), 2));
  EXPECT_FALSE(qwk::SendListMessage(g.board.Door("NONE.TXT"), 2));
  // A list file in a deep work directory: the path is longer than 40.
  std::string deep = g.board.RepDir() + std::string(40, 'D') + "/";
  std::filesystem::create_directories(deep);
  WriteFile(deep + "NEWFILES.TMP", "Deep");
  EXPECT_TRUE(qwk::SendListMessage(deep + "NEWFILES.TMP", 2));
  std::string screen = ::testing::internal::GetCapturedStdout();

  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  ASSERT_EQ(packet.size(), 3u);
  EXPECT_EQ(packet[2].text, "Deep");
  // The block count includes the header: 1 header block + 1 text block = 2.
  EXPECT_EQ(common::TrimText(packet[0].header.BlocksText()), "2");
  EXPECT_EQ(packet[0].text, exact);
  // Each CR LF becomes the single byte 0xE3, which ends a line in QWK text.
  EXPECT_EQ(packet[1].text, "First\xE3Second\xE3");
  const qwk::QwkHeader& h = packet[1].header;
  EXPECT_EQ(h.Status(), '*');
  EXPECT_EQ(common::TrimText(h.NumberText()), "0");
  EXPECT_EQ(h.Receiver(), common::PadRight("OLA NORDMANN", 25));
  EXPECT_EQ(h.Sender(), common::PadRight("ZELK", 25));
  EXPECT_EQ(h.Subject(), common::PadRight("ZELK list message", 25));
  EXPECT_EQ(h.ReferenceText(), std::string(8, ' '));
  EXPECT_EQ(h.Conference(), 2);
  // The packet number is the position in the packet counted from 1, unlike the message number,
  // which stays 0 because the text comes from no conference.
  EXPECT_EQ(h.PacketNumber(), 2);
  auto personal = ReadIndex(g.Qwk("PERSONAL.NDX"));
  ASSERT_EQ(personal.size(), 3u);
  // The index points at the header's block, counted from 1. Block 1 is the packet's opening line
  // and the first message takes blocks 2 and 3, so this entry holds 4.
  EXPECT_EQ(personal[1], std::make_pair(static_cast<int32_t>(packet[1].block), 2));
  // All three messages went to conference 2 and are for the caller, so the conference index and
  // the personal index hold the same entries.
  EXPECT_EQ(ReadIndex(g.Qwk("002.NDX")), personal);

  // CONTROL.DAT was rewritten with the count and the conference, the
  // standard files are not asked for again.
  auto control = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
  EXPECT_EQ(control[9], "3");
  // The notice must appear once in the output of the grab and the later sends together; a second
  // hit would mean that a rewrite looked for the file again.
  size_t once = screen.find("welcome screen file was not available");
  ASSERT_NE(once, std::string::npos);
  EXPECT_EQ(screen.find("welcome screen file was not available", once + 1), std::string::npos);
  // Conferences take two lines each from index 11. With three listed, the standard file names
  // start at 11 + 2 * 3 = 17, and they are blank in a rewritten file.
  EXPECT_EQ(control[17], "");
}

TEST(DeliverMessage, CopiesTheNextExistingMessageWithItsAttributes) {
  GrabBoard g;
  ConferenceWriter w;
  OpenConference(w, g.board, 0);
  // The last argument marks the message private, and it is addressed to user 0, so the caller may
  // not have it.
  AddMessage(w, Msg(2, 0, "Secret", {"one"}, 2));
  AddMessage(w, Msg(2, -1, "Gone", {"two"}));
  // The line starting with 0x18 is left out of the delivered text. The one starting with 0x1F
  // gives the receiver's name in place of user 1's, and it is longer than the 25 characters of a
  // QWK header field.
  AddMessage(w, Msg(2, 1, "Third", {"\x18" "hidden", "\x1F" "Ola at the far end of the net", "three"}));
  CloseConference(w);
  // Message 2 is packed away: out of the index and the headers.
  std::string index = ReadFile(g.board.Data("MINDEX.00")), headers = ReadFile(g.board.Data("MESSAGE.00"));
  // Index entries are 2 bytes, so this drops bytes 2 and 3, the entry of message 2.
  WriteFile(g.board.Data("MINDEX.00"), index.substr(0, 2) + index.substr(4));
  // Headers are 62 bytes, so message 2 occupies bytes 62 to 123. The text file keeps its text, and
  // message 3 must still be found by its own header.
  WriteFile(g.board.Data("MESSAGE.00"), headers.substr(0, 62) + headers.substr(124));
  g.Load();
  // Taken away after loading, in the session's own record, so that the request to conference 1
  // below is refused for lack of rights.
  ctx.caller->SetRights(1, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(qwk::DeliverMessage(0, 0, 1, true));  // private to the sysop
  EXPECT_FALSE(qwk::DeliverMessage(0, 0, 9, true));  // beyond the last
  EXPECT_FALSE(qwk::DeliverMessage(1, 0, 1, true));  // no read access
  // The first argument is the conference read from, the second the one the copy is posted in, the
  // third the number asked for. Number 2 is gone, so the search moves on to 3.
  EXPECT_TRUE(qwk::DeliverMessage(0, 2, 2, true));   // gives message 3
  ::testing::internal::GetCapturedStdout();

  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  // The three refused requests left nothing in the packet.
  ASSERT_EQ(packet.size(), 1u);
  const qwk::QwkHeader& h = packet[0].header;
  EXPECT_EQ(h.Subject(), common::PadRight("ZELK message delivery", 25));
  EXPECT_EQ(h.Sender(), common::PadRight("ZELK", 25));
  EXPECT_EQ(h.Receiver(), common::PadRight("OLA NORDMANN", 25));
  EXPECT_EQ(h.Conference(), 2);
  EXPECT_EQ(h.PacketNumber(), 1);
  EXPECT_EQ(common::TrimText(h.NumberText()), "0");
  EXPECT_EQ(packet[0].text,
            "Original message attributes:\xE3----------------------------\xE3"
            "Sender     : KARI HANSEN\xE3Receiver   : Ola at the far end of the net\xE3Subject    : Third\xE3"
            "Conference : MAIN\xE3Number     : 3\xE3\xE3" "three");
  // One entry: header in block 2, right after the opening block, conference 2.
  EXPECT_EQ(ReadIndex(g.Qwk("PERSONAL.NDX")), (std::vector<std::pair<int32_t, int>>{{2, 2}}));
  auto control = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
  // No grab ran in this test, so the delivery itself brought the control files up to date.
  EXPECT_EQ(control[9], "1");
  EXPECT_TRUE(Exists(g.Qwk("DOOR.ID")));
}

TEST(SendListMessage, LongFileIsCutAndThePostConferenceIsListed) {
  GrabBoard g;
  g.door.raw[93] = 0;  // FULLCONF off: only conferences with messages are listed
  g.Load();
  ctx.config.postConference = 2;
  ::testing::internal::CaptureStdout();
  qwk::GrabMessages();  // nothing to grab
  // The tail differs from the filler, so a cut even one character late shows in the comparison.
  // The 45000 characters kept fill 352 blocks with 56 bytes of padding, which ReadPacket strips.
  WriteFile(g.board.Door("LONG.TXT"), std::string(45000, 'a') + "bcd");
  EXPECT_TRUE(qwk::SendListMessage(g.board.Door("LONG.TXT"), 2));
  ::testing::internal::GetCapturedStdout();
  auto packet = ReadPacket(g.Qwk("MESSAGES.DAT"));
  ASSERT_EQ(packet.size(), 1u);
  EXPECT_EQ(packet[0].text, std::string(45000, 'a'));
  auto control = SplitLines(ReadFile(g.Qwk("CONTROL.DAT")));
  EXPECT_EQ(control[9], "1");
  // This line holds the number of conferences less one. Conference 2 is listed although the grab
  // found nothing, because the list message itself counts as a message there.
  EXPECT_EQ(control[10], "0");  // one conference listed
  EXPECT_EQ(control[11], "2");
  EXPECT_EQ(control[12], "NORDIC");
}
