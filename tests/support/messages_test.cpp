#include "support/messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/recording_message_host.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ShowModalMessageTest, RestoresFullScreenAndPointerAroundTheBox) {
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped(host);
  host.full_screen = true;
  host.pointer_hidden = true;
  host.answer = MessageAnswer::No;
  EXPECT_EQ(ShowModalMessage("Save?", MessageIcon::Warning, MessageButtons::YesNo),
            MessageAnswer::No);
  EXPECT_THAT(host.events, ElementsAre("show pointer", "leave full screen", "box",
                                       "enter full screen", "clear keyboard"));
  EXPECT_TRUE(host.full_screen);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].buttons, MessageButtons::YesNo);
}

TEST(ShowModalMessageTest, InAWindowOnlyTheKeyboardIsCleared) {
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped(host);
  ShowInfo("Done");
  EXPECT_THAT(host.events, ElementsAre("box", "clear keyboard"));
  EXPECT_EQ(host.boxes[0].icon, MessageIcon::Information);
}

TEST(ShowDebugInfoTest, PlainDebugBoxInAWindowInformationBoxInFullScreen) {
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped(host);
  ShowDebugInfo("windowed");
  EXPECT_THAT(host.debug_boxes, ElementsAre("windowed"));
  EXPECT_TRUE(host.boxes.empty());
  host.events.clear();
  host.full_screen = true;
  ShowDebugInfo("full");
  EXPECT_THAT(host.Texts(), ElementsAre("full"));
  EXPECT_THAT(host.events, ElementsAre("leave full screen", "box", "enter full screen",
                                       "clear keyboard"));
}

TEST(DefaultMessageHostTest, PrintsToStderrAndNeverBlocks) {
  SetMessageHost(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ShowModalMessage("Overwrite?", MessageIcon::Warning, MessageButtons::YesNoCancel),
            MessageAnswer::Yes);
  EXPECT_EQ(ShowModalMessage("Gone", MessageIcon::Warning), MessageAnswer::Ok);
  ShowInfo("Hello");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Warning: Overwrite?\n"));
  EXPECT_THAT(err, HasSubstr("Warning: Gone\n"));
  EXPECT_THAT(err, HasSubstr("Information: Hello\n"));
}

}  // namespace
}  // namespace tarvel
