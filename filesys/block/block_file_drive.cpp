// The QDOS file system shared by the block-structured media: names, directories, opening,
// creating and deleting, and a file's bytes through its sectors.
#include "filesys/block/block_file_drive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filesys/block/block_file.h"
#include "filesys/open_file_table.h"
#include "support/byte_order.h"

namespace tarvel {
namespace {

// Folds only the ASCII letters a-z to upper case by subtracting 32 ('a', 97, becomes 'A', 65);
// every other byte, accented letters included, passes through unchanged.
char FoldLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// QDOS compares names ignoring the case of a-z only.
bool SameName(std::string_view a, std::string_view b) {
  // Names of different lengths never match, so a trailing "_" or a longer name is always a
  // different name here.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldLetter(a[i]) != FoldLetter(b[i])) return false;
  }
  return true;
}

bool StartsWithName(std::string_view text, std::string_view prefix) {
  // Case-insensitive prefix test; a prefix longer than the text fails before any substring is
  // taken.
  return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

std::string EntryName(const DirectoryEntry& e) {
  // The stored length is clamped to 36 so that a damaged length word cannot read past the name
  // field into the date and version fields.
  const uint16_t length = std::min<uint16_t>(LoadBig16(e.data() + entry::kNameLength), entry::kMaxName);
  return std::string(reinterpret_cast<const char*>(e.data() + entry::kName), length);
}

bool IsDirectoryEntry(const DirectoryEntry& e) { return e[entry::kType] == entry::kDirectoryType; }

// Level-2 rules (subdirectories, version word, stored file numbers) apply when the subdirectory
// option is on or SMSQ is running; callers also exclude microdrive images.
bool LevelTwo(IDriveContext& context) { return context.Subdirs() || context.SmsqRunning(); }

// "*D2D": direct sector access names are "*D", a drive digit 0-3 and S, D or H.
bool IsDirectAccessName(std::string_view name) {
  // Only exactly four characters qualify, e.g. "*d2h" or "*D0S"; the letters are folded, but the
  // digit must lie in 0-3.
  if (name.size() != 4 || name[0] != '*' || FoldLetter(name[1]) != 'D') return false;
  const char density = FoldLetter(name[3]);
  return name[2] >= '0' && name[2] <= '3' && (density == 'S' || density == 'D' || density == 'H');
}

// No directory holds more entries than this: a larger stored length is damage.
constexpr uint32_t kMaxDirectoryBytes = 16u * 1024 * 1024;

}  // namespace

// ---- Entries ---------------------------------------------------------------------------------

uint16_t CBlockFileDrive::EntryFileNumber(const DirectoryEntry& e, const EntryPlace& place) {
  // In the root a file's number is its slot, so entry 7 describes file 7 whatever its $3A word
  // says.
  if (place.directory == kRootDirectory) return static_cast<uint16_t>(place.index);
  const uint16_t stored = LoadBig16(e.data() + entry::kFileNumber);
  // Elsewhere the word holds number + 1, so a stored 5 gives file 4 and a stored 0 gives 0xFFFF,
  // meaning no file.
  return stored == 0 ? 0xFFFF : static_cast<uint16_t>(stored - 1);
}

bool CBlockFileDrive::IsEntryEmpty(const DirectoryEntry& e) {
  // An entry counts as empty when both its length and name length are zero; a root slot kept for a
  // subdirectory file carries only its $3A word and so also passes this test.
  return LoadBig32(e.data() + entry::kLength) == 0 && LoadBig16(e.data() + entry::kNameLength) == 0;
}

int32_t CBlockFileDrive::ReadEntry(const EntryPlace& place, DirectoryEntry& e) {
  // Entry n lies at byte n * 64 of its directory file, so entry 3 is read from offset 192; entry 0
  // is the directory's own slot.
  return ReadBytes(place.directory, place.index * kEntryBytes, e.data(), kEntryBytes);
}

int32_t CBlockFileDrive::WriteEntry(const EntryPlace& place, const DirectoryEntry& e) {
  // A write lock returns its own nonzero result before anything is recorded or written.
  if (WriteLock) return WriteLock;
  // The file is remembered so that SyncHeaderCopy later refreshes its header copy; a place with
  // index 0 is the root itself and has no header copy to track.
  if (!place.IsRoot()) entriesChanged_.insert(FileOfEntry(e, place));
  return WriteBytes(place.directory, place.index * kEntryBytes, e.data(), kEntryBytes);
}

uint32_t CBlockFileDrive::DirectoryLength(uint16_t directory, const EntryPlace& place) {
  uint32_t length = 0;
  if (directory == kRootDirectory) {
    length = GetDirectoryLength();
  } else {
    DirectoryEntry e{};
    // A subdirectory's length is its entry's length word; a failed read leaves it 0, which callers
    // see as a directory without entries.
    if (ReadEntry(place, e) == 0) length = LoadBig32(e.data() + entry::kLength);
  }
  // Whole entries only, and never more than a medium can hold.
  return std::min(length - length % kEntryBytes, kMaxDirectoryBytes);
}

int32_t CBlockFileDrive::SetDirectoryLengthOf(uint16_t directory, const EntryPlace& place, uint32_t length) {
  if (directory == kRootDirectory) {
    SetDirectoryLength(length);
    return 0;
  }
  // The entry's length word holds data length + 64, so the 64 taken off here is added back by
  // SetFileLength.
  return SetFileLength(place, length - kEntryBytes);
}

uint32_t CBlockFileDrive::GetFileLength(const EntryPlace& place) {
  // The root's data length is its directory length less its own slot; min keeps a root shorter
  // than 64 bytes at 0 instead of wrapping.
  if (place.IsRoot()) return GetDirectoryLength() - std::min(GetDirectoryLength(), kEntryBytes);
  DirectoryEntry e{};
  if (ReadEntry(place, e) != 0) return 0;
  const uint32_t length = LoadBig32(e.data() + entry::kLength);
  // A length word of 64 or less gives 0 data bytes, e.g. a new file whose word is 64.
  return length > kEntryBytes ? length - kEntryBytes : 0;
}

int32_t CBlockFileDrive::SetFileLength(const EntryPlace& place, uint32_t dataLength) {
  if (place.IsRoot()) {
    SetDirectoryLength(dataLength + kEntryBytes);
    return 0;
  }
  DirectoryEntry e{};
  if (int32_t result = ReadEntry(place, e)) return result;
  StoreBig32(e.data() + entry::kLength, dataLength + kEntryBytes);
  return WriteEntry(place, e);
}

bool CBlockFileDrive::IsDirectoryEmpty(uint16_t directory, const EntryPlace& place) {
  const uint32_t entries = DirectoryLength(directory, place) / kEntryBytes;
  // Slot 0 is the directory's own and is skipped; any later entry with a name makes it non-empty.
  for (uint32_t i = 1; i < entries; ++i) {
    DirectoryEntry e{};
    // A failed read answers "not empty", so a directory that cannot be read is not deleted.
    if (ReadEntry({directory, i}, e) != 0) return false;
    if (LoadBig16(e.data() + entry::kNameLength) != 0) return false;
  }
  return true;
}

// ---- Looking names up ------------------------------------------------------------------------

int32_t CBlockFileDrive::FindEntry(IDriveContext& context, std::string_view name, FoundEntry& found) {
  // Without level-2 rules directories are neither descended into nor reported as directories, so
  // names are matched flat in the root.
  const bool levelTwo = LevelTwo(context) && !IsMicrodriveImage();
  uint16_t directory = kRootDirectory;
  EntryPlace directoryPlace{};
  size_t prefixLength = 0;  // the length of the directory's own name with its "_"
  found = FoundEntry{};
  // Each step down is into a directory whose name is longer than the last: a damaged medium
  // whose directory holds itself cannot make this loop.
  for (;;) {
    const uint32_t entries = DirectoryLength(directory, directoryPlace) / kEntryBytes;
    bool descended = false;
    // Stops at the first directory that leads toward the name; the outer loop then scans that
    // directory from slot 1.
    for (uint32_t i = 1; i < entries && !descended; ++i) {
      DirectoryEntry e{};
      if (int32_t result = ReadEntry({directory, i}, e)) return result;
      if (LoadBig16(e.data() + entry::kNameLength) == 0) continue;
      const std::string entryName = EntryName(e);
      const EntryPlace place{directory, i};
      const bool isDirectory = levelTwo && IsDirectoryEntry(e);
      const bool sameName = SameName(entryName, name);
      // "WORK_" names the directory entry "WORK" itself: one character longer, the same prefix,
      // and ending in "_".
      const bool directoryItself =
          isDirectory && name.size() == entryName.size() + 1 && StartsWithName(name, entryName) && name.back() == '_';
      if (sameName || directoryItself) {
        found.file = FileOfEntry(e, place);
        found.isDirectory = IsDirectoryEntry(e);
        found.place = place;
        found.parentPlace = directoryPlace;
        // A match whose number is a map marker or 0xFFFF is reported as missing rather than handed
        // to the caller.
        if (!IsUsableFileNumber(found.file)) return QdosNotFound;
        return 0;
      }
      // Descends only into a directory whose name plus "_" is longer than the prefix already
      // consumed; "WORK_DATA" descends into "WORK", whose entries store full names such as
      // "WORK_DATA".
      if (isDirectory && entryName.size() + 1 > prefixLength && name.size() > entryName.size() + 1 &&
          StartsWithName(name, entryName) && name[entryName.size()] == '_') {
        const uint16_t inner = FileOfEntry(e, place);
        // A directory entry without a usable number, or naming the root, is passed over and the
        // scan continues at the next entry.
        if (inner == 0 || !IsUsableFileNumber(inner)) continue;
        directory = inner;
        directoryPlace = place;
        prefixLength = entryName.size() + 1;
        descended = true;
      }
    }
    if (!descended) break;
  }
  // Not found: the place names slot 0 of the deepest directory reached, and parentPlace is that
  // directory's entry, ready for CreateEntry.
  found.place = EntryPlace{directory, 0};
  found.parentPlace = directoryPlace;
  return QdosNotFound;
}

// ---- Creating --------------------------------------------------------------------------------

int32_t CBlockFileDrive::FindFreeRootSlot(uint32_t& index) {
  const uint32_t entries = GetDirectoryLength() / kEntryBytes;
  // Slots at or above 0xF80 would collide with the map's markers, so the search never reaches
  // them.
  for (uint32_t i = 1; i < entries && i < kFirstReservedFileNumber; ++i) {
    DirectoryEntry e{};
    if (int32_t result = ReadEntry({kRootDirectory, i}, e)) return result;
    // A slot is free when no entry names a file there and no file of that number has blocks
    // (a file in a subdirectory keeps its number's slot this way).
    if (IsEntryEmpty(e) && !FileHasSectors(static_cast<uint16_t>(i))) {
      index = i;
      return 0;
    }
  }
  // With every slot below 0xF80 taken there is no number left, and the medium is reported as full.
  if (entries >= kFirstReservedFileNumber) return ResultNoFreeSector;
  // Otherwise the first slot past the end is used; a root of 0 or 1 entries gives slot 1, since
  // slot 0 is the root's own.
  index = std::max<uint32_t>(entries, 1);
  return 0;
}

int32_t CBlockFileDrive::CreateEntry(IDriveContext& context, std::string_view name, FoundEntry& where) {
  if (WriteLock) return WriteLock;
  // With no free sector even the new file's first block cannot be had, so nothing is changed.
  if (FreeSectors() < 1) return ResultNoFreeSector;
  const bool levelTwo = LevelTwo(context) && !IsMicrodriveImage();
  const uint16_t directory = where.place.directory;
  const EntryPlace directoryPlace = where.parentPlace;

  // The file's number: its root slot, or one the medium gives it with its first block.
  const bool rootSlots = NumbersAreRootSlots();
  uint32_t rootIndex = 0;
  uint16_t file = 0;
  if (rootSlots) {
    if (int32_t result = FindFreeRootSlot(rootIndex)) return result;
    file = static_cast<uint16_t>(rootIndex);
    // Its first block at once: a full medium fails here, before anything was written.
    uint8_t* sector = nullptr;
    // The sector index is 0 because that is where the header copy goes.
    if (int32_t result = AllocateFileSector(file, 0, sector)) return result;
  } else if (int32_t result = NewFileNumber(file)) {
    return result;
  }

  // From here on a failure (a directory that cannot grow on a full medium) gives the new
  // file's number and first block back, so that nothing is lost to a file without an entry.
  auto undo = [&](int32_t result) {
    // Every sector the new number holds is freed; an index-search read failure also passes through
    // here.
    FreeFileSectors(file);
    return result;
  };

  // The entry: in the root, the slot itself; otherwise the first free entry of the directory
  // (or a new one at its end), with the root slot kept for the number.
  uint32_t index = rootIndex;
  // A root entry on a root-slot medium is the slot itself; elsewhere the first empty entry is
  // taken, or the index past the end when none is empty.
  if (directory != kRootDirectory || !rootSlots) {
    const uint32_t entries = DirectoryLength(directory, directoryPlace) / kEntryBytes;
    index = std::max<uint32_t>(entries, 1);
    for (uint32_t i = 1; i < entries; ++i) {
      DirectoryEntry e{};
      if (int32_t result = ReadEntry({directory, i}, e)) return undo(result);
      if (IsEntryEmpty(e)) {
        index = i;
        break;
      }
    }
  }
  if (directory != kRootDirectory && rootSlots) {
    DirectoryEntry keep{};
    StoreBig16(keep.data() + entry::kFileNumber, StoredFileNumber(file));
    // The root slot receives only the stored number: IsEntryEmpty still sees it as empty, and
    // FindFreeRootSlot skips it because the file has sectors.
    if (int32_t result = WriteEntry({kRootDirectory, rootIndex}, keep)) return undo(result);
  }
  if (rootSlots) {
    const uint32_t rootEntries = GetDirectoryLength() / kEntryBytes;
    // A slot found past the root's end grows the root to reach it, e.g. slot 10 of a 10-entry root
    // makes it 11 * 64 = 704 bytes.
    if (rootIndex >= rootEntries) SetDirectoryLength((rootIndex + 1) * kEntryBytes);
  }

  DirectoryEntry e{};
  // A length word of 64 means no data yet, only the header copy.
  StoreBig32(e.data() + entry::kLength, kEntryBytes);
  // Names longer than 36 characters are cut to 36 in the entry; lookups still compare the full
  // name.
  const size_t nameLength = std::min<size_t>(name.size(), entry::kMaxName);
  StoreBig16(e.data() + entry::kNameLength, static_cast<uint16_t>(nameLength));
  std::memcpy(e.data() + entry::kName, name.data(), nameLength);
  StoreBig32(e.data() + entry::kUpdateDate, context.QlTime());
  if (levelTwo) StoreBig16(e.data() + entry::kVersion, 1);
  // Where numbers are not root slots the entry is the only record of its file's number.
  if (levelTwo || !rootSlots) StoreBig16(e.data() + entry::kFileNumber, StoredFileNumber(file));
  const EntryPlace place{directory, index};
  if (int32_t result = WriteEntry(place, e)) return undo(result);
  if (directory != kRootDirectory || !rootSlots) {
    const uint32_t entries = DirectoryLength(directory, directoryPlace) / kEntryBytes;
    // The directory grows only when the entry lies past its end, e.g. index 4 of a 4-entry
    // directory gives 320 bytes.
    if (index >= entries) {
      if (int32_t result = SetDirectoryLengthOf(directory, directoryPlace, (index + 1) * kEntryBytes)) {
        return undo(result);
      }
    }
  }
  where.file = file;
  where.isDirectory = false;
  where.parentPlace = directoryPlace;
  where.place = place;
  // WriteEntry has recorded the file, so this writes its header copy to match the new entry.
  return SyncHeaderCopy(file, place);
}

// ---- Opening ---------------------------------------------------------------------------------

bool CBlockFileDrive::IsFileOpen(IDriveContext& context, uint16_t file, const QFile* except, bool* allShared) {
  bool open = false;
  bool shared = true;
  context.Files().ForEach([&](QFile& candidate) {
    // This channel, closed handles and other slots are ignored.
    if (&candidate == except || candidate.Slot != Slot || !candidate.HandleOpen) return;
    auto* blockFile = dynamic_cast<CBlockFile*>(&candidate);
    if (!blockFile || &blockFile->Drive() != this) return;
    // A direct-access channel counts as having every file open; channels whose ReadOnly flag is
    // set do not count for the file.
    if (blockFile->DirectAccess || (blockFile->FileNumber == file && !blockFile->ReadOnly)) {
      open = true;
      // allShared stays true only when every counted channel opened the file read only; with none
      // counted it stays true.
      shared = shared && blockFile->SharedRead && !blockFile->DirectAccess;
    }
  });
  if (allShared) *allShared = shared;
  return open;
}

int32_t CBlockFileDrive::FindOrCreateFile(IDriveContext& context, CBlockFile& file, uint32_t channel,
                                          bool allowExisting, bool create, bool readOnly, bool overwrite) {
  if (!IsReady()) return NotReadyResult();
  // The medium is checked for a change only when no handle of this slot is open.
  if (!context.Files().AnyHandleOpen(Slot)) {
    if (int32_t result = CheckMedium()) return result;
  }
  bool directAccessOpen = false;
  context.Files().ForEach([&](QFile& candidate) {
    auto* blockFile = dynamic_cast<CBlockFile*>(&candidate);
    if (blockFile && candidate.HandleOpen && &blockFile->Drive() == this && blockFile->DirectAccess) {
      directAccessOpen = true;
    }
  });
  // While a direct-access channel is open on this drive, no other file can be opened on it.
  if (directAccessOpen) return QdosInUse;

  const std::string name = context.ChannelName(channel);
  if (IsDirectAccessName(name)) {
    const char density = FoldLetter(name[3]);
    // Only drive digit 2 with density D or H is accepted; "*D2S" and the other digits answer a bad
    // medium.
    if (name[2] != '2' || density == 'S') return QdosBadMedium;
    // Direct access needs the whole slot to itself.
    if (context.Files().AnyHandleOpen(Slot)) return QdosInUse;
    file.DirectAccess = true;
    file.FileNumber = kDirectAccessFile;
    return OpenDirectAccess(context, channel);
  }

  FoundEntry found{};
  int32_t result = FindEntry(context, name, found);
  if (result == QdosNotFound) {
    if (!create) return QdosNotFound;
    if (WriteLock) return WriteLock;
    if ((result = CreateEntry(context, name, found)) != 0) return result;
  } else if (result != 0) {
    return result;
  } else {
    if (found.isDirectory) return ResultIsDirectory;
    if (!allowExisting) return QdosAlreadyExists;
    bool allShared = false;
    // An already open file may be opened again only when every holder shares it read only and this
    // opening is read only too.
    if (IsFileOpen(context, found.file, &file, &allShared) && !(allShared && readOnly)) return QdosInUse;
    if (overwrite) {
      if (WriteLock) return WriteLock;
      // Keeps one sector, the one holding the header copy, then sets the data length to 0.
      if ((result = SetFileSectors(found.file, 1)) != 0) return result;
      if ((result = SetFileLength(found.place, 0)) != 0) return result;
    }
  }
  file.FileNumber = found.file;
  file.Place = found.place;
  file.ParentPlace = found.parentPlace;
  file.SharedRead = readOnly;
  return 0;
}

int32_t CBlockFileDrive::OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create,
                                  bool readOnly, bool overwrite) {
  const std::string name = context.ChannelName(channel);
  // Under level-2 rules an empty name means the directory itself, so it cannot be opened as a
  // file.
  if (LevelTwo(context) && !IsMicrodriveImage() && name.empty()) return ResultIsDirectory;
  std::unique_ptr<CBlockFile> file = CreateFileObject();
  if (!file) return ResultOutOfMemory;
  // The channel's file number word is marked 0xFFFF first, so a failed open leaves it naming no
  // file.
  context.SetChannelWord(channel, channel::kFileNumber, 0xFFFF);
  if (int32_t result = FindOrCreateFile(context, *file, channel, allowExisting, create, readOnly, overwrite)) {
    return result;
  }
  file->HandleOpen = true;
  file->QdosName = name;
  const uint16_t number = file->FileNumber;
  const uint32_t dataLength = file->DirectAccess ? 0 : GetFileLength(file->Place);
  // The raw pointer is taken before ownership moves into the open-file table.
  CBlockFile* raw = file.get();
  uint32_t id = 0;
  if (int32_t result = context.Files().AddFile(std::move(file), id)) return result;
  // The channel is bound with its data length, which excludes the 64-byte header copy.
  context.BindFile(channel, id, raw->Serial, dataLength);
  context.SetChannelWord(channel, channel::kFileNumber, number);
  return 0;
}

int32_t CBlockFileDrive::OpenDirectory(IDriveContext& context, uint32_t channel) {
  if (!IsReady()) return NotReadyResult();
  // Unlike OpenFile, the medium is checked on every directory open.
  if (int32_t result = CheckMedium()) return result;
  std::unique_ptr<CBlockFile> file = CreateFileObject();
  if (!file) return ResultOutOfMemory;
  file->ReadOnly = true;
  file->IsDirectory = true;
  const std::string name = context.ChannelName(channel);
  FoundEntry found{};
  // Defaults give the root: file 0 with an empty name or without level-2 rules.
  found.place = EntryPlace{};
  if (LevelTwo(context) && !IsMicrodriveImage() && !name.empty()) {
    const int32_t result = FindEntry(context, name, found);
    if (result == 0 && found.isDirectory) {
      // The directory named.
      found.parentPlace = found.place;
      // The channel reads the named directory from its slot 0, and its own entry becomes the place
      // kept on the file.
      found.place = EntryPlace{found.file, 0};
    } else if (result == 0 || result == QdosNotFound) {
      // A file's (or a missing name's) directory: the one holding it.
      found.file = found.place.directory;
    } else {
      return result;
    }
  }
  file->FileNumber = found.file;
  file->Place = found.parentPlace;
  const uint16_t directory = file->FileNumber;
  const uint32_t length = DirectoryLength(directory, file->Place);
  file->HandleOpen = true;
  file->QdosName = name;
  CBlockFile* raw = file.get();
  uint32_t id = 0;
  if (int32_t result = context.Files().AddFile(std::move(file), id)) return result;
  // A directory channel ends at the directory's length, which counts its own first slot.
  context.BindFile(channel, id, raw->Serial, length - std::min(length, kEntryBytes));
  context.SetChannelWord(channel, channel::kFileNumber, directory);
  return 0;
}

// ---- Deleting --------------------------------------------------------------------------------

int32_t CBlockFileDrive::DeleteFile(IDriveContext& context, uint32_t channel) {
  if (!IsReady()) return NotReadyResult();
  if (WriteLock) return WriteLock;
  if (int32_t result = CheckMedium()) return result;
  FoundEntry found{};
  const int32_t result = FindEntry(context, context.ChannelName(channel), found);
  // Deleting a name that does not exist succeeds.
  if (result == QdosNotFound) return 0;
  if (result != 0) return result;
  if (found.file == kRootDirectory) return QdosInUse;
  // Any counted open channel, including a direct-access one, blocks the delete.
  if (IsFileOpen(context, found.file)) return QdosInUse;
  if (found.isDirectory && LevelTwo(context) && !IsMicrodriveImage() &&
      !IsDirectoryEmpty(found.file, found.place)) {
    return QdosInUse;
  }
  const DirectoryEntry cleared{};
  if (int32_t written = WriteEntry(found.place, cleared)) return written;
  // A file of a subdirectory kept its number's root slot: that goes too.
  if (found.place.directory != kRootDirectory && NumbersAreRootSlots()) {
    DirectoryEntry kept{};
    // The root slot is cleared only while its length word is 0, that is while it only keeps the
    // number.
    if (ReadEntry({kRootDirectory, found.file}, kept) == 0 && LoadBig32(kept.data() + entry::kLength) == 0) {
      WriteEntry({kRootDirectory, found.file}, cleared);
    }
  }
  // The sectors go last, after the entries no longer name the file.
  return FreeFileSectors(found.file);
}

// ---- Making a directory ------------------------------------------------------------------------

int32_t CBlockFileDrive::MakeDirectory(IDriveContext& context, CBlockFile& file, uint32_t channel) {
  if (WriteLock) return WriteLock;
  // Only an ordinary file opened on a channel can become a directory.
  if (file.IsDirectory || file.DirectAccess || file.FileNumber == kRootDirectory) return QdosBadParameter;
  DirectoryEntry own{};
  if (int32_t result = ReadEntry(file.Place, own)) return result;
  own[entry::kType] = entry::kDirectoryType;
  // Length 64 means the new directory holds only its own slot; any earlier data is dropped by
  // SetFileSectors next.
  StoreBig32(own.data() + entry::kLength, kEntryBytes);
  StoreBig16(own.data() + entry::kFileNumber, StoredFileNumber(file.FileNumber));
  if (int32_t result = WriteEntry(file.Place, own)) return result;
  // One sector is kept, holding the header copy that is the directory's slot 0.
  if (int32_t result = SetFileSectors(file.FileNumber, 1)) return result;
  context.SetChannelLong(channel, channel::kPosition, kEntryBytes);
  context.SetChannelLong(channel, channel::kEnd, kEntryBytes);

  // Entries of the parent whose names lie inside the new directory move into it. Open files
  // stay where they are, so that their channels keep finding their entries.
  const std::string prefix = EntryName(own) + "_";
  const uint16_t parent = file.Place.directory;
  const uint32_t entries = DirectoryLength(parent, file.ParentPlace) / kEntryBytes;
  uint32_t length = kEntryBytes;
  for (uint32_t i = 1; i < entries; ++i) {
    // The directory's own entry is skipped so that it never moves into itself.
    if (parent == file.Place.directory && i == file.Place.index) continue;
    DirectoryEntry e{};
    const EntryPlace place{parent, i};
    if (int32_t result = ReadEntry(place, e)) return result;
    if (LoadBig16(e.data() + entry::kNameLength) == 0 || !StartsWithName(EntryName(e), prefix)) continue;
    const uint16_t number = FileOfEntry(e, place);
    // Entries naming no file, and open files, stay in the parent.
    if (number == 0xFFFF || IsFileOpen(context, number)) continue;
    // The number is written into $3A because outside the root the entry is the only place that
    // records it.
    StoreBig16(e.data() + entry::kFileNumber, StoredFileNumber(number));
    // Each moved entry is appended at the next 64-byte offset, starting at 64 after the
    // directory's own slot.
    if (int32_t result = WriteBytes(file.FileNumber, length, e.data(), kEntryBytes)) return result;
    length += kEntryBytes;
    // The directory's length is updated after each move, so a later failure leaves it covering
    // every entry already written.
    if (int32_t result = SetFileLength(file.Place, length - kEntryBytes)) return result;
    // The old place: cleared, or in the root kept for the file's number.
    DirectoryEntry left{};
    if (parent == kRootDirectory && NumbersAreRootSlots()) {
      StoreBig16(left.data() + entry::kFileNumber, StoredFileNumber(number));
    }
    if (int32_t result = WriteEntry(place, left)) return result;
  }
  // e.g. two moved entries leave the channel's end at 192.
  context.SetChannelLong(channel, channel::kEnd, length);
  return SyncHeaderCopy(file.FileNumber, file.Place);
}

// ---- Bytes -----------------------------------------------------------------------------------

int32_t CBlockFileDrive::ReadBytes(uint16_t file, uint32_t offset, uint8_t* out, uint32_t count) {
  while (count > 0) {
    uint8_t* sector = nullptr;
    // Sectors are read one at a time; an error returns at once with the bytes already copied left
    // in the buffer.
    if (int32_t result = GetFileSector(file, offset / kBlockSectorBytes, sector)) return result;
    const uint32_t within = offset % kBlockSectorBytes;
    // e.g. offset 500, count 30: 12 bytes from sector 0 at 500, then 18 from sector 1 at 0.
    const uint32_t take = std::min(count, kBlockSectorBytes - within);
    std::memcpy(out, sector + within, take);
    out += take;
    offset += take;
    count -= take;
  }
  return 0;
}

int32_t CBlockFileDrive::WriteBytes(uint16_t file, uint32_t offset, const uint8_t* in, uint32_t count,
                                    uint32_t* written) {
  if (written) *written = 0;
  if (WriteLock) return WriteLock;
  while (count > 0) {
    const uint32_t index = offset / kBlockSectorBytes;
    uint8_t* sector = nullptr;
    // Any failure to find the sector is taken as a sector the file lacks, and one is allocated.
    if (GetFileSector(file, index, sector) != 0) {
      if (int32_t result = AllocateFileSector(file, index, sector)) return result;
    }
    const uint32_t within = offset % kBlockSectorBytes;
    const uint32_t take = std::min(count, kBlockSectorBytes - within);
    std::memcpy(sector + within, in, take);
    // Each touched sector is marked so that the medium writes it on a later flush.
    MarkDirty(sector);
    if (written) *written += take;
    in += take;
    offset += take;
    count -= take;
  }
  return 0;
}

int32_t CBlockFileDrive::SyncHeaderCopy(uint16_t file, const EntryPlace& place) {
  // A write lock answers 0 here, so closing a file on a locked medium does not fail on its header
  // copy.
  if (WriteLock || place.IsRoot() || file == kRootDirectory) return 0;
  // Only entries changed here are copied: a file that is only read is never written, whatever
  // the tool that wrote it kept in its header copy.
  if (entriesChanged_.erase(file) == 0) return 0;
  DirectoryEntry e{};
  if (int32_t result = ReadEntry(place, e)) return result;
  DirectoryEntry copy{};
  // The copy is rewritten only when it differs, so an unchanged file gets no dirty sector.
  if (ReadBytes(file, 0, copy.data(), kEntryBytes) == 0 && copy == e) return 0;
  // WriteBytes does not go through WriteEntry, so this write adds nothing to the changed set.
  return WriteBytes(file, 0, e.data(), kEntryBytes);
}

int32_t CBlockFileDrive::FlushFileAndDirectory(uint16_t file, const EntryPlace& place) {
  // The header copy is brought up to date before flushing so that it reaches the medium in the
  // same pass.
  int32_t result = SyncHeaderCopy(file, place);
  // The first error is kept as the result, but each later flush still runs.
  if (int32_t flushed = FlushFile(file); result == 0) result = flushed;
  if (int32_t flushed = FlushFile(place.directory); result == 0) result = flushed;
  // File -1 is the map.
  if (int32_t flushed = FlushFile(-1); result == 0) result = flushed;
  return result;
}

}  // namespace tarvel
