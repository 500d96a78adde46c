// The bar pages of the properties window: time signature and pickup
// length, the beat groups of beaming drawn in a small picture, rehearsal
// marks, the last display bar, the per-beat position offsets, and the bar
// select box that chooses the bars of these pages and of the key page.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "notation/MusObjProp.h"
#include "platform/Prompts.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/UndoStack.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

// Converts the UTF-8 std::string values of the song and the language table into QString for the
// widgets.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The picture forwards its paint and mouse events to the form.
class TBeamingBox : public QWidget {
 public:
  // The box keeps a plain pointer to the form and does not own it. It holds no drawing state: the
  // beat groups, pen choice and press position live in the form, so a repaint needs nothing but
  // this pointer.
  TBeamingBox(TMusPropForm* form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName("BeamingPaintBox");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
  }

 protected:
  // The painter exists just for this call, so BeamingPaintBoxPaint must finish drawing with it
  // before returning and must not keep a reference.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    form_->BeamingPaintBoxPaint(painter);
  }
  // The horizontal position alone is passed on, because a beat is chosen by x and the height of
  // the click has no meaning.
  void mousePressEvent(QMouseEvent* e) override { form_->BeamingPaintBoxMouseDown(e->position().toPoint().x()); }
  void mouseReleaseEvent(QMouseEvent* e) override { form_->BeamingPaintBoxMouseUp(e->position().toPoint().x()); }

 private:
  TMusPropForm* form_;
};

// Turns a denominator into its index in the value boxes, whose items are the powers of two from 1
// to 32. For 8 the loop passes 1, 2 and 4 and stops at item 3. A value of 0 or 1 gives item 0, a
// value between two powers gives the next higher one, and anything above 32 stays at item 5.
int32_t DenominatorItem(int32_t d) {
  int32_t item = 0;
  while (item < 5 && (1 << item) < d) ++item;
  return item;
}

// Upper input limit of the bar number fields. It does not depend on the song's length;
// BarSelectRange compares the entry with the real last bar and clamps it or offers to append bars.
constexpr int32_t kMaxBarSelect = 10000000;

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TMusPropForm::BuildBarPages() {
  // Creates the widgets of the four bar sheets, connects them to their change handlers and
  // registers the functions that fill them. The handlers each receive a control code, so one
  // method can serve a whole sheet. Widgets get a parent on creation, and Qt deletes them with it.
  QWidget* meter = Sheet("MeterSheet");
  PickUpBarCheck = new QCheckBox("Is pickup bar", meter);
  PickUpBarCheck->setObjectName("PickUpBarCheck");
  PickUpBarCheck->setGeometry(8, 6, 200, 20);
  // The clicked signal comes from user actions and not from setChecked or setCheckState, so
  // filling the sheet does not start an edit through this box.
  connect(PickUpBarCheck, &QCheckBox::clicked, this, [this] { SignatureChange(mcPickUpBarCheck); });
  auto* signature = new QGroupBox("Time Signature", meter);
  signature->setObjectName("GroupBox7");
  signature->setGeometry(8, 30, 190, 84);
  SignatureBeatNo = new TIntegerEdit(signature);
  SignatureBeatNo->setObjectName("SignatureBeatNo");
  // Zero passes the field's limit, but SignatureChange writes a count to the bars just when it is
  // above 0, so a zero or empty field leaves the numerator alone.
  SignatureBeatNo->setLolim(0);
  SignatureBeatNo->setHilim(16);
  SignatureBeatNo->setGeometry(10, 22, 50, 22);
  connect(SignatureBeatNo, &TIntegerEdit::Changed, this, [this] { SignatureChange(mcSignatureBeatNo); });
  SignatureBeatVal = new QComboBox(signature);
  SignatureBeatVal->setObjectName("SignatureBeatVal");
  SignatureBeatVal->setGeometry(70, 21, 60, 24);
  CutOrCommon = new QCheckBox("C", signature);
  CutOrCommon->setObjectName("CutOrCommon");
  CutOrCommon->setGeometry(10, 52, 170, 22);
  connect(CutOrCommon, &QCheckBox::clicked, this, [this] { SignatureChange(mcCutOrCommon); });
  Pickupgroup = new QGroupBox("Displayed Length", meter);
  Pickupgroup->setObjectName("Pickupgroup");
  Pickupgroup->setGeometry(206, 30, 190, 84);
  DisplayBeatNo = new TIntegerEdit(Pickupgroup);
  DisplayBeatNo->setObjectName("DisplayBeatNo");
  DisplayBeatNo->setLolim(0);
  DisplayBeatNo->setHilim(16);
  DisplayBeatNo->setGeometry(10, 22, 50, 22);
  connect(DisplayBeatNo, &TIntegerEdit::Changed, this, [this] { SignatureChange(mcDisplayBeatNo); });
  DisplayBeatVal = new QComboBox(Pickupgroup);
  DisplayBeatVal->setObjectName("DisplayBeatVal");
  DisplayBeatVal->setGeometry(70, 21, 60, 24);
  // The item order is part of the logic: item i must mean 1 << i, since DenominatorItem and the
  // reverse calculation in SignatureChange both rely on it. A new or moved item needs both
  // changed.
  for (QComboBox* c : {SignatureBeatVal, DisplayBeatVal})
    for (const char* v : {"1", "2", "4", "8", "16", "32"}) c->addItem(v);
  // The activated signal is sent for a choice by the user, not when the current item is set from
  // code.
  connect(SignatureBeatVal, &QComboBox::activated, this, [this](int) { SignatureChange(mcSignatureBeatVal); });
  connect(DisplayBeatVal, &QComboBox::activated, this, [this](int) { SignatureChange(mcDisplayBeatVal); });
  auto* beaming = new QGroupBox("Beaming", meter);
  beaming->setObjectName("GroupBox9");
  beaming->setGeometry(8, 118, 388, 72);
  BeamingPaintBox = new TBeamingBox(this, beaming);
  BeamingPaintBox->setGeometry(8, 18, 372, 48);

  QWidget* marker = Sheet("MarkerSheet");
  MarkerEnable = new QCheckBox("Rehearsal mark", marker);
  MarkerEnable->setObjectName("MarkerEnable");
  MarkerEnable->setGeometry(8, 6, 200, 20);
  auto* l40 = new QLabel("Name", marker);
  l40->setObjectName("Label40");
  l40->setGeometry(8, 34, 60, 18);
  MarkerName = new QLineEdit(marker);
  MarkerName->setObjectName("MarkerName");
  MarkerName->setGeometry(70, 32, 120, 22);
  auto* l41 = new QLabel("Text", marker);
  l41->setObjectName("Label41");
  l41->setGeometry(8, 62, 60, 18);
  MarkerText = new QLineEdit(marker);
  MarkerText->setObjectName("MarkerText");
  MarkerText->setGeometry(70, 60, 320, 22);
  Markerprint = new QCheckBox("Print marker", marker);
  Markerprint->setObjectName("Markerprint");
  Markerprint->setGeometry(8, 88, 180, 20);
  MarkerTextPrint = new QCheckBox("Print text", marker);
  MarkerTextPrint->setObjectName("MarkerTextPrint");
  MarkerTextPrint->setGeometry(200, 88, 180, 20);
  auto* offsets = new QGroupBox("Offset", marker);
  offsets->setObjectName("GroupBox8");
  offsets->setGeometry(8, 112, 388, 52);
  auto* l45 = new QLabel("Vertical", offsets);
  l45->setObjectName("Label45");
  l45->setGeometry(8, 22, 60, 18);
  MarkerOffsetVertical = new TIntegerEdit(offsets);
  MarkerOffsetVertical->setObjectName("MarkerOffsetVertical");
  MarkerOffsetVertical->setGeometry(70, 20, 60, 22);
  auto* l49 = new QLabel("Horizontal", offsets);
  l49->setObjectName("Label49");
  l49->setGeometry(150, 22, 70, 18);
  MarkerOffsetHoriz = new TIntegerEdit(offsets);
  MarkerOffsetHoriz->setObjectName("MarkerOffsetHoriz");
  MarkerOffsetHoriz->setGeometry(222, 20, 60, 22);
  for (TIntegerEdit* e : {MarkerOffsetVertical, MarkerOffsetHoriz}) {
    e->setLolim(-1000);
    e->setHilim(1000);
  }
  connect(MarkerEnable, &QCheckBox::clicked, this, [this] { MarkerItemChange(mkEnable); });
  // textEdited is sent for typing and not for setText, so filling the name field cannot create a
  // rehearsal mark by way of MarkerItemChange.
  connect(MarkerName, &QLineEdit::textEdited, this, [this] { MarkerItemChange(mkName); });
  connect(MarkerText, &QLineEdit::textEdited, this, [this] { MarkerItemChange(mkText); });
  connect(Markerprint, &QCheckBox::clicked, this, [this] { MarkerItemChange(mkPrint); });
  connect(MarkerTextPrint, &QCheckBox::clicked, this, [this] { MarkerItemChange(mkTextPrint); });
  connect(MarkerOffsetVertical, &TIntegerEdit::Changed, this, [this] { MarkerItemChange(mkOffsetVertical); });
  connect(MarkerOffsetHoriz, &TIntegerEdit::Changed, this, [this] { MarkerItemChange(mkOffsetHoriz); });

  QWidget* special = Sheet("SpecialSheet");
  IsLastDisplayBarBox = new QCheckBox("Last display bar", special);
  IsLastDisplayBarBox->setObjectName("IsLastDisplayBar");
  IsLastDisplayBarBox->setGeometry(8, 8, 300, 20);
  connect(IsLastDisplayBarBox, &QCheckBox::clicked, this, [this] { BarSpecialSheetChange(); });

  QWidget* posOffs = Sheet("PosOffsSheet");
  // Three rows: beat numbers, then the two kinds of offset. The single column is a start value;
  // FillPosOffsSheet sets the real count from the bar's numerator.
  PosOffsGrid = new QTableWidget(3, 1, posOffs);
  PosOffsGrid->setObjectName("PosOffsGrid");
  PosOffsGrid->setGeometry(8, 8, 396, 100);
  PosOffsGrid->horizontalHeader()->hide();
  PosOffsGrid->verticalHeader()->hide();
  PosOffsGrid->horizontalHeader()->setDefaultSectionSize(28);
  PosOffsGrid->verticalHeader()->setDefaultSectionSize(24);
  // itemChanged also fires when code changes a cell, so the Updating flag has to be set around
  // program changes, or filling the grid would write back to the bar and push undo steps.
  connect(PosOffsGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!Updating) PosOffsGridSetEditText(item->column(), item->row(), item->text());
  });
  PosOffsReset = new QPushButton("Reset", posOffs);
  PosOffsReset->setObjectName("PosOffsReset");
  PosOffsReset->setGeometry(8, 114, 90, 26);
  connect(PosOffsReset, &QPushButton::clicked, this, [this] { PosOffsResetClick(); });

  // The bar select box.
  for (TIntegerEdit* e : {BarSelectFrom, BarSelectTo}) {
    // Bar numbers in these fields start at 1, while BarSelectRange works with indices from 0 and
    // converts on the way in and out.
    e->setLolim(1);
    e->setHilim(kMaxBarSelect);
  }
  // The number passed tells BarSelectRange what triggered it: 0 the first bar, 1 the last bar, 2
  // the button to the end of the song, 3 the button to the next change. editingFinished comes on
  // Enter or loss of focus, so half-typed numbers do not change the selection.
  connect(BarSelectFrom, &QLineEdit::editingFinished, this, [this] { BarSelectRange(0); });
  connect(BarSelectTo, &QLineEdit::editingFinished, this, [this] { BarSelectRange(1); });
  connect(barSelectToEnd_, &QPushButton::clicked, this, [this] { BarSelectRange(2); });
  connect(barSelectToChange_, &QPushButton::clicked, this, [this] { BarSelectRange(3); });

  SetFillStep(meter, [this] { FillMeterSheet(); });
  SetFillStep(marker, [this] { FillMarkerSheet(); });
  SetFillStep(special, [this] { FillSpecialSheet(); });
  SetFillStep(posOffs, [this] { FillPosOffsSheet(); });
}

// Collects the bars of the selection in list order, skipping entries of other kinds and entries
// without a bar. The result is empty when the objects are no longer alive, so callers test for
// empty before using front(). The pointers belong to the song and are fetched anew in each handler
// rather than stored.
std::vector<barheadtyp*> TMusPropForm::SelectedBars() const {
  std::vector<barheadtyp*> bars;
  if (!ObjectsAlive()) return bars;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind == 16 && e.Bar) bars.push_back(e.Bar);
  }
  return bars;
}

// ---------------------------------------------------------------------------
// Meter sheet

void TMusPropForm::FillMeterSheet() {
  // The sheet shows the first bar's values, and each value is compared over the whole selection to
  // find out whether it must appear as mixed.
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (bars.empty()) return;
  const barheadtyp* first = bars.front();
  bool shownNoMixed = false, shownValMixed = false, realNoMixed = false, realValMixed = false, symbolMixed = false;
  int32_t pickups = 0;
  beamingPenGrey_ = false;
  for (const barheadtyp* b : bars) {
    shownNoMixed = shownNoMixed || b->ShownNumerator != first->ShownNumerator;
    shownValMixed = shownValMixed || b->ShownDenominator != first->ShownDenominator;
    realNoMixed = realNoMixed || b->Numerator != first->Numerator;
    realValMixed = realValMixed || b->Denominator != first->Denominator;
    symbolMixed = symbolMixed || BarShowsMeterSymbol(b) != BarShowsMeterSymbol(first);
    pickups += BarIsPickup(b) ? 1 : 0;
    // One bar with a different grouping is enough to turn the picture grey, as the groups drawn
    // are then those of the first bar and not shared by the selection.
    beamingPenGrey_ = beamingPenGrey_ || !SameBeatGrouping(b, first->BeatGroups.data());
  }
  SetEditText(SignatureBeatNo, QString::number(first->ShownNumerator), shownNoMixed);
  SetComboItem(SignatureBeatVal, DenominatorItem(first->ShownDenominator), shownValMixed);
  SetEditText(DisplayBeatNo, QString::number(first->Numerator), realNoMixed);
  SetComboItem(DisplayBeatVal, DenominatorItem(first->Denominator), realValMixed);
  // The symbol choice is offered for a uniform 4/4 or 2/2. Should one selected bar differ in the
  // shown signature, the box is hidden for the whole selection.
  const bool common = !shownNoMixed && !shownValMixed &&
                      ((first->ShownNumerator == 4 && first->ShownDenominator == 4) ||
                       (first->ShownNumerator == 2 && first->ShownDenominator == 2));
  CutOrCommon->setVisible(common);
  SetCheckBox(CutOrCommon, BarShowsMeterSymbol(first), symbolMixed);
  // With 2 pickup bars among 3 selected, some is true and all is false, which gives the partly
  // checked state. That state still shows the length group below, as it is not Unchecked.
  const bool some = pickups > 0, all = pickups == static_cast<int32_t>(bars.size());
  SetCheckBox(PickUpBarCheck, all, some && !all);
  Pickupgroup->setVisible(PickUpBarCheck->checkState() != Qt::Unchecked);
  // The picture and the mouse handlers work on this copy, so the groups can be rearranged before
  // they are written to the bars in BeamingPaintBoxMouseUp.
  std::copy(first->BeatGroups.begin(), first->BeatGroups.end(), beatGroupsEdit_.begin());
  BeamingPaintBox->update();
}

// Applies one changed control of the meter sheet to every selected bar. ShownNumerator and
// ShownDenominator hold the time signature, Numerator and Denominator the bar's own length; for a
// bar that is not a pickup the two are changed together. The undo step is pushed before the first
// bar is touched, so it holds the old values.
void TMusPropForm::SignatureChange(int32_t control) {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (!song || bars.empty()) return;
  // Checking the box changes no bar and pushes no undo step; it just opens the length fields for
  // input.
  if (control == mcPickUpBarCheck && PickUpBarCheck->checkState() != Qt::Unchecked) {
    // The bar becomes a pickup bar once its length is changed.
    PickUpBarCheck->setTristate(false);
    PickUpBarCheck->setCheckState(Qt::Checked);
    ShowObjectProperties(PageControl(TPropPages::Bar));
    // This comes after ShowObjectProperties on purpose: filling the sheet hides the group as long
    // as none of the selected bars counts as a pickup, and the user could not enter the length.
    Pickupgroup->setVisible(true);
    return;
  }
  // The undo range covers the whole extent from the first to the last selected bar, as the loop
  // below may change any of them.
  TBarRange extent;
  objects_->GetExtent(extent);
  UndoStack().PushUndo(LangText(68), song, 0, extent.StartBar, extent.EndBar);
  // Text that is no number, such as an empty field, gives 0, which the cases below take as no
  // entry.
  auto numberOf = [](TIntegerEdit* e) { return e->text().trimmed().toInt(); };
  // The reverse of DenominatorItem: item 3 gives 1 << 3 = 8. With no item chosen the index is -1,
  // and the clamp makes it 0, so the shift count is never negative.
  auto denominatorOf = [](QComboBox* c) { return 1 << std::clamp(c->currentIndex(), 0, 5); };
  for (barheadtyp* b : bars) {
    // Read before the switch changes the fields, so the decision rests on the bar as it was before
    // this edit.
    const bool pickup = BarIsPickup(b);
    switch (control) {
      case mcSignatureBeatNo:
        if (const int32_t n = numberOf(SignatureBeatNo); n > 0) {
          b->ShownNumerator = static_cast<uint8_t>(n);
          // A pickup bar keeps its own shorter or longer length when the signature changes; other
          // bars follow it.
          if (!pickup) b->Numerator = static_cast<uint8_t>(n);
        }
        break;
      case mcSignatureBeatVal: {
        const int32_t d = denominatorOf(SignatureBeatVal);
        if (!pickup) {
          // The factor needs the old denominator, so the rescaling must come before the
          // assignment. Going from 4 to 8 gives 8 / 4 = 2.0. A denominator of 0 would make the
          // division meaningless and is skipped.
          if (b->Denominator) RescaleNoteValueCodes(b, static_cast<double>(d) / b->Denominator);
          b->Denominator = static_cast<uint8_t>(d);
        }
        b->ShownDenominator = static_cast<uint8_t>(d);
        break;
      }
      case mcCutOrCommon:
        b->MeterAsSymbol = CutOrCommon->isChecked() ? 1 : 0;
        break;
      case mcDisplayBeatNo:
        if (const int32_t n = numberOf(DisplayBeatNo); n > 0) b->Numerator = static_cast<uint8_t>(n);
        break;
      case mcDisplayBeatVal: {
        const int32_t d = denominatorOf(DisplayBeatVal);
        // Same order as for the signature: rescale with the old denominator first, then store the
        // new one. ShownDenominator stays, so the printed signature does not follow the length.
        if (b->Denominator) RescaleNoteValueCodes(b, static_cast<double>(d) / b->Denominator);
        b->Denominator = static_cast<uint8_t>(d);
        break;
      }
      // Reached just when the box has been unchecked, since the other states returned above. The
      // bar's length is set equal to its shown signature again.
      case mcPickUpBarCheck:
        b->Numerator = b->ShownNumerator;
        b->Denominator = b->ShownDenominator;
        break;
      default: break;
    }
  }
  // The symbol flag affects no other control of the sheet, so the page is refreshed for the
  // remaining controls only.
  if (control != mcCutOrCommon) ShowObjectProperties(PageControl(TPropPages::Bar));
  song->RecalcTiming();
  song->NotifyChanged(TBigSet(1), 3, 624);
}

// ---------------------------------------------------------------------------
// The beaming picture

int32_t TMusPropForm::TBeamingGeometry::SlotX(int32_t i) const {
  // The offset of one slot leaves a margin at the left, so slot 0 is not drawn on the edge of the
  // picture.
  return static_cast<int32_t>(std::lround((i + 1) * SlotWidth));
}

// Works out the picture's layout from the first selected bar. Painting and mouse handling both use
// it, so a click is measured against the stems as drawn. Without a selection it assumes 4/4.
TMusPropForm::TBeamingGeometry TMusPropForm::BeamingGeometry() const {
  TBeamingGeometry g;
  g.Y1 = BeamingPaintBox->height() / 3;
  g.Y2 = 2 * g.Y1;
  const std::vector<barheadtyp*> bars = SelectedBars();
  const int32_t den = bars.empty() ? 4 : std::max<int32_t>(bars.front()->Denominator, 1);
  const int32_t num = bars.empty() ? 4 : bars.front()->Numerator;
  // Slots are eighth notes, but at least one per beat: a denominator of 4 gives 2 slots, 8 gives
  // 1, and 16 also gives 1 because 8 / 16 is 0 in integers. The denominator is at least 1 here, so
  // the division is defined.
  g.SlotsPerBeat = std::max(8 / den, 1);
  // The added 1 spreads a margin over both ends and keeps the divisor above 0. In 4/4 with a width
  // of 372 the slot width is 372 / 9, about 41.3, so the stems run from x = 41 to x = 331.
  g.SlotWidth = static_cast<double>(BeamingPaintBox->width()) / (g.SlotsPerBeat * num + 1);
  return g;
}

// Draws a stem for each slot and a beam over each group. The groups come from beatGroupsEdit_, the
// bar length from the first selected bar.
void TMusPropForm::BeamingPaintBoxPaint(QPainter& painter) {
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (bars.empty() || Kind != 16) return;
  const TBeamingGeometry g = BeamingGeometry();
  painter.setPen(beamingPenGrey_ ? MixedColor() : QColor(Qt::black));
  const int32_t s = g.SlotsPerBeat;
  const int32_t a = bars.front()->Numerator * s;
  int32_t beats = 0;
  for (uint8_t group : beatGroupsEdit_) {
    // A zero marks the end of the group list; beats beyond the listed groups are not drawn.
    if (group == 0) break;
    const int32_t e = beats * s;
    // A group that runs over the bar's end is cut there. With groups of 3 and 3 in 4/4 the second
    // one starts at slot 6 and would end at 12, but stops at 8, so it has two stems.
    const int32_t d = std::min(e + group * s, a);
    for (int32_t i = e; i < d; ++i) painter.drawLine(g.SlotX(i), g.Y1, g.SlotX(i), g.Y2);
    // A group with a single stem has no second stem to beam to, so it gets a short line of 5
    // pixels instead.
    if (d - e > 1)
      painter.drawLine(g.SlotX(e), g.Y1, g.SlotX(d - 1), g.Y1);
    else
      painter.drawLine(g.SlotX(e), g.Y1, g.SlotX(e) + 5, g.Y1);
    beats += group;
    if (d >= a) break;
  }
}

// Just remembers where the drag starts; the grouping is done on release, when both ends are known.
void TMusPropForm::BeamingPaintBoxMouseDown(int32_t x) { beamingPressX_ = x; }

// Joins the beats the mouse was dragged over into one group and copies the resulting grouping to
// every selected bar, even where the bars were grouped differently before.
void TMusPropForm::BeamingPaintBoxMouseUp(int32_t x) {
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (Updating || !Common || bars.empty()) return;
  int32_t x1 = beamingPressX_, x2 = x;
  // Sorting the two ends makes a drag from right to left work like one from left to right.
  if (x2 < x1) std::swap(x1, x2);
  const TBeamingGeometry g = BeamingGeometry();
  const int32_t num = bars.front()->Numerator;
  const int32_t a = num * g.SlotsPerBeat;
  // Finds the first stem at or to the right of px, or returns a, one past the last slot, when px
  // lies beyond the last stem.
  auto slotAt = [&](int32_t px) {
    int32_t i = 0;
    while (i < a && g.SlotX(i) < px) ++i;
    return i;
  };
  const int32_t i = slotAt(x1), j = slotAt(x2);
  // A drag that starts to the right of the last stem covers no beat. The test also ends the method
  // for a numerator of 0.
  if (i / g.SlotsPerBeat >= num) return;
  // The end uses j - 1, the last stem left of the release point. In 4/4 with a width of 372, a
  // drag from x = 10 to x = 150 gives i = 0 and j = 3, so beats 1 + 0 / 2 = 1 to 1 + 2 / 2 = 2 are
  // joined.
  SetBeatGroupRange(i / g.SlotsPerBeat + 1, std::max(j - 1, 0) / g.SlotsPerBeat + 1);
  for (barheadtyp* b : bars) std::copy(beatGroupsEdit_.begin(), beatGroupsEdit_.end(), b->BeatGroups.begin());
  ShowObjectProperties(PageControl(TPropPages::Bar));
  if (Museq_D* song = Song()) song->NotifyChanged(TBigSet(1), 1, 16);
}

// Makes the beats from..to, counted from 1 and both included, one group in beatGroupsEdit_, and
// splits the groups they are taken from. It works in two passes: each beat gets a group label,
// then runs of equal labels are counted back into group lengths. The bars themselves are not
// changed here.
void TMusPropForm::SetBeatGroupRange(int32_t from, int32_t to) {
  const std::vector<barheadtyp*> bars = SelectedBars();
  // The cap at kBeatSlots keeps the second pass within the array, since there can be no more
  // groups than beats.
  const int32_t num = bars.empty() ? 0 : std::min<int32_t>(bars.front()->Numerator, kBeatSlots);
  if (num <= 0) return;
  // Label every beat with its group; beats past the groups each their own.
  std::vector<int32_t> labels(static_cast<size_t>(num));
  int32_t beat = 0, label = 0;
  for (uint8_t group : beatGroupsEdit_) {
    if (group == 0) break;
    for (int32_t k = 0; k < group && beat < num; ++k) labels[static_cast<size_t>(beat++)] = label;
    ++label;
  }
  while (beat < num) labels[static_cast<size_t>(beat++)] = label++;
  // The label used here has not been given to any beat yet, so the range cannot merge with a
  // neighbour. Groups 2, 2 give labels 0 0 1 1; joining beats 2 to 3 gives 0 2 2 1 and so the
  // groups 1, 2, 1.
  for (int32_t b = std::max(from, 1); b <= std::min(to, num); ++b) labels[static_cast<size_t>(b - 1)] = label;
  // Clearing first leaves zeros behind the new groups, and these zeros mark the end of the list
  // for the loops that read it.
  beatGroupsEdit_.fill(0);
  size_t g = 0;
  for (int32_t b = 0; b < num; ++b) {
    // Comparing with the neighbour and not with the label's value matters when a range is cut from
    // the middle of a group: 0 1 1 0 becomes 1, 2, 1, although both ends carry the same label.
    if (b > 0 && labels[static_cast<size_t>(b)] != labels[static_cast<size_t>(b - 1)]) ++g;
    ++beatGroupsEdit_[g];
  }
}

// ---------------------------------------------------------------------------
// Marker sheet

void TMusPropForm::FillMarkerSheet() {
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (bars.empty()) return;
  const TRehearsalMark* mark = bars.front()->RehearsalMark.get();
  MarkerEnable->setChecked(mark != nullptr);
  // The name field is left out because it works without a mark too: typing a name there creates
  // one in MarkerItemChange.
  for (QWidget* w : std::initializer_list<QWidget*>{Markerprint, MarkerTextPrint, MarkerText}) w->setEnabled(mark);
  if (mark) {
    SetCheckBox(Markerprint, mark->MarkFlags[0] != 0, false);
    SetCheckBox(MarkerTextPrint, mark->MarkFlags[1] != 0, false);
    SetEditText(MarkerName, Q(mark->MarkText), false);
    SetEditText(MarkerText, Q(mark->MarkSubText), false);
  } else {
    // Without a mark the boxes appear as mixed instead of unchecked, since there is no setting to
    // show.
    SetCheckBox(Markerprint, false, true);
    SetCheckBox(MarkerTextPrint, false, true);
    SetEditText(MarkerName, QString(), false);
    SetEditText(MarkerText, QString(), false);
  }
  RefreshMarkerOffsets();
}

// Shows the mark's offset for the first staff's part in the first system, the same part that
// MarkerItemChange writes to. The fields stay empty when there is no mark or no laid-out system to
// take the part from.
void TMusPropForm::RefreshMarkerOffsets() {
  const std::vector<barheadtyp*> bars = SelectedBars();
  Museq_D* song = Song();
  if (bars.empty() || !song) return;
  // The old value is restored at the end instead of false, because this method also runs from
  // within a fill that may have set Updating itself.
  const bool saved = Updating;
  Updating = true;
  const TRehearsalMark* mark = bars.front()->RehearsalMark.get();
  MarkerOffsetVertical->setEnabled(mark);
  MarkerOffsetHoriz->setEnabled(mark);
  if (mark && song->PageDescr.Count() > 0 && song->PageDescr.System(0)->Count() > 0) {
    int32_t dx = 0, dy = 0;
    RehearsalMarkGetOffset(*mark, song->PageDescr.System(0)->PartStaff(0)->PartNumber, dx, dy);
    MarkerOffsetHoriz->SetText(QString::number(dx));
    MarkerOffsetVertical->SetText(QString::number(dy));
  } else {
    MarkerOffsetHoriz->SetText(QString());
    MarkerOffsetVertical->SetText(QString());
  }
  Updating = saved;
}

// Edits the rehearsal mark of the first selected bar; other selected bars are not touched. The
// undo step covers that single bar and is pushed before the change.
void TMusPropForm::MarkerItemChange(int32_t control) {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (!song || bars.empty()) return;
  barheadtyp* bar = bars.front();
  const int32_t index = song->BarIndex(bar);
  UndoStack().PushUndo(LangText(221), song, 0, index, index);
  bool createdOrRemoved = false;
  // Assigning the new mark to the bar's unique_ptr makes the bar its owner. The local pointer mark
  // below keeps its earlier value, so code after newMark has to go through bar->RehearsalMark.
  auto newMark = [&](const std::string& name) {
    bar->RehearsalMark = std::make_unique<TRehearsalMark>();
    bar->RehearsalMark->Init(1, 0, name, "");
    createdOrRemoved = true;
  };
  TRehearsalMark* mark = bar->RehearsalMark.get();
  switch (control) {
    case mkEnable:
      if (MarkerEnable->isChecked()) {
        if (!mark) newMark(LangText(75));
      } else if (mark) {
        // Done must run while the mark still exists. After the reset the local pointer dangles and
        // must not be used again.
        mark->Done();
        bar->RehearsalMark.reset();
        createdOrRemoved = true;
      }
      ShowObjectProperties(PageControl(TPropPages::Bar));
      break;
    case mkName:
      if (mark) {
        mark->MarkText = MarkerName->text().toStdString();
      } else {
        // The first typed character in an empty name field creates the mark with that text; the
        // page is then refreshed so that the other fields become available. Later typing takes the
        // branch above and needs no refresh.
        newMark(MarkerName->text().toStdString());
        ShowObjectProperties(PageControl(TPropPages::Bar));
      }
      break;
    case mkText:
      if (mark) mark->MarkSubText = MarkerText->text().toStdString();
      break;
    case mkPrint:
      if (mark) mark->MarkFlags[0] = Markerprint->isChecked() ? 1 : 0;
      break;
    case mkTextPrint:
      if (mark) mark->MarkFlags[1] = MarkerTextPrint->isChecked() ? 1 : 0;
      break;
    case mkOffsetVertical:
    case mkOffsetHoriz:
      if (mark && song->PageDescr.Count() > 0 && song->PageDescr.System(0)->Count() > 0) {
        const int32_t part = song->PageDescr.System(0)->PartStaff(0)->PartNumber;
        int32_t dx = 0, dy = 0;
        // Both offsets are stored by one call, so the present pair is read first and one half
        // replaced. Otherwise editing the vertical value would lose the horizontal one.
        RehearsalMarkGetOffset(*mark, part, dx, dy);
        if (control == mkOffsetVertical)
          dy = MarkerOffsetVertical->value();
        else
          dx = MarkerOffsetHoriz->value();
        RehearsalMarkSetOffset(*mark, part, dx, dy);
      }
      break;
    default: break;
  }
  // Adding or removing a mark discards the layout from the first bar on in this view mode; changes
  // to an existing mark do not.
  if (createdOrRemoved && song->PageDescr.ViewMode == 2) song->InvalidateLayout(0);
  song->NotifyChanged(TBigSet(1), 5, 48);
}

// ---------------------------------------------------------------------------
// Special sheet

void TMusPropForm::FillSpecialSheet() {
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (!bars.empty()) IsLastDisplayBarBox->setChecked(bars.front()->IsLastDisplayBar != 0);
}

// Sets the flag on the first selected bar and invalidates the layout from that bar's index. The
// undo step comes first so it records the old flag.
void TMusPropForm::BarSpecialSheetChange() {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (!song || bars.empty()) return;
  const int32_t index = song->BarIndex(bars.front());
  UndoStack().PushUndo(LangText(221), song, 0, index, index);
  bars.front()->IsLastDisplayBar = IsLastDisplayBarBox->isChecked() ? 1 : 0;
  song->InvalidateLayout(index);
  song->NotifyChanged(TBigSet(1), 1, 256);
}

// ---------------------------------------------------------------------------
// Position offsets grid

QString TMusPropForm::PosOffsCellText(int32_t column, int32_t row) const {
  // Maps a grid cell to its text. Column 0 holds the labels, and each beat takes two columns:
  // column 5 gives beat index (5 - 1) / 2 = 2 and half 0, which is the first half of beat 3. Cells
  // outside the grid or the stored beats give an empty text.
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (Kind != 16 || bars.empty() || column < 0 || row < 0 || row > 2) return {};
  // The beat number stands above the first of its two columns, so the header reads 1, blank, 2,
  // blank and so on.
  if (row == 0) return column > 0 && (column - 1) % 2 == 0 ? QString::number((column - 1) / 2 + 1) : QString();
  if (column == 0) return Q(LangText(row == 1 ? 227 : 228));
  const size_t beat = static_cast<size_t>((column - 1) / 2), half = static_cast<size_t>((column - 1) % 2);
  if (beat >= static_cast<size_t>(kBeatSlots)) return {};
  const auto& values = row == 1 ? bars.front()->BeatExpandOffsets : bars.front()->BeatDisplayOffsets;
  return QString::number(values[beat][half]);
}

void TMusPropForm::FillPosOffsSheet() {
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (bars.empty()) return;
  const bool saved = Updating;
  Updating = true;
  // Two columns per beat and one for labels, so a bar of 4 beats has 9. The cap keeps longer bars
  // within the stored offsets.
  const int32_t columns = std::min<int32_t>(bars.front()->Numerator, kBeatSlots) * 2 + 1;
  PosOffsGrid->setColumnCount(columns);
  PosOffsGrid->setColumnWidth(0, 90);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      auto* item = new QTableWidgetItem(PosOffsCellText(c, r));
      const bool label = r == 0 || c == 0;
      item->setTextAlignment((label ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
      // Headings must not be editable, as they have no value in the bar to write to.
      if (label) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      // The table takes ownership of the item and deletes the one it replaces, so pointers to
      // cells must not be kept across a fill.
      PosOffsGrid->setItem(r, c, item);
    }
  Updating = saved;
}

// Stores an edited cell in the first selected bar. Row 1 belongs to BeatExpandOffsets, row 2 to
// BeatDisplayOffsets, with the same column arithmetic as PosOffsCellText; a change to one must be
// made in both.
void TMusPropForm::PosOffsGridSetEditText(int32_t column, int32_t row, const QString& text) {
  if (Updating || !Common || Kind != 16 || row < 1 || row > 2 || column < 1) return;
  Museq_D* song = Song();
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (!song || bars.empty()) return;
  const size_t beat = static_cast<size_t>((column - 1) / 2), half = static_cast<size_t>((column - 1) % 2);
  if (beat >= static_cast<size_t>(kBeatSlots)) return;
  bool ok = false;
  const int64_t n = text.trimmed().toLongLong(&ok);
  // Text that is not a whole number, including an empty cell, changes nothing; the refresh is
  // there to bring back the stored value.
  if (!ok) {
    ShowObjectProperties(PageControl(TPropPages::Bar));
    return;
  }
  // Clamping is done in 64 bits before the cast, since casting first would wrap: 300 becomes 127
  // here, not 44.
  const int8_t value = static_cast<int8_t>(std::clamp<int64_t>(n, -127, 127));
  const int32_t index = song->BarIndex(bars.front());
  UndoStack().PushUndo(LangText(229), song, 0, index, index);
  auto& values = row == 1 ? bars.front()->BeatExpandOffsets : bars.front()->BeatDisplayOffsets;
  values[beat][half] = value;
  // The cell shows the value stored.
  if (QTableWidgetItem* item = PosOffsGrid->item(row, column); item && item->text() != QString::number(value)) {
    const bool saved = Updating;
    // Without the flag, setText would fire itemChanged and lead back into this method for the same
    // edit.
    Updating = true;
    item->setText(QString::number(value));
    Updating = saved;
  }
  song->NotifyChanged(TBigSet(1), 1, 16);
}

// Clears both kinds of offset for all stored beats of the first selected bar, including beats
// beyond its numerator that the grid does not show.
void TMusPropForm::PosOffsResetClick() {
  if (Updating || !Common) return;
  Museq_D* song = Song();
  const std::vector<barheadtyp*> bars = SelectedBars();
  if (!song || bars.empty()) return;
  const int32_t index = song->BarIndex(bars.front());
  UndoStack().PushUndo(LangText(229), song, 0, index, index);
  for (auto& pair : bars.front()->BeatExpandOffsets) pair.fill(0);
  for (auto& pair : bars.front()->BeatDisplayOffsets) pair.fill(0);
  song->NotifyChanged(TBigSet(1), 1, 16);
  ShowObjectProperties(PageControl(TPropPages::Bar));
}

// ---------------------------------------------------------------------------
// The bar select box

void TMusPropForm::BarSelectRange(int32_t source) {
  // Rebuilds the selection from the bar fields, for bars (kind 16) or for the keys of one part
  // (kind 13). The range is read, the song lengthened if the user agrees, the range clamped, and
  // then the object list is filled again with the same kind.
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song || !song->Head || (Kind != 13 && Kind != 16)) return;
  const int32_t kind = Kind;
  // Kind and part are taken before Clear, because the part can be found only in the old list
  // entries and is needed for the new ones.
  const int32_t part = objects_->Count() > 0 ? objects_->Item(0).Part : 0;
  objects_->Clear();
  int32_t last = song->BarIndex(song->Tail);
  int32_t from = BarSelectFrom->value() - 1;
  int32_t to = BarSelectTo->value() - 1;
  // With 8 bars, last is 7. An entry of 12 gives index 11, and the question names 8 and 12. If the
  // user agrees, bars are appended until last is 11; if not, the clamp below cuts the range back
  // to bar 8.
  if (std::max(from, to) > last) {
    const std::string text = FormatLangText(LangText(73) + LangText(74), {last + 1, std::max(from, to) + 1});
    if (Prompts().YesNo(this, text, "Quorvelle", kPromptIconQuestion)) {
      // Appending stops at the song's bar limit.
      barheadtyp* bar = song->Tail;
      while (last < std::max(from, to) && song->NextBarExtend(bar)) ++last;
      song->RecalcTiming();
      song->NotifyChanged(TBigSet(1), 3, 512);
    }
  }
  from = std::clamp(from, 0, last);
  to = std::min(to, last);
  // When the first bar is moved past the last one, the last follows, so the range holds at least
  // one bar.
  if (source == 0) to = std::max(to, from);
  if (source == 2) to = last;
  // Extends the range from the first bar up to the one before the next change, ignoring the number
  // in the second field. Starting at bar 5 with a change at bar 9, the range ends at bar 8. With
  // no change ahead it ends at the last bar.
  if (source == 3) {
    barheadtyp* bar = song->BarByIndex(from);
    int32_t index = from;
    auto same = [&](const barheadtyp* a, const barheadtyp* b) {
      if (kind == 16)
        return a->Numerator == b->Numerator && a->Denominator == b->Denominator &&
               a->ShownNumerator == b->ShownNumerator && a->ShownDenominator == b->ShownDenominator;
      // A bar without key data counts as key 0, so it matches a neighbour whose key for this part
      // is 0.
      const int32_t ka = a->Keys ? KeyOfPart(*a->Keys, part) : 0;
      const int32_t kb = b->Keys ? KeyOfPart(*b->Keys, part) : 0;
      return ka == kb;
    };
    while (bar && bar->Next && same(bar->Next, bar)) {
      bar = bar->Next;
      ++index;
    }
    to = index;
  }
  {
    // The fields now show the clamped numbers. Updating stops these program changes from being
    // taken as new input.
    const bool saved = Updating;
    Updating = true;
    if (BarSelectFrom->value() != from + 1) BarSelectFrom->setValue(from + 1);
    if (BarSelectTo->value() != to + 1) BarSelectTo->setValue(to + 1);
    Updating = saved;
  }
  // Stored before the loop below, which counts from upwards and would leave a wrong first bar
  // behind.
  barSelectFrom_ = from + 1;
  barSelectTo_ = to + 1;
  if (to >= from)
    for (barheadtyp* bar = song->BarByIndex(from); bar && from <= to; bar = bar->Next, ++from)
      objects_->AddObject(static_cast<uint8_t>(kind), bar, kind == 13 ? part : 0, nullptr);
  ShowObjectProperties(PageControl(kind == 16 ? TPropPages::Bar : TPropPages::Part));
}

}  // namespace quor
