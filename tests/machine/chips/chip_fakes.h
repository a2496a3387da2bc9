/*
 * Each double implements one machine-side interface through public fields that a test sets
 * beforehand and inspects afterwards. Queries return a field as it stands, commands append to a
 * log or bump a counter, and queue-backed doubles pop from a std::deque that the test filled. The
 * two register views inside FakeSound hold a reference to their owner, so setting windowOpen on
 * the owner changes what its Window member accepts. Any double that pulls from a queue needs that
 * queue filled before the code under test asks for an entry.
 */
#pragma once
// Test doubles for the interfaces through which the ZX8302 and the IPC reach the machine, and
// for the other owners of the I/O map.
#include <array>
#include <cstdio>
#include <initializer_list>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "machine/chips/chip_interfaces.h"
#include "machine/chips/ipc.h"
#include "machine/chips/zx8302.h"
#include "machine/display/display_registers.h"
#include "machine/io_map.h"
#include "machine/opd_registers.h"

namespace tarvel::test {

// Both flags start false and are returned as set, so a test can flip one between calls and the
// code under test sees the change at its next query.
struct FakeMachine : IMachineState {
  bool qlSpeed = false, romNonStandard = false;
  bool QlSpeed() const override { return qlSpeed; }
  bool RomNonStandard() const override { return romNonStandard; }
};

// Models the processor's InterruptLevel as the machine will: raised levels are ORed in.
struct FakeInterruptLine : IInterruptLine {
  // Kept as a bit mask: asserting 2 and then 4 leaves 6, and only Release clears it back to 0.
  int level = 0;
  // These counters let a test check how often the line was driven, apart from the level it ended
  // at.
  int asserts = 0;
  int releases = 0;
  void Assert(int l) override { level |= l; ++asserts; }
  void Release() override { level = 0; ++releases; }
};

// pc starts at 0x30000 and supervisor at true. A bus error changes no state; its address is only
// appended, so a test can compare the exact sequence raised.
struct FakeCpu : ICpuView {
  // Returned as CycleTime and never advanced here; a test moves time forward by setting it.
  uint64_t cycles = 0;
  uint32_t pc = 0x30000;
  bool supervisor = true;
  std::vector<uint32_t> busErrors;
  uint64_t CycleTime() const override { return cycles; }
  uint32_t ProgramCounter() const override { return pc; }
  bool Supervisor() const override { return supervisor; }
  void RaiseBusError(uint32_t address) override { busErrors.push_back(address); }
};

// Neither value advances by itself: now is the reported seconds since 1970 and zone the local
// offset in seconds.
struct FakeClock : IHostClock {
  int64_t now = 0;
  int32_t zone = 0;
  int64_t SecondsSince1970() const override { return now; }
  int32_t LocalOffsetSeconds() const override { return zone; }
};

// Every per-port array has three entries and the port number indexes them directly, so only ports
// 0 to 2 have storage.
struct FakeSerial : ISerialPorts {
  bool configured[3] = {false, false, false};
  bool open[3] = {false, false, false};
  bool held[3] = {false, false, false};
  // While set, Open returns 5 and leaves open and openedBaud as they were; otherwise it marks the
  // port open, stores the baud and returns 0.
  bool openFails = false;
  // -1 marks a port that was never opened, which no baud passed to Open is expected to match.
  int openedBaud[3] = {-1, -1, -1};
  // Every byte sent, tagged with its port, in the order of the Send calls.
  std::vector<std::pair<int, uint8_t>> sent;
  std::deque<uint8_t> incoming[3];
  bool IsConfigured(int port) const override { return configured[port]; }
  bool IsOpen(int port) const override { return open[port]; }
  int32_t Open(int port, int baud) override {
    if (openFails) return 5;
    open[port] = true;
    openedBaud[port] = baud;
    return 0;
  }
  void Close(int port) override { open[port] = false; }
  void Send(int port, uint8_t byte) override { sent.emplace_back(port, byte); }
  bool IsHeld(int port) const override { return held[port]; }
  // Copies bytes from the front of the port's queue until maximum is reached or the queue runs
  // dry, and returns the count; an empty queue or a maximum of 0 gives 0 and leaves buffer
  // untouched.
  int Receive(int port, uint8_t* buffer, int maximum) override {
    int n = 0;
    while (n < maximum && !incoming[port].empty()) {
      buffer[n++] = incoming[port].front();
      incoming[port].pop_front();
    }
    return n;
  }
};

// Each link write is kept with the cycle time it carried; status is returned whatever cycle time
// the read passes.
struct FakeLink : IIpcLink {
  std::vector<std::pair<uint8_t, uint64_t>> writes;
  uint8_t status = 0;
  void WriteLink(uint8_t value, uint64_t cycles) override { writes.emplace_back(value, cycles); }
  uint8_t ReadLinkStatus(uint64_t) override { return status; }
};

struct FakeMicrodrives : IMicrodriveBus {
  // Nine entries, indexed directly by drive number; value-initialised until a test sets them.
  std::array<MicrodriveSlotKind, 9> kinds{};
  std::vector<int> selections;
  std::vector<std::pair<int, uint8_t>> controls, data;
  uint8_t status = 0;
  // Returned for every drive, like status.
  bool gap = false;
  MicrodriveSlotKind SlotKind(int drive) const override { return kinds[drive]; }
  void DriveSelected(int drive) override { selections.push_back(drive); }
  uint8_t ReadStatus(int) override { return status; }
  // Builds the byte from the drive and the parity so a test can tell which drive and which half
  // was read: drive 3 with odd set gives 3 * 16 + 1 = 0x31.
  uint8_t ReadData(int drive, bool odd) override { return static_cast<uint8_t>(drive * 16 + (odd ? 1 : 0)); }
  void WriteControl(int drive, uint8_t v) override { controls.emplace_back(drive, v); }
  void WriteData(int drive, uint8_t v) override { data.emplace_back(drive, v); }
  bool GapUnderHead(int) override { return gap; }
};

// Each write becomes its register's name followed by the value in decimal, e.g. a control write of
// 8 logs "control 8", so one vector keeps the order of writes across all three registers.
struct FakeDisplay : IDisplayControl {
  std::vector<std::string> log;
  void WriteDisplayControl(uint8_t v) override { log.push_back("control " + std::to_string(v)); }
  void WriteAuroraMode(uint8_t v) override { log.push_back("aurora " + std::to_string(v)); }
  void WriteQ60Mode(uint8_t v) override { log.push_back("q60 " + std::to_string(v)); }
};

// The QLSSS sample window (takes writes while open) and the QSound interface (takes every
// write of its range).
struct FakeSound {
  // Window accepts writes only while this is true; QSound takes them regardless.
  bool windowOpen = false;
  std::vector<std::pair<uint32_t, uint8_t>> samples, qsound;
  struct Window : IIoRegisters {
    FakeSound& sound;
    explicit Window(FakeSound& s) : sound(s) {}
    bool ReadRegister(uint32_t, uint8_t&) override { return false; }
    // When the window is closed the write is declined by returning false; when it is open the
    // write is recorded with its address and claimed. Reads are never claimed.
    bool WriteRegister(uint32_t a, uint8_t v) override {
      if (!sound.windowOpen) return false;
      sound.samples.emplace_back(a, v);
      return true;
    }
  } window{*this};
  struct QSound : IIoRegisters {
    FakeSound& sound;
    explicit QSound(FakeSound& s) : sound(s) {}
    bool ReadRegister(uint32_t, uint8_t&) override { return false; }
    // Claims and records every write whatever the window state; reads are never claimed.
    bool WriteRegister(uint32_t a, uint8_t v) override {
      sound.qsound.emplace_back(a, v);
      return true;
    }
  } qsoundRegisters{*this};
};

// Hardware extension plug-ins: reads of the listed addresses, every write.
struct FakeExtensions : IIoRegisters {
  std::map<uint32_t, uint8_t> claimed;  // readable addresses
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  // A read is claimed only for an address present in claimed, and then yields its mapped value;
  // for any other address v is left as it was.
  bool ReadRegister(uint32_t a, uint8_t& v) override {
    auto it = claimed.find(a);
    if (it == claimed.end()) return false;
    v = it->second;
    return true;
  }
  // Every write is claimed and logged, whatever the address, unlike reads.
  bool WriteRegister(uint32_t a, uint8_t v) override {
    writes.emplace_back(a, v);
    return true;
  }
};

// SMSQ's registers: they answer (the low address byte) only while an SMSQ session runs.
struct FakeSmsq : IIoRegisters {
  // Gates both directions: while false, every read and write is declined and nothing is logged.
  bool active = false;
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  bool ReadRegister(uint32_t a, uint8_t& v) override {
    if (!active) return false;
    // Answering with the address's low byte lets a test tell which register was read: 0x18023
    // reads as 0x23.
    v = static_cast<uint8_t>(a & 0xFF);
    return true;
  }
  bool WriteRegister(uint32_t a, uint8_t v) override {
    if (!active) return false;
    writes.emplace_back(a, v);
    return true;
  }
};

// Front and Pop act on the deque's front, so a caller checks Empty first; a test pushes bytes at
// the back.
struct FakeOpdQueue : IOpdKeyboardQueue {
  std::deque<uint8_t> bytes;
  bool Empty() const override { return bytes.empty(); }
  uint8_t Front() const override { return bytes.front(); }
  void Pop() override { bytes.pop_front(); }
};

struct FakeMemory : IMemoryImage {
  std::map<uint32_t, uint8_t> bytes;
  // Sparse image: an address never poked reads as 0, and Poke creates or overwrites its entry.
  uint8_t Peek(uint32_t a) const override {
    auto it = bytes.find(a);
    return it == bytes.end() ? 0 : it->second;
  }
  void Poke(uint32_t a, uint8_t v) override { bytes[a] = v; }
};

struct FakeKeyboard : IIpcKeyboard {
  std::deque<IpcKeyEntry> queue;
  bool held = false;
  uint16_t characterWord = 0;
  std::vector<uint16_t> wordsHandedOver;
  // Keys come out of queue in push order; TakeKey needs at least one waiting.
  int KeysWaiting() const override { return static_cast<int>(queue.size()); }
  bool KeyHeld() const override { return held; }
  IpcKeyEntry TakeKey() override {
    IpcKeyEntry e = queue.front();
    queue.pop_front();
    return e;
  }
  // Row times 0x11 puts the row number in both nibbles, so row 5 gives 0x55 and row 7 gives 0x77.
  uint8_t KeyboardRow(int row) override { return static_cast<uint8_t>(row * 0x11); }
  // Every word set is appended, zero included, so a test sees each hand-over in order;
  // characterWord holds only the latest.
  void SetCharacterWord(uint16_t w) override {
    characterWord = w;
    wordsHandedOver.push_back(w);
  }
  // Taking the word clears it to 0, so a second take without a new SetCharacterWord returns 0.
  uint16_t TakeCharacterWord() override {
    uint16_t w = characterWord;
    characterWord = 0;
    return w;
  }
};

// StartBeep stores each 8-byte parameter block and marks the beep sounding; KillBeep counts the
// kill and clears the mark, so BeepSounding reflects whichever of the two ran last.
struct FakeBeeper : IIpcSound {
  std::vector<std::array<uint8_t, 8>> starts;
  int kills = 0;
  bool sounding = false;
  void StartBeep(const std::array<uint8_t, 8>& p) override {
    starts.push_back(p);
    sounding = true;
  }
  void KillBeep() override {
    ++kills;
    sounding = false;
  }
  bool BeepSounding() const override { return sounding; }
};

struct FakeRandom : IRandomSource {
  std::deque<uint32_t> values;
  // Values come out in the order queued; the test must queue at least as many as the code under
  // test draws.
  uint32_t Next() override {
    uint32_t v = values.front();
    values.pop_front();
    return v;
  }
};

struct FakeBaud : IBaudRateSource {
  // Defaults to 3, so a test can compare that value with the baud that reaches FakeSerial::Open.
  int code = 3;
  int BaudCode() const override { return code; }
};

// Records what the IPC tells its timing model.
struct FakeTiming : IIPC {
  // One entry per call, in call order; CommandQueued appends both arguments in decimal, e.g.
  // "CommandQueued 8 2".
  std::vector<std::string> calls;
  // Returned by IsReady for any cycle time.
  bool ready = true;
  void Reset() override { calls.push_back("Reset"); }
  void Restart() override { calls.push_back("Restart"); }
  void SoundStarted(const std::array<uint8_t, 8>&) override { calls.push_back("SoundStarted"); }
  void SoundKilled() override { calls.push_back("SoundKilled"); }
  void CommandStart() override { calls.push_back("CommandStart"); }
  void CommandQueued(int c, int k) override {
    calls.push_back("CommandQueued " + std::to_string(c) + " " + std::to_string(k));
  }
  void ClockBit(uint64_t) override { calls.push_back("ClockBit"); }
  bool IsReady(uint64_t) override { return ready; }
};

// The processor as a host call sees it: registers, a sparse big-endian memory and a log of
// what the handler asked the processor to do.
struct FakeHostCpu : IHostCallCpu {
  uint32_t pc = 0;
  // Eight data and eight address registers, indexed directly; n holds the last value passed to
  // SetNegative.
  uint32_t d[8] = {}, a[8] = {};
  bool n = false;
  // Sparse byte store shared by the byte and long accessors: a byte never written reads as 0.
  std::map<uint32_t, uint8_t> memory;
  std::vector<std::string> actions;
  uint32_t ProgramCounter() const override { return pc; }
  uint32_t D(int i) const override { return d[i]; }
  void SetD(int i, uint32_t v) override { d[i] = v; }
  uint32_t A(int i) const override { return a[i]; }
  void SetA(int i, uint32_t v) override { a[i] = v; }
  uint8_t ReadByte(uint32_t addr) override {
    auto it = memory.find(addr);
    return it == memory.end() ? 0 : it->second;
  }
  // Assembles four bytes big-endian: bytes 12 34 56 78 from addr upward give 0x12345678.
  uint32_t ReadLong(uint32_t addr) override {
    return (uint32_t(ReadByte(addr)) << 24) | (uint32_t(ReadByte(addr + 1)) << 16) |
           (uint32_t(ReadByte(addr + 2)) << 8) | ReadByte(addr + 3);
  }
  void WriteByte(uint32_t addr, uint8_t v) override { memory[addr] = v; }
  // Stores the most significant byte at addr, so the value reads back unchanged through ReadLong.
  void WriteLong(uint32_t addr, uint32_t v) override {
    for (int i = 0; i < 4; ++i) memory[addr + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void SetNegative(bool v) override { n = v; }
  void ReturnFromSubroutine() override { actions.push_back("rts"); }
  // Logs the opcode as four upper-case hex digits instead of running it, so 0x40E7 becomes "exec
  // 40E7".
  void ExecuteReplacedWord(uint16_t op) override {
    char text[16];
    std::snprintf(text, sizeof text, "exec %04X", op);
    actions.push_back(text);
  }
  void RaiseIllegalInstruction() override { actions.push_back("illegal"); }
  // Test helper outside the interface: lays the bytes out at consecutive addresses from addr.
  void Bytes(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) memory[addr++] = b;
  }
};

}  // namespace tarvel::test
