// Emulated instructions per second of the fast loop on four instruction mixes. The 68000 code
// is assembled from the listing beside each block (m68k-linux-gnu-as -m68000) and loaded into
// RAM of a standard 640 KB machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "cpu/cpu_host.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"

namespace {

using namespace tarvel;

constexpr uint32_t kCodeBase = 0x30000;

// alu:      moveq #1,d1; moveq #3,d2
// alu_loop: add.l d1,d0; sub.w d2,d3; and.l d4,d5; or.w d0,d6; eor.l d5,d7; lsl.l #2,d1;
//           addq.l #1,d2; cmp.l d3,d4; move.l d0,d1; not.w d6; swap d7; ext.l d3;
//           addi.w #$1234,d4; neg.l d5; tst.w d6; bra.s alu_loop
// mem:      lea $40000,a0; lea $41000,a1
// mem_loop: movea.l a0,a2; movea.l a1,a3; move.l (a2)+,d0; move.w d0,(a3)+; move.l 4(a2),d1;
//           move.b (a2),d2; add.l d1,(a3); move.l d0,-(a3); move.w 8(a2,d3.w),d4; clr.l 16(a3);
//           movem.l d0-d2,32(a3); movem.l 32(a3),d5-d7; move.l (a2)+,(a3)+; addq.w #1,12(a2);
//           lea 100(a2),a4; bra.s mem_loop
// br:       moveq #0,d0
// br_outer: moveq #7,d1
// br_inner: addq.l #1,d0; cmpi.l #3,d1; beq.s br_skip; bsr.s br_sub
// br_skip:  tst.l d1; bmi.s br_never; dbf d1,br_inner; jmp br_outer(pc)
// br_never: bra.s br_never
// br_sub:   btst #0,d0; bne.s br_odd; rts
// br_odd:   addq.l #2,d2; rts
// md:       move.l #100000,d6
// md_loop:  move.w #1234,d0; mulu #567,d0; move.w #-321,d1; muls #77,d1; move.l d6,d2;
//           divu #97,d2; move.l d6,d3; divs #-13,d3; add.l d0,d4; add.l d1,d5; addq.l #7,d6;
//           bra.s md_loop
constexpr uint16_t kCode[] = {
    0x7201, 0x7403, 0xD081, 0x9642, 0xCA84, 0x8C40, 0xBB87, 0xE589, 0x5282, 0xB883, 0x2200, 0x4646,
    0x4847, 0x48C3, 0x0644, 0x1234, 0x4485, 0x4A46, 0x60DE, 0x41F9, 0x0004, 0x0000, 0x43F9, 0x0004,
    0x1000, 0x2448, 0x2649, 0x201A, 0x36C0, 0x222A, 0x0004, 0x1412, 0xD393, 0x2700, 0x3832, 0x3008,
    0x42AB, 0x0010, 0x48EB, 0x0007, 0x0020, 0x4CEB, 0x00E0, 0x0020, 0x26DA, 0x526A, 0x000C, 0x49EA,
    0x0064, 0x60CE, 0x7000, 0x7207, 0x5280, 0x0C81, 0x0000, 0x0003, 0x6702, 0x610E, 0x4A81, 0x6B08,
    0x51C9, 0xFFEE, 0x4EFA, 0xFFE8, 0x60FE, 0x0800, 0x0000, 0x6602, 0x4E75, 0x5482, 0x4E75, 0x2C3C,
    0x0001, 0x86A0, 0x303C, 0x04D2, 0xC0FC, 0x0237, 0x323C, 0xFEBF, 0xC3FC, 0x004D, 0x2406, 0x84FC,
    0x0061, 0x2606, 0x87FC, 0xFFF3, 0xD880, 0xDA81, 0x5E86, 0x60DC};

enum Mix : uint32_t { kAlu = 0x00, kMemory = 0x26, kBranch = 0x64, kMultiplyDivide = 0x8E };

class Machine {
 public:
  Machine() {
    MemoryLayout layout;
    layout.ramKb = 640;
    memory_.Start(layout);
    BuildDecodeTable();
    for (size_t i = 0; i < sizeof kCode / 2; ++i) StoreBig16(Bus.Base + kCodeBase + 2 * i, kCode[i]);
  }
  ~Machine() { memory_.Stop(); }

  void Enter(uint32_t offset) {
    std::memset(&CpuState.D, 0, sizeof CpuState.D);
    std::memset(&CpuState.A, 0, sizeof CpuState.A);
    SetSR(0x2700);
    CpuState.A[7] = 0x3F000;
    CpuState.InterruptLevel = 0;
    CpuState.Stopped = false;
    CpuState.PC = Bus.Base + kCodeBase + offset;
  }

 private:
  CQlMemoryComponent memory_;
};

void RunMix(benchmark::State& state, uint32_t mix) {
  static Machine machine;
  machine.Enter(mix);
  constexpr int kSlice = 1000000;
  int64_t instructions = 0;
  for (auto _ : state) {
    RunInstructions(kSlice);
    instructions += kSlice;
  }
  if (PcAddress() < kCodeBase || PcAddress() >= kCodeBase + sizeof kCode) state.SkipWithError("the mix left its loop");
  state.counters["instructions_per_second"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_Alu(benchmark::State& state) { RunMix(state, kAlu); }
void BM_Memory(benchmark::State& state) { RunMix(state, kMemory); }
void BM_Branch(benchmark::State& state) { RunMix(state, kBranch); }
void BM_MultiplyDivide(benchmark::State& state) { RunMix(state, kMultiplyDivide); }

BENCHMARK(BM_Alu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Branch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiplyDivide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
