/*
 * Shows a box while a print runs and lets the user stop it. Start ties it to a printer, and the
 * job must then call Poll again and again and stop when it returns false. The button works only
 * through Poll, which lets the waiting events in.
 */
#include "notation/PrintCancel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/LocaliseForm.h"

namespace quor {

TPrnCancel::TPrnCancel(QWidget* parent) : QDialog(parent) {
  setObjectName("PrnCancel");
  setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("Printing", this);
  label->setObjectName("Label1");
  label->setAlignment(Qt::AlignCenter);
  info_ = new QLabel(this);
  info_->setObjectName("InfoTxt");
  info_->setAlignment(Qt::AlignCenter);
  info_->setMinimumWidth(220);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("Cancel");
  layout->addWidget(label);
  layout->addWidget(info_);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
  LocaliseForm(this, {{"", 533, 0, {}}, {"Label1", 535, 0, {}}, {"Cancel", 537, 0, {}}}, 534);
}

void TPrnCancel::Start(QPrinter* printer) {
  printer_ = printer;
  // Cleared so that the box can serve again after a cancelled print.
  cancelled_ = 0;
  show();
  raise();
}

void TPrnCancel::SetInfo(const std::string& text) { info_->setText(QString::fromStdString(text)); }

void TPrnCancel::CancelClick() {
  cancelled_ = 1;
  if (printer_) printer_->abort();
}

// The flag is tested again after the events and Polled have run, so a click handled in this very
// call already returns false.
bool TPrnCancel::Poll() {
  if (!cancelled_) QCoreApplication::processEvents();
  if (Polled) Polled();
  return !cancelled_;
}

// Esc and closing the box cancel the print as the button does.
void TPrnCancel::reject() { CancelClick(); }

}  // namespace quor
