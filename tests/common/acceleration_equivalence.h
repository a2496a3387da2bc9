#pragma once
// Acceleration against the ROM's own code: the same SuperBASIC program runs once with the
// accelerated console (and, when asked, the accelerated ROM routines) and once without, at the
// same speed, on the real ROMs; the screen, every console channel's definition block and what
// the program wrote must come out the same, and with `compareTables_` also the job table, the
// channel table and every other channel's block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/rom_boot_fixture.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "machine/accel/rom_routines.h"
#include "support/byte_order.h"

namespace tarvel::test {

// kEndRun with RESPR, which every ROM has, for the common heap block of the code.
inline const std::vector<std::string> kEndRunWithoutToolkit = {
    "9000 a=RESPR(16)",
    kEndRun[1],
    kEndRun[2],
};

// What a run leaves behind.
struct EquivalenceOutcome {
  std::vector<uint8_t> screen;    // 0x20000-0x27FFF
  std::vector<uint8_t> screen2;   // 0x28000-0x2FFFF (Minerva's second screen)
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> channels;  // console channel blocks
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> others;    // the other channels' blocks
  std::vector<uint32_t> jobTable, channelTable;
  std::string written;            // the program's own output file
  uint64_t served = 0;            // calls the console acceleration served
  int frames = 0;
  bool ended = false;
};

class AccelerationEquivalenceTest : public DriveRomTest {
 protected:
  void TearDown() override {
    SetRomRoutinesAccelerated(true);
    DriveRomTest::TearDown();
  }

  EquivalenceOutcome Run(const fs::path& rom, bool toolkit, bool accelerated, const std::string& program) {
    WriteBytes(drive_ / "BOOT", program);
    fs::remove(drive_ / "result");
    config_.AcceleratedGraphics = accelerated;
    if (routinesToo_) SetRomRoutinesAccelerated(accelerated);
    config_.MainRom.Set(rom.c_str(), true);
    if (toolkit) {
      config_.BackRom.Set(test::SharedPath("roms/tk232.rom").c_str(), true);
    } else {
      config_.BackRom.Set("", false);
    }
    EquivalenceOutcome out;
    CQlMachine ql(config_);
    ql.Console().SetTrapHandOver(trapHandOver_);
    EXPECT_TRUE(ql.Drivers().MountHostFolder(0, drive_.string()));
    EXPECT_EQ(ql.Start(), 0);
    int frame = 0;
    while (frame < frameLimit_ && ql.RunFrame()) ++frame;
    out.frames = frame;
    out.ended = ql.CloseRequested();
    out.screen.assign(Bus.Base + 0x20000, Bus.Base + 0x28000);
    out.screen2.assign(Bus.Base + 0x28000, Bus.Base + 0x30000);
    const uint32_t link = ql.Machine().ConsoleDriverLink;
    const uint32_t sys = SystemVariableBase();
    out.jobTable = Longs(sys + 0x68, sys + 0x6C);
    out.channelTable = Longs(sys + 0x78, sys + 0x7C);
    for (const uint32_t block : out.channelTable) {
      if ((block & 0x80000000u) || block < 0x20000 || block + 0x6A > Bus.RamTop) continue;
      if (LoadBig32(Bus.Base + block + 4) == link) {
        out.channels.emplace_back(block, std::vector<uint8_t>(Bus.Base + block, Bus.Base + block + 0x6A));
        continue;
      }
      const uint32_t length = LoadBig32(Bus.Base + block);
      if (length <= Bus.RamTop - block) {
        out.others.emplace_back(block, std::vector<uint8_t>(Bus.Base + block, Bus.Base + block + length));
      }
    }
    out.served = ql.Console().Served();
    if (std::getenv("TARVEL_KEEP_DRIVE")) {
      WriteScreenshot(ql.Display(), root_ / (accelerated ? "fast.png" : "rom.png"));
    }
    ql.Stop();
    std::ifstream in(drive_ / "result", std::ios::binary);
    out.written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
  }

  // Runs the program both ways and compares; returns the accelerated run.
  EquivalenceOutcome ExpectSame(const fs::path& rom, bool toolkit, const std::vector<std::string>& lines,
                                bool secondScreen) {
    std::vector<std::string> all = lines;
    all.insert(all.end(), kEndRunWithoutToolkit.begin(), kEndRunWithoutToolkit.end());
    const std::string program = Program(all);
    const EquivalenceOutcome rom_ = Run(rom, toolkit, false, program);
    const EquivalenceOutcome fast = Run(rom, toolkit, true, program);
    if (!rom_.ended) {
      ADD_FAILURE() << "the program did not end without acceleration within " << frameLimit_ << " frames\n"
                    << Messages();
      return fast;
    }
    if (!fast.ended) {
      ADD_FAILURE() << "the program did not end with acceleration\n" << Messages();
      return fast;
    }
    EXPECT_EQ(rom_.served, 0u);
    if (std::getenv("TARVEL_CONSOLE_VERBOSE")) {
      std::printf("frames: ROM %d, accelerated %d; served %llu; written %s\n", rom_.frames, fast.frames,
                  static_cast<unsigned long long>(fast.served), fast.written.c_str());
    }
    EXPECT_GT(fast.served, 0u);
    EXPECT_EQ(fast.written, rom_.written);
    ReportScreenDifference(fast.screen, rom_.screen, 0x20000);
    if (secondScreen) ReportScreenDifference(fast.screen2, rom_.screen2, 0x28000);
    ExpectSameBlocks(fast.channels, rom_.channels, "console channel block");
    if (compareTables_) {
      EXPECT_EQ(fast.jobTable, rom_.jobTable) << "the job tables differ";
      EXPECT_EQ(fast.channelTable, rom_.channelTable) << "the channel tables differ";
      ExpectSameBlocks(fast.others, rom_.others, "channel block");
    }
    return fast;
  }

  bool trapHandOver_ = true;
  // The ROM routines are switched with the console (otherwise they stay on in both runs).
  bool routinesToo_ = false;
  bool compareTables_ = false;
  int frameLimit_ = std::getenv("TARVEL_CONSOLE_FRAMES") ? std::atoi(std::getenv("TARVEL_CONSOLE_FRAMES")) : 3000;

 private:
  // The longs from the address in the system variable at `from` to the one at `to`.
  static std::vector<uint32_t> Longs(uint32_t from, uint32_t to) {
    std::vector<uint32_t> longs;
    const uint32_t first = LoadBig32(Bus.Base + from), last = LoadBig32(Bus.Base + to);
    for (uint32_t at = first; at < last && at + 4 <= Bus.RamTop && !(at & 1); at += 4) {
      longs.push_back(LoadBig32(Bus.Base + at));
    }
    return longs;
  }

  static void ExpectSameBlocks(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& fast,
                               const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& rom, const char* what) {
    ASSERT_EQ(fast.size(), rom.size()) << what << "s";
    for (size_t i = 0; i < fast.size(); ++i) {
      EXPECT_EQ(fast[i].first, rom[i].first);
      ASSERT_EQ(fast[i].second.size(), rom[i].second.size()) << what << " " << i;
      for (size_t k = 0; k < fast[i].second.size(); ++k) {
        EXPECT_EQ(fast[i].second[k], rom[i].second[k]) << what << " " << i << " at offset 0x" << std::hex << k;
      }
    }
  }

  static void ReportScreenDifference(const std::vector<uint8_t>& fast, const std::vector<uint8_t>& rom, uint32_t base) {
    int shown = 0, differing = 0;
    if (const char* dump = std::getenv("TARVEL_CONSOLE_DUMP")) {
      int from = 0, to = 0;
      std::sscanf(dump, "%d-%d", &from, &to);
      for (int r = from; r <= to && r < 256; ++r) {
        std::string a, b;
        char hex[4];
        for (int k = 0; k < 128; ++k) {
          std::snprintf(hex, sizeof hex, "%02X", fast[r * 128 + k]);
          a += hex;
          std::snprintf(hex, sizeof hex, "%02X", rom[r * 128 + k]);
          b += hex;
        }
        std::printf("row %3d fast %s\n        rom  %s\n", r, a.c_str(), b.c_str());
      }
    }
    for (size_t i = 0; i < fast.size(); ++i) {
      if (fast[i] == rom[i]) continue;
      ++differing;
      if (shown++ < 4) {
        ADD_FAILURE() << "screen byte 0x" << std::hex << base + i << " (row " << std::dec << i / 128 << ", unit "
                      << (i % 128) / 2 * 8 << ") accelerated 0x" << std::hex << int(fast[i]) << ", ROM 0x"
                      << int(rom[i]);
      }
    }
    std::string rows;
    for (int r = 0; r < 256; ++r) {
      int n = 0, first = -1, last = -1;
      for (int b = 0; b < 128; ++b) {
        if (fast[r * 128 + b] != rom[r * 128 + b]) {
          ++n;
          if (first < 0) first = b;
          last = b;
        }
      }
      if (n) rows += " r" + std::to_string(r) + ":" + std::to_string(first) + "-" + std::to_string(last);
    }
    EXPECT_EQ(differing, 0) << "screen bytes differ in rows" << rows;
  }
};

}  // namespace tarvel::test
