// The box shown while a document prints: what is printing and a Cancel
// button. It is application-modal, so that no other window edits the song
// under the running print; the page loop polls it between pages.
#pragma once
#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPrinter;
class QPushButton;

namespace quor {

class TPrnCancel : public QDialog {
 public:
  explicit TPrnCancel(QWidget* parent = nullptr);

  // Keeps the printer, clears the cancelled flag and shows the box.
  void Start(QPrinter* printer);
  void SetInfo(const std::string& text);
  // Sets the flag and aborts the printer's job.
  void CancelClick();
  bool Cancelled() const { return cancelled_ != 0; }
  // Between pages: the pending events (the box's Cancel among them) are
  // handled; true while printing goes on.
  bool Poll();
  // Called by every poll after the events (tests cancel from it).
  std::function<void()> Polled;

  QLabel& InfoTxt() { return *info_; }
  QPushButton& CancelButton() { return *cancel_; }

 protected:
  void reject() override;

 private:
  QPrinter* printer_ = nullptr;
  uint8_t cancelled_ = 0;
  QLabel* info_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace quor
