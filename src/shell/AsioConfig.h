// The audio driver settings dialog: the user picks the driver, its sample
// rate and the input and output channels the engine uses, and sees what the
// driver reports. One dialog lives for the whole run; the device manager
// shows it when the stored driver is missing or fails and when the user asks
// for the device configuration. It also carries the manager's wake-up: the
// driver's notices (a reset, new latencies, a new rate) are handled on the
// main thread while it lives.
#pragma once
#include <QDialog>

#include <cstdint>
#include <memory>

#include "engine/AsioManager.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSocketNotifier;

namespace quor {

// The modal result of a dialog closed without OK (Escape or its close box).
constexpr int32_t kModalCancel = 2;

class TAsioConfigForm : public QDialog, public IAudioConfigForm {
  Q_OBJECT

 public:
  // Fills the driver list from the manager's; does not install itself.
  explicit TAsioConfigForm(TAsioManager& manager, QWidget* parent = nullptr);
  ~TAsioConfigForm() override;
  // Makes this the manager's dialog (until destroyed).
  void Install();

  // ---- what the manager asks of its dialog ----
  void* WindowHandle() override { return this; }
  bool Visible() const override { return isVisible(); }
  int32_t ShowModal() override;
  void ChooseDriver(int32_t index) override;
  void Refresh() override;
  void ShowLatencies(int32_t input, int32_t output) override;
  void EndModal(int32_t result) override;

  // ---- handlers of the controls ----
  void DriverComboChange();
  void ControlPanelBtnClick();
  void RateButtonClick();
  void SampleratemenuClick(QAction* item);
  void InChanListBoxClickCheck();
  void OutChanListBoxClickCheck();
  void OKButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  // Redisplays everything the driver reports.
  void RefreshDisplay();
  void ClearedState();
  void ChannelsChecked(bool inputs);
  void FillChannelList(QListWidget* list, const std::vector<TAudioChannelInfo>& infos,
                       const TActiveChannelArr& selected);
  // Runs a handler; a device error becomes a message instead of leaving
  // through the event loop.
  template <typename F>
  void Guarded(F&& work);

  TAsioManager& manager_;
  bool installed_ = false;
  bool filling_ = false;
  QComboBox* driverCombo_;
  QPushButton* controlPanelBtn_;
  QPushButton* rateButton_;
  QLabel* lblName_;
  QLabel* lblVersion_;
  QLabel* lblInputChannels_;
  QLabel* lblOutputChannels_;
  QLabel* lblBufferSizes_;
  QLabel* lblInputLatency_;
  QLabel* lblOutputLatency_;
  QListWidget* inChanListBox_;
  QListWidget* outChanListBox_;
  QPushButton* okButton_;
  QMenu* sampleRateMenu_;
  QSocketNotifier* wakeup_;
};

// Makes the program's dialog over the program's manager and installs it
// there. Call once the QApplication exists and before the player opens the
// audio device; destroy the dialog before the QApplication goes (it takes
// itself off the manager).
std::unique_ptr<TAsioConfigForm> InstallAsioConfigForm();

}  // namespace quor
