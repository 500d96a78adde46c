// The part pages of the properties window (a part over a range of bars:
// its names and line, transposition and bend range, staff type, key) and
// the buffer page (the feed of a mixer buffer).
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <array>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "notation/MusObjProp.h"
#include "song/BarStructure.h"
#include "song/NoteNameStyle.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/UndoStack.h"
#include "engine/MixerDefineStructs.h"
#include "widgets/MixerQueries.h"
#include "widgets/Resources.h"

namespace quor {

namespace {

// Builds, fills and applies the part, staff type, key and buffer pages. BuildPartPages creates the
// controls, connects them to handlers and gives each sheet a fill step. The fill steps load the
// first selected entry into the controls; the handlers go the other way, writing to the song or
// handing the change to PartChanged, then telling the rest of the program. Updating is the shared
// guard: while it is set, edit handlers return at once, so values shown by code are not taken as
// user edits. Where an undo step is pushed, that comes before the write.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The key list's captions, keys -6 .. +6.
constexpr std::array<const char*, 13> kKeyNames{"Gb/Ebm", "Db/Bbm", "Ab/Fm", "Eb/Cm", "Bb/Gm", "F/Dm", "C/Am",
                                                "G/Em",   "D/Bm",   "A/F#m", "E/C#m", "B/G#m", "F#/D#m"};

// One ready-made tuning. Pitches lists the strings from the highest to the lowest as note numbers,
// and the places past Strings hold 0.
struct TTuning {
  int32_t Strings;
  std::array<uint8_t, kMaxTabStrings> Pitches;
};
// The row number is the button number passed to PreDefTuningClick, so rows must keep the order of
// the tuning buttons. Row 0 is also the tuning StaffClefClick gives a part that has none.
constexpr std::array<TTuning, 3> kTunings{{
    {6, {76, 71, 67, 62, 57, 52, 0, 0}},  // guitar
    {4, {55, 50, 45, 40, 0, 0, 0, 0}},    // bass
    {6, {74, 71, 67, 62, 57, 50, 0, 0}},  // guitar, low D
}};

// Whole numbers only: "12", "-3"; false for anything else.
bool WholeNumber(const QString& text, int32_t& n) {
  // toInt yields 0 when it fails, so n is overwritten even then; callers must test the result
  // before using n. Half-typed text such as "-" or an empty box gives false.
  bool ok = false;
  n = text.trimmed().toInt(&ok);
  return ok;
}

// For writers only: a bar without a key table gets one here. Reading goes through KeyIn and
// MinorIn, which leave such a bar as it is.
TKeyManager& KeysOf(barheadtyp* bar) {
  if (!bar->Keys) bar->Keys = std::make_unique<TKeyManager>();
  return *bar->Keys;
}

// A bar without a key table reads as key 0, which is C/Am in the key list.
int32_t KeyIn(const barheadtyp* bar, int32_t part) { return bar->Keys ? KeyOfPart(*bar->Keys, part) : 0; }
bool MinorIn(const barheadtyp* bar, int32_t part) { return bar->Keys && bar->Keys->IsMinor(part); }

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TMusPropForm::BuildPartPages() {
  // Part sheet.
  QWidget* part = Sheet("PartSheet");
  // Controls are created with their sheet or group box as parent, so Qt deletes them together with
  // the page.
  auto* lineLabel = new QLabel("Line", part);
  lineLabel->setObjectName("PChanLabel");
  lineLabel->setGeometry(8, 12, 60, 18);
  PChanselect = new QComboBox(part);
  PChanselect->setObjectName("PChanselect");
  PChanselect->setGeometry(70, 9, 330, 24);
  // activated fires only when the user picks an item, not on setCurrentIndex. The argument tells
  // PChanselectChange where the request came from: 0 the list, 1 the percussion button, 2 the
  // melodic button.
  connect(PChanselect, &QComboBox::activated, this, [this](int) { PChanselectChange(0); });
  PercButton = new QPushButton("Percussion", part);
  PercButton->setObjectName("PercButton");
  PercButton->setGeometry(70, 38, 120, 24);
  connect(PercButton, &QPushButton::clicked, this, [this] { PChanselectChange(1); });
  MelodicButton = new QPushButton("Melodic", part);
  MelodicButton->setObjectName("MelodicButton");
  MelodicButton->setGeometry(196, 38, 120, 24);
  connect(MelodicButton, &QPushButton::clicked, this, [this] { PChanselectChange(2); });
  auto* names = new QGroupBox("Names", part);
  names->setObjectName("GroupBox1");
  names->setGeometry(8, 70, 400, 84);
  auto* l1 = new QLabel("Name", names);
  l1->setObjectName("Label1");
  l1->setGeometry(8, 24, 100, 18);
  NamePart = new QLineEdit(names);
  NamePart->setObjectName("NamePart");
  NamePart->setGeometry(110, 21, 280, 22);
  // textEdited, unlike textChanged, stays silent on setText, so filling the sheet does not write
  // the name back.
  connect(NamePart, &QLineEdit::textEdited, this, [this] { NamePartChange(); });
  auto* l2 = new QLabel("Abbreviation", names);
  l2->setObjectName("Label2");
  l2->setGeometry(8, 52, 100, 18);
  NameAbbreviation = new QLineEdit(names);
  NameAbbreviation->setObjectName("NameAbbreviation");
  NameAbbreviation->setGeometry(110, 49, 280, 22);
  connect(NameAbbreviation, &QLineEdit::textEdited, this, [this] { NameAbbreviationChange(); });
  auto* l3 = new QLabel("Transpose", part);
  l3->setObjectName("Label3");
  l3->setGeometry(8, 168, 120, 18);
  Transpose = new QLineEdit(part);
  Transpose->setObjectName("Transpose");
  Transpose->setGeometry(130, 165, 80, 22);
  connect(Transpose, &QLineEdit::textEdited, this, [this] { TransposeChange(); });
  auto* l4 = new QLabel("Pitch bend range", part);
  l4->setObjectName("Label4");
  l4->setGeometry(8, 198, 120, 18);
  Pitchbendrange = new QLineEdit(part);
  Pitchbendrange->setObjectName("Pitchbendrange");
  Pitchbendrange->setGeometry(130, 195, 80, 22);
  connect(Pitchbendrange, &QLineEdit::textEdited, this, [this] { PitchbendrangeChange(); });
  ChannelInstButton = new QPushButton("Instrument...", part);
  ChannelInstButton->setObjectName("ChannelInstButton");
  ChannelInstButton->setGeometry(230, 165, 120, 26);
  connect(ChannelInstButton, &QPushButton::clicked, this, [this] { ChannelInstButtonClick(); });

  // Staff type sheet: the clef choices show pictures, the numbered
  // notation its caption.
  QWidget* staff = Sheet("StaffTypeSheet");
  auto* clefs = new QGroupBox("Staff type", staff);
  clefs->setObjectName("GroupBox6");
  clefs->setGeometry(8, 6, 400, 106);
  StaffClefGroup = new QButtonGroup(clefs);
  // Code is both the button's id and the staff code used by StaffClefClick: values from 256 up
  // mean a percussion display (257 is display 1), lower ones are a StaffKind. A null Picture makes
  // the button show a caption instead.
  struct TClefButton {
    const char* Name;
    int Code;
    const char* Picture;
  };
  // The order fixes each picture's place in the grid, while the numbered button has a place of its
  // own and must not be overlapped when entries are added.
  static constexpr TClefButton kButtons[] = {
      {"treblebutton", 1, "StaffTreble.bmp"}, {"TenorButton", 4, "StaffTenor.bmp"},
      {"AltoButton", 3, "StaffAlto.bmp"},     {"BassButton", 0, "StaffBass.bmp"},
      {"DoubleButton", 2, "StaffDouble.bmp"}, {"Perc5Button", 257, "StaffPerc5.bmp"},
      {"Perc3Button", 258, "StaffPerc3.bmp"}, {"Perc1Button", 259, "StaffPerc1.bmp"},
      {"TabButton", 7, "StaffTab.bmp"},       {"AsiaNumButton", 6, nullptr},
  };
  int i = 0;
  for (const TClefButton& b : kButtons) {
    auto* r = new QRadioButton(clefs);
    r->setObjectName(b.Name);
    r->setToolTip(b.Name);
    if (b.Picture) {
      r->setIcon(LoadProgramBitmap(b.Picture));
      r->setIconSize(QSize(24, 32));
      // Five buttons to a row: the tablature button, i = 8, lands in column 3 of row 1, at x 158
      // and y 58.
      r->setGeometry(8 + (i % 5) * 50, 18 + (i / 5) * 40, 48, 38);
    } else {
      r->setText("Numbered");
      r->setGeometry(258, 58, 130, 38);
    }
    // With the staff code as id, idClicked hands StaffClefClick the code directly, and the fill
    // step can pick the button by the same number.
    StaffClefGroup->addButton(r, b.Code);
    ++i;
  }
  connect(StaffClefGroup, &QButtonGroup::idClicked, this, [this](int code) { StaffClefClick(code); });
  TabSettingsGroup = new QGroupBox("Tablature", staff);
  TabSettingsGroup->setObjectName("TabSettingsGroup");
  TabSettingsGroup->setGeometry(8, 116, 400, 180);
  auto* stringsLabel = new QLabel("Strings", TabSettingsGroup);
  stringsLabel->setObjectName("Label37");
  stringsLabel->setGeometry(8, 22, 60, 18);
  NumTabStrings = new QComboBox(TabSettingsGroup);
  NumTabStrings->setObjectName("NumTabStrings");
  NumTabStrings->setGeometry(70, 19, 60, 24);
  // Item 0 stands for one string, so the item number is always the string count less one;
  // NumTabStringsChange and ShowTablatureSettings rely on this.
  for (int n = 1; n <= kMaxTabStrings; ++n) NumTabStrings->addItem(QString::number(n));
  connect(NumTabStrings, &QComboBox::activated, this, [this](int item) { NumTabStringsChange(item); });
  // Boxes run down in columns of four: string 6 (s = 5) is second in the right-hand column. The
  // index s is captured by value, so each box keeps its own string number.
  for (int s = 0; s < kMaxTabStrings; ++s) {
    auto* label = new QLabel(QString::number(s + 1), TabSettingsGroup);
    label->setGeometry(8 + (s / 4) * 120, 54 + (s % 4) * 28, 16, 18);
    auto* edit = new QLineEdit(TabSettingsGroup);
    edit->setObjectName(QString("String%1Item").arg(s + 1));
    edit->setProperty("Tag", s);
    edit->setGeometry(26 + (s / 4) * 120, 52 + (s % 4) * 26, 80, 22);
    // Waits for Enter or loss of focus, because StringItemChange puts the old pitch back when the
    // text cannot be read, which would disturb half-typed names.
    connect(edit, &QLineEdit::editingFinished, this, [this, s] { StringItemChange(s); });
    StringEdits[static_cast<size_t>(s)] = edit;
  }
  const char* tuningNames[] = {"GuitarTuning", "BassTuning", "GuitarLowDTuning"};
  const char* tuningCaptions[] = {"Guitar", "Bass", "Guitar low D"};
  // t is used as the row of kTunings, so the two arrays above and that table must be kept in step.
  for (int t = 0; t < 3; ++t) {
    auto* b = new QPushButton(tuningCaptions[t], TabSettingsGroup);
    b->setObjectName(tuningNames[t]);
    b->setGeometry(260, 50 + t * 30, 130, 26);
    connect(b, &QPushButton::clicked, this, [this, t] { PreDefTuningClick(t); });
  }

  // The drum set box and the numbered-notation panel wait on the scratch
  // panel until the form places them.
  DrumSetSelector = new QButtonGroup(this);
  // The radio buttons get ids in the order in which they are found, and that id is what
  // DrumSetSelectorChange stores as the part's drum set. Reordering them in the box would change
  // the meaning of stored values.
  if (auto* sets = ScratchPanel->findChild<QGroupBox*>("DrumSetSelector")) {
    const auto radios = sets->findChildren<QRadioButton*>();
    for (int r = 0; r < radios.size(); ++r) DrumSetSelector->addButton(radios[r], r);
  }
  connect(DrumSetSelector, &QButtonGroup::idClicked, this, [this](int item) { DrumSetSelectorChange(item); });
  if (auto* params = ScratchPanel->findChild<QPushButton*>("EditDrumSetParams"))
    connect(params, &QPushButton::clicked, this, [this] { EditDrumSetParamsClick(); });
  // The panel must already be on ScratchPanel at this point, since the controls below are created
  // inside it.
  NumberNotationDetails = ScratchPanel->findChild<QWidget*>("NumberNotationDetails");
  auto* range = new QGroupBox("Octave range", NumberNotationDetails);
  range->setObjectName("AsianNumberNotationRange");
  range->setGeometry(0, 0, 200, 50);
  AsianNumberNotationRange = new QButtonGroup(range);
  for (int r = 0; r < 2; ++r) {
    auto* b = new QRadioButton(r == 0 ? "High" : "Low", range);
    b->setGeometry(8 + r * 90, 20, 80, 22);
    // The id is the stored range: 0 for High, 1 for Low, as read back in AsianNumberDetails.
    AsianNumberNotationRange->addButton(b, r);
  }
  connect(AsianNumberNotationRange, &QButtonGroup::idClicked, this, [this](int) { AsianNumberDetails(); });
  AsianNumNoteForceKey = new QCheckBox("Key always C", NumberNotationDetails);
  AsianNumNoteForceKey->setObjectName("AsianNumNoteForceKey");
  AsianNumNoteForceKey->setGeometry(4, 54, 190, 22);
  connect(AsianNumNoteForceKey, &QCheckBox::clicked, this, [this] { AsianNumberDetails(); });

  // Key sheet.
  QWidget* key = Sheet("KeySheet");
  KeyListView = new QListWidget(key);
  KeyListView->setObjectName("KeyListView");
  KeyListView->setGeometry(8, 8, 150, 186);
  KeyListView->setIconSize(QSize(12, 12));
  for (const char* name : kKeyNames) new QListWidgetItem(name, KeyListView);
  // This signal also fires when code changes the selection, as FillKeySheet does, so the handler
  // depends on its Updating test. With nothing selected, the current row is passed on as a
  // deselection.
  connect(KeyListView, &QListWidget::itemSelectionChanged, this, [this] {
    const QList<QListWidgetItem*> chosen = KeyListView->selectedItems();
    KeyListViewSelectItem(chosen.isEmpty() ? KeyListView->currentRow() : KeyListView->row(chosen.front()),
                          !chosen.isEmpty());
  });
  AllPartsForKey = new QCheckBox("All parts", key);
  AllPartsForKey->setObjectName("AllPartsForKey");
  AllPartsForKey->setGeometry(170, 10, 200, 22);
  connect(AllPartsForKey, &QCheckBox::clicked, this, [this] { AllPartsForKeyClick(); });
  // Has no handler of its own: the box is only read at the moment a key is chosen.
  RetransForKey = new QCheckBox("Retranscribe steps", key);
  RetransForKey->setObjectName("RetransForKey");
  RetransForKey->setGeometry(170, 36, 200, 22);
  IsMinor = new QCheckBox("Minor", key);
  IsMinor->setObjectName("IsMinor");
  IsMinor->setGeometry(170, 62, 200, 22);
  connect(IsMinor, &QCheckBox::clicked, this, [this] { IsMinorClick(); });

  // Buffer sheet.
  QWidget* buffer = Sheet("BufferPropSheet");
  auto* feeds = new QGroupBox("Bus", buffer);
  feeds->setObjectName("Busid");
  feeds->setGeometry(8, 8, 280, 100);
  // The ids 0 to 2 are positions in BusidClick's feed table, and FillBuffer maps the feeds back to
  // the same numbers.
  Busid = new QButtonGroup(feeds);
  const char* feedNames[] = {"Left+Right", "Reverb send (cc 91)", "Chorus send (cc93)"};
  for (int f = 0; f < 3; ++f) {
    auto* b = new QRadioButton(feedNames[f], feeds);
    b->setGeometry(10, 20 + f * 24, 260, 22);
    Busid->addButton(b, f);
  }
  connect(Busid, &QButtonGroup::idClicked, this, [this](int item) { BusidClick(item); });

  SetFillStep(part, [this] { FillPartSheet(); });
  SetFillStep(staff, [this] { FillStaffTypeSheet(); });
  SetFillStep(key, [this] { FillKeySheet(); });
  SetFillStep(buffer, [this] { FillBuffer(); });
  // Has to come after the key list is filled, because it changes the text of existing items.
  LocalizeKeyNames(true);
}

// ---------------------------------------------------------------------------
// Shared

TSinglePartData* TMusPropForm::FirstEntryPart() const {
  // Null when there is no song, the selection is gone or empty, or the first entry is not a part
  // over bars (Kind 13). The part, staff and tablature handlers edit just this one part, however
  // many entries are selected.
  Museq_D* song = Song();
  if (!song || !ObjectsAlive() || objects_->Count() < 1) return nullptr;
  const TMusObjRef& e = objects_->Item(0);
  if (e.Kind != 13) return nullptr;
  return song->Parts->FindPart(e.Part);
}

void TMusPropForm::NotifyPart(int32_t part, uint8_t flags, int32_t detail) {
  if (Museq_D* song = Song()) song->NotifyPartChanged(part, flags, detail);
}

// ---------------------------------------------------------------------------
// Part sheet

void TMusPropForm::RefreshLineList() {
  Museq_D* song = Song();
  TSinglePartData* p = FirstEntryPart();
  const bool saved = Updating;
  Updating = true;
  PChanselect->clear();
  if (song) {
    for (int32_t i = 0; i < song->Parts->Count(); ++i) {
      const TSinglePartData* q = song->Parts->PartAt(i);
      // Plug-in parts are left out of the list, so a plug-in part shown on this sheet may leave
      // the box without a current item.
      if (q->Kind == kPartPlugIn) continue;
      // findData gives -1 for a line not yet listed; otherwise the name is added to that line's
      // item.
      const int item = PChanselect->findData(q->Line);
      if (item < 0)
        PChanselect->addItem(QString("%1 - %2").arg(q->Line + 1).arg(Q(q->Name)), q->Line);
      else
        PChanselect->setItemText(item, PChanselect->itemText(item) + ", " + Q(q->Name));
    }
  }
  PChanselect->setCurrentIndex(p ? PChanselect->findData(p->Line) : -1);
  Updating = saved;
}

// Loads names for any kind of part, but transposition, bend range and instrument only for MIDI
// parts; for others the boxes are disabled and show a fixed text.
void TMusPropForm::FillPartSheet() {
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  Museq_D* song = Song();
  RefreshLineList();
  TQuorPortRep* rep = nullptr;
  if (Mixer && Mixer->PortRepOfPart(p->Line, rep) && rep) {
    int32_t freeBlocks = 0, freeChannels = 0;
    Mixer->PortCapacity(rep->Port.PortGuid, rep->Position, freeBlocks, freeChannels);
    const bool shared = song->Parts->FindPartOnLine(p->Line, 1) != nullptr;
    const bool drum = (p->Line & 15) == kDrumLine;
    // A move to percussion needs a free block, a move to a melodic line only a free channel. A
    // part already on the wanted kind of line can ask for another only while it shares its line.
    PercButton->setEnabled(freeBlocks > 0 && (!drum || shared));
    MelodicButton->setEnabled(freeChannels > 0 && (drum || shared));
  } else {
    PercButton->setEnabled(false);
    MelodicButton->setEnabled(false);
  }
  NamePart->setText(Q(p->Name));
  NameAbbreviation->setText(Q(p->ShortName));
  const bool midi = p->Kind == kPartMidi;
  Transpose->setEnabled(midi);
  Pitchbendrange->setEnabled(midi);
  ChannelInstButton->setEnabled(midi);
  if (!midi) {
    Transpose->setText(Q(LangText(71)));
    Pitchbendrange->setText(Q(LangText(71)));
    return;
  }
  const TInitialInstrument* inst = song->Lines->InitialBand.FindInstrument(p->Line);
  Transpose->setText(QString::number(inst ? inst->Transpose : 0));
  // A missing instrument or a stored range below 1 is shown as 2 semitones, the usual MIDI
  // default.
  Pitchbendrange->setText(QString::number(inst && inst->BendRange >= 1 ? inst->BendRange : 2));
}

// Works out the wanted line but does not write it to the part: the receiver of PartChanged gets
// the part key and the new line and carries out the move.
void TMusPropForm::PChanselectChange(int32_t source) {
  if (Updating || !Common) return;
  TSinglePartData* p = FirstEntryPart();
  Museq_D* song = Song();
  if (!p || !Mixer) return;
  TQuorPortRep* rep = nullptr;
  if (!Mixer->PortRepOfPart(p->Line, rep) || !rep) return;
  int32_t line = -1;
  if (source == 0)
    line = PChanselect->currentIndex() >= 0 ? PChanselect->currentData().toInt() : -1;
  else
    line = Mixer->AllocChannelId(rep, source == 1);
  // No free line, or the line the part already has: rebuilding the list sets the box back to the
  // current line, and no undo step is made.
  if (line < 0 || line == p->Line) {
    RefreshLineList();
    return;
  }
  // The mixer map is saved along with the parts, so that undo covers the line assignment on both
  // sides.
  UndoStack().PushUndo(LangText(197), song, kPieceParts | kPieceMixerMap, 0, -1);
  std::array<int32_t, 2> change{p->Key, line};
  // change is a local array passed by address, so the receiver must be done with it before it
  // returns.
  if (PartChanged) PartChanged(4, &change);
  RefreshLineList();
}

// Runs at each edit of the text. The line list is rebuilt afterwards because its captions contain
// part names.
void TMusPropForm::NamePartChange() {
  if (Updating || !Common) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  UndoStack().PushUndo(LangText(200), Song(), kPieceParts, 0, -1);
  p->Name = NamePart->text().toStdString();
  int32_t key = p->Key;
  if (PartChanged) PartChanged(2, &key);
  RefreshLineList();
}

// Like NamePartChange, but the line list shows only full names and so needs no refresh.
void TMusPropForm::NameAbbreviationChange() {
  if (Updating || !Common) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  UndoStack().PushUndo(LangText(200), Song(), kPieceParts, 0, -1);
  p->ShortName = NameAbbreviation->text().toStdString();
  int32_t key = p->Key;
  if (PartChanged) PartChanged(3, &key);
}

// The selector is opened by channel key, so nothing happens if the mixer has no key for the part's
// line.
void TMusPropForm::ChannelInstButtonClick() {
  TSinglePartData* p = FirstEntryPart();
  TGuid key;
  if (p && Mixer && Mixer->ChannelKey(p->Line, key)) Mixer->ShowChannelProgramSelector(key);
}

void TMusPropForm::TransposeChange() {
  if (Updating || !Common) return;
  TSinglePartData* p = FirstEntryPart();
  int32_t n = 0;
  if (!p || p->Kind != kPartMidi || !WholeNumber(Transpose->text(), n)) return;
  Museq_D* song = Song();
  UndoStack().PushUndo(LangText(201), song, kPieceLines, 0, -1);
  // Accepts -126 to 126; anything outside leaves the instrument and the player untouched.
  if (n <= -127 || n >= 127) return;
  TInitialInstrument* inst = song->Lines->InitialBand.FindInstrument(p->Line);
  // A line with no initial instrument gets its entry here. The result is used without a test, so
  // Rekey has to return an entry.
  if (!inst) inst = song->Lines->InitialBand.Rekey(-1, p->Line);
  inst->Transpose = static_cast<int16_t>(n);
  // The stored value belongs to the song's starting instruments; sending it as well lets a running
  // player take it up at once.
  if (Player) Player->SendTranspose(p->Line, 0, 0, static_cast<int16_t>(n));
}

void TMusPropForm::PitchbendrangeChange() {
  if (Updating || !Common) return;
  TSinglePartData* p = FirstEntryPart();
  int32_t n = 0;
  if (!p || p->Kind != kPartMidi || !WholeNumber(Pitchbendrange->text(), n)) return;
  Museq_D* song = Song();
  UndoStack().PushUndo(LangText(202), song, kPieceLines, 0, -1);
  if (n < 0 || n > 12) return;
  TInitialInstrument* inst = song->Lines->InitialBand.FindInstrument(p->Line);
  if (!inst) inst = song->Lines->InitialBand.Rekey(-1, p->Line);
  inst->BendRange = static_cast<int16_t>(n);
  // Parameter 0 is the MIDI bend range, with semitones in the upper seven bits of a 14-bit value,
  // hence the factor 128: a range of 2 is sent as 256.
  if (Player) Player->SendRpn(p->Line, 0, 0, 0, n * 128);
  NotifyPart(p->Key, 2, 64);
}

// ---------------------------------------------------------------------------
// Staff type sheet

void TMusPropForm::ShowTablatureSettings() {
  // The clamp keeps the list index valid for any stored count. With a count of 4, item 3 is
  // chosen, and the boxes from string 5 on are emptied and disabled.
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  const bool saved = Updating;
  Updating = true;
  NumTabStrings->setCurrentIndex(std::clamp(p->StringCount, 1, kMaxTabStrings) - 1);
  for (int32_t s = 0; s < kMaxTabStrings; ++s) {
    QLineEdit* edit = StringEdits[static_cast<size_t>(s)];
    const bool exists = s < p->StringCount;
    edit->setEnabled(exists);
    const int32_t pitch = p->Tuning[static_cast<size_t>(s)];
    edit->setText(exists ? Q(PitchName(pitch, PitchStep(pitch))) : QString());
  }
  Updating = saved;
}

// Takes the tablature choice from code but the percussion and numbered settings from the part, so
// the part must already hold the new staff type when this is called.
void TMusPropForm::ShowStaffTypeBoxes(int32_t code) {
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  // Looked up at each call because the box sits elsewhere until the form places it on this sheet;
  // before that the step is skipped.
  if (auto* drum = Sheet("StaffTypeSheet")->findChild<QGroupBox*>("DrumSetSelection")) {
    drum->setVisible(p->DrumDisplay != 0);
    SetRadioItem(DrumSetSelector, p->DrumSet);
  }
  const bool tab = code == kStaffTablature;
  TabSettingsGroup->setVisible(tab);
  if (tab) ShowTablatureSettings();
  NumberNotationDetails->setVisible(p->StaffKind == kStaffNumbered);
  if (p->StaffKind == kStaffNumbered) {
    SetRadioItem(AsianNumberNotationRange, p->NumberRange ? 1 : 0);
    AsianNumNoteForceKey->setChecked(p->NumberForceKey != 0);
  }
}

void TMusPropForm::FillStaffTypeSheet() {
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  // Percussion wins over the staff kind: display 1 gives code 257, while display 0 with kind 1
  // gives the treble button.
  const int32_t code = p->DrumDisplay != 0 ? 256 + p->DrumDisplay : p->StaffKind;
  SetRadioItem(StaffClefGroup, code);
  ShowStaffTypeBoxes(code);
}

// Splits the code that FillStaffTypeSheet put together: 258 becomes kind 0 with display 2, and 4
// becomes kind 4 with display 0.
void TMusPropForm::StaffClefClick(int32_t code) {
  if (Updating || !Common) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  Museq_D* song = Song();
  UndoStack().PushUndo(LangText(217), song, kPieceParts, 0, -1);
  const int32_t kind = code >= 256 ? 0 : code;
  const int32_t perc = code >= 256 ? code - 256 : 0;
  // Both fields have to be compared, because percussion uses kind 0, the same as the bass clef;
  // going from one to the other changes only DrumDisplay.
  if (kind != p->StaffKind || perc != p->DrumDisplay) {
    p->StaffKind = kind;
    p->DrumDisplay = perc;
    if (kind == kStaffTablature) {
      // A first string of 0 means no tuning was ever set, so the guitar tuning is put in.
      // Otherwise the user's tuning survives switching to another staff type and back.
      if (p->Tuning[0] != 0) {
        p->StringCount = std::clamp(p->StringCount, 1, kMaxTabStrings);
      } else {
        p->Tuning = kTunings[0].Pitches;
        p->StringCount = kTunings[0].Strings;
      }
    }
    // Must follow the writes above, since it reads the staff kind and display from the part.
    ShowStaffTypeBoxes(code);
    p->SetDefaultMetrics(p->TopMargin);
    song->UpdateClefs(p->Key);
  }
  // From here on the steps also run when the clicked type is the one already set.
  song->InvalidateLayout(0);
  NotifyPart(p->Key, 1, 16);
  UpdateTabSheetVisible();
}

void TMusPropForm::StringItemChange(int32_t string) {
  if (Updating || !Common || string < 0 || string >= kMaxTabStrings) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  std::string text = StringEdits[static_cast<size_t>(string)]->text().trimmed().toStdString();
  bool natural = false;
  // Unreadable or empty text is dropped by showing the stored pitches again. The parsed text and
  // natural flag then feed PitchFromName, so this call has to come first.
  if (text.empty() || !ParsePitchName(text, natural)) {
    ShowTablatureSettings();
    return;
  }
  int32_t step = 0;
  const int32_t pitch = PitchFromName(6, natural, step, text);
  // The tuning holds note numbers in a byte, and only the MIDI range 0 to 127 is stored. The test
  // stands before the undo step, so a refused pitch leaves none behind.
  if (pitch < 0 || pitch > 127) return;
  UndoStack().PushUndo(LangText(218), Song(), kPieceParts, 0, -1);
  p->Tuning[static_cast<size_t>(string)] = static_cast<uint8_t>(pitch);
  NotifyPart(p->Key, 1, 16);
}

// Changes the count alone: pitches of strings taken away stay in the tuning and show again when
// the count is raised.
void TMusPropForm::NumTabStringsChange(int32_t item) {
  if (Updating || !Common || item < 0 || item >= kMaxTabStrings) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  UndoStack().PushUndo(LangText(218), Song(), kPieceParts, 0, -1);
  p->StringCount = item + 1;
  ShowTablatureSettings();
  NotifyPart(p->Key, 1, 16);
}

// Replaces the whole tuning, including the unused places: after the bass tuning, strings 5 and up
// hold 0.
void TMusPropForm::PreDefTuningClick(int32_t tuning) {
  if (Updating || !Common || tuning < 0 || tuning >= static_cast<int32_t>(kTunings.size())) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  UndoStack().PushUndo(LangText(218), Song(), kPieceParts, 0, -1);
  p->StringCount = kTunings[static_cast<size_t>(tuning)].Strings;
  p->Tuning = kTunings[static_cast<size_t>(tuning)].Pitches;
  ShowTablatureSettings();
  NotifyPart(p->Key, 1, 16);
}

void TMusPropForm::DrumSetSelectorChange(int32_t item) {
  if (Updating || !Common || item < 0 || item > 1) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  UndoStack().PushUndo(LangText(219), Song(), kPieceParts, 0, -1);
  p->DrumSet = item;
  int32_t set = item;
  if (PartChanged) PartChanged(10, &set);
}

// Only passes the part's drum set on for editing; it stores nothing here, so it pushes no undo
// step.
void TMusPropForm::EditDrumSetParamsClick() {
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  int32_t set = p->DrumSet;
  if (PartChanged) PartChanged(8, &set);
}

// Serves both the range buttons and the check box, and so writes both fields from the controls on
// each click. With no range button checked the range becomes 0.
void TMusPropForm::AsianNumberDetails() {
  if (Updating || !Common) return;
  TSinglePartData* p = FirstEntryPart();
  if (!p) return;
  UndoStack().PushUndo(LangText(220), Song(), kPieceParts, 0, -1);
  p->NumberRange = AsianNumberNotationRange->checkedId() == 1 ? 1 : 0;
  p->NumberForceKey = AsianNumNoteForceKey->isChecked() ? 1 : 0;
  NotifyPart(p->Key, 1, 16);
}

// ---------------------------------------------------------------------------
// Key sheet

int32_t TMusPropForm::KeyStatePicture(int32_t item) const {
  // Gives 0 for the key shared by the selection, 1 for the first entry's key when others differ,
  // and -1 for no picture or an item outside the list.
  return item >= 0 && item < 13 ? keyStates_[static_cast<size_t>(item)] : -1;
}

// Takes the first entry's key and mode as the reference and compares the other bars with it. With
// "All parts" checked, each selected bar is compared for all the MIDI part numbers, not just the
// entry's own part.
void TMusPropForm::FillKeySheet() {
  Museq_D* song = Song();
  if (!song || objects_->Item(0).Kind != 13 || !objects_->Item(0).Bar) return;
  const TMusObjRef& first = objects_->Item(0);
  const int32_t key = KeyIn(first.Bar, first.Part);
  const bool minor = MinorIn(first.Bar, first.Part);
  bool keyMixed = false, minorMixed = false;
  const bool all = AllPartsForKey->isChecked();
  const std::unique_ptr<TBigSet> midi = song->Parts->MidiPartNumbers(true);
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != 13 || !e.Bar) continue;
    auto compare = [&](int32_t part) {
      // Once a difference is found the flag stays set, so later bars that agree cannot clear it.
      keyMixed = keyMixed || KeyIn(e.Bar, part) != key;
      minorMixed = minorMixed || MinorIn(e.Bar, part) != minor;
    };
    if (all)
      for (int32_t part = -1; midi->Next(part) >= 0;) compare(part);
    else
      compare(e.Part);
  }
  // Keys run from -6 to 6 and items from 0 to 12: key -3 is item 3, Eb/Cm. The clamp keeps an odd
  // stored key from indexing outside the list.
  const int32_t item = std::clamp(key + 6, 0, 12);
  const QPixmap kPictures[2] = {LoadProgramBitmap("KeyStateSelected.bmp"), LoadProgramBitmap("KeyStateMixed.bmp")};
  for (int32_t k = 0; k < 13; ++k) {
    keyStates_[static_cast<size_t>(k)] = k == item ? (keyMixed ? 1 : 0) : -1;
    const int32_t state = keyStates_[static_cast<size_t>(k)];
    KeyListView->item(k)->setIcon(state < 0 ? QIcon() : QIcon(kPictures[state]));
  }
  KeyListView->clearSelection();
  // With mixed keys the row becomes current but stays unselected, so clicking it still changes the
  // selection and applies that key to the whole range.
  KeyListView->setCurrentRow(item, keyMixed ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
  KeyListView->scrollToItem(KeyListView->item(item));
  SetCheckBox(IsMinor, minor, minorMixed);
}

void TMusPropForm::KeyListViewSelectItem(int32_t item, bool selected) {
  if (Updating || !Common || item < 0 || item >= 13) return;
  Museq_D* song = Song();
  if (!song || !ObjectsAlive() || objects_->Count() < 1 || objects_->Item(0).Kind != 13) return;
  // Losing the selection only removes the item's picture; the song changes only when a key is
  // selected.
  if (!selected) {
    keyStates_[static_cast<size_t>(item)] = -1;
    KeyListView->item(item)->setIcon(QIcon());
    return;
  }
  TBarRange extent;
  objects_->GetExtent(extent);
  // Keys are stored in the bars, so this undo step names the bar range and no song-wide pieces,
  // unlike the part edits with their range 0 to -1.
  UndoStack().PushUndo(LangText(223), song, 0, extent.StartBar, extent.EndBar);
  keyStates_.fill(-1);
  keyStates_[static_cast<size_t>(item)] = 0;
  // The reverse of FillKeySheet's step: item 8 gives key 2, D/Bm.
  const int32_t key = item - 6;
  const bool all = AllPartsForKey->isChecked();
  barheadtyp* firstBar = nullptr;
  barheadtyp* lastBar = nullptr;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != 13 || !e.Bar) continue;
    if (!firstBar) firstBar = e.Bar;
    lastBar = e.Bar;
    if (all)
      KeysOf(e.Bar).Reset(static_cast<int8_t>(key));
    else
      SetKeyOfPart(KeysOf(e.Bar), e.Part, key);
  }
  const int32_t part = objects_->Item(0).Part;
  // Respelling comes after the loop above, so that all the bars already hold the new key when the
  // steps are worked out again.
  if (RetransForKey->isChecked() && firstBar) {
    TBigSet parts(1);
    if (all)
      parts = *song->Parts->MidiPartNumbers(true);
    else
      parts.Include(part);
    // Runs from the first to the last chosen bar inclusive, also through bars between them. It
    // relies on the entries being in song order; the last bar is handled before the break.
    for (barheadtyp* bar = firstBar; bar; bar = bar->Next) {
      for (int32_t q = -1; parts.Next(q) >= 0;)
        for (TNoteRec* n = PartFirstNote(bar, q); n; n = n->Next) n->Spelling = 255;
      if (bar == lastBar) break;
    }
    // The length is the distance between the two bars: bars 4 to 7 give 3, and a single bar gives
    // 0.
    song->SpellNotesOfParts(firstBar, song->BarIndex(lastBar) - song->BarIndex(firstBar), parts);
  }
  if (all)
    song->NotifyChanged(TBigSet(1), 1, 8208);
  else
    NotifyPart(part, 1, 8208);
}

// True while Common is null, a state in which KeyListViewSelectItem takes no choice.
bool TMusPropForm::KeyListViewEditing() const { return Common == nullptr; }

// Changes no key itself; the properties are shown again because the box decides which parts
// FillKeySheet compares.
void TMusPropForm::AllPartsForKeyClick() {
  if (Updating) return;
  ShowObjectProperties(PageControl(TPropPages::Part));
}

void TMusPropForm::IsMinorClick() {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  if (!song || !ObjectsAlive() || objects_->Count() < 1 || objects_->Item(0).Kind != 13) return;
  // Only a full check counts as minor. The state is read before the mixed state is switched off,
  // after which the box toggles between two states.
  const bool minor = IsMinor->checkState() == Qt::Checked;
  IsMinor->setTristate(false);
  const bool all = AllPartsForKey->isChecked();
  // Kept alive through the loop, because SetMinorParts is handed a bare pointer to it.
  const std::unique_ptr<TBigSet> midi = song->Parts->MidiPartNumbers(true);
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != 13 || !e.Bar) continue;
    if (all)
      KeysOf(e.Bar).SetMinorParts(minor, midi.get());
    else
      KeysOf(e.Bar).SetMinor(e.Part, minor);
  }
  if (all)
    song->NotifyChanged(TBigSet(1), 1, 8208);
  else
    NotifyPart(objects_->Item(0).Part, 1, 8208);
}

void TMusPropForm::LocalizeKeyNames(bool creating) {
  // Items B, D, Db and Bb name B and Bb by the style.
  static constexpr int32_t kItems[4] = {11, 8, 1, 4};
  // Rows are the styles 0 to 2 and columns follow kItems: in style 1, column 3 sets item 4, the
  // key of two flats, to "B/Gm".
  static constexpr std::array<std::array<const char*, 4>, 3> kNames{{
      {"B/G#m", "D/Bm", "Db/Bbm", "Bb/Gm"},
      {"H/G#m", "D/Hm", "Db/Bm", "B/Gm"},
      {"H/G#m", "D/Hm", "Db/Bbm", "Bb/Gm"},
  }};
  // A request that comes before the window is built is remembered in keyNamesAsked_; the call made
  // during building does not count as one.
  if (!built_) {
    // The key list made later takes the style of then.
    keyNamesAsked_ = keyNamesAsked_ || !creating;
    return;
  }
  const int32_t style = SeventhStepFormat;
  // A new list already has the Anglo captions, so creation can skip that style. A later change to
  // it must still write them, as the items may carry another style's names.
  if (style < 0 || style > 2 || (style == kSeventhAnglo && creating)) return;
  for (int32_t i = 0; i < 4; ++i)
    KeyListView->item(kItems[i])->setText(kNames[static_cast<size_t>(style)][static_cast<size_t>(i)]);
}

// ---------------------------------------------------------------------------
// Buffer sheet

// Whether a buffer entry points at an address the window made (else it
// still points at the strip control the mixer did not name).
bool TMusPropForm::OwnBufferRecord(const void* object) const {
  // Compares addresses only and never looks into the object, so it can be asked about either kind
  // of pointer. Callers need a true result before casting to TMixElemAddr.
  for (const auto& r : bufferRecords_)
    if (r.get() == object) return true;
  return false;
}

// Leaves item at -1, no button chosen, when the entry has no buffer address of the window's own,
// the mixer finds no buffer, or the feed is none of the three offered.
void TMusPropForm::FillBuffer() {
  int32_t item = -1;
  const bool saved = Updating;
  Updating = true;
  // The ownership test has to come before the cast below, since an entry may point at a strip
  // control instead of an address.
  if (Mixer && ObjectsAlive() && objects_->Count() > 0 && objects_->Item(0).Kind == 14 &&
      OwnBufferRecord(objects_->Item(0).Object)) {
    const TMixAddrItem at = Mixer->ItemOfElement(*static_cast<const TMixElemAddr*>(objects_->Item(0).Object));
    if (at.Buffer) {
      switch (at.Buffer->SourceBus) {
        case 0: item = 0; break;
        case 64: item = 1; break;
        case 65: item = 2; break;
        default: break;
      }
    }
  }
  SetRadioItem(Busid, item);
  Updating = saved;
}

// Uses the same tests as FillBuffer before it trusts the entry, then writes the feed straight into
// the mixer's buffer and passes its address on.
void TMusPropForm::BusidClick(int32_t item) {
  if (Updating || !Mixer || item < 0 || item > 2 || !ObjectsAlive() || objects_->Count() < 1) return;
  const TMusObjRef& e = objects_->Item(0);
  if (e.Kind != 14 || !OwnBufferRecord(e.Object)) return;
  auto* address = static_cast<TMixElemAddr*>(e.Object);
  const TMixAddrItem at = Mixer->ItemOfElement(*address);
  if (!at.Buffer) return;
  // Must mirror the switch in FillBuffer: button 1 stores 64, which is shown again as button 1.
  static constexpr int32_t kFeeds[3] = {0, 64, 65};
  at.Buffer->SourceBus = kFeeds[item];
  if (PartChanged) PartChanged(6, address);
}

}  // namespace quor
