// The drum display dialog: for each of the song's two drum display sets and
// each pitch, the drum's name, staff position, note head, stem direction
// and stem group, edited in a grid (undoable), auditioned by a click on the
// pitch, and saved and loaded as ".drs" templates in the data folder.
#pragma once
#include <QDialog>
#include <QPixmap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "notation/DrumTemplates.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;

namespace quor {

class IArrangeState;
class Museq_D;
class TCrossOverGate;
class TDrumGridModel;

class TDrumDisplayDia : public QDialog {
 public:
  // The change callback's codes.
  enum : int32_t { kNamesChanged = 9, kDisplaySetSelected = 10 };
  static constexpr int32_t kRows = 120;

  explicit TDrumDisplayDia(QWidget* parent = nullptr);
  ~TDrumDisplayDia() override;

  void SetCommon(IArrangeState* common);
  IArrangeState* Common() const { return common_; }
  // The controller's change callback: code 9 names or a template changed,
  // 10 a display set was chosen (value: the set).
  std::function<void(int32_t code, int32_t value)> OnChange;

  // Set n clamped to 0..1.
  void SelectDisplaySet(int32_t n);
  // The selected set; -1 none.
  int32_t DisplaySet() const;
  // Scrolls so the pitch's row is shown: top row max(119 - p - visible rows, 0).
  void ScrollToPitch(int32_t pitch);
  void RepaintGridOnChange();
  void RepaintGridOnUndo();

  // A text typed into a cell (row r shows pitch 119 - r). Throws EQuor for
  // a text its column cannot take; nothing is stored then.
  void GridSetEditText(int32_t col, int32_t row, const std::string& text);
  // Note head i + 1 chosen for the pitch of the row.
  void ChooseSymbol(int32_t row, int32_t glyph);
  // The glyph box (0..3) of a point of the grid's viewport in column 3, -1
  // when the point is in none.
  int32_t GlyphAt(const QPoint& viewportPoint) const;
  // Glyph box i of the row's column 3 cell, in viewport coordinates.
  QRect GlyphBox(int32_t row, int32_t glyph) const;

  // Saves the selected set as the first free "DRS_<n>.drs" of the template
  // folder, under a name asked for.
  void SaveButtonClick();
  // Pops up the menu of the folder's templates under the Load button.
  void LoadButtonClick();
  // The menu of the folder's templates, captioned with their names.
  QMenu* LoadMenu() const { return loadMenu_; }
  void FillLoadMenu();
  // Loads template file index of the last menu into the selected set.
  void LoadItemClick(int32_t index);
  const std::vector<std::filesystem::path>& TemplateFiles() const { return templates_; }
  // The data folder's "drms" folder.
  static std::filesystem::path TemplateFolder();

  QTableView* Grid() const { return grid_; }
  QComboBox* DisplaySetSelector() const { return selector_; }
  QPushButton* LoadButton() const { return load_; }
  QPushButton* SaveButton() const { return save_; }
  QLabel* ClickIndicator() const { return indicator_; }
  const QPixmap& NoteGlyphs() const { return glyphs_; }

  // The block of the selected set; none without a song or set.
  TDrumBlock* Block() const;
  Museq_D* Song() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TDrumGridDelegate;
  void DisplaySetSelectorChange();
  void Audition(int32_t row);
  void EndAudition();
  // An undo step for the drum information, before a change.
  void PushDrumUndo();
  void NotifyDrumChange();

  IArrangeState* common_ = nullptr;
  QTableView* grid_;
  TDrumGridModel* model_;
  QComboBox* selector_;
  QPushButton* load_;
  QPushButton* save_;
  QLabel* indicator_;
  QMenu* loadMenu_;
  QPixmap glyphs_;
  std::vector<std::filesystem::path> templates_;
  // The notes sounding from a click (channel, pitch) and the gate they went to.
  std::vector<std::pair<int32_t, int32_t>> auditioned_;
  TCrossOverGate* auditionGate_ = nullptr;
};

}  // namespace quor
