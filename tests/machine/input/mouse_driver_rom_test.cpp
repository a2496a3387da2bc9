// The mouse driver under Minerva: the driver's own 68000 code is put into memory that
// SuperBASIC reserved (RESPR) and run with CALL; its scheduler task installs it one pass after
// it finds channel 0, then polls on every pass; MacMouse checks its parameters before it makes
// the setting call. Minerva has no pointer environment: channel 0 is its own console, whose
// linkage must come through the polls untouched while the host mouse moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_host_pointer.h"
#include "common/shared_material.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "machine/booted_machine_fixture.h"
#include "machine/input/mouse_driver.h"
#include "machine/ql_machine.h"
#include "support/log.h"

namespace tarvel {
namespace {

class MouseDriverRomTest : public test::BootedMachineTest {
 protected:
  void Boot(CQlMachine& ql) {
    const std::string rom = test::SharedPath("roms/minerva198a1.rom");
    TARVEL_REQUIRE_MATERIAL(rom);
    config_.MainRom.Set(rom.c_str(), true);
    ASSERT_EQ(ql.Start(), 0);
    ql.Mouse().SetHostPointer(&pointer_);
    for (int frame = 0; frame < 1000 && ql.Stats().firstInputWaitFrame == 0; ++frame) ASSERT_TRUE(ql.RunFrame());
    ASSERT_NE(ql.Stats().firstInputWaitFrame, 0u);
    RunFrames(ql, 20);
  }

  void RunFrames(CQlMachine& ql, int frames) {
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(ql.RunFrame());
  }

  // Types a line and runs until the QL has acted on it and waits for keys again.
  void Type(CQlMachine& ql, const std::string& line) {
    std::string error;
    ASSERT_TRUE(ql.TypeScript(line + "{ENTER}", error)) << error;
    ASSERT_TRUE(RunUntilInputWait(ql)) << line;
  }

  // Reserves room with RESPR (the variable a holds its address), copies the driver there and
  // CALLs it. Returns the address.
  uint32_t LoadDriver(CQlMachine& ql) {
    Type(ql, "a=RESPR(512)");
    const uint32_t address = ReadLong(SystemVariableBase() + 0x1C);  // SV_RESPR
    const auto code = MouseDriverCode();
    EXPECT_LE(code.size(), 400u);
    for (size_t i = 0; i < code.size(); ++i) WriteByte(address + static_cast<uint32_t>(i), code[i]);
    Type(ql, "CALL a");
    return address;
  }

  test::FakeHostPointer pointer_;
};

TEST_F(MouseDriverRomTest, InstallsFromChannel0AndPollsWithoutTouchingTheConsole) {
  CQlMachine ql(config_);
  Boot(ql);
  const uint32_t base = LoadDriver(ql);
  CMouseDriver& mouse = ql.Mouse();
  ASSERT_TRUE(mouse.Installed());
  EXPECT_EQ(mouse.InstallCalls(), 1);
  EXPECT_NE(PendingLogText().find("Mouse driver installed"), std::string::npos);

  // The record is the linkage of channel 0's driver, Minerva's own console.
  const uint32_t channel0 = ReadLong(ReadLong(SystemVariableBase() + 0x78));
  EXPECT_EQ(mouse.PointerRecord(), ReadLong(channel0 + 4));
  EXPECT_FALSE(mouse.RecordIsPointer());

  const uint32_t record = mouse.PointerRecord();
  std::vector<uint8_t> linkage(Bus.Base + record, Bus.Base + record + 0x40);
  const int polls = mouse.PollCalls();
  pointer_.MoveTo(100, 50);
  RunFrames(ql, 5);
  EXPECT_GE(mouse.PollCalls(), polls + 5);  // at least one scheduler pass a frame
  EXPECT_EQ(mouse.Pointer().x, 100);
  EXPECT_EQ(mouse.Pointer().y, 50);
  EXPECT_TRUE(pointer_.cursorHidden);
  pointer_.MoveTo(300, 200);
  RunFrames(ql, 5);
  EXPECT_EQ(mouse.Pointer().x, 300);
  EXPECT_EQ(std::vector<uint8_t>(Bus.Base + record, Bus.Base + record + 0x40), linkage);

  // The console still works.
  Type(ql, "POKE a+450,42");
  EXPECT_EQ(ReadByte(base + 450), 42);
  EXPECT_EQ(messages_.ExceptionReports(), 0);
}

// MacMouse n[,v]: a failing call stops the line (the POKE after it does not happen) and
// leaves its error in ERNUM.
TEST_F(MouseDriverRomTest, MacMouseChecksItsParameters) {
  CQlMachine ql(config_);
  Boot(ql);
  const uint32_t base = LoadDriver(ql);
  ASSERT_TRUE(ql.Mouse().Installed());
  struct Case {
    const char* parameters;
    bool ok;
    int32_t setting;
  };
  const Case cases[] = {{"4", false, 0}, {"2,5", false, 0}, {"", false, 0}, {"1,5", true, -5}, {"2", true, 2}};
  Type(ql, "p=a+450");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    const std::optional<int32_t> before = ql.Mouse().LastSetting();
    Type(ql, std::string("POKE p,0:MacMouse ") + c.parameters + ":POKE p,1");
    if (c.ok) {
      EXPECT_EQ(ReadByte(base + 450), 1);
      EXPECT_EQ(ql.Mouse().LastSetting(), c.setting);
    } else {
      EXPECT_EQ(ReadByte(base + 450), 0);
      EXPECT_EQ(ql.Mouse().LastSetting(), before);
      Type(ql, "POKE p+1,-ERNUM");
      EXPECT_EQ(ReadByte(base + 451), 15);  // bad parameter
    }
  }
  EXPECT_EQ(messages_.ExceptionReports(), 0);
}

}  // namespace
}  // namespace tarvel
