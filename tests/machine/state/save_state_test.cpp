// Machine states: a session saved at any frame and continued in a fresh machine runs on exactly
// as the uninterrupted one (screen, memory, registers, sound), host files open for writing are
// finished after the restore, and damaged or unfitting files are refused without touching the
// running machine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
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

  // The JS ROM running the busy program for 100 frames.
  std::unique_ptr<CQlMachine> BusyJs() {
    config_.MainRom.Set(SharedPath("roms/js.rom").c_str(), true);
    WriteBytes(drive_ / "BOOT", Program(kBusyProgram));
    auto ql = Machine();
    EXPECT_EQ(ql->Start(), 0);
    for (int i = 0; i < 100 && ql->RunFrame(); ++i) {
    }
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

// A program writing a host file, one line per frame, saved half way: the restored machine
// finishes the file through the same channel. A file deleted before the restore gives the channel
// an error instead.
class SaveStateHostFile : public SaveStateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SaveStateHostFile, AFileOpenForWritingIsFinishedAfterTheRestore) {
  const bool deleted = GetParam();
  const fs::path rom = SharedPath("roms/js.rom");
  if (!fs::exists(rom)) GTEST_SKIP() << "no " << rom;
  config_.MainRom.Set(rom.c_str(), true);
  std::vector<std::string> program = {
      "100 OPEN_NEW #4,mdv1_out",
      "110 FOR i=1 TO 200:PRINT #4,\"line \";i:PAUSE 1",
      "120 CLOSE #4",
  };
  // Ends the run (RESPR: the JS ROM alone has no ALCHP).
  program.insert(program.end(), {
      "9000 a=RESPR(16)",
      "9010 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085",
      "9020 CALL a",
  });
  WriteBytes(drive_ / "BOOT", Program(program));
  std::string expected;
  for (int i = 1; i <= 200; ++i) expected += "line " + std::to_string(i) + "\n";

  std::vector<uint8_t> state;
  {
    auto ql = Machine();
    ASSERT_EQ(ql->Start(), 0);
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(ql->RunFrame());
    state = ql->CaptureState();
    ql->Stop();
  }
  const std::string partial = ReadText(drive_ / "out");
  ASSERT_GT(partial.size(), 0u) << "the program had begun writing";
  ASSERT_LT(partial.size(), expected.size()) << "and had not finished";
  if (deleted) fs::remove(drive_ / "out");

  auto ql = Machine();
  std::string error;
  ASSERT_TRUE(ql->RestoreState(state, error)) << error;
  for (int i = 0; i < 300 && ql->RunFrame(); ++i) {
  }
  const bool ended = ql->CloseRequested();
  ql->Stop();
  if (deleted) {
    EXPECT_FALSE(ended) << "the channel's error stops the program";
    EXPECT_FALSE(fs::exists(drive_ / "out")) << "a missing file is not created again";
  } else {
    EXPECT_TRUE(ended);
    EXPECT_EQ(ReadText(drive_ / "out"), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(File, SaveStateHostFile, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Deleted" : "Kept"); });

// A serial channel open when the state was saved comes back closed: the program's next PRINT to
// it fails with a QDOS error (the program stops there), and nothing else goes wrong.
TEST_F(SaveStateTest, ASerialChannelComesBackClosed) {
  const fs::path rom = SharedPath("roms/js.rom");
  if (!fs::exists(rom)) GTEST_SKIP() << "no " << rom;
  config_.MainRom.Set(rom.c_str(), true);
  config_.SerPort[0] = 0;
  config_.SerType[0] = 2;  // the emulated printer: no host device needed
  WriteBytes(drive_ / "BOOT", Program({
                                  "100 OPEN #5,ser1",
                                  "110 FOR i=1 TO 200:PRINT #5,\"x\";i:PAUSE 1",
                                  "120 CLOSE #5",
                                  "130 OPEN_NEW #4,mdv1_done:CLOSE #4",
                              }));
  std::vector<uint8_t> state;
  {
    auto ql = Machine();
    ASSERT_EQ(ql->Start(), 0);
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(ql->RunFrame());
    state = ql->CaptureState();
    // Uninterrupted, the program finishes.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(ql->RunFrame());
    ql->Stop();
    ASSERT_TRUE(fs::remove(drive_ / "done"));
  }
  auto ql = Machine();
  std::string error;
  ASSERT_TRUE(ql->RestoreState(state, error)) << error;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(ql->RunFrame());
  ql->Stop();
  EXPECT_FALSE(fs::exists(drive_ / "done")) << "the program stopped at the closed channel";
  EXPECT_EQ(messages_.ExceptionReports(), 0);
  EXPECT_EQ(Messages().find("Bad serial channel block"), std::string::npos) << Messages();
}

// Builds a state file around chunks as given (lengths as written in the chunk headers may lie).
std::vector<uint8_t> Reframe(const std::vector<uint8_t>& good, const std::vector<StateChunk>& chunks,
                             uint32_t lastLengthExtra = 0) {
  std::vector<uint8_t> body;
  auto put32 = [&body](uint32_t value) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (size_t i = 0; i < chunks.size(); ++i) {
    body.insert(body.end(), chunks[i].id.begin(), chunks[i].id.end());
    put32(chunks[i].version);
    put32(static_cast<uint32_t>(chunks[i].bytes.size()) + (i + 1 == chunks.size() ? lastLengthExtra : 0));
    body.insert(body.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
  }
  uLongf packedLength = compressBound(body.size());
  std::vector<uint8_t> packed(packedLength);
  EXPECT_EQ(compress2(packed.data(), &packedLength, body.data(), body.size(), 1), Z_OK);
  packed.resize(packedLength);
  std::vector<uint8_t> out(good.begin(), good.begin() + 32);
  for (uint32_t value : {static_cast<uint32_t>(body.size()), static_cast<uint32_t>(packed.size()), StateCrc(body)}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

struct BadFile {
  const char* name;
  std::function<void(std::vector<uint8_t>& bytes, std::vector<StateChunk>& chunks)> spoil;
  const char* message;
};

TEST_F(SaveStateTest, ABadFileIsRefusedAndTheRunningMachineStaysAsItWas) {
  if (!fs::exists(SharedPath("roms/js.rom"))) GTEST_SKIP() << "no js.rom";
  auto ql = BusyJs();
  ASSERT_TRUE(ql->Running());
  const std::vector<uint8_t> good = ql->CaptureState();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ql->RunFrame());
  const std::vector<uint8_t> running = ql->CaptureState();
  StateImage decoded;
  std::string error;
  ASSERT_TRUE(DecodeState(good, decoded, error)) << error;

  auto chunk = [](std::vector<StateChunk>& chunks, const char* id) -> StateChunk& {
    for (StateChunk& c : chunks) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << "no chunk " << id;
    return chunks.front();
  };
  const std::vector<BadFile> cases = {
      {"truncated", [](auto& bytes, auto&) { bytes.resize(bytes.size() / 2); }, "truncated"},
      {"header only", [](auto& bytes, auto&) { bytes.resize(20); }, "truncated"},
      {"wrong magic", [](auto& bytes, auto&) { bytes[0] = 'X'; }, "not a Tarvel state file"},
      {"future format", [](auto& bytes, auto&) { bytes[8] = 9; }, "newer version"},
      {"flipped byte", [](auto& bytes, auto&) { bytes[bytes.size() / 2] ^= 0x55; }, "damaged"},
      {"chunk larger than the file",
       [&good](auto& bytes, auto& chunks) { bytes = Reframe(good, chunks, 1000); }, "larger than the file"},
      {"future chunk version",
       [&](auto& bytes, auto& chunks) {
         chunk(chunks, "DISP").version = 7;
         bytes = Reframe(good, chunks);
       },
       "newer version"},
      {"chunk cut short inside",
       [&](auto& bytes, auto& chunks) {
         chunk(chunks, "ZX83").bytes.pop_back();
         bytes = Reframe(good, chunks);
       },
       "damaged"},
      {"another machine kind", [](auto& bytes, auto&) { bytes[12] = 1; }, "One Per Desk"},
      {"another memory size", [](auto& bytes, auto&) { bytes[17] ^= 0x10; }, "KB of memory"},
      {"other ROMs", [](auto& bytes, auto&) { bytes[28] ^= 1; }, "other ROMs"},
  };
  for (const BadFile& bad : cases) {
    SCOPED_TRACE(bad.name);
    std::vector<uint8_t> bytes = good;
    std::vector<StateChunk> chunks = decoded.chunks;
    bad.spoil(bytes, chunks);
    std::string message;
    EXPECT_FALSE(ql->RestoreState(bytes, message));
    EXPECT_NE(message.find(bad.message), std::string::npos) << message;
    ASSERT_TRUE(ql->Running());
    EXPECT_TRUE(ql->CaptureState() == running) << "the running machine changed";
  }
  // The same file unspoiled loads.
  EXPECT_TRUE(ql->RestoreState(good, error)) << error;
  ql->Stop();
}

// Damaged values inside the chunks (the file's CRC made to fit, as a crafted file would): every
// load either fails with a message or gives a machine that runs on without a host fault.
TEST_F(SaveStateTest, DamagedValuesNeverBreakTheHost) {
  if (!fs::exists(SharedPath("roms/js.rom"))) GTEST_SKIP() << "no js.rom";
  auto ql = BusyJs();
  ASSERT_TRUE(ql->Running());
  const std::vector<uint8_t> good = ql->CaptureState();
  StateImage decoded;
  std::string error;
  ASSERT_TRUE(DecodeState(good, decoded, error)) << error;
  std::minstd_rand random(20261213);
  int loaded = 0, refused = 0;
  for (size_t c = 0; c < decoded.chunks.size(); ++c) {
    if (decoded.chunks[c].id == "MEM ") continue;  // QL memory may hold anything
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<StateChunk> chunks = decoded.chunks;
      std::vector<uint8_t>& bytes = chunks[c].bytes;
      if (bytes.empty()) continue;
      for (int flips = 0; flips < 3; ++flips) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      SCOPED_TRACE(chunks[c].id);
      if (ql->RestoreState(Reframe(good, chunks), error)) {
        ++loaded;
        for (int i = 0; i < 5 && ql->RunFrame(); ++i) {
        }
        if (!ql->Running()) {
          ql->Stop();
          ASSERT_EQ(ql->Start(), 0);
        }
      } else {
        ++refused;
        EXPECT_FALSE(error.empty());
      }
    }
  }
  EXPECT_GT(loaded + refused, 40);
  // The emulated processor may halt on damaged registers, as a real one would; the host never
  // faults (its crash report ends "Stopping QL.").
  EXPECT_EQ(Messages().find("Stopping QL"), std::string::npos) << Messages();
  messages_.Clear();
  ql->Stop();
}

// A state needs the media it was saved with in the same slots (it never mounts anything
// itself), and a microdrive image changed after the save is not taken: the state would not match
// it.
TEST_F(SaveStateTest, TheSlotsMustHoldTheSavedMediaUnchanged) {
  const fs::path rom = SharedPath("roms/js.rom");
  const fs::path cartridge = SharedPath("media/mdv1.mdv");
  if (!fs::exists(rom) || !fs::exists(cartridge)) GTEST_SKIP() << "no material";
  config_.MainRom.Set(rom.c_str(), true);
  WriteBytes(drive_ / "BOOT", Program(kBusyProgram));
  const fs::path copy = root_ / "copy.mdv";
  fs::copy_file(cartridge, copy);
  std::vector<uint8_t> state;
  {
    auto ql = Machine();
    ASSERT_TRUE(ql->Drivers().ApplySlotLine(2, "MDV:" + copy.string()));
    ASSERT_EQ(ql->Start(), 0);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(ql->RunFrame());
    state = ql->CaptureState();
    ql->Stop();
  }
  std::string error;
  {
    auto ql = Machine();
    EXPECT_FALSE(ql->RestoreState(state, error));
    EXPECT_NE(error.find("in slot 2; it now holds nothing"), std::string::npos) << error;
    EXPECT_FALSE(ql->Running());
    ASSERT_TRUE(ql->Drivers().ApplySlotLine(2, "MDV:" + copy.string()));
    EXPECT_TRUE(ql->RestoreState(state, error)) << error;
    ql->Stop();
  }
  {
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1000);
    file.put('\x5A');
  }
  auto ql = Machine();
  ASSERT_TRUE(ql->Drivers().ApplySlotLine(2, "MDV:" + copy.string()));
  EXPECT_FALSE(ql->RestoreState(state, error));
  EXPECT_NE(error.find("has changed"), std::string::npos) << error;
  EXPECT_FALSE(ql->Running());
}

}  // namespace
}  // namespace tarvel::test
