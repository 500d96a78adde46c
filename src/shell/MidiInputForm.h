// The MIDI input window: the inputs the player opened, MIDI thru on or off,
// and a monitor of the last eight captured messages and remote commands,
// which the controller's input poll feeds. A sizeable tool window.
#pragma once
#include <QWidget>

#include <deque>
#include <functional>
#include <string>

#include "shell/ControllerViews.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace quor {

class TQuorPlayer;

// One captured entry as a monitor line: the input letter, ": " and the
// bytes in upper-case hex, each followed by a blank (a data block whole;
// a short message 3, 2 or 1 bytes by its status).
std::string MidiMonitorLine(const TCaptureEntryRec& entry);

class TMidi_Input final : public QWidget, public IMidiInputView {
 public:
  // player answers the player of the moment (none: no inputs, no thru).
  explicit TMidi_Input(std::function<TQuorPlayer*()> player, QWidget* parent = nullptr);
  ~TMidi_Input() override;

  void ListInputs();
  void ThruClick();
  void MonitorInputClick();

  void Show() override;
  bool MonitorEnabled() const override { return monitorEnabled_; }
  void AddMonitorLine(const std::string& text) override;
  void ShowInputMessage(const TCaptureEntryRec& entry) override;
  const std::deque<std::string>& MonitorLines() const { return lines_; }
  // The memo shows the lines (also done soon after lines are added).
  void RefreshMonitor();

  QListWidget* AvailableInputs = nullptr;
  QPlainTextEdit* MonitorDisplay = nullptr;
  QCheckBox* MonitorInput = nullptr;
  QCheckBox* Thru = nullptr;
  QLabel* Label1 = nullptr;

 private:
  std::function<TQuorPlayer*()> player_;
  bool monitorEnabled_ = false;
  bool refreshPending_ = false;
  std::deque<std::string> lines_;
};

}  // namespace quor
