#pragma once
// Test doubles for the interfaces through which the ZX8302 and the IPC reach the machine.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "machine/chip_interfaces.h"
#include "machine/zx8302.h"

namespace tarvel::test {

struct FakeMachine : IMachineState {
  bool qlSpeed = false, romNonStandard = false, smsq = false;
  bool QlSpeed() const override { return qlSpeed; }
  bool RomNonStandard() const override { return romNonStandard; }
  bool SmsqActive() const override { return smsq; }
};

// Models the processor's InterruptLevel as the machine will: raised levels are ORed in.
struct FakeInterruptLine : IInterruptLine {
  // Assert ORs bits in, so Assert(2) then Assert(4) leaves 6; only Release clears the level. The
  // two counters count calls, not distinct levels.
  int level = 0;
  int asserts = 0;
  int releases = 0;
  void Assert(int l) override { level |= l; ++asserts; }
  void Release() override { level = 0; ++releases; }
};

struct FakeCpu : ICpuView {
  uint64_t cycles = 0;
  uint32_t pc = 0x30000;
  bool supervisor = true;
  // Each RaiseBusError appends its address in call order, so two faults at one address appear
  // twice; nothing else happens on the call.
  std::vector<uint32_t> busErrors;
  uint64_t CycleTime() const override { return cycles; }
  uint32_t ProgramCounter() const override { return pc; }
  bool Supervisor() const override { return supervisor; }
  void RaiseBusError(uint32_t address) override { busErrors.push_back(address); }
};

struct FakeClock : IHostClock {
  int64_t now = 0;
  int32_t zone = 0;
  int64_t SecondsSince1970() const override { return now; }
  int32_t LocalOffsetSeconds() const override { return zone; }
};

struct FakeSerial : ISerialPorts {
  // Each array holds three entries, indexed by the port number the interface passes.
  bool configured[3] = {false, false, false};
  bool open[3] = {false, false, false};
  bool held[3] = {false, false, false};
  bool openFails = false;
  int openedBaud[3] = {-1, -1, -1};
  std::vector<std::pair<int, uint8_t>> sent;
  std::deque<uint8_t> incoming[3];
  bool IsConfigured(int port) const override { return configured[port]; }
  bool IsOpen(int port) const override { return open[port]; }
  // While openFails is set, Open returns 5 and leaves both open and openedBaud untouched;
  // otherwise it returns 0. openedBaud stays -1 for a port that was never opened.
  int32_t Open(int port, int baud) override {
    if (openFails) return 5;
    open[port] = true;
    openedBaud[port] = baud;
    return 0;
  }
  void Close(int port) override { open[port] = false; }
  void Send(int port, uint8_t byte) override { sent.emplace_back(port, byte); }
  bool IsHeld(int port) const override { return held[port]; }
  // Receive takes bytes from the front of the port's queue, up to maximum: with 5 bytes queued and
  // maximum 3, it returns 3 and leaves 2.
  int Receive(int port, uint8_t* buffer, int maximum) override {
    int n = 0;
    while (n < maximum && !incoming[port].empty()) {
      buffer[n++] = incoming[port].front();
      incoming[port].pop_front();
    }
    return n;
  }
};

struct FakeLink : IIpcLink {
  std::vector<std::pair<uint8_t, uint64_t>> writes;
  uint8_t status = 0;
  // Each write is logged with the cycle time it was given, while a status read ignores its cycle
  // argument.
  void WriteLink(uint8_t value, uint64_t cycles) override { writes.emplace_back(value, cycles); }
  uint8_t ReadLinkStatus(uint64_t) override { return status; }
};

struct FakeMicrodrives : IMicrodriveBus {
  std::array<MicrodriveSlotKind, 9> kinds{};
  std::vector<int> selections;
  std::vector<std::pair<int, uint8_t>> controls, data;
  uint8_t status = 0;
  bool gap = false;
  MicrodriveSlotKind SlotKind(int drive) const override { return kinds[drive]; }
  void DriveSelected(int drive) override { selections.push_back(drive); }
  uint8_t ReadStatus(int) override { return status; }
  // ReadData encodes the drive and the half it was asked for: drive 2 with odd set reads 0x21, and
  // with odd clear reads 0x20.
  uint8_t ReadData(int drive, bool odd) override { return static_cast<uint8_t>(drive * 16 + (odd ? 1 : 0)); }
  void WriteControl(int drive, uint8_t v) override { controls.emplace_back(drive, v); }
  void WriteData(int drive, uint8_t v) override { data.emplace_back(drive, v); }
  bool GapUnderHead(int) override { return gap; }
};

struct FakeDisplay : IDisplayControl {
  std::vector<std::string> log;
  // Each entry names the register written along with the value, for example "control 8".
  void WriteDisplayControl(uint8_t v) override { log.push_back("control " + std::to_string(v)); }
  void WriteAuroraMode(uint8_t v) override { log.push_back("aurora " + std::to_string(v)); }
  void WriteQ60Mode(uint8_t v) override { log.push_back("q60 " + std::to_string(v)); }
};

struct FakeSound : ISoundRegisters {
  bool windowOpen = false;
  std::vector<std::pair<uint32_t, uint8_t>> samples, qsound;
  // While windowOpen is false, WriteSample returns false and records nothing.
  bool WriteSample(uint32_t a, uint8_t v) override {
    if (!windowOpen) return false;
    samples.emplace_back(a, v);
    return true;
  }
  void WriteQSound(uint32_t a, uint8_t v) override { qsound.emplace_back(a, v); }
};

struct FakeExtensions : IExtensionBus {
  std::map<uint32_t, uint8_t> claimed;  // readable addresses
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  // Read succeeds only for addresses present in claimed, while Write accepts and logs every
  // address.
  bool Read(uint32_t a, uint8_t& v) override {
    auto it = claimed.find(a);
    if (it == claimed.end()) return false;
    v = it->second;
    return true;
  }
  bool Write(uint32_t a, uint8_t v) override {
    writes.emplace_back(a, v);
    return true;
  }
};

struct FakeSmsq : ISmsqRegisters {
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  // Read returns the low byte of the address, so 0x1234 reads 0x34.
  uint8_t Read(uint32_t a) override { return static_cast<uint8_t>(a & 0xFF); }
  void Write(uint32_t a, uint8_t v) override { writes.emplace_back(a, v); }
};

struct FakeOpdQueue : IOpdKeyboardQueue {
  std::deque<uint8_t> bytes;
  bool Empty() const override { return bytes.empty(); }
  // Front and Pop act on the oldest byte first, the order in which bytes were pushed into the
  // deque.
  uint8_t Front() const override { return bytes.front(); }
  void Pop() override { bytes.pop_front(); }
};

struct FakeMemory : IMemoryImage {
  std::map<uint32_t, uint8_t> bytes;
  // An address never poked reads as 0, and a later Poke to the same address overwrites the earlier
  // value.
  uint8_t Peek(uint32_t a) const override {
    auto it = bytes.find(a);
    return it == bytes.end() ? 0 : it->second;
  }
  void Poke(uint32_t a, uint8_t v) override { bytes[a] = v; }
};

}  // namespace tarvel::test
