/*
 * Turns a user's last-read pointers into a fixed-size file and back. Writing builds the whole
 * image in memory, check value included, before the file is created. Reading takes the whole image
 * in, recomputes the check value and touches the user record only when it equals the stored one.
 * Both directions use the host file console::kPointerFile and set its name before opening it.
 */
#include "qwk/pointer_file.h"

#include <memory>
#include <new>
#include <span>

#include "common/bytes.h"
#include "console/host_files.h"
#include "console/output.h"

namespace zelk::qwk {

namespace {

// The check value's multiplier and addend; the writer and the reader must
// agree on them, nothing else looks at them.
constexpr uint16_t kCheckMultiplier = 31421;
constexpr uint16_t kCheckAddend = 6927;

std::string PointerFileName(const std::string& qwkId) { return qwkId + ".PTR"; }

}  // namespace

uint32_t PointerCheckValue(const uint8_t* pointers) {
  uint32_t sum = 0;
  for (size_t c = 0; c < kPointerCount; ++c) {
    uint16_t p = common::Get16(pointers + 2 * c);
    // Each term is cut to 16 bits before it is added: pointer 3 gives 3 * 31421 + 6927 = 101190,
    // which becomes 35654. The product is worked out as int, and even pointer 65535 stays within
    // 31 bits; a larger multiplier might not.
    sum += static_cast<uint16_t>(p * kCheckMultiplier + kCheckAddend);
  }
  return sum;
}

std::array<uint8_t, kPointerFileSize> PointerFileBytes(const hostdata::UserRecord& user) {
  std::array<uint8_t, kPointerFileSize> bytes{};
  for (size_t c = 0; c < kPointerCount; ++c)
    common::Put16(bytes.data() + 2 * c, user.LastRead(static_cast<int>(c)));
  // Must follow the loop, since the sum is taken from the pointer bytes just stored.
  common::Put32(bytes.data() + kPointerCheckOffset, PointerCheckValue(bytes.data()));
  return bytes;
}

void WritePointerFile(const std::string& qwkDir, const std::string& qwkId, const hostdata::UserRecord& user) {
  std::unique_ptr<std::array<uint8_t, kPointerFileSize>> bytes(new (std::nothrow)
                                                                   std::array<uint8_t, kPointerFileSize>);
  if (!bytes) console::FatalSystemError(console::kNotEnoughMemory);
  *bytes = PointerFileBytes(user);
  std::string path = qwkDir + PointerFileName(qwkId);
  console::SetFileName(console::kPointerFile, path);
  platform::File& file = console::HostFile(console::kPointerFile);
  if (platform::CreateFile(file, path, platform::Deny::All) != platform::kDosOk)
    console::FatalFileError(console::kPointerFile, console::VerbCreate);
  console::HostFileCloser closer(console::kPointerFile);
  if (!file.Write(std::span<const uint8_t>(bytes->data(), bytes->size())))
    console::FatalFileError(console::kPointerFile, console::VerbWrite);
}

bool ReadPointerFile(const std::string& repDir, const std::string& qwkId, char bullet, hostdata::UserRecord& user) {
  console::SetFileName(console::kPointerFile, repDir + PointerFileName(qwkId));
  // A file that cannot be opened is no error: the answer is false, with nothing shown and the
  // record unchanged.
  if (!console::OpenHostFile(console::kPointerFile, console::ModeExclusive)) return false;
  std::unique_ptr<std::array<uint8_t, kPointerFileSize>> bytes(new (std::nothrow)
                                                                   std::array<uint8_t, kPointerFileSize>);
  if (!bytes) console::FatalSystemError(console::kNotEnoughMemory);
  {
    console::HostFileCloser closer(console::kPointerFile);
    long got = console::HostFile(console::kPointerFile).ReadAt(0, std::span<uint8_t>(bytes->data(), bytes->size()));
    // A short file ends in the fatal error path, while a full-length one with a wrong check value
    // only gives false.
    if (got != static_cast<long>(kPointerFileSize))
      console::FatalFileError(console::kPointerFile, console::VerbRead);
  }
  bool accepted = PointerCheckValue(bytes->data()) == common::Get32(bytes->data() + kPointerCheckOffset);
  if (accepted) {
    for (size_t c = 0; c < kPointerCount; ++c)
      user.SetLastRead(static_cast<int>(c), common::Get16(bytes->data() + 2 * c));
    console::PutLine("");
    console::PutLine(console::Colored(10, std::string(1, bullet) +
                                              " Pointer file included, resetting file pointers..."));
    console::PutLine(console::Colored(10, "  Ok, message pointers reset."));
  }
  console::PutLine("");
  return accepted;
}

}  // namespace zelk::qwk
