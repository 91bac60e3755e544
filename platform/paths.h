// DOS path names on the host's file system.
//
// Everything above this layer speaks in DOS paths: "C:\BBS\USERS.DAT",
// relative names such as "QWK3\", or native paths such as "/srv/bbs/". A
// drive letter maps to a host directory through ZELK_DRIVE_<letter>; a drive
// without a variable is not a valid drive. Names are matched without regard to
// letter case, component by component, when the exact spelling is not there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::platform {

// The host path a DOS path names, or nothing when its drive is not mapped.
// Existing components are found regardless of letter case; a component that
// does not exist keeps the spelling given (so a created file gets exactly
// the name the program spells).
std::optional<std::string> NativePath(std::string_view dosPath);

// True for a path in native form (starts with '/').
bool IsNativePath(std::string_view path);

// The drive number of a path: A = 1 for "A:..." (any letter case), 0 for a
// native path, -1 when it has neither form.
int DriveNumber(std::string_view path);

// The host directory a drive letter is mapped to (ZELK_DRIVE_<letter>).
std::optional<std::string> DriveRoot(char letter);

// The program's own path as DOS's ParamStr 0: argv[0] made absolute against
// the current directory (looked up in PATH when it has no slash), symbolic
// links not resolved.
std::string ProgramPath(std::string_view argv0);

// The full path of a program found in PATH, empty when there is none.
std::string FindOnPath(std::string_view program);

// Change the current directory; false when it cannot be done.
bool ChangeDirectory(const std::string& nativeDir);

// The directory part of a native path (without the trailing slash) and the
// file name part.
std::string DirectoryOf(std::string_view nativePath);
std::string FileNameOf(std::string_view nativePath);

}  // namespace zelk::platform
