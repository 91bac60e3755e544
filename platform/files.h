// Files with DOS sharing modes.
//
// An open has an access (read, or read/write) and a deny mode (none, write,
// all). Two opens of one file, by any processes or within one, conflict as
// under DOS file sharing: a new open fails with error 5 when it asks for an
// access that an existing open denies, or denies an access that an existing
// open has. The modes are kept as open-file-description locks on reserved
// bytes far beyond any file's end, so they never change a file's size or
// contents and vanish with the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelk::platform {

enum class Access : uint8_t { Read, ReadWrite };
enum class Deny : uint8_t { None, Write, All };

// DOS error codes as the rest of the door knows them.
inline constexpr int kDosOk = 0;
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpen = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosFileExists = 80;

// One open file. Moves, never copies; closes itself.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Reads up to buf.size() bytes at the position; the count read, -1 on error.
  long ReadAt(uint64_t position, std::span<uint8_t> buf) const;
  // Writes all bytes at the position; false on error or short write.
  bool WriteAt(uint64_t position, std::span<const uint8_t> data) const;
  // Sequential access from the file's own position.
  long Read(std::span<uint8_t> buf);
  bool Write(std::span<const uint8_t> data);
  bool Write(std::string_view text);
  bool Seek(uint64_t position);
  uint64_t Position() const { return position_; }
  // Size in bytes, -1 on error.
  int64_t Size() const;
  bool Truncate(uint64_t size) const;
  // Puts what was written on the disk itself (it survives the machine
  // stopping); false when the system says it could not.
  bool Sync() const;
  // Moves the position to the end (for appending).
  bool SeekEnd();

  int fd() const { return fd_; }

 private:
  friend int OpenFile(File&, std::string_view, Access, Deny);
  friend int CreateFile(File&, std::string_view, Deny);
  void Failed() const;
  friend int CreateNewFile(File&, std::string_view, Deny);
  int fd_ = -1;
  uint64_t position_ = 0;
  std::string nativePath_;  // the host path, for the sysop's diagnostics
};

// Opens an existing file; the DOS error code (0 = open).
int OpenFile(File& file, std::string_view dosPath, Access access, Deny deny);
// Creates a file (or truncates an existing one) for read/write.
int CreateFile(File& file, std::string_view dosPath, Deny deny);
// Creates a file that must not exist yet; kDosFileExists when it does.
int CreateNewFile(File& file, std::string_view dosPath, Deny deny);
// Both kinds of refusal answer kDosAccessDenied, as under DOS. True when the
// last open or create that failed was refused because another open holds
// the file in a conflicting mode (worth waiting for); false when the system
// refused it (permissions, a read-only file system), which no wait cures.
bool OpenRefusedBySharing();

// The three modes of the host-file opener.
inline constexpr struct ShareMode {
  Access access;
  Deny deny;
} kModeSharedPair{Access::Read, Deny::None}, kModeUpdatePair{Access::ReadWrite, Deny::Write},
    kModeExclusivePair{Access::ReadWrite, Deny::All};

// Whole-file helpers (no sharing restrictions asked for).
bool ReadWholeFile(std::string_view dosPath, std::string& out);
bool WriteWholeFile(std::string_view dosPath, std::string_view data);

// Writes a whole file so that it is on the disk, whole or not at all, when
// the call returns, even if the machine stops: a temporary file beside it
// (<name>.NEW), written, synced, renamed over the name, and the directory
// synced. False (and no temporary left) when any step fails.
bool WriteFileDurably(std::string_view dosPath, std::string_view data);
// Syncs the directory that holds the file, so that the file's name (a file
// just created, renamed or removed) survives the machine stopping.
bool SyncDirectoryOf(std::string_view dosPath);
// Removes a file and syncs its directory, so the removal survives the
// machine stopping. True when the file is gone (also when it was never there).
bool RemoveFileDurably(std::string_view dosPath);

bool FileExists(std::string_view dosPath);
bool DirectoryExists(std::string_view dosPath);
bool RemoveFile(std::string_view dosPath);

// Copies a file (the paths taken whole); true when the copy is complete. A
// copy that fails half-way leaves the partial destination.
bool CopyFile(std::string_view source, std::string_view destination);
// The same into a file that must not exist yet: one that is there, even
// one another process is creating at this moment, is left alone.
enum class CopyResult : uint8_t { Copied, TargetExists, Failed };
CopyResult CopyToNewFile(std::string_view source, std::string_view destination);
// The same, the copy made under the temporary name (in the destination's
// directory) and given the destination's name only once it is whole, never
// over a file that is there. A temporary file left by an earlier copy that
// was cut off is removed first. On a file system that can neither rename
// without replacing nor link, the copy is made as CopyToNewFile makes it.
CopyResult CopyIntoPlace(std::string_view source, std::string_view destination, std::string_view temporary);
// True when both files can be read and hold the same bytes.
bool SameContent(std::string_view a, std::string_view b);
bool RenameFile(std::string_view fromDosPath, std::string_view toDosPath);
bool MakeDirectory(std::string_view dosPath);

// The last file call that failed, for the line a fatal error writes on
// standard error: the host path it was about and the system's reason.
struct FailedCall {
  std::string nativePath;
  std::string reason;
};
const FailedCall& LastFailedCall();

// The host path a DOS path names, for messages: as given when its drive is
// not mapped.
std::string ShownPath(std::string_view dosPath);
// Why a DOS path names no host file: its unmapped drive; empty otherwise.
std::string UnmappedDriveReason(std::string_view dosPath);
// The size of a file in bytes, -1 when it cannot be found.
int64_t FileSizeOf(std::string_view dosPath);
// Fault injection for tests: the n-th file operation from now on (an open or
// create, a read, a write, a truncate) fails, an open with dosError, the
// others as a failed call. It fires once; 0 takes a pending fault away.
// Nothing is written by the failing call, so the disk is left exactly as a
// process killed just before it.
void FailFileOperation(long n, int dosError = kDosAccessDenied);
// Kill injection for tests: the process is killed (SIGKILL) just before the
// n-th operation from now on that changes the disk (a create, a write, a
// truncate, a removal or a rename, the step of CopyIntoPlace that names the
// copy); 0 takes it away.
void KillAtFileChange(long n);
// Whether the fault set last has fired, and how many file operations ran
// since it was set (for a test that counts a run's operations).
bool FileFaultFired();
long FileOperationsSinceFault();

}  // namespace zelk::platform
