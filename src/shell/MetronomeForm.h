// The metronome dialog: whether the metronome is on (the main window's
// metronome mode, which it mirrors), the count-in, the internal click's
// volume or the MIDI click's channel, length, pitches and velocities. Every
// edit reaches the shell's settings at once; the settings are stored when
// the dialog goes. Non-modal; Escape closes it.
#pragma once
#include <QDialog>

#include "base/QuorRegistry.h"
#include "shell/ControllerViews.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace quor {

class TIntegerEdit;
class TShellServices;

class TMetronomeForm final : public QDialog, public IToolView {
 public:
  // The settings of services, stored into registry when the dialog goes.
  TMetronomeForm(TShellServices& services, TQuorRegistry& registry, QWidget* parent = nullptr);
  ~TMetronomeForm() override;

  // The main window's metronome mode changed: the box follows (nothing is
  // posted back).
  void ShowActivated(bool on);

  QCheckBox* Activated = nullptr;
  QCheckBox* Count_in = nullptr;
  QRadioButton* InternalRB = nullptr;
  QRadioButton* midiRB = nullptr;
  QGroupBox* GroupBox4 = nullptr;  // "Midi"
  TIntegerEdit* PChan = nullptr;
  TIntegerEdit* TickLen = nullptr;
  QGroupBox* DownBeatGroup = nullptr;
  QLineEdit* DownBeatPitch = nullptr;
  TIntegerEdit* DownBeatVelocity = nullptr;
  QGroupBox* OtherBeatGroup = nullptr;
  QLineEdit* OtherBeatPitch = nullptr;
  TIntegerEdit* OtherBeatVelocity = nullptr;
  QGroupBox* GroupBox3 = nullptr;  // "Internal"
  QSpinBox* InternalVolUpDown = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void ActivatedClick();
  void Count_inClick();
  void PitchChange(QLineEdit* box, int32_t TMetronomeSettings::*field);
  void VelocityChange(TIntegerEdit* box, int32_t TMetronomeSettings::*field);
  void PChanChange();
  void TickLenChange();
  void InternalVolEditChange();
  void RBClick();
  void EnableGroups(bool isMidi);
  // Changes one setting in the shell's copy.
  template <class F>
  void Change(F&& f);

  TShellServices& services_;
  TQuorRegistry& registry_;
  bool loading_ = false;
};

}  // namespace quor
