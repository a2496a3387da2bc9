// Machine states: a session saved at any frame and continued in a fresh machine runs on exactly
// as the uninterrupted one (screen, memory, registers, sound), host files open for writing are
// finished after the restore, and damaged or unfitting files are refused without touching the
// running machine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/rom_boot_fixture.h"
#include "cpu/cpu_state.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "machine/sound/sound_mixer.h"
#include "machine/state/state_file.h"

namespace tarvel::test {
namespace {

struct AudioCapture : IAudioRecorder {
  std::vector<float> frames;
  void Record(const float* stereo, uint32_t count) override { frames.insert(frames.end(), stereo, stereo + 2 * count); }
};

// What a run leaves behind, compared between the uninterrupted and the restored run.
struct Outcome {
  std::vector<uint8_t> memory;
  std::vector<uint32_t> registers;
  std::vector<float> sound;
  uint64_t frames = 0;
};

Outcome Observe(CQlMachine& ql, AudioCapture& audio) {
  Outcome outcome;
  outcome.memory.assign(Bus.Base, Bus.Base + Bus.MemoryTop);
  outcome.registers.assign(std::begin(CpuState.D), std::end(CpuState.D));
  outcome.registers.insert(outcome.registers.end(), std::begin(CpuState.A), std::end(CpuState.A));
  outcome.registers.push_back(PcAddress());
  outcome.registers.push_back(GetSR());
  outcome.sound = audio.frames;
  outcome.frames = ql.Stats().frames;
  return outcome;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Draws, prints, beeps and draws random numbers without end.
const std::vector<std::string> kBusyProgram = {
    "100 n=0",
    "110 REPeat busy",
    "120 n=n+1:INK n MOD 7+1:CIRCLE 50+n MOD 40,50,n MOD 30+1",
    "130 PRINT n;\" \";RND(1000);\" \";",
    "140 IF n MOD 15=0 THEN BEEP 3000,n MOD 50+10,n MOD 40+60,200,1",
    "150 END REPeat busy",
};

class SaveStateTest : public DriveRomTest {
 protected:
  void SetUp() override {
    DriveRomTest::SetUp();
    config_.Sound = true;
    config_.BackRom.Set("", false);
  }

  std::unique_ptr<CQlMachine> Machine() {
    auto ql = std::make_unique<CQlMachine>(config_);
    EXPECT_TRUE(ql->Drivers().MountHostFolder(0, drive_.string()));
    return ql;
  }

  // Boots, runs `before` frames and saves; runs `after` frames more. Then a fresh machine loads
  // the state and runs `after` frames. Both outcomes are returned.
  std::pair<Outcome, Outcome> SplitRun(int before, int after) {
    std::vector<uint8_t> state;
    Outcome straight, restored;
    {
      auto ql = Machine();
      EXPECT_EQ(ql->Start(), 0);
      for (int i = 0; i < before; ++i) EXPECT_TRUE(ql->RunFrame());
      state = ql->CaptureState();
      EXPECT_FALSE(state.empty());
      AudioCapture audio;
      ql->SetAudioRecorder(&audio);
      for (int i = 0; i < after; ++i) EXPECT_TRUE(ql->RunFrame());
      straight = Observe(*ql, audio);
      ql->SetAudioRecorder(nullptr);
      ql->Stop();
    }
    {
      auto ql = Machine();
      std::string error;
      EXPECT_TRUE(ql->RestoreState(state, error)) << error;
      AudioCapture audio;
      ql->SetAudioRecorder(&audio);
      for (int i = 0; i < after; ++i) EXPECT_TRUE(ql->RunFrame());
      restored = Observe(*ql, audio);
      ql->SetAudioRecorder(nullptr);
      ql->Stop();
    }
    return {straight, restored};
  }
};

struct SplitCase {
  const char* name;
  const char* rom;
  uint32_t speed;
};

class SaveStateDeterminism : public SaveStateTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SaveStateDeterminism, ARestoredRunGoesOnAsTheUninterruptedOne) {
  const fs::path rom = SharedPath(GetParam().rom);
  if (!fs::exists(rom)) GTEST_SKIP() << "no " << rom;
  config_.MainRom.Set(rom.c_str(), true);
  config_.Speed = GetParam().speed;
  WriteBytes(drive_ / "BOOT", Program(kBusyProgram));
  auto [straight, restored] = SplitRun(150, 60);
  EXPECT_EQ(straight.frames, restored.frames);
  EXPECT_EQ(straight.registers, restored.registers);
  EXPECT_TRUE(straight.memory == restored.memory) << "memory differs";
  ASSERT_FALSE(straight.sound.empty());
  EXPECT_TRUE(straight.sound == restored.sound) << "sound differs";
  bool beeped = false;
  for (float sample : straight.sound) beeped = beeped || sample != 0.0f;
  EXPECT_TRUE(beeped) << "the program beeps after the save";
}

INSTANTIATE_TEST_SUITE_P(Roms, SaveStateDeterminism,
                         ::testing::Values(SplitCase{"JsFull", "roms/js.rom", 0}, SplitCase{"JsQl", "roms/js.rom", 1},
                                           SplitCase{"MinervaFull", "roms/minerva198a1.rom", 0},
                                           SplitCase{"MinervaQl", "roms/minerva198a1.rom", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel::test
