// The sampler instrument editor: edits one instrument of a loaded DLS
// collection while it plays on a sampler channel. Its regions are rows over
// a keyboard; the 41 articulation parameters have a slider and a field each
// over the selected regions; one selected region shows its key and velocity
// ranges, key group, tuning and attenuation. Regions come from audio-pool
// waves and can be deleted; keys are auditioned on the channel. "Save"
// writes the collection back, "Revert" reloads it, "New inst" stores a copy
// or a clean instrument in a new or another collection.
#pragma once
#include <QSlider>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "song/WaveCollection.h"
#include "windows/SamplerParams.h"

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolBar;
class QToolButton;

namespace quor {
class TDLSClass;
class TMDLSInstrument;
class TMDLSRegion;
class TQuorPlayer;
struct TSamplerChannelInstrument;
}  // namespace quor

namespace quor::windows {

class TNewSamplerInstrument;

// A slider that also shows a selected range (the spread of the selected
// regions' values).
class TSelRangeSlider : public QSlider {
 public:
  using QSlider::QSlider;
  void SetSelection(int start, int end);
  int SelStart() const { return selStart_; }
  int SelEnd() const { return selEnd_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int selStart_ = 0, selEnd_ = 0;
};

// The record of wParam 3 to the mixer: the editor's channel, the new
// instrument's program word and its collection. The message carries a
// ticket; the receiver takes the record by value with it.
struct TNewSamplerInstrumentNotice {
  int32_t Channel = -1;
  int32_t ProgramWord = 0;
  TGuid Collection;
};
intptr_t StoreNewSamplerInstrumentNotice(const TNewSamplerInstrumentNotice& notice);
// False for a ticket that names no record (or one already taken).
bool TakeNewSamplerInstrumentNotice(intptr_t ticket, TNewSamplerInstrumentNotice& notice);

// What the editor needs of the player and the other windows; the defaults
// (PlayerServices) go to the program's player.
struct TSamplerEditServices {
  // type 0 note off, 1 note on, 3 controller (as TQuorPlayer::SendChannelMessage).
  std::function<void(int32_t channel, uint8_t type, uint8_t data1, uint8_t data2)> SendChannelMessage;
  std::function<void(int32_t channel, int32_t programWord, int32_t key)> SendProgram;
  // The plain sampler channels and what they play.
  std::function<std::vector<TSamplerChannelInstrument>()> SamplerChannels;
  // Returns once the audio thread has begun a new block.
  std::function<void()> WaitOneBuffer;
  // The audio pool's selected wave.
  std::function<bool(TPcmWaveFormat& format, int64_t& dataStart, int64_t& frames, std::string& fileName,
                     std::string& displayName)>
      GetSelectedWave;
  std::function<void(intptr_t wParam, intptr_t lParam)> PostMixerMessage;
  // Runs a modal dialog; its result (QDialog::exec by default).
  std::function<int(QDialog& dialog)> RunDialog;
};
TSamplerEditServices PlayerServices(std::function<TQuorPlayer*()> player);

class TRegionPaintBox;
class TKeyboardImage;
class TSaveChangedSample;

class TSamplerEdit : public QWidget {
 public:
  static constexpr int kKeyWidth = 7;
  static constexpr int kRowCount = 8;

  explicit TSamplerEdit(TSamplerEditServices services, QWidget* parent = nullptr);
  ~TSamplerEdit() override;

  void EditInstrument(int32_t channel, uint32_t instrumentKey);
  // channel -1: whatever the editor's channel.
  void CloseEditor(int32_t channel, bool hide);

  // ---- tool bar ----
  void SelectAllRegionsClick();
  void DeleteSelectedRegionExecute();
  // True when the collection was written.
  bool SaveChangesClick();
  void _RevertToSavedClick();
  void NewInstExecute();
  void EditSampleClick();

  // ---- controls ----
  void SliderChange(int tag);
  void ExtendedFieldChange(int tag);
  void IntegerFieldChange(int tag);
  // index 0..7: low key, high key, low velocity, high velocity, key group,
  // unity note, fine tune, attenuation.
  void RegionSampleChange(int index);
  void Pitch_UpDownClick(int index, bool up);

  // ---- key map ----
  void RegionPaintBoxMouseDown(QPoint at, Qt::KeyboardModifiers modifiers);
  void RegionPaintBoxMouseMove(QPoint at);
  void RegionPaintBoxMouseUp(QPoint at, Qt::KeyboardModifiers modifiers);
  bool RegionPaintBoxDragOver() const;
  // A wave from the audio pool dropped on the key map.
  void RegionPaintBoxDragDrop();
  void AuditionMouseDown(QPoint at);
  void AuditionMouseUp(QPoint at);

  // ---- state ----
  TMDLSInstrument* Instrument() const { return instrument_; }
  TSamplerEditServices& Services() { return services_; }
  TDLSClass* Collection() const;
  int32_t Channel() const { return channel_; }
  bool Live() const { return live_; }
  bool Modified() const { return modified_; }
  bool IsSelected(const TMDLSRegion* region) const { return selected_.count(region) != 0; }
  std::vector<TMDLSRegion*> SelectedRegions() const;
  const std::array<std::vector<TMDLSRegion*>, kRowCount>& Rows() const { return rows_; }
  QRect RegionRect(int row, const TMDLSRegion& region) const;
  // Deals the instrument's regions into the rows (sorted by low key).
  void BuildRows();
  void LoadFields();
  void UpdateActions();

  // The sample editor's hook: opened on the one selected region; true when
  // it changed the region's sample. Empty: "Edit sample" does nothing.
  std::function<bool(TDLSClass& collection, TMDLSInstrument& instrument, TMDLSRegion& region, int32_t channel)>
      EditSampleHook;

  // ---- components ----
  QToolBar* ToolBar;
  QAction* SelectAllRegions;
  QAction* DeleteSelectedRegion;
  QAction* SaveChanges;
  QAction* RevertToSaved;
  QAction* NewInst;
  QLabel* InstName;
  QPushButton* EditSample;
  std::array<TSelRangeSlider*, kSamplerParamCount> Sliders{};
  std::array<QLineEdit*, kSamplerParamCount> Fields{};  // none for the static texts
  std::array<QLabel*, kSamplerParamCount> StaticFields{};
  std::array<QLineEdit*, 8> RegionFields{};
  std::array<QToolButton*, 6> PitchUpDowns{};  // up, down of low key, high key, unity note
  QScrollArea* KeyMapScroll;
  TRegionPaintBox* RegionPaintBox;
  TKeyboardImage* KeyboardImage;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TRegionPaintBox;
  void FormCreate();
  void WriteParam(int tag, int32_t stored, bool fromSlider);
  void ShowSlider(int tag, int32_t low, int32_t high);
  // Writes the collection back (steps 1-6); false when it could not be
  // written (the old file stays, the reason was shown).
  bool SaveCollection(TDLSClass& collection);
  void ReloadCollection(const TGuid& guid);
  void RebuildArticulations();
  // Silences the channel and holds notes off while the region list changes.
  void SilenceChannel();
  void DropInstrument();

  TSamplerEditServices services_;
  TMDLSInstrument* instrument_ = nullptr;
  uint32_t instrumentKey_ = 0;
  int32_t channel_ = -1;
  bool live_ = false;
  bool modified_ = false;
  std::set<const TMDLSRegion*> selected_;
  std::array<std::vector<TMDLSRegion*>, kRowCount> rows_;
  QRect band_;
  bool banding_ = false;
  int auditionKey_ = -1;
  TNewSamplerInstrument* newInstDialog_ = nullptr;
  TSaveChangedSample* saveChangedDialog_ = nullptr;
};

// The key map: the region rows, 7 pixels a key.
class TRegionPaintBox : public QWidget {
 public:
  TRegionPaintBox(TSamplerEdit& form, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TSamplerEdit& form_;
};

// The keyboard under the key map: a press auditions the key.
class TKeyboardImage : public QWidget {
 public:
  TKeyboardImage(TSamplerEdit& form, QWidget* parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TSamplerEdit& form_;
};

}  // namespace quor::windows
