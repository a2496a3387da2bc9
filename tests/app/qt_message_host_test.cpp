// Questions with buttons of their own in the window: a plain-text box with the caller's
// caption and buttons, the default button preset and "Cancel" on Escape.
#include "app/qt_message_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "qt_test_app.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;

// The 50 ms timer fires while ShowChoice is still waiting in its modal box. The lambda records the
// caption, text format, buttons, default and escape button, then clicks "Fast Format", index 1 of
// the labels given.
TEST(QtMessageHostTest, ChoiceShowsTheNamedButtonsAndAnswersTheIndexClicked) {
  test::EnsureQtApplication();
  CQtMessageHost host(nullptr);
  std::string caption;
  std::vector<std::string> labels;
  std::string defaultLabel;
  std::string escapeLabel;
  bool plain = false;
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // An ASSERT inside the lambda returns from the lambda only, not from the test.
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle().toStdString();
    plain = box->textFormat() == Qt::PlainText;
    for (QAbstractButton* button : box->buttons()) labels.push_back(button->text().toStdString());
    defaultLabel = box->defaultButton() ? box->defaultButton()->text().toStdString() : "";
    escapeLabel = box->escapeButton() ? box->escapeButton()->text().toStdString() : "";
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == "Fast Format") button->click();
    }
  });
  // The text carries markup so that the plain-text check shows it is not rendered as rich text.
  // Default index 2 names "Cancel", which is also expected on Escape.
  EXPECT_EQ(host.ShowChoice("Format?", "<b>All data will be lost</b>", {"Full Format", "Fast Format", "Cancel"}, 2), 1);
  EXPECT_EQ(caption, "Format?");
  EXPECT_TRUE(plain);
  // Unordered, because the order in which buttons() lists them is not checked.
  EXPECT_THAT(labels, ::testing::UnorderedElementsAre("Full Format", "Fast Format", "Cancel"));
  EXPECT_EQ(defaultLabel, "Cancel");
  EXPECT_EQ(escapeLabel, "Cancel");

  // With recording on, the answer expected is 0, the default index passed. The text goes to
  // Recorded() instead of into a box.
  host.SetRecording(true);
  EXPECT_EQ(host.ShowChoice("Disk", "Insert the disk again", {"Retry", "Cancel"}, 0), 0);
  EXPECT_THAT(host.Recorded(), ElementsAre("Insert the disk again"));
}

}  // namespace
}  // namespace tarvel
