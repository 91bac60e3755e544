// The pointer file of a reply packet over arbitrary bytes, read by the door
// from the upload directory into a caller's record. A file of the right
// check value sets exactly the 226 pointers and nothing else; any other file
// leaves the record alone; a short file ends the run in order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/bytes.h"
#include "console/host_files.h"
#include "platform/exit.h"
#include "qwk/pointer_file.h"
#include "session/session_context.h"

using namespace zelk;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string& RepDir() {
  static std::string dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The door's texts go to the local screen; the error log of a short file
  // lands in the current directory.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("zelk-ptr-fuzz-" + std::to_string(static_cast<long>(std::rand())) + "-" +
                               std::to_string(reinterpret_cast<uintptr_t>(&RepDir) & 0xFFFF));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  RepDir() = dir.string() + "/";
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(RepDir(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  session::ResetSessionContext();
  session::ctx.config.qwkId = "FUZZBBS";
  session::ctx.repDir = RepDir();
  session::ctx.localLogon = true;
  {
    std::ofstream out(RepDir() + "FUZZBBS.PTR", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  hostdata::UserRecord user;
  for (size_t i = 0; i < user.raw.size(); ++i) user.raw[i] = static_cast<uint8_t>(i * 7 + 3);
  const hostdata::UserRecord before = user;

  bool accepted = false;
  bool stopped = false;
  try {
    accepted = qwk::ReadPointerFile(session::ctx.repDir, session::ctx.config.qwkId, session::ctx.bulletChar, user);
  } catch (const platform::RunStopped&) {
    stopped = true;
  }
  console::CloseAllHostFiles();
  // The error log of a stopped run is not kept from one input to the next.
  for (const auto& entry : std::filesystem::directory_iterator(RepDir()))
    if (entry.path().extension() != ".PTR") std::filesystem::remove(entry.path());

  if (size < qwk::kPointerFileSize) {
    Check(stopped);
    Check(user.raw == before.raw);
    return 0;
  }
  Check(!stopped);
  bool valid = qwk::PointerCheckValue(data) == common::Get32(data + qwk::kPointerCheckOffset);
  Check(accepted == valid);
  for (size_t i = 0; i < user.raw.size(); ++i) {
    bool pointer = i >= 346 && i < 346 + 3 * qwk::kPointerCount && (i - 346) % 3 != 2;
    if (!accepted || !pointer) {
      Check(user.raw[i] == before.raw[i]);
      continue;
    }
    size_t c = (i - 346) / 3;
    Check(user.raw[i] == data[2 * c + (i - 346) % 3]);
  }
  if (accepted) {
    // What the door writes for the record it read back is the file again.
    auto bytes = qwk::PointerFileBytes(user);
    for (size_t i = 0; i < bytes.size(); ++i) Check(bytes[i] == data[i]);
  }
  return 0;
}
