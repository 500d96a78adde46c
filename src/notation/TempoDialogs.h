// The small modal dialogs of the symbol tool: the tempo mark (a beat note
// equals a tempo), note = note (the tempo relation of two notes) and the
// numbered ending. They hold no song data; the caller reads their values.
#pragma once
#include <QDialog>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quor {

class TExtendedEdit;
class TIntegerEdit;

// How the symbol tool runs its dialogs: exec() unless replaced (tests
// answer the dialogs through it).
std::function<int(QDialog& dialog)>& ModalDialogRunner();
int RunModalDialog(QDialog& dialog);

// A grid of 4 x 2 note pictures: column 0 eighth .. 3 whole, row 1 dotted.
class TNoteGrid : public QWidget {
 public:
  // Pictures first .. first + 7 of the program's bitmaps.
  TNoteGrid(int32_t firstPicture, QWidget* parent);
  int32_t Col = 1, Row = 0;
  std::function<void()> OnClick;
  // 8 eighth, 4 quarter, 2 half, 1 whole.
  int32_t Units() const { return std::max(8 >> Col, 1); }
  bool Dotted() const { return Row == 1; }
  void Select(int32_t col, int32_t row);
  static constexpr int32_t kCellWidth = 48, kCellHeight = 48;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::array<QPixmap, 8> pictures_;
};

class TTempoMarkingsDia : public QDialog {
 public:
  explicit TTempoMarkingsDia(QWidget* parent = nullptr);

  TNoteGrid* DrawGrid = nullptr;
  TExtendedEdit* tempofield = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  double QuarterTempo = 0;

  // The dialog keeps q and shows it counted in the chosen beat note.
  void SetQuarterTempo(double q);
  // The beat note from a note value (8 eighth .. 1 whole); smaller notes
  // than the eighth take the eighth.
  void SelectBeatNote(int32_t value);
  // The tempo in quarters per minute, at least 8.
  double ResultTempo() const { return std::max(QuarterTempo, 8.0); }

 private:
  // The field again from the quarter tempo for the chosen note.
  void DrawGridClick();
  void tempofieldChange();
};

class TTempoNoteEqualsNoteDia : public QDialog {
 public:
  explicit TTempoNoteEqualsNoteDia(QWidget* parent = nullptr);

  TNoteGrid* DrawGrid1 = nullptr;
  TNoteGrid* DrawGrid2 = nullptr;
  QCheckBox* InsertTempochangeCheck = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

class TEndingsDia : public QDialog {
 public:
  explicit TEndingsDia(QWidget* parent = nullptr);

  TIntegerEdit* LengthEnding = nullptr;
  QLineEdit* TextInfo = nullptr;
  QGroupBox* Termstyle = nullptr;
  QRadioButton* StyleOpen = nullptr;
  QRadioButton* StyleTerminated = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  // 0 open, 1 terminated.
  int32_t Style() const;
  void SetStyle(int32_t style);
};

}  // namespace quor
