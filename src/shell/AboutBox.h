// The about box: the program's picture, product, version and build, and
// the licences of the fonts and libraries it carries, with an OK button.
#pragma once
#include <QDialog>

class QPushButton;

namespace quor {

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* owner);
  QPushButton* OkButton = nullptr;
};

}  // namespace quor
