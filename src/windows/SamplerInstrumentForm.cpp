/*
 * Runs a small tool window with six vertical sliders that steer the sampler instrument playing on
 * one channel. A slider move becomes a fraction from 0 to 1, sent out as a ramp and also captured
 * as a value event. In the other direction, Refresh reads the playing instrument's values and
 * moves the sliders to match without sending anything. The window reaches the player only through
 * a set of callbacks, which may be empty and are tested before each call. ShowForChannel sets the
 * channel and instrument key that the handlers use, so it has to run before they can act on the
 * right instrument.
 */
#include "windows/SamplerInstrumentForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "engine/QuorPlayer.h"
#include "instruments/DLSClass.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SamplePlayer.h"
#include "platform/Rounding.h"

namespace quor::windows {

namespace {
constexpr double kRampFull = 16777215;
constexpr uint8_t kRampParamAutomation = 6;
constexpr uint8_t kRampJump = 1;

// Clamps before scaling, so an input of 1.2 gives 16777215 just as 1.0 does, and a negative one
// gives 0.
int32_t RampValue(double x) { return static_cast<int32_t>(RoundEvenD(std::clamp(x, 0.0, 1.0) * kRampFull)); }
}  // namespace

// Each callback keeps the function that finds the player, not the player itself, and calls it anew
// every time. The player may therefore be absent or replaced between calls; with none, sends do
// nothing and the lookup returns null. OpenEditor is not set here and is left to the caller.
TSamplerPanelServices PlayerPanelServices(std::function<TQuorPlayer*()> player) {
  TSamplerPanelServices s;
  s.SendRamp = [player](int32_t ch, int32_t number, int32_t value) {
    if (TQuorPlayer* p = player()) p->SendRamp(ch, 0, 0, 0, value, value, kRampJump, number, kRampParamAutomation);
  };
  // The event needs a target, so it is dropped when the channel has no sampler instrument.
  s.CaptureValueEvent = [player](int32_t ch, int32_t number, float value) {
    if (TQuorPlayer* p = player())
      if (TPlayingInstrument* target = p->SamplerInstrumentOf(ch)) p->CaptureValueEvent(target, number, value, ch);
  };
  s.SamplerInstrumentOf = [player](int32_t ch) -> TPlayingInstrument* {
    TQuorPlayer* p = player();
    return p ? p->SamplerInstrumentOf(ch) : nullptr;
  };
  return s;
}

TSamplerInstrument::TSamplerInstrument(TSamplerPanelServices services, QWidget* parent)
    : QWidget(parent, Qt::Tool), services_(std::move(services)) {
  FormCreate();
}

void TSamplerInstrument::FormCreate() {
  setObjectName("SamplerInstrument");
  setWindowTitle("Quor sampler player");
  auto* v = new QVBoxLayout(this);
  EditorOpen = new QPushButton("Sample bank editor", this);
  EditorOpen->setObjectName("EditorOpen");
  v->addWidget(EditorOpen);
  auto* groups = new QHBoxLayout;
  EnvelopeGroup = new QGroupBox("Envelope A D S R", this);
  FilterGroup = new QGroupBox("Filter", this);
  const char* names[6] = {"EG1_attackslider", "EG1_decayslider",     "EG1_sustainslider",
                          "EG1_releaseslider", "Filter_CutOffslider", "Filter_Qslider"};
  auto* env = new QHBoxLayout(EnvelopeGroup);
  auto* filter = new QGridLayout(FilterGroup);
  for (int i = 0; i < 6; ++i) {
    QWidget* owner = i < 4 ? static_cast<QWidget*>(EnvelopeGroup) : FilterGroup;
    auto* s = new QSlider(Qt::Vertical, owner);
    s->setObjectName(names[i]);
    s->setRange(0, kMax);
    s->setTickInterval(8);
    s->setTickPosition(QSlider::TicksBothSides);
    // Position 0 is the top, as the ramps count it: (max - position) / max.
    s->setInvertedAppearance(true);
    s->setInvertedControls(true);
    s->setValue(50);
    s->setProperty("tag", i);
    s->setFixedHeight(110);
    // Connected after setValue(50), so building the window sends no ramps. The captured index i
    // doubles as the parameter number in SliderChange, Refresh and the reset.
    connect(s, &QSlider::valueChanged, this, [this, i] { SliderChange(i); });
    Sliders[static_cast<size_t>(i)] = s;
    if (i < 4) {
      env->addWidget(s);
    } else {
      filter->addWidget(new QLabel(i == 4 ? "Cutoff" : "Res", FilterGroup), 0, i - 4, Qt::AlignHCenter);
      filter->addWidget(s, 1, i - 4, Qt::AlignHCenter);
    }
  }
  groups->addWidget(EnvelopeGroup);
  groups->addWidget(FilterGroup);
  v->addLayout(groups);
  ProgramGroup = new QGroupBox("Program &and Collection", this);
  auto* pg = new QVBoxLayout(ProgramGroup);
  ProgramAndCollection = new QLabel(ProgramGroup);
  ProgramAndCollection->setObjectName("ProgramAndCollection");
  pg->addWidget(ProgramAndCollection);
  v->addWidget(ProgramGroup);
  ResetButton = new QPushButton("Reset", this);
  ResetButton->setObjectName("ResetButton");
  v->addWidget(ResetButton);
  connect(EditorOpen, &QPushButton::clicked, this, [this] { EditorOpenClick(); });
  connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButtonClick(); });
}

// The channel is stored first because Refresh looks up the playing instrument by it. With an
// unknown key the window still opens, but the label is emptied and the sliders stay where they
// were.
void TSamplerInstrument::ShowForChannel(int32_t channel, uint32_t instrumentKey) {
  channel_ = channel;
  key_ = instrumentKey;
  if (const TMDLSInstrument* inst = FindActiveInstrumentByKey(instrumentKey)) {
    ProgramAndCollection->setText(QString::fromStdString(inst->Name + " - " + inst->CollectionName));
    Refresh();
  } else {
    ProgramAndCollection->clear();
  }
  show();
  raise();
}

void TSamplerInstrument::Refresh() {
  TPlayingInstrument* playing = services_.SamplerInstrumentOf ? services_.SamplerInstrumentOf(channel_) : nullptr;
  if (!playing) return;
  for (int i = 0; i < 6; ++i) {
    QSlider* s = Sliders[static_cast<size_t>(i)];
    const double x = playing->ParamModifierValue(i);
    // The inverse of the formula in SliderChange: a value of 1 gives position 0, and a value of 0
    // gives kMax.
    const int pos = kMax - static_cast<int>(RoundEvenD(kMax * x));
    if (pos == s->value()) continue;
    // Without the blocker, setValue would call SliderChange, which would send the value back
    // rounded to a slider step and capture it as if the user had moved the slider.
    const QSignalBlocker block(s);
    s->setValue(pos);
  }
}

void TSamplerInstrument::SliderChange(int tag) {
  if (tag < 0 || tag > 5) return;
  // The cast to double comes before the division; in integers every position except 0 would give
  // 0.
  const double x = double(kMax - Sliders[static_cast<size_t>(tag)]->value()) / kMax;
  if (services_.SendRamp) services_.SendRamp(channel_, tag, RampValue(x));
  if (services_.CaptureValueEvent) services_.CaptureValueEvent(channel_, tag, static_cast<float>(x));
}

// Sends the instrument's six baselines as ramps but captures no value events. The sliders are not
// set here: they follow when the delayed Refresh reads the values back from the playing
// instrument.
void TSamplerInstrument::ResetButtonClick() {
  const TMDLSInstrument* inst = FindActiveInstrumentByKey(key_);
  if (!inst) return;
  if (services_.SendRamp)
    for (int i = 0; i < 6; ++i)
      services_.SendRamp(channel_, i, RampValue(static_cast<double>(inst->Baselines[static_cast<size_t>(i)])));
  // The player takes the ramps in its next block.
  QTimer::singleShot(50, this, [this] { Refresh(); });
}

void TSamplerInstrument::EditorOpenClick() {
  if (services_.OpenEditor) services_.OpenEditor(channel_, key_);
  hide();
}

}  // namespace quor::windows
