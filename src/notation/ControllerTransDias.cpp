/*
 * Applies a level shift, an expansion or a compression to the marked events and initial values of
 * one controller, from a dialog that stays open between runs. ShowTransform lists the controllers
 * of the selection and shows the panel of the wanted kind, and ControlSelectedListChange turns the
 * choice into type_, operation_ and the range lower_ to upper_. OkClick marks the events, runs the
 * rule without storing to see whether a value leaves the range, asks if one does, pushes an undo
 * step and runs the rule again with storing. The rules find their values by the marks, so they
 * work only between the two marking calls in OkClick.
 */
#include "notation/ControllerTransDias.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/LangTable.h"
#include "base/Messages.h"
#include "files/Sequence_D.h"
#include "notation/TransformSupport.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"
#include "song/ControlInstances.h"
#include "song/GeneralMusObjArr.h"
#include "song/IniValManager.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "widgets/ArrangeState.h"
#include "widgets/LocaliseForm.h"
#include "widgets/MyEdits.h"

namespace quor {

using transforms::ForEachMember;
using transforms::KindBit;

namespace {

// The value of an unbent pitch wheel, in the middle of 0 to 16383. GlobalRule scales pitch bends
// about this point and not about their average, so an unbent wheel stays unbent.
constexpr int32_t kPitchBendMean = 8192;

// With 1 to 10 as limits the compression factor in OkClick, one divided by the value, runs from 1
// down to 0.1. Zero, which would break that division, lies outside the limits.
TExtendedEdit* NewFactorEdit(QWidget* parent, const char* name) {
  auto* e = new TExtendedEdit(parent);
  e->setObjectName(name);
  e->setLolim(1);
  e->setHilim(10);
  e->setValue(1);
  e->setFixedWidth(70);
  return e;
}

QPushButton* NewButton(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  return b;
}

QLabel* NewLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  return l;
}

// Marks carry the choice made by MarkControllerEvents into the rules: an unmarked event of the
// same controller is passed over. The numbers are compared in their low 16 bits, so a number of -1
// matches a stored 65535.
bool MatchesController(const TBarEventRec& ev, int32_t type, int32_t number) {
  return ev.Type == type && BarEventMarked(ev) && (BarEventParam(ev, 0) & 0xFFFF) == (number & 0xFFFF);
}

}  // namespace

TControllerTransDialogs::TControllerTransDialogs(QWidget* parent) : QDialog(parent) {
  setObjectName("ControllerTransDialogs");
  setModal(false);
  auto* label1 = NewLabel(this, "Label1");
  label1->move(4, 4);
  ControlSelectedList = new QComboBox(this);
  ControlSelectedList->setObjectName("ControlSelectedList");
  ControlSelectedList->setMinimumWidth(220);
  ControlSelectedList->move(4, 24);

  // The row is the same for the three panels, and the apply buttons all lead to OkClick, which
  // tells the panels apart by operation_. Applying leaves the dialog open; closing only hides it,
  // so the entered values are still there next time.
  auto buttonsRow = [this](QWidget* panel, QVBoxLayout* v, const char* apply, const char* close) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* a = NewButton(panel, apply);
    auto* c = NewButton(panel, close);
    row->addWidget(a);
    row->addWidget(c);
    v->addLayout(row);
    connect(a, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(c, &QPushButton::clicked, this, [this] { hide(); });
  };

  LevelShiftPanel = new QWidget(this);
  LevelShiftPanel->setObjectName("LevelShiftPanel");
  {
    auto* v = new QVBoxLayout(LevelShiftPanel);
    auto* row = new QHBoxLayout;
    row->addWidget(NewLabel(LevelShiftPanel, "Label2"));
    NumberOfUnits = new TIntegerEdit(LevelShiftPanel);
    NumberOfUnits->setObjectName("NumberOfUnits");
    NumberOfUnits->setFixedWidth(70);
    NumberOfUnits->setValue(0);
    row->addWidget(NumberOfUnits);
    row->addStretch();
    v->addLayout(row);
    ByPercentage = new QCheckBox(LevelShiftPanel);
    ByPercentage->setObjectName("ByPercentage");
    v->addWidget(ByPercentage);
    buttonsRow(LevelShiftPanel, v, "LevelApply", "LevelClose");
    // The box switches between operations 2 and 3, which have different limits for NumberOfUnits,
    // so both must be worked out again.
    connect(ByPercentage, &QCheckBox::clicked, this, [this] { ControlSelectedListChange(); });
  }
  ExpandPanel = new QWidget(this);
  ExpandPanel->setObjectName("ExpandPanel");
  {
    auto* v = new QVBoxLayout(ExpandPanel);
    auto* row = new QHBoxLayout;
    row->addWidget(NewLabel(ExpandPanel, "Label4"));
    ExpandFactor = NewFactorEdit(ExpandPanel, "ExpandFactor");
    row->addWidget(ExpandFactor);
    row->addStretch();
    v->addLayout(row);
    buttonsRow(ExpandPanel, v, "ExpandApply", "ExpandClose");
  }
  CompressPanel = new QWidget(this);
  CompressPanel->setObjectName("CompressPanel");
  {
    auto* v = new QVBoxLayout(CompressPanel);
    auto* row = new QHBoxLayout;
    row->addWidget(NewLabel(CompressPanel, "Label3"));
    Compressfactor = NewFactorEdit(CompressPanel, "Compressfactor");
    row->addWidget(Compressfactor);
    row->addStretch();
    v->addLayout(row);
    buttonsRow(CompressPanel, v, "CompressApply", "CompressClose");
  }
  // The entries refer to the object names given above, so a renamed widget must be renamed here
  // too. The texts have to be in place before the adjustSize calls below, which measure them.
  LocaliseForm(this, {{"Label1", 788, 0, {}},
                      {"Label2", 789, 0, {}},
                      {"ByPercentage", 790, 0, {}},
                      {"Label3", 791, 0, {}},
                      {"Label4", 792, 0, {}},
                      {"LevelApply", 793, 0, {}},
                      {"ExpandApply", 793, 0, {}},
                      {"CompressApply", 793, 0, {}},
                      {"LevelClose", 794, 0, {}},
                      {"ExpandClose", 794, 0, {}},
                      {"CompressClose", 794, 0, {}}});
  label1->adjustSize();
  for (QWidget* panel : {LevelShiftPanel, ExpandPanel, CompressPanel}) {
    panel->adjustSize();
    panel->hide();
  }
  connect(ControlSelectedList, &QComboBox::currentIndexChanged, this, [this] { ControlSelectedListChange(); });
}

TControllerTransDialogs::~TControllerTransDialogs() = default;

// Null until SetCommon has supplied a state that has a song. OkClick tests this before it runs a
// rule, and the rules rely on that test.
Museq_D* TControllerTransDialogs::Song() const { return Common ? Common->Song() : nullptr; }

// Escape is handled here and does not reach QDialog, which would reject the dialog.
void TControllerTransDialogs::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QDialog::keyPressEvent(event);
}

// An unknown kind returns before anything is changed. The list is rebuilt on each call to follow
// the current selection; without a song or a selection it is empty, but the panel is shown all the
// same.
void TControllerTransDialogs::ShowTransform(int32_t kind) {
  static constexpr int kCaptions[] = {268, 269, 270};
  if (kind < 1 || kind > 3) return;
  kind_ = kind;
  offered_.clear();
  Museq_D* song = Song();
  if (song && song->Selection) {
    std::unique_ptr<TControlInstanceCollection> kinds = song->Selection->ControllerKinds(true);
    for (int i = 0; kinds && i < kinds->Count(); ++i) {
      const TControlInstance* c = kinds->Items(i);
      // Program changes and system exclusive data have no level that could be shifted or scaled.
      if (c->Type == kEvProgram || c->Type == kEvSysex) continue;
      offered_.push_back({c->Type, c->Key});
    }
  }
  {
    // Without the blocker the first addItem would make entry 0 current and call
    // ControlSelectedListChange, which would overwrite type_ and number_ before the loop has
    // compared them with the later entries.
    const QSignalBlocker block(ControlSelectedList);
    ControlSelectedList->clear();
    int chosen = offered_.empty() ? -1 : 0;
    for (size_t i = 0; i < offered_.size(); ++i) {
      ControlSelectedList->addItem(
          QString::fromStdString(ControlTypes().ControllerName(offered_[i].first, offered_[i].second)));
      // The controller used last is chosen again when the selection still has it; otherwise the
      // first entry stays chosen.
      if (offered_[i].first == type_ && offered_[i].second == number_) chosen = static_cast<int>(i);
    }
    ControlSelectedList->setCurrentIndex(chosen);
  }
  QWidget* panels[] = {LevelShiftPanel, ExpandPanel, CompressPanel};
  for (int32_t i = 0; i < 3; ++i) panels[i]->setVisible(i == kind - 1);
  QWidget* panel = panels[kind - 1];
  // bottom() is the last pixel row inside the list, so 1 leads to the first free row and 4 is the
  // gap. The 5 added to right() below is made up the same way.
  const int top = ControlSelectedList->geometry().bottom() + 1 + 4;
  panel->move(0, top);
  setFixedSize(std::max(panel->width(), ControlSelectedList->geometry().right() + 5), top + panel->height());
  setWindowTitle(QString::fromStdString(LangText(kCaptions[kind - 1])));
  // Called by hand because the signals were blocked while the list was filled, and because a new
  // kind changes the operation even when the controller stays the same.
  ControlSelectedListChange();
  show();
}

// Derives all that OkClick and the rules need from the list, the kind and the check box. With no
// entry chosen, type_ and number_ keep their former values, and the operation and limits are still
// set.
void TControllerTransDialogs::ControlSelectedListChange() {
  const int index = ControlSelectedList->currentIndex();
  if (index >= 0 && index < static_cast<int>(offered_.size())) {
    type_ = offered_[static_cast<size_t>(index)].first;
    number_ = offered_[static_cast<size_t>(index)].second;
  }
  // Operation 0 is compress, 1 expand, 2 a shift by units and 3 a shift by percentage. The rules
  // rely on this order: up to 1 they scale about a mean, from 2 on they move each value by itself.
  operation_ = kind_ == 3 ? 0 : kind_ == 2 ? 1 : ByPercentage->isChecked() ? 3 : 2;
  if (type_ == kEvTempo) {
    lower_ = 8;
    upper_ = 1000;
  } else if (type_ == kEvPitchBend) {
    lower_ = 0;
    upper_ = 16383;
  } else {
    lower_ = 0;
    upper_ = 127;
  }
  // These are percentages added to 100. -99 gives the factor 0.01, and 12600 gives 127, which is
  // enough to take a value of 1 to 127.
  if (operation_ == 3) {
    NumberOfUnits->setLolim(-99);
    NumberOfUnits->setHilim(12600);
  } else if (type_ == kEvPitchBend) {
    NumberOfUnits->setLolim(-16384);
    NumberOfUnits->setHilim(16384);
  } else {
    // The widest useful shift takes a value from one end of the range to the other: 992 for a
    // tempo, from 8 to 1000, and 127 for an ordinary controller.
    NumberOfUnits->setLolim(-(upper_ - lower_));
    NumberOfUnits->setHilim(upper_ - lower_);
  }
}

void TControllerTransDialogs::OkClick() {
  Museq_D* song = Song();
  if (!song || type_ < 0) {
    ShowLangMessage(273);
    return;
  }
  double x = 0;
  // x is a factor or a distance, depending on the operation. A compression by 4 gives 0.25, an
  // expansion by 4 gives 4, a shift of -10 units gives -10, and a percentage of 50 gives 1.5.
  switch (operation_) {
    case 0: x = 1.0 / static_cast<double>(Compressfactor->value()); break;
    case 1: x = static_cast<double>(ExpandFactor->value()); break;
    case 2: x = NumberOfUnits->value(); break;
    default: x = (NumberOfUnits->value() + 100) / 100.0; break;
  }
  parts_.Clear();
  uint32_t kinds = 0;
  // The first argument 1 sets the marks and 0 takes them away. The call also fills in the bar
  // range, the parts and the kinds of objects concerned, which the rules, the undo step and the
  // notification use afterwards.
  if (!song->MarkControllerEvents(1, static_cast<uint8_t>(type_), number_, true, first_, last_, parts_, kinds)) {
    ShowLangMessage(273);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool go = true;
  // The dry run comes first so that the question is asked before any value has changed. A yes
  // accepts that values are clamped to the range.
  if (!RunRule(x, false)) go = YesNoBox(this, LangText(271), windowTitle().toStdString(), 0);
  if (go) {
    // Initial tempo and initial values lie outside the bars, so the undo step is told about them
    // by flags of their own.
    const uint32_t flags = ((kinds & KindBit(mokInitialTempo)) ? kPiecePlayArea : 0u) |
                           ((kinds & KindBit(mokInitialValue)) ? kPieceLines : 0u);
    try {
      // The undo step must be pushed before the storing run. first_ can be negative, a case the
      // bar loops below also test for, and is raised to 0 here.
      UndoStack().PushUndo(LangText(272), song, flags, std::max(first_, 0), std::max(last_, 0));
      RunRule(x, true);
    } catch (...) {
      // Marks left behind would be taken up by the next run, and the wait cursor would stay, so
      // both are put right before the exception goes on.
      song->MarkControllerEvents(0, static_cast<uint8_t>(type_), number_, true, first_, last_, parts_, kinds);
      QApplication::restoreOverrideCursor();
      throw;
    }
  }
  // Taking the marks away gets variables of its own, so that parts_ and kinds still hold the first
  // marking's result for NotifyChanged. This part also runs after the question was declined, since
  // the marks are set by then.
  TBigSet parts(64);
  int32_t first = 0, last = 0;
  uint32_t ignored = 0;
  song->MarkControllerEvents(0, static_cast<uint8_t>(type_), number_, true, first, last, parts, ignored);
  song->NotifyChanged(parts_, 2, static_cast<int32_t>(kinds));
  QApplication::restoreOverrideCursor();
}

// Tempo has its own value access and range. Shifts treat each value alone and pitch bends have a
// fixed centre, so neither needs the parts kept apart; the remaining scalings use one mean for
// each part.
bool TControllerTransDialogs::RunRule(double x, bool store) {
  if (type_ == kEvTempo) return TempoRule(x, store);
  if (operation_ >= 2 || type_ == kEvPitchBend) return GlobalRule(x, store);
  return PerPartRule(x, store);
}

// The marked tempo events and the marked initial tempo share one mean. The walk covers the whole
// song, and the marks narrow it down to the chosen events.
bool TControllerTransDialogs::TempoRule(double x, bool store) {
  Museq_D* song = Song();
  const bool initial = song->InitialTempo && song->InitialTempo->Marked;
  double sum = 0;
  int64_t count = 0;
  auto forEvents = [&](auto&& f) {
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TBarEventRec* ev : ListOf(bar->Events))
        if (MatchesController(*ev, kEvTempo, number_)) f(*ev);
  };
  if (operation_ <= 1) {
    forEvents([&](TBarEventRec& ev) {
      sum += TempoEventValue(ev);
      ++count;
    });
    if (initial) {
      sum += song->InitialTempo->TempoValue;
      ++count;
    }
    Mean = count ? sum / static_cast<double>(count) : 0;
  }
  // With tempos of 100 and 140 the mean is 120, and an expansion by 2 gives 80 and 160. Scaled
  // events are rounded to whole tempos, while the initial tempo keeps its fraction.
  auto value = [&](double v, bool event) {
    switch (operation_) {
      case 0:
      case 1: return event ? RoundEvenD(Mean + x * (v - Mean)) : Mean + x * (v - Mean);
      case 2: return v + x;
      default: return v * x;
    }
  };
  if (!store) {
    // A compression moves values towards their mean, which lies among them, so it needs no check.
    if (operation_ == 0) return true;
    bool inRange = true;
    auto check = [&](double v) {
      if (v > 1000 || v < 8) inRange = false;
    };
    forEvents([&](TBarEventRec& ev) { check(value(TempoEventValue(ev), true)); });
    if (initial) check(value(song->InitialTempo->TempoValue, false));
    return inRange;
  }
  {
    // The guard's block ends before RecalcTiming, so the timing is worked out after the edit is
    // closed.
    Museq_A::TEditGuard guard(*song);
    forEvents([&](TBarEventRec& ev) { SetTempoEventValue(ev, std::clamp(value(TempoEventValue(ev), true), 8.0, 1000.0)); });
    if (initial) song->InitialTempo->SetTempo(std::clamp(value(song->InitialTempo->TempoValue, false), 8.0, 1000.0));
  }
  song->RecalcTiming();
  return true;
}

// Gathers the marked events and initial values first, then checks or stores them in one pass each,
// without regard to which part they belong to.
bool TControllerTransDialogs::GlobalRule(double x, bool store) {
  Museq_D* song = Song();
  const bool bend = type_ == kEvPitchBend;
  std::vector<TBarEventRec*> events;
  barheadtyp* bar = song->BarByIndex(std::max(first_, 0));
  // Only the bars of the last marking are visited. A negative first_ means no bars at all, so the
  // loop is not entered and just the initial values remain.
  for (int32_t index = std::max(first_, 0); bar && first_ >= 0 && index <= last_; ++index, bar = bar->Next)
    for (TBarEventRec* ev : ListOf(bar->Events))
      if (MatchesController(*ev, type_, number_)) events.push_back(ev);
  // The marked initial values of the marked parts, each line's once.
  std::vector<TIniValRec*> initials;
  if (song->Lines && song->Parts) {
    std::set<int32_t> lines;
    ForEachMember(parts_, [&](int32_t part) {
      const TSinglePartData* p = song->Parts->FindPart(part);
      // Parts on the same line share its initial value. Taken twice, a shift of 10 would move it
      // by 20.
      if (!p || !lines.insert(p->Line).second) return;
      TIniValRec* v = song->Lines->InitialValues.FindValue(p->Line, static_cast<uint16_t>(type_),
                                                           static_cast<uint16_t>(number_));
      if (v && v->Marked) initials.push_back(v);
    });
  }
  if (operation_ <= 1) {
    if (bend) {
      Mean = kPitchBendMean;
    } else {
      double sum = 0;
      for (const TBarEventRec* ev : events) sum += BarEventValue(*ev);
      for (const TIniValRec* v : initials) sum += v->Value;
      const size_t n = events.size() + initials.size();
      Mean = n ? sum / static_cast<double>(n) : 0;
    }
  }
  auto value = [&](int32_t v, bool event) -> int64_t {
    switch (operation_) {
      case 0:
      case 1: return RoundEven64(Mean + x * (v - Mean));
      case 2: return RoundEven64(v + x);
      default:
        // A bend is scaled by its distance from the centre: 10240 at 150 percent is 2048 times 1.5
        // plus 8192, which makes 11264.
        if (bend && event) return RoundEven64((v - kPitchBendMean) * x) + kPitchBendMean;
        return RoundEven64(v * x);
    }
  };
  if (!store) {
    // Kept as it always was: a percentage shift of a range starting at 0
    // is not tried when its factor is at most 100, so it clamps silently.
    if (operation_ == 0 || (operation_ == 3 && x <= 100 && lower_ == 0)) return true;
    for (const TBarEventRec* ev : events) {
      const int64_t v = value(BarEventValue(*ev), true);
      if (v < lower_ || v > upper_) return false;
    }
    for (const TIniValRec* iv : initials) {
      const int64_t v = value(iv->Value, false);
      if (v < lower_ || v > upper_) return false;
    }
    return true;
  }
  Museq_A::TEditGuard guard(*song);
  // Clamping comes after the 64-bit rounding and before the narrowing to 32 bits. A value of 120
  // shifted by 20 is stored as 127 when upper_ is 127.
  for (TBarEventRec* ev : events)
    SetBarEventValue(*ev, static_cast<int32_t>(std::clamp<int64_t>(value(BarEventValue(*ev), true), lower_, upper_)));
  for (TIniValRec* iv : initials)
    iv->Value = static_cast<int32_t>(std::clamp<int64_t>(value(iv->Value, false), lower_, upper_));
  return true;
}

// Each part is scaled about its own mean, so a quiet part and a loud one keep their distance. A
// dry run looks at all parts and collects the result in inRange.
bool TControllerTransDialogs::PerPartRule(double x, bool store) {
  Museq_D* song = Song();
  bool inRange = true;
  std::set<const TIniValRec*> initialsDone;
  Museq_A::TEditGuard guard(*song);
  ForEachMember(parts_, [&](int32_t part) {
    std::vector<TBarEventRec*> events;
    barheadtyp* bar = song->BarByIndex(std::max(first_, 0));
    for (int32_t index = std::max(first_, 0); bar && first_ >= 0 && index <= last_; ++index, bar = bar->Next)
      for (TBarEventRec* ev : ListOf(bar->Events))
        if (ev->Part == part && MatchesController(*ev, type_, number_)) events.push_back(ev);
    TIniValRec* initial = nullptr;
    if (song->Lines && song->Parts)
      if (const TSinglePartData* p = song->Parts->FindPart(part)) {
        TIniValRec* v = song->Lines->InitialValues.FindValue(p->Line, static_cast<uint16_t>(type_),
                                                             static_cast<uint16_t>(number_));
        if (v && v->Marked) initial = v;
      }
    double sum = 0;
    for (const TBarEventRec* ev : events) sum += BarEventValue(*ev);
    if (initial) sum += initial->Value;
    const size_t n = events.size() + (initial ? 1 : 0);
    // A part without marked values has no mean, and the division below would be by zero.
    if (n == 0) return;
    Mean = sum / static_cast<double>(n);
    // Values of 40 and 60 have the mean 50: an expansion by 2 gives 30 and 70, a compression by 2
    // gives 45 and 55.
    auto value = [&](int32_t v) { return RoundEven64(Mean + x * (v - Mean)); };
    if (!store) {
      if (operation_ == 0) return;
      for (const TBarEventRec* ev : events) {
        const int64_t v = value(BarEventValue(*ev));
        if (v < lower_ || v > upper_) inRange = false;
      }
      if (initial && (value(initial->Value) < lower_ || value(initial->Value) > upper_)) inRange = false;
      return;
    }
    for (TBarEventRec* ev : events)
      SetBarEventValue(*ev, static_cast<int32_t>(std::clamp<int64_t>(value(BarEventValue(*ev)), lower_, upper_)));
    // Two parts may share a line and so its initial value. The first part to reach it stores it,
    // and the set keeps later parts from scaling it again.
    if (initial && initialsDone.insert(initial).second)
      initial->Value = static_cast<int32_t>(std::clamp<int64_t>(value(initial->Value), lower_, upper_));
  });
  return inRange;
}

}  // namespace quor
