// The ruler resolution dialog: the step count of the step ruler, per beat
// or per bar. Modal.
#pragma once
#include <QDialog>

#include <cstdint>

#include "shell/ControllerViews.h"

class QComboBox;
class QDialogButtonBox;

namespace quor {

class TIntegerEdit;

class TRulerResForm final : public QDialog, public IRulerResolutionView {
 public:
  explicit TRulerResForm(QWidget* parent = nullptr);
  ~TRulerResForm() override;

  // value and basedOn (0 "beat", 1 "bar") shown; after OK the ones
  // chosen (the value as typed, 0 for no number) and true.
  bool Execute(int32_t& value, int32_t& basedOn) override;
  // Shows the values without running the dialog (for the window's tests).
  void Preset(int32_t value, int32_t basedOn);

  TIntegerEdit* Steps = nullptr;
  QComboBox* BasedOn = nullptr;
  QDialogButtonBox* Buttons = nullptr;
};

}  // namespace quor
