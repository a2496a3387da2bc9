// The I/O registers on the processor's memory path (through the board's I/O map, and through
// the bus in front of it), and one IPC command over the bit-serial link against the same
// command through the host calls.
#include <benchmark/benchmark.h>

#include "bench/idle_host_cpu.h"
#include "cpu/memory.h"
#include "machine/chips/ipc.h"
#include "machine/chips/zx8302.h"
#include "machine/ql_io_map.h"

namespace tarvel {
namespace {

struct Machine : IMachineState {
  bool QlSpeed() const override { return false; }
  bool RomNonStandard() const override { return false; }
};
struct Line : IInterruptLine {
  int level = 0;
  void Assert(int l) override { level |= l; }
  void Release() override { level = 0; }
};
struct Cpu : ICpuView {
  uint64_t CycleTime() const override { return 0; }
  uint32_t ProgramCounter() const override { return 0x30000; }
  bool Supervisor() const override { return true; }
  void RaiseBusError(uint32_t) override {}
};
struct Clock : IHostClock {
  int64_t SecondsSince1970() const override { return 1700000000; }
  int32_t LocalOffsetSeconds() const override { return 0; }
};
struct Keyboard : IIpcKeyboard {
  int KeysWaiting() const override { return 0; }
  bool KeyHeld() const override { return false; }
  IpcKeyEntry TakeKey() override { return {}; }
  uint8_t KeyboardRow(int) override { return 0; }
  void SetCharacterWord(uint16_t) override {}
  uint16_t TakeCharacterWord() override { return 0; }
};
using HostCpu = bench::IdleHostCpu;

struct Rig {
  Machine machine;
  Line line;
  Cpu cpu;
  Clock clock;
  Keyboard keyboard;
  CIpcController ipc{[this] {
    CIpcController::Wiring w;
    w.Machine = &machine;
    w.Keyboard = &keyboard;
    return w;
  }()};
  CZX8302 chip{[this] {
    CZX8302::Wiring w;
    w.Cpu = &cpu;
    w.Interrupts = &line;
    w.Clock = &clock;
    w.Machine = &machine;
    w.Ipc = &ipc;
    return w;
  }()};
  // The chip in the board's I/O map, as the bus reaches it.
  CIoMap io;
  Rig() {
    chip.Start();
    QlIoBoard board;
    board.zx8302 = &chip;
    MapQlIo(io, board);
  }
};

void BM_ReadInterruptStatus(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) benchmark::DoNotOptimize(rig.io.IoReadByte(CZX8302::PC_INTR));
}
BENCHMARK(BM_ReadInterruptStatus);

void BM_ReadClockLong(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    for (uint32_t a = CZX8302::PC_CLOCK + 3; a + 1 > CZX8302::PC_CLOCK; --a) {
      benchmark::DoNotOptimize(rig.io.IoReadByte(a));
    }
  }
}
BENCHMARK(BM_ReadClockLong);

// The same registers as the processor reaches them: through the bus's I/O page and whatever
// stands between the bus and the chip.
struct BusRig {
  Rig rig;
  CQlMemoryComponent memory;
  BusRig() {
    memory.Start(MemoryLayout{});
    SetIoBus(&rig.io);
  }
  ~BusRig() {
    SetIoBus(nullptr);
    memory.Stop();
  }
};

void BM_BusReadInterruptStatus(benchmark::State& state) {
  BusRig bus;
  for (auto _ : state) benchmark::DoNotOptimize(ReadByte(CZX8302::PC_INTR));
}
BENCHMARK(BM_BusReadInterruptStatus);

void BM_BusReadClockLong(benchmark::State& state) {
  BusRig bus;
  for (auto _ : state) benchmark::DoNotOptimize(ReadLong(CZX8302::PC_CLOCK));
}
BENCHMARK(BM_BusReadClockLong);

void BM_BusWriteInterruptMask(benchmark::State& state) {
  BusRig bus;
  for (auto _ : state) WriteByte(CZX8302::PC_INTR, 0);
}
BENCHMARK(BM_BusWriteInterruptMask);

// Status command as the ROM's link code does it: 4 command bits out, 8 reply bits in, each
// bit a write to the link register and a read of the status register.
void BM_StatusOverTheLink(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    for (int b = 3; b >= 0; --b) {
      rig.io.IoWriteByte(CZX8302::PC_IPCWR, static_cast<uint8_t>(0x0C | (((1 >> b) & 1) << 1)));
      benchmark::DoNotOptimize(rig.io.IoReadByte(CZX8302::PC_IPCRD));
    }
    for (int b = 0; b < 8; ++b) {
      rig.io.IoWriteByte(CZX8302::PC_IPCWR, 0x0E);
      benchmark::DoNotOptimize(rig.io.IoReadByte(CZX8302::PC_IPCRD));
    }
  }
}
BENCHMARK(BM_StatusOverTheLink);

void BM_StatusThroughHostCalls(benchmark::State& state) {
  Rig rig;
  IpcPatchSites sites;
  sites.site[1] = 0x100;
  sites.site[2] = 0x200;
  rig.ipc.SetPatchSites(sites);
  HostCpu cpu;
  for (auto _ : state) {
    cpu.pc = 0x202;
    cpu.d[0] = 1;
    rig.ipc.HostCallSend(cpu);
    cpu.pc = 0x102;
    rig.ipc.HostCallReceive(cpu);
    benchmark::DoNotOptimize(cpu.d[1]);
  }
}
BENCHMARK(BM_StatusThroughHostCalls);

}  // namespace
}  // namespace tarvel

BENCHMARK_MAIN();
