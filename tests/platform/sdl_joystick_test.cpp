// The SDL joysticks against SDL's virtual joysticks (no hardware needed): stick and hat
// positions reach the QL ports through the dead zone, the fire button types the port's key,
// a disabled port is not fed, and with no device there is nothing to poll.
#include "platform/sdl_joystick.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/temp_log_folder.h"
#include "machine/input/joystick.h"
#include "machine/input/keyboard.h"

// Opening a joystick logs its name.
TARVEL_TEST_LOG_IN_TEMP_FOLDER();

namespace tarvel {
namespace {

struct IdleMachine : IKeyboardMachine {
  bool SessionRunning() const override { return true; }
  bool Paused() const override { return false; }
  uint8_t PeekByte(uint32_t) const override { return 0; }
  void RequestNonMaskableInterrupt() override {}
};

class SdlJoystickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only SDL's own virtual devices: real controllers on the test machine stay out.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "a joystick is attached to this machine";
    keyboard_.SetJoysticks(&ports_);
    ports_.Configure(true, false, false, false);
    for (int port = 0; port < 2; ++port) ports_.SetThresholds(port, CSdlJoysticks::Thresholds(50));
  }
  void TearDown() override {
    joysticks_.Close();
    if (handle_) SDL_JoystickClose(handle_);
    if (virtualIndex_ >= 0) SDL_JoystickDetachVirtual(virtualIndex_);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }

  // A plain joystick (not a game controller): two axes, one hat, four buttons.
  void AttachJoystick() {
    virtualIndex_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_ARCADE_STICK, 2, 4, 1);
    ASSERT_GE(virtualIndex_, 0) << SDL_GetError();
    ASSERT_EQ(joysticks_.Open(), 1);
    handle_ = SDL_JoystickOpen(virtualIndex_);
    ASSERT_NE(handle_, nullptr);
  }

  JoystickDirections PollPort0() {
    joysticks_.Poll(sink_);
    return ports_.Directions(0);
  }

  // The machine's side: the ports' switches, the keyboard that takes the readings.
  struct Sink : IJoystickSink {
    Sink(CQlKeyboard& keyboard, CJoystickInput& ports) : keyboard(keyboard), ports(ports) {}
    bool JoystickPortEnabled(int port) const override { return ports.PortEnabled(port); }
    void FeedJoystick(int port, int32_t x, int32_t y, uint32_t buttons) override {
      keyboard.FeedJoystick(port, x, y, buttons);
    }
    CQlKeyboard& keyboard;
    CJoystickInput& ports;
  };

  IdleMachine machine_;
  CUsLayout layout_;
  CQlKeyboard keyboard_{machine_, layout_};
  CJoystickInput ports_;
  Sink sink_{keyboard_, ports_};
  CSdlJoysticks joysticks_;
  SDL_Joystick* handle_ = nullptr;
  int virtualIndex_ = -1;
};

TEST_F(SdlJoystickTest, NoDeviceNothingToPoll) {
  EXPECT_EQ(joysticks_.Open(), 0);
  EXPECT_FALSE(joysticks_.IsOpen(0));
  EXPECT_FALSE(joysticks_.Read(0).has_value());
  joysticks_.Poll(sink_);
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
  EXPECT_EQ(ports_.RowBits(1), 0);
}

TEST_F(SdlJoystickTest, StickPositionsPassTheDeadZone) {
  AttachJoystick();
  // Sensitivity 50: the dead zone is half of each half-range, 0x4000 around the centre.
  struct Case {
    Sint16 x, y;
    bool left, right, up, down;
  };
  const Case cases[] = {
      {0, 0, false, false, false, false},
      {-0x3000, 0x3000, false, false, false, false},  // inside the dead zone
      {-0x4000, 0, true, false, false, false},        // on the threshold counts
      {0x7FFF, 0, false, true, false, false},
      {0, -0x8000, false, false, true, false},
      {0x5000, 0x5000, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(handle_, 0, c.x), 0);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(handle_, 1, c.y), 0);
    const JoystickDirections d = PollPort0();
    EXPECT_EQ(d.left, c.left);
    EXPECT_EQ(d.right, c.right);
    EXPECT_EQ(d.up, c.up);
    EXPECT_EQ(d.down, c.down);
  }
}

TEST_F(SdlJoystickTest, HatWinsOverACentredStick) {
  AttachJoystick();
  ASSERT_EQ(SDL_JoystickSetVirtualHat(handle_, 0, SDL_HAT_LEFTDOWN), 0);
  const JoystickDirections d = PollPort0();
  EXPECT_TRUE(d.left);
  EXPECT_TRUE(d.down);
  EXPECT_FALSE(d.right);
  EXPECT_FALSE(d.up);
  // CTL1 is the cursor keys: left is row 1 bit 1, down row 1 bit 7.
  EXPECT_EQ(ports_.RowBits(1), 0x82);
}

TEST_F(SdlJoystickTest, FireButtonTypesSpaceOnce) {
  AttachJoystick();
  // Any button fires; the first one is also the fire bit of the matrix (row 1 bit 6).
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, 2, SDL_PRESSED), 0);
  joysticks_.Poll(sink_);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, 0, SDL_PRESSED), 0);
  joysticks_.Poll(sink_);
  ASSERT_EQ(keyboard_.KeysWaiting(), 1);
  EXPECT_EQ(keyboard_.TakeKey().keyCode, kQlKeySpace);
  EXPECT_EQ(ports_.RowBits(1) & 0x40, 0x40);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, 0, SDL_RELEASED), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, 2, SDL_RELEASED), 0);
  joysticks_.Poll(sink_);
  EXPECT_EQ(ports_.RowBits(1), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, 0, SDL_PRESSED), 0);
  joysticks_.Poll(sink_);
  EXPECT_EQ(keyboard_.KeysWaiting(), 1);  // a new press, a new key
}

TEST_F(SdlJoystickTest, DisabledPortIsNotFed) {
  AttachJoystick();
  ports_.Configure(false, false, false, false);
  ASSERT_EQ(SDL_JoystickSetVirtualAxis(handle_, 0, -0x8000), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, 0, SDL_PRESSED), 0);
  joysticks_.Poll(sink_);
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
  ports_.Configure(true, false, false, false);
  EXPECT_FALSE(ports_.Directions(0).left);
}

TEST_F(SdlJoystickTest, GameControllerReadsItsStandardLayout) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Tarvel test pad";
  virtualIndex_ = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(virtualIndex_, 0) << SDL_GetError();
  ASSERT_EQ(joysticks_.Open(), 1);
  EXPECT_EQ(joysticks_.Name(0), "Tarvel test pad");
  handle_ = SDL_JoystickOpen(virtualIndex_);
  ASSERT_NE(handle_, nullptr);

  ASSERT_EQ(SDL_JoystickSetVirtualAxis(handle_, SDL_CONTROLLER_AXIS_LEFTX, 0x7FFF), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_PRESSED), 0);
  ASSERT_EQ(SDL_JoystickSetVirtualButton(handle_, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED), 0);
  const std::optional<HostJoystickReading> reading = joysticks_.Read(0);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->x, 0xFFFF);
  EXPECT_EQ(reading->y, 0);
  EXPECT_EQ(reading->buttons, 2u);  // A is bit 0, B bit 1
}

}  // namespace
}  // namespace tarvel
