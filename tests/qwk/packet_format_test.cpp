// The packet's byte formats: header blocks, MBF numbers, the pointer file.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "qwk/index_files.h"
#include "qwk/qwk_header.h"

using namespace zelk;
using namespace zelk::qwk;

namespace {
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
}  // namespace

// The fourth byte is the exponent plus 128, the other three the mantissa, low byte first, with its
// always-set top bit replaced by the sign. 1000 is 0.9765625 * 2^10, so the exponent byte is 8A
// and the mantissa FA 00 00 is stored as 00 00 7A. Zero has no such form and is four zero bytes.
TEST(LongToMbf, KnownValuesAndRoundTrip) {
  struct Case {
    int32_t value;
    const char* bytes;
  } cases[] = {{0, "00 00 00 00"},       {1, "00 00 00 81"},       {2, "00 00 00 82"},
               {3, "00 00 40 82"},       {128, "00 00 00 88"},     {1000, "00 00 7A 8A"},
               {8388607, "FE FF 7F 97"}, {-1, "00 00 80 81"},      {16777217, "00 00 00 99"}};
  for (const Case& c : cases) {
    auto m = LongToMbf(c.value);
    EXPECT_EQ(Hex(m.data(), 4), c.bytes) << c.value;
  }
  for (int32_t v : {1, 2, 5, 127, 1000, 65535, 123457, 8388607, -77})
    EXPECT_EQ(MbfToLong(LongToMbf(v).data()), v) << v;
  // Above 24 bits the low bits are lost, as in the single itself.
  EXPECT_EQ(MbfToLong(LongToMbf(16777217).data()), 16777216);
}

TEST(IndexEntry, FirstMessageAndNames) {
  // An entry is the first number as an MBF single, 00 00 00 82 for 2, followed by the second as
  // one byte.
  IndexEntry e = MakeIndexEntry(2, 7);
  EXPECT_EQ(Hex(e.data(), 5), "00 00 00 82 07");
  EXPECT_EQ(IndexFileName(0), "000.NDX");
  EXPECT_EQ(IndexFileName(12), "012.NDX");
  EXPECT_EQ(IndexFileName(200), "200.NDX");
}

TEST(QwkHeader, FieldsAtTheirPlaces) {
  QwkHeader h = BlankQwkHeader();
  h.SetStatus('*');
  h.SetNumber(4711);
  // The year counts from 1900, so 101 prints as 01. The sixth byte does not show up in the header
  // text.
  const uint8_t written[6] = {101, 3, 9, 7, 5, 0};  // 2001-03-09 07:05
  h.SetWritten(written);
  h.SetReceiver("All");
  h.SetSender("A sender with a name longer than the field");
  h.SetSubject("Re: hello");
  h.SetReference(65535);
  h.SetBlocks(3);
  h.SetConference(300);
  h.SetPacketNumber(2);
  std::string raw(reinterpret_cast<const char*>(h.raw.data()), 128);
  EXPECT_EQ(raw.substr(0, 21), "*4711   03-09-0107:05");
  EXPECT_EQ(raw.substr(21, 25), std::string("All") + std::string(22, ' '));
  EXPECT_EQ(raw.substr(46, 25), "A sender with a name long");
  EXPECT_EQ(raw.substr(96, 12), std::string(12, ' '));
  // Reference and block count are left-aligned in 8 and 6 characters, which ends the text part at
  // byte 122.
  EXPECT_EQ(raw.substr(108, 14), "65535   3     ");
  EXPECT_EQ(h.raw[122], 0xE1);
  // From byte 123 the numbers are binary, low byte first: 300 is 0x012C and gives 2C 01, then 02
  // 00 for the packet number. The last byte stays blank.
  EXPECT_EQ(Hex(h.raw.data() + 123, 5), "2C 01 02 00 20");
  EXPECT_EQ(h.Conference(), 300);
  EXPECT_EQ(h.PacketNumber(), 2);
  EXPECT_EQ(h.Sender(), "A sender with a name long");
  EXPECT_EQ(h.BlocksText(), "3     ");
}

TEST(MessageBlocks, HeaderPlusWholeBlocks) {
  // One header block plus the text rounded up to whole blocks of 128 bytes: 257 bytes need three,
  // so the total is 4.
  EXPECT_EQ(MessageBlocks(0), 1u);
  EXPECT_EQ(MessageBlocks(1), 2u);
  EXPECT_EQ(MessageBlocks(128), 2u);
  EXPECT_EQ(MessageBlocks(256), 3u);
  EXPECT_EQ(MessageBlocks(257), 4u);
}
