// The mixer's strip controls on their own: channel strips in both layouts,
// bus-buffer strips and main I/O elements, driven with mouse events on the
// offscreen platform and checked through their values, events, counted
// paints and pixel probes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <thread>

#include "WindowsTestSupport.h"
#include "base/Folders.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/PumpUntil.h"
#include "windows/MixerControls.h"

namespace quor {
namespace {

using namespace windows;
using TChanControl = windows::TChanControl;
using TMixerUserChange = windows::TMixerUserChange;

// Counts the paint events a widget gets and keeps their rectangles.
class TPaintCounter : public QObject {
 public:
  // The counter is not parented to the widget. Qt drops an event filter when the filter object is
  // destroyed, so a counter on the test's stack can go before the strip it watches.
  explicit TPaintCounter(QWidget* w) { w->installEventFilter(this); }
  int Count = 0;
  std::vector<QRect> Rects;
  // Returning false lets the widget paint as usual. Updates that Qt merges before the events are
  // processed arrive as one paint with one bounding rectangle, so Count is the number of paints
  // and not of update requests.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++Count;
      Rects.push_back(static_cast<QPaintEvent*>(e)->rect());
    }
    return false;
  }
};

// Builds the event and delivers it with sendEvent, so the strip's handlers have finished when this
// returns. The position is in the widget's own coordinates.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  // This holds the buttons down after the event, hence none on a release. It has to be worked out
  // before the next line clears button for a move, so that a move reports the left button as held,
  // which is what a drag needs.
  Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  if (type == QEvent::MouseMove) button = Qt::NoButton;
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) { SendMouse(w, QEvent::MouseButtonPress, p, b); }
void Move(QWidget* w, QPoint p) { SendMouse(w, QEvent::MouseMove, p); }
void Release(QWidget* w, QPoint p) { SendMouse(w, QEvent::MouseButtonRelease, p); }

QPoint Centre(const TStripRect& r) { return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }

// A null menu gives an empty list, the same as a menu without entries.
std::vector<std::string> Captions(QMenu* menu) {
  std::vector<std::string> out;
  if (menu)
    for (QAction* a : menu->actions()) out.push_back(a->text().toStdString());
  return out;
}

// Compares the whole caption and gives null when none matches. The tests call trigger() on the
// result directly, so the caption asked for has to be in the menu.
QAction* ActionNamed(QMenu* menu, const std::string& caption) {
  for (QAction* a : menu->actions())
    if (a->text().toStdString() == caption) return a;
  return nullptr;
}

// A base class is constructed before the members of the class derived from it. The fixture
// inherits from this so that the QApplication exists before its QWidget member is built, without
// which Qt aborts.
struct TWithApplication {
  TWithApplication() { test::EnsureWidgetsApplication(); }
};

class MixerControls : public ::testing::Test, private TWithApplication {
 protected:
  // The body runs after the members are built, so the private installation is in place when the
  // images are loaded. StartMixerControls returns the names of images it could not load, so an
  // empty result means a full set.
  MixerControls() {
    EXPECT_TRUE(StartMixerControls().empty());
    host.resize(400, 300);
    host.show();
    MixerStripHooks() = {};
  }
  // The body runs before the members are destroyed, so the strips, children of host, are still
  // alive while the popups are hidden and the controls are stopped.
  ~MixerControls() override {
    for (QMenu* m : {AudioInputPopup(), InputMapPopup(), OutputPairPopup()})
      if (m) m->hide();
    HideMixerHint();
    // Hooks set by a test may hold references to its local variables, which are gone by now, so
    // they are cleared before anything else can call them.
    MixerStripHooks() = {};
    StopMixerControls();
  }

  // Creates a control as a child of host and shows it. The host owns it and deletes it with
  // itself, so tests keep the plain pointer and do not delete it.
  template <class T>
  T* Make() {
    auto* c = new T(&host);
    c->show();
    // Lets the first paint happen here, so that a paint counter installed afterwards sees just
    // what the test causes.
    QApplication::processEvents();
    return c;
  }

  // Members are built in this order and destroyed in reverse, so the widgets go before the prompts
  // and the installation do.
  test::TPrivateInstallation install;
  test::TFakePrompts prompts;
  QWidget host;
};

TEST_F(MixerControls, FreeHelpers) {
  EXPECT_DOUBLE_EQ(DbToGain(0), 1.0);
  EXPECT_NEAR(DbToGain(-6), 0.501187, 1e-6);
  // The bottom of the range is exactly zero; the plain formula would give about 1.6e-5.
  EXPECT_EQ(DbToGain(-96), 0.0);
  EXPECT_DOUBLE_EQ(GainToDb(1.0), 0.0);
  EXPECT_NEAR(GainToDb(0.5), -6.0206, 1e-4);
  // 20 * log10(1.7e-5) is about -95.4, yet the floor value is expected: very small gains snap to
  // -96 slightly before the formula gets there.
  EXPECT_EQ(GainToDb(1.7e-5), -96.0);
  EXPECT_EQ(GainToDb(0.0), -96.0);
  EXPECT_EQ(FormatPortNumber(-1), "-");
  EXPECT_EQ(FormatPortNumber(0), "0");
  EXPECT_EQ(FormatPortNumber(12), "12");
  EXPECT_EQ(FormatIndexLetter(0), "A");
  EXPECT_EQ(FormatIndexLetter(2), "C");
}

TEST_F(MixerControls, TheImagesHoldEveryElementAndTheStripsTakeTheirSize) {
  const TMixerImages& im = MixerImages();
  // An empty rectangle passes, since a layout may have no place for an element. Right and Bottom
  // may equal the bitmap's size but not exceed it.
  auto holds = [](const QPixmap& bg, const TStripRect& r) {
    return r.Empty() || (r.Right <= bg.width() && r.Bottom <= bg.height());
  };
  for (const TStripRect& r : ShortStripLayout) EXPECT_TRUE(holds(im.VerticChan, r));
  for (const TStripRect& r : TallStripLayout) EXPECT_TRUE(holds(im.HorizChan, r));
  for (const TStripRect& r : BusStripLayout) EXPECT_TRUE(holds(im.BusBuffer, r));
  for (const TStripRect& r : IOElemLayout) EXPECT_TRUE(holds(im.IOElem, r));
  EXPECT_EQ(im.BusBuffer.width(), 70);
  EXPECT_GE(im.CommonElems.height(), 93);
  EXPECT_GE(im.HorizElems.height(), 97);
  EXPECT_GE(im.VerticElems.width(), 64);

  auto* chan = Make<TChanControl>();
  EXPECT_EQ(chan->size(), im.VerticChan.size());
  EXPECT_EQ(chan->Layout(), 0);
  EXPECT_EQ(chan->Pan(), 64);
  EXPECT_EQ(chan->SegmentCount(), 12);
  EXPECT_EQ(chan->AudioInput1(), -1);
  EXPECT_EQ(chan->AudioInput2(), -1);
  EXPECT_EQ(chan->List()->geometry(), ShortStripLayout[ceEffectList].ToQRect());
  chan->SetLayout(1);
  EXPECT_EQ(chan->size(), im.HorizChan.size());
  EXPECT_EQ(chan->SegmentCount(), 15);
  EXPECT_EQ(chan->KnobRect(), QRect(26, 158, 26, 16));  // value 0 at the track's bottom
  EXPECT_EQ(chan->List()->geometry(), TallStripLayout[ceEffectList].ToQRect());
  // Going back to the short layout has to undo what the tall one set up: the fader knob disappears
  // and the meter returns from 15 to 12 segments.
  chan->SetLayout(0);
  EXPECT_TRUE(chan->KnobRect().isEmpty());
  EXPECT_EQ(chan->SegmentCount(), 12);
  EXPECT_EQ(Make<TBusBufControl>()->size(), im.BusBuffer.size());
  EXPECT_EQ(Make<TMainIOBusControl>()->size(), im.IOElem.size());
}

TEST_F(MixerControls, LevelsLightSegments) {
  struct Case {
    float Level;
    int32_t Lit;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Full scale, 1.0, lights 11 of the 12 segments and leaves the last for levels above it.
  // Infinities and NaN need handling of their own, because converting them to an integer is
  // undefined in C++. The tiny levels on either side of 0.0005 show where the first segment comes
  // on.
  const Case cases[] = {{0.0004f, 0}, {0.0006f, 1}, {0.5f, 5}, {1.0f, 11}, {1.5f, 12},
                        {nan, 0},     {inf, 12},    {-inf, 0}, {-0.5f, 0}};
  auto* bus = Make<TBusBufControl>();
  auto* io = Make<TMainIOBusControl>();
  // The same two controls go through the whole table, so each step also tests the change from the
  // previous level, such as from 12 lit at infinity down to 0.
  for (const Case& c : cases) {
    EXPECT_EQ(TMeteredControl::LitSegments(c.Level, 12), c.Lit) << c.Level;
    bus->SetPeakLeft(c.Level);
    io->SetPeakRight(c.Level);
    EXPECT_EQ(bus->LitLeft(), c.Lit) << c.Level;
    EXPECT_EQ(io->LitRight(), c.Lit) << c.Level;
  }
}

TEST_F(MixerControls, MetersDrawOnlyChangedSegmentsAndAFullRepaintKeepsThem) {
  auto* bus = Make<TBusBufControl>();
  const TStripRect& m = BusStripLayout[beLeftMeter];
  // In this image row 0 holds the colours of lit segments and row 3 those of unlit ones; the pixel
  // checks below rely on that.
  QImage rows = MixerImages().VerticElems.toImage();
  TPaintCounter paints(bus);
  bus->SetPeakLeft(0.5f);  // 5 segments
  QApplication::processEvents();
  ASSERT_EQ(paints.Count, 1);
  // Segments are 5 pixels wide and 2 high, starting one pixel inside the meter's corner, so 5 new
  // segments make a rectangle 25 wide.
  EXPECT_EQ(paints.Rects[0], QRect(m.Left + 1, m.Top + 1, 25, 2));
  bus->SetPeakLeft(0.52f);  // still 5: nothing drawn
  QApplication::processEvents();
  EXPECT_EQ(paints.Count, 1);
  bus->SetPeakLeft(0.75f);  // 8: segments 5..7 only
  QApplication::processEvents();
  ASSERT_EQ(paints.Count, 2);
  // Going from 5 to 8 lit repaints 3 segments: 3 * 5 = 15 pixels wide, starting 5 * 5 = 25 pixels
  // into the row.
  EXPECT_EQ(paints.Rects[1], QRect(m.Left + 1 + 25, m.Top + 1, 15, 2));

  // A full repaint (grab) still shows 8 lit and the rest unlit.
  QImage shot = bus->grab().toImage();
  for (int k = 0; k < 12; ++k) {
    // Takes the first pixel column of segment k. The same x is used in the strip and in the
    // element image, whose segments sit at the strip's own offsets.
    int x = m.Left + 1 + 5 * k;
    QRgb want = rows.pixel(x, k < 8 ? 0 : 3);
    EXPECT_EQ(shot.pixel(x, m.Top + 1), want) << "segment " << k;
  }
  // If both rows had the same colour here, the loop above could not tell lit from unlit.
  EXPECT_NE(rows.pixel(m.Left + 1, 0), rows.pixel(m.Left + 1, 3));
}

TEST_F(MixerControls, SettingTheSameValueTwiceRaisesNothingAndDrawsNothing) {
  auto* chan = Make<TChanControl>();
  auto* bus = Make<TBusBufControl>();
  int events = 0;
  // The generic parameter lets one lambda serve handlers that take different control types, so a
  // single counter covers every event hooked up below.
  auto count = [&events](auto*) { ++events; };
  chan->OnFaderChange = count;
  chan->OnMuteChange = count;
  chan->OnSoloChange = count;
  chan->OnPanChange = count;
  chan->OnMonitorChange = count;
  chan->OnAudioInput1Change = count;
  chan->OnAudioInput2Change = count;
  chan->OnInputMapChange = count;
  chan->OnCaptionChange = count;
  bus->OnOutputChange = count;
  bus->OnInputGainChange = count;
  struct Case {
    const char* Name;
    std::function<void()> Set;
  };
  // The table is run twice in the same order. The first run changes the values, and the second
  // sets the values the first one left behind.
  const Case cases[] = {
      {"fader", [&] { chan->SetFaderValue(90); }},   {"mute", [&] { chan->SetMute(true); }},
      {"solo", [&] { chan->SetSolo(true); }},        {"pan", [&] { chan->SetPan(20); }},
      {"monitor", [&] { chan->SetMonitor(true); }},  {"input 1", [&] { chan->SetAudioInput1(3); }},
      {"input 2", [&] { chan->SetAudioInput2(0); }}, {"input map", [&] { chan->SetInputMap(2); }},
      {"caption", [&] { chan->SetCaption("Bass"); }}, {"output", [&] { bus->SetOutputPair(1); }},
      {"input gain", [&] { bus->SetInputGainSteps(9); }},
  };
  TPaintCounter chanPaints(chan), busPaints(bus);
  for (const Case& c : cases) {
    // Set by the program: no event.
    events = 0;
    c.Set();
    // Setters raise their events just while a TMixerUserChange object is alive; a value set by the
    // program changes the strip silently.
    EXPECT_EQ(events, 0) << c.Name;
    EXPECT_FALSE(MixerUserChange());
  }
  for (const Case& c : cases) {
    // The same value again as a user change: no event, no paint.
    events = 0;
    // Flushes paints still pending from earlier changes before the baseline is taken; otherwise
    // they would be counted against this case.
    QApplication::processEvents();
    int before = chanPaints.Count + busPaints.Count;
    {
      // Marks changes as the user's until the closing brace. The setter has to run inside this
      // block, or the missing event would prove nothing about equal values.
      TMixerUserChange user;
      c.Set();
    }
    QApplication::processEvents();
    EXPECT_EQ(events, 0) << c.Name;
    EXPECT_EQ(chanPaints.Count + busPaints.Count, before) << c.Name;
  }
  // A different value as a user change raises the event once.
  events = 0;
  {
    TMixerUserChange user;
    chan->SetMute(false);
    chan->SetPan(21);
  }
  // Mute goes from true to false and pan from 20 to 21, which makes one event for each.
  EXPECT_EQ(events, 2);
}

TEST_F(MixerControls, TallFaderDragReachesTheTopAndStays) {
  auto* chan = Make<TChanControl>();
  chan->SetLayout(1);
  chan->SetStripId(7);
  int changes = 0;
  std::vector<uint8_t> ends;
  chan->OnFaderChange = [&](TCommonMixControl*) { ++changes; };
  chan->OnDragEnd = [&](TCommonMixControl*, uint8_t state) { ends.push_back(state); };
  // This point is in the middle of the knob at value 0, whose rectangle is (26, 158, 26, 16).
  Press(chan, QPoint(39, 166));
  EXPECT_EQ(chan->HitElement(), ceFader);
  EXPECT_EQ(MixerDragState(), mdChanFader);
  EXPECT_EQ(ChanControlInDrag(), (TDragInProgress{1, 7}));
  // The knob's top travels from y 158 at value 0 to y 73 at 127, so 85 pixels upwards cover the
  // whole range.
  Move(chan, QPoint(39, 166 - 85));
  EXPECT_EQ(chan->FaderValue(), 127);
  EXPECT_EQ(chan->KnobRect(), QRect(26, 73, 26, 16));
  // The pointer goes 61 pixels beyond the top. The value stays at 127, and as nothing changes no
  // second event is raised, which is why changes ends at 1.
  Move(chan, QPoint(39, 20));
  EXPECT_EQ(chan->FaderValue(), 127);
  Release(chan, QPoint(39, 20));
  // The handler is given the kind of drag that has just ended, while MixerDragState() is already
  // back to mdNone once the release returns.
  EXPECT_EQ(ends, std::vector<uint8_t>{mdChanFader});
  EXPECT_EQ(MixerDragState(), mdNone);
  EXPECT_EQ(ChanControlInDrag(), (TDragInProgress{0, -1}));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(MixerUserChange());
}

TEST_F(MixerControls, ShortFaderNumberBoxDragsOneStepPerPixel) {
  auto* chan = Make<TChanControl>();
  chan->SetFaderValueQuiet(100);
  Press(chan, Centre(ShortStripLayout[ceFader]));
  EXPECT_EQ(MixerDragState(), mdChanFader);
  Move(chan, Centre(ShortStripLayout[ceFader]) + QPoint(0, -10));
  EXPECT_EQ(chan->FaderValue(), 110);
  // 200 pixels below the start would be 100 - 200 = -100, which is limited to 0.
  Move(chan, Centre(ShortStripLayout[ceFader]) + QPoint(0, 200));
  EXPECT_EQ(chan->FaderValue(), 0);
  Release(chan, QPoint());
}

TEST_F(MixerControls, PanFromThePointer) {
  auto* chan = Make<TChanControl>();
  chan->SetLayout(1);
  const QPoint c(23 + 17, 41 + 13);  // the knob's centre
  struct Case {
    QPoint Offset;
    int32_t Pan;
  };
  // The results fit a sweep of 160 degrees, from 190 to 350, spread over 0 to 127. Straight above
  // is 270 degrees: 80 / 160 * 127 = 63.5, giving 64. Offset (-100, -20) lies 11.3 degrees above
  // level, 1.3 past the start, giving 1. Outside the sweep the side decides: left gives 0, right
  // gives 127, and straight below counts as right.
  const Case cases[] = {
      {{0, -30}, 64},    // straight above
      {{0, 30}, 127},    // straight below
      {{-30, 0}, 0},     // level left
      {{30, 0}, 127},    // level right
      {{-100, -15}, 0},  // left, below the 190-degree line
      {{-100, -20}, 1},  // just past it
      {{100, -15}, 127}, // right, below the 350-degree line
      {{100, -20}, 126}, // just inside it
      {{-40, 40}, 0},
      {{40, 40}, 127},
  };
  for (const Case& k : cases)
    EXPECT_EQ(chan->PanAtPoint(c.x() + k.Offset.x(), c.y() + k.Offset.y()), k.Pan)
        << k.Offset.x() << "," << k.Offset.y();

  // Dragging the knob sets the pan as a user change.
  int changes = 0;
  chan->OnPanChange = [&](TChanControl*) { ++changes; };
  Press(chan, Centre(TallStripLayout[cePanKnob]));
  EXPECT_EQ(MixerDragState(), mdPan);
  Move(chan, c + QPoint(-30, 0));
  EXPECT_EQ(chan->Pan(), 0);
  Release(chan, c);
  EXPECT_EQ(changes, 1);
}

TEST_F(MixerControls, PanDotPosition) {
  auto* chan = Make<TChanControl>();
  // Short layout: the knob's centre is (137, 17).
  struct Case {
    int32_t Pan;
    QPoint Dot;
  };
  // The position is the top left corner of the dot, whose middle is 2 pixels further in. Pan 64
  // puts the middle at (137, 6), 11 pixels straight above the knob's centre. The ends are at (126,
  // 15) and (148, 15), 11 pixels to the side and 2 up, which matches 10 degrees above level.
  const Case cases[] = {{0, {124, 13}}, {64, {135, 4}}, {127, {146, 13}}};
  for (const Case& k : cases) {
    chan->SetPanQuiet(k.Pan);
    EXPECT_EQ(chan->PanKnobDotPos(), k.Dot) << k.Pan;
  }
  // The dot is drawn there.
  QImage shot = chan->grab().toImage();
  QImage dot = MixerImages().CommonElems.toImage();
  // The loop leaves the pan at 127, so the dot is expected at (146, 13). Its picture starts at the
  // top left corner of CommonElems.
  EXPECT_EQ(shot.pixel(146 + 2, 13 + 2), dot.pixel(2, 2));
}

TEST_F(MixerControls, BusInputGainDragAndText) {
  auto* bus = Make<TBusBufControl>();
  int changes = 0;
  bus->OnInputGainChange = [&](TBusBufControl*) { ++changes; };
  QPoint at = Centre(BusStripLayout[beInputGain]);
  Press(bus, at);
  EXPECT_EQ(bus->HitElement(), beInputGain);
  EXPECT_EQ(MixerDragState(), mdBusInputGain);
  // A bus input gain drag is reported with -1 in place of a strip id.
  EXPECT_EQ(ChanControlInDrag(), (TDragInProgress{2, -1}));
  // Steps count attenuation in halves of a decibel, so dragging down raises the number. 200 pixels
  // run past the last step, 120, which is -60 dB.
  Move(bus, at + QPoint(0, 200));
  EXPECT_EQ(bus->InputGainSteps(), 120);
  EXPECT_EQ(bus->InputGainText(), "-60.00 db");
  EXPECT_EQ(MixerHintText(), "-60.00 db");
  Release(bus, at);
  EXPECT_EQ(changes, 1);
  bus->SetInputGainSteps(7);
  EXPECT_EQ(bus->InputGainText(), "-3.50 db");
  EXPECT_NEAR(bus->InputGain(), DbToGain(-3.5), 1e-6);
  bus->SetInputGain(0.5f);
  // 6.02 / 0.5 is 12.04, which rounds to 12.
  EXPECT_EQ(bus->InputGainSteps(), 12);  // 6.02 dB
  bus->SetInputGain(0.0f);
  // Zero gain has no finite value in decibels and ends at the last step.
  EXPECT_EQ(bus->InputGainSteps(), 120);
  bus->SetInputGain(1.0f);
  EXPECT_EQ(bus->InputGainSteps(), 0);
}

TEST_F(MixerControls, BusLevelKnobDrag) {
  auto* bus = Make<TBusBufControl>();
  const TStripRect& t = BusStripLayout[beLevelTrack];
  Press(bus, bus->KnobRect().center());
  EXPECT_EQ(MixerDragState(), mdBusLevel);
  EXPECT_EQ(bus->HitElement(), beLevelTrack);
  // The target is computed from the knob's position before the move. A full track width to the
  // right reaches the end whatever value the knob started from.
  Move(bus, bus->KnobRect().center() + QPoint(t.Right - t.Left, 0));
  EXPECT_EQ(bus->FaderValue(), 127);
  // At 127 the middle of the knob, not its edge, lies on the track's right end.
  EXPECT_EQ(bus->KnobRect().center().x(), t.Right);
  Release(bus, QPoint());
  EXPECT_FLOAT_EQ(bus->FaderGain(), 1.0f);
}

TEST_F(MixerControls, FaderGain) {
  auto* chan = Make<TChanControl>();
  chan->SetFaderGain(1.0f);
  EXPECT_EQ(chan->FaderValue(), 127);
  EXPECT_EQ(chan->FaderGain(), 1.0f);
  // The fader value follows the square root of the gain: sqrt(0.25) * 127 = 63.5. A linear scale
  // would give about 32.
  chan->SetFaderGain(0.25f);
  EXPECT_EQ(chan->FaderValue(), 64);  // 63.5 rounds to even
  // Out of range values are limited rather than refused: 500 becomes 127, and -3 below becomes 0.
  chan->SetFaderValue(500);
  EXPECT_EQ(chan->Volume(), 127);
  chan->SetFaderValue(-3);
  EXPECT_EQ(chan->FaderGain(), 0.0f);
}

TEST_F(MixerControls, ClicksOnElements) {
  auto* chan = Make<TChanControl>();
  std::vector<std::string> raised;
  chan->OnSoloChange = [&](TCommonMixControl*) { raised.push_back("solo"); };
  chan->OnMuteChange = [&](TCommonMixControl*) { raised.push_back("mute"); };
  chan->OnMonitorChange = [&](TChanControl*) { raised.push_back("monitor"); };
  chan->OnInstrumentClick = [&](TChanControl*) { raised.push_back("instrument"); };
  chan->OnDeviceMarkClick = [&](TChanControl*) { raised.push_back("device"); };
  chan->OnStripMouseDown = [&](TCommonMixControl*, Qt::MouseButton b, int32_t, int32_t, Qt::KeyboardModifiers) {
    raised.push_back(b == Qt::LeftButton ? "down" : "down right");
  };
  Press(chan, QPoint(110, 40));
  EXPECT_TRUE(chan->Soloed());
  EXPECT_EQ(chan->HitElement(), ceSolo);
  Press(chan, QPoint(120, 40));  // right of solo in the same row
  // The element count serves as the answer for a press that hits no element.
  EXPECT_EQ(chan->HitElement(), kChanElementCount);
  EXPECT_TRUE(chan->Soloed());
  // The element's own event comes first and the general mouse-down event after it. The second
  // press hit nothing, so it adds just a "down".
  EXPECT_EQ(raised, (std::vector<std::string>{"solo", "down", "down"}));

  raised.clear();
  // The right button leaves the element alone but still reaches OnStripMouseDown.
  Press(chan, Centre(ShortStripLayout[ceMute]), Qt::RightButton);
  EXPECT_FALSE(chan->Muted());
  EXPECT_EQ(raised, std::vector<std::string>{"down right"});

  raised.clear();
  Press(chan, Centre(ShortStripLayout[ceMute]));
  Press(chan, Centre(ShortStripLayout[ceMonitor]));
  Press(chan, Centre(ShortStripLayout[ceInstrumentText]));
  Press(chan, Centre(ShortStripLayout[ceDeviceMark]));
  EXPECT_EQ(raised, (std::vector<std::string>{"mute", "down", "monitor", "down", "instrument", "down", "device",
                                              "down"}));
  EXPECT_TRUE(chan->Muted());
  EXPECT_TRUE(chan->Monitor());
}

TEST_F(MixerControls, StepButtonsRepeatEvery100msWithinRange) {
  auto* chan = Make<TChanControl>();
  chan->SetLayout(1);
  chan->SetStripId(3);
  chan->SetFaderValueQuiet(120);
  int changes = 0;
  chan->OnFaderChange = [&](TCommonMixControl*) { ++changes; };
  Press(chan, Centre(TallStripLayout[ceFaderStepUp]));
  EXPECT_EQ(MixerDragState(), mdFaderStepUp);
  EXPECT_EQ(ChanControlInDrag(), (TDragInProgress{1, 3}));
  ASSERT_NE(StripRepeatTimer(), nullptr);
  EXPECT_TRUE(StripRepeatTimer()->isActive());
  EXPECT_EQ(StripRepeatTimer()->interval(), 100);
  // Calls the timer's step directly to avoid waiting. No events are processed in the loop, so the
  // running timer cannot add steps of its own.
  for (int i = 0; i < 20; ++i) StripRepeatTick();
  EXPECT_EQ(chan->FaderValue(), 127);
  // From 120 there are 7 steps up to 127; the remaining ticks change nothing and raise nothing.
  EXPECT_EQ(changes, 7);
  Release(chan, QPoint());
  EXPECT_FALSE(StripRepeatTimer()->isActive());

  Press(chan, Centre(TallStripLayout[ceFaderStepDown]));
  EXPECT_EQ(ChanControlInDrag(), (TDragInProgress{1, 3}));
  for (int i = 0; i < 200; ++i) StripRepeatTick();
  EXPECT_EQ(chan->FaderValue(), 0);
  Release(chan, QPoint());
  // The real timer steps too.
  Press(chan, Centre(TallStripLayout[ceFaderStepUp]));
  // The fader starts from 0 here. The test asks for at least 2 because a slow run may let more
  // ticks through before the condition is checked.
  EXPECT_TRUE(test::PumpUntil([&] { return chan->FaderValue() >= 2; }));
  Release(chan, QPoint());
}

TEST_F(MixerControls, PopupMenus) {
  auto* chan = Make<TChanControl>();
  auto* bus = Make<TBusBufControl>();
  int inputEvents = 0;
  chan->OnAudioInput2Change = [&](TChanControl*) { ++inputEvents; };
  // The hook supplies the number of inputs, and the menu is filled again at each press, so
  // changing the hook changes the next menu.
  MixerStripHooks().AudioInputCount = [] { return 4; };
  Press(chan, Centre(ShortStripLayout[ceAudioInput2]));
  EXPECT_EQ(Captions(AudioInputPopup()), (std::vector<std::string>{"none", "0", "1", "2", "3"}));
  // The press has already returned with the menu still open, so the popup does not block and its
  // action can be triggered directly.
  ActionNamed(AudioInputPopup(), "2")->trigger();
  EXPECT_EQ(chan->AudioInput2(), 2);
  // Both inputs use the same popup, so this checks that the choice went to the input whose element
  // was pressed.
  EXPECT_EQ(chan->AudioInput1(), -1);
  EXPECT_EQ(inputEvents, 1);
  EXPECT_FALSE(MixerUserChange());
  AudioInputPopup()->hide();
  MixerStripHooks().AudioInputCount = nullptr;  // no player: "none" only
  Press(chan, Centre(ShortStripLayout[ceAudioInput1]));
  EXPECT_EQ(Captions(AudioInputPopup()), std::vector<std::string>{"none"});
  AudioInputPopup()->hide();

  int outputEvents = 0;
  bus->OnOutputChange = [&](TBusBufControl*) { ++outputEvents; };
  // Outputs are offered in pairs, so 6 outputs make 3 entries, and "C" stands for pair 2.
  MixerStripHooks().AudioOutputCount = [] { return 6; };
  Press(bus, Centre(BusStripLayout[beOutputPair]));
  EXPECT_EQ(Captions(OutputPairPopup()), (std::vector<std::string>{"A", "B", "C"}));
  ActionNamed(OutputPairPopup(), "C")->trigger();
  EXPECT_EQ(bus->OutputPair(), 2);
  EXPECT_EQ(outputEvents, 1);
  OutputPairPopup()->hide();
  MixerStripHooks().AudioOutputCount = [] { return 0; };
  Press(bus, Centre(BusStripLayout[beOutputPair]));
  EXPECT_TRUE(Captions(OutputPairPopup()).empty());

  TChanControl* edited = nullptr;
  MixerStripHooks().InputMapperCount = [] { return 2; };
  MixerStripHooks().EditInputMap = [&](TChanControl* s) { edited = s; };
  Press(chan, Centre(ShortStripLayout[ceInputMap]));
  EXPECT_EQ(Captions(InputMapPopup()), (std::vector<std::string>{"A", "B", "edit/add new"}));
  ActionNamed(InputMapPopup(), "B")->trigger();
  EXPECT_EQ(chan->InputMapPage(), 1);
  ActionNamed(InputMapPopup(), "edit/add new")->trigger();
  EXPECT_EQ(edited, chan);
  // The edit entry calls the hook with the strip and leaves the chosen page as it was.
  EXPECT_EQ(chan->InputMapPage(), 1);
}

TEST_F(MixerControls, EffectListShowsTheLastEffectOnTop) {
  auto* chan = Make<TChanControl>();
  TStripEffectList* list = chan->List();
  list->ShowEffectChain({"A", "B", "C"});
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->LineText(0), "C");
  EXPECT_EQ(list->LineText(2), "A");
  std::vector<int32_t> indexes;
  // Reads the selection inside the handler, so the list has to update its selection before it
  // raises this event.
  chan->OnListMouseDown = [&](TCommonMixControl*, Qt::MouseButton) {
    indexes.push_back(list->SelectedEffectIndex());
  };
  QWidget* vp = list;
  Press(vp, list->LineRect(0).center());
  // The line hint to the right of the list.
  Move(vp, list->LineRect(0).center());
  EXPECT_EQ(MixerHintText(), "C");
  // Empty list space: no line, no hint.
  list->ShowEffectChain({"A"});
  const QPoint empty(5, list->LineRect(0).bottom() + 5);
  // Makes sure that the point below the single remaining line is still inside the list.
  ASSERT_LT(empty.y(), list->height());
  Press(vp, empty);
  EXPECT_EQ(indexes, (std::vector<int32_t>{2, -1}));
  Move(vp, empty);
  EXPECT_EQ(MixerHintText(), "");
  EXPECT_EQ(chan->EffectList(), list);
}

TEST_F(MixerControls, InstrumentTextHint) {
  auto* chan = Make<TChanControl>();
  chan->SetInstrumentText("  Grand Piano  ");
  Move(chan, Centre(ShortStripLayout[ceInstrumentText]));
  EXPECT_EQ(MixerHintText(), "Grand Piano");
  ASSERT_NE(MixerHintWindow(), nullptr);
  EXPECT_LE(MixerHintWindow()->width(), 306);
  Move(chan, QPoint(150, 45));
  EXPECT_EQ(MixerHintText(), "");
}

TEST_F(MixerControls, InputEnabledGreysTheList) {
  auto* chan = Make<TChanControl>();
  chan->SetInputEnabled(false);
  EXPECT_FALSE(chan->List()->isEnabled());
  EXPECT_EQ(chan->List()->Background(), QColor(0xC0, 0xC0, 0xC0));
  chan->SetInputEnabled(true);
  EXPECT_EQ(chan->List()->Background(), QColor(Qt::black));
  EXPECT_TRUE(chan->List()->isEnabled());
}

TEST_F(MixerControls, ChanControlInDragAnswersThePairForEachState) {
  auto* chan = Make<TChanControl>();
  chan->SetLayout(1);
  chan->SetStripId(11);
  auto* bus = Make<TBusBufControl>();
  bus->SetStripId(40);
  struct Case {
    QWidget* Strip;
    QPoint At;
    TDragInProgress Want;
  };
  // The first number tells the kind of drag: 1 for the fader and its step buttons, 2 for bus input
  // gain, 3 for bus level, 4 for pan and 0 for none. The second is the strip id, or -1 where none
  // is given. Pressing mute starts no drag.
  const Case cases[] = {
      {chan, QPoint(39, 166), {1, 11}},
      {chan, Centre(TallStripLayout[ceFaderStepUp]), {1, 11}},
      {chan, Centre(TallStripLayout[ceFaderStepDown]), {1, 11}},
      {chan, Centre(TallStripLayout[cePanKnob]), {4, 11}},
      {bus, Centre(BusStripLayout[beInputGain]), {2, -1}},
      {bus, bus->KnobRect().center(), {3, 40}},
      {chan, Centre(TallStripLayout[ceMute]), {0, -1}},
  };
  for (const Case& c : cases) {
    Press(c.Strip, c.At);
    EXPECT_EQ(ChanControlInDrag(), c.Want) << c.At.x() << "," << c.At.y();
    Release(c.Strip, c.At);
    EXPECT_EQ(ChanControlInDrag(), (TDragInProgress{0, -1}));
  }
}

TEST_F(MixerControls, DragAndDropGoToTheMixersHandlers) {
  auto* chan = Make<TChanControl>();
  std::vector<QWidget*> over, dropped;
  // As the mixer window's handlers do, they take what they are offered.
  chan->SetDragDropHandlers(
      [&](QWidget* sender, QDragMoveEvent* e) {
        over.push_back(sender);
        // QApplication offers a drag enter that is left unaccepted to the parent widget next.
        // Without accepting it, the event sent to the list would go on to the strip and add
        // another entry.
        e->acceptProposedAction();
      },
      [&](QWidget* sender, QDropEvent* e) {
        dropped.push_back(sender);
        e->acceptProposedAction();
      });
  QMimeData data;
  data.setText("effect");
  for (QWidget* target : {static_cast<QWidget*>(chan), static_cast<QWidget*>(chan->List())}) {
    // A QDragEnterEvent is also a QDragMoveEvent, so entering is reported through the first
    // handler, the one for movement. Events are sent to the strip and to its list separately, and
    // each passes itself as the sender.
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }
  EXPECT_EQ(over, (std::vector<QWidget*>{chan, chan->List()}));
  EXPECT_EQ(dropped, (std::vector<QWidget*>{chan, chan->List()}));
}

TEST_F(MixerControls, DeviceMarkAndInstrumentText) {
  auto* chan = Make<TChanControl>();
  TPaintCounter paints(chan);
  chan->SetDeviceMark(5);
  EXPECT_EQ(chan->DeviceMark(), 1);
  // No events are processed since the setter ran, so the paint must have happened inside it and
  // not through a posted update.
  ASSERT_EQ(paints.Count, 1);
  EXPECT_EQ(paints.Rects.back(), chan->rect());
  chan->SetDeviceMark(1);
  EXPECT_EQ(paints.Count, 1);
  chan->SetInstrumentText("Organ");
  chan->SetInstrumentText("Organ");  // repainted each time
  EXPECT_EQ(paints.Count, 3);
  EXPECT_EQ(paints.Rects.back(), ShortStripLayout[ceInstrumentText].ToQRect());
}

TEST(MixerImagesMissing, AMissingImageIsNamedOnceAndTheStripsStillWork) {
  test::EnsureWidgetsApplication();
  // Held by pointer so that it can be destroyed before the last InitFolders() call, which then
  // sets the folders up without it.
  auto install = std::make_unique<test::TPrivateInstallation>();
  // The images come from the program folder the folders were set up with.
  InitFolders();
  test::TFakePrompts prompts;
  namespace fs = std::filesystem;
  fs::path images = install->ProgramDir / "rtBitmaps";
  // The images folder is a link to the built images. The link is replaced by a real copy, so that
  // deleting a bitmap below does not touch the built ones. The target has to be read before the
  // link is removed.
  fs::path built = fs::read_symlink(images);
  fs::remove(images);
  fs::copy(built, images, fs::copy_options::recursive);
  fs::remove(images / "ChanCtrlsBmps" / "IOElem.bmp");
  // Ends any earlier start, so that the next one loads the images from the changed folder.
  StopMixerControls();
  EXPECT_EQ(StartMixerControls(), std::vector<std::string>{"ChanCtrlsBmps/IOElem.bmp"});
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("ChanCtrlsBmps/IOElem.bmp"), std::string::npos);
  // The controls are already started, so a second start does not report the missing image again.
  EXPECT_TRUE(StartMixerControls().empty());  // once
  {
    TMainIOBusControl io;
    // Without its bitmap the element cannot take its size from the image, so a fixed size is
    // expected.
    EXPECT_EQ(io.size(), QSize(184, 40));
    io.SetPeakLeft(1.0f);
    EXPECT_FALSE(io.grab().isNull());
  }
  StopMixerControls();
  install.reset();
  InitFolders();
}

TEST(MixerDragThreads, TheMixerToolReadsTheDragFromAnotherThread) {
  test::EnsureWidgetsApplication();
  test::TPrivateInstallation install;
  test::TFakePrompts prompts;
  StartMixerControls();
  {
    QWidget host;
    host.show();
    auto* chan = new TChanControl(&host);
    chan->SetLayout(1);
    chan->SetStripId(5);
    chan->show();
    std::atomic<bool> stop{false};
    std::set<std::pair<int, int>> seen;
    // The thread reads the drag state without locking while the main thread changes it. The set
    // belongs to this thread until it is joined; the main thread reads it afterwards.
    std::thread tool([&] {
      while (!stop.load()) {
        TDragInProgress d = ChanControlInDrag();
        seen.insert({d.State, d.StripId});
      }
    });
    for (int i = 0; i < 300; ++i) {
      // Odd rounds press along the fader's track, from y 165 up to 87, and even rounds press the
      // pan knob, so the state keeps switching between two kinds of drag.
      QPoint at = i % 2 ? QPoint(39, 166 - i % 80) : Centre(TallStripLayout[cePanKnob]);
      Press(chan, at);
      Move(chan, at + QPoint(3, -5));
      Release(chan, at);
    }
    stop = true;
    tool.join();
    // State and id have to be read as one pair; a mixed read could give (1, -1) or (0, 5). Which
    // pairs turn up depends on timing, so the check is that none outside the three consistent ones
    // was seen.
    for (const auto& s : seen)
      EXPECT_TRUE(s == std::make_pair(0, -1) || s == std::make_pair(1, 5) || s == std::make_pair(4, 5))
          << s.first << "," << s.second;
  }
  // Comes after the inner block, so the host and its strip are destroyed before the controls are
  // stopped.
  StopMixerControls();
}

}  // namespace
}  // namespace quor
