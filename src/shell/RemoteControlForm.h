// The MIDI remote control window: the map as a grid of masks and actions,
// the command list to drag onto it (onto the empty last row: a new item
// from the mask typed there; onto an item: its new command), Delete, Load
// and Save of ".rmc" files, and the switch that turns remote control on.
// Every change reaches the MIDI input's copy of the map and the player's
// thru filter at once.
#pragma once
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

#include "shell/ControllerViews.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace quor {

class TRemoteControl;

// What the window changes besides the map: the thru filter's patterns
// (old to new; an empty side only adds or only removes) and the rebuild of
// the filter from the whole map.
struct TRemoteEditorHooks {
  std::function<void(std::string_view oldPattern, std::string_view newPattern)> SetThruFilter;
  std::function<void()> ApplyRemoteItems;
};

class TMidi_remote_control final : public QWidget, public IToolView {
 public:
  TMidi_remote_control(TRemoteControl& remote, TRemoteEditorHooks hooks, QWidget* parent = nullptr);
  ~TMidi_remote_control() override;

  void Show() override;
  void FillGrid();
  void ActivateCheckClick();
  // A grid edit of the mask in row (1-based item rows; the last row is the
  // mask of the next drop).
  void StringGridSetEditText(int32_t row, const std::string& text);
  // Whether a dragged command may drop at the row; the drop itself.
  bool StringGridDragOver(int32_t col, int32_t row) const;
  void StringGridDragDrop(int32_t col, int32_t row);
  void DelButtonClick();
  void LoadClick();
  void SaveClick();

  QCheckBox* ActivateCheck = nullptr;
  QTableWidget* StringGrid = nullptr;
  QListWidget* CommandList = nullptr;
  QPushButton* DelButton = nullptr;
  QPushButton* Load = nullptr;
  QPushButton* Save = nullptr;
  QLabel* FileLabel = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Another item than index has the pattern (compared without case).
  bool PatternUsedElsewhere(int32_t index, const std::string& pattern) const;
  void MapChanged();
  TRemoteControl& remote_;
  TRemoteEditorHooks hooks_;
  bool filling_ = false;
};

// The command's name in the list (texts of language table 2).
std::string RemoteCommandName(int32_t code);

}  // namespace quor
