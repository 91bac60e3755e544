// UL: files sent in the REP packet go into the file base.
#include <filesystem>

#include "commands/file_upload.h"
#include "commands/sysop_commands.h"
#include "hostdata/message_base.h"
#include "tests/commands/command_fixture.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// Conference numbers on the test board. Messages about open files go to kFileInfo.
constexpr int kMain = 0, kFileInfo = 4, kSales = 5;

struct UploadTest : CommandTest {
  std::string Upload() { return board.root.path + "/upload/"; }
  // Puts the file where UL looks for the contents of the REP packet. The default content is 8
  // bytes long, which gives the size 8 and the "(8b)" in the tests below.
  void SendFile(const std::string& name, const std::string& bytes = "12345678") {
    WriteFile(board.RepDir() + name, bytes);
  }
  extras::FileRecord Record(const std::string& name) {
    extras::FileRecord r;
    // ASSERT cannot be used in a function that returns a value, so a failed search is reported and
    // the caller goes on with an unfilled record.
    EXPECT_GE(extras::FindFile(*session::ctx.board, r, name), 0) << name;
    return r;
  }
};

TEST_F(UploadTest, InstallsFileRecordAndFileInfoMessage) {
  SendFile("NEW.ZIP");
  // The field lines end at the first blank line, and what follows is the text of the info message.
  // The file name is turned into capitals.
  std::string out = Run({"NAME: new.zip", "DESC: Tools for the fjord", "", "Line one", "Line two", "Line three"},
                        "UL");
  EXPECT_EQ(out,
            "\xFE Command     : UL\r\n"
            "  Name        : NEW.ZIP\r\n"
            "  Description : Tools for the fjord\r\n"
            "  File info message installed OK\r\n"
            "  Uploaded file NEW.ZIP installed OK\r\n");
  EXPECT_EQ(ReadFile(Upload() + "NEW.ZIP"), "12345678");
  extras::FileRecord r = Record("NEW.ZIP");
  EXPECT_EQ(r.Name(), "NEW.ZIP");
  EXPECT_EQ(r.Path(), Upload() + "NEW.ZIP");
  EXPECT_EQ(r.Description(), "Tools for the fjord");
  EXPECT_EQ(r.Size(), 8);
  EXPECT_EQ(r.Uploader(), kOla);
  // -1 stands for no receiver, as opposed to the user number that a private file holds here.
  EXPECT_EQ(r.Receiver(), -1);
  EXPECT_EQ(r.Downloads(), 0);
  EXPECT_EQ(r.Directory(), 0);
  EXPECT_EQ(r.Conference(), 0);
  EXPECT_EQ(r.Released(), 1);
  EXPECT_EQ(r.Notify(), 0);
  // The file info conference was empty, so the message gets number 1, and the file record points
  // to it.
  EXPECT_EQ(r.InfoMessage(), 1);
  // Just one element of the time stamp is compared, so the others may move on between the upload
  // and this check.
  EXPECT_EQ(r.Uploaded()[1], common::NowStamp()[1]);
  // The name hash is in filind at the record's number.
  const std::string filind = ReadFile(board.Data("filind"));
  // Each file record has a 16-bit hash here, so one record makes two bytes.
  ASSERT_EQ(filind.size(), 2u);
  EXPECT_EQ(common::Get16(reinterpret_cast<const uint8_t*>(filind.data())), hostdata::FileNameHash("NEW.ZIP"));

  hostdata::MessageHeader h = hostdata::ReadMessageHeader(*session::ctx.board, 0, kFileInfo);
  EXPECT_EQ(h.Subject(), "NEW.ZIP (8b)");
  EXPECT_EQ(h.FromUser(), kOla);
  EXPECT_EQ(h.ToUser(), -1);
  EXPECT_EQ(h.Privacy(), 0);
  EXPECT_EQ(h.LineCount(), 3);
  std::vector<uint8_t> body(h.TextLength());
  hostdata::ReadMessageText(*session::ctx.board, kFileInfo, h.TextOffset(), body);
  // Each line is led by a marker byte: 0x08 for the first two and 0x0A for the last. The text is
  // thus 9 + 9 + 11 = 29 bytes with no line ends of its own.
  EXPECT_EQ(std::string(body.begin(), body.end()), "\x08Line one\x08Line two\x0ALine three");
  EXPECT_EQ(Activity(), (std::vector<std::string>{"Uploaded: (ZELK) NEW.ZIP (8 bytes)"}));
}

TEST_F(UploadTest, NoOrOneLineOfTextPostsNoFileInfo) {
  SendFile("A.ZIP");
  SendFile("B.ZIP");
  std::string out = Run({"NAME: A.ZIP", "DESC: first"}, "UL");
  // One line after the blank line is too little for an info message. Two are enough, as the
  // private upload below shows.
  out += Run({"NAME: B.ZIP", "DESC: second", "", "Only line"}, "UL");
  EXPECT_FALSE(Has(out, "info")) << out;
  EXPECT_TRUE(Has(out, "  Uploaded file A.ZIP installed OK\r\n"));
  EXPECT_TRUE(Has(out, "  Uploaded file B.ZIP installed OK\r\n"));
  EXPECT_EQ(Record("B.ZIP").InfoMessage(), 0);
  EXPECT_EQ(hostdata::GetMessageRange(*session::ctx.board, kFileInfo).count, 0);
}

TEST_F(UploadTest, PrivateFileAndItsInfoMessage) {
  SendFile("FOR.PER");
  // The subject ULTRA is taken as UL too, so what follows the first two letters does not matter.
  // The receiver is found although the name is sent in small letters.
  std::string out = Run({"NAME: FOR.PER", "DESC: Just for you", "PRIVATE: per hansen", "", "Here it is", "Bye"},
                        "ULTRA");
  EXPECT_TRUE(Has(out, "  Private to  : PER HANSEN\r\n")) << out;
  extras::FileRecord r = Record("FOR.PER");
  // A private file lies in directory -1, while an open one without a DIRECTORY line gets 0.
  EXPECT_EQ(r.Directory(), -1);
  EXPECT_EQ(r.Conference(), 0);
  EXPECT_EQ(r.Receiver(), kPer);
  // The message for a private file goes to the configured post conference, addressed to the
  // receiver and marked private, and not to the file info conference.
  hostdata::MessageHeader h = hostdata::ReadMessageHeader(*session::ctx.board, 0, board.config.postConference);
  EXPECT_EQ(h.ToUser(), kPer);
  EXPECT_EQ(h.Privacy(), hostdata::kPrivate);
  EXPECT_EQ(h.LineCount(), 2);
  EXPECT_EQ(r.InfoMessage(), h.Number());
  // A later reply in the packet still finds its receivers by name.
  EXPECT_EQ(hostdata::FindUser(*session::ctx.board, session::ctx.lookup, "PER HANSEN"), kPer);
}

TEST_F(UploadTest, FieldLines) {
  caller = kSysop;
  users[kSysop].SetRights(kSales, 0x07);
  SendFile("HIDDEN.TXT");
  std::string out = Run({"NOTIFY", "NAME: HIDDEN.TXT", "DESC: /Not for everyone", "CONFERENCE: sales",
                         "DIRECTORY: utilities", "notify"},
                        "UL");
  EXPECT_TRUE(Has(out, "  Description : /Not for everyone\r\n  Conference  : SALES\r\n  Directory   : UTILITIES\r\n"))
      << out;
  extras::FileRecord r = Record("HIDDEN.TXT");
  // The leading slash stays in the description, and it is what makes the file unreleased: Released
  // is 0 here and 1 for a description without it.
  EXPECT_EQ(r.Description(), "/Not for everyone");
  EXPECT_EQ(r.Released(), 0);
  EXPECT_EQ(r.Conference(), kSales);
  EXPECT_EQ(r.Directory(), 1);
  EXPECT_EQ(r.Notify(), 1);

  SendFile("EARLY.TXT");
  Run({"NOTIFY", "NAME: EARLY.TXT", "DESC: notify came first"}, "UL");
  // NOTIFY ahead of NAME has no effect, though the upload goes through. In the first upload above
  // it was therefore the last line that set the mark.
  EXPECT_EQ(Record("EARLY.TXT").Notify(), 0);
}

TEST_F(UploadTest, Refusals) {
  users[kOla].SetRights(kSales, 0x03);
  SendFile("GOOD.ZIP");
  // A file that really exists outside the REP directory, so that the names with ".." have
  // something they must not reach.
  WriteFile(board.workDir + "secret", "secret");
  // NAME and DESC are both required, in that order: a lone NAME and a DESC placed first get the
  // same answer. A description of blanks counts as none. Names with either kind of slash are
  // answered just like a file that was not sent.
  struct Case {
    std::vector<std::string> lines;
    std::string answer;
  } cases[] = {
      {{"NAME: GOOD.ZIP"}, "  Error installing uploaded file, read USER.DOC!"},
      {{"DESC: no name", "NAME: GOOD.ZIP"}, "  Error installing uploaded file, read USER.DOC!"},
      {{"NAME: GOOD.ZIP", "DESC:   "}, "  The file must have a description, read USER.DOC"},
      {{"NAME: GOOD.ZIP", "DESC: x", "DIRECTORY: UTILITIES"}, "  The file could not be put in UTILITIES"},
      {{"NAME: GOOD.ZIP", "DESC: x", "CONFERENCE: SALES"}, "  The file could not be made private to SALES"},
      {{"NAME: GOOD.ZIP", "DESC: x", "CONFERENCE: NOWHERE"}, "  The file could not be made private to NOWHERE"},
      {{"NAME: GOOD.ZIP", "DESC: x", "PRIVATE: NOBODY"}, "  File receiver not found: NOBODY"},
      {{"NAME: MISSING.ZIP", "DESC: x"}, "  MISSING.ZIP not found inside REP-packet, read USER.DOC!"},
      {{"NAME: ../secret", "DESC: x"}, "  ../SECRET not found inside REP-packet, read USER.DOC!"},
      {{"NAME: ..\\secret", "DESC: x"}, "  ..\\SECRET not found inside REP-packet, read USER.DOC!"},
      {{"NAME: ..", "DESC: x"}, "  .. not found inside REP-packet, read USER.DOC!"},
  };
  Begin();
  for (const auto& c : cases) {
    std::string before = CallerText();
    EXPECT_TRUE(Has(Run(c.lines, "UL").substr(before.size()), c.answer + "\r\n")) << c.lines[0] << c.answer;
  }
  // No refusal may leave a trace: there is no record, no copied file and no log line after all the
  // cases.
  EXPECT_EQ(extras::FileRecordCount(*session::ctx.board), 0);
  EXPECT_FALSE(Exists(Upload() + "GOOD.ZIP"));
  EXPECT_TRUE(Activity().empty());

  AddFile("TAKEN.ZIP");
  SendFile("TAKEN.ZIP");
  std::string before = CallerText();
  std::string out = Run({"NAME: TAKEN.ZIP", "DESC: again"}, "UL").substr(before.size());
  // The check against the file list comes before the fields are echoed, so the answer has no Name
  // line.
  EXPECT_EQ(out, "\xFE Command     : UL\r\n  File TAKEN.ZIP already exists in the BBS file list!\r\n");
}

// A file in the upload directory that the file list does not name (left
// there, or being written by another node's UL at this moment) is never
// overwritten, and no info message goes out for it.
TEST_F(UploadTest, AFileAlreadyInTheUploadDirectoryIsNeverOverwritten) {
  SendFile("STRAY.ZIP", "new bytes");
  WriteFile(Upload() + "STRAY.ZIP", "someone else's");
  std::string out = Run({"NAME: STRAY.ZIP", "DESC: mine", "", "Info one", "Info two"}, "UL");
  // The name is not in the file list, so the fields are echoed first, and the refusal comes when
  // the file is to be copied.
  EXPECT_EQ(out, "\xFE Command     : UL\r\n  Name        : STRAY.ZIP\r\n  Description : mine\r\n"
                 "  File STRAY.ZIP is already in the upload directory\r\n");
  EXPECT_EQ(ReadFile(Upload() + "STRAY.ZIP"), "someone else's");
  EXPECT_EQ(extras::FileRecordCount(*session::ctx.board), 0);
  // The upload has two lines of text, enough for an info message, so one posted before the copy
  // had succeeded would be counted here.
  EXPECT_EQ(hostdata::GetMessageRange(*session::ctx.board, kFileInfo).count, 0);
  EXPECT_TRUE(Activity().empty());
}

// The copy takes the file's name only when whole: the upload directory
// holds no half copy under the name, and the caller's unfinished copy of a
// cut-off run goes when the next UL of that caller copies.
TEST_F(UploadTest, TheCopyTakesItsNameOnlyWhenWhole) {
  SendFile("NEW.ZIP", std::string(50000, 'n'));
  // UploadCopyName takes just the user number and yet returns a path on this board, so the session
  // has to be set up before it is called.
  Begin();
  const std::string unfinished = commands::UploadCopyName(kOla);
  EXPECT_EQ(unfinished.rfind(Upload(), 0), 0u) << unfinished;
  // The working copy has a name that IsPlainDosFileName rejects, so it cannot clash with a plain
  // DOS name in the same directory.
  EXPECT_FALSE(commands::IsPlainDosFileName(unfinished.substr(Upload().size())));
  WriteFile(unfinished, "half a co");
  std::string out = Run({"NAME: NEW.ZIP", "DESC: Tools for the fjord"}, "UL");
  EXPECT_TRUE(Has(out, "  Uploaded file NEW.ZIP installed OK\r\n")) << out;
  EXPECT_EQ(ReadFile(Upload() + "NEW.ZIP"), std::string(50000, 'n'));
  EXPECT_FALSE(Exists(unfinished));
  EXPECT_EQ(Record("NEW.ZIP").Path(), Upload() + "NEW.ZIP");
  size_t files = 0;
  // Counting the regular files catches leftovers under any name, and exactly one, NEW.ZIP, may
  // remain.
  for (const auto& e : std::filesystem::directory_iterator(Upload())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(UploadTest, WithoutFileInfoConferenceTheFileIsStillInstalled) {
  // Without its flags the conference no longer serves for file info, although it still exists.
  board.mbbs.SetConferenceFlags(kFileInfo, 0);
  SendFile("NEW.ZIP");
  std::string out = Run({"NAME: NEW.ZIP", "DESC: x", "", "one", "two"}, "UL");
  EXPECT_TRUE(Has(out, "  No file info conference found for your file info message!\r\n"
                       "  Uploaded file NEW.ZIP installed OK\r\n"))
      << out;
  EXPECT_EQ(Record("NEW.ZIP").InfoMessage(), 0);
  // The info message is dropped and does not fall back to MAIN.
  EXPECT_EQ(hostdata::GetMessageRange(*session::ctx.board, kMain).count, 0);
}

}  // namespace
