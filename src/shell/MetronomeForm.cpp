/*
 * Fills a dialog's boxes from the shell's metronome settings and writes the edits back as they are
 * made. Edits of a setting go through Change, which takes a fresh copy of the settings, alters it
 * and hands the whole copy back. The on/off state goes another way, as a mode flag plus a message
 * to the main window. While loading_ is set, the handlers take no change for a user's edit. The
 * registry is written just once, from the destructor.
 */
#include "shell/MetronomeForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "base/LangTable.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "shell/ShellServices.h"
#include "song/NoteNames.h"
#include "widgets/MyEdits.h"

namespace quor {

namespace {

QString Text2(int n) { return QString::fromStdString(LangText2(n)); }

std::string NameOfPitch(int32_t pitch) { return PitchName(pitch, PitchStep(pitch)); }

// The pitch of a typed note name (leading blanks left out); -1 when the
// text does not read as one.
int32_t PitchOfText(const QString& text) {
  std::string name = text.trimmed().toStdString();
  bool natural = false;
  // Empty text is turned away before parsing, so a box cleared for retyping answers -1 and
  // PitchChange leaves the stored pitch alone.
  if (name.empty() || !ParsePitchName(name, natural)) return -1;
  int32_t step = 0;
  return PitchFromName(6, natural, step, name);
}

}  // namespace

TMetronomeForm::TMetronomeForm(TShellServices& services, TQuorRegistry& registry, QWidget* parent)
    : QDialog(parent), services_(services), registry_(registry) {
  setModal(false);
  FormCreate();
}

// Reads the settings from services_ at this moment, so both services_ and registry_ must outlive
// the dialog. An exception leaving a destructor would end the program, hence a failed store is
// only traced.
TMetronomeForm::~TMetronomeForm() {
  try {
    registry_.SaveMetronome(services_.MetronomeSettings());
  } catch (const std::exception& e) {
    DebugTrace(std::string("metronome settings not stored: ") + e.what());
  }
}

// Works in a fixed order: the boxes are made, then the Escape filter is installed on those that
// exist, then the values are filled in, and the signals are connected last. A box added after the
// filter loop would not pass its keys through eventFilter.
void TMetronomeForm::FormCreate() {
  setWindowTitle(Text2(119));
  setFont(QFont(Text2(120), 8));
  auto* main = new QVBoxLayout(this);
  Activated = new QCheckBox(Text2(123), this);
  Count_in = new QCheckBox(Text2(124), this);
  InternalRB = new QRadioButton(Text2(121), this);
  midiRB = new QRadioButton(Text2(122), this);
  auto* top = new QGridLayout;
  top->addWidget(Activated, 0, 0);
  top->addWidget(Count_in, 0, 1);
  top->addWidget(InternalRB, 1, 0);
  top->addWidget(midiRB, 1, 1);
  main->addLayout(top);

  auto velocityBox = [this] {
    auto* box = new TIntegerEdit(this);
    box->setLolim(0);
    box->setHilim(127);
    return box;
  };
  GroupBox4 = new QGroupBox(Text2(125), this);
  auto* midi = new QGridLayout(GroupBox4);
  PChan = new TIntegerEdit(GroupBox4);
  PChan->setLolim(1);
  PChan->setHilim(100000);
  TickLen = new TIntegerEdit(GroupBox4);
  TickLen->setLolim(3);
  TickLen->setHilim(100000);
  midi->addWidget(new QLabel(Text2(126), GroupBox4), 0, 0);
  midi->addWidget(PChan, 0, 1);
  midi->addWidget(new QLabel(Text2(127), GroupBox4), 1, 0);
  midi->addWidget(TickLen, 1, 1);
  // The group and box parameters are references to pointers, so one lambda sets the members of
  // both beat groups.
  auto beatGroup = [&](int text, QGroupBox*& group, QLineEdit*& pitch, TIntegerEdit*& velocity) {
    group = new QGroupBox(Text2(text), GroupBox4);
    auto* l = new QHBoxLayout(group);
    pitch = new QLineEdit(group);
    velocity = velocityBox();
    velocity->setParent(group);
    l->addWidget(pitch);
    l->addWidget(velocity);
  };
  beatGroup(129, DownBeatGroup, DownBeatPitch, DownBeatVelocity);
  beatGroup(130, OtherBeatGroup, OtherBeatPitch, OtherBeatVelocity);
  midi->addWidget(DownBeatGroup, 2, 0, 1, 2);
  midi->addWidget(OtherBeatGroup, 3, 0, 1, 2);
  main->addWidget(GroupBox4);

  GroupBox3 = new QGroupBox(Text2(131), this);
  auto* internal = new QHBoxLayout(GroupBox3);
  InternalVolUpDown = new QSpinBox(GroupBox3);
  InternalVolUpDown->setRange(0, 127);
  internal->addWidget(InternalVolUpDown);
  main->addWidget(GroupBox3);

  // The dialog sees the keys before its boxes do.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

  loading_ = true;
  const TMetronomeSettings m = services_.MetronomeSettings();
  Activated->setChecked(services_.IsMetronomeEnabled());
  Count_in->setChecked(m.CountIn);
  DownBeatPitch->setText(QString::fromStdString(NameOfPitch(m.DownBeatPitch)));
  OtherBeatPitch->setText(QString::fromStdString(NameOfPitch(m.OtherBeatPitch)));
  TickLen->setValue(m.TickLen);
  DownBeatVelocity->setValue(m.DownBeatVelocity);
  OtherBeatVelocity->setValue(m.OtherBeatVelocity);
  // The box counts from one and the settings from zero: a stored 0 shows as 1, and PChanChange
  // takes the one off again.
  PChan->setValue(m.PChan + 1);
  InternalVolUpDown->setValue(m.InternVolume);
  // Writes back the IsMidi just read, so the stored choice does not change; the call is here for
  // the buttons and the enabled groups.
  EnableGroups(m.IsMidi);
  loading_ = false;

  // QLineEdit's textChanged and QSpinBox's valueChanged also fire when code sets a value, so
  // connecting after the fill keeps it from being stored as edits.
  connect(Activated, &QCheckBox::clicked, this, [this] { ActivatedClick(); });
  connect(Count_in, &QCheckBox::clicked, this, [this] { Count_inClick(); });
  connect(InternalRB, &QRadioButton::clicked, this, [this] { RBClick(); });
  connect(midiRB, &QRadioButton::clicked, this, [this] { RBClick(); });
  connect(DownBeatPitch, &QLineEdit::textChanged, this,
          [this] { PitchChange(DownBeatPitch, &TMetronomeSettings::DownBeatPitch); });
  connect(OtherBeatPitch, &QLineEdit::textChanged, this,
          [this] { PitchChange(OtherBeatPitch, &TMetronomeSettings::OtherBeatPitch); });
  connect(DownBeatVelocity, &TIntegerEdit::Changed, this,
          [this] { VelocityChange(DownBeatVelocity, &TMetronomeSettings::DownBeatVelocity); });
  connect(OtherBeatVelocity, &TIntegerEdit::Changed, this,
          [this] { VelocityChange(OtherBeatVelocity, &TMetronomeSettings::OtherBeatVelocity); });
  connect(PChan, &TIntegerEdit::Changed, this, [this] { PChanChange(); });
  connect(TickLen, &TIntegerEdit::Changed, this, [this] { TickLenChange(); });
  connect(InternalVolUpDown, &QSpinBox::valueChanged, this, [this] { InternalVolEditChange(); });
}

// QCheckBox emits clicked for the user's action and not for setChecked, so the mode message is not
// sent back from here; loading_ guards the same path a second time.
void TMetronomeForm::ShowActivated(bool on) {
  loading_ = true;
  Activated->setChecked(on);
  loading_ = false;
}

// Starting from a fresh copy keeps the fields that f does not touch at their current values, even
// when they were changed elsewhere since the dialog opened.
template <class F>
void TMetronomeForm::Change(F&& f) {
  if (loading_) return;
  TMetronomeSettings m = services_.MetronomeSettings();
  f(m);
  services_.SetMetronomeSettings(m);
}

void TMetronomeForm::ActivatedClick() {
  if (loading_) return;
  const bool on = Activated->isChecked();
  // The flag is set before the message is posted, so the mode already has its new state when the
  // message is handled.
  services_.SetModeFlag(kModeMetronome, on);
  PostAppMessage(TAppTarget::MainWindow, kMsgModeToggle, on ? 1 : 0, 1);
}

void TMetronomeForm::Count_inClick() {
  Change([this](TMetronomeSettings& m) { m.CountIn = Count_in->isChecked(); });
}

// Runs at each keystroke. A half-typed name keeps the earlier pitch while the box keeps its text,
// and a pitch above the range is held at its end: 130 is stored as 127. The member pointer lets
// both beats share this code.
void TMetronomeForm::PitchChange(QLineEdit* box, int32_t TMetronomeSettings::*field) {
  if (loading_) return;
  const int32_t pitch = PitchOfText(box->text());
  if (pitch < 0) return;  // not a note name: the pitch stays
  Change([&](TMetronomeSettings& m) { m.*field = std::clamp(pitch, 0, 127); });
}

void TMetronomeForm::VelocityChange(TIntegerEdit* box, int32_t TMetronomeSettings::*field) {
  Change([&](TMetronomeSettings& m) { m.*field = std::clamp(box->value(), 0, 127); });
}

void TMetronomeForm::PChanChange() {
  // A 1 in the box is stored as 0; a 0 would give -1 and is raised to 0.
  Change([this](TMetronomeSettings& m) { m.PChan = std::max(PChan->value() - 1, 0); });
}

// The click length box stores its edits like every other box.
void TMetronomeForm::TickLenChange() {
  // The floor equals the box's low limit, so a value of 1 is stored as 3.
  Change([this](TMetronomeSettings& m) { m.TickLen = std::max(TickLen->value(), 3); });
}

void TMetronomeForm::InternalVolEditChange() {
  // Needs no clamp, since the spin box's own range holds it to 0-127.
  Change([this](TMetronomeSettings& m) { m.InternVolume = InternalVolUpDown->value(); });
}

void TMetronomeForm::RBClick() {
  if (loading_) return;
  // Both buttons come here, and midiRB's state alone decides, as the two exclude each other under
  // one parent.
  EnableGroups(midiRB->isChecked());
}

// Lowers loading_ so that Change stores even when FormCreate calls this during its fill, then
// restores the caller's value. setChecked emits no clicked, so RBClick is not entered again.
void TMetronomeForm::EnableGroups(bool isMidi) {
  const bool wasLoading = loading_;
  loading_ = false;
  Change([isMidi](TMetronomeSettings& m) { m.IsMidi = isMidi; });
  loading_ = wasLoading;
  midiRB->setChecked(isMidi);
  InternalRB->setChecked(!isMidi);
  GroupBox4->setEnabled(isMidi);
  GroupBox3->setEnabled(!isMidi);
}

void TMetronomeForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Closing does not itself write to the registry; that waits for the destructor.
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Catches Escape while a child box has the focus and swallows it by answering true. The type test
// must come first, as the cast to QKeyEvent is valid for key events only.
bool TMetronomeForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    close();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace quor
