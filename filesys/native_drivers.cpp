/*
 * Installs the emulator's directory-device drivers into the emulated QDOS or SMSQ system and
 * serves their entry points: io, open, close, slave and format. Each drive slot holds at most one
 * CDrive, a medium entry and, when nothing is mounted, either a bound host floppy drive number or
 * the text of a line that failed to mount. Calls work in a fixed order. AllocateFileTables
 * registers the host-call trampolines and makes this instance active. InstallDrivers then writes
 * the opcode stubs and links the driver blocks into the system's list, so each later QDOS call
 * reaches DirIo, DirOpen, DirClose, DirSlave or DirFormat through a stub. Those handlers take
 * their arguments from the emulated CPU registers, work on the slot's drive and the shared
 * open-file table, and return a QDOS error code in D0 through ReturnFromCall.
 */
#include "filesys/native_drivers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "config/config.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/saved_registers.h"
#include "filesys/archive/zip_drive.h"
#include "filesys/block/block_file_drive.h"
#include "filesys/host/host_drive.h"
#include "filesys/media/mdv_mount.h"
#include "filesys/qdos_disk/disk_drive.h"
#include "filesys/qdos_disk/floppy_mount.h"
#include "filesys/qxl/qxl_drive.h"
#include "filesys/ram/ram_disk.h"
#include "filesys/slot_pane_link.h"
#include "machine/machine_flags.h"
#include "support/ascii.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {

namespace {

// The instance the static entry functions forward to; AllocateFileTables and LinkNativeDrivers set
// it, and the destructor clears it only if it still points to that instance, so a stale object's
// hooks raise an illegal-instruction exception instead.
CNativeDrivers* activeDrivers = nullptr;

// QDOS system calls and vectors used by the driver.
constexpr uint32_t kMtAlchp = 0x18;  // allocate in the common heap
constexpr uint32_t kMtLdd = 0x22;    // link a directory device driver
constexpr uint32_t kVectorMmRechp = 0xC2;
constexpr uint32_t kVectorUtUnlnk = 0xD4;
// Budget passed to CallTrap and CallUntil, so a QDOS routine run on the driver's behalf cannot
// keep the host call running without limit.
constexpr int kQdosCallBudget = 20000;
// System variables: heads of the driver lists and of the file-system channels, the table of
// physical definitions, the random number.
constexpr uint32_t kSvDirectoryDriverList = 0x48;
constexpr uint32_t kSvRandom = 0x2E;
constexpr uint32_t kSvFileSystemChannels = 0x140;
constexpr uint32_t kSvPhysicalDefinitions = 0x100;
// Physical definition block: drive number, medium name and random number, open files.
constexpr uint32_t kPdDrive = 0x14;
constexpr uint32_t kPdMedium = 0x16;
constexpr uint32_t kPdOpenFiles = 0x22;
// Linkage block offsets of the entry points.
constexpr uint32_t kLinkIo = 0x04;
constexpr uint32_t kLinkOpen = 0x08;
constexpr uint32_t kLinkClose = 0x0C;
constexpr uint32_t kLinkSlave = 0x10;
constexpr uint32_t kLinkFormat = 0x1C;
constexpr uint32_t kLinkPhysicalLength = 0x20;
constexpr uint32_t kLinkNameLength = 0x24;
constexpr uint32_t kLinkName = 0x26;
// Channels at or above this would run past the top of RAM.
constexpr uint32_t kChannelRoom = 0x82;
// Format results are capped for QDOS's sector counts.
constexpr uint32_t kFormatCap = 30000;

// Plain functions for RegisterHostCall; with no active instance the emulated program gets an
// illegal-instruction exception instead of a call on a null object.
void DirIoEntry() { activeDrivers ? activeDrivers->DirIo() : RaiseException(kVectorIllegal); }
void DirOpenEntry() { activeDrivers ? activeDrivers->DirOpen() : RaiseException(kVectorIllegal); }
void DirCloseEntry() { activeDrivers ? activeDrivers->DirClose() : RaiseException(kVectorIllegal); }
void DirSlaveEntry() { activeDrivers ? activeDrivers->DirSlave() : RaiseException(kVectorIllegal); }
void DirFormatEntry() { activeDrivers ? activeDrivers->DirFormat() : RaiseException(kVectorIllegal); }


// Builds a key for ReportErrorLimited in the FNV-1a manner: each byte is XORed into the hash,
// which is then multiplied by the prime. Repeats of the same result, slot and place produce the
// same key.
uint32_t ErrorKey(int32_t result, int slot, uint32_t location) {
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 16777619u;
    }
  };
  // mix always takes four bytes, so each character of the tag is mixed as itself followed by three
  // zero bytes.
  for (const char* p = "native_drivers"; *p; ++p) mix(static_cast<uint8_t>(*p));
  mix(static_cast<uint32_t>(result));
  mix(static_cast<uint32_t>(slot));
  mix(location);
  return hash;
}

}  // namespace

// ---- Result mapping ----------------------------------------------------------------------------

int32_t MapHostResult(int32_t result, bool* known) {
  if (known) *known = true;
  // Values from QdosBadLine up to 0 are already QDOS codes, 0 included, and pass through
  // unchanged; everything else is a host or driver result to translate.
  if (result >= QdosBadLine && result <= 0) return result;
  switch (result) {
    case kHostFileNotFound:
      return QdosNotFound;
    case kHostTooManyOpenFiles:
    case 36:  // sharing buffer exceeded
      return QdosChannelNotOpen;
    case kHostAccessDenied:
    case kHostSharingViolation:
    case kHostLockViolation:
    case 108:  // drive locked
    case kHostDirectoryNotEmpty:
    case kHostBusy:
      return QdosInUse;
    case kHostWriteProtect:
      return QdosReadOnly;
    case kHostNotReady:
    case kHostWriteFault:
    case 107:  // disk changed
    case 110:  // open failed
    case 1126:
    case 1127:
    case 1128:
    case 1392:  // file corrupt
    case 1393:  // disk corrupt
    case 1785:  // unrecognised media
      return QdosBadMedium;
    case kHostHandleEof:
      return QdosEndOfFile;
    case kHostFileExists:
    case kHostAlreadyExists:
      return QdosAlreadyExists;
    case kHostDiskFull:
      return QdosDriveFull;
    case ResultIsDirectory:
      return QdosBadParameter;
    case ResultDiskNotFound:
    case ResultSlotDirMissing:
      return QdosNotFound;
    case ResultReadError:
    case ResultWriteError:
    case ResultFloppyChanged:
    case ResultFloppyRemoved:
    case ResultArchiveReadError:
      return QdosBadMedium;
    case ResultReadOnly:
    case ResultFormatRefused:
      return QdosReadOnly;
    case ResultEndOfFile:
      return QdosEndOfFile;
    case ResultNoFreeSector:
      return QdosDriveFull;
    default:
      // Nothing unknown may pass as success: the medium is bad as far as QDOS can tell.
      if (known) *known = false;
      return QdosBadMedium;
  }
}

// ---- Set-up and slots --------------------------------------------------------------------------

CNativeDrivers::CNativeDrivers(CConfig& config)
    : config_(config), hostFolderMount_(&MountHostDirectory), ramDisk_(std::make_unique<CRamDisk>(*this)) {
  // A blank medium entry: the two header bytes, ten spaces of name and two zero bytes where
  // MakeMediumEntry puts the random number.
  for (Slot& slot : slots_) slot.medium = MediumEntry{0xFF, 0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0};
}

CNativeDrivers::~CNativeDrivers() {
  // Open files are closed before the drives are destroyed, because each slot's drive is released
  // with the unique_ptrs after this body runs.
  files_.CloseFilesOfSlot(-1);
  if (activeDrivers == this) {
    activeDrivers = nullptr;
    // The five directory opcodes run consecutively from kHostCallDirIo to kHostCallDirFormat, as
    // InstallDrivers also assumes when it adds i to kHostCallDirIo.
    for (uint16_t opcode = kHostCallDirIo; opcode <= kHostCallDirFormat; ++opcode) UnregisterHostCall(opcode);
  }
}

bool CNativeDrivers::MountDrive(int slot, std::unique_ptr<CDrive> drive) {
  // Rejects out-of-range slots, a null drive and a drive that reports itself invalid, leaving the
  // slot untouched in every one of these cases.
  if (slot < 0 || slot >= kDriveSlotCount || !drive || !drive->IsValid()) return false;
  // One image file is never writable in two slots at once.
  if (auto identity = drive->ImageIdentity()) {
    for (int other = 0; other < kDriveSlotCount; ++other) {
      CDrive* held = slots_[other].drive.get();
      if (other == slot || !held) continue;
      // A conflict exists only when the identities match and at least one of the two mounts is
      // writable, that is, has WriteLock 0. Two read-only mounts of the same image may coexist.
      if (held->ImageIdentity() == identity && (held->WriteLock == 0 || drive->WriteLock == 0)) {
        LogLine("Image already mounted in slot %d", other + 1);
        return false;
      }
    }
  }
  Slot& target = slots_[slot];
  if (target.drive) {
    // The old drive's open files are closed through the shared table before the drive object is
    // destroyed.
    target.drive->CloseAllFiles(files_);
    target.drive.reset();
  }
  target.nativeFloppy = -1;
  target.pendingLine.clear();
  // The drive learns its own zero-based slot; the binding and the pending line are cleared because
  // a real drive now takes their place in DescribeSlot.
  drive->Slot = slot;
  target.drive = std::move(drive);
  config_.Modified = true;
  NotifySlotsChanged();
  return true;
}

void CNativeDrivers::UnmountSlot(int slot) {
  if (slot < 0 || slot >= kDriveSlotCount) return;
  Slot& target = slots_[slot];
  target.pendingLine.clear();
  if (target.drive) {
    target.drive->CloseAllFiles(files_);
    target.drive.reset();
  }
  NotifySlotsChanged();
}

CDrive* CNativeDrivers::Drive(int slot) {
  if (slot < 0 || slot >= kDriveSlotCount) return nullptr;
  return slots_[slot].drive.get();
}

// Never fails: an out-of-range slot is clamped, so -1 gives slot 0 and a too-large number gives
// the last slot.
MediumEntry& CNativeDrivers::Medium(int slot) { return slots_[std::clamp(slot, 0, kDriveSlotCount - 1)].medium; }

MediumEntry CNativeDrivers::MakeMediumEntry(std::string_view name) {
  // The name is cut or padded with spaces to kMediumNameLength; for example "WORK" becomes WORK
  // followed by spaces.
  MediumEntry medium{};
  medium[0] = 0xFF;
  medium[1] = 0;
  for (size_t i = 0; i < kMediumNameLength; ++i) {
    medium[kMediumNameOffset + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
  }
  // The QDOS random number of the moment tells one medium of the same name from another.
  const std::span<uint8_t> memory = Bus.Base ? Memory() : std::span<uint8_t>();
  // The two random bytes are read only if both lie inside emulated memory; with no memory mapped,
  // or outside it, they are zero.
  const uint32_t random = SystemVariables() + kSvRandom;
  const bool readable = uint64_t{random} + 2 <= memory.size();
  medium[12] = readable ? memory[random] : 0;
  medium[13] = readable ? memory[random + 1] : 0;
  return medium;
}

void CNativeDrivers::SetMediumName(int slot, std::string_view name) {
  if (slot < 0 || slot >= kDriveSlotCount) return;
  Slot& target = slots_[slot];
  // The drive's label keeps up to 255 characters; the medium entry keeps only as many as
  // MakeMediumEntry's name field holds.
  const std::string_view label = name.substr(0, std::min<size_t>(name.size(), 255));
  if (target.drive) target.drive->Label = std::string(label);
  target.medium = MakeMediumEntry(label);
}

void CNativeDrivers::WriteBack(uint64_t nowMs) {
  for (Slot& slot : slots_) {
    if (slot.drive) slot.drive->WriteBack(nowMs);
  }
}

void CNativeDrivers::FlushAllDrives() {
  for (Slot& slot : slots_) {
    if (slot.drive) slot.drive->FlushAll();
  }
}

// A clock set in qlClock_ takes precedence over the context's default time.
uint32_t CNativeDrivers::QlTime() { return qlClock_ ? qlClock_() : IDriveContext::QlTime(); }

bool CNativeDrivers::MountHostFolder(int slot, const std::string& path) {
  if (!hostFolderMount_) {
    LogLine("Host folders cannot be mounted in this build: %s", path.c_str());
    return false;
  }
  return hostFolderMount_(*this, slot, path);
}

// What a "SLOT" value names, by its prefix (or the whole value, for the exact rows). A new
// medium adds one row; a medium kept in a file names the function that mounts the file, and a
// file that cannot be mounted keeps its line, so that a saved configuration still names it.
struct CNativeDrivers::SlotMedium {
  const char* prefix;
  bool exact;       // the whole value, not a prefix
  const char* kind;  // for the log
  bool (CNativeDrivers::*mount)(int index, const SlotMedium& medium, const std::string& value);
  // Media kept in a file: what mounts the file in a slot.
  int32_t (*mountFile)(CNativeDrivers& drivers, int slot, const std::string& path) = nullptr;
};

namespace {
int32_t MountFloppyImageFile(CNativeDrivers& drivers, int slot, const std::string& path) {
  return MountFloppyImage(drivers, slot, path);
}

}  // namespace

// Rows are tried in order: the exact rows first, then the prefixes. The empty prefix matches every
// value, so it must stay last.
const CNativeDrivers::SlotMedium CNativeDrivers::kSlotMedia[] = {
    {"EMPTY", true, "empty slot", &CNativeDrivers::MountNothing},
    {"DISK_A", true, "host floppy drive", &CNativeDrivers::BindFloppyLine},
    {"DISK_B", true, "host floppy drive", &CNativeDrivers::BindFloppyLine},
    {"QXL:", false, "QXL.WIN file", &CNativeDrivers::MountFileLine, &MountQxlFile},
    {"PAK:", false, "ZIP/QLPAK archive", &CNativeDrivers::MountFileLine, &MountArchive},
    {"MDV:", false, "microdrive image", &CNativeDrivers::MountFileLine, &MountMicrodriveImage},
    {"IMG:", false, "floppy image", &CNativeDrivers::MountFileLine, &MountFloppyImageFile},
    {"", false, "host folder", &CNativeDrivers::MountFolderLine},  // anything else
};

// The slot is one-based here and converted to an index; an empty value is refused before anything
// is unmounted.
bool CNativeDrivers::ApplySlotLine(int slot, const std::string& value) {
  if (slot < 1 || slot > kDriveSlotCount || value.empty()) return false;
  const int index = slot - 1;
  // The slot gives up what it held first, so a mount that fails leaves it empty rather than
  // holding the previous medium.
  UnmountSlot(index);
  // UnmountSlot leaves the floppy binding in place, so it is cleared here so that no earlier
  // DISK_A or DISK_B binding survives a new line.
  slots_[index].nativeFloppy = -1;
  slots_[index].pendingLine.clear();
  const std::string upper = AsciiUpper(value);
  for (const SlotMedium& medium : kSlotMedia) {
    // Matching uses the upper-cased text, but the mount receives the original value, so a path
    // keeps its case; for example "qxl:/data/x.win" matches "QXL:" and mounts "/data/x.win".
    const bool matches = medium.exact ? upper == medium.prefix : upper.starts_with(medium.prefix);
    if (matches) return (this->*medium.mount)(index, medium, value);
  }
  return false;
}

bool CNativeDrivers::MountNothing(int index, const SlotMedium& medium, const std::string& value) {
  (void)index, (void)medium, (void)value;
  return false;
}

bool CNativeDrivers::MountFolderLine(int index, const SlotMedium& medium, const std::string& value) {
  (void)medium;
  // A file, not a folder: a medium named by its path alone (the command line's --slot).
  std::error_code error;
  // A failed check only sets error and yields false, so a missing path falls through to the
  // host-folder mount.
  if (std::filesystem::is_regular_file(value, error)) {
    const std::string extension = AsciiUpper(std::filesystem::path(value).extension().string());
    static constexpr std::string_view kFloppyImages[] = {".IMG", ".IMA", ".IMZ", ".RAW", ".VFD", ".ZIP", ".DSK"};
    // A ".zip" holding a floppy-sized member is a compressed floppy image, any other an archive.
    const bool archive = extension == ".QLPAK" || (extension == ".ZIP" && IsArchiveDriveZip(value));
    const bool floppy = !archive && std::find(std::begin(kFloppyImages), std::end(kFloppyImages), extension) !=
                                        std::end(kFloppyImages);
    const bool qxl = extension == ".WIN";
    if (archive || floppy || qxl || IsMdvImageName(value)) {
      // The precedence is archive, floppy, QXL, then microdrive image; the chosen prefix selects
      // the table row whose mount function is used.
      const std::string_view prefix = archive ? "PAK:" : floppy ? "IMG:" : qxl ? "QXL:" : "MDV:";
      for (const SlotMedium& candidate : kSlotMedia) {
        if (std::string_view(candidate.prefix) == prefix) {
          // An empty line makes MountMediumFile build the pending line from the prefix and the
          // path if the mount fails.
          return MountMediumFile(index, candidate, value, "");
        }
      }
    }
  }
  return MountHostFolder(index, value);
}

bool CNativeDrivers::MountFileLine(int index, const SlotMedium& medium, const std::string& value) {
  // Strips the prefix by its length; for example "PAK:games.qlpak" mounts "games.qlpak" and keeps
  // the whole line for a failed mount.
  return MountMediumFile(index, medium, value.substr(std::string_view(medium.prefix).size()), value);
}

bool CNativeDrivers::MountMediumFile(int index, const SlotMedium& medium, const std::string& path,
                                     const std::string& line) {
  // mountFile returns 0 on success; it is set only on the file rows, which are the only ones
  // routed here.
  if (medium.mountFile(*this, index, path) == 0) return true;
  // The line stays as it was read, so that saving the configuration keeps the medium the user
  // chose.
  slots_[index].pendingLine = line.empty() ? medium.prefix + path : line;
  NotifySlotsChanged();
  return false;
}

bool CNativeDrivers::BindFloppyLine(int index, const SlotMedium& medium, const std::string& value) {
  (void)value;
  // The disk is read on first use: the drive may be empty now.
  slots_[index].nativeFloppy = medium.prefix[5] == 'A' ? 0 : 1;
  NotifySlotsChanged();
  return true;
}

void CNativeDrivers::MountBoundFloppy(int slot) {
  const int hostDrive = slots_[slot].nativeFloppy;
  // Only a bound slot with no drive mounted is mounted on demand.
  if (hostDrive < 0 || slots_[slot].drive) return;
  // One drive object per host drive: another slot may hold its disk already.
  for (int other = 0; other < kDriveSlotCount; ++other) {
    auto* disk = dynamic_cast<CDiskDrive*>(slots_[other].drive.get());
    if (disk && disk->HostFloppy() == hostDrive) return;
  }
  uint32_t good = 0, total = 0;
  // The good and total counts are not needed here; a failure leaves the slot empty and the caller
  // sees QdosNotFound.
  MountHostFloppy(*this, slot, hostDrive, false, false, "", good, total);
}

bool CNativeDrivers::IsEmptySlotValue(const std::string& value) { return AsciiUpper(value) == "EMPTY"; }

void CNativeDrivers::ApplyConfiguredSlots() {
  for (int i = 0; i < kDriveSlotCount; ++i) {
    if (!config_.SlotLines[i].empty()) ApplySlotLine(i + 1, config_.SlotLines[i]);
  }
}

std::string CNativeDrivers::DescribeSlot(int slot) {
  if (slot < 1 || slot > kDriveSlotCount) return "";
  const Slot& target = slots_[slot - 1];
  // Reports the mounted drive first, then a line that failed to mount, then a floppy binding, and
  // otherwise nothing.
  if (target.drive) return target.drive->GetDescription();
  // A medium that could not be mounted: the line as it was read.
  if (!target.pendingLine.empty()) return target.pendingLine;
  if (target.nativeFloppy >= 0) return target.nativeFloppy == 0 ? "DISK_A" : "DISK_B";
  return "";
}

// ---- Session devices ---------------------------------------------------------------------------

int32_t CNativeDrivers::AllocateFileTables() {
  // Must run before InstallDrivers' stubs can be reached, since the stubs only carry opcodes that
  // these registrations resolve.
  activeDrivers = this;
  RegisterHostCall(kHostCallDirIo, &DirIoEntry);
  RegisterHostCall(kHostCallDirOpen, &DirOpenEntry);
  RegisterHostCall(kHostCallDirClose, &DirCloseEntry);
  RegisterHostCall(kHostCallDirSlave, &DirSlaveEntry);
  RegisterHostCall(kHostCallDirFormat, &DirFormatEntry);
  ramDisk_->RegisterHostCalls();
  return 0;
}

void CNativeDrivers::CloseAllChannels() {
  files_.CloseFilesOfSlot(-1);
  FlushAllDrives();
  // With installed_ false, EnteredFromStub rejects every driver call until InstallDrivers runs
  // again.
  installed_ = false;
}

int32_t CNativeDrivers::CreateRamDisk() { return ramDisk_->CreateRamDrives(); }

void CNativeDrivers::DestroyRamDisk() { ramDisk_->DestroyRamDrives(); }

void CNativeDrivers::LinkNativeDrivers(const DriveNameAliases& aliases) {
  activeDrivers = this;
  InstallDrivers(aliases.floppy, aliases.hardDisk, aliases.ramDisk);
}

// ---- IDriveContext -----------------------------------------------------------------------------

std::span<uint8_t> CNativeDrivers::Memory() {
  // A span over the emulated address space up to MemoryTop; it is empty when no memory is mapped,
  // and callers test its size before indexing.
  return Bus.Base ? std::span<uint8_t>(Bus.Base, Bus.MemoryTop) : std::span<uint8_t>();
}
uint32_t CNativeDrivers::RamTop() { return Bus.RamTop; }
void CNativeDrivers::MemoryWritten(uint32_t address, uint32_t length) { MarkDisplayWritten(address, length); }
// The register number is masked to 0..7, so any n selects a real register.
uint32_t& CNativeDrivers::D(int n) { return CpuState.D[n & 7]; }
uint32_t& CNativeDrivers::A(int n) { return CpuState.A[n & 7]; }
bool CNativeDrivers::Subdirs() { return config_.Subdirs; }
bool CNativeDrivers::SmsqRunning() { return MachineFlags.SmsqRunning; }

uint32_t CNativeDrivers::SystemVariables() { return SystemVariableBase(); }

uint32_t CNativeDrivers::PhysicalDefinition(uint32_t channel) {
  // The channel's drive-id byte indexes the table of long pointers; for example id 3 reads the
  // long at system variables + 0x100 + 12.
  return ChannelLong(SystemVariables() + kSvPhysicalDefinitions + 4 * ChannelByte(channel, channel::kDriveId), 0);
}

// ---- Installation ------------------------------------------------------------------------------

bool CNativeDrivers::PlainQdos() {
  return !MachineFlags.SmsqRunning && !MachineFlags.RomIsMinerva && !MachineFlags.RomNonStandard;
}

void CNativeDrivers::InstallDrivers(const std::string& floppyName, const std::string& hardDiskName,
                                    const std::string& ramDiskName) {
  // Restored at the end, because the QDOS traps called while the drivers are linked change the CPU
  // registers of the interrupted program.
  const SavedRegisters saved;
  const uint32_t sysvars = SystemVariables();

  // The ROM's own microdrive driver: the block length of its physical definitions is the one
  // QDOS allocates for ours, and its name goes when MDV names are to reach nobody.
  romMdvDriver_ = 0;
  physicalLength_ = kDefaultPhysicalDefinitionLength;
  uint32_t link = ChannelLong(sysvars + kSvDirectoryDriverList, 0);
  // The guard stops the walk after 256 blocks, so a circular list cannot hang installation.
  for (int guard = 0; guard < 256; ++guard) {
    // Ends the walk at the list's end, at an odd or top-bit address, or at a block whose name
    // bytes at link + 0x26 would pass RamTop.
    if (link == 0 || (link & 0x80000001u) != 0 || uint64_t{link} + 0x29 > RamTop()) break;
    uint16_t length = 0;
    ReadWord(link + kLinkNameLength, length);
    const std::span<uint8_t> memory = Memory();
    // Only a name of exactly three characters, MDV, is taken as the ROM's microdrive driver; its
    // physical block length becomes the one used for the new drivers.
    if (length == 3 && std::memcmp(memory.data() + link + kLinkName, "MDV", 3) == 0) {
      romMdvDriver_ = link;
      physicalLength_ = ChannelLong(link, kLinkPhysicalLength);
      break;
    }
    link = ChannelLong(link, 0);
  }

  // Only the header bytes are reset; the name and random number of each slot's medium stay.
  for (Slot& slot : slots_) {
    slot.medium[0] = 0xFF;
    slot.medium[1] = 0;
  }

  const bool smsq = MachineFlags.SmsqRunning;
  stubBase_ = smsq ? kDirStubBaseSmsq : kDirStubBase;
  // Five two-byte stubs, each holding its host-call opcode, in the order io, open, close, slave,
  // format; FillLinkage and EnteredFromStub use the same order.
  for (uint16_t i = 0; i < 5; ++i) {
    const uint16_t opcode = static_cast<uint16_t>(kHostCallDirIo + i);
    const uint8_t word[2] = {static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode)};
    WriteImage(stubBase_ + 2u * i, word, 2);
    // Under SMSQ the stub addresses are not registered as call sites, and EnteredFromStub skips
    // its PC check to match.
    if (!smsq) AddHostCallSite(opcode, stubBase_ + 2u * i);
  }

  installedNames_.clear();
  auto slotDriver = [&](const std::string& name, uint32_t linkage) {
    if (CreateDirectoryDriver(name, linkage, stubBase_)) installedNames_.push_back(name);
  };
  if (!floppyName.empty()) slotDriver(AsciiUpper(floppyName), kFloppyLinkage);
  if (!hardDiskName.empty()) slotDriver(AsciiUpper(hardDiskName), kHardDiskLinkage);
  if (config_.UseMdvName) {
    slotDriver("MDV", kMdvLinkage);
  } else if (romMdvDriver_ != 0) {
    // Renames the ROM driver to "___" so that no MDV name reaches it when this driver does not
    // take the MDV name.
    WriteImage(romMdvDriver_ + kLinkName, "___", 3);
  }
  // The RAM disk: a driver of its own, whose names reach its drives rather than the slots.
  std::string ramName;
  if (!ramDiskName.empty()) {
    // The RAM disk gets its own five stubs at kRamStubBase, registered as call sites whether or
    // not SMSQ runs.
    for (uint16_t i = 0; i < 5; ++i) {
      const uint16_t opcode = static_cast<uint16_t>(kHostCallRamIo + i);
      const uint8_t word[2] = {static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode)};
      WriteImage(kRamStubBase + 2u * i, word, 2);
      AddHostCallSite(opcode, kRamStubBase + 2u * i);
    }
    if (CreateDirectoryDriver(AsciiUpper(ramDiskName), kRamDiskLinkage, kRamStubBase)) ramName = AsciiUpper(ramDiskName);
  }
  ramDisk_->SetInstalledName(ramName);
  // firstCallSeen_ is reset so the next file-system call ends the running slice again in
  // DriveActivity.
  installed_ = true;
  firstCallSeen_ = false;
  LogLine(" > Directory drivers");
  saved.Restore();
}

void CNativeDrivers::FillLinkage(uint32_t block, const std::string& name, bool smsqRepeat, uint32_t stubs) {
  // Each entry points at its stub; the io stub is at stubs, and the others follow two bytes apart.
  WriteLong(block + kLinkIo, stubs);
  WriteLong(block + kLinkOpen, stubs + 2);
  WriteLong(block + kLinkClose, stubs + 4);
  WriteLong(block + kLinkSlave, stubs + 6);
  WriteLong(block + 0x14, 0);
  WriteLong(block + 0x18, 0);
  WriteLong(block + kLinkFormat, stubs + 8);
  WriteLong(block + kLinkPhysicalLength, physicalLength_);
  WriteWord(block + kLinkNameLength, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) WriteByte(block + kLinkName + static_cast<uint32_t>(i), name[i]);
  // Under SMSQ an odd-length name is padded with a '0' byte so that the name field ends on an even
  // address.
  if (SmsqRunning() && name.size() % 2 == 1) WriteByte(block + kLinkName + static_cast<uint32_t>(name.size()), '0');
  // Copies the six bytes from the name-length word onward to offset 0x2A. For a three-character
  // name these are the length word, the three characters and the '0' pad.
  if (smsqRepeat) {
    for (uint32_t i = 0; i < 6; ++i) {
      uint8_t byte = 0;
      ReadByte(block + kLinkNameLength + i, byte);
      WriteByte(block + 0x2A + i, byte);
    }
  }
}

bool CNativeDrivers::CreateDirectoryDriver(const std::string& name, uint32_t linkage, uint32_t stubs) {
  const uint32_t sysvars = SystemVariables();
  const bool smsqRepeat = SmsqRunning() && name.size() == 3;
  if (PlainQdos()) {
    // The free area below the I/O registers holds the block; it heads QDOS's list.
    const std::vector<uint8_t> zeros(64, 0);
    WriteImage(linkage, zeros.data(), 64);
    FillLinkage(linkage, name, smsqRepeat, stubs);
    // Linking order matters: the new block first takes the old head as its link, and only then
    // becomes the head.
    WriteLong(linkage, ChannelLong(sysvars + kSvDirectoryDriverList, 0));
    WriteLong(sysvars + kSvDirectoryDriverList, linkage);
  } else {
    // Minerva, SMSQ and other systems link drivers the documented way: a block in the common
    // heap, linked by QDOS itself.
    const uint32_t size = ((static_cast<uint32_t>(name.size()) + 1) & ~1u) + 0x26 + (smsqRepeat ? 6 : 0);
    CpuState.D[1] = size;
    CpuState.D[2] = 0;
    CallQdosTrap(kMtAlchp);
    // MT.ALCHP gives the error in D0 and the block in A0; the block is used only when D0 is 0 and
    // the whole block lies inside the image.
    if (CpuState.D[0] != 0) {
      LogLine("Error %X: %s", CpuState.D[0], "Driver linkage allocation");
      return false;
    }
    const uint32_t block = CpuState.A[0];
    if (!InImage(block, size)) return false;
    for (uint32_t i = 0; i < size; ++i) WriteByte(block + i, 0);
    FillLinkage(block, name, smsqRepeat, stubs);
    CpuState.A[0] = block;
    // A0 still holds the filled block, which MT.LDD links into the driver list.
    CallQdosTrap(kMtLdd);
  }
  return true;
}

void CNativeDrivers::CallQdosTrap(uint32_t key) {
  // A1 to A3 are put back after the trap; A0 and the D registers are left as the trap set them, so
  // callers can read its results, such as the block in A0.
  const uint32_t a1 = CpuState.A[1], a2 = CpuState.A[2], a3 = CpuState.A[3];
  CallTrap(1, key, kQdosCallBudget);
  CpuState.A[1] = a1;
  CpuState.A[2] = a2;
  CpuState.A[3] = a3;
}

void CNativeDrivers::CallVectored(uint32_t vector) {
  const uint32_t a0 = CpuState.A[0], a1 = CpuState.A[1], a2 = CpuState.A[2], a3 = CpuState.A[3];
  uint16_t target = 0;
  ReadWord(vector, target);
  // A zero or odd word means no routine is set for the vector; the call is skipped and the
  // registers are left as they were.
  if (target == 0 || (target & 1) != 0) return;
  const uint32_t returnPc = PcAddress();
  // Pushes the return address as a JSR would, so the routine's own return lands on returnPc, where
  // CallUntil stops.
  CpuState.A[7] -= 4;
  WriteLong(CpuState.A[7], returnPc);
  JumpTo(target);
  // A0 to A3 are restored after the routine runs, because the caller may still need the channel
  // address and the other addresses it set.
  CallUntil(returnPc, kQdosCallBudget);
  CpuState.A[0] = a0;
  CpuState.A[1] = a1;
  CpuState.A[2] = a2;
  CpuState.A[3] = a3;
}

// ---- Entry points ------------------------------------------------------------------------------

bool CNativeDrivers::EnteredFromStub(int index) {
  // After a stub's opcode runs, PC points past its two bytes; for example the open stub at
  // stubBase_ + 2 leaves PC at stubBase_ + 4.
  if (installed_ && (SmsqRunning() || PcAddress() == stubBase_ + 2u * static_cast<uint32_t>(index) + 2)) return true;
  RaiseException(kVectorIllegal);
  return false;
}

void CNativeDrivers::ReturnFromCall() {
  uint32_t returnPc = 0;
  // Pops the return address that the QDOS caller pushed, acting as the RTS that ends the driver
  // routine.
  ReadLong(CpuState.A[7], returnPc);
  CpuState.A[7] += 4;
  JumpTo(returnPc);
}

bool CNativeDrivers::PassToRomDriver(int slot, uint32_t routineOffset) {
  if (romMdvDriver_ == 0 || slot < 0 || slot >= kDriveSlotCount) return false;
  CDrive* drive = slots_[slot].drive.get();
  if (!drive || !drive->ServedByRomDriver()) return false;
  // The ROM routine takes over with the registers as QDOS set them and returns to QDOS itself, so
  // the caller must not call ReturnFromCall.
  JumpTo(ChannelLong(romMdvDriver_, routineOffset));
  return true;
}

void CNativeDrivers::DriveActivity(int slot) {
  // lastActiveSlot_ is what DirFormat compares with to refuse formatting a drive whose activity
  // light still shows.
  lastActiveSlot_ = slot;
  NotifyDriveActive(slot);
  if (activityListener_) activityListener_(slot);
  // Only the first call after InstallDrivers does this; when config_.Machine is not set, zeroing
  // both budgets ends the current slice.
  if (!firstCallSeen_) {
    firstCallSeen_ = true;
    // The first file-system call after a start ends the running slice, so that whoever waits
    // for the drives sees them at once.
    if (!config_.Machine) CpuState.Budget = CpuState.SavedBudget = 0;
  }
}

std::optional<uint32_t> CNativeDrivers::ValidateChannel(bool requireBinding, bool acceptFreshReadOnly) {
  const uint32_t channel = CpuState.A[0];
  // A0 must lie in RAM, be even and leave kChannelRoom bytes below RamTop; a failure shows a
  // warning and yields no value.
  if (channel < kRamStart || (channel & 1) != 0 || uint64_t{channel} + kChannelRoom > RamTop()) {
    ShowModalMessage("bad channel block address", MessageIcon::Warning);
    return std::nullopt;
  }
  if (requireBinding) {
    const uint32_t marker = ChannelLong(channel, channel::kMarker);
    // Besides a bound channel, accepts one that QDOS built for a second shared open: marker 0,
    // access mode 1 and the position just past the file header.
    const bool fresh = acceptFreshReadOnly && marker == 0 && ChannelByte(channel, channel::kAccessMode) == 1 &&
                       ChannelLong(channel, channel::kPosition) == kQdosHeaderLength;
    if (marker != kBoundMarker && !fresh) return std::nullopt;
  }
  // On success yields the address of the channel's file-number field.
  return channel + channel::kFileNumber;
}

void CNativeDrivers::DirOpen() {
  if (!EnteredFromStub(1)) return;
  const uint32_t definition = CpuState.A[1];
  uint8_t drive = 0;
  ReadByte(definition + kPdDrive, drive);
  // The drive byte is one-based, so a byte of 0 gives slot -1 and the open fails with
  // QdosNotFound.
  const int slot = static_cast<int>(drive) - 1;
  if (PassToRomDriver(slot, kLinkOpen)) return;
  int32_t result = QdosNotFound;
  if (slot >= 0 && slot < kDriveSlotCount) {
    DriveActivity(slot);
    result = OpenByMode(slot, CpuState.A[0]);
  }
  CpuState.D[0] = static_cast<uint32_t>(result);
  ReturnFromCall();
}

int32_t CNativeDrivers::OpenByMode(int slot, uint32_t channel) {
  if (!ValidateChannel(false, false)) return QdosOverflow;
  // The file-number word is set to 0xFFFF before any drive is consulted.
  SetChannelWord(channel, channel::kFileNumber, 0xFFFF);
  MountBoundFloppy(slot);
  if (!slots_[slot].drive) return QdosNotFound;

  // The access mode is read as a signed byte: negative deletes, 0 to 3 open a file and 4 opens a
  // directory; anything above 4 is refused.
  const auto mode = static_cast<int8_t>(ChannelByte(channel, channel::kAccessMode));
  if (mode > 4) return QdosBadParameter;
  int32_t result = 0;
  // A host floppy found changed is mounted again and the open repeated once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CDrive* drive = slots_[slot].drive.get();
    if (!drive) return QdosNotFound;
    const uint32_t definition = CpuState.A[1];
    const MediumEntry& medium = slots_[slot].medium;
    for (uint32_t i = 0; i < 12; ++i) WriteByte(definition + kPdMedium + i, medium[kMediumNameOffset + i]);
    // Deleting and the writing modes 2 and 3 are refused on a write-locked drive, and the lock
    // value itself becomes the result.
    if (mode < 0) {
      result = drive->WriteLock ? drive->WriteLock : drive->DeleteFile(*this, channel);
      // An archive says once per run why nothing can be deleted on it.
      if (result == ResultReadOnly && drive->Kind == DriveKind::Archive) tarvel::ReportError(result);
    } else if (mode <= 3) {
      if (drive->WriteLock != 0 && mode >= 2) {
        result = drive->WriteLock;
      } else {
        // The four flags come from the mode; for example mode 2 passes false, true, false, false
        // and mode 1 passes true, false, true, false.
        result = drive->OpenFile(*this, channel, mode != 2, mode >= 2, mode == 1, mode == 3);
        // A file name that names a directory is opened as a directory in modes 0 and 1, and
        // refused in modes 2 and 3.
        if (result == ResultIsDirectory) {
          if (mode == 2) return QdosAlreadyExists;
          if (mode == 3) return QdosInUse;
          result = drive->OpenDirectory(*this, channel);
        }
      }
    } else {
      // Without subdirectories and outside SMSQ, the name length is set to 0, so the directory
      // opened is the medium's root.
      if (!Subdirs() && !SmsqRunning()) SetChannelWord(channel, channel::kName, 0);
      result = drive->OpenDirectory(*this, channel);
    }
    // A changed floppy is unmounted, mounted again and opened once more; a removed floppy, or a
    // second change, leaves the slot empty.
    if (result != ResultFloppyChanged && result != ResultFloppyRemoved) break;
    UnmountSlot(slot);
    if (result == ResultFloppyRemoved || attempt > 0) break;
    LogLine("Going to recreate drive");
    MountBoundFloppy(slot);
  }

  if (result == ResultSlotDirMissing) {
    ShowModalMessage("Directory attached to MDV SLOT " + std::to_string(slot + 1) + " doesn't exist",
                     MessageIcon::Warning);
    return QdosNotFound;
  }
  bool known = true;
  const int32_t code = MapHostResult(result, &known);
  if (!known) tarvel::ReportError(result);
  // Only successful opens bind the channel; a delete leaves it unbound.
  if (code == 0 && mode >= 0) SetChannelLong(channel, channel::kMarker, kBoundMarker);
  return code;
}

void CNativeDrivers::DirIo() {
  if (!EnteredFromStub(0)) return;
  const uint32_t channel = CpuState.A[0];
  // The slot comes from the drive byte of the channel's physical definition, one-based as in
  // DirOpen.
  const int slot = static_cast<int>(ChannelByte(PhysicalDefinition(channel), kPdDrive)) - 1;
  if (PassToRomDriver(slot, kLinkIo)) return;

  int32_t code = QdosBadMedium;
  if (ValidateChannel(true, true)) {
    if (slot >= 0 && slot < kDriveSlotCount) DriveActivity(slot);
    QFile* file = nullptr;
    if (FindChannelFile(*this, files_, channel, Drive(slot), file, code)) {
      if (!file || !file->HandleOpen) {
        code = QdosNotFound;
      } else {
        // The operation code is the low byte of D0; under SMSQ operation 6 is handled as 7.
        uint32_t operation = CpuState.D[0] & 0xFF;
        if (SmsqRunning() && operation == 6) operation = 7;
        static constexpr uint32_t kWrites[] = {0x05, 0x07, 0x46, 0x49, 0x4A, 0x4B, 0x4D};
        // Any operation in kWrites on a read-only file is refused before it reaches the file.
        if (file->ReadOnly && std::find(std::begin(kWrites), std::end(kWrites), operation) != std::end(kWrites)) {
          code = QdosBadParameter;
        } else {
          const int32_t result = file->DoIo(*this, channel, operation);
          // A changed floppy is mounted again for the next call, but this call still fails with
          // the mapped code.
          if (result == ResultFloppyChanged || result == ResultFloppyRemoved) {
            UnmountSlot(slot);
            if (result == ResultFloppyChanged) {
              LogLine("Going to recreate drive");
              MountBoundFloppy(slot);
            }
          }
          bool known = true;
          code = MapHostResult(result, &known);
          // Unknown results are reported through a key built from the result, the slot and the
          // place 1, so repeats share one key.
          if (!known) ReportErrorLimited(result, ErrorKey(result, slot, 1));
        }
      }
    }
  }
  CpuState.D[0] = static_cast<uint32_t>(code);
  ReturnFromCall();
}

bool FindChannelFile(IDriveContext& context, OpenFileTable& files, uint32_t channel, CDrive* drive, QFile*& file,
                     int32_t& code) {
  // A bound channel is looked up by its file id and serial; when the lookup fails it still returns
  // true with file null, and the caller answers QdosNotFound.
  const bool bound = context.ChannelLong(channel, channel::kMarker) == kBoundMarker;
  file = bound ? files.FindFile(context.ChannelLong(channel, channel::kFileId),
                                context.ChannelLong(channel, channel::kSerial))
               : nullptr;
  // An unbound channel with no file is a shared open made by QDOS alone; it is opened below, and
  // on failure code holds the mapped error and false is returned.
  if (file || bound) return true;
  // A second shared open: QDOS made the channel without us. The file is opened by its name
  // on the channel's own drive (its physical definition), read only.
  const int32_t opened = drive ? drive->OpenFile(context, channel, true, false, true, false) : QdosNotFound;
  if (opened != 0) {
    bool known = true;
    code = MapHostResult(opened, &known);
    if (!known) context.ReportError(opened);
    return false;
  }
  // The channel is bound only after the open succeeds, so the second lookup finds the file just
  // opened.
  context.SetChannelLong(channel, channel::kMarker, kBoundMarker);
  file = files.FindFile(context.ChannelLong(channel, channel::kFileId), context.ChannelLong(channel, channel::kSerial));
  return true;
}

void CNativeDrivers::DirClose() {
  if (!EnteredFromStub(2)) return;
  const int slot = static_cast<int>(ChannelByte(PhysicalDefinition(CpuState.A[0]), kPdDrive)) - 1;
  if (PassToRomDriver(slot, kLinkClose)) return;
  // Even a channel that ValidateChannel rejects is unlinked and freed when its address lies in
  // RAM; only the reply changes to QdosBadMedium.
  CloseChannel(files_);
}

void CNativeDrivers::CloseChannel(OpenFileTable& files) {
  const uint32_t channel = CpuState.A[0];
  const uint32_t definition = PhysicalDefinition(channel);
  int32_t code = 0;
  if (!ValidateChannel(true, true)) {
    code = QdosBadMedium;
    // Outside RAM nothing is touched: the call returns QdosBadMedium without unlinking or freeing
    // the block.
    if (channel < kRamStart || channel >= RamTop()) {
      CpuState.D[0] = static_cast<uint32_t>(code);
      ReturnFromCall();
      return;
    }
  }
  const SavedRegisters saved;
  const uint32_t id = ChannelLong(channel, channel::kFileId);
  const uint32_t serial = ChannelLong(channel, channel::kSerial);
  // The file entry is dropped when the file is read-only or when Release reports that this was its
  // last user; otherwise ReleaseFile keeps it.
  if (ChannelLong(channel, channel::kMarker) == kBoundMarker) {
    if (QFile* file = files.Lookup(id, serial)) {
      const bool remove = file->ReadOnly || file->Release(id, ChannelWord(channel, channel::kFileNumber));
      files.ReleaseFile(id, !remove);
    }
  }
  SetChannelLong(channel, channel::kMarker, 0);

  uint8_t openFiles = 0;
  // The open-files count is lowered only when it is above zero and the definition lies in RAM, so
  // it cannot wrap below 0.
  if (ReadByte(definition + kPdOpenFiles, openFiles) && openFiles > 0 && definition >= kRamStart) {
    WriteByte(definition + kPdOpenFiles, static_cast<uint8_t>(openFiles - 1));
  }
  // Out of the list of file-system channels, and the block back to the heap.
  CpuState.A[0] = channel + channel::kLink;
  // UT_UNLNK takes the channel's link field in A0 and the list head in A1; then MM_RECHP returns
  // the block at A0 to the common heap.
  CpuState.A[1] = SystemVariables() + kSvFileSystemChannels;
  CallVectored(kVectorUtUnlnk);
  CpuState.A[0] = channel;
  CallVectored(kVectorMmRechp);
  saved.Restore();
  CpuState.D[0] = static_cast<uint32_t>(code);
  ReturnFromCall();
}

void CNativeDrivers::DirSlave() {
  if (!EnteredFromStub(3)) return;
  // Copies A2 into A0 and returns with D0 unchanged.
  CpuState.A[0] = CpuState.A[2];
  ReturnFromCall();
}

void CNativeDrivers::DirFormat() {
  if (!EnteredFromStub(4)) return;
  // The drive number is the low byte of D1, one-based.
  const int slot = static_cast<int>(CpuState.D[1] & 0xFF) - 1;
  if (PassToRomDriver(slot, kLinkFormat)) return;

  // The medium name follows the device prefix (FLP1_name).
  std::string name;
  uint16_t length = 0;
  const uint32_t text = CpuState.A[1];
  // The text is a QDOS string, a length word and then characters, and the medium name starts after
  // a five-character prefix; for example "FLP1_WORK" of length 9 gives "WORK". Names are cut at
  // 255.
  if (ReadWord(text, length) && length > 5) {
    for (uint32_t i = 5; i < length && name.size() < 255; ++i) {
      uint8_t c = 0;
      if (!ReadByte(text + 2 + i, c)) break;
      name.push_back(static_cast<char>(c));
    }
  }

  int32_t code = 0;
  uint32_t good = 0, total = 0;
  // Never while a microdrive motor runs, nor on the drive just used while its light still
  // shows it busy: QL software may still be working on the medium.
  const MotorState motors = motorState_ ? motorState_() : MotorState{};
  // Formatting is refused while any microdrive runs, or on the last active slot while its activity
  // still shows.
  if (motors.microdriveRunning || (slot == lastActiveSlot_ && motors.activityShown)) {
    code = QdosInUse;
  } else if (slot >= 0 && slot < kDriveSlotCount && !slots_[slot].drive && slots_[slot].nativeFloppy >= 0) {
    // A bound host floppy drive without a disk mounted: format the disk in it.
    const int32_t result = MountHostFloppy(*this, slot, slots_[slot].nativeFloppy, false, true, name, good, total);
    if (result == 0) {
      SetMediumName(slot, name);
    } else {
      if (result != kErrUserCancelled) tarvel::ReportError(result);
      code = MapHostResult(result);
      if (code == 0) code = QdosFormatFailed;
    }
  } else if (slot < 0 || slot >= kDriveSlotCount || !slots_[slot].drive) {
    code = QdosNotFound;
  } else if (files_.AnyHandleOpen(slot)) {
    code = QdosInUse;
  } else {
    // The medium entry is set before Format so the drive writes the new name. A failed format
    // still leaves the entry renamed.
    SetMediumName(slot, name);
    const int32_t result = slots_[slot].drive->Format(*this, slots_[slot].medium, good, total);
    if (result != 0) {
      if (result != kErrUserCancelled) tarvel::ReportError(result);
      // A failed format unmounts the drive, except when it was refused or the drive is read-only.
      if (result != ResultFormatRefused && result != ResultReadOnly) UnmountSlot(slot);
      code = MapHostResult(result);
      if (code == 0) code = QdosFormatFailed;
    }
  }
  CpuState.D[0] = static_cast<uint32_t>(code);
  if (code == 0) {
    // The good and total sector counts are capped at 30000 before they go back in D1 and D2, and
    // only on success.
    CpuState.D[1] = std::min(good, kFormatCap);
    CpuState.D[2] = std::min(total, kFormatCap);
  }
  ReturnFromCall();
}

}  // namespace tarvel
