// The notice shown before a mixer group is given a VST instrument with
// several outputs.
#pragma once
#include <QDialog>

namespace quor {

class TVstMulitIOWarningForm : public QDialog {
 public:
  explicit TVstMulitIOWarningForm(QWidget* owner);
};

// Shows the notice modally; true when the user goes on (OK).
bool ShowVstMultiIOWarning(QWidget* owner);

}  // namespace quor
