// The Sound and Transcription sheets of the note page: pitch, velocity and
// the sounding start, end and length of the selected tones; their grid,
// the offsets between notation and sound, and forcing the notation onto a
// grid while the sound stays where it is.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "notation/MusObjProp.h"
#include "notation/MusObjPropNote.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PassColl.h"
#include "song/UndoStack.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Reads one colon-separated field; empty reads as Default.
bool ReadField(std::string_view text, int32_t fallback, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Blanks at both ends are gone by now, so a field of nothing but spaces takes the fallback too.
  if (text.empty()) {
    value = fallback;
    return true;
  }
  // Only digits pass, so a sign makes the field fail. The limit is tested after each digit: v is
  // at most 2147483647 before the next step, and ten times that plus 9 still fits in 64 bits. On
  // failure value is left as the caller had it.
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

QTabWidget* NotePage(const TMusPropForm* f) { return f->PageControl(TPropPages::MidiNote); }

struct TTone {
  barheadtyp* Bar;
  TNoteRec* First;
  int32_t Part;
};

// Replaces Base in the widget's own palette and leaves its other roles alone. The transcription
// sheet tints its edits this way and puts the ordinary colour back later.
void SetBackground(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, c);
  w->setPalette(p);
}

// Both colours are read from the application's palette. The widget's own would not do, since
// SetBackground may already have replaced its Base.
QColor WindowColour(const QWidget* w) { return QApplication::palette(w).color(QPalette::Base); }
QColor ButtonFace(const QWidget* w) { return QApplication::palette(w).color(QPalette::Button); }

}  // namespace

// Splits at the colons first, then reads the fields; those not typed stay empty and take 1, 1 and
// 0. So "5" gives 5, 1, 0 and "5::30" gives 5, 1, 30. Ranges are left to the caller: "0" succeeds
// with bar 0. When a later field fails, the earlier outputs have already been written.
bool ParseBarBeatTick(const std::string& text, int32_t& bar, int32_t& beat, int32_t& tick) {
  std::string_view rest(text);
  std::string_view fields[3];
  int n = 0;
  for (;;) {
    const size_t colon = rest.find(':');
    // Only a third colon brings the loop here with n at 3. Testing before the store keeps the
    // index inside fields and turns "1:2:3:4" down.
    if (n == 3) return false;
    fields[n++] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return ReadField(fields[0], 1, bar) && ReadField(fields[1], 1, beat) && ReadField(fields[2], 0, tick);
}

// Bar and beat count from 1 and the tick from 0, which is the form ParseBarBeatTick reads back.
std::string BarBeatTickText(const Museq_A& song, int64_t absTick) {
  if (!song.Head) return "1:1:0";
  // Walk from the bar index of the song's bars; past the end the last bar's
  // meter goes on.
  barheadtyp* bar = song.Head;
  int64_t index = 0;
  while (bar->Next && bar->Next->StartTick <= absTick) {
    bar = bar->Next;
    ++index;
  }
  int64_t inBar = absTick - bar->StartTick;
  // Bar and beat lengths are both held to at least 1 because they serve as divisors below.
  const int32_t length = std::max(BarLengthTicks(bar), 1);
  // True past the end of the last bar. With two bars of 960 ticks, tick 3000 lies 2040 into the
  // second; 2040 / 960 adds 2 to index 1 and leaves 120. With beats of 240 ticks the text is then
  // "4:1:120".
  if (inBar >= length) {
    index += inBar / length;
    inBar %= length;
  }
  // A tick before the first bar's start reads as the start of bar 1.
  if (inBar < 0) inBar = 0;
  const int32_t beat = std::max(BeatLengthTicks(bar), 1);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d:%d:%d", static_cast<int>(index + 1), static_cast<int>(inBar / beat + 1),
                static_cast<int>(inBar % beat));
  return buf;
}

// ---------------------------------------------------------------------------
// Building

void TMusPropForm::BuildNoteSheets() {
  // Set here as a replaceable callback; the places that beep test it for empty before the call.
  Beep = [] { QApplication::beep(); };
  // Sound.
  QWidget* sound = Sheet("NoteSoundSheet");
  auto* pitchLabel = new QLabel("Pitch", sound);
  pitchLabel->setObjectName("Label6");
  pitchLabel->setGeometry(8, 10, 60, 18);
  PitchItem = new QLineEdit(sound);
  PitchItem->setObjectName("PitchItem");
  PitchItem->setGeometry(70, 8, 60, 22);
  PitchUpDown = new QSpinBox(sound);
  PitchUpDown->setObjectName("PitchUpDown");
  // The range lies on both sides of 0, so that a click from the resting value can go either way
  // and its sign gives the direction.
  PitchUpDown->setRange(-32000, 32000);
  PitchUpDown->setGeometry(132, 8, 18, 22);
  PitchUpDown->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  auto* velocityLabel = new QLabel("Velocity", sound);
  velocityLabel->setObjectName("Label7");
  velocityLabel->setGeometry(170, 10, 60, 18);
  VelocityItem = new TIntegerEdit(sound);
  VelocityItem->setObjectName("VelocityItem");
  VelocityItem->setLolim(0);
  VelocityItem->setHilim(127);
  VelocityItem->setGeometry(232, 8, 50, 22);
  auto* sounding = new QGroupBox("Sounding (bar:beat:tick)", sound);
  sounding->setObjectName("GroupBox11");
  sounding->setGeometry(8, 40, 310, 110);
  const char* labels[] = {"Label8", "Label9", "Label10"};
  const char* captions[] = {"Start", "End", "Length (ticks)"};
  const char* names[] = {"MidiStartItem", "MidiEndItem", "MidiLengthItem"};
  // These are addresses of the members, so the loop that makes the edits also fills MidiStartItem,
  // MidiEndItem and MidiLengthItem. The three arrays of names and this one must stay in the same
  // order.
  QLineEdit** edits[] = {&MidiStartItem, &MidiEndItem, &MidiLengthItem};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(captions[i], sounding);
    l->setObjectName(labels[i]);
    l->setGeometry(10, 22 + i * 28, 100, 18);
    auto* e = new QLineEdit(sounding);
    e->setObjectName(names[i]);
    e->setGeometry(120, 20 + i * 28, 120, 22);
    // The first two edits take digits and colons, the length digits only. The validator looks at
    // characters, not at the form: "::::" can be typed and is turned down later by
    // ParseBarBeatTick.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(i < 2 ? "[0-9:]*" : "[0-9]*"), e));
    *edits[i] = e;
  }
  // textEdited comes from typing and not from setText, so filling the sheet does not start an
  // edit. It also comes with each keystroke, so the handler has to cope with half-typed names.
  connect(PitchItem, &QLineEdit::textEdited, this, [this] { NoteSoundSheetChange(PitchItem); });
  connect(VelocityItem, &QLineEdit::textEdited, this, [this] { NoteSoundSheetChange(VelocityItem); });
  connect(PitchUpDown, &QSpinBox::valueChanged, this, [this](int v) {
    // The up-down has no buddy: only its direction counts, and it goes
    // back to 0 for the next click.
    if (v == 0) return;
    {
      // The box goes back to 0 before the pitch changes, with its signals held so that the reset
      // does not come back through this handler.
      const QSignalBlocker quiet(PitchUpDown);
      PitchUpDown->setValue(0);
    }
    PitchUpDownClick(v > 0);
  });
  // Start and end act on Enter, or on leaving them after a change; the
  // length whenever it is left.
  for (QLineEdit* e : {MidiStartItem, MidiEndItem})
    connect(e, &QLineEdit::editingFinished, this, [this, e] {
      // setText clears the modified flag, so a text put in by a fill does not count as a change.
      // BarBeatTickEntered clears it too, which keeps Enter followed by leaving the edit from
      // acting twice.
      if (e->isModified()) NoteSoundSheetChange(e);
    });
  connect(MidiLengthItem, &QLineEdit::editingFinished, this, [this] { NoteSoundSheetChange(MidiLengthItem); });

  // Transcription.
  QWidget* trans = Sheet("NoteTranscriptSheet");
  auto* res = new QGroupBox("Resolution", trans);
  res->setObjectName("GroupBox18");
  res->setGeometry(8, 8, 200, 80);
  auto* stepsLabel = new QLabel("Steps", res);
  stepsLabel->setObjectName("Label79");
  stepsLabel->setGeometry(10, 22, 50, 18);
  TransRes = new TIntegerEdit(res);
  TransRes->setObjectName("TransRes");
  TransRes->setLolim(1);
  TransRes->setHilim(1000);
  TransRes->setValue(1);
  TransRes->setGeometry(62, 20, 50, 22);
  // The button ids, 0 for beat and 1 for bar, are the values that transResBasis_ and
  // transForceResBasis_ hold; changing the order of the items changes their meaning. The group
  // belongs to its box and goes with it.
  auto makeBasis = [this](QWidget* parent, const char* name, int x, int y, QButtonGroup*& group) {
    auto* box = new QGroupBox("Per", parent);
    box->setObjectName(name);
    box->setGeometry(x, y, 70, 56);
    group = new QButtonGroup(box);
    const char* items[] = {"beat", "bar"};
    for (int i = 0; i < 2; ++i) {
      auto* b = new QRadioButton(items[i], box);
      b->setGeometry(6, 16 + i * 18, 60, 18);
      group->addButton(b, i);
    }
    group->button(0)->setChecked(true);
  };
  makeBasis(res, "TransResBasis", 122, 14, TransResBasis);
  auto* offs = new QGroupBox("Offsets (ticks)", trans);
  offs->setObjectName("GroupBox19");
  offs->setGeometry(214, 8, 190, 80);
  const char* offLabels[] = {"Label80", "Label81"};
  const char* offCaptions[] = {"Start", "End"};
  const char* offNames[] = {"TransOffsFront", "TransOffsEnd"};
  TIntegerEdit** offEdits[] = {&TransOffsFront, &TransOffsEnd};
  for (int i = 0; i < 2; ++i) {
    auto* l = new QLabel(offCaptions[i], offs);
    l->setObjectName(offLabels[i]);
    l->setGeometry(10, 22 + i * 26, 50, 18);
    auto* e = new TIntegerEdit(offs);
    e->setObjectName(offNames[i]);
    e->setLolim(-100000);
    e->setHilim(100000);
    e->setGeometry(70, 20 + i * 26, 80, 22);
    *offEdits[i] = e;
  }
  auto* force = new QGroupBox("Force to position", trans);
  force->setObjectName("GroupBox20");
  force->setGeometry(8, 92, 396, 130);
  const char* fLabels[] = {"Label82", "Label83", "Label84"};
  const char* fCaptions[] = {"Start step", "Length (steps)", "Grid"};
  const char* fNames[] = {"TransForceStart", "TransForceLength", "TransForceRes"};
  TIntegerEdit** fEdits[] = {&TransForceStart, &TransForceLength, &TransForceRes};
  const int32_t fHigh[] = {1000, 1000000, 1000};
  for (int i = 0; i < 3; ++i) {
    auto* l = new QLabel(fCaptions[i], force);
    l->setObjectName(fLabels[i]);
    l->setGeometry(10, 22 + i * 26, 90, 18);
    auto* e = new TIntegerEdit(force);
    e->setObjectName(fNames[i]);
    e->setLolim(1);
    e->setHilim(fHigh[i]);
    e->setValue(1);
    e->setGeometry(100, 20 + i * 26, 60, 22);
    *fEdits[i] = e;
  }
  makeBasis(force, "TransForceResBasis", 166, 62, TransForceResBasis);
  auto* barBox = new QGroupBox("Bar", force);
  barBox->setObjectName("TransForceBarPosition");
  barBox->setGeometry(240, 14, 70, 74);
  TransForceBarPosition = new QButtonGroup(barBox);
  const char* barItems[] = {"before", "same", "next"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QRadioButton(barItems[i], barBox);
    b->setGeometry(6, 16 + i * 18, 62, 18);
    // The ids 0, 1 and 2 reach ForceToneToGrid as barChoice, where 0 is the bar before and 2 the
    // next one.
    TransForceBarPosition->addButton(b, i);
  }
  TransForceBarPosition->button(1)->setChecked(true);
  TransforceLengthonly = new QCheckBox("Length only", force);
  TransforceLengthonly->setObjectName("TransforceLengthonly");
  TransforceLengthonly->setGeometry(240, 96, 110, 20);
  Transforceapply = new QPushButton("Apply", force);
  Transforceapply->setObjectName("Transforceapply");
  Transforceapply->setGeometry(316, 20, 70, 26);

  // idClicked follows a user's click only. The setChecked calls in FillNoteTranscript therefore do
  // not convert the step counts a second time.
  connect(TransResBasis, &QButtonGroup::idClicked, this, [this] { TranscriptSheetChange(TransResBasis); });
  connect(TransForceResBasis, &QButtonGroup::idClicked, this,
          [this] { TranscriptSheetChange(TransForceResBasis); });
  for (TIntegerEdit* e : {TransRes, TransOffsFront, TransOffsEnd})
    connect(e, &QLineEdit::editingFinished, this, [this, e] {
      if (e->isModified()) TranscriptSheetChange(e);
    });
  connect(Transforceapply, &QPushButton::clicked, this, [this] { TransforceapplyClick(); });

  SetFillStep(Sheet("NoteSoundSheet"), [this] { FillNoteSound(); });
  SetFillStep(Sheet("NoteTranscriptSheet"), [this] { FillNoteTranscript(); });
}

// ---------------------------------------------------------------------------
// Filling

void TMusPropForm::FillNoteSound() {
  RefreshPassageList();
  bool have = false, pitchMixed = false, velMixed = false, startMixed = false, endMixed = false, lenMixed = false;
  const TNoteRec* firstNote = nullptr;
  int64_t start0 = 0, end0 = 0;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    // Entries without a note or a bar are passed over, since both ticks are worked out from the
    // bar and the note together.
    if (e.Kind != mokNote || !e.Object || !e.Bar) continue;
    const auto* n = static_cast<const TNoteRec*>(e.Object);
    const int64_t s = NoteAbsStartTick(e.Bar, n, 0);
    const int64_t t = NoteAbsEndTick(e.Bar, n, 0);
    if (!have) {
      have = true;
      firstNote = n;
      start0 = s;
      end0 = t;
      continue;
    }
    // The first note is the yardstick and one differing entry is enough to set a flag. Lengths are
    // compared apart from the ends: tones at 0 to 240 and 480 to 720 differ in start and end but
    // agree in length.
    pitchMixed |= n->Pitch != firstNote->Pitch;
    velMixed |= n->Velocity != firstNote->Velocity;
    startMixed |= s != start0;
    endMixed |= t != end0;
    lenMixed |= (t - s) != (end0 - start0);
  }
  // With no note in the selection the edits keep what they show.
  if (!have) return;
  const Museq_D* song = Song();
  SetEditText(PitchItem, Q(PitchName(firstNote->Pitch, firstNote->Spelling)), pitchMixed);
  VelocityItem->SetText(QString::number(firstNote->Velocity));
  SetEditText(VelocityItem, VelocityItem->text(), velMixed);
  SetEditText(MidiStartItem, Q(BarBeatTickText(*song, start0)), startMixed);
  SetEditText(MidiEndItem, Q(BarBeatTickText(*song, end0)), endMixed);
  SetEditText(MidiLengthItem, QString::number(end0 - start0), lenMixed);
}

// Shows the grid and the notation offsets of the first note and flags what differs in the others.
// It also settles whether forcing is offered, and sets the limits and colours of the force edits
// to match.
void TMusPropForm::FillNoteTranscript() {
  const TMusObjRef* first = nullptr;
  bool denMixed = false, frontMixed = false, endMixed = false;
  int32_t front0 = 0, end0 = 0;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokNote || !e.Object || !e.Bar) continue;
    auto* n = static_cast<TNoteRec*>(e.Object);
    // The offsets of a tone sit at its outer ends, so they are read from the first and the last
    // tied piece, whichever piece is selected. TranscriptSheetChange writes them to the same two
    // places.
    const int32_t front = FirstTiePieceOf(n)->StartOffset;
    const int32_t end = LastTiePieceOf(n)->EndOffset;
    if (!first) {
      first = &e;
      front0 = front;
      end0 = end;
      continue;
    }
    // The raw step count per bar is compared, whatever the chosen basis, because forcing needs the
    // same Den throughout.
    denMixed |= n->Den != static_cast<const TNoteRec*>(first->Object)->Den;
    frontMixed |= front != front0;
    endMixed |= end != end0;
  }
  if (!first) return;
  const auto* n0 = static_cast<const TNoteRec*>(first->Object);
  const int32_t num = std::max<int32_t>(first->Bar->Numerator, 1);
  // Steps per beat can be shown only when they are whole. With 4 beats a Den of 16 shows as 4 per
  // beat; with 3 beats 16 leaves a remainder, so the basis turns to bar. It is not turned back
  // here for a later note that would divide evenly.
  if (transResBasis_ == 0 && n0->Den % num != 0) transResBasis_ = 1;
  TransResBasis->button(transResBasis_)->setChecked(true);
  TransRes->setValue(transResBasis_ == 1 ? n0->Den : n0->Den / num);
  SetEditText(TransRes, TransRes->text(), denMixed);
  // Takes away the red that an earlier change of resolution may have left.
  SetBackground(TransRes, WindowColour(TransRes));
  transForceResBasis_ = transResBasis_;
  TransForceResBasis->button(transForceResBasis_)->setChecked(true);
  TransForceRes->setValue(TransRes->value());
  TransOffsFront->setValue(front0);
  SetEditText(TransOffsFront, TransOffsFront->text(), frontMixed);
  TransOffsEnd->setValue(end0);
  SetEditText(TransOffsEnd, TransOffsEnd->text(), endMixed);

  // Forcing needs one grid and, past the first entry, whole tones.
  bool offer = !denMixed;
  for (int32_t i = 0; i < objects_->Count() && offer; ++i) {
    const TMusObjRef& e = objects_->Item(i);
    // Comparing addresses leaves out the very entry first points at; this needs Item to return the
    // stored entry and not a copy.
    if (e.Kind != mokNote || !e.Object || &e == first) continue;
    auto* n = static_cast<TNoteRec*>(e.Object);
    for (TNoteRec* p = n->TiePrev; p && offer; p = p->TiePrev) offer = NoteSelected(*p);
    for (TNoteRec* p = n->TieNext; p && offer; p = p->TieNext) offer = NoteSelected(*p);
  }
  if (offer) {
    // The limits come first: after an earlier refusal they are still far below 1, and the values
    // set next should fall under the proper range.
    TransForceStart->setLolim(1);
    TransForceLength->setLolim(1);
    // StartNum counts from 0 and the edit from 1; TransforceapplyClick takes the 1 off again.
    TransForceStart->setValue(n0->StartNum + 1);
    int32_t steps = 0;
    // Adds up the pieces from the first selected one onwards. Tied pieces of 3 and 4 steps show as
    // 7.
    for (const TNoteRec* p = n0; p; p = p->TieNext) steps += p->LenNum;
    TransForceLength->setValue(std::max(steps, 1));
    TransForceBarPosition->button(1)->setChecked(true);
    SetBackground(TransForceStart, WindowColour(TransForceStart));
    SetBackground(TransForceLength, WindowColour(TransForceLength));
  } else {
    // Emptied edits must not read back as their lower limit.
    TransForceStart->setLolim(INT32_MIN + 1);
    TransForceLength->setLolim(INT32_MIN + 1);
    TransForceStart->SetText("");
    TransForceLength->SetText("");
    SetBackground(TransForceStart, ButtonFace(TransForceStart));
    SetBackground(TransForceLength, ButtonFace(TransForceLength));
  }
  Transforceapply->setEnabled(offer);
}

// Shows the note page again from the song. The sound edits call it to throw away an entry they
// cannot use.
void TMusPropForm::RefillNotePages() { ShowObjectProperties(NotePage(this)); }

// ---------------------------------------------------------------------------
// Sound edits

void TMusPropForm::NoteSoundSheetChange(QObject* control) {
  // Updating is set while the form itself writes into its edits, and such writes must not be taken
  // for input.
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  TBarRange extent;
  objects_->GetExtent(extent);
  if (control == PitchItem) {
    std::string text = PitchItem->text().toStdString();
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    bool natural = false;
    // The name is parsed before the undo step is pushed, so an unfinished name while typing leaves
    // neither a step nor a change.
    if (!ParsePitchName(text, natural)) return;
    UndoStack().PushUndo(LangText(205), song, 0, extent.StartBar, extent.EndBar);
    ClearMixed(PitchItem);
    TBigSet parts(1);
    // The -1 means that no pitch has been worked out yet. The first tone fills in pitch and step,
    // and every later tone gets the same pair.
    int32_t previousPitch = -1, previousStep = 0;
    for (int32_t i = 0; i < objects_->Count(); ++i) {
      const TMusObjRef& e = objects_->Item(i);
      if (e.Kind != mokNote || !e.Object || !e.Bar) continue;
      auto* n = static_cast<TNoteRec*>(e.Object);
      if (n->TiePrev) continue;
      // The octave of an untyped name follows the previous entry, as typed
      // names do; one name gives one pitch for every tone.
      if (previousPitch < 0) {
        // Keys run from -6 to 6 and are moved to 0 to 12 for PitchFromName, so -3 goes in as 3. A
        // bar without key data counts as 0.
        const int32_t key = e.Bar->Keys ? KeyOfPart(*e.Bar->Keys, e.Part) : 0;
        previousPitch = PitchFromName(std::clamp(key, -6, 6) + 6, natural, previousStep, text);
      }
      SetTieChainPitch(n, static_cast<uint8_t>(previousPitch));
      SetTieChainSpelling(n, static_cast<uint8_t>(previousStep));
      parts.Include(e.Part);
    }
    song->NotifyChanged(parts, 3, 16);
    return;
  }
  if (control == VelocityItem) {
    UndoStack().PushUndo(LangText(206), song, 0, extent.StartBar, extent.EndBar);
    ClearMixed(VelocityItem);
    const auto v = static_cast<uint8_t>(std::clamp(VelocityItem->value(), 0, 127));
    for (int32_t i = 0; i < objects_->Count(); ++i) {
      const TMusObjRef& e = objects_->Item(i);
      if (e.Kind == mokNote && e.Object) static_cast<TNoteRec*>(e.Object)->Velocity = v;
    }
    return;
  }
  if (control == MidiStartItem) BarBeatTickEntered(MidiStartItem, 0);
  if (control == MidiEndItem) BarBeatTickEntered(MidiEndItem, 1);
  if (control == MidiLengthItem) {
    int32_t length = 0;
    // The fallback of -1 makes an empty edit fail the test for at least 1, just as a typed 0 does.
    // Either way the page is filled again and the tones stay as they are.
    if (!ReadField(MidiLengthItem->text().toStdString(), -1, length) || length < 1) {
      RefillNotePages();
      return;
    }
    BarBeatTickEntered(MidiLengthItem, 2);
  }
}

// Works out the target and the bars the change can touch, pushes the undo step and leaves the
// rebuilding to RebuildTones. Mode 0 is the start, 1 the end and 2 the length. Target is an
// absolute tick in modes 0 and 1 but a number of ticks in mode 2.
void TMusPropForm::BarBeatTickEntered(QLineEdit* edit, int32_t mode) {
  Museq_D* song = Song();
  edit->setModified(false);
  int32_t target = 0;
  int64_t latestNew = 0;
  // The tones' old extent and the new one, for the undo step.
  int64_t earliest = INT64_MAX, latest = INT64_MIN, longest = 0, latestStart = INT64_MIN;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokNote || !e.Object || !e.Bar) continue;
    auto* n = static_cast<TNoteRec*>(e.Object);
    const int64_t s = NoteAbsStartTick(e.Bar, n, 0), t = NoteAbsEndTick(e.Bar, n, 0);
    earliest = std::min(earliest, s);
    latest = std::max(latest, t);
    latestStart = std::max(latestStart, s);
    longest = std::max(longest, t - s);
  }
  if (earliest == INT64_MAX) return;
  if (mode == 2) {
    ReadField(edit->text().toStdString(), 1, target);
    // All tones get the same length, so the one that starts last reaches furthest.
    latestNew = latestStart + target;
  } else {
    int32_t bar = 0, beat = 0, tick = 0;
    // A bar past the song's bar limit would have the song grow without
    // bound: such a target changes nothing.
    if (!ParseBarBeatTick(edit->text().toStdString(), bar, beat, tick) || bar < 1 || bar > kMaxSongBars) {
      RefillNotePages();
      return;
    }
    TBarPos pos;
    if (!song->SetPositionExtend(pos, bar - 1, 0, nullptr) || !pos.Bar) {
      RefillNotePages();
      return;
    }
    // Beat 3, tick 10 with beats of 240 ticks gives 490. The product is made in 64 bits because
    // the typed beat can be any 32-bit number. Beat 0 counts as beat 1.
    const int64_t within = static_cast<int64_t>(std::max(beat - 1, 0)) * BeatLengthTicks(pos.Bar) + tick;
    // Beats and ticks beyond the bar stop at its last tick, so the target stays in the bar that
    // was typed: in a bar of 960 ticks, beat 9 of 240 would give 1920 and becomes 959.
    const int64_t abs = pos.Bar->StartTick + std::min<int64_t>(within, std::max(BarLengthTicks(pos.Bar) - 1, 0));
    target = static_cast<int32_t>(std::min<int64_t>(abs, INT32_MAX));
    if (mode == 1) {
      // One end serves all tones, so it must lie after the latest start or some tone would have no
      // length. With a latest start of 960, an end typed as 900 becomes 961.
      target = static_cast<int32_t>(std::max<int64_t>(target, latestStart + 1));
      latestNew = target;
    } else {
      // Every tone moves to this start, so the longest one decides how far the new tones reach.
      latestNew = static_cast<int64_t>(target) + longest;
    }
    earliest = std::min<int64_t>(earliest, target);
  }
  // The undo range must hold both the old tones and the new ones, so neither limit replaces the
  // other.
  latest = std::max(latest, latestNew);
  TBarPos a, b;
  song->TickToPosition(a, false, static_cast<int32_t>(earliest));
  // If the tick lies past the last bar there is no position for it, and the index of the last bar
  // is used.
  const int32_t lastBar = song->TickToPosition(b, false, static_cast<int32_t>(std::min<int64_t>(latest, INT32_MAX)))
                              ? b.BarIndex
                              : song->BarIndex(song->Tail);
  // The step has to be pushed before RebuildTones touches the notes. The texts 207, 208 and 209 go
  // with modes 0, 1 and 2.
  UndoStack().PushUndo(LangText(207 + mode), song, 0, a.BarIndex, lastBar + 1);
  RebuildTones(mode, target);
}

// Makes a new tone for each selected one, marks the old chain once its copy exists, and deletes
// afterwards. Old and new stand side by side until then, so pitch, passage and articulations can
// still be read from the old tone.
void TMusPropForm::RebuildTones(int32_t mode, int32_t target) {
  Museq_D* song = Song();
  if (!song || !ObjectsAlive()) return;
  TGeneralMusObjArr fresh(64);
  TBigSet parts(1);
  std::vector<int32_t> passages;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokNote || !e.Object || !e.Bar) continue;
    barheadtyp* bar = e.Bar;
    auto* n = static_cast<TNoteRec*>(e.Object);
    // Moves bar and n back together to the start of the tone, so any selected piece stands for the
    // whole. The mark tested next keeps a tone with several selected pieces from being made
    // several times.
    song->FirstTiePiece(bar, n);
    if (NoteMarked(*n)) continue;
    parts.Include(e.Part);
    if (std::find(passages.begin(), passages.end(), n->PassageId) == passages.end()) passages.push_back(n->PassageId);
    const int64_t start = NoteAbsStartTick(bar, n, 1);
    barheadtyp* newBar = nullptr;
    TNoteRec* copy = nullptr;
    if (mode == 0) {
      // The shift is worked out for each tone, so all of them land on the same start: for target
      // 960, a tone at 480 moves by 480 and one at 1200 by -240. Going through the copy keeps the
      // length out of the calculation.
      const int64_t shift = static_cast<int64_t>(target) - start;
      copy = song->CopyNoteShifted(bar, e.Part, e.Part, n, static_cast<int32_t>(shift), n->Den, true, newBar);
    } else {
      const int64_t length = mode == 1 ? static_cast<int64_t>(target) - start : target;
      // Start and length must fit the 32-bit arguments of InsertNote, and a tone must last at
      // least one tick. One that fails is neither marked nor added to fresh.
      if (length < 1 || length > INT32_MAX) continue;
      copy = song->InsertNote(bar, e.Part, n->Pitch, n->Spelling, n->Velocity, n->Den,
                              static_cast<int32_t>(start - bar->StartTick), static_cast<int32_t>(length),
                              static_cast<int32_t>(length), newBar);
    }
    // A tone the song has no room for stays as it was.
    if (!copy || !newBar) continue;
    const int32_t passage = n->PassageId;
    // A long tone may come back as several tied pieces, so each gets the passage, the
    // articulations and the selection. The mark is cleared because it belongs to the old tones
    // that are to go.
    ForTieChainFrom(copy, [&](TNoteRec& x) {
      x.PassageId = passage;
      CopyNoteArticulations(x, *n);
      SetNoteSelected(x, true);
      SetNoteMarked(x, false);
    });
    fresh.AddTone(mokNote, newBar, e.Part, copy);
    // Set only after the copy has succeeded and been listed. It also tells later entries of the
    // same tone that the work is done.
    SetTieChainMarked(n, true);
  }
  if (!fresh.Count() && parts.First() < 0) return;
  if (song->Tail) song->DeleteObjects(0, song->BarIndex(song->Tail) + 1, parts, 0x10, 1, false);
  // Done after the deletion, so that the limits are taken from the tones that remain.
  for (int32_t key : passages)
    if (key >= kFirstPassageKey) song->UpdatePassageLimits(key, nullptr, false);
  ReplaceSelection(fresh);
  song->NotifyChanged(parts, 3, 16);
}

// Gives the selection list the new entries and loads the form from it again. The list passed in
// must not be objects_ itself, which is emptied before it is filled. Tones that are not in fresh
// drop out of the selection.
void TMusPropForm::ReplaceSelection(const TGeneralMusObjArr& fresh) {
  if (!ObjectsAlive()) return;
  objects_->Clear();
  for (int32_t i = 0; i < fresh.Count(); ++i) {
    const TMusObjRef& e = fresh.Item(i);
    objects_->AddObject(e.Kind, e.Bar, e.Part, e.Object);
  }
  LoadObjects(objects_);
}

// Moves the pitch by one semitone, counted from the first selected note, and gives the result to
// all entries, as typing a name does. With 60 and 64 selected, a click upwards makes both 61.
void TMusPropForm::PitchUpDownClick(bool up) {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  const TNoteRec* first = nullptr;
  for (int32_t i = 0; i < objects_->Count() && !first; ++i)
    if (objects_->Item(i).Kind == mokNote && objects_->Item(i).Object)
      first = static_cast<const TNoteRec*>(objects_->Item(i).Object);
  if (!first) return;
  ClearMixed(PitchItem);
  TBarRange extent;
  objects_->GetExtent(extent);
  UndoStack().PushUndo(LangText(205), song, 0, extent.StartBar, extent.EndBar);
  // The sum is made as an int before the clamp, so 0 less 1 becomes 0 and does not wrap round to
  // 255.
  const auto pitch = static_cast<uint8_t>(std::clamp(first->Pitch + (up ? 1 : -1), 0, 119));
  TBigSet parts(1);
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokNote || !e.Object) continue;
    auto* n = static_cast<TNoteRec*>(e.Object);
    n->Pitch = pitch;
    n->Spelling = 255;
    parts.Include(e.Part);
  }
  // The old spelling no longer fits the new pitch. The notes are respelled before the edit is
  // written, since the name shown is built from Pitch and Spelling.
  if (song->Tail) song->SpellNotesOfParts(song->Head, song->BarIndex(song->Tail) + 1, parts);
  {
    // The earlier value is kept and put back, so that a caller that had Updating set still finds
    // it set.
    const bool saved = Updating;
    Updating = true;
    SetEditText(PitchItem, Q(PitchName(first->Pitch, first->Spelling)), false);
    Updating = saved;
  }
  song->NotifyChanged(parts, 3, 16);
}

// ---------------------------------------------------------------------------
// Transcription edits

void TMusPropForm::TranscriptSheetChange(QObject* control) {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song || !song->Head) return;
  const TMusObjRef* first = nullptr;
  for (int32_t i = 0; i < objects_->Count() && !first; ++i)
    if (objects_->Item(i).Kind == mokNote && objects_->Item(i).Object && objects_->Item(i).Bar)
      first = &objects_->Item(i);
  if (!first) return;
  const int32_t num = std::max<int32_t>(first->Bar->Numerator, 1);

  if (control == TransResBasis || control == TransForceResBasis) {
    const bool main = control == TransResBasis;
    TIntegerEdit* edit = main ? TransRes : TransForceRes;
    int32_t& basis = main ? transResBasis_ : transForceResBasis_;
    const int32_t now = static_cast<QButtonGroup*>(control)->checkedId();
    // A click on the button already chosen must not convert again: 4 would become 16 and then 64.
    if (now == basis || now < 0) return;
    basis = now;
    const bool wasMixed = EditIsMixed(edit);
    const bool saved = Updating;
    Updating = true;
    // Changing the basis converts the number shown and touches no note. With 4 beats, 4 per beat
    // becomes 16 per bar. The way back may not come out whole: 15 / 4 is 3.75 and shows as 4, so
    // the edit is flagged as mixed to tell that it is not exact.
    if (now == 1) {
      edit->setValue(edit->value() * num);
    } else {
      const int32_t v = edit->value();
      edit->setValue(static_cast<int32_t>(std::nearbyint(static_cast<double>(v) / num)));
      if (!wasMixed && v % num != 0) SetEditText(edit, edit->text(), true);
    }
    Updating = saved;
    return;
  }

  TBarRange extent;
  objects_->GetExtent(extent);
  const int32_t undoFirst = std::max(extent.StartBar - 1, 0), undoLast = extent.EndBar + 1;

  if (control == TransRes) {
    TransRes->setModified(false);
    const int32_t position = TransRes->value();
    const int32_t steps = transResBasis_ == 1 ? position : position * std::max<int32_t>(song->Head->Numerator, 1);
    // The step is measured in the song's first bar and keeps its length in ticks throughout. If
    // that bar has 960 ticks and 16 steps, a step is 60 ticks, and stepsOf gives a bar of 720
    // ticks 12 steps.
    const double ticksPerStep = static_cast<double>(BarLengthTicks(song->Head)) / std::max(steps, 1);
    auto stepsOf = [&](const barheadtyp* bar) {
      return static_cast<int32_t>(std::nearbyint(BarLengthTicks(bar) / ticksPerStep));
    };
    for (int32_t i = 0; i < objects_->Count(); ++i) {
      const TMusObjRef& e = objects_->Item(i);
      if (e.Kind != mokNote || !e.Object || !e.Bar || NoteMarked(*static_cast<TNoteRec*>(e.Object))) continue;
      // All bars are checked before the undo step and the first change, so one bar out of range
      // stops the whole edit with nothing altered.
      if (stepsOf(e.Bar) > 127 || stepsOf(e.Bar) < 1) {
        if (Beep) Beep();
        return;
      }
    }
    UndoStack().PushUndo(LangText(204), song, 0, undoFirst, undoLast);
    TGeneralMusObjArr fresh(64);
    TBigSet parts(1);
    // A run is made of pieces the selection holds; the pieces made anew
    // on the way are none of them.
    runPieces_.clear();
    for (int32_t i = 0; i < objects_->Count(); ++i)
      if (objects_->Item(i).Kind == mokNote && objects_->Item(i).Object)
        runPieces_.push_back(static_cast<const TNoteRec*>(objects_->Item(i).Object));
    // The list must be complete and sorted before the first InRun below. It holds bare pointers to
    // the old pieces and is emptied before those are deleted.
    std::sort(runPieces_.begin(), runPieces_.end());
    std::vector<TMusObjRef> entries;
    for (int32_t i = 0; i < objects_->Count(); ++i) entries.push_back(objects_->Item(i));
    for (const TMusObjRef& e : entries) {
      if (e.Kind != mokNote || !e.Object || !e.Bar) continue;
      auto* n = static_cast<TNoteRec*>(e.Object);
      if (NoteMarked(*n)) continue;
      // The run of selected pieces this entry belongs to.
      barheadtyp* bar = e.Bar;
      // Goes back over selected pieces only, with bar and n moving together in the condition. An
      // unselected piece ends the run, which may thus begin in the middle of a tone.
      while (n->TiePrev && InRun(n->TiePrev) && PrevTiePiece(bar, n)) {
      }
      if (NoteMarked(*n)) continue;
      parts.Include(e.Part);
      RequantizeTone(bar, n, e.Part, stepsOf(bar), fresh);
    }
    runPieces_.clear();
    if (song->Tail) song->DeleteObjects(0, song->BarIndex(song->Tail) + 1, parts, 0x10, 1, false);
    ReplaceSelection(fresh);
    song->NotifyChanged(parts, 11, 16);
    const bool applied = TransRes->value() == steps;
    SetBackground(TransRes, applied ? WindowColour(TransRes) : QColor(255, 128, 128));
    return;
  }

  if (control == TransOffsFront || control == TransOffsEnd) {
    const bool front = control == TransOffsFront;
    auto* edit = static_cast<TIntegerEdit*>(control);
    edit->setModified(false);
    ClearMixed(edit);
    UndoStack().PushUndo(LangText(204), song, 0, undoFirst, undoLast);
    TBigSet parts(1);
    std::vector<int32_t> passages;
    for (int32_t i = 0; i < objects_->Count(); ++i) {
      const TMusObjRef& e = objects_->Item(i);
      if (e.Kind != mokNote || !e.Object) continue;
      auto* n = static_cast<TNoteRec*>(e.Object);
      // Several selected pieces of one tone lead to the same outer piece and write the same value,
      // so doing it repeatedly does no harm.
      TNoteRec* piece = front ? FirstTiePieceOf(n) : LastTiePieceOf(n);
      (front ? piece->StartOffset : piece->EndOffset) = edit->value();
      parts.Include(e.Part);
      if (std::find(passages.begin(), passages.end(), n->PassageId) == passages.end())
        passages.push_back(n->PassageId);
    }
    for (int32_t key : passages)
      if (key >= kFirstPassageKey) song->UpdatePassageLimits(key, nullptr, false);
    song->NotifyChanged(parts, 2, 16);
  }
}

// Replaces one run of selected pieces by new ones on a grid of steps per bar. Unselected pieces
// before and after stay as they are and are tied to the new ones. If that cannot be done, the old
// pieces go into fresh unmarked and so stay selected.
void TMusPropForm::RequantizeTone(barheadtyp* firstBar, TNoteRec* first, int32_t part, int32_t steps,
                                  TGeneralMusObjArr& fresh) {
  Museq_D* song = Song();
  // The run: first and the selected pieces tied on from it.
  barheadtyp* lastBar = firstBar;
  TNoteRec* last = first;
  while (last->TieNext && InRun(last->TieNext)) {
    // The step is tried on copies, so a failed NextTiePiece leaves lastBar and last on the last
    // good piece.
    barheadtyp* b = lastBar;
    TNoteRec* p = last;
    if (!NextTiePiece(b, p)) break;
    lastBar = b;
    last = p;
  }
  // Both neighbours are noted before anything is linked anew; null means that the run reaches that
  // end of the tone.
  TNoteRec* before = first->TiePrev;
  TNoteRec* after = last->TieNext;
  auto keep = [&] {
    barheadtyp* b = firstBar;
    TNoteRec* p = first;
    for (;;) {
      fresh.AddObject(mokNote, b, part, p);
      if (p == last || !NextTiePiece(b, p)) break;
    }
  };
  int64_t start = 0, end = 0;
  if (before) {
    // A joint with an unselected piece cannot move, so it must fall on the new grid. From 16 to 12
    // steps, a start at 4 gives 48, which 16 divides, and becomes step 3; a start at 5 gives 60,
    // which leaves 12, and the run is kept.
    if ((first->StartNum * steps) % std::max<int32_t>(first->Den, 1) != 0) return keep();
    start = NoteAbsStartTick(firstBar, first, 3);
  } else {
    start = NoteAbsStartTick(firstBar, first, 1);
  }
  if (after) {
    // The same test for the joint at the end, which lies at StartNum plus LenNum of the last
    // piece.
    if (((last->StartNum + last->LenNum) * steps) % std::max<int32_t>(last->Den, 1) != 0) return keep();
    end = NoteAbsEndTick(lastBar, last, 3);
  } else {
    end = NoteAbsEndTick(lastBar, last, 1);
  }
  if (end <= start) return keep();
  barheadtyp* newBar = nullptr;
  TNoteRec* copy = song->InsertNote(firstBar, part, first->Pitch, first->Spelling, first->Velocity, steps,
                                    static_cast<int32_t>(start - firstBar->StartTick), static_cast<int32_t>(end - start),
                                    static_cast<int32_t>(end - start), newBar);
  if (!copy || !newBar) return keep();
  const int32_t passage = first->PassageId;
  TNoteRec* copyLast = copy;
  ForTieChainFrom(copy, [&](TNoteRec& x) {
    x.PassageId = passage;
    CopyNoteArticulations(x, *first);
    SetNoteSelected(x, true);
    // Ends up at the last new piece. It has to be found before the tie to after is made, since the
    // chain then runs on into old pieces.
    copyLast = &x;
  });
  // The new pieces stand in for the old run inside the tone.
  if (before) {
    // At an inner joint the new piece must meet its neighbour exactly. The tone's own offsets are
    // on its outer pieces, which lie outside the run on this side.
    copy->StartOffset = 0;
    before->TieNext = copy;
    copy->TiePrev = before;
  }
  if (after) {
    copyLast->EndOffset = 0;
    after->TiePrev = copyLast;
    copyLast->TieNext = after;
  }
  fresh.AddTone(mokNote, newBar, part, copy);
  // AddTone walked on past the run into the unselected pieces: drop those.
  if (after) {
    for (int32_t i = fresh.Count() - 1; i >= 0; --i) {
      if (fresh.Item(i).Object == copyLast) break;
      fresh.Delete(i);
    }
  }
  // Walks the old run itself and stops at last. The old pieces still point to their neighbours, so
  // going on to the end of the chain would mark unselected pieces as well.
  for (TNoteRec* p = first;; p = p->TieNext) {
    SetNoteMarked(*p, true);
    if (p == last) break;
  }
}

void TMusPropForm::TransforceapplyClick() {
  if (Updating || !Common || !ObjectsAlive()) return;
  Museq_D* song = Song();
  if (!song) return;
  const TMusObjRef* first = nullptr;
  TBarRange extent;
  objects_->GetExtent(extent);
  for (int32_t i = 0; i < objects_->Count() && !first; ++i)
    if (objects_->Item(i).Kind == mokNote && objects_->Item(i).Object && objects_->Item(i).Bar)
      first = &objects_->Item(i);
  if (!first) return;
  const int32_t num = std::max<int32_t>(first->Bar->Numerator, 1);
  // Steps per bar, counted with the beats of the first note's bar: 4 per beat in a bar of 4 makes
  // 16. More than 127 or fewer than 1 is refused before any change.
  const int32_t steps = transForceResBasis_ == 1 ? TransForceRes->value() : TransForceRes->value() * num;
  if (steps > 127 || steps < 1) {
    if (Beep) Beep();
    return;
  }
  // One step length, taken from the first note's bar, serves all tones, including those in bars of
  // another length.
  const double ticksPerStep = static_cast<double>(BarLengthTicks(first->Bar)) / steps;
  const int32_t length = TransForceLength->value();
  const int32_t barChoice = std::max(TransForceBarPosition->checkedId(), 0);
  const bool lengthOnly = TransforceLengthonly->isChecked();
  {
    // Two bars past where the forced length reaches from the last bar.
    int32_t lastBar = extent.EndBar;
    barheadtyp* b = song->BarByIndex(extent.EndBar);
    int64_t rest = static_cast<int64_t>(std::nearbyint(length * ticksPerStep));
    // Counts the bars the forced length runs through. 2400 ticks over bars of 960 leave 1440, 480
    // and -480, so lastBar goes up by three. The loop also ends where the song does.
    while (b && rest > 0) {
      rest -= BarLengthTicks(b);
      b = b->Next;
      ++lastBar;
    }
    UndoStack().PushUndo(LangText(210), song, 0, std::max(extent.StartBar - 1, 0), lastBar + 2);
  }
  TGeneralMusObjArr fresh(64);
  TBigSet parts(1);
  std::vector<int32_t> passages;
  for (int32_t i = 0; i < objects_->Count(); ++i) {
    const TMusObjRef& e = objects_->Item(i);
    if (e.Kind != mokNote || !e.Object || !e.Bar) continue;
    barheadtyp* bar = e.Bar;
    auto* n = static_cast<TNoteRec*>(e.Object);
    // As in RebuildTones, each tone is taken from its first piece and handled once, however many
    // of its pieces are selected.
    song->FirstTiePiece(bar, n);
    if (NoteMarked(*n)) continue;
    parts.Include(e.Part);
    if (std::find(passages.begin(), passages.end(), n->PassageId) == passages.end()) passages.push_back(n->PassageId);
    // A tone for which this returns false is not marked and not in fresh.
    ForceToneToGrid(bar, n, e.Part, steps, ticksPerStep, TransForceStart->value() - 1, barChoice, lengthOnly, fresh);
  }
  if (song->Tail) song->DeleteObjects(0, song->BarIndex(song->Tail) + 1, parts, 0x10, 1, false);
  ReplaceSelection(fresh);
  for (int32_t key : passages)
    if (key >= kFirstPassageKey) song->UpdatePassageLimits(key, nullptr, false);
  song->NotifyChanged(parts, 11, 16);
}

// Inserts the tone anew at its grid position, then sets the offsets of the new pieces so that it
// sounds from soundStart to soundEnd as before. The old chain is marked only at the end, once
// nothing more is read from it.
bool TMusPropForm::ForceToneToGrid(barheadtyp* bar, TNoteRec* first, int32_t part, int32_t steps,
                                   double ticksPerStep, int32_t startStep, int32_t barChoice, bool lengthOnly,
                                   TGeneralMusObjArr& fresh) {
  Museq_D* song = Song();
  const int64_t soundStart = NoteAbsStartTick(bar, first, 0);
  const int64_t soundEnd = NoteAbsEndTick(bar, first, 0);
  barheadtyp* target = bar;
  int32_t tick = 0;
  if (lengthOnly) {
    // The tone keeps its notated start.
    tick = static_cast<int32_t>(static_cast<int64_t>(first->StartNum) * BarLengthTicks(bar) / std::max<int32_t>(first->Den, 1));
  } else {
    // In the first bar there is none before, so the tone stays in its own.
    if (barChoice == 0 && bar->Prev) target = bar->Prev;
    if (barChoice == 2 && !song->NextBarExtend(target)) return false;
    tick = static_cast<int32_t>(std::nearbyint(startStep * ticksPerStep));
    // A start step beyond the bar stops at its last tick: step 20 at 60 ticks gives 1200, which
    // becomes 959 in a bar of 960.
    tick = std::clamp(tick, 0, std::max(BarLengthTicks(target) - 1, 0));
  }
  // Rounding may give 0 for very short steps, and a tone needs at least one tick.
  const auto length = static_cast<int32_t>(std::max<double>(std::nearbyint(TransForceLength->value() * ticksPerStep), 1));
  barheadtyp* newBar = nullptr;
  TNoteRec* copy =
      song->InsertNote(target, part, first->Pitch, first->Spelling, first->Velocity, steps, tick, length, length, newBar);
  if (!copy || !newBar) return false;
  const int32_t passage = first->PassageId;
  ForTieChainFrom(copy, [&](TNoteRec& x) {
    x.PassageId = passage;
    CopyNoteArticulations(x, *first);
    SetNoteSelected(x, true);
  });
  // The notation moves onto the grid; the sound stays where it was.
  barheadtyp* lastBar = newBar;
  TNoteRec* last = copy;
  // Leaves last and lastBar at the final new piece; the end offset belongs there, while the start
  // offset goes on copy. For a tone of one piece both are the same note.
  while (NextTiePiece(lastBar, last)) {
  }
  // The offset is cleared before the start is measured, so that it cannot enter into its own
  // calculation. If the new notation starts at 960 and the sound at 975, the offset becomes 15; a
  // sound at 950 gives -10. The end is handled in the same way.
  copy->StartOffset = 0;
  copy->StartOffset = static_cast<int32_t>(soundStart - NoteAbsStartTick(newBar, copy, 3));
  last->EndOffset = 0;
  last->EndOffset = static_cast<int32_t>(soundEnd - NoteAbsEndTick(lastBar, last, 3));
  fresh.AddTone(mokNote, newBar, part, copy);
  SetTieChainMarked(first, true);
  return true;
}

}  // namespace quor
