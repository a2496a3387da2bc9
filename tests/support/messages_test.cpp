/*
 * Checks the order of steps the modal helpers take on the message host. In full screen, the
 * pointer is shown and full screen is left before the box or choice, and full screen is entered
 * again after it; the keyboard is then cleared. In a window, only the box and the keyboard clear
 * happen. The file also checks the host used after SetMessageHost(nullptr), which prints to stderr
 * and answers at once. It also checks a host without a window, which answers choices with the
 * default button unless a valid one was set.
 */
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
  // With both flags true, the pointer must be shown and full screen left before the box, and full
  // screen must be entered again after it.
  host.full_screen = true;
  host.pointer_hidden = true;
  // The host's answer comes back unchanged as the result.
  host.answer = MessageAnswer::No;
  EXPECT_EQ(ShowModalMessage("Save?", MessageIcon::Warning, MessageButtons::YesNo),
            MessageAnswer::No);
  EXPECT_THAT(host.events, ElementsAre("show pointer", "leave full screen", "box",
                                       "enter full screen", "clear keyboard"));
  EXPECT_TRUE(host.full_screen);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].buttons, MessageButtons::YesNo);
}

TEST(ShowModalChoiceTest, AsksWithNamedButtonsInsideTheSameModalSequence) {
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped(host);
  host.full_screen = true;
  // Index 1 picks the second button, Cancel.
  host.choice_answer = 1;
  EXPECT_EQ(ShowModalChoice("Disk", "Insert the disk again", {"Retry", "Cancel"}, 0), 1);
  // The pointer was not hidden, so no pointer event comes before leaving full screen.
  EXPECT_THAT(host.events, ElementsAre("leave full screen", "choice", "enter full screen", "clear keyboard"));
  ASSERT_EQ(host.choices.size(), 1u);
  EXPECT_EQ(host.choices[0].caption, "Disk");
  EXPECT_THAT(host.choices[0].buttons, ElementsAre("Retry", "Cancel"));
  EXPECT_EQ(host.choices[0].defaultButton, 0);
}

TEST(ShowModalChoiceTest, HostsWithoutAWindowAnswerTheDefaultButtonOrTheChosenOne) {
  // With no host set, the choice prints its caption and text to stderr and returns the default
  // index, 2.
  SetMessageHost(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ShowModalChoice("Format", "Sure?", {"Full", "Fast", "Cancel"}, 2), 2);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Format: Sure?\n"));

  CRecordingMessageHost recording(true);
  test::ScopedMessageHost scoped(recording);
  EXPECT_EQ(ShowModalChoice("Format", "Sure?", {"Full", "Fast", "Cancel"}, 2), 2);
  recording.SetChoiceAnswer(1);
  EXPECT_EQ(ShowModalChoice("Format", "Again?", {"Full", "Fast", "Cancel"}, 2), 1);
  recording.SetChoiceAnswer(7);  // no such button: the default
  EXPECT_EQ(ShowModalChoice("Format", "Once more?", {"Full", "Fast", "Cancel"}, 2), 2);
  // Only the message texts are recorded, one for each call.
  EXPECT_THAT(recording.Messages(), ElementsAre("Sure?", "Again?", "Once more?"));
}

TEST(ShowModalMessageTest, InAWindowOnlyTheKeyboardIsCleared) {
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped(host);
  // ShowInfo shows its box with the information icon.
  ShowInfo("Done");
  EXPECT_THAT(host.events, ElementsAre("box", "clear keyboard"));
  EXPECT_EQ(host.boxes[0].icon, MessageIcon::Information);
}

TEST(ShowDebugInfoTest, PlainDebugBoxInAWindowInformationBoxInFullScreen) {
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped(host);
  // In a window, the debug text goes to a separate debug box, not a normal one. In full screen, it
  // becomes an ordinary box inside the full-screen sequence.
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
  // With no host set, a yes/no/cancel question is answered Yes and a plain warning Ok, and each
  // printed line starts with the icon's name.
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
