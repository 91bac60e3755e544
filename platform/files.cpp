#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/paths.h"

namespace zelk::platform {
namespace {

long faultCountdown = 0;
int faultError = kDosAccessDenied;
bool faultFired = false;
long operationsSinceFault = 0;
long killCountdown = 0;

// Ends the process as a kill would when this operation that changes the
// disk is the one to be killed before.
void KillPoint() {
  if (killCountdown <= 0 || --killCountdown > 0) return;
  ::kill(::getpid(), SIGKILL);
}

// Whether the last open that failed was refused by another open's sharing
// mode (and not by the system: permissions, a missing file).
bool refusedBySharing = false;

// True when this operation is the one that is to fail.
bool FaultHere() {
  ++operationsSinceFault;
  if (faultCountdown <= 0 || --faultCountdown > 0) return false;
  faultFired = true;
  return true;
}

// The sharing bytes: far past any file's end, one byte for each access an
// open has and each access it denies. Every open holds read locks on its own
// bytes; a conflict shows as somebody else's lock on a byte it tests.
constexpr off_t kShareBase = off_t{1} << 62;
constexpr off_t kHasRead = kShareBase + 0;
constexpr off_t kHasWrite = kShareBase + 1;
constexpr off_t kDeniesRead = kShareBase + 2;
constexpr off_t kDeniesWrite = kShareBase + 3;

bool LockByte(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds the byte.
bool HeldByOthers(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Takes this open's sharing bytes, then looks for a conflict. Two opens that
// race both see each other at worst (and both fail, to be retried); they can
// never both succeed against each other.
bool TakeSharing(int fd, Access access, Deny deny) {
  bool write = access == Access::ReadWrite;
  bool denyWrite = deny != Deny::None;
  bool denyRead = deny == Deny::All;
  if (!LockByte(fd, kHasRead)) return false;
  if (write && !LockByte(fd, kHasWrite)) return false;
  if (denyWrite && !LockByte(fd, kDeniesWrite)) return false;
  if (denyRead && !LockByte(fd, kDeniesRead)) return false;
  if (HeldByOthers(fd, kDeniesRead)) return false;
  if (write && HeldByOthers(fd, kDeniesWrite)) return false;
  if (denyWrite && HeldByOthers(fd, kHasWrite)) return false;
  if (denyRead && HeldByOthers(fd, kHasRead)) return false;
  return true;
}

FailedCall lastFailure;

// A relative host path made absolute, for messages.
std::string Absolute(std::string path) {
  if (IsNativePath(path) || DriveNumber(path) > 0 || (!path.empty() && path[0] == '\\')) return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string dir = cwd;
  if (path.empty() || path == ".") return dir;
  if (path.rfind("./", 0) == 0) path.erase(0, 2);
  return (dir == "/" ? "" : dir) + "/" + path;
}

void NoteFailure(std::string nativePath, std::string reason) {
  lastFailure.nativePath = Absolute(std::move(nativePath));
  lastFailure.reason = std::move(reason);
}

void NoteErrno(const std::string& nativePath, int err) { NoteFailure(nativePath, std::strerror(err)); }

int DosErrorOf(int err, const std::string& nativePath) {
  switch (err) {
    case ENOENT: {
      struct stat st;
      std::string dir = DirectoryOf(nativePath);
      if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDosPathNotFound;
      return kDosFileNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpen;
    case EEXIST:
      return kDosFileExists;
    default:
      return kDosAccessDenied;
  }
}

// Opens the host file a DOS path names; its host path goes to nativeOut.
int OpenNative(int& fdOut, std::string& nativeOut, std::string_view dosPath, int flags, Access access, Deny deny) {
  if (flags & (O_CREAT | O_TRUNC)) KillPoint();
  refusedBySharing = false;
  if (FaultHere()) {
    // An injected refusal plays another process holding the file.
    refusedBySharing = faultError == kDosAccessDenied;
    return faultError;
  }
  auto native = NativePath(dosPath);
  if (!native) {
    NoteFailure(std::string(dosPath), UnmappedDriveReason(dosPath));
    return kDosPathNotFound;
  }
  int fd = ::open(native->c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    NoteErrno(*native, err);
    return DosErrorOf(err, *native);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    NoteErrno(*native, EISDIR);
    return kDosAccessDenied;
  }
  if (!TakeSharing(fd, access, deny)) {
    ::close(fd);
    NoteFailure(*native, "another process holds the file (file sharing)");
    refusedBySharing = true;
    return kDosAccessDenied;
  }
  fdOut = fd;
  nativeOut = std::move(*native);
  return kDosOk;
}

}  // namespace

bool OpenRefusedBySharing() { return refusedBySharing; }

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), position_(other.position_), nativePath_(std::move(other.nativePath_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    position_ = other.position_;
    nativePath_ = std::move(other.nativePath_);
    other.fd_ = -1;
  }
  return *this;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  position_ = 0;
}

void File::Failed() const { NoteErrno(nativePath_, errno); }

long File::ReadAt(uint64_t position, std::span<uint8_t> buf) const {
  if (fd_ < 0 || FaultHere()) return -1;
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Failed();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool File::WriteAt(uint64_t position, std::span<const uint8_t> data) const {
  if (fd_ >= 0) KillPoint();
  if (fd_ < 0 || FaultHere()) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Failed();
      return false;
    }
    if (n == 0) {
      NoteErrno(nativePath_, ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

long File::Read(std::span<uint8_t> buf) {
  long n = ReadAt(position_, buf);
  if (n > 0) position_ += static_cast<uint64_t>(n);
  return n;
}

bool File::Write(std::span<const uint8_t> data) {
  if (!WriteAt(position_, data)) return false;
  position_ += data.size();
  return true;
}

bool File::Write(std::string_view text) {
  return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool File::Seek(uint64_t position) {
  if (fd_ < 0) return false;
  position_ = position;
  return true;
}

int64_t File::Size() const {
  if (fd_ < 0) return -1;
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::Truncate(uint64_t size) const {
  if (fd_ >= 0) KillPoint();
  if (fd_ < 0 || FaultHere()) return false;
  if (ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
  Failed();
  return false;
}

bool File::Sync() const {
  if (fd_ < 0) return false;
  if (::fsync(fd_) == 0) return true;
  Failed();
  return false;
}

bool File::SeekEnd() {
  int64_t size = Size();
  if (size < 0) return false;
  position_ = static_cast<uint64_t>(size);
  return true;
}

int OpenFile(File& file, std::string_view dosPath, Access access, Deny deny) {
  file.Close();
  int fd = -1;
  int err = OpenNative(fd, file.nativePath_, dosPath, access == Access::ReadWrite ? O_RDWR : O_RDONLY, access, deny);
  if (err == kDosOk) file.fd_ = fd;
  return err;
}

int CreateFile(File& file, std::string_view dosPath, Deny deny) {
  file.Close();
  int fd = -1;
  // The file is emptied only once the sharing check has let us in.
  int err = OpenNative(fd, file.nativePath_, dosPath, O_RDWR | O_CREAT, Access::ReadWrite, deny);
  if (err != kDosOk) return err;
  if (ftruncate(fd, 0) != 0) {
    NoteErrno(file.nativePath_, errno);
    ::close(fd);
    return kDosAccessDenied;
  }
  file.fd_ = fd;
  return kDosOk;
}

int CreateNewFile(File& file, std::string_view dosPath, Deny deny) {
  file.Close();
  int fd = -1;
  int err = OpenNative(fd, file.nativePath_, dosPath, O_RDWR | O_CREAT | O_EXCL, Access::ReadWrite, deny);
  if (err == kDosOk) file.fd_ = fd;
  return err;
}

bool ReadWholeFile(std::string_view dosPath, std::string& out) {
  File f;
  if (OpenFile(f, dosPath, Access::Read, Deny::None) != kDosOk) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.assign(static_cast<size_t>(size), '\0');
  long n = f.ReadAt(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

bool WriteWholeFile(std::string_view dosPath, std::string_view data) {
  File f;
  if (CreateFile(f, dosPath, Deny::None) != kDosOk) return false;
  return f.Write(data);
}

namespace {

bool SyncNativeDirectoryOf(const std::string& native) {
  size_t slash = native.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool WriteFileDurably(std::string_view dosPath, std::string_view data) {
  auto native = NativePath(dosPath);
  if (!native) return false;
  const std::string temp = *native + ".NEW";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), native->c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  return SyncNativeDirectoryOf(*native);
}

bool SyncDirectoryOf(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  return native && SyncNativeDirectoryOf(*native);
}

bool RemoveFileDurably(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  if (!native) return false;
  if (::unlink(native->c_str()) != 0 && errno != ENOENT) return false;
  return SyncNativeDirectoryOf(*native);
}

bool FileExists(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  struct stat st;
  return native && stat(native->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  struct stat st;
  return native && stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(std::string_view dosPath) {
  KillPoint();
  auto native = NativePath(dosPath);
  return native && ::unlink(native->c_str()) == 0;
}

bool RenameFile(std::string_view fromDosPath, std::string_view toDosPath) {
  KillPoint();
  auto from = NativePath(fromDosPath);
  auto to = NativePath(toDosPath);
  return from && to && std::rename(from->c_str(), to->c_str()) == 0;
}

bool MakeDirectory(std::string_view dosPath) {
  std::string p(dosPath);
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  auto native = NativePath(p);
  if (!native) {
    NoteFailure(p, UnmappedDriveReason(p));
    return false;
  }
  if (::mkdir(native->c_str(), 0777) == 0) return true;
  NoteErrno(*native, errno);
  return false;
}

const FailedCall& LastFailedCall() { return lastFailure; }

std::string ShownPath(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  return native ? Absolute(*native) : std::string(dosPath);
}

std::string UnmappedDriveReason(std::string_view dosPath) {
  if (NativePath(dosPath)) return {};
  char letter = dosPath.size() >= 2 && dosPath[1] == ':' ? dosPath[0] : 'C';
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return std::string("drive ") + letter + ": is not mapped to a directory (set ZELK_DRIVE_" + letter + ")";
}

int64_t FileSizeOf(std::string_view dosPath) {
  auto native = NativePath(dosPath);
  struct stat st;
  if (!native || stat(native->c_str(), &st) != 0) return -1;
  return st.st_size;
}

void FailFileOperation(long n, int dosError) {
  faultCountdown = n;
  faultError = dosError;
  faultFired = false;
  operationsSinceFault = 0;
}

void KillAtFileChange(long n) { killCountdown = n; }

bool FileFaultFired() { return faultFired; }
long FileOperationsSinceFault() { return operationsSinceFault; }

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
  File in;
  if (OpenFile(in, from, Access::Read, Deny::None) != kDosOk)
    return CopyResult::Failed;
  File out;
  int created = onlyNew ? CreateNewFile(out, to, Deny::All)
                        : CreateFile(out, to, Deny::All);
  if (created == kDosFileExists) return CopyResult::TargetExists;
  if (created != kDosOk) return CopyResult::Failed;
  // A new file that did not get its whole content goes again: left, it
  // would hold the name against every later try.
  auto failed = [&] {
    if (onlyNew) {
      out.Close();
      RemoveFile(to);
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

CopyResult CopyIntoPlace(std::string_view source, std::string_view destination, std::string_view temporary) {
  // One of an earlier copy that was cut off goes first.
  RemoveFile(temporary);
  const CopyResult copied = Copy(source, temporary, true);
  if (copied != CopyResult::Copied) return copied;
  auto from = NativePath(temporary);
  auto to = NativePath(destination);
  if (!from || !to) {
    RemoveFile(temporary);
    NoteFailure(std::string(destination), UnmappedDriveReason(destination));
    return CopyResult::Failed;
  }
  // The whole copy takes the name, never over a file that is there: a
  // rename that replaces nothing or, where the file system has none, a
  // second name (link) and the temporary one removed.
  KillPoint();
  if (FaultHere()) {
    RemoveFile(temporary);
    return CopyResult::Failed;
  }
  int done = ::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE);
  int err = done == 0 ? 0 : errno;
  if (done != 0 && (err == EINVAL || err == ENOSYS)) {
    done = ::link(from->c_str(), to->c_str());
    err = done == 0 ? 0 : errno;
    if (done == 0) {
      KillPoint();
      ::unlink(from->c_str());
    } else if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
      // A file system with neither (some network shares): the copy goes
      // straight into a new file of the name, as it must be made there.
      RemoveFile(temporary);
      return Copy(source, destination, true);
    }
  }
  if (done != 0) {
    RemoveFile(temporary);
    NoteErrno(*to, err);
    return err == EEXIST ? CopyResult::TargetExists : CopyResult::Failed;
  }
  return CopyResult::Copied;
}

bool SameContent(std::string_view a, std::string_view b) {
  File first, second;
  if (OpenFile(first, a, Access::Read, Deny::None) != kDosOk || OpenFile(second, b, Access::Read, Deny::None) != kDosOk)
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

}  // namespace zelk::platform
