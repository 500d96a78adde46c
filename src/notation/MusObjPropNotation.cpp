// The Symbol 1, Symbol 2 and TAB sheets of the note page: how the selected
// notes are notated (type, cue, stems, articulations, tuplets, heads, beam
// breaks), their voice, staff and spelling, ties and merged ties, tremolo,
// and the tablature string.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>

#include <algorithm>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "notation/MusObjProp.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "widgets/Resources.h"

namespace quor {

namespace {

// The articulation items: the check box, then the sign's picture centred
// on white (black while the item is selected).
class TArticulationDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The state of an item comes from the model roles, not from the option: CheckStateRole picks the
  // box's look and DecorationRole gives the picture. The item's text is not drawn, so the
  // "Articulation n" names set while building do not show in the list.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? Qt::black : Qt::white);
    // A copy is narrowed to the 16 pixels of the check box, because option itself is const and its
    // full rectangle is still needed below for placing the picture.
    QStyleOptionViewItem check = option;
    check.rect = QRect(option.rect.left() + 2, option.rect.top(), 16, option.rect.height());
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    // The three check flags are cleared first, since the option may arrive with one of them set
    // and two at once would contradict each other. Exactly one is then put back.
    check.state = (check.state & ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange)) |
                  (state == Qt::Checked ? QStyle::State_On
                   : state == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                   : QStyle::State_Off);
    // An option without a widget falls back on the application's style.
    const QWidget* w = option.widget;
    (w ? w->style() : QApplication::style())->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, w);
    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!picture.isNull()) {
      // The first 20 pixels belong to the check box (2 of margin, 16 of box, 2 of gap), so the
      // picture is centred in what remains of the row.
      QRect area = option.rect.adjusted(20, 0, 0, 0);
      QImage image = picture.toImage();
      // InvertRgb leaves the alpha channel alone, so a transparent background stays transparent
      // over the black fill and only the sign itself changes colour.
      if (selected) image.invertPixels(QImage::InvertRgb);
      painter->drawImage(area.center() - QPoint(image.width() / 2, image.height() / 2), image);
    }
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {60, 28}; }
};

// The id of each button is its index in items. The change handlers pass that id straight to the
// note setters and the fill methods select by it, so the order of the captions is part of the data
// mapping: inserting or swapping a caption changes what is written to the notes. The group is a
// child of the box and is deleted with it.
QButtonGroup* RadioGroup(QWidget* parent, const char* name, const QString& title, const QStringList& items,
                         QRect geometry, int columns = 1) {
  auto* box = new QGroupBox(title, parent);
  box->setObjectName(name);
  box->setGeometry(geometry);
  auto* group = new QButtonGroup(box);
  // Rounded up, and the items run down each column first. Eight strings in two columns give (8 +
  // 1) / 2 = 4 rows, so index 3 ends the left column and index 4 (4 / 4 = 1, 4 % 4 = 0) starts the
  // right one.
  const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
  const int w = (geometry.width() - 8) / columns;
  for (int i = 0; i < items.size(); ++i) {
    auto* b = new QRadioButton(items[i], box);
    b->setGeometry(6 + (i / rows) * w, 16 + (i % rows) * 18, w - 2, 18);
    group->addButton(b, i);
  }
  return group;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* b = new QCheckBox(text, parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  return b;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  return b;
}

// The checked state of a check box the user clicked (a partly checked box
// reads as checked).
bool Checked(const QCheckBox* b) { return b->checkState() != Qt::Unchecked; }

// The semitones of the pitch above the natural of its written step, -2..2
// (0 for an unspelled note).
int32_t StepOffset(const TNoteRec& n) {
  if (n.Spelling > 6) return 0;
  // The difference of pitch classes can be off by an octave, which the loops take out. Pitch 60
  // written on the step whose natural class is 11 gives 0 - 11 = -11, and one turn of the second
  // loop makes it 1, a sharp.
  int32_t d = n.Pitch % 12 - kStepNaturalClass[n.Spelling];
  while (d > 2) d -= 12;
  while (d < -2) d += 12;
  return d;
}

// The key that applies to a part in this bar. A missing bar or a bar without keys counts as key 0.
int32_t KeyIn(const barheadtyp* bar, int32_t part) { return bar && bar->Keys ? KeyOfPart(*bar->Keys, part) : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TMusPropForm::BuildNotationSheets() {
  // Symbol 1.
  QWidget* s1 = Sheet("NoteSymbolSheet1");
  NoteTyp = RadioGroup(s1, "NoteTyp", "Note type", {"normal", "rhythm", "grace"}, {8, 4, 100, 74});
  NoteCue = CheckBox(s1, "NoteCue", "Cue note", {8, 82, 100, 20});
  FlipStem = CheckBox(s1, "FlipStem", "Flip stem", {8, 104, 100, 20});
  CrossStaff = CheckBox(s1, "CrossStaff", "Cross staff", {8, 126, 100, 20});
  FlipArt = CheckBox(s1, "FlipArt", "Flip articulations", {8, 148, 124, 20});
  auto* articLabel = new QLabel("Articulations", s1);
  articLabel->setObjectName("ArticulationLabel");
  articLabel->setGeometry(134, 4, 100, 16);
  ArticulationList = new QListWidget(s1);
  ArticulationList->setObjectName("ArticulationList");
  ArticulationList->setGeometry(134, 20, 80, 150);
  ArticulationList->setItemDelegate(new TArticulationDelegate(ArticulationList));
  // Pictures and articulation numbers run from 1 to 10 while the list rows run from 0 to 9. The
  // fill and change methods therefore add 1 to the row.
  for (int i = 1; i <= 10; ++i) {
    auto* item = new QListWidgetItem(QString("Articulation %1").arg(i), ArticulationList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(Qt::DecorationRole, LoadProgramBitmap("Artic" + std::to_string(i) + ".png"));
  }
  auto* tuplets = new QGroupBox("Tuplet", s1);
  tuplets->setObjectName("GroupBox21");
  tuplets->setGeometry(200, 4, 110, 96);
  TupletControlList = new QListWidget(tuplets);
  TupletControlList->setObjectName("TupletControlList");
  TupletControlList->setGeometry(4, 16, 102, 76);
  for (const char* t : {"suppress", "no bracket", "flip position", "force end"}) {
    auto* item = new QListWidgetItem(t, TupletControlList);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  HeadGroup = RadioGroup(s1, "HeadGroup", "Note head", {"normal", "cross", "harmonic"}, {316, 4, 96, 74});
  auto* beams = new QGroupBox("Beam", s1);
  beams->setObjectName("GroupBox2");
  beams->setGeometry(200, 104, 212, 50);
  BeamBreak = CheckBox(beams, "BeamBreak", "Break beam", {6, 20, 100, 20});
  ToggleBeamBreak = Button(beams, "ToggleBeamBreak", "Toggle level", {108, 18, 98, 24});
  auto* stemLabel = new QLabel("Stem length", s1);
  stemLabel->setObjectName("Label11");
  stemLabel->setGeometry(200, 162, 80, 18);
  StemLengthAdjust = new QSpinBox(s1);
  StemLengthAdjust->setObjectName("StemLengthAdjust");
  StemLengthAdjust->setRange(-16, 15);
  StemLengthAdjust->setGeometry(282, 160, 60, 22);
  ResetButton = Button(s1, "ResetButton", "Reset all", {8, 176, 100, 26});

  // clicked is emitted for the user's action and not when code sets the state, so filling the
  // sheet does not write back to the notes through these boxes.
  for (QCheckBox* b : {NoteCue, FlipStem, CrossStaff, FlipArt, BeamBreak})
    connect(b, &QCheckBox::clicked, this, [this, b] {
      // A click leaves the mixed state for the plain one.
      b->setTristate(false);
      NoteSymbol1Change(b);
    });
  for (QButtonGroup* g : {NoteTyp, HeadGroup})
    connect(g, &QButtonGroup::idClicked, this, [this, g](int id) { NoteSymbol1Change(g, id); });
  // Unlike clicked, itemChanged also fires when code sets a check state. The lists are connected
  // only after their items are built, and the handler returns while Updating is set, so such
  // changes must be made under that flag.
  for (QListWidget* l : {ArticulationList, TupletControlList})
    connect(l, &QListWidget::itemChanged, this, [this, l](QListWidgetItem* item) { NoteSymbol1Change(l, l->row(item)); });
  connect(ToggleBeamBreak, &QPushButton::clicked, this, [this] { NoteSymbol1Change(ToggleBeamBreak); });
  // valueChanged also fires for setValue from code, so this control too depends on the Updating
  // test in the handler.
  connect(StemLengthAdjust, &QSpinBox::valueChanged, this, [this] { NoteSymbol1Change(StemLengthAdjust); });
  connect(ResetButton, &QPushButton::clicked, this, [this] { NoteSymbol1Change(ResetButton); });

  // Symbol 2.
  QWidget* s2 = Sheet("NoteSymbolSheet2");
  VoiceAssignment = RadioGroup(s2, "VoiceAssignment", "Voice", {"Dyn.", "1.", "2.", "3.", "4."}, {8, 4, 90, 110});
  StaffAssignment = RadioGroup(s2, "StaffAssignment", "Staff", {"Dyn.", "Upper", "Lower"}, {104, 4, 90, 74});
  Enharmonic = RadioGroup(s2, "Enharmonic", "Enharmonic", {"b", "#"}, {200, 4, 86, 56});
  auto* ties = new QGroupBox("Tie", s2);
  ties->setObjectName("GroupBox22");
  ties->setGeometry(292, 4, 124, 74);
  NoteTie = CheckBox(ties, "NoteTie", "Tie to next note", {6, 18, 116, 20});
  NoteMerge = Button(ties, "NoteMerge", "Merge tied notes", {6, 42, 112, 24});
  auto* trem = new QGroupBox("Tremolo", s2);
  trem->setObjectName("TremoloBox");
  trem->setGeometry(104, 82, 308, 54);
  TremoloDivCombo = new QComboBox(trem);
  TremoloDivCombo->setObjectName("TremoloDivCombo");
  TremoloDivCombo->addItems({"none", "8th", "16th", "32th", "64th"});
  TremoloDivCombo->setGeometry(6, 20, 70, 24);
  DualNoteTremolo = CheckBox(trem, "DualNoteTremolo", "Two notes", {84, 22, 90, 20});
  TremIntervLabel = new QLabel("Interval", trem);
  TremIntervLabel->setObjectName("TremIntervLabel");
  TremIntervLabel->setGeometry(180, 24, 50, 18);
  TremInterv = new QLineEdit("127", trem);
  TremInterv->setObjectName("TremInterv");
  TremInterv->setGeometry(232, 20, 60, 22);

  for (QButtonGroup* g : {VoiceAssignment, StaffAssignment, Enharmonic})
    connect(g, &QButtonGroup::idClicked, this, [this, g](int id) { NoteSymbol2Change(g, id); });
  connect(NoteTie, &QCheckBox::clicked, this, [this] {
    NoteTie->setTristate(false);
    NoteSymbol2Change(NoteTie);
  });
  connect(NoteMerge, &QPushButton::clicked, this, [this] { NoteSymbol2Change(NoteMerge); });
  // activated reports the user's choice even if the same entry is picked again, which lets a mixed
  // selection be set to the entry already shown.
  connect(TremoloDivCombo, &QComboBox::activated, this, [this](int i) { NoteSymbol2Change(TremoloDivCombo, i); });
  connect(DualNoteTremolo, &QCheckBox::clicked, this, [this] {
    DualNoteTremolo->setTristate(false);
    NoteSymbol2Change(DualNoteTremolo);
  });
  // textEdited is silent for setText, so filling the field does not start an edit. Each keystroke
  // does, including half-typed text, which the handler has to tolerate.
  connect(TremInterv, &QLineEdit::textEdited, this, [this] { NoteSymbol2Change(TremInterv); });

  // TAB.
  QWidget* tab = Sheet("TabulatureSheet");
  StringAssignment = RadioGroup(tab, "StringAssignment", "String", {"1.", "2.", "3.", "4.", "5.", "6.", "7.", "8."},
                                {8, 4, 130, 92}, 2);
  TabPosUp = Button(tab, "TabPosUp", "Up", {146, 12, 70, 24});
  TabPosDown = Button(tab, "TabPosDown", "Down", {146, 42, 70, 24});
  connect(StringAssignment, &QButtonGroup::idClicked, this, [this](int id) { TabulatureChange(StringAssignment, id); });
  connect(TabPosUp, &QPushButton::clicked, this, [this] { TabulatureChange(TabPosUp); });
  connect(TabPosDown, &QPushButton::clicked, this, [this] { TabulatureChange(TabPosDown); });

  SetFillStep(s1, [this] { FillNoteSymbol1(); });
  SetFillStep(s2, [this] { FillNoteSymbol2(); });
  SetFillStep(tab, [this] { FillTabulature(); });
}

// ---------------------------------------------------------------------------
// Filling

namespace {

// One value over the selected notes: the first one's and whether others differ.
template <class F>
auto Over(const TGeneralMusObjArr& a, F&& f, bool& mixed) {
  using V = decltype(f(std::declval<TNoteRec&>()));
  // Value-initialised, so a selection without notes yields false, 0 or the like, with mixed false.
  // Callers need no separate test for the empty case.
  V first{};
  bool have = false;
  mixed = false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    const TMusObjRef& e = a.Item(i);
    // The array can hold other kinds of objects. The cast below is valid only for mokNote entries,
    // so every walk over the array in these sheets repeats this test.
    if (e.Kind != mokNote || !e.Object) continue;
    const V v = f(*static_cast<TNoteRec*>(e.Object));
    if (!have) {
      first = v;
      have = true;
    } else if (v != first) {
      mixed = true;
    }
  }
  return first;
}

// A spin box has no mixed state, so the first note's value is shown in the mixed colour instead.
// The normal colour is taken from the application's palette, not from the box, whose own palette
// may still hold the mixed colour from an earlier fill.
void SetSpinMixed(QSpinBox* box, int value, bool mixed) {
  box->setValue(value);
  QPalette p = box->palette();
  p.setColor(QPalette::Text, mixed ? TMusPropForm::MixedColor() : QApplication::palette(box).color(QPalette::Text));
  box->setPalette(p);
}

}  // namespace

// Each property is read over the whole selection by Over, and the value goes into its control
// together with the mixed flag. The flag is overwritten by each call, so a control has to be set
// before the next property is read.
void TMusPropForm::FillNoteSymbol1() {
  const TGeneralMusObjArr& a = *objects_;
  bool mixed = false;
  bool v = Over(a, [](TNoteRec& n) { return NoteStemFlipped(n); }, mixed);
  SetCheckBox(FlipStem, v, mixed);
  v = Over(a, [](TNoteRec& n) { return NoteCrossStaff(n); }, mixed);
  SetCheckBox(CrossStaff, v, mixed);
  v = Over(a, [](TNoteRec& n) { return NoteArticulationsFlipped(n); }, mixed);
  SetCheckBox(FlipArt, v, mixed);
  for (int i = 0; i < 10; ++i) {
    v = Over(a, [i](TNoteRec& n) { return NoteArticulation(n, i + 1); }, mixed);
    SetCheckItem(ArticulationList->item(i), v, mixed);
  }
  const std::function<bool(TNoteRec&)> tuplet[4] = {
      [](TNoteRec& n) { return NoteTupletSuppressed(n); }, [](TNoteRec& n) { return NoteTupletNoBracket(n); },
      [](TNoteRec& n) { return NoteTupletFlipped(n); }, [](TNoteRec& n) { return NoteTupletForceEnd(n); }};
  for (int i = 0; i < 4; ++i) {
    v = Over(a, tuplet[i], mixed);
    SetCheckItem(TupletControlList->item(i), v, mixed);
  }
  // A level above 4 means that the beam is broken. The levels themselves are compared, so two
  // notes with levels 8 and 16 count as mixed although both have a break.
  const int level = Over(a, [](TNoteRec& n) { return NoteBeamBreakLevel(n); }, mixed);
  SetCheckBox(BeamBreak, level > 4, mixed);
  // The level can be toggled only when the box is plainly checked. A partly checked box leaves the
  // button disabled.
  ToggleBeamBreak->setEnabled(BeamBreak->checkState() == Qt::Checked);
  const int stem = Over(a, [](TNoteRec& n) { return NoteStemAdjust(n); }, mixed);
  SetSpinMixed(StemLengthAdjust, stem, mixed);
  const int type = Over(a, [](TNoteRec& n) { return NoteType(n); }, mixed);
  // -1 is not the id of any button in the group. It stands for a mixed selection and for a type
  // above 2, for which the group has no button.
  SetRadioItem(NoteTyp, mixed || type > 2 ? -1 : type);
  v = Over(a, [](TNoteRec& n) { return NoteIsCue(n); }, mixed);
  SetCheckBox(NoteCue, v, mixed);
  const int head = Over(a, [](TNoteRec& n) { return NoteHeadGroup(n); }, mixed);
  SetRadioItem(HeadGroup, mixed ? -1 : head);
}

void TMusPropForm::FillNoteSymbol2() {
  const TGeneralMusObjArr& a = *objects_;
  bool mixed = false;
  const int voice = Over(a, [](TNoteRec& n) { return NoteVoice(n); }, mixed);
  SetRadioItem(VoiceAssignment, mixed ? -1 : voice);
  const int staff = Over(a, [](TNoteRec& n) { return NoteStaff(n); }, mixed);
  SetRadioItem(StaffAssignment, mixed ? -1 : staff);
  // The accidentals against the key: notes without one do not count.
  int sign = 0;
  bool conflict = false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    const TMusObjRef& e = a.Item(i);
    if (e.Kind != mokNote || !e.Object) continue;
    const auto& n = *static_cast<const TNoteRec*>(e.Object);
    int32_t d = StepOffset(n);
    // An alteration that the key already supplies needs no accidental. In a key that sharpens F,
    // an F sharp has d = 1 equal to the key's 1 and is dropped. An F natural there has d = 0 and
    // does not count either.
    if (n.Spelling <= 6 && d == KeyAlteration(KeyIn(e.Bar, e.Part), n.Spelling)) d = 0;
    if (d == 0) continue;
    const int s = d > 0 ? 1 : -1;
    if (sign && s != sign) conflict = true;
    sign = s;
  }
  // Button 0 is the flat and button 1 the sharp. With both signs present, or with none, neither is
  // chosen.
  SetRadioItem(Enharmonic, conflict || !sign ? -1 : sign > 0 ? 1 : 0);
  const bool tied = Over(a, [](TNoteRec& n) { return n.TieNext != nullptr; }, mixed);
  SetCheckBox(NoteTie, tied, mixed);
  NoteMerge->setEnabled(true);
  bool divMixed = false, twoMixed = false, intMixed = false;
  const int division = Over(a, [](TNoteRec& n) { return NoteTremoloDivision(n); }, divMixed);
  // The two-note flag and the interval are read only together with a tremolo, so bits left over in
  // a note without one do not show up here or make the selection look mixed.
  const bool two = Over(a, [](TNoteRec& n) { return NoteHasTremolo(n) && NoteIsTwoNoteTremolo(n); }, twoMixed);
  const int interval = Over(a, [](TNoteRec& n) { return NoteHasTremolo(n) ? NoteTremoloInterval(n) : 0; }, intMixed);
  SetComboItem(TremoloDivCombo, std::clamp(division, 0, 4), divMixed);
  SetCheckBox(DualNoteTremolo, two, twoMixed);
  SetEditText(TremInterv, QString::number(interval), intMixed);
  // The interval has a meaning for two-note tremolos only, so the field and its label appear only
  // when all selected notes are of that kind.
  const bool showInterval = two && !twoMixed;
  TremInterv->setVisible(showInterval);
  TremIntervLabel->setVisible(showInterval);
}

void TMusPropForm::FillTabulature() {
  bool mixed = false;
  const int string = Over(*objects_, [](TNoteRec& n) { return NoteTabString(n); }, mixed);
  // Only the values 0 to 7 have a button. Anything higher, such as the 15 of a note without a
  // string, selects none.
  SetRadioItem(StringAssignment, mixed || string > 7 ? -1 : string);
}

// ---------------------------------------------------------------------------
// Symbol 1 edits

void TMusPropForm::NoteSymbol1Change(QObject* control, int32_t item) {
  // Updating blocks the signals caused by filling the controls. The other tests keep an edit from
  // running without a document or on notes that no longer exist.
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  TBarRange extent;
  objects_->GetExtent(extent);
  // The undo step has to come before the loop, because the setters change the notes in place. It
  // covers the bars from the first to the last of the selection.
  UndoStack().PushUndo(LangText(204), song, 0, extent.StartBar, extent.EndBar);
  bool refill = false;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokNote || !e.Object) continue;
    TNoteRec& n = *static_cast<TNoteRec*>(e.Object);
    if (control == NoteTyp && item >= 0) SetNoteType(n, item);
    else if (control == NoteCue) SetNoteCue(n, Checked(NoteCue));
    else if (control == ArticulationList && item >= 0 && item < 10)
      SetNoteArticulation(n, item + 1, ArticulationList->item(item)->checkState() == Qt::Checked);
    else if (control == FlipArt) SetNoteArticulationsFlipped(n, Checked(FlipArt));
    else if (control == TupletControlList && item >= 0 && item < 4) {
      const bool on = TupletControlList->item(item)->checkState() == Qt::Checked;
      if (item == 0) SetNoteTupletSuppressed(n, on);
      if (item == 1) SetNoteTupletNoBracket(n, on);
      if (item == 2) SetNoteTupletFlipped(n, on);
      if (item == 3) SetNoteTupletForceEnd(n, on);
    } else if (control == HeadGroup && item >= 0) SetNoteHeadGroup(n, item);
    else if (control == FlipStem) SetNoteStemFlipped(n, Checked(FlipStem));
    else if (control == CrossStaff) SetNoteCrossStaff(n, Checked(CrossStaff));
    else if (control == BeamBreak) SetNoteBeamBreakLevel(n, Checked(BeamBreak) ? 8 : 4);
    else if (control == ToggleBeamBreak) {
      // Each click breaks the beam one level deeper until the note's own value is reached, then
      // starts again at 8. A 32nd note goes 8, 16, 32 and back to 8. Every note steps from its own
      // level, so a mixed selection stays in its different states.
      const int level = NoteBeamBreakLevel(n);
      SetNoteBeamBreakLevel(n, level < n.NoteValue ? level * 2 : 8);
    } else if (control == StemLengthAdjust) SetNoteStemAdjust(n, StemLengthAdjust->value());
    else if (control == ResetButton) {
      // A reset touches properties shown by many controls, so the pages are filled again, but only
      // once after the loop when all notes are done. The other edits change just what their own
      // control already shows.
      ResetNoteSymbols(n);
      refill = true;
    }
  }
  if (control == BeamBreak) ToggleBeamBreak->setEnabled(Checked(BeamBreak));
  // All notes now share the value, so the mixed colour is taken off. Setting the value the box
  // already has emits no valueChanged, so this does not call the handler again.
  if (control == StemLengthAdjust) SetSpinMixed(StemLengthAdjust, StemLengthAdjust->value(), false);
  if (refill) RefillNotePages();
  song->NotifyChanged(TBigSet(1), 1, 16);
}

// ---------------------------------------------------------------------------
// Symbol 2 edits

bool TMusPropForm::RespellEnharmonic(barheadtyp* bar, TNoteRec* note, int32_t part, bool sharp) {
  // Moves a note to the neighbouring written step without changing its pitch. Returns false and
  // leaves the note as it is when it is unspelled, needs no accidental in this key, already leans
  // to the wanted side, or cannot be written on the new step with at most a double accidental.
  if (note->Spelling > 6) return false;
  const int32_t d = StepOffset(*note);
  const int32_t a = KeyAlteration(KeyIn(bar, part), note->Spelling);
  if (d == a || (sharp && d - a >= 0) || (!sharp && d - a < 0)) return false;
  // A sharp spelling uses the step below and a flat one the step above, with wrap-around over the
  // seven steps. D flat, pitch 61, has d = -1; in a key without accidentals, sharp moves it to C,
  // where 61 % 12 - 0 = 1 makes it C sharp.
  const int32_t step = sharp ? (note->Spelling + 6) % 7 : (note->Spelling + 1) % 7;
  int32_t distance = note->Pitch % 12 - kStepNaturalClass[step];
  while (distance > 6) distance -= 12;
  while (distance < -6) distance += 12;
  // More than two semitones from the natural would need more than a double accidental, so the
  // respelling is refused before anything is changed.
  if (distance > 2 || distance < -2) return false;
  // The whole chain takes the new step, since tied notes have to share their spelling. The mark
  // tells NoteSymbol2Change that this chain is done. Without it, another selected note of the same
  // chain could move it a second time.
  ForTieChain(note, [&](TNoteRec& x) {
    x.Spelling = static_cast<uint8_t>(step);
    SetNoteMarked(x, true);
  });
  return true;
}

bool TMusPropForm::TieToFollowingNote(barheadtyp* bar, TNoteRec* note, int32_t part) {
  // A note has at most one following tie, and Den is the unit of its position in the bar, so
  // nothing can be computed with a Den of 0.
  if (note->TieNext || !note->Den) return false;
  // Positions are fractions of the bar. StartNum 3 and LenNum 1 with Den 4 end at 4 of 4, so the
  // partner must open the next bar. An end at 2 of 4 is looked for inside the same bar.
  const int32_t endNum = note->StartNum + note->LenNum;
  barheadtyp* where = bar;
  if (endNum >= note->Den) {
    where = bar->Next;
    if (!where) return false;
  }
  for (TNoteRec* c = PartFirstNote(where, part); c; c = c->Next) {
    // A note that already continues another tie is passed over, because TiePrev can hold only one
    // predecessor.
    if (c == note || c->TiePrev || !c->Den) continue;
    // Fractions with different denominators are compared by cross-multiplying, without rounding.
    // An end at 2/4 meets a start at 4/8, as 4 * 4 = 2 * 8.
    const bool startsThere = where != bar ? c->StartNum == 0 : c->StartNum * note->Den == endNum * c->Den;
    // The spelling must agree as well as the pitch: C sharp is not tied to D flat.
    if (!startsThere || c->Pitch != note->Pitch || c->Spelling != note->Spelling) continue;
    // Both directions are linked, since other code here follows the chain through TieNext as well
    // as TiePrev. The chain from the new partner on then takes over the note's passage, and the
    // caller refits that passage.
    note->TieNext = c;
    c->TiePrev = note;
    SetTieChainPassageFrom(c, note->PassageId);
    return true;
  }
  return false;
}

bool TMusPropForm::MergeTieWithNext(barheadtyp* bar, TNoteRec* note, int32_t part) {
  TNoteRec* next = note->TieNext;
  // Every refusal in this method comes before the first write, so a false result leaves both notes
  // and their tie untouched.
  if (!next || !note->Den || !next->Den) return false;
  // The next piece must lie in the same bar.
  if ((note->StartNum + note->LenNum) >= note->Den) return false;
  // Both lengths are brought to the finer of the two grids, which works only if one denominator
  // divides the other. 4 and 8 can be joined, 8 and 12 cannot.
  const int32_t big = std::max(note->Den, next->Den), small = std::min(note->Den, next->Den);
  if (big % small != 0) return false;
  // The joined length in units of 1/big. A length of 1 with Den 4 tied to 1 with Den 8 gives 1 * 2
  // + 1 * 1 = 3. The highest power of two in it is 2, and 2 * 3 = 3 * 2 accepts it as dotted. A
  // sum of 5 gives 10 against 12 and is refused.
  const int32_t c = note->LenNum * (big / note->Den) + next->LenNum * (big / next->Den);
  const int32_t d = HighestPowerOfTwo(c);
  // A plain or a dotted value only.
  if (c != d && 2 * c != 3 * d) return false;
  const int32_t start = note->StartNum * (big / note->Den);
  // The results go into single bytes, and a larger number would be cut off without notice.
  if (c > 255 || start > 255) return false;
  // The note value of one grid unit, which is then reduced together with the length. In a 4/4 bar
  // with big = 8 the unit is 4 * 2 = 8, an eighth. With d = 2 the pair 2 and 8 becomes 1 and 4, a
  // quarter, and c = 3 adds the dot.
  int32_t value = std::max<int32_t>(bar->Denominator, 1) * HighestPowerOfTwo(std::max(big / std::max<int32_t>(bar->Numerator, 1), 1));
  int32_t reduced = d;
  HalveWhileEven(reduced, value);
  // A value of 1 with a length still above 1 is longer than a whole note and is stored as 0.
  if (value == 1 && reduced > 1) value = 0;
  note->StartNum = static_cast<uint8_t>(start);
  note->LenNum = static_cast<uint8_t>(c);
  note->Den = static_cast<uint8_t>(big);
  note->NoteValue = static_cast<uint8_t>(std::clamp(value, 0, 255));
  SetNoteDotted(*note, c != d);
  note->EndOffset = next->EndOffset;
  // The note takes over the rest of the chain before the second piece is deleted. The follower's
  // TiePrev must be moved too, or it would point to a deleted note. The piece's own links are
  // cleared so that it leaves the chain entirely.
  note->TieNext = next->TieNext;
  if (next->TieNext) next->TieNext->TiePrev = note;
  next->TiePrev = nullptr;
  next->TieNext = nullptr;
  // next must not be used after this call. Callers that hold pointers to notes have to drop this
  // one.
  Song()->DeleteNote(part, bar, next);
  return true;
}

void TMusPropForm::NoteSymbol2Change(QObject* control, int32_t item) {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  // Checked before the undo step is pushed, so an empty field or a lone minus sign while typing
  // neither changes notes nor leaves an undo entry without effect.
  if (control == TremInterv) {
    bool ok = false;
    const int v = TremInterv->text().trimmed().toInt(&ok);
    if (!ok) return;
    (void)v;
  }
  TBarRange extent;
  objects_->GetExtent(extent);
  UndoStack().PushUndo(LangText(204), song, 0, extent.StartBar, extent.EndBar);
  uint8_t flags = 1;
  // Walks the live array, so it suits edits that keep all notes. Merging deletes some and uses its
  // own copy of the entries below.
  auto notes = [&](auto&& f) {
    for (int32_t i = 0; i < objects_->Count(); ++i) {
      const TMusObjRef& e = objects_->Item(i);
      if (e.Kind == mokNote && e.Object) f(e.Bar, *static_cast<TNoteRec*>(e.Object), e.Part);
    }
  };
  if (control == VoiceAssignment && item >= 0) {
    notes([&](barheadtyp*, TNoteRec& n, int32_t) { SetNoteVoice(n, item); });
  } else if (control == StaffAssignment && item >= 0) {
    // The staff is set for the whole tie chain, whereas the voice above is set on each selected
    // note alone.
    notes([&](barheadtyp*, TNoteRec& n, int32_t) { SetTieChainStaff(&n, item); });
  } else if (control == Enharmonic && item >= 0) {
    notes([&](barheadtyp* bar, TNoteRec& n, int32_t part) {
      if (!NoteMarked(n)) RespellEnharmonic(bar, &n, part, item == 1);
    });
    // A second pass clears the marks only after all notes have been respelled. Clearing them along
    // the way would let a later note of the same chain be respelled again, and marks left standing
    // would block the next respelling.
    notes([&](barheadtyp*, TNoteRec& n, int32_t) { SetTieChainMarked(&n, false); });
  } else if (control == NoteTie) {
    if (Checked(NoteTie)) {
      TBigSet passages(1);
      notes([&](barheadtyp* bar, TNoteRec& n, int32_t part) {
        // Only passages that gained a tie are collected, so those without a new tie are not
        // refitted.
        if (!n.TieNext && TieToFollowingNote(bar, &n, part)) passages.Include(n.PassageId);
      });
      if (passages.First() >= 0) {
        std::unique_ptr<TBigSet> out;
        song->RefitPassages(0, 1, 0, passages, out);
      }
      // Some notes may have found no partner, so the box is filled from the real state of the ties
      // instead of keeping the clicked one.
      RefillNotePages();
    } else {
      notes([&](barheadtyp*, TNoteRec& n, int32_t) {
        // The follower's back link is cleared only if it points to this note, so a link to some
        // other note is left alone.
        if (n.TieNext && n.TieNext->TiePrev == &n) n.TieNext->TiePrev = nullptr;
        n.TieNext = nullptr;
      });
    }
  } else if (control == NoteMerge) {
    // The entries first: merging deletes pieces the array may hold.
    std::vector<TMusObjRef> entries;
    for (int32_t i = 0; i < objects_->Count(); ++i)
      if (objects_->Item(i).Kind == mokNote && objects_->Item(i).Object) entries.push_back(objects_->Item(i));
    // Addresses of deleted notes, kept for comparison only and not to be dereferenced.
    std::vector<const void*> gone;
    bool merged = false;
    for (const TMusObjRef& e : entries) {
      // A piece that was merged into an earlier entry no longer exists and must be skipped before
      // its pointer is used. With three tied notes A, B and C selected, A takes in B, B is
      // skipped, and a second click is needed to take in C.
      if (std::find(gone.begin(), gone.end(), e.Object) != gone.end()) continue;
      auto* n = static_cast<TNoteRec*>(e.Object);
      TNoteRec* next = n->TieNext;
      if (next && MergeTieWithNext(e.Bar, n, e.Part)) {
        gone.push_back(next);
        merged = true;
      }
    }
    if (merged) {
      // The song's own selection is built anew so that it holds no deleted piece. An array that is
      // not the song's selection is cleaned up separately below.
      song->RebuildSelection();
      flags = 11;
      if (objects_ != song->Selection.get()) {
        // A caller's array must not keep the deleted pieces.
        std::vector<TMusObjRef> kept;
        for (const TMusObjRef& e : entries)
          if (std::find(gone.begin(), gone.end(), e.Object) == gone.end()) kept.push_back(e);
        objects_->Clear();
        for (const TMusObjRef& e : kept) objects_->AddObject(e.Kind, e.Bar, e.Part, e.Object);
      }
    }
  } else if (control == TremoloDivCombo && item >= 0) {
    notes([&](barheadtyp*, TNoteRec& n, int32_t) {
      // The two-note flag and the interval are passed back as they were, so changing the division
      // does not disturb them.
      SetNoteTremolo(n, item, NoteIsTwoNoteTremolo(n), NoteTremoloInterval(n));
    });
  } else if (control == DualNoteTremolo) {
    const bool on = Checked(DualNoteTremolo);
    notes([&](barheadtyp* bar, TNoteRec& n, int32_t part) {
      int32_t interval = NoteTremoloInterval(n);
      // A suggested interval is worked out only for notes that were not yet two-note tremolos.
      // Those that were keep the interval set for them. This must be read before the flag is
      // written in the next line.
      if (on && !NoteIsTwoNoteTremolo(n)) interval = TremoloPartnerInterval(bar, part, &n);
      notebits::Put(n.TremoloFlags, 3, 1, on);
      // The interval is stored as a signed number in eight bits, so -1 is written as 255. When the
      // tremolo is switched off the bits keep their old value.
      if (on) notebits::Put(n.TremoloFlags, 4, 8, static_cast<uint32_t>(interval) & 0xFF);
    });
    RefillNotePages();
  } else if (control == TremInterv) {
    const int v = TremInterv->text().trimmed().toInt();
    ClearMixed(TremInterv);
    notes([&](barheadtyp*, TNoteRec& n, int32_t) {
      // Held to what a signed byte can carry before it is masked: 200 is stored as 127, where
      // masking alone would turn it into -56.
      notebits::Put(n.TremoloFlags, 4, 8, static_cast<uint32_t>(std::clamp(v, -128, 127)) & 0xFF);
    });
  }
  std::unique_ptr<TBigSet> parts;
  if (song->Selection) song->Selection->PartsOfKinds(1u << mokNote, parts);
  song->NotifyChanged(parts ? *parts : TBigSet(1), flags, 16);
}

// ---------------------------------------------------------------------------
// TAB edits

void TMusPropForm::TabulatureChange(QObject* control, int32_t item) {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  TBarRange extent;
  objects_->GetExtent(extent);
  UndoStack().PushUndo(LangText(204), song, 0, extent.StartBar, extent.EndBar);
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokNote || !e.Object) continue;
    auto* n = static_cast<TNoteRec*>(e.Object);
    if (control == StringAssignment && item >= 0) {
      // Choosing a string sets it for the whole tie chain, while Up and Down below write only to
      // the selected note.
      SetTieChainTabString(n, item);
    } else if (control == TabPosUp) {
      // Held to the part's last string: 15 would mean "no string".
      const TSinglePartData* p = song->Parts ? song->Parts->FindPart(e.Part) : nullptr;
      // The count is held between 1 and kMaxTabStrings, so last is at least 0 even for a part that
      // states no strings. With six strings last is 5, and a note on 5 stays there.
      const int last = std::clamp(p ? p->StringCount : kMaxTabStrings, 1, kMaxTabStrings) - 1;
      const int s = NoteTabString(*n);
      if (s < last) SetNoteTabString(*n, s + 1);
    } else if (control == TabPosDown) {
      const int s = NoteTabString(*n);
      // Values above 7 have no string to move from and are written back unchanged. The others stop
      // at 0.
      SetNoteTabString(*n, s > 7 ? s : std::max(s - 1, 0));
    }
  }
  std::unique_ptr<TBigSet> parts;
  if (song->Selection) song->Selection->PartsOfKinds(1u << mokNote, parts);
  song->NotifyChanged(parts ? *parts : TBigSet(1), 9, 16);
  // Up and Down change the string without touching the radio buttons, so the pages are filled
  // again. A click on a string already shows the new state.
  if (control != StringAssignment) RefillNotePages();
}

}  // namespace quor
