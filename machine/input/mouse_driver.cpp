#include "machine/input/mouse_driver.h"

#include <algorithm>

#include "cpu/cpu_state.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "machine/machine_flags.h"
#include "machine/rom/rom_patch.h"
#include "support/log.h"

namespace tarvel {

namespace {

CMouseDriver* activeDriver = nullptr;

// QDOS system variable: the channel table.
constexpr uint32_t kSvChannelTable = 0x78;
// SMSQ keeps the pointer's record in a block it publishes at 0x400.
constexpr uint32_t kSmsqBlockPointer = 0x400;
constexpr uint32_t kSmsqPointerOffset = 0xC4;
constexpr uint32_t kSmsqRecordOffset = 0x18;
// The main ROM's end: a console driver whose I/O routine lies below it is the ROM's own.
constexpr uint32_t kMainRomEnd = 0xC000;

bool IsRam(uint32_t address) {
  const uint8_t type = PageType(address);
  return type == kPageRam || type == kPageDisplayRam;
}

// The record's fields are written from host code: only to RAM, and only at even addresses
// (a bogus pointer from the QL must not reach ROM, I/O registers or an address error).
bool RecordWritable(uint32_t record) {
  if (record & 1) return false;
  const uint64_t end = static_cast<uint64_t>(record) + kPointerRecordHidden;
  if (end > Bus.AddressMask) return false;
  return IsRam(record) && IsRam(static_cast<uint32_t>(end));
}

// A long the QL handed us a pointer to; 0 when the address is odd.
uint32_t ReadPointerLong(uint32_t address) { return (address & 1) ? 0 : ReadLong(address); }

template <void (CMouseDriver::*Handler)()>
void Entry() {
  if (activeDriver) {
    (activeDriver->*Handler)();
  } else {
    RaiseException(kVectorIllegal);
  }
}

}  // namespace

CMouseDriver::CMouseDriver() = default;

CMouseDriver::~CMouseDriver() {
  Deactivate();
}

void CMouseDriver::RegisterHostCalls() {
  RegisterHostCall(kHostCallMouseInstall, &Entry<&CMouseDriver::Install>);
  RegisterHostCall(kHostCallMousePoll, &Entry<&CMouseDriver::Poll>);
  RegisterHostCall(kHostCallMouseRead, &Entry<&CMouseDriver::Read>);
  RegisterHostCall(kHostCallMouseSetting, &Entry<&CMouseDriver::Setting>);
}

void CMouseDriver::UnregisterHostCalls() {
  for (uint16_t opcode : {kHostCallMouseInstall, kHostCallMousePoll, kHostCallMouseRead, kHostCallMouseSetting}) {
    UnregisterHostCall(opcode);
  }
}

void CMouseDriver::Activate() { activeDriver = this; }

void CMouseDriver::Deactivate() {
  if (activeDriver == this) activeDriver = nullptr;
}

void CMouseDriver::SetHostPointer(IHostPointer* pointer) {
  if (host_ != pointer) ShowHostCursor(true);
  host_ = pointer;
}

int32_t CMouseDriver::InstallIntoQl() {
  const std::span<const uint8_t> code = MouseDriverCode();
  const uint32_t size = static_cast<uint32_t>(code.size());
  uint32_t saved[16];
  std::copy(CpuState.D, CpuState.D + 8, saved);
  std::copy(CpuState.A, CpuState.A + 8, saved + 8);
  const auto restore = [&saved] {
    std::copy(saved, saved + 8, CpuState.D);
    std::copy(saved + 8, saved + 16, CpuState.A);
  };

  constexpr uint32_t kMtAlchp = 0x18;
  CpuState.D[1] = size;
  CpuState.D[2] = 0;  // owned by the system
  CallTrap(1, kMtAlchp, 20000);
  const int32_t result = static_cast<int32_t>(CpuState.D[0]);
  const uint32_t area = CpuState.A[0];
  if (result != 0 || CpuState.D[1] < size || (area & 1) || !IsRam(area) || !IsRam(area + size - 1)) {
    restore();
    return result != 0 ? result : -1;
  }
  for (uint32_t i = 0; i < size; ++i) WriteByte(area + i, code[i]);
  const uint32_t returnPc = PcAddress();
  CpuState.A[7] -= 4;
  WriteLong(CpuState.A[7], returnPc);
  CpuState.D[7] = 0;
  JumpTo(area);
  CallUntil(returnPc, 40000);
  const bool returned = PcAddress() == returnPc && CpuState.D[0] != 0xFFFFFFFFu;
  restore();
  return returned ? 0 : -1;
}

void CMouseDriver::SessionStarted() {
  installed_ = false;
  state_ = QlPointerState();
  record_ = 0;
  recordIsPointer_ = false;
  qlPointerShown_ = false;
  lastSetting_.reset();
  installCalls_ = 0;
  pollCalls_ = 0;
  ShowHostCursor(true);
}

void CMouseDriver::SessionStopped() {
  installed_ = false;
  state_.tracking = false;
  ShowHostCursor(true);
}

void CMouseDriver::ShowHostCursor(bool shown) {
  if (cursorHidden_ == !shown) return;
  cursorHidden_ = !shown;
  if (host_) host_->SetHostCursorHidden(cursorHidden_);
}

void CMouseDriver::UpdatePointer() {
  if (!installed_ || !MachineFlags.Running || host_ == nullptr) {
    StopTracking();
    return;
  }
  const HostPointerSample sample = host_->SamplePointer();
  if (!sample.active) {
    StopTracking();
    return;
  }
  state_.tracking = true;
  state_.leftButton = sample.leftButton;
  state_.rightButton = sample.rightButton;
  state_.overDisplay = sample.overDisplay;
  // A drag that leaves the display keeps following the mouse; a mouse merely passing by
  // outside does not move the QL pointer.
  if (sample.overDisplay || sample.leftButton || sample.rightButton) {
    if (sample.x != state_.x || sample.y != state_.y) {
      state_.x = sample.x;
      state_.y = sample.y;
      state_.movedSincePoll = true;
      state_.movedSinceRead = true;
    }
  }
  ShowHostCursor(!sample.overDisplay);
}

// The host mouse is not followed: its buttons no longer count, the host cursor is its own.
void CMouseDriver::StopTracking() {
  state_.tracking = false;
  state_.leftButton = false;
  state_.rightButton = false;
  ShowHostCursor(true);
}

uint8_t CMouseDriver::MatrixButtons() const {
  if (!state_.tracking) return 0;
  return static_cast<uint8_t>((state_.leftButton ? 1 : 0) | (state_.rightButton ? 2 : 0));
}

bool CMouseDriver::TakeTag() {
  const uint32_t pc = PcAddress();
  if (ReadLong(pc) != kMouseDriverTag) {
    RaiseException(kVectorIllegal);
    return false;
  }
  JumpTo(pc + 4);
  return true;
}

void CMouseDriver::Install() {
  if (!TakeTag()) return;
  LogLine("Mouse driver installed");
  ++installCalls_;
  const uint32_t channelTable = ReadPointerLong(SystemVariableBase() + kSvChannelTable);
  const uint32_t channel0 = ReadPointerLong(channelTable);
  record_ = ReadPointerLong(channel0 + 4);
  // The record is the console driver's linkage block, which a pointer environment extends
  // with the pointer's fields. The ROM's own console driver has no such fields: at those
  // offsets it keeps routine addresses and links, which the poll must not overwrite.
  // The console acceleration's hook stands in for the ROM console's own I/O routine.
  const uint32_t io = ReadPointerLong(record_ + 4);
  recordIsPointer_ = io >= kMainRomEnd && io != kConsoleHookAddress;
  CpuState.D[0] = 0;
  CpuState.Z = true;
  if (installed_) {
    CpuState.C = true;
    return;
  }
  installed_ = true;
  UpdatePointer();
  CpuState.C = false;
}

void CMouseDriver::Poll() {
  if (!TakeTag()) return;
  ++pollCalls_;
  if (MachineFlags.SmsqRunning) {
    const uint32_t block = ReadPointerLong(kSmsqBlockPointer);
    if (block == 0) return;
    const uint32_t pointer = ReadPointerLong(block + kSmsqPointerOffset);
    if (pointer == 0) return;
    record_ = pointer + kSmsqRecordOffset;
    recordIsPointer_ = true;
  }
  const bool writable = recordIsPointer_ && RecordWritable(record_);
  qlPointerShown_ = writable && ReadByte(record_ + kPointerRecordHidden) == 0;
  UpdatePointer();
  if (state_.overDisplay && state_.movedSincePoll) {
    if (writable) {
      WriteWord(record_ + kPointerRecordX, static_cast<uint32_t>(state_.x));
      WriteWord(record_ + kPointerRecordY, static_cast<uint32_t>(state_.y));
      WriteWord(record_ + kPointerRecordMoves, ReadWord(record_ + kPointerRecordMoves) + 6);
    }
    state_.movedSincePoll = false;
  }
}

void CMouseDriver::Read() {
  if (!TakeTag()) return;
  UpdatePointer();
  CpuState.A[0] = record_;
  CpuState.D[0] = static_cast<uint32_t>(state_.x);
  CpuState.D[1] = static_cast<uint32_t>(state_.y);
  CpuState.D[2] = (!state_.overDisplay && state_.movedSinceRead) ? 1 : 0;
  state_.movedSinceRead = false;
  CpuState.D[3] = state_.leftButton ? 1 : 0;
  CpuState.D[4] = state_.rightButton ? 1 : 0;
}

void CMouseDriver::Setting() {
  if (!TakeTag()) return;
  lastSetting_ = static_cast<int32_t>(CpuState.D[0]);
  CpuState.D[0] = 0;
  CpuState.Z = true;
}

}  // namespace tarvel
