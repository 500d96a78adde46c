/*
 * Builds a small OK/Cancel dialog in code, runs it modally and turns its outcome into a bool.
 */
#include "widgets/MultiIoNotice.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quor {

TVstMulitIOWarningForm::TVstMulitIOWarningForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("VstMulitIOWarningForm"));
  setWindowTitle(QStringLiteral("Vst multi IO"));
  // The label, the buttons and the layout get the dialog as parent, which deletes them with
  // itself.
  auto* text = new QLabel(
      QStringLiteral("The channels of this mixer group will play through one VST instrument with several "
                     "inputs and outputs.\n\nThe group's present port is replaced by the instrument. Go on?"),
      this);
  text->setObjectName(QStringLiteral("NoticeText"));
  text->setWordWrap(true);
  // Wrapped text could otherwise shrink to a narrow column.
  text->setMinimumWidth(360);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("Buttons"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(buttons);
}

bool ShowVstMultiIOWarning(QWidget* owner) {
  TVstMulitIOWarningForm form(owner);
  // Cancel, Escape and closing the window all end exec() with Rejected, so they count as a
  // refusal.
  return form.exec() == QDialog::Accepted;
}

}  // namespace quor
