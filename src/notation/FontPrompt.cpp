/*
 * Lets the user edit a stored text font in a modal dialog and gives back the changed record.
 * Execute builds the dialog on a copy of the font, runs it, and writes the result to the caller's
 * record after OK. The controls are filled from the record first and connected to the preview
 * last; Font() then merges their values back into the kept copy, so fields without a control pass
 * through. FontPrompt() picks the installed prompt or the static dialog one, a choice shared by
 * the whole program.
 */
#include "notation/FontPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdlib>

#include "platform/GdiFonts.h"

namespace quor {

namespace {

class TDialogFontPrompt : public IFontPrompt {
 public:
  // The dialog edits its own copy, so Cancel leaves font as it was. Cancel does not call apply
  // again, so a font already handed out through Apply stays with whoever took it.
  bool Execute(QWidget* owner, TLogFontA& font, const std::function<void(const TLogFontA&)>& apply) override {
    TFontDia dialog(owner, font, static_cast<bool>(apply));
    dialog.OnApply = apply;
    if (dialog.exec() != QDialog::Accepted) return false;
    font = dialog.Font();
    return true;
  }
};

TDialogFontPrompt dialogPrompt;
IFontPrompt* installed = nullptr;

}  // namespace

IFontPrompt& FontPrompt() { return installed ? *installed : dialogPrompt; }
// The pointer is stored without taking ownership, so the prompt must outlive its use or be
// replaced with null first.
void SetFontPrompt(IFontPrompt* prompt) { installed = prompt; }

TFontDia::TFontDia(QWidget* owner, const TLogFontA& font, bool withApply) : QDialog(owner), font_(font) {
  setObjectName("FontDia");
  setWindowTitle("Font");
  setFont(QFont("Tahoma", 8));
  auto* form = new QFormLayout;
  FaceBox = new QComboBox(this);
  FaceBox->setObjectName("FaceBox");
  FaceBox->setEditable(true);
  FaceBox->addItems(QFontDatabase::families());
  const QString face = QString::fromStdString(font.Face());
  // A face that is not installed here is put at the top of the list, so the stored name can be
  // shown and picked again.
  if (FaceBox->findText(face) < 0) FaceBox->insertItem(0, face);
  FaceBox->setCurrentText(face);
  SizeEdit = new QSpinBox(this);
  SizeEdit->setObjectName("SizeEdit");
  SizeEdit->setRange(1, 999);
  // The spin box shows the height without its sign: -11 shows as 11, and 0 shows as 1, the lowest
  // value of the range.
  SizeEdit->setValue(std::max(1, std::abs(font.Height)));
  BoldBox = new QCheckBox("Bold", this);
  BoldBox->setObjectName("BoldBox");
  BoldBox->setChecked(font.Weight >= 600);
  ItalicBox = new QCheckBox("Italic", this);
  ItalicBox->setObjectName("ItalicBox");
  ItalicBox->setChecked(font.Italic != 0);
  form->addRow("Face:", FaceBox);
  form->addRow("Size:", SizeEdit);
  form->addRow("", BoldBox);
  form->addRow("", ItalicBox);
  Preview = new QLabel("AaBbYyZz 123", this);
  Preview->setObjectName("Preview");
  Preview->setMinimumSize(260, 70);
  Preview->setAlignment(Qt::AlignCenter);
  Preview->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* buttons = new QDialogButtonBox(this);
  OKButton = buttons->addButton(QDialogButtonBox::Ok);
  CancelButton = buttons->addButton(QDialogButtonBox::Cancel);
  // Without an apply function there is no button, and ApplyButton stays null; test it before use.
  if (withApply) {
    ApplyButton = buttons->addButton(QDialogButtonBox::Apply);
    connect(ApplyButton, &QPushButton::clicked, this, [this] {
      if (OnApply) OnApply(Font());
    });
  }
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Preview);
  layout->addWidget(buttons);
  // Connected after the controls have their first values and Preview exists, because UpdatePreview
  // reads the controls and writes to Preview. The call at the end then draws the first preview
  // once.
  connect(FaceBox, &QComboBox::currentTextChanged, this, [this] { UpdatePreview(); });
  connect(SizeEdit, &QSpinBox::valueChanged, this, [this] { UpdatePreview(); });
  connect(BoldBox, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
  connect(ItalicBox, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
  UpdatePreview();
}

TLogFontA TFontDia::Font() const {
  TLogFontA f = font_;
  f.SetFace(FaceBox->currentText().toStdString());
  // The sign tells cell height from em height: it stays.
  f.Height = font_.Height < 0 ? -SizeEdit->value() : SizeEdit->value();
  const bool wasBold = font_.Weight >= 600;
  // The weight changes only when the tick does, so finer weights survive: 500 unticked stays 500
  // and 800 ticked stays 800, while ticking 500 gives 700 and unticking 800 gives 400.
  if (BoldBox->isChecked() != wasBold) f.Weight = BoldBox->isChecked() ? 700 : 400;
  f.Italic = ItalicBox->isChecked() ? 1 : 0;
  return f;
}

void TFontDia::UpdatePreview() {
  // The substitute face serves the preview alone; Font() returns the name as it stands in the box.
  QFont f(QString::fromStdString(SubstituteFace(FaceBox->currentText().toStdString())));
  // Capped at 60 pixels to suit the small preview: size 200 is drawn at 60 but still returned as
  // 200.
  f.setPixelSize(std::min(SizeEdit->value(), 60));
  f.setBold(BoldBox->isChecked());
  f.setItalic(ItalicBox->isChecked());
  Preview->setFont(f);
}

}  // namespace quor
