/*
 * Reads and writes user records by number and finds users by name. FindUser scans the hashes that
 * LoadUserIndex put into LookupState and confirms a hit against the name in users.dat, which
 * StoredUserName fetches through the cache in the same state. Without a loaded index, no name but
 * SYSOP is found. File operations first give the numbered files their names, then open, do one
 * thing and close on leaving the scope. FileNameHash shares none of this state.
 */
#include "hostdata/user_base.h"

#include <algorithm>
#include <new>

#include "common/bytes.h"
#include "common/text.h"
#include "console/host_files.h"

namespace zelk::hostdata {

using console::FatalFileError;

std::string UsersDatName(const MbbsConfig& board) { return board.DataPath() + "users.dat"; }
std::string UsersIdxName(const MbbsConfig& board) { return board.DataPath() + "users.idx"; }

// users.dat goes under two numbers: kUsersFile is used for whole records, kUsersByteFile for reads
// at a byte offset.
void NameUserFiles(const MbbsConfig& board) {
  console::SetFileName(console::kUsersByteFile, UsersDatName(board));
  console::SetFileName(console::kUsersFile, UsersDatName(board));
  console::SetFileName(console::kUsersIndexFile, UsersIdxName(board));
}

void ReadUserRecord(const MbbsConfig& board, int32_t n, UserRecord& record) {
  NameUserFiles(board);
  if (!console::OpenHostFile(console::kUsersFile, console::ModeShared))
    FatalFileError(console::kUsersFile, console::VerbOpen);
  console::HostFileCloser closer(console::kUsersFile);
  if (n < 0 || !console::ReadHostRecord(console::kUsersFile, static_cast<uint32_t>(n), record.raw))
    FatalFileError(console::kUsersFile, console::VerbRead);
}

// Replaces the whole record, including bytes that another node changed since it was read;
// WriteUserRecordChanges is the way to keep those.
void WriteUserRecord(const MbbsConfig& board, int32_t n, const UserRecord& record) {
  NameUserFiles(board);
  if (!console::OpenHostFile(console::kUsersFile, console::ModeUpdate))
    FatalFileError(console::kUsersFile, console::VerbOpen);
  console::HostFileCloser closer(console::kUsersFile);
  if (n < 0 || !console::WriteHostRecord(console::kUsersFile, static_cast<uint32_t>(n), record.raw))
    FatalFileError(console::kUsersFile, console::VerbWrite);
}

void LoadUserIndex(const MbbsConfig& board, LookupState& lookup) {
  NameUserFiles(board);
  if (!console::OpenHostFile(console::kUsersIndexFile, console::ModeShared))
    FatalFileError(console::kUsersIndexFile, console::VerbOpen);
  console::HostFileCloser closer(console::kUsersIndexFile);
  const platform::File& file = console::HostFile(console::kUsersIndexFile);
  int64_t size = file.Size();
  if (size < 0) FatalFileError(console::kUsersIndexFile, console::VerbRead);
  // Two bytes per user; an odd last byte is ignored, so 7 bytes give 3 entries.
  int64_t n = size / 2;
  // At most 65535 entries are accepted, so a file of 131072 bytes or more ends in the read error.
  if (n >= 65536) FatalFileError(console::kUsersIndexFile, console::VerbRead);
  std::vector<uint8_t> bytes;
  std::vector<uint16_t>& index = lookup.userIndex;
  try {
    bytes.resize(static_cast<size_t>(n) * 2);
    index.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    console::FatalSystemError(console::kNotEnoughMemory);
  }
  if (file.ReadAt(0, bytes) != static_cast<long>(bytes.size()))
    FatalFileError(console::kUsersIndexFile, console::VerbRead);
  // The position in the index is the user number, so entries must keep their file order.
  for (size_t i = 0; i < index.size(); ++i) index[i] = common::Get16(&bytes[2 * i]);
}

void FreeUserIndex(LookupState& lookup) {
  // Swapping with an empty vector gives the memory back, which clear() would not promise.
  std::vector<uint16_t>().swap(lookup.userIndex);
}

int32_t FindUser(const MbbsConfig& board, LookupState& lookup, std::string_view name) {
  // Cut to the length a stored name can have, so that a longer input still matches its first 30
  // characters.
  std::string wanted = common::UpperText(common::Cut(name, 30));
  if (wanted == "SYSOP") return 0;
  uint16_t h = NameHash(wanted);
  const std::vector<uint16_t>& index = lookup.userIndex;
  for (size_t i = 0; i < index.size(); ++i) {
    // The hash takes in just three characters, so different names often share one. It spares most
    // file reads, but the comparison of the full name decides; among equal names the lowest user
    // number wins.
    if (index[i] != h) continue;
    int32_t user = static_cast<int32_t>(i);
    if (common::UpperText(UserName(board, lookup, user)) == wanted) return user;
  }
  return -1;
}

namespace {

// The 31 bytes of a counted name field of user n's record; nothing when
// the record lies wholly past the end of the file (a damaged number).
std::optional<std::string> ReadNameField(const MbbsConfig& board, int32_t n, uint32_t fieldOffset) {
  NameUserFiles(board);
  if (!console::OpenHostFile(console::kUsersByteFile, console::ModeShared))
    FatalFileError(console::kUsersByteFile, console::VerbOpen);
  console::HostFileCloser closer(console::kUsersByteFile);
  const platform::File& file = console::HostFile(console::kUsersByteFile);
  // Widened before multiplying, since in 32 bits the offset would wrap from record 4194304 on.
  const uint64_t record = static_cast<uint64_t>(n) * kUserRecordSize;
  uint8_t field[31];
  // A negative number skips the read and falls through to the fatal error below.
  long got = n < 0 ? -1 : file.ReadAt(record + fieldOffset, field);
  if (got == 0) {
    int64_t size = file.Size();
    // Tells a missing record from a damaged file. Record 5 starts at 5120: a file of 5120 bytes
    // gives nothing, while one of 5121 bytes has begun the record and ends in the read error.
    if (size >= 0 && static_cast<uint64_t>(size) <= record) return std::nullopt;
  }
  if (got != 31) FatalFileError(console::kUsersByteFile, console::VerbRead);
  return common::GetCounted(field, 30);
}

}  // namespace

std::string UserName(const MbbsConfig& board, LookupState& lookup, int32_t n) {
  return StoredUserName(board, lookup, n, false).value_or("");
}

std::optional<std::string> StoredUserName(const MbbsConfig& board, LookupState& lookup, int32_t n, bool alias) {
  if (alias) return ReadNameField(board, n, user::kAlias);
  // A hit does not move the entry, so the order is that of loading, not of use. A cached name is
  // not read again, so a later change in users.dat goes unseen here.
  for (size_t i = 0; i < lookup.cacheCount; ++i)
    if (lookup.cache[i].user == n) return lookup.cache[i].name;
  std::optional<std::string> stored = ReadNameField(board, n, user::kName);
  if (!stored) return stored;
  const std::string& name = *stored;
  // Leaves room for the new entry: with all 60 in use, 59 are kept and the oldest drops out.
  size_t keep = std::min(lookup.cacheCount, kNameCacheSize - 1);
  // Runs from the back so that an entry is moved on before its place is overwritten.
  for (size_t i = keep; i > 0; --i) lookup.cache[i] = std::move(lookup.cache[i - 1]);
  lookup.cache[0] = NameCacheEntry{name, n};
  lookup.cacheCount = keep + 1;
  return name;
}

std::string UserAlias(const MbbsConfig& board, int32_t n) { return ReadNameField(board, n, user::kAlias).value_or(""); }

namespace {

unsigned char HashUpper(unsigned char c) {
  // Lowers this whole range by 0x20, so 'a' (0x61) becomes 'A' (0x41), but the non-letters in it
  // shift as well.
  if (c >= 0x60 && c <= 0x7F) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x81: return 0x9A;
    case 0x82: return 0x90;
    case 0x83: case 0x85: case 0xA0: return 'A';
    case 0x84: return 0x8E;
    case 0x86: return 0x8F;
    case 0x87: return 0x80;
    case 0x88: case 0x89: case 0x8A: return 'E';
    case 0x8B: case 0x8C: case 0x8D: case 0xA1: return 'I';
    case 0x91: return 0x92;
    case 0x93: case 0x95: case 0xA2: return 'O';
    case 0x94: return 0x99;
    case 0x96: case 0x97: case 0xA3: return 'U';
    case 0x98: return 'Y';
    case 0x9B: return 0x9D;
    case 0xA4: return 0xA5;
    default: return c;
  }
}

// Gives a code from 0 to 31, which fits the five bits NameHash allots to a character. It expects
// the output of HashUpper; a lower-case letter would get 31 like other unknown characters.
uint16_t HashCode(unsigned char c) {
  if (c == ' ') return 0;
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(c - 'A' + 1);
  switch (c) {
    case 0x80: return 3;
    case 0x8E: case 0x8F: case 0x92: return 1;
    case 0x90: return 5;
    case 0x99: case 0x9D: return 15;
    case 0x9A: return 21;
    default: return 31;
  }
}

}  // namespace

// Packs three codes into 15 bits. "JOHN SMITH" gives J=10, S=19 and M=13, so 10*1024 + 19*32 + 13
// = 10861. A single word has no second part, so "JOHN" gives 10240.
uint16_t NameHash(std::string_view name) {
  std::string s(name.substr(0, 30));
  for (char& c : s) c = static_cast<char>(HashUpper(static_cast<unsigned char>(c)));
  auto code = [&](size_t p) -> uint16_t {  // p counts from 0 here
    return p < s.size() ? HashCode(static_cast<unsigned char>(s[p])) : 0;
  };
  size_t p = 0;
  uint16_t h = static_cast<uint16_t>(code(0) * 1024);
  // Steps before testing, so a space in first place is not taken for the end of the first word.
  do ++p;
  while (p < s.size() && s[p] != ' ');
  // Passes over a run of spaces, so extra spaces between the words do not change the hash.
  do ++p;
  while (p < s.size() && s[p] == ' ');
  h = static_cast<uint16_t>(h + code(p) * 32);
  h = static_cast<uint16_t>(h + code(p + 1));
  return h;
}

// Feeds up to 12 characters, highest bit first, through a 16-bit register. With one or two
// characters nothing has been shifted out yet, so "AB" simply gives 0x4142. Letter case is not
// folded here.
uint16_t FileNameHash(std::string_view name) {
  uint16_t h = 0;
  for (unsigned char c : name.substr(0, 12)) {
    for (int bit = 7; bit >= 0; --bit) {
      // The top bit must be saved before the shift discards it; it decides whether the polynomial
      // is applied.
      bool out = (h & 0x8000) != 0;
      h = static_cast<uint16_t>((h << 1) | ((c >> bit) & 1));
      if (out) h ^= 0x1021;
    }
  }
  return h;
}

}  // namespace zelk::hostdata
