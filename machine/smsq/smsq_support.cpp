/*
 * Connects the emulator to SMSQ. LoadSmsq runs PatchSmsqImage over each loaded file; a recognised
 * image is recorded, sets SmsqLoaded, raises the BASIC routine limit and, with the Aurora card,
 * installs the MOVEC entries. WriteRegister then watches the Gold Card switch registers and the
 * Aurora shadow area, and the take-over write calls InitSmsq, which trades SmsqLoaded for
 * SmsqRunning and re-creates the ports. The reset host call reaches the registered object through
 * a file-level pointer; at each SMSQ reset it links the native drivers and then completes the
 * instruction the hook replaced.
 */
#include "machine/smsq/smsq_support.h"

#include <algorithm>

#include "config/config.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "machine/basic_names.h"
#include "machine/machine_flags.h"
#include "machine/machine_seams.h"
#include "machine/state/state_archive.h"
#include "support/log.h"
#include "support/machine_kinds.h"

namespace tarvel {

namespace {

// One object serves the reset host call at a time. Unregister clears this only while it still
// points at the caller, so destroying an object that has been replaced leaves the newer
// registration in place.
CSmsqSupport* activeSupport = nullptr;

void ResetHookEntry() {
  if (activeSupport) {
    activeSupport->ResetHook();
  } else {
    // With no object registered, the host call opcode traps like any illegal instruction.
    RaiseException(kVectorIllegal);
  }
}

constexpr uint8_t kPageRomType = 0x01;
constexpr uint8_t kPageRomWritesToIo = 0x11;  // the Q60's page 0
constexpr uint8_t kPageRamType = 0x03;
constexpr uint16_t kSupervisorOff = 0xDFFF;

// The directory driver's stubs, the serial, parallel and TCP/IP devices' stubs, the keyboard
// hook.
constexpr uint16_t kSmsqAnywhereHostCalls[] = {
    kHostCallDirIo,      kHostCallDirOpen,    kHostCallDirClose,   kHostCallDirSlave,
    kHostCallDirFormat,  kHostCallTcpIo,      kHostCallTcpIo + 1,  kHostCallTcpIo + 2,
    kHostCallSerIo,      kHostCallSerIo + 1,  kHostCallSerIo + 2,  kHostCallParIo,
    kHostCallParIo + 1,  kHostCallParIo + 2,  kHostCallKeyboard,
};

}  // namespace

CSmsqSupport::CSmsqSupport(Wiring wiring) : wiring_(std::move(wiring)) {}

CSmsqSupport::~CSmsqSupport() { Unregister(); }

void CSmsqSupport::Register() {
  activeSupport = this;
  RegisterHostCall(kHostCallSmsqReset, &ResetHookEntry);
}

void CSmsqSupport::Unregister() {
  if (activeSupport != this) return;
  UnregisterHostCall(kHostCallSmsqReset);
  activeSupport = nullptr;
}

void CSmsqSupport::SessionStarted() {
  version_ = "?.??";
  image_ = SmsqImageResult();
  imageStart_ = 0;
  resetHookCalls_ = 0;
}

// The order of these fields must be the same on save and load. Only a load is checked: a limit
// other than the QDOS or SMSQ value fails it. The MOVEC entries are not in the archive, so they
// are installed again when the restored flags show SMSQ loaded or running on an Aurora.
void CSmsqSupport::StateIo(CStateArchive& ar) {
  ar.Io(version_, 16);
  ar.Io(imageStart_);
  ar.Io(resetHookCalls_);
  ar.Io(BasicRoutineLimit);
  if (!ar.Loading() || !ar.Ok()) return;
  if (BasicRoutineLimit != kBasicRoutineLimit && BasicRoutineLimit != kSmsqBasicRoutineLimit) {
    ar.Fail("an SMSQ routine limit out of range");
    return;
  }
  if ((MachineFlags.SmsqLoaded || MachineFlags.SmsqRunning) && Aurora()) InstallSmsqMovec();
}

bool CSmsqSupport::Aurora() const {
  return wiring_.config && VideoCardOf(wiring_.config->VideoCard) == VideoCard::Aurora;
}

void CSmsqSupport::Loaded(uint32_t start, uint32_t end) {
  // Without QL memory there is nothing to look at. The end is clipped to the memory top, and an
  // empty or inverted range is ignored.
  if (!Bus.Base) return;
  end = std::min(end, Bus.MemoryTop);
  if (start >= end) return;
  LoadSmsq(Bus.Base + start, end - start);
}

void CSmsqSupport::LoadSmsq(uint8_t* data, uint32_t size) {
  // Files below the minimum size are skipped before any scan. When the configuration's Machine
  // field is set, no file is examined.
  if (size < kSmsqMinimumFileSize || (wiring_.config && wiring_.config->Machine)) return;
  const SmsqImageResult result =
      PatchSmsqImage(std::span<uint8_t>(data, size), [](const std::string& line) { LogLine("%s", line.c_str()); });
  // The version is kept even from an image that is not recognised, so Version can change while
  // SmsqLoaded stays false.
  if (!result.version.empty()) version_ = result.version;
  if (!result.recognised) return;
  image_ = result;
  const bool inMemory = Bus.Base && data >= Bus.Base && data < Bus.Base + Bus.MemoryTop;
  // The start is an offset from Bus.Base only when the data lies inside QL memory; bytes from
  // elsewhere record 0.
  imageStart_ = inMemory ? static_cast<uint32_t>(data - Bus.Base) : 0;
  MachineFlags.SmsqLoaded = true;
  LogLine("SMSQ loaded");
  BasicRoutineLimit = kSmsqBasicRoutineLimit;
  // Odd-address accesses are allowed only with the Aurora card.
  CpuState.OddAccessAllowed = Aurora();
  if (MachineFlags.RomIsMinerva) {
    const uint8_t on = 0xFF;
    WriteImage(kMinervaSmsqByte, &on, 1);
  }
  if (Aurora()) InstallSmsqMovec();
}

void CSmsqSupport::InitSmsq() {
  if (!MachineFlags.SmsqLoaded || (wiring_.config && wiring_.config->Machine)) return;
  LogLine("InitSMSQ");
  MachineFlags.SmsqLoaded = false;
  MachineFlags.AcceleratedGraphicsActive = false;
  MachineFlags.RomIsMinerva = false;
  MachineFlags.SmsqRunning = true;
  // The drivers' stubs move to SMSQ's places and the keyboard hook lies in SMSQ's code: these
  // host calls are no longer tied to the sites QDOS had, their handlers check for themselves.
  for (uint16_t opcode : kSmsqAnywhereHostCalls) ClearHostCallSites(opcode);
  // The rest of the machine's take-over runs after the flags have switched to SmsqRunning and
  // after the host call sites have been cleared.
  if (wiring_.takeOver) wiring_.takeOver();
  if (wiring_.devices) {
    wiring_.devices->ClosePorts();
    wiring_.devices->InitSerialPorts();
    if (wiring_.config && wiring_.config->HasParPort) wiring_.devices->InitParallelPorts();
  }
}

void CSmsqSupport::ResetHook() {
  const uint32_t marker = PcAddress();
  // The sum is taken in 64 bits so that a PC near 0xFFFFFFFF cannot wrap past the memory check. A
  // host call that is not followed by the marker 0xDFFF traps as an illegal instruction.
  if (uint64_t{marker} + 2 > Bus.MemoryTop || LoadBig16(Bus.Base + marker) != kSmsqResetMarker) {
    RaiseException(kVectorIllegal);
    return;
  }
  LogLine("SMSQ reset");
  ++resetHookCalls_;
  if (MachineFlags.SmsqRunning) {
    CConfig* config = wiring_.config;
    DriveNameAliases aliases;  // SMSQ has a RAM disk of its own
    if (config && config->UseFloppyName) aliases.floppy = config->FloppyName;
    if (config && config->UseHardDiskName) aliases.hardDisk = config->HardDiskName;
    if (wiring_.devices) wiring_.devices->LinkNativeDrivers(aliases);
    if (wiring_.installMouseDriver) wiring_.installMouseDriver();
    if (wiring_.installBaudHook) wiring_.installBaudHook();
    if (config && config->SampledSound && wiring_.devices) {
      LogLine("QLSSS");
      wiring_.devices->InstallSampledSound();
    }
  }
  // The instruction the hook replaced: ANDI.W #$DFFF,SR, whose immediate is the marker.
  CpuState.PC += 2;
  // The PC skips the marker, and SR is ANDed with it as the replaced ANDI.W would have done. For
  // example, SR 0x2700 becomes 0x0700, which leaves supervisor mode.
  SetSR(static_cast<uint16_t>(GetSR() & kSupervisorOff));
}

void CSmsqSupport::MapRom() {
  const bool q60 = wiring_.config && VideoCardOf(wiring_.config->VideoCard) == VideoCard::Q60;
  // On the Q60 only page 0 uses the type whose writes go to I/O. Pages 1 and 2 are always plain
  // ROM.
  SetPageType(0, q60 ? kPageRomWritesToIo : kPageRomType);
  SetPageType(1, kPageRomType);
  SetPageType(2, kPageRomType);
}

void CSmsqSupport::MapRam() {
  for (int page = 0; page < 3; ++page) SetPageType(page, kPageRamType);
}

bool CSmsqSupport::ReadRegister(uint32_t address, uint8_t& value) {
  if (!MachineFlags.SmsqRunning) return false;
  // Reads at or above the memory top give 0 instead of reading outside the buffer.
  value = address < Bus.MemoryTop ? Bus.Base[address] : 0;
  return true;
}

bool CSmsqSupport::WriteRegister(uint32_t address, uint8_t value) {
  if (!MachineFlags.SmsqLoaded && !MachineFlags.SmsqRunning) return false;
  if (address == kRomSwitch) {
    MapRom();
    return true;
  }
  if (address == kRamSwitch) {
    // A RAM switch write made while A5 holds 0x440 completes the take-over. Any other RAM switch
    // write only maps RAM in.
    if (CpuState.A[5] == kTakeOverA5) {
      InitSmsq();
    } else {
      MapRam();
    }
    return true;
  }
  if (address >= kAuroraShadow && Aurora()) {
    // A byte written to the shadow area lands at its address minus 0x400000. The write to 0x400440
    // is mirrored to 0x440 before InitSmsq runs.
    WriteImage(address - kAuroraShadow, &value, 1);
    if (address == kAuroraTakeOver) InitSmsq();
    return true;
  }
  return false;
}

}  // namespace tarvel
