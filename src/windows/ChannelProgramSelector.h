// The channel program selector: the window in which the user chooses what a
// mixer channel plays (a collection and a bank/program for the built-in
// sampler and outside MIDI outputs, a program of a hosted plug-in) and the
// channel's port device. It changes nothing itself: it hands command
// objects to the controller's callback, which fills in the channel's
// context and carries out new patches and device changes.
#pragma once
#include <QDialog>
#include <QSpinBox>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "windows/PlugMenus.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMimeData;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quor {
class TMidiProgSummaryClass;
class MidiProgSummaryRec;
}

namespace quor::windows {

// ---- commands to the controller ----

class TProgCommandClass {
 public:
  virtual ~TProgCommandClass() = default;
  int32_t ChannelIndex = 0;
};

// A context query: the controller fills in everything but the key.
class TContextClass : public TProgCommandClass {
 public:
  TGuid ChannelKey;
  std::string PartName;
  uint8_t DeviceKind = 0;
  std::string InstrumentName;
  int32_t CurrentPatch = -1;
};

class TNewPatchClass : public TProgCommandClass {
 public:
  TGuid CollectionGuid;  // zero for a plug-in program
  TGuid ChannelKey;
  int32_t VstProgram = -1;  // -1 for a collection
  int32_t Patch = -1;
};

class TNewChanDevClass : public TProgCommandClass {
 public:
  TGuid DeviceGuid;
};

// The controller's handler: true when it knew the channel.
using TProgramSelectorCallback = std::function<bool(TProgCommandClass& command)>;

// ---- device kinds (the channel's node in the audio graph) ----

enum : uint8_t {
  kDeviceUnknown = 0,
  kDeviceSampler = 1,
  kDeviceSamplerVst = 2,
  kDeviceMultiIoVsti = 3,
  kDeviceMidiExt = 4,
  kDeviceEffectAuto = 5,
};
// "Unknown" for kinds past the table.
const char* DeviceKindText(int kind);
inline bool IsPlugInKind(int kind) { return kind == kDeviceSamplerVst || kind == kDeviceMultiIoVsti; }
inline bool IsCollectionKind(int kind) { return kind == kDeviceSampler || kind == kDeviceMidiExt; }

// The program word of a bank (-1 none, else 0..16383), a program (-1 none,
// else 0..127) and the drum flag: -1 without a program.
int32_t MakeProgramWord(int32_t bank, int32_t program, bool drum);

// What the selector asks of the player about a channel's sound source; the
// shell gives the player's answers for the channel (index and key).
class IProgramSelectorPlayer {
 public:
  virtual ~IProgramSelectorPlayer() = default;
  // True with the identity of what plays the program word on the channel.
  virtual bool ResolveProgramSource(int32_t channel, int32_t programWord, TGuid& source,
                                    int32_t& resolvedWord) const = 0;
  // The hosted plug-in's program names and its current program.
  virtual std::vector<std::string> ListPlugInPrograms(int32_t channel, const TGuid& channelKey,
                                                      int32_t& current) const = 0;
  // The MIDI programs the hosted plug-in names; none when it names nothing.
  virtual std::unique_ptr<TMidiProgSummaryClass> PlugInProgramSummary(int32_t channel,
                                                                      const TGuid& channelKey) const = 0;
  // Loads or saves a bank or preset file of the hosted plug-in; false when
  // the channel hosts none. File errors raise EQuor.
  virtual bool PlugInBankOrPreset(int32_t channel, const TGuid& channelKey, bool bank, bool load,
                                  const std::string& fileName) = 0;
};

// The drag of "Mid-track program change": the piano roll accepts this type
// and asks the selector's GetSelection for what to insert.
inline constexpr const char* kProgramChangeMimeType = "application/x-quorvelle-program-change";
std::unique_ptr<QMimeData> MakeProgramChangeDragData();

// A spin box with "Off" at -1 that can also show "-" (nothing set): both
// stand for no value.
class TProgramSpin : public QSpinBox {
 public:
  TProgramSpin(QWidget* parent, int maximum);
  void SetDash();
  bool IsNone() const { return value() < 0 || Text() == "-"; }
  QString Text() const;
  using QSpinBox::lineEdit;
  // From "-" the steps count from "Off".
  void stepBy(int steps) override;
};

class TChannelProgramSelector : public QDialog {
 public:
  TChannelProgramSelector(QWidget* owner, TProgramSelectorCallback callback, IProgramSelectorPlayer* player);
  ~TChannelProgramSelector() override;

  void SetChannel(const TGuid& channelKey);
  // The context's key while shown, else the null GUID.
  TGuid CurrentChannelKey() const;
  void GetSelection(int32_t& plugInProgram, TGuid& collection, int32_t& programWord) const;
  void LayoutForDevice();
  void FillMainProgramList();
  void FillMidiProgramTree();
  void ShowPatch(int32_t patch);
  int32_t GetPatch() const;
  void ApplyProgram();
  void ChangeChannelPortDevice(int32_t channelIndex, const TGuid& deviceGuid, const TGuid& channelKey);
  void PopUpDeviceMenu();
  void BankOrPresetButton(bool bank, bool load);
  void ConfigurecollectionlistClick();
  // A double click (or Enter) in the main list: applies for plug-in kinds.
  void MainListConfirm();

  const TContextClass& Context() const { return context_; }
  // False once the controller could not resolve the channel set last.
  bool ChannelResolved() const { return resolved_; }
  // Columns of the main list (2 beside the tree, 4 across the window).
  int MainListColumns() const { return mainColumns_; }
  // The collection list index of a main-list row (-1 for none or a plug-in program).
  int CollectionIndexOfRow(int row) const;

  QFrame* UpperPanel;
  QLineEdit* PartNameField;
  QLineEdit* PortDeviceField;
  QLineEdit* ChannelInstField;
  QPushButton* InstMenuButton;
  QLabel* MainProgLabel;
  QLabel* MidiProgsLabel;
  QLabel* TipLabel;
  QPushButton* MidTrackButton;
  QFrame* UberProgPanel;
  QListWidget* UberProgList;
  QTreeWidget* MidiProgTree;
  QFrame* TreeBottomPanel;
  QFrame* MidiBankProgPanel;
  TProgramSpin* BankEdit;
  TProgramSpin* ProgramEdit;
  QCheckBox* Isdrum;
  QFrame* VSTProgNoPanel;
  TProgramSpin* VstProgramEdit;
  QGroupBox* BankGroup;
  QPushButton* LoadBankButton;
  QPushButton* SaveBankButton;
  QGroupBox* PresetGroup;
  QPushButton* LoadPresetButton;
  QPushButton* SavePresetButton;
  QPushButton* Configurecollectionlist;
  QMenu* InstMenu;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EditChange(TProgramSpin* edit);
  void MainListClick();
  void TreeItemChanged(QTreeWidgetItem* item);
  void SelectTreeNodeOf(int32_t patch);
  void PlaceLists();
  const MidiProgSummaryRec* EntryOf(const QTreeWidgetItem* item) const;

  TProgramSelectorCallback callback_;
  IProgramSelectorPlayer* player_;
  TContextClass context_;
  bool resolved_ = false;
  bool filling_ = false;
  bool treeBesideList_ = true;
  int mainColumns_ = 2;
  int32_t plugInCurrent_ = 0;
  QPoint dragStart_;
  std::unique_ptr<TMidiProgSummaryClass> plugInSummary_;
  const TMidiProgSummaryClass* treeSummary_ = nullptr;
  std::vector<QTreeWidgetItem*> programNodes_;  // per entry of treeSummary_
};

// The program's selector (the last one made); none before the controller
// made it.
TChannelProgramSelector* ChannelProgramSelector();
// Points the selector at the channel and brings it to the front.
void ShowChannelProgramSelector(const TGuid& channelKey);
// While shown, lays the selector out again for its channel.
void RefreshChannelProgramSelector();
// Through the program's selector (nothing without one).
void ChangeChannelPortDevice(int32_t channelIndex, const TGuid& deviceGuid, const TGuid& channelKey);
// Clears menu and fills it: "Quor m/a" (the built-in sampler, tag -1), then
// one sub-menu per top-level folder of the plug-in catalogue.
void BuildPortDeviceMenu(QMenu* menu, const TPlugMenuClick& click, QObject* owner);

}  // namespace quor::windows
