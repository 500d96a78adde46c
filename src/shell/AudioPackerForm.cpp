/*
 * Keeps a progress window responsive while its caller works on the main thread. Showing it, naming
 * a file, setting progress and asking for cancel each run waiting events briefly, but only while
 * it is visible. The button, Escape and the close box just set one flag, which the caller must
 * poll; Hide takes the window down.
 */
#include "shell/AudioPackerForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quor {

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 112;
// The longest one pump keeps the encoder's poll waiting.
constexpr int kPumpMs = 20;

}  // namespace

TAudioPackerForm::TAudioPackerForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("AudioPackerForm"));
  setWindowTitle(QStringLiteral("Audio packing"));
  setWindowModality(Qt::ApplicationModal);
  auto* column = new QVBoxLayout(this);
  fname_ = new QLabel(this);
  fname_->setObjectName(QStringLiteral("fname"));
  fname_->setTextFormat(Qt::PlainText);
  column->addWidget(fname_);
  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar"));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  column->addWidget(progressBar_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  // Otherwise Enter could press Cancel, since push buttons in a dialog are auto-default.
  cancel_->setAutoDefault(false);
  row->addWidget(cancel_);
  column->addLayout(row);
  setFixedSize(kWidth, kHeight);
  connect(cancel_, &QPushButton::clicked, this, &TAudioPackerForm::CancelClick);
}

TAudioPackerForm::~TAudioPackerForm() = default;

void TAudioPackerForm::Show() {
  // Reset before the pump below, which may already deliver a new cancel.
  cancelRequested_ = false;
  cancel_->setEnabled(true);
  show();
  raise();
  Pump();
}

void TAudioPackerForm::Hide() { hide(); }

void TAudioPackerForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TAudioPackerForm::ShowFileName(const std::string& name) {
  fname_->setText(QString::fromStdString(name));
  Pump();
}

void TAudioPackerForm::SetProgress(int percent) {
  // QProgressBar ignores values outside its range: 104 would leave the bar where it was, clamped
  // it shows 100.
  progressBar_->setValue(std::clamp(percent, 0, 100));
  Pump();
}

bool TAudioPackerForm::CancelRequested() {
  // Pumping first lets a click still in the queue count in this poll.
  Pump();
  return cancelRequested_;
}

void TAudioPackerForm::CancelClick() {
  cancelRequested_ = true;
  cancel_->setEnabled(false);
}

void TAudioPackerForm::reject() {
  // QDialog::reject is not called, as it would hide the window mid-run.
  if (isVisible()) CancelClick();
}

void TAudioPackerForm::closeEvent(QCloseEvent* event) {
  event->ignore();
  CancelClick();
}

void TAudioPackerForm::Pump() {
  // Returns once no events wait or the 20 ms are up; handlers such as CancelClick run inside this
  // call.
  if (isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpMs);
}

}  // namespace quor
