#pragma once
// The 8049 intelligent peripheral controller (IPC) as the 68008 sees it.
//
// The IPC owns the keyboard, the beeper and the serial receivers. The 68008 talks to it one
// bit at a time through the ZX8302's link register: it writes a 4-bit command and the
// command's parameters, then clocks the reply out bit by bit, reading each bit as bit 7 of
// 0x18020. The command executor here answers from the keyboard queue and matrix, the beeper
// and the host serial ports. A recognised ROM is patched so that its IPC routines reach the
// executor through host calls a whole command at a time; those calls are written here as
// functions over a small processor interface so that the decode table only forwards to them.
//
// Link register 0x18003 (written by the 68008):
//   bit 0  reset the link
//   bit 1  data bit sent to the IPC (most significant bit first)
//   bit 2  strobe: every write with bit 2 set and bit 0 clear clocks one bit each way
//
// Commands (low 4 bits) and their link parameters:
//   1 status, 2/3 open serial 1/2, 4/5 close serial 1/2, 6/7 read serial 1/2,
//   8 read keyboard, 9 keyboard row (4-bit row), 10 start sound (eight bytes),
//   11 kill sound, 12 (4 bits, ignored), 13 baud rate (4 bits, ignored), 14 random,
//   15 test (one byte, echoed).
#include <array>
#include <cstdint>
#include <random>

#include "machine/chips/chip_interfaces.h"

namespace tarvel {

class CStateArchive;

// One entry of the key queue: what the IPC reports for a key press.
struct IpcKeyEntry {
  uint8_t modifiers = 0;  // bit 2 SHIFT, bit 1 CTRL, bit 0 ALT
  uint8_t keyCode = 0;    // QL key code (row and column of the keyboard matrix)
  uint16_t word = 0;      // the host-translated character that travels with the key, or 0
};

// The keyboard input (key queue, key-held flag, matrix) as the IPC reads it.
class IIpcKeyboard {
 public:
  virtual ~IIpcKeyboard() = default;
  virtual int KeysWaiting() const = 0;
  virtual bool KeyHeld() const = 0;
  virtual IpcKeyEntry TakeKey() = 0;  // only called while keys wait
  virtual uint8_t KeyboardRow(int row) = 0;  // row 0-7, bit set = key down
  // The current character word: set whenever the IPC hands a reply byte over, consumed by
  // the keyboard translation host call.
  virtual void SetCharacterWord(uint16_t word) = 0;
  virtual uint16_t TakeCharacterWord() = 0;
};

// The IPC's beeper.
class IIpcSound {
 public:
  virtual ~IIpcSound() = default;
  virtual void StartBeep(const std::array<uint8_t, 8>& parameters) = 0;
  virtual void KillBeep() = 0;
  virtual bool BeepSounding() const = 0;
};

// Source of the random command's numbers.
class IRandomSource {
 public:
  virtual ~IRandomSource() = default;
  virtual uint32_t Next() = 0;
};

// The timing model of the 8049's program, used only at "QL" speed. Times are IPC cycles.
class IIPC {
 public:
  virtual ~IIPC() = default;
  virtual void Reset() = 0;
  virtual void Restart() = 0;
  virtual void SoundStarted(const std::array<uint8_t, 8>& parameters) = 0;
  virtual void SoundKilled() = 0;
  virtual void CommandStart() = 0;
  virtual void CommandQueued(int command, int keysWaiting) = 0;
  virtual void ClockBit(uint64_t time) = 0;
  virtual bool IsReady(uint64_t time) = 0;
};

// The processor as a host-call handler sees it. The handler runs with the program counter
// already past the host-call word.
class IHostCallCpu {
 public:
  virtual ~IHostCallCpu() = default;
  virtual uint32_t ProgramCounter() const = 0;  // QL address after the host-call word
  virtual uint32_t D(int n) const = 0;
  virtual void SetD(int n, uint32_t value) = 0;
  virtual uint32_t A(int n) const = 0;
  virtual void SetA(int n, uint32_t value) = 0;
  virtual uint8_t ReadByte(uint32_t address) = 0;
  virtual uint32_t ReadLong(uint32_t address) = 0;
  virtual void WriteByte(uint32_t address, uint8_t value) = 0;
  virtual void WriteLong(uint32_t address, uint32_t value) = 0;
  virtual void SetNegative(bool n) = 0;
  // Execute an RTS.
  virtual void ReturnFromSubroutine() = 0;
  // Execute the instruction whose first word the host call replaced, as if it stood at the
  // host call's address (extension words follow in memory); at "QL" speed with its cycles.
  virtual void ExecuteReplacedWord(uint16_t opcode) = 0;
  virtual void RaiseIllegalInstruction() = 0;
};

// Where the ROM's IPC routines were patched (QL addresses; -1 where there is no site).
// Ordinary QDOS: site 0 command routine (0xADC0), site 1 receive (0xADC1), site 2 send
// (0xADC2). Minerva: sites 1 and 2 (0xADC1, 0xADC2), or only site 1 with its single entry
// (0xADC9).
struct IpcPatchSites {
  int32_t site[3] = {-1, -1, -1};
  uint16_t replacedWord[3] = {0, 0, 0};
};

// The keyboard translation patch (0xADC8).
struct KeyboardPatch {
  int32_t site = -1;
  uint16_t replacedWord = 0;
  bool methodB = false;        // keyboard method B: the ROM's return address moves by 4, not 2
  bool minerva = false;
  bool smsq = false;           // an SMSQ session runs: any address, SMSQ's own replaced word
  uint16_t smsqReplacedWord = 0;
  uint32_t systemVariables = 0x28000;  // Minerva's base for the byte at offset 0x145
};

class CIpcController : public IIpcLink {
 public:
  static constexpr int kReplyCapacity = 32;
  static constexpr int kSerialBufferSize = 25;

  enum Command {
    CMD_STATUS = 1,
    CMD_OPEN_SERIAL1 = 2,
    CMD_OPEN_SERIAL2 = 3,
    CMD_CLOSE_SERIAL1 = 4,
    CMD_CLOSE_SERIAL2 = 5,
    CMD_READ_SERIAL1 = 6,
    CMD_READ_SERIAL2 = 7,
    CMD_READ_KEYBOARD = 8,
    CMD_KEYBOARD_ROW = 9,
    CMD_START_SOUND = 10,
    CMD_KILL_SOUND = 11,
    CMD_SET_12 = 12,
    CMD_BAUD_RATE = 13,
    CMD_RANDOM = 14,
    CMD_TEST = 15,
  };

  // Status byte bits (command 1).
  static constexpr uint8_t STATUS_ALWAYS = 0x40;
  static constexpr uint8_t STATUS_KEYBOARD = 0x01;
  static constexpr uint8_t STATUS_SOUND = 0x02;
  static constexpr uint8_t STATUS_SERIAL1 = 0x10;
  static constexpr uint8_t STATUS_SERIAL2 = 0x20;

  // Link register bits.
  static constexpr uint8_t LINK_RESET = 0x01;
  static constexpr uint8_t LINK_DATA = 0x02;
  static constexpr uint8_t LINK_STROBE = 0x04;

  struct Wiring {
    IMachineState* Machine = nullptr;   // required
    IIpcKeyboard* Keyboard = nullptr;   // required
    IIpcSound* Sound = nullptr;         // optional
    ISerialPorts* Serial = nullptr;     // optional
    IBaudRateSource* Baud = nullptr;    // optional (code 1, 9600 baud, without)
    IIPC* Timing = nullptr;             // optional; consulted only at "QL" speed
    IRandomSource* Random = nullptr;    // optional; a built-in generator without
  };

  explicit CIpcController(const Wiring& wiring);

  // Machine reset: ClearQueues and ResetTimingModel. (The key queue belongs to the keyboard
  // input.)
  void Reset();
  // The link, the host-call state and the serial receive buffers.
  void ClearQueues();
  // The timing model returns to its idle script at time 0.
  void ResetTimingModel();

  // IIpcLink: the ZX8302's link register and status bits.
  void WriteLink(uint8_t value, uint64_t cpuCycles) override;
  uint8_t ReadLinkStatus(uint64_t cpuCycles) override;

  // The command executor shared by the link and the host calls; leaves the reply queued.
  void ExecuteIpcCommand(int command, const uint8_t* parameters);

  // Host calls. Each checks its patch site and raises the illegal-instruction exception when
  // it is reached from anywhere else.
  void HostCallCommand(IHostCallCpu& cpu);   // 0xADC0: the ROM's command routine
  void HostCallReceive(IHostCallCpu& cpu);   // 0xADC1: receive a reply byte
  void HostCallSend(IHostCallCpu& cpu);      // 0xADC2: send a command or parameter nibble
  void HostCallMinerva(IHostCallCpu& cpu);   // 0xADC9: Minerva's single IPC entry
  void HostCallKeyboard(IHostCallCpu& cpu, const KeyboardPatch& patch);  // 0xADC8
  // TRAP #1 with D0 & 0x7F = 0x11 (the caller checks a recognised ROM and not "QL" speed):
  // true when the command block at A3 was served, D0 then being 0.
  bool ServeIpcTrap(IHostCallCpu& cpu);

  void SetPatchSites(const IpcPatchSites& sites) { sites_ = sites; }

  // IPC time from CPU time: the 8049's 11 MHz crystal makes 733333 instruction cycles per
  // second against the 68008's 7.5 MHz.
  static uint64_t IpcTime(uint64_t cpuCycles) { return cpuCycles * 22 / 225; }

  // Reply state, for tests and the debugger.
  int RepliesLeft() const { return replyCount_ - replyNext_; }
  int CurrentCommand() const { return command_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  void ClearReply();
  void AddReply(uint8_t value, int width, uint16_t word = 0);
  // The next reply byte as the host calls hand it out (0 when none is left).
  uint8_t TakeReplyByte();
  bool ServeCommandBlock(IHostCallCpu& cpu);
  bool AtSite(IHostCallCpu& cpu, int site);
  bool QlSpeed() const { return wiring_.Machine->QlSpeed(); }
  void TopUpSerialBuffers();
  uint32_t NextRandom();

  Wiring wiring_;
  IpcPatchSites sites_;

  // Bit-serial link.
  int bitCount_ = 0;
  uint32_t receive_ = 0;
  int command_ = -1;
  int parameterIndex_ = 0;
  std::array<uint8_t, 16> parameters_{};
  const uint8_t* widths_ = nullptr;  // bits of each parameter of the current command
  int parameterCount_ = 0;

  // Reply.
  std::array<uint8_t, kReplyCapacity> reply_{};
  std::array<uint8_t, kReplyCapacity> replyWidth_{};
  std::array<uint16_t, kReplyCapacity> replyWord_{};
  int replyCount_ = 0;
  int replyNext_ = 0;
  int replyBitCount_ = 0;
  uint8_t replyShift_ = 0;

  // The send host call's command in progress: parameter nibbles still expected.
  int hostCommand_ = -1;
  int hostNibblesLeft_ = 0;
  int hostNibbleCount_ = 0;
  std::array<uint8_t, 16> hostNibbles_{};

  // Serial receive buffers (unrecognised ROMs only).
  std::array<std::array<uint8_t, kSerialBufferSize>, 2> serialBuffer_{};
  std::array<int, 2> serialCount_{};

  std::minstd_rand random_{0x51C0u};
};

}  // namespace tarvel
