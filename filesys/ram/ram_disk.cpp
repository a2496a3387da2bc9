/*
 * Serves the RAM disk's five host-call stubs and lends its RAM drives a drive context of its own.
 * A host call reaches a member through Entry, which dispatches to the RAM disk last registered by
 * RegisterHostCalls; each member first checks with EnteredFromStub that it came from its own stub,
 * then reads its arguments from the 68k registers and the channel block, works on a CRamDrive and
 * leaves the QDOS code in D0 before ReturnFromCall. The drives and their medium records live in
 * parallel arrays indexed by drive number minus one, and the open files in files_, apart from the
 * native drivers' table. CreateRamDrives must run before any stub is used, since RamDrive gives
 * null for a drive not yet made.
 */
#include "filesys/ram/ram_disk.h"

#include <algorithm>

#include "config/config.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "filesys/native_drivers.h"
#include "support/log.h"

namespace tarvel {
namespace {

// The RAM disk the host-call entries go to; null before RegisterHostCalls and after that disk is
// destroyed.
CRamDisk* activeRamDisk = nullptr;

// Physical definition block: the drive number and the medium name.
constexpr uint32_t kPdDrive = 0x14;
// Offsets in the physical definition block whose address the native drivers give for a channel,
// and which Open reads at A1.
constexpr uint32_t kPdMedium = 0x16;
// The write operations whose arrival on the directory is worth a line in the log.
constexpr uint32_t kDirectoryWrites[] = {0x05, 0x07, 0x46, 0x49};

// The key under which an unexpected I/O result is counted and shown at most once a minute.
uint32_t ErrorKey(int32_t result, int number) {
  // Each byte of the tag, the result and the number is XORed into the hash, which is then
  // multiplied, so the same result on the same drive always gives the same key and different
  // drives count apart.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 16777619u;
    }
  };
  for (const char* p = "ram_disk"; *p; ++p) mix(static_cast<uint8_t>(*p));
  mix(static_cast<uint32_t>(result));
  mix(static_cast<uint32_t>(number));
  return hash;
}

// One function per member, so each host call can be registered as a plain function pointer; with
// no active RAM disk the 68k takes the illegal-instruction exception instead.
template <void (CRamDisk::*Handler)()>
void Entry() {
  if (activeRamDisk) {
    (activeRamDisk->*Handler)();
  } else {
    RaiseException(kVectorIllegal);
  }
}

}  // namespace

CRamDisk::CRamDisk(CNativeDrivers& drivers) : drivers_(drivers) {}

CRamDisk::~CRamDisk() {
  DestroyRamDrives();
  // Only the registered RAM disk unregisters the opcodes, so destroying another instance leaves
  // the active one's host calls in place; the loop relies on the opcodes from Io to Format being
  // consecutive.
  if (activeRamDisk == this) {
    activeRamDisk = nullptr;
    for (uint16_t opcode = kHostCallRamIo; opcode <= kHostCallRamFormat; ++opcode) UnregisterHostCall(opcode);
  }
}

void CRamDisk::RegisterHostCalls() {
  activeRamDisk = this;
  RegisterHostCall(kHostCallRamIo, &Entry<&CRamDisk::Io>);
  RegisterHostCall(kHostCallRamOpen, &Entry<&CRamDisk::Open>);
  RegisterHostCall(kHostCallRamClose, &Entry<&CRamDisk::Close>);
  RegisterHostCall(kHostCallRamSlave, &Entry<&CRamDisk::Slave>);
  RegisterHostCall(kHostCallRamFormat, &Entry<&CRamDisk::Format>);
}

// ---- The drives --------------------------------------------------------------------------------

int32_t CRamDisk::CreateRamDrives() {
  DestroyRamDrives();
  for (int i = 0; i < kRamDriveCount; ++i) {
    // Drive i+1 gets slot i, the same index its medium record has in media_.
    drives_[i] = std::make_unique<CRamDrive>(i + 1, this);
    media_[i] = drivers_.MakeMediumEntry(drives_[i]->MediumName());
  }
  return 0;
}

void CRamDisk::DestroyRamDrives() {
  // The files first: they refer to their drives.
  files_.CloseFilesOfSlot(-1);
  for (auto& drive : drives_) drive.reset();
}

CRamDrive* CRamDisk::RamDrive(int number) {
  // Drive numbers run from 1 to kRamDriveCount; 0 or any larger number gives null, which callers
  // turn into QdosNotFound.
  if (number < 1 || number > kRamDriveCount) return nullptr;
  return drives_[number - 1].get();
}

int32_t CRamDisk::FormatWithRecord(CRamDrive& drive, uint32_t sectors) {
  // The medium record is made afresh before formatting, so it is replaced even when the format
  // fails.
  media_[drive.Slot] = drivers_.MakeMediumEntry(drive.MediumName());
  return drive.FormatRam(sectors, QlTime());
}

// ---- Entry points ------------------------------------------------------------------------------

bool CRamDisk::EnteredFromStub(int index) {
  // Checked under SMSQ too: the RAM disk's stubs have one place only.
  if (!installedName_.empty() && drivers_.Config().HasRamDisk &&
      PcAddress() == kRamStubBase + 2u * static_cast<uint32_t>(index) + 2) {
    // The PC is expected two bytes past the index-th two-byte stub: for index 0 (Io) that is
    // kRamStubBase + 2, for index 4 (Format) kRamStubBase + 10.
    return true;
  }
  RaiseException(kVectorIllegal);
  return false;
}

void CRamDisk::Open() {
  if (!EnteredFromStub(1)) return;
  uint8_t number = 0;
  // The drive number is the byte at $14 of the physical definition at A1; a byte of 0 or above the
  // drive count finds no drive.
  ReadByte(CpuState.A[1] + kPdDrive, number);
  CRamDrive* drive = RamDrive(number);
  int32_t code = QdosNotFound;
  if (drive) code = OpenByMode(*drive, CpuState.A[0]);
  CpuState.D[0] = static_cast<uint32_t>(code);
  drivers_.ReturnFromCall();
}

int32_t CRamDisk::OpenByMode(CRamDrive& drive, uint32_t channel) {
  if (!drivers_.ValidateChannel(false, false)) return QdosOverflow;
  // The channel holds no file until the open succeeds.
  SetChannelWord(channel, channel::kFileNumber, 0xFFFF);
  int32_t result = 0;
  // An unformatted drive is first formatted as a growing disk (0 sectors).
  if (!drive.Formatted) result = FormatWithRecord(drive, 0);
  // The physical definition's medium name stays empty: a RAM drive is never exchanged.
  WriteWord(CpuState.A[1] + kPdMedium, 0);

  const auto mode = static_cast<int8_t>(ChannelByte(channel, channel::kAccessMode));
  // Modes above 4 are refused after any first-open format has already run; negative modes delete,
  // 0 to 3 open a file, 4 opens a directory.
  if (mode > 4) return QdosBadParameter;
  if (result == 0) {
    if (mode < 0) {
      result = drive.DeleteFile(*this, channel);
    } else if (mode <= 3) {
      // The four flags of OpenFile are all derived from the mode; mode 2 is the only one for which
      // the first flag is false.
      result = drive.OpenFile(*this, channel, mode != 2, mode >= 2, mode == 1, mode == 3);
      // A directory's name: new or overwrite are refused, an old open opens the directory.
      if (result == ResultIsDirectory) {
        if (mode == 2) return QdosAlreadyExists;
        if (mode == 3) return QdosInUse;
        result = drive.OpenDirectory(*this, channel);
      }
    } else {
      // Without subdirectories and outside SMSQ a directory open ignores the name the channel
      // carries and opens the root.
      if (!Subdirs() && !SmsqRunning()) SetChannelWord(channel, channel::kName, 0);
      result = drive.OpenDirectory(*this, channel);
    }
  }
  bool known = true;
  int32_t code = MapHostResult(result, &known);
  if (!known) ReportError(result);
  // A failing host result that maps to no QDOS code is still reported to QDOS as a transmission
  // error, never as success.
  if (result != 0 && code == 0) code = QdosTransmissionError;
  // Only a successful open or directory open marks the channel as bound; a delete leaves no bound
  // channel.
  if (code == 0 && mode >= 0) SetChannelLong(channel, channel::kMarker, kBoundMarker);
  return code;
}

void CRamDisk::Io() {
  if (!EnteredFromStub(0)) return;
  const uint32_t channel = CpuState.A[0];
  // The drive number is read from the channel's physical definition, not from the registers as in
  // Open.
  const int number = ChannelByte(drivers_.PhysicalDefinition(channel), kPdDrive);
  int32_t code = QdosBadMedium;
  if (drivers_.ValidateChannel(true, true)) {
    QFile* file = nullptr;
    // When FindChannelFile fails it has already put the QDOS code into code, which is returned as
    // it is.
    if (FindChannelFile(*this, files_, channel, RamDrive(number), file, code)) {
      auto* ramFile = dynamic_cast<CRamFile*>(file);
      if (!file || !file->HandleOpen) {
        code = QdosNotFound;
      } else if (!ramFile || !RamDrive(ramFile->Number()) ||
                 !RamDrive(ramFile->Number())->FileExists(ramFile->FileNumber)) {
        // Its drive was formatted since: the file has gone.
        code = QdosTransmissionError;
      } else {
        uint32_t operation = CpuState.D[0] & 0xFF;
        // Under SMSQ operation 6 is handled as operation 7.
        if (SmsqRunning() && operation == 6) operation = 7;
        if (ramFile->FileNumber == kRootDirectory &&
            std::find(std::begin(kDirectoryWrites), std::end(kDirectoryWrites), operation) !=
                std::end(kDirectoryWrites)) {
          LogLine("Writing to directory. op=%u", operation);
        }
        const int32_t result = file->DoIo(*this, channel, operation);
        bool known = true;
        code = MapHostResult(result, &known);
        // Unknown results are reported at most once a minute per result and drive, via the key
        // from ErrorKey.
        if (!known) ReportErrorLimited(result, ErrorKey(result, number));
      }
    }
  }
  CpuState.D[0] = static_cast<uint32_t>(code);
  drivers_.ReturnFromCall();
}

void CRamDisk::Close() {
  if (!EnteredFromStub(2)) return;
  drivers_.CloseChannel(files_);
}

void CRamDisk::Slave() {
  if (!EnteredFromStub(3)) return;
  // The slave call only returns A2 in A0, with D0 left as it was.
  CpuState.A[0] = CpuState.A[2];
  drivers_.ReturnFromCall();
}

void CRamDisk::Format() {
  if (!EnteredFromStub(4)) return;
  uint32_t sectors = 0;
  const int32_t code = FormatDrive(static_cast<int>(CpuState.D[1] & 0xFF), sectors);
  CpuState.D[0] = static_cast<uint32_t>(code);
  // On success D1 and D2 both get the sector count asked for, 0 for a growing disk; on failure
  // they keep their values.
  if (code == 0) CpuState.D[1] = CpuState.D[2] = sectors;
  drivers_.ReturnFromCall();
}

int32_t CRamDisk::FormatDrive(int number, uint32_t& sectors) {
  CRamDrive* drive = RamDrive(number);
  if (!drive) return QdosNotFound;
  // The size follows the device prefix (RAM1_100): decimal digits only, none for a growing
  // disk.
  const uint32_t text = CpuState.A[1];
  // The digits start after the driver name and two more characters: with the name "RAM" the text
  // "RAM1_100" is read from index 5, giving 100.
  const uint32_t prefix = static_cast<uint32_t>(installedName_.size()) + 2;
  uint16_t length = 0;
  ReadWord(text, length);
  uint64_t size = 0;
  for (uint32_t i = prefix; i < length; ++i) {
    uint8_t c = 0;
    // Any non-digit, or a byte that cannot be read, refuses the whole format.
    if (!ReadByte(text + 2 + i, c) || c < '0' || c > '9') return QdosBadParameter;
    // The value stops growing at one past kRamMaxSectors, so a long digit string cannot overflow;
    // that value then turns into 0, a growing disk.
    size = std::min<uint64_t>(size * 10 + (c - '0'), uint64_t{kRamMaxSectors} + 1);
  }
  // Formatting would pull the sectors from under an open channel.
  if (files_.AnyHandleOpen(drive->Slot)) return QdosInUse;
  sectors = size > kRamMaxSectors ? 0 : static_cast<uint32_t>(size);
  const int32_t result = FormatWithRecord(*drive, sectors);
  if (result != 0) {
    ReportError(result);
    const int32_t code = MapHostResult(result);
    // A format failure that maps to no QDOS code is given as QdosFormatFailed.
    return code == 0 ? QdosFormatFailed : code;
  }
  return 0;
}

// ---- IDriveContext -----------------------------------------------------------------------------

std::span<uint8_t> CRamDisk::Memory() { return drivers_.Memory(); }
uint32_t CRamDisk::RamTop() { return drivers_.RamTop(); }
void CRamDisk::MemoryWritten(uint32_t address, uint32_t length) { drivers_.MemoryWritten(address, length); }
uint32_t CRamDisk::LoadLimit(uint32_t start) { return drivers_.LoadLimit(start); }
uint32_t& CRamDisk::D(int n) { return drivers_.D(n); }
uint32_t& CRamDisk::A(int n) { return drivers_.A(n); }
bool CRamDisk::Subdirs() { return drivers_.Subdirs(); }
bool CRamDisk::SmsqRunning() { return drivers_.SmsqRunning(); }

std::vector<std::string> CRamDisk::DirectoryDriverNames() {
  // A file renamed on a RAM drive stays on it: only this driver's name counts.
  if (installedName_.empty()) return {};
  return {installedName_};
}

// Out-of-range slots are clamped to the first or last record, so this always returns a record.
MediumEntry& CRamDisk::Medium(int slot) { return media_[std::clamp(slot, 0, kRamDriveCount - 1)]; }

void CRamDisk::SetMediumName(int slot, std::string_view name) {
  // Unlike Medium, an out-of-range slot here is ignored.
  if (slot < 0 || slot >= kRamDriveCount) return;
  media_[slot] = drivers_.MakeMediumEntry(name);
}

int32_t CRamDisk::ReportError(int32_t code) { return drivers_.ReportError(code); }
int CRamDisk::ReportErrorLimited(int32_t code, uint32_t key) { return drivers_.ReportErrorLimited(code, key); }
void CRamDisk::ShowInfo(const std::string& text) { drivers_.ShowInfo(text); }
uint32_t CRamDisk::QlTime() { return drivers_.QlTime(); }
void CRamDisk::ProgramLoaded(const std::string& name, uint32_t start, uint32_t end) {
  drivers_.ProgramLoaded(name, start, end);
}

}  // namespace tarvel
