// The editor of one output port's initial System Exclusive messages: one
// line of hex bytes per message, a checksum calculator over the selected
// text, and OK replacing the port's list once every line is valid.
#pragma once
#include <QDialog>

#include <cstdint>
#include <functional>

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quor {
class TSyxList;
}

namespace quor::windows {

class TSoundMixer;

class TSyxEditForm : public QDialog {
 public:
  // The port of the channel portIndex (the list of its mix group).
  TSyxEditForm(QWidget* owner, TSoundMixer& mixer, int32_t portIndex);
  ~TSyxEditForm() override;

  int32_t PortIndex;
  QPlainTextEdit* PortSysexDisplay = nullptr;
  QGroupBox* ChecksumGroup = nullptr;
  QLineEdit* PortSysexChecksum = nullptr;
  QPushButton* PortCalculateChecksum = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* CancelButton = nullptr;

  void PortCalculateChecksumClick();
  // Stores the lines and closes; a bad line keeps the dialog open with the
  // caret on it.
  void PortUpdateSysexClick();

 private:
  TSyxList* PortList() const;

  TSoundMixer& mixer_;
};

// The program's one initial SysEx editor while it is open.
TSyxEditForm* InitialSysexEditor();

}  // namespace quor::windows
