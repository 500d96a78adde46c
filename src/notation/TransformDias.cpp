/*
 * Builds a non-modal dialog with five panels of note transformations, one visible at a time, and
 * carries out transposition and velocity changes on the selected bars. The transposition and
 * velocity handlers first collect the selection into Marks and Objects, which the later steps
 * read. They then push an undo step, edit the song under an edit guard and notify the song last.
 * Transposition and level shift first test whether the request fits the notes; if not, they put a
 * value that fits into the edit field and change nothing. The free functions at the top hold the
 * key and spelling arithmetic that transposition uses for keys and chord symbols.
 */
#include "notation/TransformDias.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/LangTable.h"
#include "base/Messages.h"
#include "files/Sequence_D.h"
#include "layout/NoteNameParsing.h"
#include "notation/ChordNoteNames.h"
#include "notation/TransformSupport.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/MarkStruc.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "widgets/ArrangeState.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MyEdits.h"

namespace quor {

using transforms::ForEachMember;
using transforms::KindBit;

namespace {

// Semitones above C of the seven natural notes; degrees run from 0 for C to 6 for B throughout
// this code.
constexpr int32_t kNaturalClass[7] = {0, 2, 4, 5, 7, 9, 11};
// The tonic's degree of the keys -6..+6.
constexpr int32_t kTonicDegree[13] = {4, 1, 5, 2, 6, 3, 0, 4, 1, 5, 2, 6, 3};
// Key change per transposition by 0..11 semitones.
constexpr int32_t kKeyShift[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
// The degrees a pitch class may be written on, tried in turn.
constexpr int32_t kCandidates[12][2] = {{6, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 3}, {2, 3},
                                        {3, 4}, {4, 4}, {4, 5}, {5, 5}, {5, 6}, {6, 0}};
constexpr int32_t kChordSymbolKind = 15;

// Modulo that is never negative for a positive m, unlike the % operator: Mod(-1, 12) is 11.
// Downward transpositions rely on it when they index the twelve-entry tables.
int32_t Mod(int32_t a, int32_t m) { return ((a % m) + m) % m; }

// The clamp guarantees -6..6 whatever EnharmonicKey returns, so key + 6 is a valid index into the
// 13 entries of kTonicDegree.
int32_t KeyIn(int32_t key) { return std::clamp(EnharmonicKey(key), -6, 6); }

TIntegerEdit* NewIntEdit(QWidget* parent, const char* name, int32_t lo, int32_t hi, int32_t value) {
  auto* e = new TIntegerEdit(parent);
  e->setObjectName(name);
  e->setLolim(lo);
  e->setHilim(hi);
  e->setValue(value);
  e->setFixedWidth(70);
  return e;
}

QLabel* NewLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  return l;
}

QPushButton* NewButton(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  return b;
}

QRadioButton* NewRadio(QWidget* parent, const char* name) {
  auto* r = new QRadioButton(parent);
  r->setObjectName(name);
  return r;
}

// The lower bound is 1, not 0, so scaling a tone down can never store a velocity of 0.
int32_t ClampVelocity(double v) { return std::clamp(RoundEven32(v), 1, 127); }

}  // namespace

// Adds the table's key change and folds the sum back by 12 into the key range. Key 3 up 4
// semitones gives 3 + 4 = 7, folded to -5. Six sharps and six flats sound alike, so the direction
// picks one: key 1 down 1 semitone gives 1 + 5 = 6, which becomes -6 because n is negative.
int32_t TransposedKey(int32_t key, int32_t n) {
  int32_t k = KeyIn(key) + kKeyShift[Mod(n, 12)];
  if (k > 6) k -= 12;
  if (k < -5) k += 12;
  if (k == 6 && n < 0) k = -6;
  return k;
}

// Names a note after transposition by keeping its distance from the tonic. E (degree 2, pitch
// class 4) moved up 3 semitones from key 0 to key -3 gets pitch class 7 and degree (2 + 7 - 0 + 2)
// mod 7 = 4, which is G. The candidate table and the correction loop step in only where that
// degree does not suit the pitch.
std::string SpellTransposedNote(int32_t degree, int32_t pitchClass, int32_t oldKey, int32_t newKey, int32_t n) {
  oldKey = KeyIn(oldKey);
  newKey = KeyIn(newKey);
  const int32_t c = Mod(pitchClass + n, 12);
  int32_t d = Mod(Mod(degree, 7) + 7 - kTonicDegree[oldKey + 6] + kTonicDegree[newKey + 6], 7);
  const int32_t tonic = kTonicDegree[newKey + 6];
  const int32_t tonicPitch = kNaturalClass[tonic] + KeyAlteration(newKey, tonic);
  // At most two replacements: the first candidate is tested again by the loop condition, while the
  // second is taken without a further test.
  for (int32_t tries = 0; tries < 2 && SpellingConflict(tonicPitch, tonic, c, d); ++tries) d = kCandidates[c][tries];
  // Moves the degree until its natural note lies within one semitone of c, so that a single
  // accidental is enough. Pitch class 7 on degree 3 (F, 5) differs by 2 and moves on to degree 4
  // (G). The step limit guarantees an end.
  for (int32_t steps = 0; steps < 7; ++steps) {
    const int32_t diff = c - kNaturalClass[d];
    if (diff >= 2)
      d = Mod(d + 1, 7);
    else if (diff <= -2)
      d = Mod(d - 1, 7);
    else
      break;
  }
  return NoteNameText(d, c);
}

// Respells the root and, if there is one, the bass after the slash, and copies everything else
// unchanged. With no spelling conflict, Am7/G up 3 semitones from key 0 to key -3 gets the root C,
// keeps m7 and gets B flat as its bass. Text without a recognisable root comes back as it was.
std::string RespellChordText(const std::string& text, int32_t n, int32_t oldKey, int32_t newKey) {
  int32_t position = 1, count = 0;
  const std::string root = ParseChordRoot(text, position, count);
  if (root.empty()) return text;
  auto respelled = [&](const std::string& name) {
    int32_t degree = 0, accidental = 0, pitchClass = 0;
    ParseNoteName(name, degree, accidental, pitchClass);
    return SpellTransposedNote(degree, pitchClass, oldKey, newKey, n);
  };
  // position is 1-based and now stands after the root.
  const size_t afterRoot = static_cast<size_t>(position - 1);
  // The search starts behind the root, so for Am7/G afterRoot is 1 and slash is 3. A slash that
  // ends the text has no bass to parse and stays part of the suffix.
  const size_t slash = text.find('/', afterRoot);
  std::string result = respelled(root);
  if (slash == std::string::npos || slash + 1 >= text.size()) return result + text.substr(afterRoot);
  // Converts the 0-based index of the slash to the 1-based position of the character after it:
  // slash 3 gives 5, the G in Am7/G.
  int32_t bassPosition = static_cast<int32_t>(slash) + 2, bassCount = 0;
  const std::string bass = ParseChordRoot(text, bassPosition, bassCount);
  // A "/" not followed by a note name (6/9) is part of the suffix: only a
  // real bass is respelled, every other character stays.
  if (bass.empty()) return result + text.substr(afterRoot);
  return result + text.substr(afterRoot, slash - afterRoot) + "/" + respelled(bass) +
         text.substr(static_cast<size_t>(bassPosition - 1));
}

// ---- The dialog ------------------------------------------------------------

TTransformDialogs::TTransformDialogs(QWidget* parent) : QDialog(parent) {
  setObjectName("TransformDialogs");
  setModal(false);

  // Transpose.
  TransposePanel = new QWidget(this);
  TransposePanel->setObjectName("TransposePanel");
  {
    auto* v = new QVBoxLayout(TransposePanel);
    auto* row = new QHBoxLayout;
    row->addWidget(NewLabel(TransposePanel, "Trans_Label1"));
    Trans_NumSemitones = NewIntEdit(TransposePanel, "Trans_NumSemitones", -127, 127, 0);
    row->addWidget(Trans_NumSemitones);
    row->addWidget(NewLabel(TransposePanel, "Trans_Label2"));
    row->addStretch();
    v->addLayout(row);
    Trans_Direction = new QGroupBox(TransposePanel);
    Trans_Direction->setObjectName("Trans_Direction");
    auto* dv = new QHBoxLayout(Trans_Direction);
    // Qt makes radio buttons with the same parent mutually exclusive. The buttons are therefore
    // children of their group box, which keeps this choice independent of the key choice below;
    // giving both sets the panel as parent would merge them into one.
    Trans_Up = NewRadio(Trans_Direction, "Trans_Up");
    Trans_Down = NewRadio(Trans_Direction, "Trans_Down");
    dv->addWidget(Trans_Up);
    dv->addWidget(Trans_Down);
    Trans_Up->setChecked(true);
    v->addWidget(Trans_Direction);
    Trans_ChangeKeyGroup = new QGroupBox(TransposePanel);
    Trans_ChangeKeyGroup->setObjectName("Trans_ChangeKeyGroup");
    auto* kv = new QVBoxLayout(Trans_ChangeKeyGroup);
    Trans_KeyKeep = NewRadio(Trans_ChangeKeyGroup, "Trans_KeyKeep");
    Trans_KeyRange = NewRadio(Trans_ChangeKeyGroup, "Trans_KeyRange");
    Trans_KeyWhole = NewRadio(Trans_ChangeKeyGroup, "Trans_KeyWhole");
    kv->addWidget(Trans_KeyKeep);
    kv->addWidget(Trans_KeyRange);
    kv->addWidget(Trans_KeyWhole);
    Trans_KeyKeep->setChecked(true);
    v->addWidget(Trans_ChangeKeyGroup);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Trans_Apply = NewButton(TransposePanel, "Trans_Apply");
    buttons->addWidget(Trans_Apply);
    auto* close = NewButton(TransposePanel, "Trans_Close");
    buttons->addWidget(close);
    v->addLayout(buttons);
    connect(Trans_Apply, &QPushButton::clicked, this, [this] { TransposeApplyClick(); });
    connect(close, &QPushButton::clicked, this, [this] { CloseClick(); });
  }

  // Quantize.
  QuantizePanel = new QWidget(this);
  QuantizePanel->setObjectName("QuantizePanel");
  {
    auto* v = new QVBoxLayout(QuantizePanel);
    auto* row = new QHBoxLayout;
    row->addWidget(NewLabel(QuantizePanel, "Quant_Label1"));
    QuantPercentage = NewIntEdit(QuantizePanel, "QuantPercentage", 0, 100, 100);
    row->addWidget(QuantPercentage);
    row->addWidget(NewLabel(QuantizePanel, "Quant_Label2"));
    row->addStretch();
    v->addLayout(row);
    QuantIncludeEndpoints = new QCheckBox(QuantizePanel);
    QuantIncludeEndpoints->setObjectName("QuantIncludeEndpoints");
    v->addWidget(QuantIncludeEndpoints);
    auto* feel = new QGroupBox(QuantizePanel);
    feel->setObjectName("Quant_TripletFeel");
    auto* fg = new QGridLayout(feel);
    fg->addWidget(NewLabel(feel, "Quant_Label8"), 0, 0);
    QuantOffset8 = NewIntEdit(feel, "QuantOffset8", 0, 100, 0);
    fg->addWidget(QuantOffset8, 0, 1);
    fg->addWidget(NewLabel(feel, "Quant_Label16"), 1, 0);
    QuantOffset16 = NewIntEdit(feel, "QuantOffset16", 0, 100, 0);
    fg->addWidget(QuantOffset16, 1, 1);
    v->addWidget(feel);
    QuantBasis = new QGroupBox(QuantizePanel);
    QuantBasis->setObjectName("QuantBasis");
    auto* bv = new QHBoxLayout(QuantBasis);
    QuantNotation = NewRadio(QuantBasis, "QuantNotation");
    QuantRuler = NewRadio(QuantBasis, "QuantRuler");
    bv->addWidget(QuantNotation);
    bv->addWidget(QuantRuler);
    QuantRuler->setChecked(true);
    v->addWidget(QuantBasis);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Quantize_Apply = NewButton(QuantizePanel, "Quantize_Apply");
    buttons->addWidget(Quantize_Apply);
    auto* close = NewButton(QuantizePanel, "Quant_Close");
    buttons->addWidget(close);
    v->addLayout(buttons);
    connect(Quantize_Apply, &QPushButton::clicked, this, [this] { Quantize_ApplyClick(); });
    connect(close, &QPushButton::clicked, this, [this] { CloseClick(); });
  }

  // Velocity.
  VelocityPanel = new QWidget(this);
  VelocityPanel->setObjectName("VelocityPanel");
  {
    auto* v = new QVBoxLayout(VelocityPanel);
    auto* shift = new QGroupBox(VelocityPanel);
    shift->setObjectName("Veloc_LevelGroup");
    auto* sg = new QGridLayout(shift);
    sg->addWidget(NewLabel(shift, "Veloc_Label1"), 0, 0);
    Veloc_levelunits = NewIntEdit(shift, "Veloc_levelunits", -100, 100, 0);
    sg->addWidget(Veloc_levelunits, 0, 1);
    Veloc_LevelByPercentage = new QCheckBox(shift);
    Veloc_LevelByPercentage->setObjectName("Veloc_LevelByPercentage");
    sg->addWidget(Veloc_LevelByPercentage, 1, 0, 1, 2);
    Veloc_levelshiftApply = NewButton(shift, "Veloc_levelshiftApply");
    sg->addWidget(Veloc_levelshiftApply, 0, 2);
    v->addWidget(shift);
    auto* comp = new QGroupBox(VelocityPanel);
    comp->setObjectName("Veloc_CompExpGroup");
    auto* cg = new QGridLayout(comp);
    cg->addWidget(NewLabel(comp, "Veloc_Label2"), 0, 0);
    Veloc_CompExpFactor = new TExtendedEdit(comp);
    Veloc_CompExpFactor->setObjectName("Veloc_CompExpFactor");
    // The limits keep the factor positive: values below 1 pull velocities towards their part's
    // mean, values above 1 push them away from it.
    Veloc_CompExpFactor->setLolim(0.1L);
    Veloc_CompExpFactor->setHilim(10);
    Veloc_CompExpFactor->setValue(0.1L);
    Veloc_CompExpFactor->setFixedWidth(70);
    cg->addWidget(Veloc_CompExpFactor, 0, 1);
    Veloc_CompExpApply = NewButton(comp, "Veloc_CompExpApply");
    cg->addWidget(Veloc_CompExpApply, 0, 2);
    cg->addWidget(NewLabel(comp, "Veloc_Label3"), 1, 0, 1, 3);
    v->addWidget(comp);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = NewButton(VelocityPanel, "Veloc_Close");
    buttons->addWidget(close);
    v->addLayout(buttons);
    connect(Veloc_levelshiftApply, &QPushButton::clicked, this, [this] { Veloc_levelshiftApplyClick(); });
    connect(Veloc_CompExpApply, &QPushButton::clicked, this, [this] { Veloc_CompExpApplyClick(); });
    connect(close, &QPushButton::clicked, this, [this] { CloseClick(); });
  }

  // Duration.
  DurationPanel = new QWidget(this);
  DurationPanel->setObjectName("DurationPanel");
  {
    auto* v = new QVBoxLayout(DurationPanel);
    auto* group = new QGroupBox(DurationPanel);
    group->setObjectName("Dur_Group");
    auto* g = new QGridLayout(group);
    Dur_SetPercentOfCurrent = NewRadio(group, "Dur_SetPercentOfCurrent");
    Dur_SetPercentOfNotated = NewRadio(group, "Dur_SetPercentOfNotated");
    Dur_Setticks = NewRadio(group, "Dur_Setticks");
    Dur_ChangeByTicks = NewRadio(group, "Dur_ChangeByTicks");
    Dur_percentofcurrent = NewIntEdit(group, "Dur_percentofcurrent", 0, 1000, 50);
    Dur_percentofnotated = NewIntEdit(group, "Dur_percentofnotated", 0, 1000, 50);
    Dur_Ticks = NewIntEdit(group, "Dur_Ticks", INT32_MIN, INT32_MAX, 5);
    Dur_changeticks = NewIntEdit(group, "Dur_changeticks", INT32_MIN, INT32_MAX, 5);
    // Pairs each choice with its edit field in display order; the index also selects the unit
    // label, so this table and units must stay in step.
    const std::pair<QRadioButton*, TIntegerEdit*> rows[] = {{Dur_SetPercentOfCurrent, Dur_percentofcurrent},
                                                            {Dur_SetPercentOfNotated, Dur_percentofnotated},
                                                            {Dur_Setticks, Dur_Ticks},
                                                            {Dur_ChangeByTicks, Dur_changeticks}};
    const char* units[] = {"Dur_Unit1", "Dur_Unit2", "Dur_Unit3", "Dur_Unit4"};
    for (int32_t i = 0; i < 4; ++i) {
      g->addWidget(rows[i].first, i, 0);
      g->addWidget(rows[i].second, i, 1);
      g->addWidget(NewLabel(group, units[i]), i, 2);
      // The lambda copies this pointer because the rows table is gone once the constructor
      // returns.
      QRadioButton* r = rows[i].first;
      // A change of choice emits toggled twice, once for the button going off and once for the one
      // going on; only the latter may decide which field is enabled.
      connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
        if (on) Dur_SelectOperation(r);
      });
    }
    v->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Duration_Apply = NewButton(DurationPanel, "Duration_Apply");
    buttons->addWidget(Duration_Apply);
    auto* close = NewButton(DurationPanel, "Dur_Close");
    buttons->addWidget(close);
    v->addLayout(buttons);
    connect(Duration_Apply, &QPushButton::clicked, this, [this] { Duration_ApplyClick(); });
    connect(close, &QPushButton::clicked, this, [this] { CloseClick(); });
  }

  // Clock shift.
  ClockShiftPanel = new QWidget(this);
  ClockShiftPanel->setObjectName("ClockShiftPanel");
  {
    auto* v = new QVBoxLayout(ClockShiftPanel);
    auto* row = new QHBoxLayout;
    row->addWidget(NewLabel(ClockShiftPanel, "Clock_Label1"));
    ClockShift_ticks = NewIntEdit(ClockShiftPanel, "ClockShift_ticks", -20000, 20000, 0);
    row->addWidget(ClockShift_ticks);
    row->addWidget(NewLabel(ClockShiftPanel, "Clock_Label2"));
    row->addStretch();
    v->addLayout(row);
    ClockShift_newnotation = new QCheckBox(ClockShiftPanel);
    ClockShift_newnotation->setObjectName("ClockShift_newnotation");
    v->addWidget(ClockShift_newnotation);
    v->addWidget(NewLabel(ClockShiftPanel, "Clock_Label3"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ClockShift_Apply = NewButton(ClockShiftPanel, "ClockShift_Apply");
    buttons->addWidget(ClockShift_Apply);
    auto* close = NewButton(ClockShiftPanel, "Clock_Close");
    buttons->addWidget(close);
    v->addLayout(buttons);
    connect(ClockShift_Apply, &QPushButton::clicked, this, [this] { ClockShift_ApplyClick(); });
    connect(close, &QPushButton::clicked, this, [this] { CloseClick(); });
  }

  // Links the object names set above to numbers in the language table, so a control renamed there
  // must be renamed here as well. The edit fields are absent because they show values, not
  // captions.
  const std::vector<std::pair<const char*, int>> captions = {
      {"Trans_Label1", 581},          {"Trans_Label2", 582},        {"Trans_Direction", 583},
      {"Trans_Up", 584},              {"Trans_Down", 585},          {"Trans_ChangeKeyGroup", 586},
      {"Trans_KeyKeep", 587},         {"Trans_KeyRange", 588},      {"Trans_KeyWhole", 589},
      {"Trans_Apply", 590},           {"Trans_Close", 591},         {"Quant_Label1", 592},
      {"Quant_Label2", 593},          {"QuantIncludeEndpoints", 594}, {"Quant_TripletFeel", 595},
      {"Quant_Label8", 596},          {"Quant_Label16", 597},       {"QuantBasis", 598},
      {"QuantNotation", 599},         {"QuantRuler", 600},          {"Quantize_Apply", 601},
      {"Quant_Close", 602},           {"Veloc_LevelGroup", 603},    {"Veloc_Label1", 604},
      {"Veloc_LevelByPercentage", 605}, {"Veloc_levelshiftApply", 606}, {"Veloc_CompExpGroup", 607},
      {"Veloc_Label2", 608},          {"Veloc_Label3", 609},        {"Veloc_CompExpApply", 610},
      {"Veloc_Close", 611},           {"Dur_Group", 612},           {"Dur_SetPercentOfCurrent", 613},
      {"Dur_SetPercentOfNotated", 614}, {"Dur_Setticks", 615},      {"Dur_ChangeByTicks", 616},
      {"Dur_Unit1", 617},             {"Dur_Unit2", 618},           {"Dur_Unit3", 619},
      {"Dur_Unit4", 620},             {"Duration_Apply", 621},      {"Dur_Close", 622},
      {"Clock_Label1", 623},          {"Clock_Label2", 624},        {"ClockShift_newnotation", 625},
      {"Clock_Label3", 626},          {"ClockShift_Apply", 627},    {"Clock_Close", 628}};
  std::vector<TLocalText> texts = {{"", 579, 0, {}}};
  for (const auto& [name, n] : captions) texts.push_back({name, n, 0, {}});
  LocaliseForm(this, texts, 580);

  // The sizes are taken after the captions are set, since the texts determine how wide the labels
  // and buttons are. ShowTransform derives the dialog's fixed size from them.
  for (QWidget* panel : {TransposePanel, QuantizePanel, VelocityPanel, DurationPanel, ClockShiftPanel}) {
    panel->adjustSize();
    panel->hide();
  }
  // Done last, when all four edit fields exist, because Dur_SelectOperation touches each of them.
  Dur_SetPercentOfCurrent->setChecked(true);
  Dur_SelectOperation(Dur_SetPercentOfCurrent);
}

TTransformDialogs::~TTransformDialogs() = default;

// Null as long as no arrange state is attached or when that state has no song; the click handlers
// test for this before they do anything else.
Museq_D* TTransformDialogs::Song() const { return Common ? Common->Song() : nullptr; }

// Shows the panel for kind 1 to 5, in the order transpose, quantize, velocity, duration, clock
// shift. Any other kind hides the dialog and leaves kind_ at its last valid value.
void TTransformDialogs::ShowTransform(int32_t kind) {
  static constexpr int kCaptions[] = {98, 99, 100, 101, 245};
  QWidget* panels[] = {TransposePanel, QuantizePanel, VelocityPanel, DurationPanel, ClockShiftPanel};
  if (kind < 1 || kind > 5) {
    hide();
    return;
  }
  kind_ = kind;
  for (int32_t i = 0; i < 5; ++i) panels[i]->setVisible(i == kind - 1);
  QWidget* panel = panels[kind - 1];
  panel->move(2, 2);
  // The panel sits at (2, 2), so adding 4 to each dimension leaves the same margin of 2 pixels on
  // all sides.
  setFixedSize(panel->width() + 4, panel->height() + 4);
  setWindowTitle(QString::fromStdString(LangText(kCaptions[kind - 1])));
  show();
}

// Escape takes the same path as the Close buttons instead of QDialog's own reject handling; all
// other keys keep their default behaviour.
void TTransformDialogs::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    CloseClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Enables only the edit field that belongs to the chosen operation and disables the other three.
void TTransformDialogs::Dur_SelectOperation(QRadioButton* sender) {
  Dur_percentofcurrent->setEnabled(sender == Dur_SetPercentOfCurrent);
  Dur_percentofnotated->setEnabled(sender == Dur_SetPercentOfNotated);
  Dur_Ticks->setEnabled(sender == Dur_Setticks);
  Dur_changeticks->setEnabled(sender == Dur_ChangeByTicks);
}

// Fills Marks and Objects with the notes of the current bar selection, passing a null rectangle if
// there is none. Both replace the results of the previous click, so pointers from an earlier
// collection must not be kept. Callers go on to read the two members only after a true result.
bool TTransformDialogs::CollectSelection() {
  Museq_D* song = Song();
  if (!song) return false;
  Marks = std::make_unique<TMarkStruc>();
  if (Objects) Objects->Clear();
  const std::optional<TMarkRect> rect = Common->BarSelectRange();
  IArrangeState* common = Common;
  uint32_t kinds = 0;
  return song->CollectForTransform(
      rect ? &*rect : nullptr, KindBit(mokNote), *Marks, [common](int32_t part) { return common->RowOfPart(part); },
      [common](int32_t row) { return common->PartOfRow(row); }, kinds, Objects);
}

// ---- Transposition ------------------------------------------------------------

void TTransformDialogs::TransposeApplyClick() {
  Museq_D* song = Song();
  if (!song) return;
  const bool down = Trans_Down->isChecked();
  int32_t n = Trans_NumSemitones->value();
  // Down merely flips the sign, so a negative number entered with Down chosen transposes upwards.
  if (down) n = -n;
  if (!CollectSelection()) return;
  // Narrows the interval note by note until the resulting pitches stay within 0..119. With n = 5 a
  // pitch of 116 would reach 121, so allowed becomes 3; a later pitch of 118 reduces it to 1.
  int32_t allowed = n;
  for (int32_t i = 0; i < Objects->Count(); ++i) {
    const TMusObjRef& o = Objects->Item(i);
    if (o.Kind != mokNote) continue;
    const int32_t p = static_cast<TNoteRec*>(o.Object)->Pitch;
    if (p + allowed >= 120)
      allowed = 119 - p;
    else if (p + allowed < 0)
      allowed = -p;
  }
  // Nothing is transposed with a reduced interval unasked: the user sees the message, finds the
  // reduced value in the field and has to apply again. For a downward move allowed is negative, so
  // its sign is turned back to suit the Down button; -2 appears as 2.
  if (allowed != n) {
    ShowLangMessage(149);
    Trans_NumSemitones->setValue(down ? -allowed : allowed);
    return;
  }
  // Keeps only the marked parts that exist and have no drum display. Parts left out here keep
  // their notes, keys and chord symbols.
  TBigSet parts(64);
  ForEachMember(Marks->MarkedParts, [&](int32_t part) {
    const TSinglePartData* data = song->Parts ? song->Parts->FindPart(part) : nullptr;
    if (data && data->DrumDisplay == 0) parts.Include(part);
  });
  int32_t changeKeys = Trans_KeyRange->isChecked() ? 1 : Trans_KeyWhole->isChecked() ? 2 : 0;
  int32_t first = Marks->FirstBar, last = Marks->LastBar;
  // Changing the key of the whole song widens the bar range for keys, chord symbols, undo and
  // spelling. The notes that move are still the collected ones, as these come from Objects and not
  // from the range.
  if (changeKeys == 2) {
    first = 0;
    last = song->Tail ? song->BarIndex(song->Tail) : 0;
  }
  TransposeSelection(first, last, changeKeys, n, parts);
  song->NotifyChanged(TBigSet(), 11, 0x90);
}

// Writes the text back only if it changed; a symbol without data is passed over.
void TTransformDialogs::RespellChordSymbol(TSymbolNode& symbol, int32_t n, int32_t oldKey, int32_t newKey) {
  if (!symbol.Data) return;
  const std::string text = SymbolText(symbol.Data.get());
  const std::string respelled = RespellChordText(text, n, oldKey, newKey);
  if (respelled != text) SetSymbolText(*symbol.Data, respelled);
}

// Applies n to keys, chord symbols, rests and tones of the given parts. It expects a successful
// CollectSelection, as it reads Objects and uses the song without testing either. Chord symbols
// are respelled only when the keys change too; with changeKeys 0 they stay as they are.
void TTransformDialogs::TransposeSelection(int32_t firstBar, int32_t lastBar, int32_t changeKeys, int32_t n,
                                           const TBigSet& parts) {
  Museq_D* song = Song();
  // Must come before the first edit, so that the undo step holds the state before the
  // transposition.
  UndoStack().PushUndo(LangText(98), song, 0, firstBar, lastBar);
  Museq_A::TEditGuard guard(*song);
  if (changeKeys != 0) {
    barheadtyp* bar = song->BarByIndex(firstBar);
    for (int32_t index = firstBar; bar && index <= lastBar; ++index, bar = bar->Next) {
      if (!bar->Keys) bar->Keys = std::make_unique<TKeyManager>();
      ForEachMember(parts, [&](int32_t part) {
        // The old key is read before SetKeyOfPart overwrites it, because respelling the chord
        // symbols needs the old and the new key together.
        const int32_t oldKey = KeyOfPart(*bar->Keys, part);
        const int32_t newKey = TransposedKey(oldKey, n);
        if (part >= 0 && part < static_cast<int32_t>(bar->PartSlots.size()))
          for (TSymbolNode* s : ListOf(bar->PartSlots[static_cast<size_t>(part)].FirstSymbol))
            if (s->Kind == kChordSymbolKind) RespellChordSymbol(*s, n, oldKey, newKey);
        SetKeyOfPart(*bar->Keys, part, newKey);
      });
    }
  }
  // Each tone once, however many of its pieces were collected; a tone whose
  // spelling is still open (255) is transposed like any other.
  std::unordered_set<const TNoteRec*> done;
  // Bar and part pairs whose rests have already moved. Without it the rests would shift again for
  // every further tone in the same bar.
  std::unordered_set<uint64_t> restsDone;
  for (int32_t i = 0; i < Objects->Count(); ++i) {
    const TMusObjRef o = Objects->Item(i);
    if (o.Kind != mokNote || !parts.Contains(o.Part)) continue;
    // Starting from the head of the tie lets the loop below reach every piece, so tied pieces keep
    // one common pitch even if only a later piece was collected.
    TNoteRec* first = FirstTiePieceOf(static_cast<TNoteRec*>(o.Object));
    if (!done.insert(first).second) continue;
    // Combines both into one number, with the bar's address above the low 16 bits and the part
    // within them.
    const uint64_t key = (reinterpret_cast<uintptr_t>(o.Bar) << 16) ^ static_cast<uint32_t>(o.Part);
    if (restsDone.insert(key).second && o.Part >= 0 && o.Part < static_cast<int32_t>(o.Bar->PartSlots.size()))
      for (TRestRec* r : ListOf(o.Bar->PartSlots[static_cast<size_t>(o.Part)].FirstRest))
        r->Placement[1] = static_cast<uint8_t>(std::clamp(static_cast<int8_t>(r->Placement[1]) + n, -128, 127));
    const TSinglePartData* data = song->Parts ? song->Parts->FindPart(o.Part) : nullptr;
    // In a part with two staves, a note whose staff reads 0 gets a fixed staff, chosen by its
    // pitch before the move: 58 and above go to staff 1, 57 and below to staff 2. The choice has
    // to be made before the loop changes first->Pitch.
    const bool pin = data && data->StaffCount() == 2 && NoteStaff(*static_cast<TNoteRec*>(o.Object)) == 0;
    const int32_t staff = first->Pitch > 57 ? 1 : 2;
    for (TNoteRec* p = first; p; p = p->TieNext) {
      if (pin) SetNoteStaff(*p, staff);
      p->Pitch = static_cast<uint8_t>(std::clamp(p->Pitch + n, 0, 127));
      p->Spelling = 255;
    }
  }
  // Spelling runs last because it needs the final pitches and, where they changed, the new keys;
  // it settles the tones set to 255 above.
  ForEachMember(parts, [&](int32_t part) {
    if (barheadtyp* bar = song->BarByIndex(firstBar)) song->SpellNotes(bar, lastBar - firstBar, part);
  });
}

// ---- Velocities ---------------------------------------------------------------

void TTransformDialogs::Veloc_levelshiftApplyClick() {
  Museq_D* song = Song();
  if (!song) return;
  const int32_t asked = Veloc_levelunits->value();
  int32_t v = asked;
  if (!CollectSelection()) return;
  const bool byPercentage = Veloc_LevelByPercentage->isChecked();
  std::vector<TNoteRec*> counted;
  for (int32_t i = 0; i < Objects->Count(); ++i) {
    const TMusObjRef& o = Objects->Item(i);
    auto* note = static_cast<TNoteRec*>(o.Object);
    // The kind is tested first, since the cast pointer may be read as a note only when the object
    // is one.
    if (o.Kind == mokNote && !note->TiePrev) counted.push_back(note);
  }
  // Reduces v until the tones checked so far fit. By percentage, velocity 110 with v = 20 would
  // reach 132, so v becomes trunc((127 / 110 - 1) * 100) = 15; the test for w > 0 avoids a
  // division by zero. As an amount, 120 with v = 10 gives 7, and 20 with v = -30 gives -20.
  for (const TNoteRec* note : counted) {
    const int32_t w = note->Velocity;
    if (byPercentage) {
      if (w > 0 && RoundEven32((v / 100.0 + 1) * w) > 127) v = static_cast<int32_t>(std::trunc((127.0 / w - 1) * 100));
    } else if (w + v > 127) {
      v = 127 - w;
    } else if (w + v < 0) {
      v = -w;
    }
  }
  if (v != asked) {
    ShowLangMessage(102);
    Veloc_levelunits->setValue(v);
    return;
  }
  // Pushed only after the range test, so a refused request leaves no undo step behind.
  UndoStack().PushUndo(LangText(246), song, 0, Marks->FirstBar, Marks->LastBar);
  {
    Museq_A::TEditGuard guard(*song);
    for (TNoteRec* note : counted) {
      const int32_t w = note->Velocity;
      // The test above lets an amount bring a tone down to 0, but the stored value is at least 1:
      // velocity 20 with v = -20 ends as 1.
      const int32_t nv = byPercentage ? ClampVelocity((v / 100.0 + 1) * w) : std::clamp(w + v, 1, 127);
      for (TNoteRec* p = note; p; p = p->TieNext) p->Velocity = static_cast<uint8_t>(nv);
    }
  }
  song->NotifyChanged(TBigSet(), 10, 16);
}

// Scales each tone's distance from the mean velocity of its part. For 60 and 100 the mean is 80: a
// factor of 0.5 gives 70 and 90, a factor of 2 gives 40 and 120. Results beyond 1..127 are
// clamped, without a message.
void TTransformDialogs::Veloc_CompExpApplyClick() {
  Museq_D* song = Song();
  if (!song || !CollectSelection()) return;
  UndoStack().PushUndo(LangText(246), song, 0, Marks->FirstBar, Marks->LastBar);
  struct TCounted {
    TNoteRec* Note;
    int32_t Part;
  };
  std::vector<TCounted> counted;
  std::vector<std::pair<int64_t, int64_t>> sums;  // per part: sum, count
  // Runs parallel to sums: the index of a part here is the index of its sum and count there. An
  // entry is counted as soon as it is added, so the division below never meets a count of zero.
  std::vector<int32_t> partsSeen;
  for (int32_t i = 0; i < Objects->Count(); ++i) {
    const TMusObjRef& o = Objects->Item(i);
    auto* note = static_cast<TNoteRec*>(o.Object);
    if (o.Kind != mokNote || note->TiePrev) continue;
    counted.push_back({note, o.Part});
    auto it = std::find(partsSeen.begin(), partsSeen.end(), o.Part);
    size_t k = static_cast<size_t>(it - partsSeen.begin());
    if (it == partsSeen.end()) {
      partsSeen.push_back(o.Part);
      sums.push_back({0, 0});
    }
    sums[k].first += note->Velocity;
    sums[k].second += 1;
  }
  const double f = static_cast<double>(Veloc_CompExpFactor->value());
  {
    Museq_A::TEditGuard guard(*song);
    // A second pass is needed because the means must be complete before any velocity changes. They
    // come from the stored sums, so tones already rewritten do not affect the later ones.
    for (const TCounted& c : counted) {
      const size_t k = static_cast<size_t>(std::find(partsSeen.begin(), partsSeen.end(), c.Part) - partsSeen.begin());
      const double m = static_cast<double>(sums[k].first) / static_cast<double>(sums[k].second);
      const int32_t nv = ClampVelocity(m + (c.Note->Velocity - m) * f);
      for (TNoteRec* p = c.Note; p; p = p->TieNext) p->Velocity = static_cast<uint8_t>(nv);
    }
  }
  // The views show velocities: they hear of the change as of a level shift.
  song->NotifyChanged(TBigSet(), 10, 16);
}

}  // namespace quor
