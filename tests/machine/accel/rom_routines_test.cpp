// The accelerated ROM routines against the ROM's own code: every case runs the real ROM's
// routine three times from the same state, on the unpatched ROM, on the patched ROM with the
// native handler, and on the patched ROM at "QL" speed (the handler runs the replaced word),
// and the three must end with the same registers, flags, program counter and RAM.
#include "machine/accel/rom_routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/shared_material.h"
#include "cpu/cpu_host.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "machine/rom/rom_patch.h"

namespace tarvel {
namespace {

// A minimal CPU host. Its speed is the one thing the runs vary. Event charging processes pending
// events at once, and exception reports are turned off.
class RoutineCpuHost : public ICpuHost {
 public:
  // Run sets this field before every run: Ql for the QL-speed run, Full for the others.
  Speed speed = Speed::Full;
  Speed CurrentSpeed() override { return speed; }
  bool ExceptionReportsEnabled() override { return false; }
  void ChargeEventCycles() override { ProcessEvents(); }
};

// Rom runs the unpatched copy. Native and QlSpeed both run the patched copy and differ only in
// host speed.
enum class Mode { Rom, Native, QlSpeed };
const char* ModeName(Mode mode) { return mode == Mode::Rom ? "ROM" : mode == Mode::Native ? "native" : "QL speed"; }

// The state compared after a run. ram covers 0x20000 up to the RAM top only, so the ROM area is
// not part of it.
struct Outcome {
  uint32_t d[8] = {}, a[8] = {};
  bool x = false, n = false, z = false, v = false, c = false, s = false;
  uint32_t pc = 0;
  std::vector<uint8_t> ram;
  // The number of SingleStep calls taken. A handler that does the whole routine counts as one.
  int steps = 0;
  // kBudget minus what is left, which shows what the native handler charged.
  int budgetUsed = 0;
};

// What a case sets up beyond the common start: registers and memory, through the bus.
using Prepare = std::function<void()>;

class RomRoutineTest : public ::testing::Test {
 protected:
  // Pushed as the return address. Reaching it ends a run, so an RTS out of the routine stops the
  // stepping. It lies in RAM, below the stack.
  static constexpr uint32_t kReturn = 0x2F000;  // the routines return here
  // A7 starts at kStack − 4, where the return address sits.
  static constexpr uint32_t kStack = 0x3F000;
  static constexpr int kBudget = 1000000;

  // 640 KB of RAM above the 128 KB ROM area gives a RAM top of 0xC0000. The "up to" and "beyond
  // the RAM top" cases use this value.
  void SetUp() override {
    MemoryLayout layout;
    layout.ramKb = 640;
    ASSERT_EQ(memory_.Start(layout), 0);
    ASSERT_TRUE(BuildDecodeTable(true));
    RegisterRomRoutines();
    SetCpuHost(&host_);
  }
  void TearDown() override {
    // The order mirrors SetUp: sites and host go before the memory is stopped. The acceleration
    // flag is also restored for any test that changed it.
    ClearHostCallSites();
    SetRomRoutinesAccelerated(true);
    SetCpuHost(nullptr);
    memory_.Stop();
  }

  // Loads a ROM and patches a copy of it as the machine does.
  bool LoadRom(const std::string& name) {
    // A missing ROM fails the test under CI. Elsewhere the method returns false and the caller
    // skips.
    const auto path = test::SharedPath("roms/" + name);
    if (!std::filesystem::exists(path)) {
      if (test::RunningUnderCi()) ADD_FAILURE() << "test material missing: " << path;
      return false;
    }
    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    // The image is always exactly 0x20000 bytes. It is zero-padded past the file's end, and
    // anything longer is truncated.
    original_.assign(0x20000, 0);
    std::memcpy(original_.data(), bytes.data(), std::min<size_t>(bytes.size(), original_.size()));
    patched_ = original_;
    // The patcher receives the real file size and the RAM top. It rewrites only patched_, so
    // original_ keeps the ROM's own code.
    patches_ = PatchRom({patched_, static_cast<uint32_t>(bytes.size()), Bus.RamTop, false}, nullptr);
    ClearHostCallSites();
    // Only sites the patch result remembers become host call sites. The
    // RoutinesRunOnlyWhereTheyWerePatched test depends on this.
    for (const RomPatchSite& site : patches_.sites)
      if (patches_.Remembered(site)) AddHostCallSite(site.opcode, site.offset);
    return true;
  }

  // Finds the site whose opcode is this routine's host call. If none exists, it records a failure
  // and returns 0, so the test goes on but fails.
  uint32_t SiteOf(int routine) const {
    for (const RomPatchSite& site : patches_.sites)
      if (site.opcode == HostCallRomRoutine(routine)) return site.offset;
    ADD_FAILURE() << "routine " << routine << " not patched";
    return 0;
  }

  // Runs from `entry` until the program counter reaches a stop, the return address or the
  // handler of an address error or illegal instruction.
  Outcome Run(Mode mode, uint32_t entry, const Prepare& setup, std::set<uint32_t> stops) {
    // Each run starts from the same state: a fresh copy of the chosen ROM, all RAM zeroed, every
    // register cleared, and then the case's own setup.
    host_.speed = mode == Mode::QlSpeed ? Speed::Ql : Speed::Full;
    const std::vector<uint8_t>& rom = mode == Mode::Rom ? original_ : patched_;
    std::memcpy(Bus.Base, rom.data(), rom.size());
    // Zeroing all of RAM stops a previous run's writes from making two outcomes match by chance.
    std::memset(Bus.Base + 0x20000, 0, Bus.RamTop - 0x20000);
    std::memset(&CpuState.D, 0, sizeof CpuState.D);
    std::memset(&CpuState.A, 0, sizeof CpuState.A);
    CpuState.Halted = CpuState.Stopped = false;
    CpuState.PendingException = 0;
    CpuState.EventPending = false;
    CpuState.InterruptLevel = 0;
    // Supervisor mode with the interrupt mask at 7.
    SetSR(0x2700);
    CpuState.A[7] = kStack - 4;
    WriteLong(CpuState.A[7], kReturn);
    SetPcAddress(entry);
    // The setup runs last, so its registers and memory override the common start.
    setup();
    stops.insert(kReturn);
    // The handler addresses are read from the ROM just copied in. A faulting case therefore stops
    // on arrival at the handler, in one step.
    stops.insert(LoadBig32(Bus.Base + 4 * kVectorAddressError));
    stops.insert(LoadBig32(Bus.Base + 4 * kVectorIllegal));
    CpuState.Budget = kBudget;
    CpuState.SavedBudget = 0;
    Outcome out;
    // The 200000-step cap keeps a runaway loop from hanging the test. Compare checks that the
    // ROM's run stayed under it.
    for (; out.steps < 200000 && !stops.count(PcAddress()); ++out.steps) SingleStep();
    for (int i = 0; i < 8; ++i) out.d[i] = CpuState.D[i], out.a[i] = CpuState.A[i];
    out.x = CpuState.X, out.n = CpuState.N, out.z = CpuState.Z, out.v = CpuState.V, out.c = CpuState.C;
    out.s = CpuState.S;
    out.pc = PcAddress();
    out.ram.assign(Bus.Base + 0x20000, Bus.Base + Bus.RamTop);
    out.budgetUsed = kBudget - CpuState.Budget;
    return out;
  }

  // Compares every register, the flags, PC and RAM of another run against the ROM's run.
  static void ExpectSame(const Outcome& rom, const Outcome& other, const std::string& what) {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(rom.d[i], other.d[i]) << what << ": D" << i;
      EXPECT_EQ(rom.a[i], other.a[i]) << what << ": A" << i;
    }
    EXPECT_EQ(rom.x, other.x) << what << ": X";
    EXPECT_EQ(rom.n, other.n) << what << ": N";
    EXPECT_EQ(rom.z, other.z) << what << ": Z";
    EXPECT_EQ(rom.v, other.v) << what << ": V";
    EXPECT_EQ(rom.c, other.c) << what << ": C";
    EXPECT_EQ(rom.s, other.s) << what << ": S";
    EXPECT_EQ(rom.pc, other.pc) << what << ": PC";
    // Both RAM images span the same range, so when they differ the scan must stop at a differing
    // byte. Only that first address and its two values are reported.
    if (rom.ram != other.ram) {
      size_t i = 0;
      while (rom.ram[i] == other.ram[i]) ++i;
      ADD_FAILURE() << what << ": RAM differs first at $" << std::hex << 0x20000 + i << ": $" << int(rom.ram[i])
                    << " from the ROM, $" << int(other.ram[i]);
    }
  }

  // A named setup plus what the native run must show. The default, kDone, expects the work done in
  // a single step.
  struct Case {
    std::string name;
    Prepare setup;
    // Whether the handler does the work (in one instruction) or declines; a case whose first
    // instruction faults reaches the exception handler in one step either way.
    enum { kDone, kDeclined, kFaults } expect = kDone;
  };

  // The three runs of every case; returns the native run.
  std::vector<Outcome> Compare(const std::vector<Case>& cases, uint32_t entry, const std::set<uint32_t>& stops) {
    // Runs each case in ROM, native and QL-speed mode, and returns the native outcomes in case
    // order for further checks.
    std::vector<Outcome> natives;
    for (const Case& c : cases) {
      const Outcome rom = Run(Mode::Rom, entry, c.setup, stops);
      EXPECT_LT(rom.steps, 200000) << c.name << ": the ROM's code did not reach a stop";
      const Outcome native = Run(Mode::Native, entry, c.setup, stops);
      const Outcome qlSpeed = Run(Mode::QlSpeed, entry, c.setup, stops);
      ExpectSame(rom, native, c.name + " (" + ModeName(Mode::Native) + ")");
      ExpectSame(rom, qlSpeed, c.name + " (" + ModeName(Mode::QlSpeed) + ")");
      // At QL speed the handler runs the replaced word, so the step count must equal the ROM's
      // exactly.
      EXPECT_EQ(qlSpeed.steps, rom.steps) << c.name << ": at QL speed the ROM's instructions run";
      // kFaults cases are not checked here, because every mode reaches the handler in one step.
      if (c.expect == Case::kDone) EXPECT_EQ(native.steps, 1) << c.name << ": the handler did not do the work";
      if (c.expect == Case::kDeclined) EXPECT_GT(native.steps, 1) << c.name << ": the handler should have declined";
      natives.push_back(native);
    }
    return natives;
  }

  // Byte i gets (seed + 7i) & 0xFF, so seed 1 gives 1, 8, 15, …. It writes through the bus, so
  // display addresses are written the same way as other RAM.
  static void Fill(uint32_t address, uint32_t length, uint32_t seed) {
    for (uint32_t i = 0; i < length; ++i) WriteByte(address + i, (seed + i * 7) & 0xFF);
  }

  CQlMemoryComponent memory_;
  RoutineCpuHost host_;
  // original_ is the ROM as loaded; patched_ is the same image after PatchRom.
  std::vector<uint8_t> original_, patched_;
  RomPatchResult patches_;
};

// The cases address their data relative to A6, which is set to this value.
constexpr uint32_t kA6 = 0x30000;  // the SuperBASIC area or system variables of the cases

// Sets only the listed data and address registers. All others keep the zeros Run gave them.
void Regs(std::initializer_list<std::pair<int, uint32_t>> d, std::initializer_list<std::pair<int, uint32_t>> a) {
  for (auto [i, v] : d) CpuState.D[i] = v;
  for (auto [i, v] : a) CpuState.A[i] = v;
}

// Routine 1 moves upward, 4 moves downward and 5 clears. Each run stops at its site + 6.
TEST_F(RomRoutineTest, BlockMovesAndClearMatchTheRom) {
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  const uint32_t up = SiteOf(1), down = SiteOf(4), clear = SiteOf(5);
  std::vector<Case> moves = {
      {"64 bytes up in RAM", [] { Fill(0x30000, 64, 1); Regs({{0, 64}}, {{0, 0x40000}, {1, 0x30000}}); }},
      {"overlapping, destination above", [] { Fill(0x30000, 80, 2); Regs({{0, 64}}, {{0, 0x30008}, {1, 0x30000}}); }},
      {"overlapping, destination below", [] { Fill(0x30000, 80, 3); Regs({{0, 64}}, {{0, 0x2FFF8}, {1, 0x30000}}); }},
      {"into the display", [] { Fill(0x30000, 256, 4); Regs({{0, 256}}, {{0, 0x20100}, {1, 0x30000}}); }},
      {"across the display's end", [] { Fill(0x30000, 64, 5); Regs({{0, 64}}, {{0, 0x27FE0}, {1, 0x30000}}); }},
      {"from the ROM", [] { Regs({{0, 32}}, {{0, 0x40000}, {1, 0x100}}); }},
      {"up to the RAM top", [] { Fill(0x30000, 64, 6); Regs({{0, 64}}, {{0, 0xC0000 - 64}, {1, 0x30000}}); }},
      {"odd source", [] { Regs({{0, 64}}, {{0, 0x40000}, {1, 0x30001}}); }, Case::kFaults},
      {"odd destination", [] { Regs({{0, 64}}, {{0, 0x40001}, {1, 0x30000}}); }, Case::kFaults},
  };
  // Moving 64 bytes up advances both pointers by 0x40. The charge is 16 longs at 3 each, divided
  // by 4: 12.
  auto natives = Compare(moves, up, {up + 6});
  EXPECT_EQ(natives[0].budgetUsed, 64 / 4 * 3 / 4);
  EXPECT_EQ(natives[0].pc, up + 6);
  EXPECT_EQ(natives[0].a[0], 0x40040u);
  EXPECT_EQ(natives[0].a[1], 0x30040u);

  std::vector<Case> downward = {
      {"64 bytes down in RAM", [] { Fill(0x30000, 64, 1); Regs({{0, 64}}, {{0, 0x40040}, {1, 0x30040}}); }},
      {"overlapping, destination below", [] { Fill(0x30000, 80, 2); Regs({{0, 64}}, {{0, 0x30038}, {1, 0x30040}}); }},
      {"overlapping, destination above", [] { Fill(0x30000, 80, 3); Regs({{0, 64}}, {{0, 0x30048}, {1, 0x30040}}); }},
      {"into the display", [] { Fill(0x30000, 128, 4); Regs({{0, 128}}, {{0, 0x28040}, {1, 0x30080}}); }},
      {"odd source", [] { Regs({{0, 64}}, {{0, 0x40040}, {1, 0x30041}}); }, Case::kFaults},
  };
  // The downward move starts from the top ends of both areas.
  Compare(downward, down, {down + 6});

  // D0 is a byte count. The cases cover a count that is not a multiple of 4, zero and negative
  // counts, and a clear over the display.
  std::vector<Case> clears = {
      {"64 bytes", [] { Fill(0x40000, 80, 1); Regs({{0, 64}}, {{0, 0x40000}}); }},
      {"a count that is not a multiple of 4", [] { Fill(0x40000, 80, 2); Regs({{0, 10}}, {{0, 0x40000}}); }},
      {"a count of 0 clears one long", [] { Fill(0x40000, 80, 3); Regs({{0, 0}}, {{0, 0x40000}}); }},
      {"a negative count", [] { Fill(0x40000, 80, 4); Regs({{0, 0xFFFFFFF0}}, {{0, 0x40000}}); }},
      {"the display", [] { Fill(0x20000, 0x9000, 5); Regs({{0, 0x8800}}, {{0, 0x20000}}); }},
      {"odd address: address error on the read", [] { Regs({{0, 64}}, {{0, 0x40001}}); }, Case::kFaults},
  };
  natives = Compare(clears, clear, {clear + 6});
  // Clearing 64 bytes costs 12, the same as moving 64 bytes.
  EXPECT_EQ(natives[0].budgetUsed, 12);
}

// A count that is not a multiple of 4 would run the ROM's BNE loop through all of memory; the
// handler stops once the count is used up.
TEST_F(RomRoutineTest, BlockMoveWithABadCountEnds) {
  // Only the native run is made: the ROM's loop would not end.
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  const uint32_t up = SiteOf(1);
  // D0 = 10 counts down by 4 per long: 10 → 6 → 2 → −2. The handler stops there after three longs.
  Outcome native = Run(Mode::Native, up, [] { Regs({{0, 10}}, {{0, 0x40000}, {1, 0x30000}}); }, {up + 6});
  EXPECT_EQ(native.steps, 1);
  EXPECT_EQ(native.d[0], static_cast<uint32_t>(-2));
  // Three longs moved: 0x40000 + 12 = 0x4000C.
  EXPECT_EQ(native.a[0], 0x4000Cu);
}

// Each routine's host call word is placed in RAM at 0x30000, which is not a registered site. Every
// run must end at the illegal-instruction handler.
TEST_F(RomRoutineTest, RoutinesRunOnlyWhereTheyWerePatched) {
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  const uint32_t illegal = LoadBig32(patched_.data() + 4 * kVectorIllegal);
  for (int routine : {1, 3, 9}) {  // 3: not patched in this ROM at all
    Outcome out = Run(Mode::Native, 0x30000, [routine] { StoreBig16(Bus.Base + 0x30000, HostCallRomRoutine(routine)); }, {});
    EXPECT_EQ(out.pc, illegal) << routine;
  }
}

// Routine 2. The run stops at site + 0x20 when a name is found and at site + 0x54 when none is.
TEST_F(RomRoutineTest, NameTableSearchMatchesTheRom) {
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  const uint32_t site = SiteOf(2);
  // Name table entries (8 bytes: a long that is 0 for a free entry, a word offset of the name
  // in the name list) from A6 + 0x100; names (length byte, characters) from A6 + 0x400.
  auto table = [](uint32_t start, uint32_t end, uint32_t wanted) {
    // A6 + 0x1C holds the end of the table, and A6 + 0x20 the name list's offset. The declined
    // cases below set that offset to 0 or past the RAM top.
    WriteLong(kA6 + 0x1C, end);
    WriteLong(kA6 + 0x20, 0x400);
    const char* names[] = {"\x01x", "\x03" "abc", "\x02no", "\x04" "beta", "\x03" "bcd"};
    uint32_t offset = 0;
    for (int i = 0; i < 5; ++i) {
      for (int k = 0; k <= names[i][0]; ++k) WriteByte(kA6 + 0x400 + offset + k, static_cast<uint8_t>(names[i][k]));
      const uint32_t entry = kA6 + 0x100 + 16 * i;
      // The word write at +2 replaces the long's low word, leaving 0x0200 above the name's offset.
      WriteLong(entry, 0x02000000 + i);
      WriteWord(entry + 2, offset);
      WriteLong(entry + 8, 0);  // a free entry between each
      offset += 1 + names[i][0];
    }
    // D5 and A4 hold arbitrary values, so any change the routine makes to them shows up in the
    // comparison.
    Regs({{2, wanted}, {5, 0x12345678}}, {{2, start}, {4, 0x77}, {6, kA6}});
  };
  // D2 holds the length byte wanted: the ROM compares the names' characters after this.
  std::vector<Case> cases = {
      {"found after free entries", [&] { table(0x100, 0x150, 4); }},
      {"first entry", [&] { table(0x100, 0x150, 1); }},
      {"not there", [&] { table(0x100, 0x150, 9); }},
      {"empty range", [&] { table(0x150, 0x150, 3); }},
      {"start past the end", [&] { table(0x158, 0x150, 3); }},
      {"odd start: declined", [&] { table(0x101, 0x150, 3); }, Case::kDeclined},
      {"name list offset 0: declined", [&] { table(0x100, 0x150, 3); WriteLong(kA6 + 0x20, 0); }, Case::kDeclined},
      {"name list beyond the RAM top: declined", [&] { table(0x100, 0x150, 3); WriteLong(kA6 + 0x20, 0x90000); },
       Case::kDeclined},
  };
  const auto natives = Compare(cases, site, {site + 0x20, site + 0x54});
  EXPECT_EQ(natives[0].pc, site + 0x20);
  // The fourth used entry is at 0x100 + 16·3 = 0x130.
  EXPECT_EQ(natives[0].a[2], 0x130u);
  EXPECT_EQ(natives[2].pc, site + 0x54);
  // Charged: 5 used entries that did not match (11 each) and 5 free ones (6 each), over 4.
  EXPECT_EQ(natives[2].budgetUsed, (5 * 11 + 5 * 6) / 4);
}

// Routine 6 scans the channel table for pending I/O, and routine 7 retries it. The scan stops at
// find + 0x2E.
TEST_F(RomRoutineTest, SchedulerScanAndRetryMatchTheRom) {
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  const uint32_t find = SiteOf(6), retry = SiteOf(7);
  // Channel table of 6 entries at 0x31000; channel blocks at 0x32000 + 0x100 * i.
  auto channels = [](uint32_t last, std::vector<int> pending, std::vector<int> closed) {
    // A6 + 0x78 holds the table base, and A6 + 0x74 the entry examined last, where the scan starts
    // from.
    WriteWord(kA6 + 0x72, 5);  // the last entry's index
    WriteLong(kA6 + 0x78, 0x31000);
    WriteLong(kA6 + 0x74, 0x31000 + 4 * last);
    for (uint32_t i = 0; i < 6; ++i) WriteLong(0x31000 + 4 * i, 0x32000 + 0x100 * i);
    // A closed entry has 0xFF as its top byte, and a pending channel has 0x80 at block + 0x12.
    for (int i : closed) WriteByte(0x31000 + 4 * i, 0xFF);
    for (int i : pending) WriteByte(0x32000 + 0x100 * i + 0x12, 0x80);
    Regs({{4, 0xAABBCC00}}, {{0, 0x12345}, {6, kA6}});
  };
  std::vector<Case> scans = {
      {"the next one pending", [&] { channels(1, {3}, {}); }},
      {"round the end of the table", [&] { channels(4, {0}, {}); }},
      {"closed entries skipped", [&] { channels(0, {2, 4}, {2}); }},
      {"only the start pending: examined last", [&] { channels(3, {3}, {}); }},
      {"nothing pending", [&] { channels(2, {}, {1}); }},
  };
  Compare(scans, find, {find + 0x2E});

  const uint32_t driver = 0x2E000;
  // Channel block at 0x32000 waiting for job 2 (tag 7); job table at 0x33000; job headers at
  // 0x34000 + 0x100 * n; the channel's driver linkage at 0x35018, its entry at 0x2E000.
  auto job = [&](uint32_t id, uint32_t headerTag, bool removed, uint32_t d4) {
    WriteLong(kA6 + 0x68, 0x33000);
    WriteLong(0x32000 + 0x14, id);
    WriteByte(0x32000 + 0x12, 0x80);
    WriteByte(0x32000 + 0x13, 0x45);
    WriteLong(0x32000 + 4, 0x35018);
    WriteLong(0x35018 + 4, driver);
    for (uint32_t n = 0; n < 4; ++n) {
      const uint32_t header = 0x34000 + 0x100 * n;
      WriteLong(0x33000 + 4 * n, header);
      WriteWord(header + 0x10, headerTag);
      // Every header gets different words from +0x20 onward, so anything copied from the wrong
      // job's header would show in the registers or RAM.
      for (uint32_t k = 0; k < 0x60; k += 4) WriteLong(header + 0x20 + k, 0x01010101 * (n + 1) + k);
    }
    if (removed) WriteByte(0x33000 + 8, 0x80);
    Regs({{4, d4}}, {{0, 0x32000}, {1, 0x31008}, {6, kA6}});
  };
  std::vector<Case> retries = {
      {"job waiting, first retry", [&] { job(0x00070002, 7, false, 0xFF); }},
      {"job waiting, base added", [&] { job(0x00070002, 7, false, 0x10); }},
      {"job gone", [&] { job(0x00070002, 7, true, 0xFF); }},
      {"a stale job ID", [&] { job(0x00060002, 7, false, 0xFF); }},
  };
  // The retry run stops on reaching the channel's driver entry.
  Compare(retries, retry, {driver});
}

// Routine 9 skips one token and routine 10 scans to a statement's end. No extra stops are given,
// so runs end at the return address or a fault handler.
TEST_F(RomRoutineTest, TokenSkipAndStatementScanMatchTheRom) {
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  const uint32_t skip = SiteOf(9), scan = SiteOf(10);
  // Tokenised SuperBASIC at A6 + 0x200: words of tokens as the interpreter stores them.
  auto line = [](std::vector<uint16_t> words, uint32_t a4 = 0x200) {
    for (size_t i = 0; i < words.size(); ++i) WriteWord(kA6 + 0x200 + 2 * i, words[i]);
    Regs({{0, 0x11111111}, {1, 0x22222222}}, {{4, a4}, {6, kA6}});
  };
  std::vector<Case> skips = {
      {"a space token", [&] { line({0x8001, 0x8102}); }},
      {"a keyword", [&] { line({0x8105, 0x8D00}); }},
      {"a string with its length", [&] { line({0x8B22, 0x0005, 0x6162, 0x6364, 0x6500, 0x8402}); }},
      {"a floating-point number", [&] { line({0xF801, 0x4000, 0x0000, 0x8402}); }},
      {"a line number", [&] { line({0x8D00, 0x0064, 0x8402}); }},
      {"end of data", [&] { line({0x0000, 0x1234}); }},
      {"a byte below 0x80", [&] { line({0x4142, 0x4344, 0x4546, 0x4748}); }},
      {"an odd position", [&] { line({0x8001, 0x8102, 0x8D00}, 0x201); }, Case::kDeclined},
  };
  Compare(skips, skip, {});
  std::vector<Case> scans = {
      {"to a colon", [&] { line({0x8105, 0x8001, 0x8B22, 0x0003, 0x6162, 0x6300, 0x8402}); }},
      {"to the end of the line", [&] { line({0x8105, 0xF801, 0x4000, 0x0000, 0x840A}); }},
      {"to THEN", [&] { line({0x8D00, 0x0010, 0x811C}); }},
      {"to ELSE", [&] { line({0x8114}); }},
      {"at once", [&] { line({0x840A}); }},
  };
  Compare(scans, scan, {});
}

// Floating point: exponent word (0x800 for 2^0 with the mantissa normalised to 0.5-1) and a
// 32-bit two's complement mantissa.
struct Float {
  uint16_t exponent;
  uint32_t mantissa;
};

TEST_F(RomRoutineTest, FloatingPointAdditionMatchesTheRom) {
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  const uint32_t site = SiteOf(11);
  auto add = [](Float first, Float second) {
    return [=] {
      WriteWord(kA6 + 0x300, first.exponent);
      WriteLong(kA6 + 0x302, first.mantissa);
      WriteWord(kA6 + 0x306, second.exponent);
      WriteLong(kA6 + 0x308, second.mantissa);
      Regs({{1, 0x11}, {2, 0x22}, {3, 0x33}}, {{1, 0x300}, {6, kA6}});
    };
  };
  std::vector<Case> cases = {
      {"1 + 1", add({0x801, 0x40000000}, {0x801, 0x40000000})},
      {"1 + -1", add({0x801, 0x40000000}, {0x801, 0xC0000000})},
      {"0 + 0", add({0, 0}, {0, 0})},
      {"3 + 0.25", add({0x802, 0x60000000}, {0x7FF, 0x40000000})},
      {"tiny + 1", add({0x7C0, 0x40000000}, {0x801, 0x40000000})},
      {"1 + tiny", add({0x801, 0x40000000}, {0x7C0, 0x40000000})},
      {"exponent overflow", add({0xFFF, 0x7FFFFFFF}, {0xFFF, 0x7FFFFFFF})},
      {"towards exponent 0", add({0x002, 0x40000001}, {0x002, 0xC0000000})},
      {"rounding by one place", add({0x801, 0x40000001}, {0x802, 0x40000000})},
  };
  // The fixed seed repeats the same 300 cases every run. Exponents stay within 0x7E0..0x81F, so
  // most pairs overlap when aligned.
  std::mt19937 random(1961);
  for (int i = 0; i < 300; ++i) {
    const uint16_t e1 = static_cast<uint16_t>(0x7E0 + random() % 64), e2 = static_cast<uint16_t>(0x7E0 + random() % 64);
    uint32_t m1 = static_cast<uint32_t>(random()), m2 = static_cast<uint32_t>(random());
    if (i % 3 == 0) m1 = (m1 >> 1) | 0x40000000;  // normalised positive
    // Every fifth second operand is the complement of a normalised positive mantissa, which makes
    // it negative.
    if (i % 5 == 0) m2 = ~((m2 >> 1) | 0x40000000);
    cases.push_back({"random " + std::to_string(i), add({e1, m1}, {e2, m2})});
  }
  const auto natives = Compare(cases, site, {});
  // 1 + 1 = 2 is stored as 0x802/0x40000000 at A6 + 0x306. The RAM image starts at 0x20000, hence
  // the offset subtracted.
  EXPECT_EQ(LoadBig16(natives[0].ram.data() + kA6 + 0x306 - 0x20000), 0x802);
  EXPECT_EQ(LoadBig32(natives[0].ram.data() + kA6 + 0x308 - 0x20000), 0x40000000u);
  // The overflow case is index 6. It leaves −18 in D0 and Z clear.
  EXPECT_EQ(natives[6].d[0], static_cast<uint32_t>(-18));
  EXPECT_FALSE(natives[6].z);
}

// Routines 8 (fill), 13 (string copy) and 14 (statement scan) run on both Minerva ROMs. The skip
// inside the loop ends the whole test, even after the first ROM has passed.
TEST_F(RomRoutineTest, MinervaFillStringCopyAndStatementScanMatchTheRom) {
  for (const char* rom : {"minerva198a1.rom", "minerva198j4.rom"}) {
    SCOPED_TRACE(rom);
    if (!LoadRom(rom)) GTEST_SKIP() << "no Minerva ROM";
    const uint32_t fill = SiteOf(8), copy = SiteOf(13), scan = SiteOf(14);
    // D0's low word is the long count minus 1, and D6 is the value filled in. 0xFFFF0000 fills one
    // long, and 0x1FFF fills 8192 longs, which is 32 KB of display.
    std::vector<Case> fills = {
        {"4 longs", [] { Regs({{0, 3}, {6, 0x89ABCDEF}}, {{1, 0x40000}}); }},
        {"one long", [] { Regs({{0, 0xFFFF0000}, {6, 0}}, {{1, 0x40000}}); }},
        {"65536 longs", [] { Regs({{0, 0xFFFF}, {6, 0x80000000}}, {{1, 0x40000}}); }},
        {"the display", [] { Regs({{0, 0x1FFF}, {6, 0x55AA55AA}}, {{1, 0x20000}}); }},
        {"odd address", [] { Regs({{0, 3}}, {{1, 0x40001}}); }, Case::kFaults},
    };
    Compare(fills, fill, {fill + 6});

    std::vector<Case> copies = {
        {"five characters and three spaces", [] { Fill(kA6 + 0x100, 16, 0x41);
           Regs({{0, 0x1235}, {1, 4}, {2, 3}}, {{0, 0x200}, {1, 0x100}, {6, kA6}}); }},
        {"one character, no spaces", [] { Fill(kA6 + 0x100, 16, 0x41);
           Regs({{0, 0x1234}, {1, 0xABCD0000}, {2, 0}}, {{0, 0x200}, {1, 0x100}, {6, kA6}}); }},
        {"into the display", [] { Fill(kA6 + 0x100, 16, 0x61);
           Regs({{0, 7}, {1, 9}, {2, 5}}, {{0, 0x20000 - kA6}, {1, 0x100}, {6, kA6}}); }},
    };
    Compare(copies, copy, {});

    auto line = [](std::vector<uint16_t> words) {
      for (size_t i = 0; i < words.size(); ++i) WriteWord(kA6 + 0x200 + 2 * i, words[i]);
      Regs({{0, 0x11111111}}, {{4, 0x200}, {6, kA6}});
    };
    std::vector<Case> scans = {
        {"to a colon", [&] { line({0x8105, 0x8001, 0x8B22, 0x0003, 0x6162, 0x6300, 0x8402}); }},
        {"to the end of the line", [&] { line({0x8105, 0xF801, 0x4000, 0x0000, 0x840A}); }},
        {"to THEN", [&] { line({0x8D00, 0x0010, 0x8114}); }},
        {"to ELSE", [&] { line({0x8A00, 0x0000, 0x811C}); }},
        {"past other separators", [&] { line({0x8401, 0x8104, 0x8E05, 0x8402}); }},
        {"a string at an odd position", [&] { line({0x008B, 0x0003, 0x6162, 0x6300, 0x840A}); CpuState.A[4] = 0x201; },
         Case::kDeclined},
    };
    Compare(scans, scan, {});
  }
}

// Minerva's memory move is in neither supplied Minerva ROM: its handler is checked alone.
TEST_F(RomRoutineTest, MinervaMoveMovesWithinRamAndDeclinesOtherwise) {
  // The site is registered by hand in RAM, with the host call at 0x30000 and a BLE after it. A
  // declined move stops at kSite + 2.
  if (!LoadRom("minerva198a1.rom")) GTEST_SKIP() << "no Minerva ROM";
  constexpr uint32_t kSite = 0x30000;
  AddHostCallSite(HostCallRomRoutine(12), kSite);
  struct MoveCase {
    const char* name;
    uint32_t length, to, from;
    bool moved;
  };
  const MoveCase cases[] = {
      {"nothing", 0, 0x40000, 0x41000, false},
      {"a block", 100, 0x40000, 0x41000, true},
      {"overlapping", 100, 0x41010, 0x41000, true},
      {"negative length", 0xFFFFFFF0, 0x40000, 0x41000, false},
      {"beyond the RAM top", 0x100, 0xBFF80, 0x41000, false},
  };
  for (const MoveCase& c : cases) {
    Outcome out = Run(Mode::Native, kSite, [&] {
      StoreBig16(Bus.Base + kSite, HostCallRomRoutine(12));
      StoreBig16(Bus.Base + kSite + 2, 0x6F3E);  // BLE, as in the ROM
      // The source is filled with seed 9, so the moved bytes must read (9 + 7i) & 0xFF. The
      // overlapping case still expects that original pattern.
      Fill(0x41000, 0x200, 9);
      Regs({{0, 0x5555}, {1, c.length}}, {{0, c.to}, {1, c.from}});
    }, {kSite + 2});
    // A zero length moves nothing yet still returns like a completed move: D0 is 0 and Z is set.
    if (c.length == 0 || c.moved) {
      EXPECT_EQ(out.pc, kReturn) << c.name;
      EXPECT_EQ(out.d[0], 0u) << c.name;
      EXPECT_TRUE(out.z) << c.name;
    } else {
      // Negative length and 0xBFF80 + 0x100 = 0xC0080, past the 0xC0000 RAM top, both leave D0
      // holding the length for the ROM's code.
      EXPECT_EQ(out.pc, kSite + 2) << c.name << ": the ROM's code goes on";
      EXPECT_EQ(out.d[0], c.length) << c.name;
    }
    if (c.moved) {
      std::vector<uint8_t> expected(c.length);
      for (uint32_t i = 0; i < c.length; ++i) expected[i] = static_cast<uint8_t>((9 + i * 7) & 0xFF);
      EXPECT_EQ(0, std::memcmp(out.ram.data() + c.to - 0x20000, expected.data(), c.length)) << c.name;
    }
  }
}

// The name search by name is in none of the supplied ROMs either: a table of the cases its
// description gives.
TEST_F(RomRoutineTest, NameSearchByNameFindsNamesIgnoringCase) {
  // Routine 3, registered by hand at 0x2E000. The run stops at +0x1E when the name is found and at
  // +0x2E when it is not.
  if (!LoadRom("js.rom")) GTEST_SKIP() << "no JS ROM";
  constexpr uint32_t kSite = 0x2E000;
  AddHostCallSite(HostCallRomRoutine(3), kSite);
  // Entries at 0x31000, names at 0x32000; the name wanted at 0x33000.
  auto setup = [&](const char* wanted, uint32_t d5) {
    return [=] {
      StoreBig16(Bus.Base + kSite, HostCallRomRoutine(3));
      // The names lie at offsets 0, 4 and 9. Each 16-byte entry's long holds 0x0001 above its
      // name's offset.
      const char* names[] = {"\x03" "FOO", "\x04" "Beta", "\x04" "beth"};
      uint32_t offset = 0;
      for (int i = 0; i < 3; ++i) {
        for (int k = 0; k <= names[i][0]; ++k) WriteByte(0x32000 + offset + k, static_cast<uint8_t>(names[i][k]));
        WriteLong(0x31000 + 16 * i, 0x00010000 | offset);
        offset += 1 + names[i][0];
      }
      for (size_t k = 0; wanted[k]; ++k) WriteByte(0x33000 + k, static_cast<uint8_t>(wanted[k]));
      // D1 is the wanted length minus 1, A5 = 0x31030 is the end of the entries, and D3 is the
      // case mask.
      Regs({{1, static_cast<uint32_t>(std::strlen(wanted) - 1)}, {3, 0xDF}, {5, d5}},
           {{0, 0x32000}, {2, 0x31000}, {3, 0x33000}, {5, 0x31030}, {6, 0x30000}});
    };
  };
  // "BETH" matches "beth" rather than "Beta", so A2 stops at the third entry and D0 holds its
  // long, 0x00010009.
  Outcome found = Run(Mode::Native, kSite, setup("BETH", 4), {kSite + 0x1E, kSite + 0x2E});
  EXPECT_EQ(found.pc, kSite + 0x1E);
  EXPECT_EQ(found.a[2], 0x31020u);
  EXPECT_EQ(found.a[1], 0x33004u);
  // A4 ends past "beth": 0x32000 + 9 + 1 + 4. A1 ends past the four wanted characters at 0x33004.
  EXPECT_EQ(found.a[4], 0x32000u + 4 + 5 + 1 + 4);
  EXPECT_EQ(found.d[0], 0x00010009u);
  Outcome missing = Run(Mode::Native, kSite, setup("BETS", 4), {kSite + 0x1E, kSite + 0x2E});
  // With no match, A2 reaches the end of the entries, 0x31030.
  EXPECT_EQ(missing.pc, kSite + 0x2E);
  EXPECT_EQ(missing.a[2], 0x31030u);
  // With D3 = 0xFF the handler declines, and the ROM's own code continues at kSite + 2.
  Outcome wrongMask = Run(Mode::Native, kSite, [&] { setup("BETH", 4)(); CpuState.D[3] = 0xFF; }, {kSite + 2});
  EXPECT_EQ(wrongMask.pc, kSite + 2) << "declined: the ROM's CMPA runs";
}

}  // namespace
}  // namespace tarvel
