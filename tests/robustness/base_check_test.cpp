// The checker of the robustness runs finds each kind of damage it claims
// to find, and passes a sound base with a left-over record.
#include "tests/support/base_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/bytes.h"
#include "tests/support/board_bulk.h"

using namespace zelk;
using namespace zelk::testing;

namespace {

// One way to harm a sound base: apply changes the files after the base is built, and error is
// looked for as a substring of what the checker reports.
struct Damage {
  const char* name;
  std::function<void(Board&)> apply;
  const char* error;  // part of the error expected; empty: none
};

// Overwrites one 16-bit field by rewriting the whole file. The record counts from 0, so record 2
// is message 3, and it must exist because nothing checks the range.
void SetHeaderField(Board& b, int record, size_t offset, uint16_t value) {
  std::string headers = ReadFile(b.Data("MESSAGE.00"));
  common::Put16(reinterpret_cast<uint8_t*>(headers.data()) + record * hostdata::kMessageHeaderSize + offset, value);
  WriteFile(b.Data("MESSAGE.00"), headers);
}

}  // namespace

TEST(BaseCheck, FindsEveryKindOfDamage) {
  // Every case starts from four messages, where 1 is answered by 3 and 2 by 4. Setting the next
  // link of message 2 to 3 gives message 3 a second link besides the one from message 1. Pointing
  // message 3 at message 2 fails differently, since 2 is not an answer. A surplus header record
  // that the index does not list is no damage.
  const Damage cases[] = {
      {"sound", [](Board&) {}, ""},
      {"left-over record",
       [](Board& b) { WriteFile(b.Data("MESSAGE.00"), ReadFile(b.Data("MESSAGE.00")) + std::string(62, 'x')); }, ""},
      {"number twice",
       [](Board& b) {
         std::string index = ReadFile(b.Data("MINDEX.00"));
         common::Put16(reinterpret_cast<uint8_t*>(index.data()) + 2, 1);
         WriteFile(b.Data("MINDEX.00"), index);
       },
       "entry 1 holds 1 after 1"},
      {"header missing",
       [](Board& b) {
         std::string h = ReadFile(b.Data("MESSAGE.00"));
         WriteFile(b.Data("MESSAGE.00"), h.substr(0, h.size() - 62));
       },
       "MESSAGE holds 3 records for 4"},
      {"text missing",
       [](Board& b) {
         std::string t = ReadFile(b.Data("MTEXT.00"));
         WriteFile(b.Data("MTEXT.00"), t.substr(0, t.size() - 3));
       },
       "text beyond MTEXT"},
      {"record of another number", [](Board& b) { SetHeaderField(b, 2, hostdata::msg::kNumber, 9); },
       "record 2 holds message 9"},
      {"link to nowhere", [](Board& b) { SetHeaderField(b, 0, hostdata::msg::kNextReply, 40); }, "not there"},
      {"two links to one answer", [](Board& b) { SetHeaderField(b, 1, hostdata::msg::kNextReply, 3); },
       "target of two links"},
      {"link to a message that answers nothing", [](Board& b) { SetHeaderField(b, 2, hostdata::msg::kFirstReply, 2); },
       "answers nothing"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // A new board for each case keeps one damage from reaching the next.
    Board b;
    MakeBoard(b, 1);
    ConferenceWriter w;
    OpenConference(w, b, 0);
    BulkMessage m;
    m.subject = "One", m.lines = {"one"};
    AddMessage(w, m);  // 1
    m.subject = "Two", m.lines = {"two", "lines"};
    AddMessage(w, m);  // 2
    m.subject = "Answer", m.replyTo = 1, m.lines = {"re one"};
    AddMessage(w, m);  // 3, linked from 1
    // The same object is reused, so this message keeps the lines of the one before; only subject
    // and replyTo change.
    m.subject = "Answer two", m.replyTo = 2;
    AddMessage(w, m);  // 4, linked from 2
    CloseConference(w);
    d.apply(b);
    BaseCheck r = CheckMessageBase(b, 0, true);
    // The errors are joined because one damage may cause several, and the expected one can be any
    // of them.
    std::string all;
    for (const auto& e : r.errors) all += e + "\n";
    if (*d.error == 0)
      EXPECT_TRUE(r.errors.empty()) << all;
    else
      EXPECT_NE(all.find(d.error), std::string::npos) << all;
  }
}

TEST(BaseCheck, AnAnswerWithoutItsLinkIsCountedNotAnError) {
  Board b;
  MakeBoard(b, 1);
  ConferenceWriter w;
  OpenConference(w, b, 0);
  BulkMessage m;
  m.subject = "One", m.lines = {"one"};
  AddMessage(w, m);
  m.subject = "Answer", m.replyTo = 1;
  AddMessage(w, m);
  CloseConference(w);
  // 0xFFFF reads as -1 in a signed field, which means no link. Message 2 still names 1 as its
  // parent, but no link leads to it any more, so it must appear in unlinkedAnswers and not among
  // the errors.
  SetHeaderField(b, 0, hostdata::msg::kFirstReply, 0xFFFF);
  BaseCheck r = CheckMessageBase(b, 0, true);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.unlinkedAnswers, 1u);
}
