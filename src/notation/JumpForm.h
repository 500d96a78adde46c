// The jump list window: edits the pairs (from bar, to bar) that playback
// follows when the jump list is on, marks the pair it starts with, and
// lets the song build the list from its repeats and jump marks.
#pragma once
#include <QWidget>

#include <cstdint>

class QLabel;
class QTableWidget;

namespace quor {

class Museq_D;
class TToolbarButton;

class TJumpForm : public QWidget {
 public:
  explicit TJumpForm(QWidget* parent = nullptr);

  // Keeps the song (none: the window is disabled); the lock button shows
  // the list's lock flag and a visible grid is refilled.
  void SetSong(Museq_D* song);
  Museq_D* Song() const { return song_; }

  // One row a pair (column 0 "F" on the first pair, columns 1 and 2 the
  // 1-based bars) and an empty row that takes a new pair.
  void RefillGrid();
  // A text typed into a cell of the grid.
  void JumpGridSetEditText(int32_t col, int32_t row, const QString& text);
  // A mouse press in column 0 sets or clears the first pair.
  void FirstJumpClick(int32_t row);

  void AutoCreateJumpsButtonClick();
  void DeleteJumpButtonClick();
  void InsertJumpButtonClick();
  void LockJumpButtonClick();

  QTableWidget* JumpGrid() const { return grid_; }
  TToolbarButton* AutoCreateJumpsButton() const { return autoCreate_; }
  TToolbarButton* DeleteJumpButton() const { return delete_; }
  TToolbarButton* InsertJumpButton() const { return insert_; }
  TToolbarButton* LockJumpButton() const { return lock_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowFirstMark();

  Museq_D* song_ = nullptr;
  QTableWidget* grid_;
  QLabel* labelFrom_;
  QLabel* labelTo_;
  TToolbarButton* autoCreate_;
  TToolbarButton* delete_;
  TToolbarButton* insert_;
  TToolbarButton* lock_;
  bool filling_ = false;
};

}  // namespace quor
