/*
 * Runs the installation as a fixed sequence of questions and disk changes, with RunSetup calling
 * the steps in order. A dialogue step that fails ends the program through SetupError or
 * SetupFileError, so the code after it can rely on its result; the help file is the exception and
 * reports failure as a return value. The steps share the door's configuration, one node record of
 * the board and one text buffer, and they open the door's own files by bare names, which requires
 * the change into the door's directory first. Nothing is rolled back: what earlier steps wrote
 * stays when a later one stops, and the steps are built so that a new run accepts it.
 */
#include "setup/installation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "common/text.h"
#include "console/diagnostics.h"
#include "console/host_files.h"
#include "console/output.h"
#include "hostdata/door_config.h"
#include "hostdata/mbbs_config.h"
#include "platform/directory.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "setup/read_field.h"
#include "setup/scripts.h"
#include "setup/setup_screen.h"

namespace zelk::setup {
namespace {

using common::LongToText;
using common::UpperText;

// The fields of the dialogue: upper case, redrawn when left.
constexpr uint8_t kQuestionOptions = kUpperCase | kRedrawDone;

// Parentheses are needed here: with braces the two values would become a string of two characters
// instead of 64 line-drawing characters.
const std::string kRule(64, '\xC4');

// The board's text lines that carry the door's name. The first must be
// there (or already filled) for a file to count as a text file of the right
// MBBS version.
struct TextLine {
  const char* searched;
  const char* replacement;
};
// The number is part of both texts, so the match is tied to this one line of the file. The
// replacement may differ in length: here 14 characters become 19, and the file grows by 5 bytes.
constexpr TextLine kDoorLine = {"726 Reserved10", "726 Using Fast ZELK"};
// These lines are optional: a file that lacks one, or has it filled already, is still accepted.
// Lengths change both ways: the first entry adds 4 bytes, the other two take 2 bytes away each.
constexpr TextLine kOtherLines[] = {
    {"725 Reserved9", "725 Using Filtrex"},
    {"724 Reserved8", "724 Norvast"},
    {"723 Reserved7", "723 Pellick"},
};

// Shared by the successful end and the error end. The colour goes back to 7 so that the shell's
// prompt does not inherit the last one used.
void EndOfSetup() {
  EndLine();
  Say(9, kRule);
  platform::ScreenSetColor(7);
  Blank();
  platform::ScreenFlush();
}

// StopRun ends the program with the exit code set earlier, so a caller that stops because of an
// error must call SetExitCode before it comes here.
[[noreturn]] void Finish() {
  EndOfSetup();
  platform::StopRun();
}

using common::Quoted;

// A question of the dialogue: the prompt in colour 10, the default in 14.
// An answer longer than its field is refused, not taken cut (a yes/no
// question takes "YES" by its first letter).
std::string Ask(std::string_view prompt, int length, std::string_view defaultText, bool yesNo = false) {
  FieldAnswer answer =
      ReadField(console::Colored(10, prompt), kQuestionOptions, length, console::Colored(14, defaultText));
  // Exhausted input is not taken as acceptance of the default. Otherwise a redirected answer file
  // that is one line short would let SETUP go on and change files on answers nobody gave.
  if (answer.inputEnded)
    SetupError({"There are no more answers on standard input!",
                "SETUP has stopped here; run it again with an answer to every question."});
  // A cut path could name a different, existing directory, so it ends the run. With a field of 30,
  // a path of 33 characters is refused, while "YES" in a field of 1 is cut to "Y" and passes
  // because of yesNo.
  if (answer.cut && !yesNo) {
    std::string field = common::TrimText(std::string(prompt));
    console::NoteFatalReason("it takes at most " + LongToText(length) + " characters; it would be cut to " +
                             answer.text);
    console::Diagnose("The answer to \"" + field + "\" is too long");
    SetupError({"The answer is too long: " + field + " takes at most " + LongToText(length) + " characters,",
                "and " + Quoted(answer.text) + " would be only its start!",
                "Please give a shorter path (a drive letter mapped with ZELK_DRIVE_<letter>,",
                "or a symbolic link) and run SETUP again."});
  }
  return answer.text;
}

// Comparing with a capital Y is enough because the field turns its input into upper case. Just
// pressing Enter takes the default and means yes; an answer such as "N", "X" or a single blank
// means no.
bool AskYes(std::string_view prompt) { return Ask(prompt, 1, "Y", true) == "Y"; }

// The separator a path uses: "/" for a native path, "\" for a DOS path.
char SeparatorOf(std::string_view path) { return platform::IsNativePath(path) ? '/' : '\\'; }

// Takes off one separator at most: "C:\ZELK\WORK\" becomes "C:\ZELK\WORK". A path that is just "/"
// becomes empty, which MakeDoorDirectory skips.
std::string WithoutSeparator(std::string_view path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return std::string(path);
}

// ---- The steps of the dialogue -------------------------------------------------

void AskFirstQuestion() {
  // The question comes before the configuration is read or a file is changed, so answering No
  // leaves the board and the door as they were.
  Say(11, "Have your read both the ZELK.DOC and the USER.DOC files,");
  Say(11, "and have you edited ZELKCFG.TXT to fit your BBS?");
  Blank();
  Say(3, "All the above is needed for setting up ZELK correctly.");
  Say(3, "You should also take your BBS down when running SETUP.EXE.");
  Blank();
  if (!AskYes("Are you sure you did all the above (Y/N): "))
    SetupError({"Ok, please read ZELK.DOC, USER.DOC and edit ZELKCFG.TXT", "before running SetUp again!"});
}

void ReadBoardConfig(const hostdata::DoorConfig& config, hostdata::MbbsConfig& board) {
  Say(11, "Enter the name of one of your MBBS config files (no path): ");
  // Twelve characters are the length of a full DOS file name, 8 + 1 + 3. The prompt shows CfgPath
  // because the answer is appended to it directly.
  std::string name = Ask("MBBS config file name: " + config.cfgPath, 12, "C1");
  console::SetFileName(console::kMbbsConfigFile, config.cfgPath + name);
  if (!console::OpenHostFile(console::kMbbsConfigFile, console::ModeShared))
    SetupFileError(config.cfgPath + name, {"Cannot find MBBS config file!",
                "Please check that the " + Quoted("CfgPath:") + " in ZELKCFG.TXT is correct,",
                "and that all your MBBS config files is in that directory."});
  // The record goes straight into board.raw, on which the board's accessors used by later steps
  // depend. The size is fetched while the file is still open, and the file is closed before either
  // outcome is handled.
  bool read = console::ReadHostRecord(console::kMbbsConfigFile, 0, board.raw);
  int64_t size = console::HostFile(console::kMbbsConfigFile).Size();
  console::CloseHostFile(console::kMbbsConfigFile);
  // The size serves just to explain a failed read: a file shorter than one record gets a reason
  // with both byte counts. A negative size means it could not be found out, and then no reason is
  // added.
  if (!read && size >= 0 && static_cast<size_t>(size) < board.raw.size())
    console::NoteFatalReason("the file holds " + std::to_string(size) + " bytes; a node's configuration record is " +
                             std::to_string(board.raw.size()));
  if (!read)
    SetupFileError(config.cfgPath + name, {"Unable to read MBBS config file!", "Please check that the file really is a MBBS config file."});
}

std::string AskBbsPath(const hostdata::DoorConfig& config) {
  Say(11, "Enter the path to BBS.EXE for your system (remember the trailing \\): ");
  // File names are appended to this path without a separator, hence the reminder in the question.
  // "C:\BBS" would give "C:\BBSBBS.EXE", so a missing separator normally shows up at the open
  // below.
  std::string path = Ask("Path to BBS.EXE: ", 30, config.cfgPath);
  // Nothing is read from BBS.EXE. Opening it proves that the directory is the board's before the
  // text files there are searched and changed.
  platform::File exe;
  if (platform::OpenFile(exe, path + "BBS.EXE", platform::Access::Read, platform::Deny::None) != platform::kDosOk)
    SetupFileError(path + "BBS.EXE", {"Unable to find BBS.EXE file!", "Please check that the path really is to BBS.EXE."});
  return path;
}

// Enters the door's lines into one BBSTXT file, which is open for this run
// alone.
void PatchTextFile(platform::File& file, const std::string& name, const std::string& path,
                   std::vector<uint8_t>& buffer) {
  // Does not return, since SetupFileError ends the program; the code after a call relies on that.
  // It serves both a file that is too big to load and one that would outgrow the buffer through
  // the replacements.
  auto tooLarge = [&] {
    console::NoteFatalReason("the file is larger than " + std::to_string(buffer.size()) + " bytes");
    SetupFileError(path + name, {"The file " + name + " in " + path + " is too large!",
                "SETUP can only patch BBSTXT-files of up to " + LongToText(static_cast<int32_t>(kTextBufferSize)) +
                    " bytes."});
  };
  int64_t size = file.Size();
  if (size < 0)
    SetupFileError(path + name, {"SETUP cannot access the file " + name + " in " + path + "!",
                "Please check that the BBSTXT-files are not set to Read Only."});
  // The test for a negative size has to come first: cast to unsigned, -1 would become a huge
  // number and be reported as a file that is too large.
  if (static_cast<uint64_t>(size) > buffer.size()) tooLarge();
  // The file is held in memory as a whole, so the replacements can shift its tail. Fewer bytes
  // than the size count as a failure, because writing back a partial copy would lose the rest.
  long got = file.ReadAt(0, std::span<uint8_t>(buffer.data(), static_cast<size_t>(size)));
  if (got != size)
    SetupFileError(path + name, {"SETUP cannot access the file " + name + " in " + path + "!",
                "Please check that the BBSTXT-files are not set to Read Only."});
  size_t length = static_cast<size_t>(size);

  // ReplaceText updates length, and the later replacements and the write use the new value. A file
  // of 1000 bytes has length 1005 after this line is filled.
  Replaced door = ReplaceText(buffer.data(), length, buffer.size(), kDoorLine.searched, kDoorLine.replacement);
  if (door == Replaced::NoRoom) tooLarge();
  if (door == Replaced::NotFound) {
    // Replacing a text by itself changes no byte and serves as a plain search here; the length is
    // passed as a copy to keep it a mere test. This is what lets SETUP be run again over files it
    // has filled before.
    size_t probe = length;
    // The line may be filled already by an earlier run.
    if (ReplaceText(buffer.data(), probe, buffer.size(), kDoorLine.replacement, kDoorLine.replacement) !=
        Replaced::Yes) {
      console::NoteFatalReason(std::string("it holds neither \"") + kDoorLine.searched + "\" nor \"" +
                               kDoorLine.replacement + "\"");
      SetupFileError(path + name, {"Invalid " + name + " content!", "Please check that " + name + " in your " + path + " directory",
                  "is a BBSTXT-file belonging to MBBS v10.3 (not MBBS v10.2)!",
                  "Anyway, you should replace all these files with the original",
                  "BBSTXT.* files, directly from the MBBS BBSxxx10.EXE archives."});
    }
  }
  for (const TextLine& line : kOtherLines)
    if (ReplaceText(buffer.data(), length, buffer.size(), line.searched, line.replacement) == Replaced::NoRoom)
      tooLarge();

  // The disk is first touched here, after the replacements have succeeded in memory, so a file
  // refused above keeps its content. Truncate matters when the text became shorter: the new text
  // would otherwise be followed by the last bytes of the old one.
  if (!file.WriteAt(0, std::span<const uint8_t>(buffer.data(), length)) || !file.Truncate(length))
    SetupFileError(path + name, {"SETUP cannot update the file " + name + " in " + path + "!",
                "Please check your disk and run SETUP again!"});
}

void PatchTextFiles(const std::string& path, std::vector<uint8_t>& buffer) {
  SayText(11, "Scanning BBS system files...");
  int patched = 0;
  // The files are finished one at a time. If the third one fails, the first two stay filled, and
  // the next run accepts them through the second search in PatchTextFile.
  for (const platform::FoundFile& found : platform::FindFiles(path + "BBSTXT.*")) {
    // The name is compared in upper case because a host directory may hold it as "bbstxt.bak".
    // Backups are left as they are and do not count as text files of the board.
    if (UpperText(found.name).find(".BAK") != std::string::npos) continue;
    platform::File file;
    // Deny::All keeps a board that is still running from reading the file while its content is
    // being shifted.
    if (platform::OpenFile(file, path + found.name, platform::Access::ReadWrite, platform::Deny::All) !=
        platform::kDosOk)
      SetupFileError(path + found.name, {"SETUP cannot access the file " + found.name + " in " + path + "!",
                  "Please check that the BBSTXT-files are not set to Read Only."});
    PatchTextFile(file, found.name, path, buffer);
    file.Close();
    // Counts files that were already filled too. The number is used solely to tell whether the
    // directory had a text file at all, which also catches a wrong but existing path.
    ++patched;
  }
  if (patched == 0) {
    console::NoteFatalReason("the directory holds no BBSTXT.* file (BBSTXT.BAK does not count)");
    SetupFileError(path, {"No BBSTXT.* files were found in the " + path + " directory!",
                "Please check that the BBSTXT-files are in your " + path,
                "directory. If they are not there, you must copy them there from", "the MBBS BBSxxx10.EXE archives."});
  }
  Say(11, "...OK!");
}

void ConfirmBoard(const hostdata::MbbsConfig& board) {
  // ReadBoardConfig checks no more than that a record's worth of bytes could be read. Showing the
  // name from that record lets the sysop see whether it is really this board's.
  Say(11, "Your BBS name is: " + board.BoardName());
  if (!AskYes("Is this correct (Y/N): ")) SetupError({"Please specify a config file for your BBS!"});
}

// One directory of the door; a new one is reported.
void MakeDoorDirectory(const std::string& dir) {
  // An existing directory is passed over silently, so a second run, or one after adding nodes,
  // creates just what is missing.
  if (dir.empty() || platform::DirectoryExists(dir)) return;
  if (!platform::MakeDirectory(dir))
    SetupFileError(dir, {"Unable to create the directory " + dir + "!",
                "Please check WORKPATH and OBJECTPATH in ZELKCFG.TXT and your disk."});
  Say(14, dir + SeparatorOf(dir) + " created.");
}

void MakeDirectories(const hostdata::DoorConfig& config, const hostdata::MbbsConfig& board) {
  // WORKPATH comes first because the node directories made in the loop lie inside it.
  MakeDoorDirectory(WithoutSeparator(config.workPath));
  MakeDoorDirectory(WithoutSeparator(config.objectPath));
  // Nodes count from 1: a board with 3 nodes gets QWK1 to QWK3 and REP1 to REP3. The names are
  // joined to workPath directly, so it must end in a separator, and the door builds the same names
  // at run time.
  for (int n = 1; n <= board.NodeCount(); ++n) {
    MakeDoorDirectory(config.workPath + "QWK" + LongToText(n));
    MakeDoorDirectory(config.workPath + "REP" + LongToText(n));
  }
  Say(10, "Fast ZELK directory system was created.");
}

// Needs the two file names to be set beforehand. The files are opened just as a test and closed at
// once, and the close is made after a failed open as well. One missing file makes the answer false
// for the pair.
bool UserFilesThere() {
  bool there = console::OpenHostFile(console::kDoorUserFile, console::ModeExclusive);
  console::CloseHostFile(console::kDoorUserFile);
  if (!there) return false;
  there = console::OpenHostFile(console::kDoorIndexFile, console::ModeExclusive);
  console::CloseHostFile(console::kDoorIndexFile);
  return there;
}

// Bare names, so the files are looked for and made in the current directory, which RunSetup has
// set to the door's own.
void MakeUserFiles() {
  console::SetFileName(console::kDoorUserFile, "ZELKUSER.DAT");
  console::SetFileName(console::kDoorIndexFile, "ZELKUSER.IDX");
  // Existing user files end the step without a question, so repeating SETUP does not offer to make
  // them anew.
  if (UserFilesThere()) return;
  Say(11, "The Fast ZELK external user files (ZELKUSER.xxx) are missing,");
  Say(11, "do you want to create these files?");
  Say(3, "(Answer Yes only if this is the first time you set up Fast ZELK)");
  if (!AskYes("Create new user files for Fast ZELK (Y/N): "))
    SetupError({"Fast ZELK needs these files to run! Answer Yes to the question",
                "if you have not created the files before. If you have created",
                "the files before, be sure to run setup from the directory",
                "containing both these files and the ZELK.EXE files."});
  // The loop goes through both names even if just one file was missing, as the door uses them as a
  // pair. Each is closed again without anything written to it.
  for (const char* name : {"ZELKUSER.DAT", "ZELKUSER.IDX"}) {
    platform::File file;
    if (platform::CreateFile(file, name, platform::Deny::All) != platform::kDosOk)
      SetupFileError(name, {"I was unable to create the files! Please check your disk and", "run SETUP again!"});
    file.Close();
    Say(14, std::string(name) + " created.");
  }
}

void OfferScripts(const hostdata::DoorConfig& config, const hostdata::MbbsConfig& board,
                  const std::string& doorDir) {
  Say(11, "Do you wish to create the MBBS script files (XGZELK.xxx) needed");
  Say(11, "for users to run Fast ZELK from the MBBS command line?");
  // No is a valid answer here and not an error: the scripts are a convenience, and the
  // installation goes on without them.
  if (!AskYes("Answer Yes or No (Y/N): ")) return;
  Say(11, "Do you have more than 230KB memory available for Fast ZELK in");
  Say(11, "a DOS shell under MBBS? If you do, the fast startup option");
  Say(11, "will be used - if you do not, ZELK must start up the slow way.");
  ScriptValues values;
  values.fast = AskYes("Do you have 230KB available (Y/N): ");
  Say(11, values.fast ? "Great, the fast startup option will be used!"
                      : "Ok, if you have some disk cache it doesn't matter much.");
  Say(11, "Creating the script files now...");
  // The scripts are the host's: they get the texts as the sysop wrote them.
  values.workPath = config.workPath;
  values.qwkId = config.qwkId;
  // The transfer directory comes from the node record that was chosen at the start of the
  // dialogue, so the scripts are made with that node's setting.
  values.localDir = board.LocalTransferDir();
  values.doorDir = doorDir;
  MakeScripts(values);
  Say(10, "Finished!");
  Say(3, "Remember to copy the XGZELK.* files to you MBBS script directories!");
}

// The door directory: the directory of the program when it is called setup
// (or SETUP.EXE); empty otherwise.
std::string DoorDirectory(const char* argv0) {
  // A null argv[0] is replaced by an empty string, which std::string_view and similar text types
  // need. The name is compared in upper case, so "setup", "Setup" and "SETUP.EXE" are accepted
  // alike; another name gives an empty result, and RunSetup then stops.
  std::string self = platform::ProgramPath(argv0 ? argv0 : "");
  std::string name = UpperText(platform::FileNameOf(self));
  if (name != "SETUP" && name != "SETUP.EXE") return {};
  return platform::DirectoryOf(self);
}

// True when one of the lines (each seen up to its 80th character) holds the
// word.
bool AnyLineHolds(const std::string& text, std::string_view word) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may have no line end; it then runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    // The word must lie wholly within the first 80 characters. "ZELK" starting at column 78 would
    // end at column 81 and is not seen.
    std::string_view line(text.data() + at, std::min<size_t>(end - at, 80));
    if (line.find(word) != std::string_view::npos) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

Replaced ReplaceText(uint8_t* buffer, size_t& length, size_t capacity, std::string_view searched,
                     std::string_view replacement) {
  // Without this test the loop below would index an empty text at searched[0].
  if (searched.empty()) return Replaced::NotFound;
  searched = searched.substr(0, 80);
  replacement = replacement.substr(0, 80);
  size_t p = 0;
  size_t end = 0;
  bool found = false;
  for (size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(buffer[i]);
    // p counts the characters matched so far. On a mismatch it returns to 0, and the same
    // character is tried as a new start: in "7726 Reserved10" the second 7 breaks the match "7"
    // and begins the one that succeeds. The texts searched for here lose nothing by not going back
    // further, since their leading 7 does not recur before their last character.
    if (c != searched[p]) p = 0;
    if (c == searched[p] && ++p == searched.size()) {
      end = i + 1;
      found = true;
      break;
    }
  }
  if (!found) return Replaced::NotFound;
  size_t start = end - searched.size();
  size_t newLength = length - searched.size() + replacement.size();
  // Tested before a byte is moved, so a caller that gets NoRoom still has the old text and the old
  // length.
  if (newLength > capacity) return Replaced::NoRoom;
  // The tail is moved before the replacement is written, because a longer replacement would
  // overwrite its start. It has to be memmove, as source and target overlap.
  std::memmove(buffer + start + replacement.size(), buffer + end, length - end);
  std::memcpy(buffer + start, replacement.data(), replacement.size());
  length = newLength;
  return Replaced::Yes;
}

bool InstallHelpFile(const std::string& textDir) {
  // USER.DOC is a bare name and is found through the current directory, the door's. textDir is
  // joined directly and must end in a separator.
  if (!platform::CopyFile("USER.DOC", textDir + "HLPZELK")) {
    console::DiagnoseFile("Could not copy USER.DOC", textDir + "HLPZELK");
    return false;
  }
  for (const platform::FoundFile& found : platform::FindFiles(textDir + "HLPL.*")) {
    std::string name = textDir + found.name;
    platform::File file;
    // Reports the list at fault and gives the false to return. Lists handled before it keep their
    // new entry, and those after it are not reached.
    auto failed = [&] {
      console::DiagnoseFile("Could not enter HLPZELK in the help list", name);
      return false;
    };
    if (platform::OpenFile(file, name, platform::Access::ReadWrite, platform::Deny::Write) != platform::kDosOk)
      return failed();
    int64_t size = file.Size();
    if (size < 0) return failed();
    std::string text(static_cast<size_t>(size), '\0');
    if (file.ReadAt(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size())) != size)
      return failed();
    // The entry written below contains this word itself, so a list gets it once however often
    // SETUP is run.
    if (AnyLineHolds(text, "ZELK")) continue;
    // A DOS end-of-file mark is written over; an unfinished last line is
    // ended first.
    uint64_t at = text.size();
    // For "A", CR, LF, "B", 0x1A the size is 5 and at becomes 4. The byte before it is "B", not a
    // line feed, so the entry starts with an extra line end. For an empty file at stays 0 and that
    // test is skipped.
    if (!text.empty() && text.back() == '\x1A') --at;
    std::string entry;
    if (at > 0 && text[at - 1] != '\n') entry += "\r\n";
    entry += "\r\nZELK: Fast ZELK manual\r\n";
    if (!file.WriteAt(at, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(entry.data()), entry.size())) ||
        !file.Truncate(at + entry.size()))
      return failed();
  }
  return true;
}

[[noreturn]] void SetupFileError(std::string_view dosPath, std::initializer_list<std::string> lines) {
  // The first text doubles as the headline on standard error, so the list must hold at least one.
  console::DiagnoseFile(*lines.begin(), dosPath);
  SetupError(lines);
}

[[noreturn]] void SetupError(std::initializer_list<std::string> lines) {
  // Nothing, or not all of it, was installed.
  platform::SetExitCode(kExitNotInstalled);
  // The cursor may still stand behind a prompt or a progress text; this ends that line before the
  // message begins.
  EndLine();
  platform::ScreenSetColor(12);
  Blank();
  for (const std::string& line : lines)
    if (!line.empty()) Say(12, line);
  Finish();
}

int AnswerSetupInfoRequest(int argc, char** argv) {
  if (argc < 2) return -1;
  std::string a = argv[1];
  // Both options count only as the sole argument. With a second argument beside them they are
  // refused like an unknown option: usage on standard error and exit code 2.
  if (argc == 2 && a == "--version") {
    std::printf("%s\n", kSetupVersionText);
    return 0;
  }
  bool help = argc == 2 && (a == "--help" || a == "-h");
  std::FILE* out = help ? stdout : stderr;
  if (!help) std::fprintf(out, "setup: \"%s\" is no option of SETUP\n", a.c_str());
  std::fprintf(out,
               "usage: setup            (in the door directory; takes no other arguments)\n"
               "       setup --help | --version\n"
               "\n"
               "SETUP installs the door into an MBBS board, after ZELKCFG.TXT is edited: it\n"
               "reads the node's MBBS configuration record (in CFGPATH), finds BBS.EXE and\n"
               "enters the door's lines into the board's BBSTXT.* text files beside it,\n"
               "makes the work and object directories and the door user files, writes the\n"
               "board's script files and installs USER.DOC as the board's help file. It asks\n"
               "its questions on the terminal, or reads one answer per line from standard\n"
               "input. Exit status 0 when all was installed, 1 when it stopped before.\n"
               "zelk-demo-board DIRECTORY makes a small board to try it on (see ZELK.DOC).\n");
  return help ? 0 : 2;
}

int RunSetup(int argc, char** argv) {
  // Set before anything can fail, so that the lines on standard error carry the program's name
  // from the first one on.
  console::SetDiagnosticProgram("setup");
  OpenFieldKeyboard();
  platform::ScreenClear();
  Say(15, "Fast ZELK setup");
  Say(9, kRule);

  std::string doorDir = DoorDirectory(argc > 0 ? argv[0] : nullptr);
  // ZELKCFG.TXT, ZELKUSER.* and USER.DOC are opened by bare names later, so nothing else may run
  // before this change of directory has succeeded.
  if (doorDir.empty() || !platform::ChangeDirectory(doorDir)) {
    platform::ScreenSetColor(12);
    Blank();
    Say(12, "Cannot enter ZELK directory!");
    Say(12, "Make sure this program is named " + Quoted("SETUP.EXE") + ".");
    console::NoteFatalReason(platform::ProgramPath(argc > 0 && argv[0] ? argv[0] : "") +
                             ": the program's file must be named setup or SETUP.EXE");
    console::Diagnose("Cannot enter ZELK directory!");
    platform::SetExitCode(kExitNotInstalled);
    Finish();
  }

  AskFirstQuestion();

  hostdata::DoorConfig config;
  if (!hostdata::ReadDoorConfig(config)) {
    std::string content;
    // The file is read a second time, as plain text, to find what to name as the fault. If even
    // that fails, the error goes out without this reason.
    if (platform::ReadWholeFile(hostdata::kDoorConfigName, content))
      console::NoteFatalReason(hostdata::DoorConfigFaultLine(content));
    SetupFileError(hostdata::kDoorConfigName, {"Your ZELKCFG.TXT file has errors!",
                                               "Please read ZELK.DOC and update ZELKCFG.TXT before running SetUp."});
  }

  std::unique_ptr<hostdata::MbbsConfig> board;
  std::vector<uint8_t> buffer;
  try {
    board = std::make_unique<hostdata::MbbsConfig>();
    // resize and not reserve: the buffer's size is what PatchTextFile takes as its capacity.
    // Getting the memory here means that a shortage ends the run before the board's files are
    // changed.
    buffer.resize(kTextBufferSize);
  } catch (const std::bad_alloc&) {
    console::Diagnose("Not enough memory!");
    SetupError({"Not enough memory!", "SETUP.EXE needs at least 130KB of free memory to run."});
  }

  // The record must be loaded before ConfirmBoard, MakeDirectories, OfferScripts and the help
  // file, which take the name, node count and directories from it.
  ReadBoardConfig(config, *board);
  std::string bbsPath = AskBbsPath(config);
  PatchTextFiles(bbsPath, buffer);
  ConfirmBoard(*board);
  MakeDirectories(config, *board);
  MakeUserFiles();
  OfferScripts(config, *board, doorDir);

  Say(11, "SETUP has completed! You only need to run SETUP again");
  Say(11, "when installing a new version of Fast ZELK on your system.");
  Say(11, "You then have to run the SETUP.EXE which follows the new");
  Say(11, "version, not this SETUP.EXE.");
  Blank();
  // By now the door can run, so a failure here is reported and does not stop the dialogue. It
  // still shows in the exit code, which is 0 only when the help file went in as well.
  bool helpInstalled = InstallHelpFile(board->BulletinDir2());
  if (!helpInstalled) {
    console::Diagnose("USER.DOC was not installed as the board's help file HLPZELK!");
    Say(12, "USER.DOC was not installed as the board's help file HLPZELK!");
  }
  Say(3, "Thank you for trying Fast ZELK!");
  EndOfSetup();
  return helpInstalled ? 0 : kExitNotInstalled;
}

}  // namespace zelk::setup
