#include "commands/file_upload.h"

#include <string>

#include "commands/answers.h"
#include "commands/command_messages.h"
#include "commands/sysop_commands.h"
#include "common/dates.h"
#include "common/text.h"
#include "console/output.h"
#include "extras/file_base.h"
#include "hostdata/conferences.h"
#include "hostdata/message_base.h"
#include "hostdata/user_base.h"
#include "platform/files.h"
#include "rep/reply_journal.h"
#include "rep/reply_posting.h"
#include "session/session_context.h"

namespace zelk::commands {

using common::Cut;
using common::LongToText;
using common::TrimText;
using common::UpperText;
using console::Colored;
using console::PutLine;
using session::ctx;

namespace {

constexpr int kFieldLines = 6;
constexpr size_t kFieldLineLength = 50;
constexpr int32_t kHighestUser = 30000;


// Characters from..to (counted from 1) of a line, trimmed.
std::string Characters(std::string_view line, size_t from, size_t to) {
  if (line.size() < from) return std::string();
  return TrimText(line.substr(from - 1, to - from + 1));
}

// A new record for the named file: everything but the description, size,
// path and the field lines' values.
void StartRecord(extras::FileRecord& record, const std::string& name) {
  record.SetName(name);
  record.SetDescription("");
  record.SetUploaded(common::NowStamp());
  record.SetUploader(static_cast<int16_t>(ctx.userNumber));
  record.SetReceiver(-1);
  record.SetDownloads(0);
  record.SetByte133(0);
  record.SetDirectory(0);
  record.SetConference(0);
  record.SetReleased(1);
  record.SetInfoMessage(0);
  record.SetNotify(0);
}

// Whether record number holds what a cut-off import wrote for this upload
// (read into earlier): the cut-off run may have been stopped before it.
bool EarlierRecordOfThisUpload(int32_t number, const extras::FileRecord& now, extras::FileRecord& earlier) {
  if (number < 0 || number >= extras::FileRecordCount(*ctx.board)) return false;
  extras::ReadFileRecord(*ctx.board, earlier, number);
  return !earlier.IsDeleted() && UpperText(earlier.Name()) == UpperText(now.Name()) && earlier.Path() == now.Path() &&
         earlier.Uploader() == now.Uploader() && earlier.Size() == now.Size();
}

}  // namespace

std::string UploadCopyName(int32_t userNumber) {
  // The '+' keeps it apart from every name a UL can give.
  return ctx.board->UploadDir() + "ZELK+" + LongToText(userNumber) + ".TMP";
}

void UploadCommand(int, rep::LineBuffer& buffer) {
  Echo(std::string(1, ctx.bulletChar) + " Command     : UL");
  int fields = 0;
  std::string name;
  std::string description;
  int32_t receiver = -1;
  extras::FileRecord record;
  // The file record a cut-off import of this packet was writing: finished,
  // never written a second time.
  const int32_t earlierRecord = UploadRecordBefore();

  for (int j = 1; j <= kFieldLines; ++j) {
    const std::string line = Cut(LineAt(buffer, j), kFieldLineLength);
    if (line.empty()) break;
    const std::string upper = UpperText(line);
    if (upper == "NOTIFY") record.SetNotify(1);
    if (upper.starts_with("NAME:")) {
      name = Cut(UpperText(Characters(line, 6, 20)), 12);
      ++fields;
      extras::FileRecord existing;
      const int32_t listed = extras::FindFile(*ctx.board, existing, name);
      if (listed >= 0 && listed != earlierRecord)
        return Refuse("  File " + name + " already exists in the BBS file list!");
      Echo("  Name        : " + name);
      StartRecord(record, name);
      description.clear();
      receiver = -1;
    }
    if (upper.starts_with("DESC:")) {
      description = Cut(Characters(line, 6, 48), 40);
      if (description.empty()) return Refuse("  The file must have a description, read USER.DOC");
      if (description[0] == '/') record.SetReleased(0);
      record.SetDescription(description);
      Echo("  Description : " + description);
      ++fields;
    }
    if (upper.starts_with("CONFERENCE:")) {
      const std::string value = UpperText(Characters(line, 12, 44));
      const int c = hostdata::FindConference(*ctx.board, value);
      if (c < 0 || c > hostdata::kMaxConference || !(ctx.caller->Rights(c) & hostdata::kRightPrivateFiles))
        return Refuse("  The file could not be made private to " + value);
      Echo("  Conference  : " + value);
      record.SetConference(static_cast<int16_t>(c));
      receiver = -1;
      record.SetReceiver(-1);
      ++fields;
    }
    if (upper.starts_with("DIRECTORY:")) {
      const std::string value = UpperText(Characters(line, 11, 43));
      const int d = extras::FindFileDir(*ctx.board, value);
      if (d < 0 || d > hostdata::kMaxFileDir || !hostdata::IsSystemAdmin(*ctx.caller))
        return Refuse("  The file could not be put in " + value);
      Echo("  Directory   : " + value);
      record.SetDirectory(d);
      receiver = -1;
      record.SetReceiver(-1);
      ++fields;
    }
    if (upper.starts_with("PRIVATE:")) {
      const std::string value = UpperText(Characters(line, 9, 41));
      const int32_t u = hostdata::FindUser(*ctx.board, ctx.lookup, value);
      if (u < 0 || u > kHighestUser) return Refuse("  File receiver not found: " + value);
      Echo("  Private to  : " + value);
      record.SetConference(0);
      record.SetDirectory(extras::kPrivateDirectory);
      receiver = u;
      record.SetReceiver(static_cast<int16_t>(u));
      ++fields;
    }
  }
  if (fields < 2 || name.empty() || description.empty())
    return Refuse("  Error installing uploaded file, read USER.DOC!");

  // The file must have come in the REP packet, under a plain name.
  const std::string missing = "  " + name + " not found inside REP-packet, read USER.DOC!";
  if (!IsPlainDosFileName(name)) return Refuse(missing);
  int64_t size;
  {
    platform::File packetFile;
    if (platform::OpenFile(packetFile, ctx.repDir + name, platform::Access::Read, platform::Deny::All) !=
        platform::kDosOk)
      return Refuse(missing);
    size = packetFile.Size();
  }
  if (size < 0) return Refuse(missing);
  record.SetSize(static_cast<int32_t>(size));

  // The file goes in first, into a file of its own: a name already in the
  // upload directory is another upload's (or a stray file the file list does
  // not name), never overwritten, and no info message goes out for it. The
  // copy is made under the caller's temporary name and takes the file's
  // name only when whole, so a cut-off copy never holds the name.
  const std::string target = ctx.board->UploadDir() + name;
  rep::JournalUploadCopying();
  switch (platform::CopyIntoPlace(ctx.repDir + name, target, UploadCopyName(ctx.userNumber))) {
    case platform::CopyResult::Copied:
      break;
    case platform::CopyResult::TargetExists:
      // The cut-off import of this packet copied it, whole: it gets its
      // record now.
      if (UploadCopyBegunBefore() && platform::SameContent(ctx.repDir + name, target)) break;
      return Refuse("  File " + name + " is already in the upload directory");
    case platform::CopyResult::Failed:
      return Refuse("  " + name + " could not be moved to the BBS upload directory!");
  }

  if (CountLines(buffer) > fields + 2) {
    DropLines(buffer, fields + 2);
    int32_t infoConference = hostdata::FindConferenceByType(*ctx.board, 0, hostdata::kConfFileInfo);
    if (infoConference <= 0) {
      Refuse("  No file info conference found for your file info message!");
    } else {
      uint8_t privacy = hostdata::kPublic;
      if (receiver >= 0) {
        infoConference = ctx.config.postConference;
        privacy = hostdata::kPrivate;
      }
      const uint16_t before = DoorMessageBefore();
      const uint16_t info =
          before != 0 ? before
                      : rep::PostDoorMessage(buffer, infoConference, ctx.userNumber, receiver, privacy,
                                             name + " (" + LongToText(static_cast<int32_t>(size)) + "b)");
      record.SetInfoMessage(info);
      if (info > 0)
        Success("  File info message installed OK");
      else
        Refuse("  Error installing your file info message!");
    }
  }

  record.SetPath(target);
  extras::FileRecord earlier;
  if (EarlierRecordOfThisUpload(earlierRecord, record, earlier))
    extras::IndexFileRecord(*ctx.board, earlier, earlierRecord);  // its index entry may be missing
  else
    extras::WriteFileRecord(*ctx.board, record, -1, rep::JournalUploadRecord);
  Success("  Uploaded file " + name + " installed OK");
  console::WriteActivity("Uploaded: (ZELK) " + name + " (" + LongToText(static_cast<int32_t>(size)) + " bytes)", true);
}

}  // namespace zelk::commands
