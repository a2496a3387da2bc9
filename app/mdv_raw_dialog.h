#pragma once
// The dialog that asks how long a new blank raw microdrive tape is: a duration in seconds
// (fractions allowed). The creation keeps it within 2 to 10 seconds; 7 seconds gives the 200
// and more sectors a QL wants from a FORMAT.
#include <QDialog>

class QLineEdit;

namespace tarvel {

class CMdvRawOptions : public QDialog {
  Q_OBJECT

 public:
  explicit CMdvRawOptions(QWidget* parent = nullptr);

  // The duration entered (7 when it is no number).
  double Seconds() const;
  QLineEdit* SecondsEdit() const { return seconds_; }

  static constexpr double kDefaultSeconds = 7;

 private:
  QLineEdit* seconds_ = nullptr;
};

}  // namespace tarvel
