/*
 * Asks for a step count and whether it counts per beat or per bar; Execute fills the fields
 * through Preset, runs the dialog and reads them back after OK.
 */
#include "shell/RulerResForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include "widgets/MyEdits.h"

namespace quor {

TRulerResForm::TRulerResForm(QWidget* parent) : QDialog(parent) {
  setObjectName("RulerResForm");
  setWindowTitle("Ruler resolution");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  Steps = new TIntegerEdit(this);
  Steps->setObjectName("Steps");
  BasedOn = new QComboBox(this);
  BasedOn->setObjectName("BasedOn");
  BasedOn->addItems({"beat", "bar"});
  form->addRow("Steps:", Steps);
  form->addRow("Per:", BasedOn);
  layout->addLayout(form);
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TRulerResForm::~TRulerResForm() = default;

void TRulerResForm::Preset(int32_t value, int32_t basedOn) {
  Steps->setValue(value);
  // Any basedOn other than 1 selects beat, so the list has a valid choice.
  BasedOn->setCurrentIndex(basedOn == 1 ? 1 : 0);
  // With the number selected and focused, typing replaces it at once.
  Steps->selectAll();
  Steps->setFocus();
}

bool TRulerResForm::Execute(int32_t& value, int32_t& basedOn) {
  Preset(value, basedOn);
  // Cancel leaves both arguments as the caller passed them.
  if (exec() != QDialog::Accepted) return false;
  value = Steps->value();
  basedOn = BasedOn->currentIndex() == 1 ? 1 : 0;
  return true;
}

}  // namespace quor
