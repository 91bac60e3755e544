#include "extras/command_stack.h"

#include "common/text.h"
#include "console/host_files.h"
#include "console/output.h"
#include "platform/files.h"
#include "session/session_context.h"

namespace zelk::extras {

using console::kCommandStackFile;
using session::ctx;

std::string CommandStackName() { return "UECMDS." + common::LongToText(ctx.node); }

void StackCommand(std::string_view text, bool quiet) {
  const std::string line = common::Cut(text.substr(0, common::kMaxText), kStackedCommandLength) + "\r\n";
  console::SetFileName(kCommandStackFile, CommandStackName());
  console::HostFileCloser closer(kCommandStackFile);
  platform::File& file = console::HostFile(kCommandStackFile);
  if (console::OpenHostFile(kCommandStackFile, console::ModeUpdate)) {
    if (!file.SeekEnd()) console::FatalFileError(kCommandStackFile, console::VerbOpen);
  } else {
    if (platform::CreateFile(file, console::FileName(kCommandStackFile), platform::Deny::Write) != platform::kDosOk ||
        !file.Write(common::LongToText(ctx.doorUserId) + "\r\n"))
      console::FatalFileError(kCommandStackFile, console::VerbOpen);
  }
  if (!file.Write(line)) console::FatalFileError(kCommandStackFile, console::VerbWrite);
  console::CloseHostFile(kCommandStackFile);
  if (!quiet) console::PutLine(console::Colored(10, "  Command stacked for QWK-session"));
}

}  // namespace zelk::extras
