/*
 * Builds the widgets of three modal dialogs and, for the tempo mark, converts between a tempo
 * counted in a chosen beat note and one counted in quarters. QuarterTempo is the master value
 * there: a press on the note grid rewrites the number field from it, while an edit of the field
 * rewrites it from the field. The other two dialogs calculate nothing, so their widgets are simply
 * filled and read from outside. RunModalDialog shows a dialog through a replaceable runner, and
 * AddButtons ties OK and Cancel to the dialog's result.
 */
#include "notation/TempoDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/LangTable.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MyEdits.h"
#include "widgets/Resources.h"

namespace quor {

std::function<int(QDialog& dialog)>& ModalDialogRunner() {
  // Built on the first call, so the runner can be set or asked for even during static
  // initialisation. It starts empty, which RunModalDialog takes as plain exec().
  static std::function<int(QDialog&)> runner;
  return runner;
}

int RunModalDialog(QDialog& dialog) {
  if (ModalDialogRunner()) return ModalDialogRunner()(dialog);
  return dialog.exec();
}

namespace {

// Hands the new buttons back through the reference parameters. The dialog is their parent and
// deletes them; accept and reject give the result that exec() returns.
void AddButtons(QDialog& dialog, QBoxLayout& layout, QPushButton*& ok, QPushButton*& cancel) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  ok = new QPushButton("OK", &dialog);
  ok->setObjectName("OKButton");
  ok->setDefault(true);
  cancel = new QPushButton("Cancel", &dialog);
  cancel->setObjectName("CancelButton");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout.addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
}

}  // namespace

// ---- Note grid ----

TNoteGrid::TNoteGrid(int32_t firstPicture, QWidget* parent) : QWidget(parent) {
  // The pictures lie row by row: index = column + 4 * row. The dotted quarter (column 1, row 1) is
  // index 5, so a first picture of 1700 loads Tempo1705.png.
  for (int32_t i = 0; i < 8; ++i)
    pictures_[static_cast<size_t>(i)] = LoadProgramBitmap("Tempo" + std::to_string(firstPicture + i) + ".png");
  // One pixel separates neighbouring cells: 4 * 48 + 3 = 195 wide, 2 * 48 + 1 = 97 high.
  setFixedSize(4 * kCellWidth + 3, 2 * kCellHeight + 1);
}

// Out-of-range cells are clamped. OnClick isn't called from here, so code that selects a cell must
// refresh what depends on it, as SelectBeatNote does.
void TNoteGrid::Select(int32_t col, int32_t row) {
  Col = std::clamp(col, 0, 3);
  Row = std::clamp(row, 0, 1);
  update();
}

void TNoteGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      const QRect cell(c * (kCellWidth + 1), r * (kCellHeight + 1), kCellWidth, kCellHeight);
      if (c == Col && r == Row) p.fillRect(cell, QColor(0, 120, 215, 60));
      const QPixmap& pic = pictures_[static_cast<size_t>(c + 4 * r)];
      // A picture that failed to load leaves its cell blank, but the cell can still be selected.
      if (!pic.isNull())
        p.drawPixmap(cell.left() + (cell.width() - pic.width()) / 2, cell.top() + (cell.height() - pic.height()) / 2,
                     pic);
      p.setPen(QColor(192, 192, 192));
      p.drawRect(cell.adjusted(0, 0, 0, 0));
    }
}

void TNoteGrid::mousePressEvent(QMouseEvent* event) {
  const QPoint pt = event->position().toPoint();
  // The step is cell plus gap, 49 pixels, so a gap belongs to the cell before it: x = 48 gives
  // column 0, x = 49 column 1.
  const int32_t c = pt.x() / (kCellWidth + 1), r = pt.y() / (kCellHeight + 1);
  if (c < 0 || c > 3 || r < 0 || r > 1) return;
  Select(c, r);
  // Called after Select, so that the handler already reads the new Col and Row.
  if (OnClick) OnClick();
}

// ---- Tempo mark ----

TTempoMarkingsDia::TTempoMarkingsDia(QWidget* parent) : QDialog(parent) {
  setObjectName("TempoMarkingsDia");
  setWindowTitle("Tempo Mark");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  DrawGrid = new TNoteGrid(1700, this);
  DrawGrid->setObjectName("DrawGrid");
  row->addWidget(DrawGrid);
  row->addWidget(new QLabel("=", this));
  tempofield = new TExtendedEdit(this);
  tempofield->setObjectName("tempofield");
  tempofield->setLolim(0);
  tempofield->setHilim(10000);
  tempofield->setValue(50);
  tempofield->setFixedWidth(70);
  row->addWidget(tempofield);
  row->addStretch();
  layout->addLayout(row);
  auto* explanation = new QLabel(this);
  explanation->setObjectName("RichEdit1");
  explanation->setText(QString::fromStdString(LangText2(577) + "\n" + LangText2(578)));
  layout->addWidget(explanation);
  AddButtons(*this, *layout, OKButton, CancelButton);
  LocaliseForm(this, {{"", 573, 0, {}}, {"OKButton", 575, 0, {}}, {"CancelButton", 576, 0, {}}}, 574);
  DrawGrid->OnClick = [this] { DrawGridClick(); };
  // Connected last, so the starting 50 never reaches QuarterTempo. Until SetQuarterTempo or an
  // edit it stays 0, and ResultTempo gives its floor of 8.
  QObject::connect(tempofield, &TExtendedEdit::Changed, this, [this] { tempofieldChange(); });
}

void TTempoMarkingsDia::DrawGridClick() {
  // Without the block, setValue could come back through tempofieldChange and replace QuarterTempo
  // by whatever the field holds.
  const QSignalBlocker block(tempofield);
  // A quarter tempo of 120 shows as 120 * 8 / 4 = 240 for the eighth and 120 * 4 / (1.5 * 4) = 80
  // for the dotted quarter.
  tempofield->setValue(QuarterTempo * DrawGrid->Units() / ((1 + 0.5 * DrawGrid->Dotted()) * 4));
}

void TTempoMarkingsDia::SetQuarterTempo(double q) {
  QuarterTempo = q;
  DrawGridClick();
}

void TTempoMarkingsDia::tempofieldChange() {
  // The inverse of DrawGridClick: 80 dotted quarters give 80 * 6 / 4 = 120. Units() is at least 1,
  // so the division holds for each note.
  QuarterTempo = static_cast<double>(tempofield->value()) * ((1 + 0.5 * DrawGrid->Dotted()) * 4) / DrawGrid->Units();
}

void TTempoMarkingsDia::SelectBeatNote(int32_t value) {
  int32_t halvings = 0;
  // Counts the binary digits of value: 8 has four and gives column 0, 1 has one and gives column
  // 3. 16 would give -1 and is clamped to the eighth; 0 ends at the whole note. The row is always
  // undotted.
  for (int32_t v = value; v > 0; v >>= 1) ++halvings;
  DrawGrid->Select(std::clamp(4 - halvings, 0, 3), 0);
  DrawGridClick();
}

// ---- Note = note ----

TTempoNoteEqualsNoteDia::TTempoNoteEqualsNoteDia(QWidget* parent) : QDialog(parent) {
  setObjectName("TempoNoteEqualsNoteDia");
  setWindowTitle("Tempo Mark");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  // Both grids use the same pictures and start at the undotted quarter. No OnClick is set, so a
  // press just moves the selection.
  DrawGrid1 = new TNoteGrid(1800, this);
  DrawGrid1->setObjectName("DrawGrid1");
  DrawGrid2 = new TNoteGrid(1800, this);
  DrawGrid2->setObjectName("DrawGrid2");
  row->addWidget(DrawGrid1);
  row->addWidget(new QLabel("=", this));
  row->addWidget(DrawGrid2);
  layout->addLayout(row);
  InsertTempochangeCheck = new QCheckBox("Insert tempo change", this);
  InsertTempochangeCheck->setObjectName("InsertTempochangeCheck");
  InsertTempochangeCheck->setChecked(true);
  layout->addWidget(InsertTempochangeCheck);
  AddButtons(*this, *layout, OKButton, CancelButton);
}

// ---- Endings ----

TEndingsDia::TEndingsDia(QWidget* parent) : QDialog(parent) {
  setObjectName("EndingsDia");
  setWindowTitle("Endings");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  auto* lengthLabel = new QLabel("Length", this);
  lengthLabel->setObjectName("LengthLabel");
  LengthEnding = new TIntegerEdit(this);
  LengthEnding->setObjectName("LengthEnding");
  LengthEnding->setLolim(1);
  LengthEnding->setHilim(64);
  LengthEnding->setValue(1);
  LengthEnding->setFixedWidth(50);
  auto* unit = new QLabel("bar(s)", this);
  unit->setObjectName("UnitLabel");
  auto* textLabel = new QLabel("Text:", this);
  textLabel->setObjectName("TextLabel");
  TextInfo = new QLineEdit(this);
  TextInfo->setObjectName("TextInfo");
  grid->addWidget(lengthLabel, 0, 0);
  grid->addWidget(LengthEnding, 0, 1);
  grid->addWidget(unit, 0, 2);
  grid->addWidget(textLabel, 1, 0);
  grid->addWidget(TextInfo, 1, 1, 1, 2);
  layout->addLayout(grid);
  Termstyle = new QGroupBox("Style", this);
  Termstyle->setObjectName("Termstyle");
  auto* styles = new QVBoxLayout(Termstyle);
  // Radio buttons with the same parent exclude each other, so checking one unchecks the other;
  // Style and SetStyle rely on this.
  StyleOpen = new QRadioButton("open", Termstyle);
  StyleTerminated = new QRadioButton("terminated", Termstyle);
  styles->addWidget(StyleOpen);
  styles->addWidget(StyleTerminated);
  StyleOpen->setChecked(true);
  layout->addWidget(Termstyle);
  AddButtons(*this, *layout, OKButton, CancelButton);
  LocaliseForm(this,
               {{"", 60, 0, {}},
                {"LengthLabel", 62, 0, {}},
                {"TextLabel", 63, 0, {}},
                {"UnitLabel", 64, 0, {}},
                {"Termstyle", 66, 0, {67, 68}},
                {"OKButton", 69, 0, {}},
                {"CancelButton", 70, 0, {}}},
               61);
}

int32_t TEndingsDia::Style() const { return StyleTerminated->isChecked() ? 1 : 0; }

// A value other than 1 selects the open style.
void TEndingsDia::SetStyle(int32_t style) { (style == 1 ? StyleTerminated : StyleOpen)->setChecked(true); }

}  // namespace quor
