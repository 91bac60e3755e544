// SETUP: installs the door into an MBBS system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zelk::setup {

inline constexpr const char* kSetupVersionText = "setup (ZELK v2.02)";
// The exit code when SETUP stopped before all was installed.
inline constexpr int kExitNotInstalled = 1;

// What SETUP answers to --help or --version (on standard output, exit code
// 0) or to any other argument (the usage on standard error, exit code 2),
// without starting the dialogue; -1 when it was given no argument.
int AnswerSetupInfoRequest(int argc, char** argv);

// The whole installation dialogue; the body of the program.
int RunSetup(int argc, char** argv);

// The error output: the texts in colour 12 after an empty line, then the end
// of SETUP. Does not return.
[[noreturn]] void SetupError(std::initializer_list<std::string> lines);
// The same for an error about a file: first the sysop's line on standard
// error with the file's host path and the reason.
[[noreturn]] void SetupFileError(std::string_view dosPath, std::initializer_list<std::string> lines);

// Room for one BBSTXT file.
inline constexpr size_t kTextBufferSize = 50000;

enum class Replaced { Yes, NotFound, NoRoom };

// Replaces the first occurrence of the searched text in the first length
// bytes of the buffer and adjusts the length. A partial match is given up
// without going back. NoRoom when the result would not fit in capacity
// bytes; the buffer is then unchanged.
Replaced ReplaceText(uint8_t* buffer, size_t& length, size_t capacity, std::string_view searched,
                     std::string_view replacement);

// Copies USER.DOC into the board's text directory as HLPZELK and enters it
// in the help lists HLPL.* that do not name it yet. False (with the sysop's
// line on standard error) when one of them could not be done.
bool InstallHelpFile(const std::string& textDir);

}  // namespace zelk::setup
