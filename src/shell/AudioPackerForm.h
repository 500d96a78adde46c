// The audio packing window: a small stay-on-top window with a progress bar,
// the name of the file being packed or unpacked and Cancel, shown while the
// outside encoder works. It keeps the program's event loop running between
// the encoder's polls, so the window paints and Cancel answers; while it is
// up it takes all input, so no other command starts meanwhile. Used on the
// main thread.
#pragma once
#include <QDialog>

#include "audiofiles/AudioPacker.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quor {

class TAudioPackerForm : public QDialog, public TPackerProgress {
  Q_OBJECT

 public:
  explicit TAudioPackerForm(QWidget* parent = nullptr);
  ~TAudioPackerForm() override;

  // ---- what the packing asks of its window ----
  bool Visible() const override { return isVisible(); }
  // Shows the window; a cancel of an earlier run is forgotten.
  void Show() override;
  void Hide() override;
  void SetCaption(const std::string& caption) override;
  void ShowFileName(const std::string& name) override;
  void SetProgress(int percent) override;
  bool CancelRequested() override;

  // Cancel: the running encoder is ended at its next poll.
  void CancelClick();

 protected:
  // Escape and the close box ask to cancel; the window goes when the work
  // has stopped.
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Lets the event loop handle what has come in.
  void Pump();

  QProgressBar* progressBar_;
  QLabel* fname_;
  QPushButton* cancel_;
  bool cancelRequested_ = false;
};

}  // namespace quor
