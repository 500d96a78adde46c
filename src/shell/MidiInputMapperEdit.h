// The MIDI input mapping dialog: the song's input map pages, one tab each,
// with a table of fixed channel routes (device and channel to a mixer
// channel) and a table of message conversions (a device's message to
// another message or to a plug-in parameter), rows learned by playing the
// control; and the remote-control rule that changes the current part by
// program change. OK and Apply hand every page to the player as one undo
// step.
#pragma once
#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/EngineChunks.h"
#include "platform/Guid.h"

class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QTabBar;
class QTableWidget;

namespace quor {

class TMixerDef;
class TQuorPlayer;
class TRemoteControl;
struct TCaptureEntryRec;

// One line of the dialog's shared lists: its text and its object (an
// index or a code; a GUID for the destinations).
struct TMapListLine {
  std::string Text;
  int32_t Object = 0;
  TGuid Guid;
};
using TMapList = std::vector<TMapListLine>;

// The named controls: name and code (message type x 256 + number).
const std::vector<std::pair<std::string, int32_t>>& MidiControllerNames();
// The index of the list's line whose object is code; a line named from
// the message type is added first when there is none (added then true).
int32_t AddMessageName(TMapList& list, int32_t code, bool& added);
// "A" + (i mod 26), followed by (i div 26 + 1) above 25.
std::string InputMapTabName(int32_t i);

// What the dialog changes besides the player's mappers.
struct TMidiInputMapperHooks {
  TQuorPlayer* Player = nullptr;
  TRemoteControl* Remote = nullptr;
  // The remote items changed: the player's thru filter and the remote
  // control window follow.
  std::function<void()> RemoteItemsChanged;
};

class TMidiInputMapperForm final : public QDialog {
 public:
  explicit TMidiInputMapperForm(TMidiInputMapperHooks hooks, QWidget* parent = nullptr);
  ~TMidiInputMapperForm() override;

  // The pages copied from the player, the lists and both grids filled, the
  // part-change rule read; pageIndex is selected.
  void Setup(int32_t defaultPchannel, int32_t pageIndex, std::function<void(int32_t page)> deletedCallback,
             const TMixerDef* def);
  // Fills the edited row from one captured entry (short messages only).
  void LearnMappingFromInput(const TCaptureEntryRec& entry);
  void FillChannelGrid();
  void FillMessageGrid();
  void ApplyMaps();

  // ---- the handlers ----
  void MapTabsChange(int32_t index);
  // A click on a row (0: the first record; the last row adds one).
  void ChanMapGridClick(int32_t row);
  void MsgMapGridClick(int32_t row);
  // Enter, Escape, a mouse press on a grid, a tab change, Apply and OK.
  void CommitEditors();
  void MsgMapComboChange(int32_t column);
  void NewMapButtonClick();
  void DeleteMapButtonClick();
  void DeleteTableEntryButtonClick();
  void ApplyButtonClick();
  void OKButtonClick();
  void ExitButtonClick();

  // ---- state ----
  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  const TInputMapPage& Page(int32_t i) const { return *pages_[static_cast<size_t>(i)]; }
  TInputMapPage& Page(int32_t i) { return *pages_[static_cast<size_t>(i)]; }
  int32_t CurrentPage() const { return current_; }
  // The page that was current when OK closed the dialog; -1 before that.
  int32_t ChosenPage() const { return chosenPage_; }
  int32_t ChanEditRow() const { return chanRow_; }
  int32_t MsgEditRow() const { return msgRow_; }
  const TMapList& SharedList(int32_t i) const;

  QTabBar* MapTabs = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QTableWidget* ChanMapGrid = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QTableWidget* MsgMapGrid = nullptr;
  // ComboBox7-9 and ComboBox1-6: the editors of the grids' columns.
  std::array<QComboBox*, 3> ChanCombos{};
  std::array<QComboBox*, 6> MsgCombos{};
  QPushButton* NewMapButton = nullptr;
  QPushButton* DeleteMapButton = nullptr;
  QPushButton* DeleteTableEntryButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* ExitButton = nullptr;
  QPushButton* ApplyButton = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QRadioButton* UseProgChange = nullptr;
  QRadioButton* UseOther = nullptr;
  QComboBox* ProgChangeChan = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RenameTabs();
  void SelectPage(int32_t index);
  void HideEditors();
  void PlaceEditors(QTableWidget* grid, int32_t row, QComboBox* const* combos, int32_t count);
  void FillDestinationEditor(bool plugParam, const TGuid& keep);
  void FillParamEditor();
  bool CommitChannelRow();
  bool CommitMessageRow();
  std::string PartChangePattern() const;
  // The names of the destination's parameters (list 7), cached per fill.
  const TMapList& ParamList(const TGuid& destination);

  TMidiInputMapperHooks hooks_;
  const TMixerDef* def_ = nullptr;
  int32_t defaultPchannel_ = 0;
  std::function<void(int32_t)> deleted_;
  std::vector<std::unique_ptr<TInputMapPage>> pages_;
  std::vector<int32_t> deletedPages_;
  int32_t current_ = 0;
  int32_t chosenPage_ = -1;
  int32_t chanRow_ = -1, msgRow_ = -1;
  std::string partChangePattern_;
  TGuid paramListOf_;
  bool paramListValid_ = false;
  bool filling_ = false;
};

// The newest dialog while one exists; whether it is shown. The
// controller's poll hands it the captured input while it is shown.
TMidiInputMapperForm* MidiInputMapperForm();
bool MidiInputMapperVisible();
void PassInputToMidiInputMapper(const TCaptureEntryRec& entry);

}  // namespace quor
