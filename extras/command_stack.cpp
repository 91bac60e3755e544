#include "extras/command_stack.h"

#include "common/text.h"
#include "console/host_files.h"
#include "console/output.h"
#include "platform/files.h"

namespace zelk::extras {

using console::kCommandStackFile;

std::string CommandStackName(uint8_t node) { return "UECMDS." + common::LongToText(node); }

void StackCommand(uint8_t node, int32_t doorUserId, std::string_view text, bool quiet) {
  const std::string line = common::Cut(text.substr(0, common::kMaxText), kStackedCommandLength) + "\r\n";
  console::SetFileName(kCommandStackFile, CommandStackName(node));
  console::HostFileCloser closer(kCommandStackFile);
  platform::File& file = console::HostFile(kCommandStackFile);
  // The stack answers to the caller on its first line. Commands of another
  // caller left on this node would run with this caller's rights (or this
  // caller's with theirs), and its next download discards them anyway: such a
  // stack is started afresh.
  bool ours = false;
  if (console::OpenHostFile(kCommandStackFile, console::ModeUpdate)) {
    uint8_t head[16] = {};
    long n = file.ReadAt(0, head);
    std::string first(reinterpret_cast<const char*>(head), n > 0 ? static_cast<size_t>(n) : 0);
    first = first.substr(0, first.find_first_of("\r\n"));
    ours = first == common::LongToText(doorUserId);
    if (!ours) console::CloseHostFile(kCommandStackFile);
  }
  if (ours) {
    if (!file.SeekEnd()) console::FatalFileError(kCommandStackFile, console::VerbOpen);
  } else {
    if (platform::CreateFile(file, console::FileName(kCommandStackFile), platform::Deny::Write) != platform::kDosOk ||
        !file.Write(common::LongToText(doorUserId) + "\r\n"))
      console::FatalFileError(kCommandStackFile, console::VerbOpen);
  }
  if (!file.Write(line)) console::FatalFileError(kCommandStackFile, console::VerbWrite);
  console::CloseHostFile(kCommandStackFile);
  if (!quiet) console::PutLine(console::Colored(10, "  Command stacked for QWK-session"));
}

}  // namespace zelk::extras
