/*
 * Shows the properties of the selected objects on the tab pages that suit their kind. LoadObjects
 * reduces the selection to a single Kind, ShowKindPages picks the page control for it, hides tabs
 * that do not fit and moves the shared boxes in, and ShowObjectProperties runs the fill step of
 * the current sheet. The pages are costly and are therefore built once, on first need, by
 * BuildPagesNow. Updating is set while code rather than the user changes the widgets; the nested
 * steps save and restore it. Entries point at the song's own records, so ObjectsAlive is asked
 * before they are read.
 */
#include "notation/MusObjProp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>

#include <utility>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"
#include "widgets/ArrangeState.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MixerQueries.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

struct TPageDesign {
  const char* Name;
  int Width, Height;
};
// The page controls' names and design sizes, in the order of TPropPages.
constexpr std::array<TPageDesign, kPropPageCount> kPageDesigns{{
    {"MultipleObjectsProps", 330, 250},
    {"PlaybackProps", 330, 120},
    {"PassageProps", 330, 120},
    {"MidiNoteProps", 420, 330},
    {"WaveNoteProps", 330, 200},
    {"ControllerProps", 330, 250},
    {"PartSymbolProps", 400, 300},
    {"GlobalSymbolProps", 400, 300},
    {"TempoProps", 300, 120},
    {"PartProps", 420, 330},
    {"BufferProps", 300, 160},
    {"LayoutProps", 440, 340},
    {"BarProps", 420, 300},
    {"ScoreProps", 420, 330},
}};

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Kinds 9 and 11 share the tempo pages, and 16 and 18 the bar pages. The result -1, as for 0, 10
// and 12, means that no page control is shown.
int32_t PageControlOfKind(int32_t kind) {
  switch (kind) {
    case 1: return static_cast<int32_t>(TPropPages::Multiple);
    case 2: return static_cast<int32_t>(TPropPages::Playback);
    case 3: return static_cast<int32_t>(TPropPages::Passage);
    case 4: return static_cast<int32_t>(TPropPages::MidiNote);
    case 5: return static_cast<int32_t>(TPropPages::WaveNote);
    case 6: return static_cast<int32_t>(TPropPages::Controller);
    case 7: return static_cast<int32_t>(TPropPages::PartSymbol);
    case 8: return static_cast<int32_t>(TPropPages::GlobalSymbol);
    case 9:
    case 11: return static_cast<int32_t>(TPropPages::Tempo);
    case 13: return static_cast<int32_t>(TPropPages::Part);
    case 14: return static_cast<int32_t>(TPropPages::Buffer);
    case 15: return static_cast<int32_t>(TPropPages::Layout);
    case 16:
    case 18: return static_cast<int32_t>(TPropPages::Bar);
    case 17: return static_cast<int32_t>(TPropPages::Score);
    default: return -1;
  }
}

// Gives the number of a language text, used for the window title and for the rows of the
// multiple-kinds list. Kind 4 gives 58; a kind outside 0 to 18 gives 70, like the unused kinds 10
// and 12.
int32_t CaptionTextOfKind(int32_t kind) {
  static constexpr int32_t kCaptions[19] = {55, 56, 281, 57, 58, 59, 60, 63, 64, 61, 70, 61, 70, 65, 66, 67, 68, 69, 68};
  return kind >= 0 && kind < 19 ? kCaptions[kind] : 70;
}

// ---------------------------------------------------------------------------
// Creation

TMusPropForm::TMusPropForm(QWidget* parent, TBuild build) : QWidget(parent, Qt::Tool) {
  setObjectName("MusPropForm");
  setWindowTitle("Properties");
  if (build == TBuild::Now) {
    BuildPagesNow();
  } else {
    // The caption is there before the pages, for the window lists.
    setWindowTitle(Q(LangText2(143)));
  }
}

TMusPropForm::~TMusPropForm() = default;

void TMusPropForm::BuildPagesNow() {
  if (built_) return;
  // Set before the builders run, because they call Sheet and PageControl, which call this method
  // again. Set later, it would recurse without end.
  built_ = true;
  // Made in the middle of a load: what the load set stays.
  const bool updating = Updating;
  // FormCreate empties bufferRecords_, yet loaded entries of kind 14 point at these records.
  // Moving the vector aside and back keeps the records at their addresses.
  std::vector<std::unique_ptr<TMixElemAddr>> records = std::move(bufferRecords_);
  // The page controls and sheets come first, since the other builders put their widgets on sheets
  // found by name. FormCreate comes last because it looks up finished widgets and attaches data to
  // them.
  BuildPages();
  BuildControllerPages();
  BuildOtherSheets();
  BuildNoteSheets();
  BuildNotationSheets();
  BuildSharedBoxes();
  BuildPartPages();
  BuildBarPages();
  BuildLayoutPages();
  BuildSymbolSheets();
  FormCreate();
  bufferRecords_ = std::move(records);
  Updating = updating;
  if (keyNamesAsked_) LocalizeKeyNames(false);
}

void TMusPropForm::setVisible(bool visible) {
  // QWidget::show ends here too, so the pages exist before the window appears by either way.
  if (visible) BuildPagesNow();
  QWidget::setVisible(visible);
}

QTabWidget* TMusPropForm::PageControl(TPropPages p) const {
  // Asking for a page builds all of them, even from a const method. After the first time the call
  // returns at once.
  const_cast<TMusPropForm*>(this)->BuildPagesNow();
  return pages_[static_cast<size_t>(p)];
}

QWidget* TMusPropForm::AddSheet(TPropPages page, const char* name, const QString& title) {
  auto* sheet = new QWidget;
  sheet->setObjectName(name);
  // The tab control takes ownership of the sheet. The entry in sheets_ is what Sheet(name) finds,
  // so the name must be unique among all page controls.
  PageControl(page)->addTab(sheet, title);
  sheets_[name] = sheet;
  return sheet;
}

void TMusPropForm::BuildPages() {
  for (int32_t i = 0; i < kPropPageCount; ++i) {
    auto* pc = new QTabWidget(this);
    pc->setObjectName(kPageDesigns[i].Name);
    pc->setGeometry(4, 15, kPageDesigns[i].Width, kPageDesigns[i].Height);
    pc->hide();
    // Filled before the first AddSheet below, which fetches its page control from this array.
    pages_[i] = pc;
  }
  using P = TPropPages;
  AddSheet(P::Multiple, "MultipleSheet", "Multiple object types");
  AddSheet(P::Playback, "InitialSysexSheet", "Initial sysex");
  AddSheet(P::Passage, "PassagesSheet1", "Passage properties");
  AddSheet(P::MidiNote, "NoteSoundSheet", "Sound");
  AddSheet(P::MidiNote, "NoteTranscriptSheet", "Transcription");
  AddSheet(P::MidiNote, "NoteSymbolSheet1", "Symbol 1");
  AddSheet(P::MidiNote, "NoteSymbolSheet2", "Symbol 2");
  AddSheet(P::MidiNote, "TabulatureSheet", "TAB");
  AddSheet(P::WaveNote, "WaveNoteSheet1", "Wave properties");
  AddSheet(P::Controller, "ControllerCurveSheet", "Curve");
  AddSheet(P::Controller, "SysexSheet", "System exclusive");
  // The object name serves as the first tab title. TranslatePropCaptions replaces it where the
  // caption texts list the sheet.
  for (const char* n : {"GeneralPartSymbSheet", "ClefSheet", "LyricSheet", "TextSheet", "ChordSheet",
                        "ManualSlurSheet", "AutoSlurSheet", "StretchLineSheet", "CrescendoSheet"})
    AddSheet(P::PartSymbol, n, n);
  for (const char* n : {"SeqsymbSheet", "HouseSheet", "BarLineSheet", "GlobalTextSheet", "TempoMarkingSheet"})
    AddSheet(P::GlobalSymbol, n, n);
  AddSheet(P::Tempo, "TempoSheet", "Tempo");
  AddSheet(P::Part, "PartSheet", "Part");
  AddSheet(P::Part, "StaffTypeSheet", "Staff type");
  AddSheet(P::Part, "KeySheet", "Key");
  AddSheet(P::Buffer, "BufferPropSheet", "Buffer Properties");
  AddSheet(P::Layout, "PositionsSheet", "Positions/Sizes");
  AddSheet(P::Layout, "TitlesSheet", "Titles/Names");
  AddSheet(P::Layout, "BarDisplaySheet", "Bar numbers");
  AddSheet(P::Layout, "FontsSheet", "Fonts");
  AddSheet(P::Layout, "BeamingSheet", "Beaming");
  AddSheet(P::Layout, "NationalSheet", "National");
  AddSheet(P::Bar, "MeterSheet", "Meter");
  AddSheet(P::Bar, "MarkerSheet", "Marker");
  AddSheet(P::Bar, "SpecialSheet", "Special");
  AddSheet(P::Bar, "PosOffsSheet", "Pos. offsets");
  // The property tells PropsSheetChange which score definition becomes current when this sheet is
  // chosen.
  AddSheet(P::Score, "ScoreSheet1", "Score 1")->setProperty("ScoreDef", 0);

  // Connected after the tabs were added: the first tab added to a control changes its current
  // index, and the handler would then run before the sheets have their contents.
  for (QTabWidget* pc : pages_) {
    connect(pc, &QTabWidget::currentChanged, this, [this, pc](int) {
      // A page change runs without firing the handlers of the new page.
      PropsSheetChanging();
      PropsSheetChange(pc);
    });
  }
}

void TMusPropForm::BuildControllerPages() {
  // Curve sheet.
  QWidget* curve = Sheet("ControllerCurveSheet");
  auto* curveBox = new QGroupBox("Curve type", curve);
  curveBox->setObjectName("ControllerCurveRadiogroup");
  curveBox->setGeometry(8, 8, 150, 130);
  ControllerCurveGroup = new QButtonGroup(curveBox);
  const char* curveNames[] = {"Linear", "Jump", "Exp", "Log", "Sine"};
  for (int i = 0; i < 5; ++i) {
    auto* b = new QRadioButton(curveNames[i], curveBox);
    b->setGeometry(10, 20 + i * 21, 130, 20);
    // The button ids 0 to 4 are the curve numbers handed to the click handler, so the order of the
    // names must not change by itself. The signal comes from user clicks, not from SetRadioItem.
    ControllerCurveGroup->addButton(b, i);
  }
  connect(ControllerCurveGroup, &QButtonGroup::idClicked, this, [this](int id) { ControllerCurveRadiogroupClick(id); });

  // SysEx sheet.
  QWidget* sysex = Sheet("SysexSheet");
  SysexDisplay = new QPlainTextEdit(sysex);
  SysexDisplay->setObjectName("SysexDisplay");
  SysexDisplay->setGeometry(8, 8, 305, 90);
  SysexDisplay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SysexDisplay->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* checkBox = new QGroupBox("Checksum", sysex);
  checkBox->setObjectName("GroupBox23");
  checkBox->setGeometry(8, 102, 200, 50);
  SysexChecksum = new QLineEdit(checkBox);
  SysexChecksum->setObjectName("SysexChecksum");
  SysexChecksum->setGeometry(8, 20, 40, 22);
  SysexChecksum->setReadOnly(true);
  CalculateChecksum = new QPushButton("Calculate checksum", checkBox);
  CalculateChecksum->setObjectName("CalculateChecksum");
  CalculateChecksum->setGeometry(54, 19, 140, 24);
  connect(CalculateChecksum, &QPushButton::clicked, this, [this] { CalculateChecksumClick(); });
  UpdateSysex = new QPushButton("Update", sysex);
  UpdateSysex->setObjectName("UpdateSysex");
  UpdateSysex->setGeometry(220, 120, 90, 26);
  connect(UpdateSysex, &QPushButton::clicked, this, [this] { UpdateSysexClick(); });

  // Tempo sheet.
  QWidget* tempo = Sheet("TempoSheet");
  TempoInput = new TExtendedEdit(tempo);
  TempoInput->setObjectName("TempoInput");
  TempoInput->setGeometry(8, 12, 80, 22);
  TempoInput->setLolim(1);
  TempoInput->setHilim(1000);
  TempoInput->CallExitOnReturnKey = true;
  connect(TempoInput, &QLineEdit::editingFinished, this, [this] { TempoChangeval(); });
  // The signal is sent for typing but not for setText, so a grey mixed text stays grey after
  // loading and turns normal with the first keystroke. The tempo itself is applied when editing
  // finishes.
  connect(TempoInput, &QLineEdit::textEdited, this, [this] { ClearMixed(TempoInput); });
  auto* tempoLabel = new QLabel("(deciimal value  Range 1-1000)", tempo);
  tempoLabel->setObjectName("Label12");
  tempoLabel->setGeometry(94, 14, 190, 18);

  // Passage sheet.
  QWidget* passage = Sheet("PassagesSheet1");
  auto* nameLabel = new QLabel("Name", passage);
  nameLabel->setObjectName("Label77");
  nameLabel->setGeometry(8, 14, 60, 18);
  PassageName = new QLineEdit(passage);
  PassageName->setObjectName("PassageName");
  PassageName->setGeometry(70, 12, 240, 22);
  // Unlike the tempo, the name is applied with every keystroke.
  connect(PassageName, &QLineEdit::textEdited, this, [this] {
    ClearMixed(PassageName);
    PassageNameChange();
  });

  // Playback sheet.
  QWidget* playback = Sheet("InitialSysexSheet");
  SyxSkipReplay = new QCheckBox("Skip on replay", playback);
  SyxSkipReplay->setObjectName("SyxSkipReplay");
  SyxSkipReplay->setGeometry(8, 12, 300, 20);
  SyxAfterEndPlay = new QCheckBox("Send after endplay", playback);
  SyxAfterEndPlay->setObjectName("SyxAfterEndPlay");
  SyxAfterEndPlay->setGeometry(8, 38, 300, 20);
  // Both boxes share one handler. Setting their state from code does not send clicked, so filling
  // the sheet does not come back as an edit.
  connect(SyxSkipReplay, &QCheckBox::clicked, this, [this] { SyxFlagsClick(); });
  connect(SyxAfterEndPlay, &QCheckBox::clicked, this, [this] { SyxFlagsClick(); });

  // Multiple object types.
  QWidget* multiple = Sheet("MultipleSheet");
  auto* l1 = new QLabel("The selection holds objects of several kinds.", multiple);
  l1->setObjectName("Label36");
  l1->setGeometry(8, 6, 320, 18);
  auto* l2 = new QLabel("Double-click a kind to keep only its objects selected.", multiple);
  l2->setObjectName("Label50");
  l2->setGeometry(8, 24, 320, 18);
  SelectOneTypefromMultiple = new QListWidget(multiple);
  SelectOneTypefromMultiple->setObjectName("SelectOneTypefromMultiple");
  SelectOneTypefromMultiple->setGeometry(8, 46, 310, 70);
  connect(SelectOneTypefromMultiple, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { SelectOneTypeDoubleClick(item); });
}

void TMusPropForm::BuildOtherSheets() {
  // The score sheets' panel and its grid menu; the score pages fill them.
  ScoreControlPanel = new QWidget(Sheet("ScoreSheet1"));
  ScoreControlPanel->setObjectName("ScoreControlPanel");
  ScoreControlPanel->setGeometry(0, 0, 410, 300);
  auto* partLabel = new QLabel("Part", ScoreControlPanel);
  partLabel->setObjectName("ScorePartLabel");
  partLabel->setGeometry(8, 4, 120, 18);
  auto* suppressLabel = new QLabel("Suppressed bars", ScoreControlPanel);
  suppressLabel->setObjectName("ScorePartSupressLabel");
  suppressLabel->setGeometry(140, 4, 120, 18);
  scoreGridMenu_ = new QMenu(this);
  scoreGridMenu_->setObjectName("ScoregridRightclickMenu");
  for (const char* n : {"ScorePartAdd", "ScorePartAddNew", "ScorePartAddExisting", "ScorePartRemove",
                        "ScorePartHide", "ScorePartDelete", "ScoreNewDef", "Scoredelete",
                        "ScoreSupressAllSilence"}) {
    QAction* a = scoreGridMenu_->addAction(n);
    a->setObjectName(n);
  }

  // The scratch panel keeps the boxes the staff type sheet borrows.
  ScratchPanel = new QWidget(this);
  ScratchPanel->setObjectName("ScratchPanel");
  ScratchPanel->hide();
  auto* drumBox = new QGroupBox("Drum display set", ScratchPanel);
  drumBox->setObjectName("DrumSetSelection");
  drumBox->setGeometry(0, 0, 200, 80);
  auto* drumSets = new QGroupBox(drumBox);
  drumSets->setObjectName("DrumSetSelector");
  drumSets->setGeometry(6, 16, 110, 58);
  for (int i = 0; i < 2; ++i) new QRadioButton(QString("Display Set %1").arg(i + 1), drumSets);
  // Children are found in the order they were made, so the first button lands at y 6 and the
  // second at y 30.
  const auto radios = drumSets->findChildren<QRadioButton*>();
  for (int i = 0; i < radios.size(); ++i) radios[i]->setGeometry(4, 6 + i * 24, 100, 20);
  auto* drumParams = new QPushButton("Set parameters", drumBox);
  drumParams->setObjectName("EditDrumSetParams");
  drumParams->setGeometry(120, 30, 76, 24);
  auto* numbered = new QWidget(ScratchPanel);
  numbered->setObjectName("NumberNotationDetails");
  numbered->setGeometry(0, 0, 200, 80);
}

// These boxes exist once and travel between sheets by MoveBox. They start as hidden children of
// the window, so a page that does not ask for them shows nothing of them.
void TMusPropForm::BuildSharedBoxes() {
  PositionBox = new QGroupBox("Position", this);
  PositionBox->setObjectName("PositionBox");
  PositionBox->setGeometry(8, 120, 220, 70);
  PositionBox->hide();

  PassageBox = new QGroupBox("Passage", this);
  PassageBox->setObjectName("PassageBox");
  PassageBox->setGeometry(8, 160, 310, 52);
  PassageList = new QComboBox(PassageBox);
  PassageList->setObjectName("PassageList");
  PassageList->setGeometry(8, 20, 180, 24);
  PassageList->setEditable(false);
  // The signal is sent when the user picks an entry, not when code fills the list or changes the
  // index.
  connect(PassageList, &QComboBox::activated, this, [this](int index) { PassageListChange(index); });
  AssignToNewPassage = new QPushButton("New passage", PassageBox);
  AssignToNewPassage->setObjectName("AssignToNewPassage");
  AssignToNewPassage->setGeometry(196, 19, 106, 26);
  connect(AssignToNewPassage, &QPushButton::clicked, this, [this] { AssignToNewPassageClick(); });
  PassageBox->hide();

  PositionOffsetBox = new QGroupBox("Part offsets", this);
  PositionOffsetBox->setObjectName("GlobalSymbPartOffsets");
  PositionOffsetBox->setGeometry(234, 120, 150, 70);
  PositionOffsetBox->hide();

  BarSelectorBox = new QGroupBox("Bar range select", this);
  BarSelectorBox->setObjectName("BarSelectorBox");
  BarSelectorBox->setGeometry(8, 200, 400, 66);
  barSelectFromLabel_ = new QLabel("From", BarSelectorBox);
  barSelectFromLabel_->setObjectName("BarSelectFromLabel");
  barSelectFromLabel_->setGeometry(8, 22, 40, 18);
  BarSelectFrom = new TIntegerEdit(BarSelectorBox);
  BarSelectFrom->setObjectName("BarSelectFrom");
  BarSelectFrom->setGeometry(50, 20, 60, 22);
  barSelectToLabel_ = new QLabel("To", BarSelectorBox);
  barSelectToLabel_->setObjectName("BarSelectToLabel");
  barSelectToLabel_->setGeometry(120, 22, 30, 18);
  BarSelectTo = new TIntegerEdit(BarSelectorBox);
  BarSelectTo->setObjectName("BarSelectTo");
  BarSelectTo->setGeometry(152, 20, 60, 22);
  barSelectToEnd_ = new QPushButton("to end", BarSelectorBox);
  barSelectToEnd_->setObjectName("BarSelectToEnd");
  barSelectToEnd_->setGeometry(216, 19, 74, 24);
  barSelectToChange_ = new QPushButton("to next change", BarSelectorBox);
  barSelectToChange_->setObjectName("BarSelectToChange");
  barSelectToChange_->setGeometry(294, 19, 102, 24);
  BarSelectorBox->hide();
}

void TMusPropForm::SetSheetKinds(const char* name, std::initializer_list<int32_t> kinds) {
  // Kinds are added to those the sheet already has. The name has to be one given to AddSheet: for
  // another name Sheet returns null and the kinds would be filed under no sheet.
  TKindSet& set = sheetKinds_[Sheet(name)];
  for (int32_t k : kinds) set.set(static_cast<size_t>(k));
}

void TMusPropForm::FormCreate() {
  TranslatePropCaptions();
  FirstShow = true;
  Updating = true;
  bufferRecords_.clear();
  // The drum set box and the numbered-notation panel sit where the
  // tablature settings are on the staff type sheet.
  QWidget* staffType = Sheet("StaffTypeSheet");
  // Both boxes get the same place, so showing both would make them overlap; they start hidden.
  for (const char* n : {"DrumSetSelection", "NumberNotationDetails"})
    if (auto* w = ScratchPanel->findChild<QWidget*>(n)) {
      w->setParent(staffType);
      w->move(200, 120);
      w->hide();
    }
  // The general sheet lists each kind that has a sheet of its own among the part symbols, and some
  // that do not. ShowKindPages uses these sets to choose the tabs, and SheetApplies uses them to
  // test single entries.
  SetSheetKinds("GeneralPartSymbSheet", {1, 2, 3, 10, 15, 40, 41, 42, 43, 44, 100, 101, 103, 104, 106, 107, 120});
  SetSheetKinds("ClefSheet", {40});
  SetSheetKinds("LyricSheet", {10});
  SetSheetKinds("TextSheet", {1, 2, 3});
  SetSheetKinds("ChordSheet", {15});
  SetSheetKinds("ManualSlurSheet", {41});
  SetSheetKinds("AutoSlurSheet", {44});
  SetSheetKinds("StretchLineSheet", {43});
  SetSheetKinds("CrescendoSheet", {42});
  SetSheetKinds("SeqsymbSheet", {105});
  SetSheetKinds("HouseSheet", {25, 26, 27});
  SetSheetKinds("BarLineSheet", {102});
  SetSheetKinds("GlobalTextSheet", {12});
  SetSheetKinds("TempoMarkingSheet", {108, 109});
  {
    // The curve sheet takes event types 0 to 127 except system exclusive, which has the other
    // sheet. Events of both sorts in one selection therefore show both tabs.
    TKindSet& set = sheetKinds_[Sheet("ControllerCurveSheet")];
    for (int t = 0; t < 128; ++t)
      if (t != kEvSysex) set.set(static_cast<size_t>(t));
  }
  SetSheetKinds("SysexSheet", {kEvSysex});
  // The clef choices carry their clef code.
  static constexpr std::pair<const char*, int> kClefCodes[] = {
      {"treblebutton", 1},   {"TenorButton", 4},      {"AltoButton", 3},        {"BassButton", 0},
      {"DoubleButton", 2},   {"Perc5Button", 257},    {"Perc3Button", 258},     {"Perc1Button", 259},
      {"TabButton", 7},      {"AsiaNumButton", 6},    {"SymbClefTreble", 1},    {"SymbClefTenor", 3},
      {"SymbClefAlto", 2},   {"SymbClefBass", 4},     {"SymbClef8va", 8},       {"SymbClef8vaBasso", 16},
      {"SymbClef8vaEnd", 32}};
  // The code is stored on the button itself. The two groups of buttons number their clefs
  // differently, for example 4 for TenorButton but 3 for SymbClefTenor, so a code has meaning only
  // within its group. A name without a button is passed over.
  for (const auto& [name, code] : kClefCodes)
    if (auto* b = findChild<QAbstractButton*>(name)) b->setProperty("ClefCode", code);
  // A fill step belongs to one sheet and runs when that sheet is the current one of the page being
  // shown. Sheets that are not in front are filled when their tab is chosen.
  SetFillStep(Sheet("ControllerCurveSheet"), [this] { FillController(); });
  SetFillStep(Sheet("SysexSheet"), [this] { FillController(); });
  SetFillStep(Sheet("TempoSheet"), [this] { FillTempo(); });
  SetFillStep(Sheet("PassagesSheet1"), [this] { FillPassages(); });
  SetFillStep(Sheet("InitialSysexSheet"), [this] { FillPlayback(); });
  SetFillStep(Sheet("WaveNoteSheet1"), [this] { RefreshPassageList(); });
  UpdateTabSheetVisible();
  Updating = false;
}

void TMusPropForm::TranslatePropCaptions() {
  const std::vector<TLocalText>& texts = PropCaptionTexts();
  LocaliseForm(this, texts, 144);
  // Sheets carry their caption on their page control's tab.
  for (const TLocalText& t : texts) {
    // Texts for ordinary widgets are not among the sheets and are skipped here, as are those
    // without a caption number.
    auto it = sheets_.find(t.Object);
    if (it == sheets_.end() || !t.Caption) continue;
    for (QTabWidget* pc : pages_) {
      // The sheet's page control is not recorded, so each is asked; the ones that do not hold it
      // answer -1.
      const int i = pc->indexOf(it->second);
      if (i >= 0) pc->setTabText(i, Q(LangText2(t.Caption)));
    }
  }
  // The new-passage button has a font of its own.
  const std::string face = LangText2(380);
  // An empty or single-space text means that the button keeps its font.
  if (!face.empty() && face != " ") {
    QFont f = AssignToNewPassage->font();
    f.setFamily(Q(face));
    AssignToNewPassage->setFont(f);
  }
  setWindowTitle(Q(LangText2(143)));
}

// ---------------------------------------------------------------------------
// Sheets and their sets

QWidget* TMusPropForm::Sheet(const char* name) const {
  const_cast<TMusPropForm*>(this)->BuildPagesNow();
  auto it = sheets_.find(name);
  // An unknown name gives null instead of an error, so a misspelled name shows up as a sheet that
  // matches nothing.
  return it == sheets_.end() ? nullptr : it->second;
}

const TKindSet& TMusPropForm::SheetKinds(const QWidget* sheet) const {
  // A sheet without registered kinds gets a shared empty set, which lets the method return a
  // reference in both cases.
  static const TKindSet kNone;
  auto it = sheetKinds_.find(sheet);
  return it == sheetKinds_.end() ? kNone : it->second;
}

bool TMusPropForm::SheetHasHorizontalPosition(const QWidget* sheet) const {
  return sheet != Sheet("BarLineSheet");
}
bool TMusPropForm::SheetHasVerticalPosition(const QWidget* sheet) const {
  // House symbols can be moved sideways but not up or down; bar lines have neither position.
  return sheet != Sheet("HouseSheet") && sheet != Sheet("BarLineSheet");
}
bool TMusPropForm::SheetHasPartOffsets(const QWidget* sheet) const { return sheet != Sheet("BarLineSheet"); }

bool TMusPropForm::SheetApplies(const QWidget* sheet, const TMusObjRef& e) const {
  if (!e.Object) return false;
  // The entry's kind decides which record type the object pointer is read as; a wrong case would
  // read unrelated memory. The record's own Kind or Type is then looked up in the sheet's set.
  // Other entries have no finer division and fit every sheet.
  switch (e.Kind) {
    case mokPartSymbol:
    case mokBarSymbol:
      return SheetKinds(sheet).test(static_cast<const TSymbolNode*>(e.Object)->Kind);
    case mokBarEvent:
      return SheetKinds(sheet).test(static_cast<const TBarEventRec*>(e.Object)->Type);
    default:
      return true;
  }
}

QTabWidget* TMusPropForm::CurrentPageControl() const {
  const_cast<TMusPropForm*>(this)->BuildPagesNow();
  const int32_t p = PageControlOfKind(Kind);
  return p < 0 ? nullptr : pages_[static_cast<size_t>(p)];
}

Museq_D* TMusPropForm::Song() const { return Common ? Common->Song() : nullptr; }

// The array is the song's selection until the song goes; one handed in by a
// caller lives as long as the caller keeps it loaded.
bool TMusPropForm::ObjectsAlive() const {
  if (!objects_) return false;
  if (!fromSelection_) return true;
  Museq_D* song = Song();
  // Compares addresses without reading through objects_, so the test also works when the song and
  // its selection array have gone.
  return song && song->Selection.get() == objects_;
}

// ---------------------------------------------------------------------------
// Loading and showing

void TMusPropForm::LoadObjects(const TGeneralMusObjArr& objects) {
  // The window edits the song's records in place and narrows the song's own
  // selection array; callers hand it the array they keep.
  LoadObjects(const_cast<TGeneralMusObjArr*>(&objects));
}

// Takes the array in stages: find the common kind, turn a marked rectangle into bars, collect
// symbol kinds and event types, and set the bar range. The caller keeps ownership, and the array
// may be changed in place.
void TMusPropForm::LoadObjects(TGeneralMusObjArr* objects) {
  Updating = true;
  bufferRecords_.clear();
  objects_ = objects;
  Museq_D* song = Song();
  fromSelection_ = objects && song && song->Selection.get() == objects;
  symbolKinds_.reset();
  eventTypes_.reset();
  Kind = 0;
  if (objects && objects->Count() > 0) {
    Kind = objects->Item(0).Kind;
    for (int32_t i = 1; i < objects->Count(); ++i)
      if (objects->Item(i).Kind != Kind) {
        // One entry that differs makes the whole selection mixed: kinds 4, 4, 4 give 4, while 4,
        // 7, 4 give 1. An empty or null array leaves 0.
        Kind = 1;
        break;
      }
  }
  if (Kind == 18 && song) {
    // A marked rectangle becomes its bars.
    const auto* rect = static_cast<const TMarkRect*>(objects->Item(0).Object);
    // Both limits are read before Clear removes the entry that leads to the rectangle. Bars 3 to 5
    // become three entries of kind 16; the walk also stops at the end of the song. A missing
    // rectangle or negative first bar leaves an empty selection and kind 0.
    const int32_t first = rect ? rect->FirstBar : -1;
    const int32_t last = rect ? rect->LastBar : -1;
    objects->Clear();
    if (first >= 0)
      for (barheadtyp* bar = song->BarByIndex(first); bar && song->BarIndex(bar) <= last; bar = bar->Next)
        objects->AddObject(16, bar, 0, nullptr);
    Kind = objects->Count() ? 16 : 0;
  }
  if (objects)
    for (int32_t i = 0; i < objects->Count(); ++i) {
      // Refers to the entry inside the array, not to a copy, so the new address set for kind 14 is
      // what later readers find.
      auto& e = *reinterpret_cast<TMusObjRef*>(objects->ItemAddress(i));
      if ((e.Kind == mokPartSymbol || e.Kind == mokBarSymbol) && e.Object)
        symbolKinds_.set(static_cast<const TSymbolNode*>(e.Object)->Kind);
      else if (e.Kind == mokBarEvent && e.Object)
        eventTypes_.set(static_cast<const TBarEventRec*>(e.Object)->Type);
      else if (e.Kind == 14) {
        // The entry points at its strip control until the mixer names the
        // element; then at the element's address, which the window keeps.
        TMixElemAddr address{};
        if (Mixer && e.Object && Mixer->ElementOfControl(static_cast<const QWidget*>(e.Object), address)) {
          // Each record is allocated on its own, so its address stays the same when the vector
          // grows. It lives until the next load clears the list.
          bufferRecords_.push_back(std::make_unique<TMixElemAddr>(address));
          e.Object = bufferRecords_.back().get();
        }
      }
    }
  if ((Kind == 13 || Kind == 16) && song && objects->Count() > 0) {
    // The two bar edits are null until the pages are built, and a load may come before the window
    // was ever shown.
    BuildPagesNow();
    // The range runs from the first entry's bar to the last entry's, so it relies on entries being
    // in bar order. Indexes 4 and 7 are shown as 5 and 8.
    barSelectFrom_ = song->BarIndex(objects->Item(0).Bar) + 1;
    barSelectTo_ = song->BarIndex(objects->Item(objects->Count() - 1).Bar) + 1;
    BarSelectFrom->setValue(barSelectFrom_);
    BarSelectTo->setValue(barSelectTo_);
  }
  if (isVisible()) ShowKindPages();
  Updating = false;
}

void TMusPropForm::ShowForKind(int32_t kind, int32_t part) {
  Museq_D* song = Song();
  if (!song) return;
  // For these kinds the old selection is dropped and one entry is made up, with the first bar for
  // a part or bar and no object for the rest. For other kinds the song's present selection is
  // shown as it is.
  if (kind == 2 || kind == 13 || kind == 15 || kind == 16 || kind == 17) {
    song->ClearSelection();
    song->NotifyChanged(TBigSet(1), 3, 0);
    barheadtyp* first = song->Head;
    switch (kind) {
      case 13: song->Selection->AddObject(13, first, part, nullptr); break;
      case 16: song->Selection->AddObject(16, first, 0, nullptr); break;
      default: song->Selection->AddObject(static_cast<uint8_t>(kind), nullptr, 0, nullptr); break;
    }
  }
  LoadObjects(song->Selection.get());
  song->PostSelectionChanged();
  SetShown(true);
}

void TMusPropForm::SelectPage(int32_t n) {
  QTabWidget* pc = CurrentPageControl();
  if (!pc || n < 0 || n >= pc->count()) return;
  {
    const bool saved = Updating;
    // Changing the tab runs the page change handlers. With Updating set, they skip the step that
    // would make another score current and request a new layout.
    Updating = true;
    pc->setCurrentIndex(n);
    Updating = saved;
  }
  // Runs the whole placement again so that the shared boxes end up on the chosen tab.
  ShowKindPages();
}

void TMusPropForm::SetShown(bool visible) {
  if (!visible) {
    hide();
    return;
  }
  // Comes before the window is placed, as it sets the size that centring needs. With the screen
  // centre at (960, 540), a window of 428 by 349 goes to (746, 366).
  ShowKindPages();
  if (FirstShow) {
    FirstShow = false;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  } else if (x() < 0 || y() < 0) {
    move(100, 100);
  }
  show();
  raise();
}

void TMusPropForm::RefreshLayoutDependent() {
  if (!isVisible()) return;
  // The marker offsets and the symbols' part offsets read the laid-out
  // page; their pages refresh them through their fill steps.
  QTabWidget* pc = CurrentPageControl();
  if (!pc) return;
  // Two cases depend on the layout: the marker sheet for bars, and global symbols on sheets with
  // part offsets, which leaves out the bar line sheet. Other pages are not refilled.
  if ((Kind == 16 && pc->currentWidget() == Sheet("MarkerSheet")) ||
      (Kind == 8 && SheetHasPartOffsets(pc->currentWidget())))
    ShowObjectProperties(pc);
}

void TMusPropForm::UpdateTabSheetVisible() {
  // Pages made later look at the song then.
  if (!built_) return;
  bool tab = false;
  if (Museq_D* song = Song(); song && song->Parts)
    for (int32_t i = 0; i < song->Parts->Count() && !tab; ++i) {
      // One MIDI part with a tablature staff is enough to show the tab, and the search stops
      // there. Without a song the tab is hidden.
      const TSinglePartData* part = song->Parts->PartAt(i);
      tab = part->Kind == kPartMidi && part->StaffKind == kStaffTablature;
    }
  QTabWidget* pc = PageControl(TPropPages::MidiNote);
  pc->setTabVisible(pc->indexOf(Sheet("TabulatureSheet")), tab);
}

void TMusPropForm::MoveBox(QWidget* box, QWidget* sheet, bool show) {
  // A widget is hidden when it gets a new parent, so visibility is set afterwards. With a null
  // sheet the box stays where it is and only its visibility changes.
  if (sheet && box->parentWidget() != sheet) box->setParent(sheet);
  box->setVisible(show);
}

void TMusPropForm::PlaceBarSelectBox(QTabWidget* pc) {
  QWidget* sheet = pc ? pc->currentWidget() : nullptr;
  if (pc == PageControl(TPropPages::Bar)) {
    // Marker, special and offset sheets work on one bar, so just the from edit is left. The meter
    // sheet keeps the full range.
    const bool single = sheet == Sheet("MarkerSheet") || sheet == Sheet("SpecialSheet") || sheet == Sheet("PosOffsSheet");
    for (QWidget* w : std::initializer_list<QWidget*>{BarSelectTo, barSelectFromLabel_, barSelectToLabel_,
                                                      barSelectToEnd_, barSelectToChange_})
      w->setVisible(!single);
    barSelectFromLabel_->setVisible(!single);
    BarSelectorBox->setTitle(single ? "Bar select" : "Bar range select");
    MoveBox(BarSelectorBox, sheet, true);
  } else if (pc == PageControl(TPropPages::Part)) {
    for (QWidget* w : std::initializer_list<QWidget*>{BarSelectTo, barSelectFromLabel_, barSelectToLabel_,
                                                      barSelectToEnd_, barSelectToChange_})
      w->show();
    BarSelectorBox->setTitle("Bar range select");
    // On the part pages the box lives on the key sheet, whichever tab is in front, so it appears
    // when that tab is chosen.
    MoveBox(BarSelectorBox, Sheet("KeySheet"), true);
  } else {
    BarSelectorBox->hide();
  }
}

void TMusPropForm::ShowKindPages() {
  BuildPagesNow();
  // LoadObjects calls this with Updating already set; restoring the old value instead of clearing
  // it keeps the caller's guard in force.
  const bool saved = Updating;
  Updating = true;
  QTabWidget* pc = CurrentPageControl();
  for (QTabWidget* other : pages_)
    if (other != pc) other->hide();
  if (pc) {
    pc->move(4, 15);
    pc->show();
    PlaceBarSelectBox(pc);
    // The window fits the page control with a 4 pixel border: the tempo pages, 300 by 120 at (4,
    // 15), give 308 by 139.
    resize(pc->geometry().x() + pc->width() + 4, pc->geometry().y() + pc->height() + 4);
    // Keeps the current tab if it is still visible, so the user's choice survives a new selection
    // of the same sort; otherwise the first visible tab is taken.
    auto firstVisibleActive = [pc] {
      if (pc->currentIndex() >= 0 && pc->isTabVisible(pc->currentIndex())) return;
      for (int i = 0; i < pc->count(); ++i)
        if (pc->isTabVisible(i)) {
          pc->setCurrentIndex(i);
          return;
        }
    };
    QWidget* sheet = nullptr;
    if (pc == PageControl(TPropPages::MidiNote) || pc == PageControl(TPropPages::WaveNote)) {
      // For notes the passage box belongs to the first tab, so switching tabs does not move it.
      MoveBox(PassageBox, pc->widget(0), true);
    } else if (pc == PageControl(TPropPages::PartSymbol) || pc == PageControl(TPropPages::GlobalSymbol)) {
      const bool partSymbols = pc == PageControl(TPropPages::PartSymbol);
      QWidget* common = Sheet("GeneralPartSymbSheet");
      int visibleOthers = 0;
      for (int i = 0; i < pc->count(); ++i) {
        QWidget* s = pc->widget(i);
        if (s == common) continue;
        // A tab is shown when at least one selected symbol has a kind from its set.
        const bool on = (SheetKinds(s) & symbolKinds_).any();
        pc->setTabVisible(i, on);
        visibleOthers += on;
      }
      if (partSymbols) {
        // The kinds listed here have no sheet of their own. The general sheet appears for them, or
        // when two or more special sheets are shown. Clefs alone (40) show just the clef sheet;
        // clefs with kind 10 also bring up the general one.
        bool plain = false;
        for (int k : {100, 101, 103, 104, 106, 107, 120}) plain = plain || symbolKinds_.test(static_cast<size_t>(k));
        pc->setTabVisible(pc->indexOf(common), plain || visibleOthers >= 2);
      }
      // Has to follow the tab changes above, because the boxes below go to whichever sheet is
      // current after them.
      firstVisibleActive();
      sheet = pc->currentWidget();
      const bool position = SheetHasHorizontalPosition(sheet) || SheetHasVerticalPosition(sheet);
      MoveBox(PositionBox, sheet, position);
      if (partSymbols) {
        MoveBox(PassageBox, sheet, true);
      } else {
        PassageBox->hide();
        MoveBox(PositionOffsetBox, sheet, SheetHasPartOffsets(sheet));
      }
    } else if (pc == PageControl(TPropPages::Controller)) {
      for (int i = 0; i < pc->count(); ++i) pc->setTabVisible(i, (SheetKinds(pc->widget(i)) & eventTypes_).any());
      firstVisibleActive();
      MoveBox(PassageBox, pc->currentWidget(), true);
    } else if (pc == PageControl(TPropPages::Multiple)) {
      SelectOneTypefromMultiple->clear();
      uint32_t seen = 0;
      bool passages = false;
      if (objects_)
        for (int32_t i = 0; i < objects_->Count(); ++i) {
          const uint8_t k = objects_->Item(i).Kind;
          passages = passages || (k >= 4 && k <= 7);
          // One bit per kind keeps a kind from being listed twice. The test against 32 comes
          // first, as shifting a 32-bit value that far is undefined.
          if (k >= 32 || !(kMultipleKinds & (1u << k)) || (seen & (1u << k))) continue;
          seen |= 1u << k;
          auto* item = new QListWidgetItem(Q(LangText(CaptionTextOfKind(k))), SelectOneTypefromMultiple);
          // The row keeps its kind as data, which SelectOneTypeDoubleClick reads; the visible text
          // depends on the language.
          item->setData(Qt::UserRole, k);
        }
      MoveBox(PassageBox, pc->currentWidget(), passages);
    } else {
      PassageBox->hide();
    }
  } else {
    // Without a page the empty window borrows the size of the controller pages: 330 by 250 gives
    // 338 by 269.
    const QTabWidget* ref = PageControl(TPropPages::Controller);
    resize(ref->width() + 8, ref->height() + 19);
    BarSelectorBox->hide();
    PassageBox->hide();
  }
  setWindowTitle(Q(LangText(CaptionTextOfKind(Kind))));
  // Comes last because the filling depends on the current tab and on whether the passage box was
  // hidden above.
  if (pc) ShowObjectProperties(pc);
  Updating = saved;
}

void TMusPropForm::ShowObjectProperties(QTabWidget* pc) {
  // ObjectsAlive goes before Count, since the array may have gone with its song.
  if (!pc || !ObjectsAlive() || objects_->Count() < 1) return;
  if (Kind < 1 || Kind == 10 || Kind == 12 || Kind > 17) return;
  const bool saved = Updating;
  Updating = true;
  if (pc == PageControl(TPropPages::Multiple) || pc == PageControl(TPropPages::MidiNote) ||
      pc == PageControl(TPropPages::PartSymbol)) {
    // The Passage box of these pages is the frame's.
    if (!PassageBox->isHidden()) RefreshPassageList();
  }
  // A sheet without a fill step is left as it is.
  if (auto it = fillSteps_.find(pc->currentWidget()); it != fillSteps_.end()) {
    it->second();
  }
  Updating = saved;
}

// ---------------------------------------------------------------------------
// Page changes, narrowing, keys

void TMusPropForm::PropsSheetChanging() {
  // Paired with PropsSheetChange, which puts the value back at its end. Calling one without the
  // other would leave the guard wrong.
  savedUpdating_ = Updating;
  Updating = true;
}

void TMusPropForm::PropsSheetChange(QTabWidget* pc) {
  ShowObjectProperties(pc);
  PlaceBarSelectBox(pc);
  QWidget* sheet = pc->currentWidget();
  if (pc == PageControl(TPropPages::PartSymbol) || pc == PageControl(TPropPages::GlobalSymbol)) {
    if (SheetHasHorizontalPosition(sheet) || SheetHasVerticalPosition(sheet)) MoveBox(PositionBox, sheet, true);
    if (pc == PageControl(TPropPages::PartSymbol))
      MoveBox(PassageBox, sheet, true);
    else if (SheetHasPartOffsets(sheet))
      MoveBox(PositionOffsetBox, sheet, true);
  } else if (pc == PageControl(TPropPages::Controller)) {
    MoveBox(PassageBox, sheet, true);
  } else if (pc == PageControl(TPropPages::Score) && sheet && !savedUpdating_) {
    MoveBox(ScoreControlPanel, sheet, true);
    if (Museq_D* song = Song()) {
      if (song->Systems) song->Systems->Current = sheet->property("ScoreDef").toInt();
      if (PartChanged) PartChanged(11, nullptr);
      // In view mode 2 the layout is left alone; in the others the new score requires one from the
      // start.
      if (song->PageDescr.ViewMode != 2) {
        song->InvalidateLayout(0);
        song->NotifyChanged(TBigSet(1), 3, 48);
      }
    }
  }
  Updating = savedUpdating_;
}

void TMusPropForm::SelectOneTypeDoubleClick(QListWidgetItem* item) {
  if (Updating || !item || !ObjectsAlive()) return;
  const int32_t kind = item->data(Qt::UserRole).toInt();
  // The matching entries are copied first, since Clear empties the array they are read from. Of
  // kinds 4, 6, 4 with 4 chosen, two stay in their old order, and the third object loses its
  // selected mark.
  std::vector<TMusObjRef> kept;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind == kind)
      kept.push_back(e);
    else
      TGeneralMusObjArr::SetObjectSelected(e.Object, e.Kind, false);
  }
  objects_->Clear();
  for (const TMusObjRef& e : kept) objects_->AddObject(e.Kind, e.Bar, e.Part, e.Object);
  // The controller reloads the window with the narrowed selection.
  if (Museq_D* song = Song()) song->NotifyChanged(TBigSet(1), 11, 624);
}

void TMusPropForm::keyPressEvent(QKeyEvent* event) {
  // Escape hides the window but keeps the loaded objects, so it can be shown again without a new
  // load.
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// The mixed look

const QColor& TMusPropForm::MixedColor() {
  // The colour is also the record of the mixed state: EditIsMixed compares the text colour with
  // it. No other use may give an edit this exact grey.
  static const QColor grey(128, 128, 128);
  return grey;
}

void TMusPropForm::SetEditText(QLineEdit* edit, const QString& text, bool mixed) {
  QPalette p = edit->palette();
  p.setColor(QPalette::Text, mixed ? MixedColor() : QApplication::palette(edit).color(QPalette::Text));
  edit->setPalette(p);
  // Setting an equal text again would move the cursor and drop the undo steps, so it is left
  // alone. The modified mark is cleared in both cases, so that it later tells of typing alone.
  if (edit->text() != text) edit->setText(text);
  edit->setModified(false);
}

void TMusPropForm::ClearMixed(QLineEdit* edit) {
  // Called with each keystroke, so it leaves the palette alone once the text has its normal
  // colour.
  if (!EditIsMixed(edit)) return;
  QPalette p = edit->palette();
  p.setColor(QPalette::Text, QApplication::palette(edit).color(QPalette::Text));
  edit->setPalette(p);
}

bool TMusPropForm::EditIsMixed(const QLineEdit* edit) { return edit->palette().color(QPalette::Text) == MixedColor(); }

// An item that matches no button id, such as -1, clears them all, which is how differing values
// look. The loop sets each button explicitly because exclusivity is off meanwhile.
void TMusPropForm::SetRadioItem(QButtonGroup* group, int32_t item) {
  // A group shows no choice only while it is not exclusive.
  group->setExclusive(false);
  for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == item);
  group->setExclusive(true);
}

void TMusPropForm::SetCheckBox(QCheckBox* box, bool checked, bool mixed) {
  // The third state is allowed only for differing values; with a plain value a click switches
  // between on and off. When mixed is set, checked is not looked at.
  box->setTristate(mixed);
  box->setCheckState(mixed ? Qt::PartiallyChecked : checked ? Qt::Checked : Qt::Unchecked);
}

// The list reports a state change made here just as it reports a click, so a handler has to tell
// the two apart.
void TMusPropForm::SetCheckItem(QListWidgetItem* item, bool checked, bool mixed) {
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(mixed ? Qt::PartiallyChecked : checked ? Qt::Checked : Qt::Unchecked);
}

void TMusPropForm::SetComboItem(QComboBox* combo, int32_t item, bool mixed) {
  // An index of -1 shows no entry.
  combo->setCurrentIndex(item);
  QPalette p = combo->palette();
  const QPalette standard = QApplication::palette(combo);
  // Both text roles are coloured, because it depends on the style and on whether the box is
  // editable which of them is drawn. Plain values get the application's own colours back.
  p.setColor(QPalette::Text, mixed ? MixedColor() : standard.color(QPalette::Text));
  p.setColor(QPalette::ButtonText, mixed ? MixedColor() : standard.color(QPalette::ButtonText));
  combo->setPalette(p);
}

}  // namespace quor
