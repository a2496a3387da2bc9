// Typing into real ROMs through the keyboard input: key scripts become host key events, the
// keyboard turns them into key queue entries, and QDOS takes them as it would from the IPC.
// JS shows the reviewed prompt screen after "PRINT 6*7"; a line with shifted characters,
// digits and punctuation leaves the same screen as the same line sent as ready characters at
// the same moments, on JS and on Minerva (whose translation takes the host words its own way).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "config/config.h"
#include "cpu/memory.h"
#include "machine/booted_machine_fixture.h"
#include "machine/input/key_script.h"
#include "machine/input/keyboard.h"
#include "machine/machine_flags.h"
#include "machine/display/png_reader.h"
#include "machine/ql_machine.h"
#include "machine/display/screenshot.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

using test::ReadPng;

// The keyboard's view of a running machine, for a test that feeds the machine's key queue.
struct RunningMachine : IKeyboardMachine {
  bool minerva = false;
  bool Minerva() const override { return minerva; }
  bool SessionRunning() const override { return true; }
  bool Paused() const override { return false; }
  uint8_t PeekByte(uint32_t address) const override {
    return Bus.Base != nullptr && address < Bus.MemoryTop ? Bus.Base[address] : 0;
  }
  void RequestNonMaskableInterrupt() override {}
};

class KeyboardRomTest : public test::BootedMachineTest {
 protected:
  // Boots the ROM to its prompt, then types the script through the keyboard and runs until the
  // QL waits for keys again after the last one. With a reference text, each key the keyboard
  // queues is sent instead as the next character of the reference, ready-made (key code 3 with
  // the character, ENTER for a line feed): the same timing, without the keyboard's translation.
  DisplayBuffer Run(const std::string& rom, const std::string& script, const std::string* reference,
                    bool minerva = false) {
    config_.MainRom.Set(rom.c_str(), true);
    CQlMachine ql(config_);
    EXPECT_EQ(ql.Start(), 0);
    RunningMachine machine;
    machine.minerva = minerva;
    CUsLayout layout;
    CQlKeyboard keyboard(machine, layout);
    std::string error;
    auto parsed = ParseKeyScript(script, layout, error);
    EXPECT_TRUE(parsed.has_value()) << error;
    CKeyTypist typist(keyboard, parsed ? std::move(*parsed) : KeyScript{});
    for (int frame = 0; frame < 100 && ql.Stats().firstInputWaitFrame == 0; ++frame) {
      if (!ql.RunFrame()) {
        ADD_FAILURE() << "session ended at frame " << frame;
        break;
      }
    }
    EXPECT_NE(ql.Stats().firstInputWaitFrame, 0u) << "no prompt within 100 frames";
    size_t next = 0;
    RunUntilInputWait(ql, 3000, [&] {
      typist.Advance(ql.Stats().frames * 20);
      while (keyboard.KeysWaiting() > 0) {
        IpcKeyEntry key = keyboard.TakeKey();
        if (reference != nullptr) {
          const char c = next < reference->size() ? (*reference)[next] : '\n';
          ++next;
          key = c == '\n' ? IpcKeyEntry{0, kQlKeyEnter, 0} : IpcKeyEntry{0, 3, static_cast<uint8_t>(c)};
        }
        ql.Keys().Push(key);
      }
      return !typist.Finished() || ql.Keys().Waiting() > 0;
    });
    if (reference != nullptr) {
      EXPECT_EQ(next, reference->size()) << "one key per character";
    }
    EXPECT_EQ(messages_.ExceptionReports(), 0);
    const DisplayBuffer screen = Screen(ql);
    ql.Stop();
    return screen;
  }

};

int Differences(const DisplayBuffer& a, const DisplayBuffer& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int different = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) different += a.pixels[i] != b.pixels[i];
  return different;
}

TEST_F(KeyboardRomTest, TypedPrintShowsFortyTwo) {
  const std::filesystem::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  DisplayBuffer golden;
  ASSERT_EQ(ReadPng(test::ReadBytes(test::GoldenPath("boot_js_prompt.png")), golden), "");
  const DisplayBuffer screen = Run(rom.string(), "PRINT 6*7{ENTER}", nullptr);
  EXPECT_EQ(Differences(screen, golden), 0) << "the screen differs from boot_js_prompt.png";
}

TEST_F(KeyboardRomTest, ShiftedCharactersDigitsAndPunctuationArriveAsTyped) {
  // Lower-case keywords too: SuperBASIC shows them as typed before it tokenises the line.
  const std::string line = "print \"Ab(1)+[2]=3; x$<>y# @~_|{},.:/?!%&'^\"\n";
  std::string script;
  for (char c : line) script += c == '{' ? "{LBRACE}" : c == '}' ? "{RBRACE}" : std::string(1, c);
  struct Case {
    const char* rom;
    bool minerva;
  };
  for (const Case& c : {Case{"roms/js.rom", false}, Case{"roms/minerva198a1.rom", true}}) {
    SCOPED_TRACE(c.rom);
    const std::filesystem::path rom = test::SharedPath(c.rom);
    TARVEL_REQUIRE_MATERIAL(rom);
    const DisplayBuffer typed = Run(rom.string(), script, nullptr, c.minerva);
    const DisplayBuffer ready = Run(rom.string(), script, &line, c.minerva);
    EXPECT_EQ(Differences(typed, ready), 0);
  }
}

}  // namespace
}  // namespace tarvel
