// The layout pages of the properties window (margins and print sizes,
// titles, bar numbers, fonts, beaming, the note-naming style and distance
// unit) and the score pages (one per score definition: its staves, their
// order and their suppressed bar ranges).
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/FontPrompt.h"
#include "notation/MusObjProp.h"
#include "song/BarStructure.h"
#include "song/NoteNameStyle.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SongQueries.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "widgets/ArrangeState.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Margins are numbered 0 to 5: 0 to 2 belong to the score format and 3 to 5 to the part format.
// MarginEdits and the signal handlers use the same numbering.
TPageFormatRec& FormatOf(TSongAttributes& a, int32_t margin) {
  return margin < 3 ? a.ScorePageFormat : a.PartPageFormat;
}
// The remainder selects the field within one format. Margin 4 is a part margin by FormatOf and
// gives 4 % 3 = 1 here, so it refers to LeftEdge of the part format.
double& MarginField(TPageFormatRec& f, int32_t margin) {
  switch (margin % 3) {
    case 0: return f.FirstIndent;
    case 1: return f.LeftEdge;
    default: return f.RightEdge;
  }
}
// The numbers follow the order of TitleEdits, so a change to either order must be made in both.
// Number 5, like anything outside 0 to 4, refers to RightsLine.
std::string& TitleField(TSongAttributes& a, int32_t title) {
  switch (title) {
    case 0: return a.MainTitle;
    case 1: return a.SubTitle;
    case 2: return a.RefTitle;
    case 3: return a.Composer;
    case 4: return a.Arranger;
    default: return a.RightsLine;
  }
}

// Enter in the grid's editor ends the edit with the model submitted.
class TScoreGridKeys : public QObject {
 public:
  // The parent owns the filter, while the form is merely referred to and has to outlive it.
  TScoreGridKeys(TMusPropForm* form, QObject* parent) : QObject(parent), form_(form) {}
  // Both Enter keys reach the form as Key_Return. The filter returns false, so the grid still gets
  // the key for its own handling.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) form_->ScoreGridKeyDown(Qt::Key_Return);
    }
    return false;
  }

 private:
  TMusPropForm* form_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TMusPropForm::BuildLayoutPages() {
  // Creates the controls of the layout sheets and the shared score grid with its menu, connects
  // them, and last registers the fill steps that load the song's values. The controls hold no song
  // data until those steps run.
  QWidget* positions = Sheet("PositionsSheet");
  const char* marginNames[6] = {"ScoreSys1Indent", "ScoreSys2Indent", "ScoreRightMarg",
                                "PartSys1Indent",  "PartSys2Indent",  "PartRightMarg"};
  const char* labelNames[6] = {"Label13", "Label14", "Label15", "Label16", "Label17", "Label19"};
  const char* labelTexts[3] = {"First system indent", "Other systems indent", "Right margin"};
  for (int32_t block = 0; block < 2; ++block) {
    auto* box = new QGroupBox(block == 0 ? "Score" : "Parts", positions);
    box->setObjectName(block == 0 ? "GroupBox3" : "GroupBox4");
    box->setGeometry(8 + block * 212, 6, 204, 112);
    for (int32_t f = 0; f < 3; ++f) {
      // The margin number joins block and row: the third row of the second block is 1 * 3 + 2 = 5,
      // the right margin of the parts. The lambdas capture it by value, since the loop variable is
      // gone when they run.
      const int32_t m = block * 3 + f;
      auto* label = new QLabel(labelTexts[f], box);
      label->setObjectName(labelNames[m]);
      label->setGeometry(8, 22 + f * 28, 148, 18);
      auto* edit = new TExtendedEdit(box);
      edit->setObjectName(marginNames[m]);
      edit->setLolim(0);
      edit->setHilim(20);
      edit->setGeometry(158, 20 + f * 28, 40, 22);
      // Two signals share the work. Changed stores a value that LayoutMarginsChange accepts, and
      // the end of the edit writes the stored value back, so a refused entry does not remain on
      // screen.
      connect(edit, &TExtendedEdit::Changed, this, [this, m] { LayoutMarginsChange(m); });
      connect(edit, &QLineEdit::editingFinished, this, [this, m] { RefreshMarginTextOnExit(m); });
      MarginEdits[static_cast<size_t>(m)] = edit;
    }
  }
  auto* sizes = new QGroupBox("Print size", positions);
  sizes->setObjectName("GroupBox5");
  sizes->setGeometry(8, 124, 416, 56);
  auto* l20 = new QLabel("Score", sizes);
  l20->setObjectName("Label20");
  l20->setGeometry(8, 24, 60, 18);
  ScorePrintSize = new TExtendedEdit(sizes);
  ScorePrintSize->setObjectName("ScorePrintSize");
  ScorePrintSize->setGeometry(70, 22, 64, 22);
  auto* l21 = new QLabel("Parts", sizes);
  l21->setObjectName("Label21");
  l21->setGeometry(220, 24, 60, 18);
  PartPrintSize = new TExtendedEdit(sizes);
  PartPrintSize->setObjectName("PartPrintSize");
  PartPrintSize->setGeometry(282, 22, 64, 22);
  for (TExtendedEdit* e : {ScorePrintSize, PartPrintSize}) {
    e->setLolim(0);
    e->setHilim(20);
  }
  // The argument selects the format in PrintSizeChange: 0 for the score, 1 for the parts.
  connect(ScorePrintSize, &TExtendedEdit::Changed, this, [this] { PrintSizeChange(0); });
  connect(PartPrintSize, &TExtendedEdit::Changed, this, [this] { PrintSizeChange(1); });

  QWidget* titles = Sheet("TitlesSheet");
  const char* titleNames[6] = {"Maintitle", "SubTitle", "RefTitle", "Composer", "Arranger", "Copyright"};
  const char* titleLabels[6] = {"Title", "Subtitle", "Reference", "Composer", "Arranger", "Copyright"};
  for (int32_t t = 0; t < 6; ++t) {
    auto* label = new QLabel(titleLabels[t], titles);
    label->setObjectName(QString("Label%1").arg(22 + t));
    label->setGeometry(8, 12 + t * 30, 90, 18);
    auto* edit = new QLineEdit(titles);
    edit->setObjectName(titleNames[t]);
    // The last field is 40 narrower than the others: it ends at 100 + 280 = 380 and leaves room
    // for the sign button at 386.
    edit->setGeometry(100, 10 + t * 30, t == 5 ? 280 : 320, 22);
    // textChanged is also emitted when code sets the text, so Updating has to be set during a
    // fill. Otherwise NameTitleChange would push undo entries for titles nobody edited.
    connect(edit, &QLineEdit::textChanged, this, [this, t] { NameTitleChange(t); });
    TitleEdits[static_cast<size_t>(t)] = edit;
  }
  CopyrightChar = new QPushButton(QString::fromUtf8("\xC2\xA9"), titles);
  CopyrightChar->setObjectName("CopyrightChar");
  CopyrightChar->setGeometry(386, 159, 34, 24);
  connect(CopyrightChar, &QPushButton::clicked, this, [this] { CopyrightCharClick(); });

  QWidget* barNumbers = Sheet("BarDisplaySheet");
  BarNumRectangle = new QCheckBox("Bar numbers in a rectangle", barNumbers);
  BarNumRectangle->setObjectName("BarNumRectangle");
  BarNumRectangle->setGeometry(8, 8, 300, 20);
  // clicked comes from the user's action and not from setChecked, so filling the sheet does not
  // call BarNumChange through this connection.
  connect(BarNumRectangle, &QCheckBox::clicked, this, [this] { BarNumChange(); });
  auto* modes = new QGroupBox(barNumbers);
  modes->setObjectName("BarNumGroup");
  modes->setGeometry(8, 34, 300, 96);
  BarNumGroup = new QButtonGroup(modes);
  const char* modeNames[3] = {"no bar numbers", "bar number at system start", "bar number at each bar"};
  for (int32_t i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(modeNames[i], modes);
    b->setGeometry(10, 14 + i * 26, 280, 22);
    // The button id is the value stored in BarNumberMode, so the order of the names above must
    // match the modes.
    BarNumGroup->addButton(b, i);
  }
  connect(BarNumGroup, &QButtonGroup::idClicked, this, [this](int) { BarNumChange(); });

  QWidget* fonts = Sheet("FontsSheet");
  auto* l28 = new QLabel("Application fonts", fonts);
  l28->setObjectName("Label28");
  l28->setGeometry(8, 6, 200, 18);
  AppFontsList = new QListWidget(fonts);
  AppFontsList->setObjectName("AppFontsList");
  AppFontsList->setGeometry(8, 26, 260, 250);
  connect(AppFontsList, &QListWidget::itemClicked, this, [this] { AppFontsListClick(); });
  connect(AppFontsList, &QListWidget::itemDoubleClicked, this, [this] { AppFontsChangeClick(); });
  AppFontsChange = new QPushButton("Change...", fonts);
  AppFontsChange->setObjectName("AppFontsChange");
  AppFontsChange->setGeometry(280, 26, 110, 26);
  connect(AppFontsChange, &QPushButton::clicked, this, [this] { AppFontsChangeClick(); });

  QWidget* beaming = Sheet("BeamingSheet");
  const char* beamNames[4] = {"Minbeamangle", "maxbeamangle", "minpitchinterval", "minstemlength"};
  const char* beamLabels[4] = {"Minimum beam angle", "Maximum beam angle", "Minimum pitch interval",
                               "Minimum stem length"};
  // Each row holds the lower and upper limit of the edit with the same index. FillBeamingSheet and
  // BeamParameterChange rely on this order as well.
  const int32_t limits[4][2] = {{5, 70}, {0, 70}, {1, 100}, {6, 36}};
  for (int32_t i = 0; i < 4; ++i) {
    auto* label = new QLabel(beamLabels[i], beaming);
    label->setObjectName(QString("Label%1").arg(29 + i));
    label->setGeometry(8, 12 + i * 30, 200, 18);
    auto* edit = new TIntegerEdit(beaming);
    edit->setObjectName(beamNames[i]);
    edit->setLolim(limits[i][0]);
    edit->setHilim(limits[i][1]);
    // The edit starts at its lower limit. This is done before the signal is connected, so it
    // cannot reach BeamParameterChange.
    edit->setValue(limits[i][0]);
    edit->setGeometry(210, 10 + i * 30, 60, 22);
    connect(edit, &TIntegerEdit::Changed, this, [this] { BeamParameterChange(); });
    BeamEdits[static_cast<size_t>(i)] = edit;
  }

  QWidget* national = Sheet("NationalSheet");
  auto* styles = new QGroupBox("Note names", national);
  styles->setObjectName("SeventhStep");
  styles->setGeometry(8, 8, 200, 100);
  SeventhStep = new QButtonGroup(styles);
  const char* styleNames[3] = {"Anglo (B, Bb)", "Germanic (H, B)", "Mixed (H, Bb)"};
  for (int32_t i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(styleNames[i], styles);
    b->setGeometry(10, 20 + i * 26, 180, 22);
    // The id becomes SeventhStepFormat unchanged when the user clicks, so the order of the buttons
    // fixes the meaning of that value.
    SeventhStep->addButton(b, i);
  }
  auto* units = new QGroupBox("Distances", national);
  units->setObjectName("distanceunits");
  units->setGeometry(216, 8, 160, 74);
  distanceunits = new QButtonGroup(units);
  for (int32_t i = 0; i < 2; ++i) {
    auto* b = new QRadioButton(i == 0 ? "inch" : "cm", units);
    b->setGeometry(10, 20 + i * 26, 140, 22);
    distanceunits->addButton(b, i);
  }
  connect(SeventhStep, &QButtonGroup::idClicked, this, [this](int) { NationalClick(); });
  connect(distanceunits, &QButtonGroup::idClicked, this, [this](int) { NationalClick(); });

  // The score control panel's grid and its menu.
  ScoreGrid = new QTableWidget(0, 3, ScoreControlPanel);
  ScoreGrid->setObjectName("ScoreGrid");
  ScoreGrid->setGeometry(8, 24, 396, 270);
  ScoreGrid->horizontalHeader()->hide();
  ScoreGrid->verticalHeader()->setSectionsMovable(true);
  ScoreGrid->verticalHeader()->setDefaultSectionSize(22);
  ScoreGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  ScoreGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  // Column 0 reaches up to the part label, column 1 up to the suppress label.
  const auto* partLabel = ScoreControlPanel->findChild<QLabel*>("ScorePartLabel");
  const auto* suppressLabel = ScoreControlPanel->findChild<QLabel*>("ScorePartSupressLabel");
  // With the part label at x = 50 and the suppress label at x = 200, column 0 gets 44 and column 1
  // gets 200 - 6 - 44 = 150. Column 2 takes what is left of the grid's 396 after a reserve of 26,
  // which is 176. The minimum widths apply if labels are missing or too close.
  const int c0 = std::max(partLabel ? partLabel->x() - 6 : 20, 20);
  const int c1 = std::max(suppressLabel ? suppressLabel->x() - 6 - c0 : 120, 40);
  ScoreGrid->setColumnWidth(0, c0);
  ScoreGrid->setColumnWidth(1, c1);
  ScoreGrid->setColumnWidth(2, std::max(ScoreGrid->width() - c0 - c1 - 26, 40));
  connect(ScoreGrid, &QTableWidget::currentCellChanged, this, [this](int row, int column, int, int) {
    // The signal gives the row first, while the form's method takes the column first.
    if (!Updating) ScoreGridSelectCell(column, row);
  });
  connect(ScoreGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // itemChanged is also emitted when code fills or rewrites a cell; the Updating test keeps that
    // text from being taken as typed input.
    if (!Updating) ScoreGridSetEditText(item->column(), item->row(), item->text());
  });
  connect(ScoreGrid->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
          [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
            // Other hints are ignored. Escape, for example, closes the editor with the revert
            // hint, and the stored ranges then stay as they are.
            if (hint == QAbstractItemDelegate::SubmitModelCache) ScoreGridKeyDown(Qt::Key_Return);
          });
  ScoreGrid->installEventFilter(new TScoreGridKeys(this, ScoreGrid));
  connect(ScoreGrid->verticalHeader(), &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
    if (Updating) return;
    // The grid keeps its order: the definition moves and the rows are filled again.
    const bool saved = Updating;
    // Moving the section back emits sectionMoved again, and Updating makes that nested call
    // return. Because the header is always put back, visual and logical rows stay equal, and from
    // and to can be used as row numbers of the definition.
    Updating = true;
    ScoreGrid->verticalHeader()->moveSection(to, from);
    Updating = saved;
    ScoreGridRowMoved(from, to);
  });
  connect(ScoreGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The submenu and the enabled states depend on the current definition and row, so they are
    // worked out just before the menu opens. The position is relative to the viewport and has to
    // be mapped to the screen.
    ScoregridRightclickMenuPopup();
    scoreGridMenu_->popup(ScoreGrid->viewport()->mapToGlobal(at));
  });
  // The menu: "Add part" > "New", "Existing" >; "Remove part" > "Hide",
  // "Delete"; the definition items.
  scoreGridMenu_->clear();
  // Returning the action lets the naming stand inside the connect calls below.
  auto named = [](QAction* a, const char* name) {
    a->setObjectName(name);
    return a;
  };
  QMenu* add = scoreGridMenu_->addMenu("Add part");
  add->setObjectName("ScorePartAddMenu");
  named(add->menuAction(), "ScorePartAdd");
  connect(named(add->addAction("New"), "ScorePartAddNew"), &QAction::triggered, this,
          [this] { ScoregridRightClickproc(smAddNew); });
  // This submenu is kept in a member because its entries are rebuilt whenever the menu is about to
  // open.
  scoreExistingMenu_ = add->addMenu("Existing");
  scoreExistingMenu_->setObjectName("ScorePartAddExistingMenu");
  named(scoreExistingMenu_->menuAction(), "ScorePartAddExisting");
  QMenu* remove = scoreGridMenu_->addMenu("Remove part");
  remove->setObjectName("ScorePartRemoveMenu");
  named(remove->menuAction(), "ScorePartRemove");
  scoreHideAction_ = named(remove->addAction("Hide"), "ScorePartHide");
  connect(scoreHideAction_, &QAction::triggered, this, [this] { ScoregridRightClickproc(smHide); });
  connect(named(remove->addAction("Delete"), "ScorePartDelete"), &QAction::triggered, this,
          [this] { ScoregridRightClickproc(smDelete); });
  connect(named(scoreGridMenu_->addAction("New score definition"), "ScoreNewDef"), &QAction::triggered, this,
          [this] { ScoregridRightClickproc(smNewDefinition); });
  connect(named(scoreGridMenu_->addAction("Delete score definition"), "Scoredelete"), &QAction::triggered, this,
          [this] { ScoregridRightClickproc(smDeleteDefinition); });
  connect(named(scoreGridMenu_->addAction("Supress all silent parts"), "ScoreSupressAllSilence"),
          &QAction::triggered, this, [this] { ScoregridRightClickproc(smSuppressSilent); });

  // A fill step ties a sheet to the function that loads it. The first score sheet is registered
  // here; AddScoreSheet registers those added later, and all of them share FillScoreSheets.
  SetFillStep(positions, [this] { FillPositionsSheet(); });
  SetFillStep(titles, [this] { FillTitlesSheet(); });
  SetFillStep(barNumbers, [this] { FillBarDisplaySheet(); });
  SetFillStep(fonts, [this] { FillFontsSheet(); });
  SetFillStep(beaming, [this] { FillBeamingSheet(); });
  SetFillStep(national, [this] { FillNationalSheet(); });
  SetFillStep(Sheet("ScoreSheet1"), [this] { FillScoreSheets(); });
}

// ---------------------------------------------------------------------------
// Positions/Sizes

void TMusPropForm::FillPositionsSheet() {
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  // The edits' range of 0..20 inches, in the display unit.
  for (TExtendedEdit* e : MarginEdits) e->setHilim(InchesToDisplayLength(20));
  // The values follow the new limits. In centimetres the upper limit is 50.8, so a margin of 10
  // inches, shown as 25.4, would lie outside the limit of 20 set when the edit was built.
  for (int32_t m = 0; m < 6; ++m)
    MarginEdits[static_cast<size_t>(m)]->setValue(
        InchesToDisplayLength(MarginField(FormatOf(*song->Attributes, m), m)));
  ScorePrintSize->setValue(song->Attributes->ScorePageFormat.Scale);
  PartPrintSize->setValue(song->Attributes->PartPageFormat.Scale);
}

// Converts the typed length to inches, the unit of the stored margins, and stores it if it keeps
// its distance from the opposite side. A refused value leaves the stored margin unchanged.
void TMusPropForm::LayoutMarginsChange(int32_t margin) {
  if (Updating || !Common || margin < 0 || margin > 5) return;
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  UndoStack().PushUndo(LangText(212), song, kPieceAttributes, 0, -1);
  TPageFormatRec& f = FormatOf(*song->Attributes, margin);
  const double v = DisplayLengthToInches(static_cast<double>(MarginEdits[static_cast<size_t>(margin)]->value()));
  // Two inches stay between the indents and the right margin.
  const bool right = margin % 3 == 2;
  // With indents of 1.5 and 0.8 the right margin must be at least 1.5 + 2 = 3.5. With a right
  // margin of 7.5 either indent may be at most 5.5. Both limits are themselves accepted.
  if (right ? v >= std::max(f.FirstIndent, f.LeftEdge) + 2 : v <= f.RightEdge - 2) MarginField(f, margin) = v;
  song->NotifyChanged(TBigSet(1), 1, 16);
}

void TMusPropForm::RefreshMarginTextOnExit(int32_t margin) {
  Museq_D* song = Song();
  if (!song || !song->Attributes || margin < 0 || margin > 5) return;
  const bool saved = Updating;
  // The setValue below may signal a change; with Updating set it cannot come back as an edit and
  // push another undo entry.
  Updating = true;
  MarginEdits[static_cast<size_t>(margin)]->setValue(
      InchesToDisplayLength(MarginField(FormatOf(*song->Attributes, margin), margin)));
  Updating = saved;
}

void TMusPropForm::PrintSizeChange(int32_t parts) {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  UndoStack().PushUndo(LangText(213), song, kPieceAttributes, 0, -1);
  const double v = static_cast<double>((parts ? PartPrintSize : ScorePrintSize)->value());
  // A size below 0.2 is not stored: 0.1 leaves the former scale in place, while 0.2 is accepted.
  if (v >= 0.2) (parts ? song->Attributes->PartPageFormat : song->Attributes->ScorePageFormat).Scale = v;
  int32_t which = parts ? 1 : 0;
  // The callback gets the address of a local variable, so it has to read the number during the
  // call and must not keep the pointer.
  if (PartChanged) PartChanged(7, &which);
}

// ---------------------------------------------------------------------------
// Titles

void TMusPropForm::FillTitlesSheet() {
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  for (int32_t t = 0; t < 6; ++t) TitleEdits[static_cast<size_t>(t)]->setText(Q(TitleField(*song->Attributes, t)));
}

// Runs at every change of the text, so each one pushes an undo entry before the title is
// overwritten.
void TMusPropForm::NameTitleChange(int32_t title) {
  if (Updating || !Common || title < 0 || title > 5) return;
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  UndoStack().PushUndo(LangText(211), song, kPieceAttributes, 0, -1);
  TitleField(*song->Attributes, title) = TitleEdits[static_cast<size_t>(title)]->text().toStdString();
  song->NotifyChanged(TBigSet(1), 1, 16);
}

void TMusPropForm::CopyrightCharClick() {
  // The title takes the sign with the next edit of the field.
  const bool saved = Updating;
  Updating = true;
  QLineEdit* rights = TitleEdits[5];
  // The sign goes to the end of the text, wherever the cursor stands.
  rights->setText(rights->text() + QString::fromUtf8("\xC2\xA9"));
  Updating = saved;
}

// ---------------------------------------------------------------------------
// Bar numbers

void TMusPropForm::FillBarDisplaySheet() {
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  BarNumRectangle->setChecked(song->Attributes->BarNumberFrame != 0);
  SetRadioItem(BarNumGroup, song->Attributes->BarNumberMode);
}

void TMusPropForm::BarNumChange() {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  // checkedId is -1 when no button is checked. The mode is then kept and just the frame setting is
  // written.
  if (BarNumGroup->checkedId() >= 0) song->Attributes->BarNumberMode = static_cast<uint8_t>(BarNumGroup->checkedId());
  song->Attributes->BarNumberFrame = BarNumRectangle->isChecked() ? 1 : 0;
  song->NotifyChanged(TBigSet(1), 1, 8192);
}

// ---------------------------------------------------------------------------
// Fonts

void TMusPropForm::FillFontsSheet() {
  Museq_D* song = Song();
  if (!song || !song->Fonts) return;
  // Clearing the list loses the current row, so it is remembered and restored below, limited to
  // the new length: row 5 becomes row 3 in a list of four.
  const int32_t kept = AppFontsList->currentRow();
  AppFontsList->clear();
  const int32_t n = std::min<int32_t>(song->Fonts->PredefinedCount, static_cast<int32_t>(song->Fonts->FontTable.size()));
  // Record 0 is left out, so list row r stands for font record r + 1. AppFontsChangeClick and
  // ApplyFontDialog add the same 1. The bound also respects the real table size, in case
  // PredefinedCount is larger.
  for (int32_t i = 1; i < n; ++i)
    AppFontsList->addItem(Q(song->Fonts->FontTable[static_cast<size_t>(i)].KindNameText()));
  if (kept >= 0 && AppFontsList->count() > 0) AppFontsList->setCurrentRow(std::min(kept, AppFontsList->count() - 1));
  AppFontsChange->setEnabled(AppFontsList->currentRow() >= 0);
}

void TMusPropForm::AppFontsListClick() { AppFontsChange->setEnabled(AppFontsList->currentRow() >= 0); }

void TMusPropForm::AppFontsChangeClick() {
  Museq_D* song = Song();
  const int32_t item = AppFontsList->currentRow();
  if (!song || !song->Fonts || item < 0 || item + 1 >= static_cast<int32_t>(song->Fonts->FontTable.size())) return;
  // The row is remembered for ApplyFontDialog, which has no row argument and must keep to the font
  // the dialog was opened for, even if the list's current row changes.
  fontItem_ = item;
  // The dialog works on a copy. The song's record changes in ApplyFontDialog alone, either through
  // the callback passed here or once more when Execute returns true.
  TLogFontA font = song->Fonts->FontTable[static_cast<size_t>(item + 1)].LogFont;
  if (FontPrompt().Execute(this, font, [this](const TLogFontA& f) { ApplyFontDialog(f); })) ApplyFontDialog(font);
}

void TMusPropForm::ApplyFontDialog(const TLogFontA& font) {
  Museq_D* song = Song();
  // The conditions are tested again rather than taken from AppFontsChangeClick, because this can
  // run from the dialog's callback, when the song or the page may no longer be the same.
  if (!song || !song->Fonts || Kind != 15) return;
  const size_t record = static_cast<size_t>(fontItem_ + 1);
  if (record >= song->Fonts->FontTable.size()) return;
  UndoStack().PushUndo(LangText(214), song, kPieceFonts, 0, -1);
  song->Fonts->FontTable[record].LogFont = font;
  if (GlobalFontList) UpdateSongFont(static_cast<int32_t>(record), *song->Fonts);
  song->NotifyChanged(TBigSet(1), 1, 16);
}

// ---------------------------------------------------------------------------
// Beaming

void TMusPropForm::FillBeamingSheet() {
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  const TSongAttributes& a = *song->Attributes;
  // Angles are stored as a fraction of 90 and shown multiplied out, so 0.5 appears as 45. Rounding
  // matters on the way back: 10 / 90.0 times 90 may come out just under 10, and a plain cast would
  // then show 9.
  BeamEdits[0]->setValue(static_cast<int32_t>(std::lround(a.MinBeamAngle * 90)));
  BeamEdits[1]->setValue(static_cast<int32_t>(std::lround(a.MaxBeamAngle * 90)));
  BeamEdits[2]->setValue(a.MinPitchInterval);
  BeamEdits[3]->setValue(a.MinStemLength);
}

void TMusPropForm::BeamParameterChange() {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  if (!song || !song->Attributes) return;
  UndoStack().PushUndo(LangText(215), song, kPieceAttributes, 0, -1);
  TSongAttributes& a = *song->Attributes;
  // All four fields are written whichever one changed. The other three must therefore already show
  // the song's values, or this would overwrite them with whatever the edits hold.
  a.MinBeamAngle = BeamEdits[0]->value() / 90.0;
  a.MaxBeamAngle = BeamEdits[1]->value() / 90.0;
  a.MinPitchInterval = static_cast<int16_t>(BeamEdits[2]->value());
  a.MinStemLength = static_cast<int16_t>(BeamEdits[3]->value());
  song->NotifyChanged(TBigSet(1), 1, 16);
}

// ---------------------------------------------------------------------------
// National

void TMusPropForm::FillNationalSheet() {
  SetRadioItem(SeventhStep, SeventhStepFormat);
  // The unit is found by converting one inch: the result is 1 for inches and 2.54 for centimetres,
  // so 1.5 separates the two.
  SetRadioItem(distanceunits, InchesToDisplayLength(1.0) > 1.5 ? 1 : 0);
}

// These settings lie outside the song, so they are applied even when none is open; the song is
// needed just for the notification at the end.
void TMusPropForm::NationalClick() {
  if (Updating) return;
  if (SeventhStep->checkedId() >= 0) {
    // The format is set before LocalizeKeyNames is called, so that the names can be made in the
    // new style.
    SeventhStepFormat = SeventhStep->checkedId();
    LocalizeKeyNames(false);
  }
  if (distanceunits->checkedId() >= 0 && SetDistanceUnit) SetDistanceUnit(distanceunits->checkedId() > 0 ? 1 : 0);
  if (Museq_D* song = Song()) song->NotifyChanged(TBigSet(1), 1, 128);
}

// ---------------------------------------------------------------------------
// Score sheets

QWidget* TMusPropForm::AddScoreSheet(int32_t definition) {
  // The tab for definition 2 is named ScoreSheet3 and titled with 3, but its ScoreDef property
  // holds 2. The other methods find a sheet by that zero-based property, not by its name or title.
  QTabWidget* pc = PageControl(TPropPages::Score);
  auto* sheet = new QWidget;
  sheet->setObjectName(QString("ScoreSheet%1").arg(definition + 1));
  sheet->setProperty("ScoreDef", definition);
  pc->addTab(sheet, Q(LangText(78)) + QString::number(definition + 1));
  SetFillStep(sheet, [this] { FillScoreSheets(); });
  return sheet;
}

// Brings the tab of a definition to the front and moves the one shared control panel onto it. If
// no tab carries the number, neither changes.
void TMusPropForm::ActivateScoreSheet(int32_t definition) {
  QTabWidget* pc = PageControl(TPropPages::Score);
  for (int i = 0; i < pc->count(); ++i)
    if (pc->widget(i)->property("ScoreDef").toInt() == definition) {
      pc->setCurrentIndex(i);
      MoveBox(ScoreControlPanel, pc->widget(i), true);
      return;
    }
}

// Brings the tabs into line with the song's definitions, activates the current one and refills the
// grid. Callers can use it after any change to the definitions, with Updating set or not.
void TMusPropForm::FillScoreSheets() {
  Museq_D* song = Song();
  if (!song || !song->Systems) return;
  const bool saved = Updating;
  Updating = true;
  QTabWidget* pc = PageControl(TPropPages::Score);
  // One tab is kept even if the song has no definition yet; the grid then simply has no rows.
  const int32_t count = std::max(song->Systems->DefinitionCount(), 1);
  if (pc->count() != count) {
    // The panel may sit on a sheet that is deleted below, and a widget deletes its children.
    // Moving it to ScratchPanel first keeps it alive until ActivateScoreSheet places it again.
    ScoreControlPanel->setParent(ScratchPanel);
    // The loop runs backwards because removing a tab shifts the indexes of those after it.
    for (int i = pc->count() - 1; i >= 0; --i)
      if (pc->widget(i)->property("ScoreDef").toInt() >= count) {
        QWidget* sheet = pc->widget(i);
        pc->removeTab(i);
        // The fill step is keyed by the sheet's pointer, so it has to go before the sheet is
        // deleted, or a stale key would remain.
        fillSteps_.erase(sheet);
        delete sheet;
      }
    // Numbers continue from the remaining tabs: with one tab and three definitions, sheets for
    // definitions 1 and 2 are added.
    for (int32_t d = pc->count(); d < count; ++d) AddScoreSheet(d);
  }
  // This comes before the rows are read, because the definition shown is taken from the tab that
  // is current afterwards.
  ActivateScoreSheet(song->Systems->Current);
  ScoreGrid->clearContents();
  const int32_t def = pc->currentWidget() ? pc->currentWidget()->property("ScoreDef").toInt() : 0;
  const int32_t rows = song->Systems->DefinitionCount() > 0 ? song->Systems->PartCount(def) : 0;
  ScoreGrid->setRowCount(rows);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      auto* item = new QTableWidgetItem(ScoreGridCellText(c, r));
      item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      // Just the ranges in column 2 can be typed; the part name in column 1 is for display.
      if (c != 2) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      ScoreGrid->setItem(r, c, item);
    }
  ScoreGrid->viewport()->update();
  Updating = saved;
}

// Column 0 yields an empty text. A row whose part cannot be found in the song also gives an empty
// name instead of failing.
QString TMusPropForm::ScoreGridCellText(int32_t column, int32_t row) const {
  Museq_D* song = Song();
  if (!song || !song->Systems) return {};
  const int32_t def = song->Systems->Current;
  if (column == 1) {
    const TSinglePartData* p = song->Parts->FindPart(song->Systems->PartAt(def, row));
    return p ? Q(p->Name) : QString();
  }
  if (column == 2) return Q(song->Systems->SuppressedRangesText(def, row));
  return {};
}

void TMusPropForm::ScoreGridSelectCell(int32_t column, int32_t row) {
  // Only the ranges column is selected; another column makes its row current.
  if (column != 2 && row >= 0) {
    const bool saved = Updating;
    Updating = true;
    // This emits currentCellChanged again, and Updating keeps the connected lambda from calling
    // back into this method.
    ScoreGrid->setCurrentCell(row, 2);
    Updating = saved;
  }
  // Text typed for the former cell is dropped, so a later Enter cannot store it in another row.
  scorePendingText_.clear();
}

// Typed text is just kept here; the song changes when ScoreGridKeyDown reads it.
void TMusPropForm::ScoreGridSetEditText(int32_t column, int32_t row, const QString& text) {
  (void)row;
  if (column == 2) scorePendingText_ = text;
}

// Replaces the suppressed ranges of the current row with those in the pending text. The row must
// be within the current definition and the ranges column must be current, otherwise nothing
// happens.
void TMusPropForm::ScoreGridKeyDown(int32_t key) {
  if (Updating || !Common || (key != Qt::Key_Return && key != Qt::Key_Enter)) return;
  Museq_D* song = Song();
  const int32_t row = ScoreGrid->currentRow();
  if (!song || !song->Systems || row < 0 || ScoreGrid->currentColumn() != 2) return;
  const int32_t def = song->Systems->Current;
  if (row >= song->Systems->PartCount(def)) return;
  UndoStack().PushUndo(LangText(224), song, kPieceScores, 0, -1);
  // The old ranges are removed first, so the text is the complete new set and not an addition.
  // Empty text therefore leaves the row without ranges.
  song->Systems->ClearSuppressedRanges(def, row);
  int32_t invalidFrom = 0;
  // Typed bars count from 1 and stored ones from 0: "3-5, 9-12" becomes the ranges 2 to 4 and 8 to
  // 11.
  for (const QString& field : scorePendingText_.split(',')) {
    // Digits before the first "-" give a, after it b; other characters are skipped.
    const int dash = field.indexOf('-');
    auto digits = [](const QString& s) {
      QString d;
      for (QChar c : s)
        if (c.isDigit()) d += c;
      return d;
    };
    // A field without a dash, such as "7", is ignored; a single bar has to be written as "7-7".
    if (dash < 0) continue;
    const QString da = digits(field.left(dash)), db = digits(field.mid(dash + 1));
    if (da.isEmpty() || db.isEmpty()) continue;
    bool okA = false, okB = false;
    const int64_t a = da.toLongLong(&okA), b = db.toLongLong(&okB);
    // The limits are tested on 64-bit numbers, before the casts to int32_t below, so a very long
    // number is dropped instead of being cut to a valid-looking bar.
    if (!okA || !okB || a < 1 || b < a || b > kMaxSongBars) continue;
    song->Systems->AddSuppressedRange(def, row, static_cast<int32_t>(a - 1), static_cast<int32_t>(b - 1));
    invalidFrom = static_cast<int32_t>(a - 1);
  }
  song->InvalidateLayout(invalidFrom);
  song->NotifyChanged(TBigSet(1), 1, 8208);
  if (QTableWidgetItem* item = ScoreGrid->item(row, 2)) {
    const bool saved = Updating;
    Updating = true;
    // The cell is rewritten from the stored ranges, so fields that were skipped disappear and the
    // user sees what was accepted. Updating stops this text from becoming pending input.
    item->setText(Q(song->Systems->SuppressedRangesText(def, row)));
    Updating = saved;
  }
}

// Moves the entry inside the current definition. The grid is refilled from the song afterwards,
// since the header itself was already put back to its old order.
void TMusPropForm::ScoreGridRowMoved(int32_t from, int32_t to) {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  if (!song || !song->Systems || from == to) return;
  UndoStack().PushUndo(LangText(225), song, kPieceScores, 0, -1);
  song->Systems->MoveEntry(song->Systems->Current, from, to);
  FillScoreSheets();
  song->NotifyChanged(TBigSet(1), 1, 8208);
}

void TMusPropForm::ScoregridRightclickMenuPopup() {
  Museq_D* song = Song();
  // The submenu is rebuilt from nothing each time, offering the parts that the current definition
  // does not contain.
  scoreExistingMenu_->clear();
  if (song && song->Systems) {
    const int32_t def = song->Systems->Current;
    for (int32_t i = 0; i < song->Parts->Count(); ++i) {
      const TSinglePartData* p = song->Parts->PartAt(i);
      if (song->Systems->IndexOfPart(def, p->Key) >= 0) continue;
      // The key is copied for the lambda, because the part record may be gone or moved when the
      // entry is chosen.
      const int32_t key = p->Key;
      connect(scoreExistingMenu_->addAction(Q(p->Name)), &QAction::triggered, this,
              [this, key] { ScoregridRightClickproc(smAddExisting, key); });
    }
  }
  scoreExistingMenu_->menuAction()->setEnabled(!scoreExistingMenu_->isEmpty());
  scoreHideAction_->setEnabled(ScoreGrid->currentRow() >= 0);
}

// Carries out one menu command. Commands that end in break go on to ScoreDefinitionChanged at the
// bottom; those that return have either done nothing, handed the work to the gate or refreshed the
// window themselves.
void TMusPropForm::ScoregridRightClickproc(int32_t item, int32_t part) {
  Museq_D* song = Song();
  if (!song || !song->Systems) return;
  TSystemsManager& systems = *song->Systems;
  const int32_t def = systems.Current;
  const int32_t row = ScoreGrid->currentRow();
  switch (item) {
    case smAddNew:
      if (Common && Common->Gate()) Common->Gate()->DoAddPart(kPartMidi);
      return;
    case smAddExisting:
      if (part < 0 || systems.IndexOfPart(def, part) >= 0) return;
      // Using the current part count as the position puts the part after the existing entries.
      systems.PlacePart(def, part, systems.PartCount(def));
      break;
    case smHide:
      if (row < 0 || row >= systems.PartCount(def)) return;
      // A definition that shows nothing is refused.
      if (systems.PartCount(def) <= 1) {
        QApplication::beep();
        return;
      }
      // Hiding takes the part out of this definition; unlike the delete command it does not ask
      // the gate to delete the part from the song.
      systems.RemovePart(def, systems.PartAt(def, row));
      break;
    case smDelete:
      if (row >= 0 && row < systems.PartCount(def) && Common && Common->Gate())
        Common->Gate()->DoDeletePart(systems.PartAt(def, row));
      return;
    case smNewDefinition: {
      // The count before the insertion is the index of the new definition: with two present, the
      // new one is number 2.
      const int32_t index = systems.DefinitionCount();
      systems.Definitions.emplace_back();
      // The new definition starts with the parts of the current one, in the same order and with
      // the same connections. Suppressed ranges are not copied by this loop.
      for (int32_t e = 0; e < systems.PartCount(def); ++e) {
        systems.PlacePart(index, systems.PartAt(def, e), e);
        for (int32_t n = 0; n < kConnectionCount; ++n)
          systems.SetConnection(index, e, n, systems.GetConnection(def, e, n));
      }
      // Current is switched after the copy, which reads from the old definition, and before the
      // sheets are filled, because FillScoreSheets activates the current definition.
      systems.Current = index;
      {
        const bool saved = Updating;
        // Adding a tab may change the current page; Updating is set so that handlers ignore it
        // until the new sheet is activated below.
        Updating = true;
        AddScoreSheet(index);
        Updating = saved;
      }
      ActivateScoreSheet(index);
      PropsSheetChanging();
      savedUpdating_ = false;
      PropsSheetChange(PageControl(TPropPages::Score));
      return;
    }
    case smDeleteDefinition: {
      // The last remaining definition cannot be deleted. If DeleteDefinition refuses, the method
      // also ends here, before any tab is touched.
      if (systems.DefinitionCount() <= 1 || !systems.DeleteDefinition(def)) return;
      QTabWidget* pc = PageControl(TPropPages::Score);
      {
        const bool saved = Updating;
        Updating = true;
        // As in FillScoreSheets, the shared panel must leave the tabs before one of them is
        // deleted.
        ScoreControlPanel->setParent(ScratchPanel);
        // Tabs stand for definition numbers, not for particular contents. Deleting definition 1 of
        // four leaves numbers 0 to 2, so the tab with number 3 is the surplus one.
        QWidget* last = pc->widget(pc->count() - 1);
        pc->removeTab(pc->count() - 1);
        fillSteps_.erase(last);
        delete last;
        Updating = saved;
      }
      ActivateScoreSheet(systems.Current);
      PropsSheetChanging();
      savedUpdating_ = false;
      PropsSheetChange(pc);
      ScoreDefinitionChanged();
      return;
    }
    case smSuppressSilent: {
      barheadtyp* lastNotes = song->LastUsedBar(false);
      // Without any note last is -1. The search for the first note then ends at once, and the loop
      // over the entries just clears their ranges.
      const int32_t last = lastNotes ? song->BarIndex(lastNotes) : -1;
      int32_t first = -1;
      {
        int32_t index = 0;
        // The search covers all parts of the song, including those not in this definition. The
        // index moves along with the bar pointer, and both loops stop once first is set.
        for (barheadtyp* bar = song->Head; bar && index <= last && first < 0; bar = bar->Next, ++index)
          for (int32_t i = 0; i < song->Parts->Count() && first < 0; ++i)
            if (PartFirstNote(bar, song->Parts->PartAt(i)->Key)) first = index;
      }
      for (int32_t e = 0; e < systems.PartCount(def); ++e) {
        systems.ClearSuppressedRanges(def, e);
        if (first < 0) continue;
        const int32_t p = systems.PartAt(def, e);
        // Bars before the first note of the song are never part of a run, since the scan starts at
        // that bar.
        int32_t runStart = -1, index = first;
        for (barheadtyp* bar = song->BarByIndex(first); bar && index <= last; bar = bar->Next, ++index) {
          // A bar with a note ends the open run, which is stored up to the bar before it. If first
          // is 1 and the part has notes in bars 1 and 5, the run opens at 2 and the range 2 to 4
          // is added.
          if (PartFirstNote(bar, p)) {
            if (runStart >= 0) systems.AddSuppressedRange(def, e, runStart, index - 1);
            runStart = -1;
          } else if (runStart < 0) {
            runStart = index;
          }
        }
      }
      break;
    }
    default: return;
  }
  ScoreDefinitionChanged();
}

void TMusPropForm::ScoreDefinitionChanged() {
  Museq_D* song = Song();
  if (!song) return;
  // The grid is refilled in any view, whereas the layout is rebuilt and announced just outside the
  // part view.
  FillScoreSheets();
  if (song->PageDescr.ViewMode != kPartView) {
    song->InvalidateLayout(0);
    song->NotifyChanged(TBigSet(1), 1, 8208);
  }
}

}  // namespace quor
