#include "extras/file_base.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "common/text.h"
#include "console/host_files.h"
#include "hostdata/user_base.h"
#include "platform/files.h"
#include "session/session_context.h"

namespace zelk::extras {

using console::FatalFileError;

std::string FildirName() { return session::ctx.board->DataPath() + "fildir"; }
std::string FilindName() { return session::ctx.board->DataPath() + "filind"; }
std::string FilfatName() { return session::ctx.board->DataPath() + "filfat"; }

void NameFileBaseFiles() {
  console::SetFileName(console::kFildirFile, FildirName());
  console::SetFileName(console::kFildirSecondFile, FildirName());
  console::SetFileName(console::kFilindFile, FilindName());
  console::SetFileName(console::kFilfatFile, FilfatName());
}

int16_t FindFileDir(std::string_view name) {
  std::string wanted = common::Cut(name, 30);
  int highest = static_cast<int16_t>(session::ctx.board->HighestFileDir());
  if (highest < 0) return -1;
  for (int d = 0; d <= std::min(highest, hostdata::kMaxFileDir); ++d)
    if (common::UpperText(session::ctx.board->FileDirName(d)) == wanted) return static_cast<int16_t>(d);
  return -1;
}

namespace {
constexpr size_t kHashBlock = 4096;
}

int32_t FindFile(FileRecord& record, std::string_view name) {
  std::string wanted = common::UpperText(common::Cut(name, 12));
  if (wanted.empty()) return -1;  // only deleted records have the empty name
  uint16_t hash = hostdata::FileNameHash(wanted);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kHashBlock * 2]);
  if (!block) return -1;

  NameFileBaseFiles();
  if (!console::OpenHostFile(console::kFilindFile, console::ModeShared))
    FatalFileError(console::kFilindFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilindFile);
  const platform::File& index = console::HostFile(console::kFilindFile);
  for (uint64_t base = 0;;) {
    long got = index.ReadAt(base * 2, std::span<uint8_t>(block.get(), kHashBlock * 2));
    if (got < 0) FatalFileError(console::kFilindFile, console::VerbRead);
    size_t entries = static_cast<size_t>(got) / 2;
    if (entries == 0) return -1;
    for (size_t i = 0; i < entries; ++i) {
      if (common::Get16(&block[2 * i]) != hash) continue;
      int32_t number = static_cast<int32_t>(base + i);
      ReadFileRecord(record, number);
      if (common::UpperText(record.Name()) == wanted) return number;
    }
    base += entries;
  }
}

void ReadFileRecord(FileRecord& record, int32_t number) {
  NameFileBaseFiles();
  if (!console::OpenHostFile(console::kFildirFile, console::ModeShared))
    FatalFileError(console::kFildirFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFildirFile);
  if (number < 0 || !console::ReadHostRecord(console::kFildirFile, static_cast<uint32_t>(number), record.raw))
    FatalFileError(console::kFildirFile, console::VerbRead);
}

bool BookFileDownload(int32_t number, std::string_view name, bool takeOffLists, FileRecord& record) {
  NameFileBaseFiles();
  {
    if (!console::OpenHostFile(console::kFildirFile, console::ModeUpdate))
      FatalFileError(console::kFildirFile, console::VerbOpen);
    console::HostFileCloser closer(console::kFildirFile);
    FileRecord now;
    if (number < 0 || !console::ReadHostRecord(console::kFildirFile, static_cast<uint32_t>(number), now.raw))
      FatalFileError(console::kFildirFile, console::VerbRead);
    if (now.IsDeleted() || common::UpperText(now.Name()) != common::UpperText(name)) return false;
    now.SetDownloads(now.Downloads() + 1);
    record = now;
    if (takeOffLists) now.raw[fil::kName] = 0;
    if (!console::WriteHostRecord(console::kFildirFile, static_cast<uint32_t>(number), now.raw))
      FatalFileError(console::kFildirFile, console::VerbWrite);
    if (!takeOffLists) return true;
  }
  uint8_t hash[2];
  common::Put16(hash, hostdata::FileNameHash(""));
  if (!console::OpenHostFile(console::kFilindFile, console::ModeUpdate))
    FatalFileError(console::kFilindFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilindFile);
  if (!console::WriteHostRecord(console::kFilindFile, static_cast<uint32_t>(number), hash))
    FatalFileError(console::kFilindFile, console::VerbWrite);
  return true;
}

int32_t WriteFileRecord(const FileRecord& record, int32_t number) {
  NameFileBaseFiles();
  {
    if (!console::OpenHostFile(console::kFildirFile, console::ModeUpdate))
      FatalFileError(console::kFildirFile, console::VerbOpen);
    console::HostFileCloser closer(console::kFildirFile);
    if (number == -1) {
      int64_t count = console::HostRecordCount(console::kFildirFile);
      if (count < 0) FatalFileError(console::kFildirFile, console::VerbWrite);
      number = static_cast<int32_t>(count);
    }
    if (number < 0 || !console::WriteHostRecord(console::kFildirFile, static_cast<uint32_t>(number), record.raw))
      FatalFileError(console::kFildirFile, console::VerbWrite);
  }
  uint8_t hash[2];
  common::Put16(hash, hostdata::FileNameHash(common::UpperText(record.Name())));
  if (!console::OpenHostFile(console::kFilindFile, console::ModeUpdate))
    FatalFileError(console::kFilindFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilindFile);
  if (!console::WriteHostRecord(console::kFilindFile, static_cast<uint32_t>(number), hash))
    FatalFileError(console::kFilindFile, console::VerbWrite);
  return number;
}

int32_t FileRecordCount() {
  NameFileBaseFiles();
  if (!console::OpenHostFile(console::kFildirFile, console::ModeShared))
    FatalFileError(console::kFildirFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFildirFile);
  int64_t count = console::HostRecordCount(console::kFildirFile);
  if (count < 0) FatalFileError(console::kFildirFile, console::VerbRead);
  return static_cast<int32_t>(count);
}

void ReadFileDirTable(FileDirTable& table) {
  NameFileBaseFiles();
  if (!console::OpenHostFile(console::kFilfatFile, console::ModeShared))
    FatalFileError(console::kFilfatFile, console::VerbOpen);
  console::HostFileCloser closer(console::kFilfatFile);
  if (!console::ReadHostRecord(console::kFilfatFile, 0, table.raw))
    FatalFileError(console::kFilfatFile, console::VerbRead);
}

namespace {

CopyResult Copy(std::string_view source, std::string_view destination, bool onlyNew) {
  constexpr size_t kCopyBuffer = 8192;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyBuffer]);
  if (!buffer) return CopyResult::Failed;
  // Paths are taken whole: names built from native directories are longer
  // than the 60 characters of a DOS path, and a cut one names another file.
  std::string from(source);
  std::string to(destination);
  // The source is only read: read access, shared with everyone.
  platform::File in;
  if (platform::OpenFile(in, from, platform::Access::Read, platform::Deny::None) != platform::kDosOk)
    return CopyResult::Failed;
  platform::File out;
  int created = onlyNew ? platform::CreateNewFile(out, to, platform::Deny::All)
                        : platform::CreateFile(out, to, platform::Deny::All);
  if (created == platform::kDosFileExists) return CopyResult::TargetExists;
  if (created != platform::kDosOk) return CopyResult::Failed;
  // A new file that did not get its whole content goes again: left, it
  // would hold the name against every later try.
  auto failed = [&] {
    if (onlyNew) {
      out.Close();
      platform::RemoveFile(to);
    }
    return CopyResult::Failed;
  };
  for (;;) {
    long got = in.Read(std::span<uint8_t>(buffer.get(), kCopyBuffer));
    if (got < 0) return failed();
    if (got == 0) break;
    if (!out.Write(std::span<const uint8_t>(buffer.get(), static_cast<size_t>(got)))) return failed();
  }
  return CopyResult::Copied;
}

}  // namespace

bool CopyFile(std::string_view source, std::string_view destination) {
  return Copy(source, destination, false) == CopyResult::Copied;
}

CopyResult CopyToNewFile(std::string_view source, std::string_view destination) {
  return Copy(source, destination, true);
}

bool SameContent(std::string_view a, std::string_view b) {
  platform::File first, second;
  if (platform::OpenFile(first, std::string(a), platform::Access::Read, platform::Deny::None) != platform::kDosOk ||
      platform::OpenFile(second, std::string(b), platform::Access::Read, platform::Deny::None) != platform::kDosOk)
    return false;
  if (first.Size() < 0 || first.Size() != second.Size()) return false;
  std::vector<uint8_t> x(8192), y(8192);
  for (;;) {
    long got = first.Read(x);
    if (got < 0 || second.Read(std::span<uint8_t>(y.data(), static_cast<size_t>(got))) != got) return false;
    if (got == 0) return true;
    if (!std::equal(x.begin(), x.begin() + got, y.begin())) return false;
  }
}

}  // namespace zelk::extras
