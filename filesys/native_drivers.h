#pragma once
// The native directory driver linked into QDOS, and its eight drive slots.
//
// While the ROM initialises, the driver writes a few code words into the free area at $14000
// (each one a host-call opcode) and links driver linkage blocks for the names MDV, FLP and WIN
// (or the configured names) into QDOS's list of directory drivers. All of them reach the same
// eight slots: FLP1_, WIN1_ and MDV1_ are slot 1. When QDOS calls an entry point, the opcode
// brings us here with the 68k registers of the call; we read the channel block and the
// physical definition block in QL memory, ask the slot's drive, write the results back and
// return as an RTS would.
//
// The RAM disk has a driver of its own (filesys/ram/ram_disk.h), installed beside these.
//
// The simple devices (SER, PAR, TCP) are devices/port_devices.h and devices/tcp_device.h.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cpu/host_call_opcodes.h"
#include "filesys/drive.h"
#include "filesys/open_file_table.h"
#include "filesys/qdos_disk/sector_pool.h"
#include "machine/machine_seams.h"

namespace tarvel {

class CStateArchive;

class CConfig;
class CRamDisk;

// Where the stubs and linkage blocks go.
inline constexpr uint32_t kDirStubBase = 0x14000;
inline constexpr uint32_t kDirStubBaseSmsq = 0xBFF0;
inline constexpr uint32_t kMdvLinkage = 0x14100;
inline constexpr uint32_t kFloppyLinkage = 0x14140;
inline constexpr uint32_t kHardDiskLinkage = 0x14180;
// The RAM disk's driver: its stubs and its linkage block.
inline constexpr uint32_t kRamStubBase = 0x16000;
inline constexpr uint32_t kRamDiskLinkage = 0x141C0;
inline constexpr uint32_t kDefaultPhysicalDefinitionLength = 0x428;

// The QDOS code for a back end's result. QDOS codes pass unchanged; `known` tells whether the
// result was one the table knows (unknown ones give -16, bad medium).
int32_t MapHostResult(int32_t result, bool* known = nullptr);

// The file object a channel is bound to (null when none). A channel QDOS made without us (a
// second shared open) is first opened by its name on `drive`, read only. False when that open
// failed: `code` then holds its QDOS error (an unknown host error is reported).
bool FindChannelFile(IDriveContext& context, OpenFileTable& files, uint32_t channel, CDrive* drive, QFile*& file,
                     int32_t& code);

class CNativeDrivers : public ISessionDevices, public IDriveContext, public IDriveSlots {
 public:
  explicit CNativeDrivers(CConfig& config);
  ~CNativeDrivers() override;
  CNativeDrivers(const CNativeDrivers&) = delete;
  CNativeDrivers& operator=(const CNativeDrivers&) = delete;

  // ---- Slots (0-7).
  bool MountDrive(int slot, std::unique_ptr<CDrive> drive) override;
  void UnmountSlot(int slot) override;
  CDrive* Drive(int slot) override;
  void SetMediumName(int slot, std::string_view name) override;
  MediumEntry& Medium(int slot) override;
  // A medium record for the name: space-padded, with the QDOS random number of the moment.
  MediumEntry MakeMediumEntry(std::string_view name);
  // The configuration the drivers were made with (the media's settings).
  const CConfig& Config() const { return config_; }
  // The sector cache of every QDOS disk.
  CSectorPool& Sectors() { return sectors_; }
  // Between slices: drives that write lazily write back what has waited long enough.
  void WriteBack(uint64_t nowMs);
  // Writes everything every drive still holds changed.
  void FlushAllDrives();
  // The QL's clock for file dates (the host's when none is set).
  void SetQlClock(std::function<uint32_t()> clock) { qlClock_ = std::move(clock); }
  // Told of every program loaded with FS.LOAD (name, start, end); none by default.
  using ProgramLoadedListener = std::function<void(const std::string& name, uint32_t start, uint32_t end)>;
  void SetProgramLoadedListener(ProgramLoadedListener listener) { programLoaded_ = std::move(listener); }
  void ProgramLoaded(const std::string& name, uint32_t start, uint32_t end) override {
    if (programLoaded_) programLoaded_(name, start, end);
  }
  uint32_t QlTime() override;

  // How a host folder is mounted (MountHostDirectory unless a test sets another).
  using HostFolderMount = std::function<bool(IDriveSlots& slots, int slot, const std::string& path)>;
  void SetHostFolderMount(HostFolderMount mount) { hostFolderMount_ = std::move(mount); }
  // Mounts a host folder into slot 0-7; false when it could not be mounted.
  bool MountHostFolder(int slot, const std::string& path);
  // A "SLOT" line's value for slot 1-8: the slot is emptied first, then "EMPTY" leaves it so,
  // "DISK_A"/"DISK_B" bind a host floppy drive, a prefixed file ("IMG:", "MDV:", "QXL:",
  // "PAK:") or a bare image path mounts that medium and anything else a host folder. A medium
  // that cannot be mounted leaves the slot empty but keeps the line, which DescribeSlot gives
  // back. False when nothing was mounted or bound.
  bool ApplySlotLine(int slot, const std::string& value);
  // The value that empties a slot ("EMPTY", any case).
  static bool IsEmptySlotValue(const std::string& value);
  // Every slot line the configuration recorded.
  void ApplyConfiguredSlots();
  // What slot 1-8 holds as a "SLOT" line value ("" when empty).
  std::string DescribeSlot(int slot);
  // Told of every open and I/O call on a slot (0-7), after the slot's light was lit: the
  // machine runs the microdrive motor from it. None by default.
  using ActivityListener = std::function<void(int slot)>;
  void SetActivityListener(ActivityListener listener) { activityListener_ = std::move(listener); }
  // What formatting waits for: a microdrive motor that runs (the ROM's microdrive selected)
  // and the activity light of the drive used last, still lit. The machine answers; without
  // an answer nothing is busy.
  struct MotorState {
    bool microdriveRunning = false;
    bool activityShown = false;
  };
  using MotorStateQuery = std::function<MotorState()>;
  void SetMotorStateQuery(MotorStateQuery query) { motorState_ = std::move(query); }
  // Binds slot 0-7 to host floppy drive 0 (A) or 1 (B), or to none with -1.
  void BindHostFloppy(int slot, int hostDrive) {
    if (slot >= 0 && slot < kDriveSlotCount) slots_[slot].nativeFloppy = hostDrive;
  }
  // The host floppy drive bound to slot 0-7 (0 = A, 1 = B), or -1.
  int NativeFloppy(int slot) const {
    return slot >= 0 && slot < kDriveSlotCount ? slots_[slot].nativeFloppy : -1;
  }

  // ---- Session devices.
  int32_t AllocateFileTables() override;
  void CloseAllChannels() override;
  void LinkNativeDrivers(const DriveNameAliases& aliases) override;
  // The RAM disk's eight drives (CreateRamDrives), and their end.
  int32_t CreateRamDisk() override;
  void DestroyRamDisk() override;
  CRamDisk& RamDisk() { return *ramDisk_; }

  // Installs the driver into the QDOS that is initialising (names empty: not installed).
  void InstallDrivers(const std::string& floppyName, const std::string& hardDiskName,
                      const std::string& ramDiskName);

  // ---- Entry points (the host calls).
  void DirIo();
  void DirOpen();
  void DirClose();
  void DirSlave();
  void DirFormat();
  // What closing a channel of a directory driver does after its entry checks: the file
  // object of `files` goes, QDOS gets the channel block back, and the call returns.
  void CloseChannel(OpenFileTable& files);
  // Returns from a host call as an RTS would.
  void ReturnFromCall();

  // ---- State for tests and the slot pane.
  uint32_t RomMdvDriver() const { return romMdvDriver_; }
  uint32_t StubBase() const { return stubBase_; }
  bool Installed() const { return installed_; }
  OpenFileTable& Files() override { return files_; }
  std::vector<std::string> DirectoryDriverNames() override { return installedNames_; }
  // The QDOS system variables' base.
  uint32_t SystemVariables();
  // The channel's physical definition block (from the drive byte $1D).
  uint32_t PhysicalDefinition(uint32_t channel);
  // The address of the channel's file-system area (channel + $1E), or none.
  std::optional<uint32_t> ValidateChannel(bool requireBinding, bool acceptFreshReadOnly);

  // ---- IDriveContext over the running machine.
  std::span<uint8_t> Memory() override;
  uint32_t RamTop() override;
  void MemoryWritten(uint32_t address, uint32_t length) override;
  uint32_t& D(int n) override;
  uint32_t& A(int n) override;
  bool Subdirs() override;
  bool SmsqRunning() override;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  struct Slot {
    std::unique_ptr<CDrive> drive;
    int nativeFloppy = -1;
    MediumEntry medium{};
    // The "SLOT" value of a medium that could not be mounted (or cannot be yet), kept for
    // saving.
    std::string pendingLine;
  };
  struct SlotMedium;
  static const SlotMedium kSlotMedia[];
  bool MountNothing(int index, const SlotMedium& medium, const std::string& value);
  bool MountFolderLine(int index, const SlotMedium& medium, const std::string& value);
  // A medium kept in a file (a "IMG:" or "MDV:" line, or a bare path): `line` is the slot value
  // as read, kept when the file cannot be mounted (empty: the prefix and the path).
  bool MountFileLine(int index, const SlotMedium& medium, const std::string& value);
  bool MountMediumFile(int index, const SlotMedium& medium, const std::string& path, const std::string& line);
  bool BindFloppyLine(int index, const SlotMedium& medium, const std::string& value);
  // A slot bound to a host floppy drive but without a drive mounts the disk in it.
  void MountBoundFloppy(int slot);

  bool EnteredFromStub(int index);
  bool PassToRomDriver(int slot, uint32_t routineOffset);
  void DriveActivity(int slot);
  int32_t OpenByMode(int slot, uint32_t channel);
  // Links a directory driver whose five entry points are the stubs at `stubs`; false when
  // QDOS gave no room for its linkage block.
  bool CreateDirectoryDriver(const std::string& name, uint32_t linkage, uint32_t stubs);
  void FillLinkage(uint32_t block, const std::string& name, bool smsqRepeat, uint32_t stubs);
  bool PlainQdos();
  // Runs a vectored QDOS routine (vector word at `vector`) to its RTS; A0-A3 are kept.
  void CallVectored(uint32_t vector);
  // TRAP #1 with D0 = `key`; A0-A3 are kept except as the caller asks.
  void CallQdosTrap(uint32_t key);

  CConfig& config_;
  std::array<Slot, kDriveSlotCount> slots_;
  OpenFileTable files_;
  HostFolderMount hostFolderMount_;
  ActivityListener activityListener_;
  MotorStateQuery motorState_;
  std::vector<std::string> installedNames_;
  uint32_t romMdvDriver_ = 0;
  uint32_t physicalLength_ = kDefaultPhysicalDefinitionLength;
  uint32_t stubBase_ = kDirStubBase;
  bool installed_ = false;
  bool firstCallSeen_ = false;
  int lastActiveSlot_ = -1;
  CSectorPool sectors_;
  std::function<uint32_t()> qlClock_;
  std::unique_ptr<CRamDisk> ramDisk_;
  ProgramLoadedListener programLoaded_;
};

}  // namespace tarvel
