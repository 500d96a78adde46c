// Asking for a text font: a small dialog of face, size, bold and italic with
// a preview, which edits a stored logical font and keeps the record's other
// fields. The settings dialogs ask through FontPrompt(); tests install a
// scripted prompt.
#pragma once
#include <QDialog>

#include <functional>

#include "song/SongFonts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace quor {

class IFontPrompt {
 public:
  virtual ~IFontPrompt() = default;
  // Edits font; true for OK (font then holds the choice), false for Cancel
  // (font unchanged). With apply the prompt offers Apply, which hands it
  // the font as it stands.
  virtual bool Execute(QWidget* owner, TLogFontA& font, const std::function<void(const TLogFontA&)>& apply) = 0;
};

// The prompt in use: the dialog below unless one is installed.
IFontPrompt& FontPrompt();
// Installs a prompt (null restores the dialog); the caller keeps it.
void SetFontPrompt(IFontPrompt* prompt);

class TFontDia : public QDialog {
 public:
  TFontDia(QWidget* owner, const TLogFontA& font, bool withApply);

  QComboBox* FaceBox = nullptr;
  QSpinBox* SizeEdit = nullptr;  // the font's height, as stored
  QCheckBox* BoldBox = nullptr;
  QCheckBox* ItalicBox = nullptr;
  QLabel* Preview = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QPushButton* ApplyButton = nullptr;  // none unless asked for
  std::function<void(const TLogFontA&)> OnApply;

  // The font as the controls give it: the given record with its face,
  // height, weight and italic flag replaced.
  TLogFontA Font() const;

 private:
  void UpdatePreview();
  TLogFontA font_;
};

}  // namespace quor
