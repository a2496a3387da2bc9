#pragma once
// The emulator's side of the QL mouse driver. The QL side (resources/mouse_driver.s, embedded
// as MouseDriverCode) is copied into QL memory and run once; from then on its scheduler task
// calls in through four host-call opcodes, each followed by the tag "MMou":
//
//   0xADCA install  the pointer record is the driver linkage of channel 0's channel block;
//                   "Mouse driver installed" is logged; D0 = 0, Z set, C set when the driver
//                   was installed already this session
//   0xADCB poll     a changed position over the QL display goes into the pointer record
//                   (x at +0x20, y at +0x22, +0x16 counts up by 6); under SMSQ the record is
//                   looked up afresh each time. Without a pointer environment channel 0 is
//                   the ROM's console, whose linkage has no pointer fields: nothing is written.
//   0xADCC read     D0 x, D1 y, D2 moved off the display, D3 left and D4 right button, A0 the
//                   pointer record
//   0xADCD setting  MacMouse's D0; answers D0 = 0, Z set
//
// The host mouse comes from an IHostPointer (the window's view); without one the QL pointer
// never moves. The pointer is tracked only while the driver is installed, a session runs and
// the host says the application is active.
#include <cstdint>
#include <optional>
#include <span>

#include "cpu/host_call_opcodes.h"
#include "machine/input/host_pointer.h"

namespace tarvel {

class CStateArchive;

// The QL side of the driver: position-independent 68000 code, entered at its first byte.
std::span<const uint8_t> MouseDriverCode();

// "MMou", the long after each of the driver's host calls.
inline constexpr uint32_t kMouseDriverTag = 0x4D4D6F75;

// Pointer record fields the driver writes.
inline constexpr uint32_t kPointerRecordMoves = 0x16;  // word, +6 per new position
inline constexpr uint32_t kPointerRecordX = 0x20;      // word
inline constexpr uint32_t kPointerRecordY = 0x22;      // word
inline constexpr uint32_t kPointerRecordHidden = 0x31;  // byte, 0 while the QL pointer shows

class CMouseDriver {
 public:
  CMouseDriver();
  ~CMouseDriver();
  CMouseDriver(const CMouseDriver&) = delete;
  CMouseDriver& operator=(const CMouseDriver&) = delete;

  // Registers the four host calls; they serve the driver activated last.
  static void RegisterHostCalls();
  static void UnregisterHostCalls();
  void Activate();
  void Deactivate();

  // The window's pointer, or nullptr (headless). Not owned.
  void SetHostPointer(IHostPointer* pointer);

  // Puts the QL side into QL memory and runs it, as SMSQ's reset hook does: common heap from
  // QDOS (MT.ALCHP), the code copied there and entered with D7 = 0, run to its RTS. All
  // sixteen registers are as before afterwards. 0, or the QDOS error of the allocation (-1
  // when the heap gave too little room or the code did not return).
  static int32_t InstallIntoQl();

  // A new session (or SMSQ taking over): not installed, nothing moved; the host cursor is
  // shown again.
  void SessionStarted();
  void SessionStopped();

  // Brings the QL pointer up to date with the host mouse (every slice, and inside the poll
  // and read calls).
  void UpdatePointer();

  bool Installed() const { return installed_; }
  const QlPointerState& Pointer() const { return state_; }
  // The pointer record the install call found (or the last one under SMSQ).
  uint32_t PointerRecord() const { return record_; }
  // The record belongs to a pointer environment (SMSQ's, or a console driver outside the main
  // ROM); the ROM's own console driver has no pointer fields and is never written.
  bool RecordIsPointer() const { return recordIsPointer_; }
  // The QL side shows its pointer (the record's byte at +0x31 was 0 at the last poll).
  bool QlPointerShown() const { return qlPointerShown_; }
  // Mouse buttons for the keyboard matrix (bit 0 left, bit 1 right), only while tracked.
  uint8_t MatrixButtons() const;
  // D0 of the last setting call (MacMouse), if there was one this session.
  std::optional<int32_t> LastSetting() const { return lastSetting_; }
  int InstallCalls() const { return installCalls_; }
  int PollCalls() const { return pollCalls_; }

  // The host-call handlers (PC just after the opcode).
  void Install();
  void Poll();
  void Read();
  void Setting();

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  // Checks the tag after the opcode and steps over it; otherwise raises the illegal
  // instruction and returns false.
  bool TakeTag();
  void ShowHostCursor(bool shown);
  void StopTracking();

  IHostPointer* host_ = nullptr;
  QlPointerState state_;
  bool installed_ = false;
  bool cursorHidden_ = false;
  bool qlPointerShown_ = false;
  uint32_t record_ = 0;
  bool recordIsPointer_ = false;
  std::optional<int32_t> lastSetting_;
  int installCalls_ = 0;
  int pollCalls_ = 0;
};

}  // namespace tarvel
