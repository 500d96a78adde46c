// The destination of a new effect send: one of the mixer's buffers or a new
// aux buffer ("New Aux", the last entry, with no buffer).
#pragma once
#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

namespace quor {
class TMixBufList;
class TMixBuf;
}

namespace quor::windows {

class TSendDest : public QDialog {
 public:
  TSendDest(QWidget* owner, const TMixBufList& buffers);

  QComboBox* DestBufferList = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* CancelButton = nullptr;
  int32_t ChosenIndex = -1;
  // The buffer of an entry, none for "New Aux" (and outside the list).
  TMixBuf* BufferAt(int32_t index) const;

  void OkButtonClick();
  void CancelButtonClick();

 private:
  void FormCreate();
};

}  // namespace quor::windows
