// The pointer file written before the grab and read back from a reply packet.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "console/host_files.h"
#include "platform/exit.h"
#include "qwk/pointer_file.h"
#include "session/session_context.h"
#include "tests/support/temp_dir.h"

using namespace zelk;
using namespace zelk::qwk;

TEST(PointerFile, CheckValueCoversEveryPointer) {
  // The user record keeps three bytes per conference from offset 346, a 16-bit pointer and a
  // rights byte. The pointer file packs the pointers two bytes apart, so conference 5 lands at
  // byte 10 and conference 225 at 450.
  hostdata::UserRecord user;
  for (size_t c = 0; c < kPointerCount; ++c) common::Put16(user.raw.data() + 346 + 3 * c, static_cast<uint16_t>(c * 7));
  // These two values mark special membership states, so they must reach the file unchanged, like
  // ordinary pointers.
  common::Put16(user.raw.data() + 346 + 3 * 5, 0xFFFF);
  common::Put16(user.raw.data() + 346 + 3 * 225, 0xFFFE);
  auto bytes = PointerFileBytes(user);
  EXPECT_EQ(common::Get16(bytes.data() + 10), 0xFFFF);
  EXPECT_EQ(common::Get16(bytes.data() + 450), 0xFFFE);
  uint32_t check = common::Get32(bytes.data() + kPointerCheckOffset);
  EXPECT_EQ(check, PointerCheckValue(bytes.data()));
  // First, middle and last conference: one flipped bit in any of these pointers has to change the
  // check value.
  for (size_t c : {0u, 100u, 225u}) {
    auto changed = bytes;
    changed[2 * c] ^= 1;
    EXPECT_NE(PointerCheckValue(changed.data()), check) << c;
  }
}

TEST(PointerFile, WrittenFileIsReadBackAndADamagedOneIgnored) {
  zelk::testing::TempDir dir;
  // The session context is global, so it is reset before the paths are set. Both directories are
  // the same one here, which lets the reader find the file just written without a copy.
  session::ResetSessionContext();
  session::ctx.config.qwkId = "ZELKBBS";
  session::ctx.qwkDir = dir.path + "/";
  session::ctx.repDir = dir.path + "/";
  hostdata::UserRecord before;
  for (size_t c = 0; c < kPointerCount; ++c) common::Put16(before.raw.data() + 346 + 3 * c, static_cast<uint16_t>(1000 + c));
  common::Put16(before.raw.data() + 346 + 3 * 3, 0xFFFF);
  WritePointerFile(session::ctx.qwkDir, session::ctx.config.qwkId, before);
  std::string bytes = zelk::testing::ReadFile(dir.File("ZELKBBS.PTR"));
  ASSERT_EQ(bytes.size(), kPointerFileSize);

  hostdata::UserRecord after;
  // The filler shows which bytes the reader writes: pointers must replace it, and whatever is not
  // a pointer must keep it.
  after.raw.fill(0x55);
  ASSERT_TRUE(ReadPointerFile(session::ctx.repDir, session::ctx.config.qwkId, session::ctx.bulletChar, after));
  for (size_t c = 0; c < kPointerCount; ++c)
    EXPECT_EQ(common::Get16(after.raw.data() + 346 + 3 * c), common::Get16(before.raw.data() + 346 + 3 * c));
  EXPECT_EQ(after.raw[348], 0x55);  // rights bytes are not touched

  // Byte 20 is the low byte of conference 10's pointer, so 1010 turns into 1011 while the stored
  // check value stays as it was. The file must then be refused before any pointer reaches the
  // record.
  bytes[20] ^= 1;
  zelk::testing::WriteFile(dir.File("ZELKBBS.PTR"), bytes);
  hostdata::UserRecord untouched;
  untouched.raw.fill(0x55);
  EXPECT_FALSE(ReadPointerFile(session::ctx.repDir, session::ctx.config.qwkId, session::ctx.bulletChar, untouched));
  EXPECT_EQ(untouched.raw[346], 0x55);
  EXPECT_FALSE(ReadPointerFile(session::ctx.repDir, session::ctx.config.qwkId, session::ctx.bulletChar, untouched));  // still false, no crash, on a second look
  // A file that is not there gives the same plain false as a damaged one; it does not stop the
  // run.
  session::ctx.repDir = dir.path + "/none/";
  EXPECT_FALSE(ReadPointerFile(session::ctx.repDir, session::ctx.config.qwkId, session::ctx.bulletChar, untouched));

  // A file cut short cannot be read: the run ends with a file error.
  session::ctx.repDir = dir.path + "/";
  zelk::testing::WriteFile(dir.File("ZELKBBS.PTR"), bytes.substr(0, kPointerFileSize - 1));
  // The log name must be set before the failing read, because the message is looked for in this
  // file afterwards.
  console::SetErrorLogName(dir.File("ZELKERR.1"));
  EXPECT_THROW(ReadPointerFile(session::ctx.repDir, session::ctx.config.qwkId, session::ctx.bulletChar, untouched), platform::RunStopped);
  EXPECT_NE(zelk::testing::ReadFile(dir.File("ZELKERR.1")).find("Could not read file #23"), std::string::npos);
  EXPECT_EQ(untouched.raw[346], 0x55);
  // The log name, the open host files and the session context outlive the test, so they are put
  // back for the tests that follow.
  console::SetErrorLogName("");
  console::CloseAllHostFiles();
  session::ResetSessionContext();
}
