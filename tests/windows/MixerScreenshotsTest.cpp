// Screenshots of the mixer's controls for a person to look at, written to
// $QUOR_TEST_ARTIFACTS/windows/ when that is set; each is checked for
// content either way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>
#include <filesystem>

#include "WindowsTestSupport.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "windows/MixElems.h"
#include "windows/MixerControls.h"

namespace quor {
namespace {

using namespace windows;
using TChanControl = windows::TChanControl;

// Widgets may only be constructed once a QApplication exists, and the fixture holds a QWidget as a
// member. C++ constructs base classes before members, so inheriting from this struct gets the
// application made before host.
struct TWithApplication {
  TWithApplication() { test::EnsureWidgetsApplication(); }
};

// Strips created with new and given host as parent are owned by it, so the tests never delete
// them. Members go in reverse order after the destructor body: host with its strips first, then
// prompts, then install.
class MixerScreenshots : public ::testing::Test, private TWithApplication {
 protected:
  MixerScreenshots() {
    // EXPECT rather than ASSERT, because the fatal macros contain a return and can't be used in a
    // constructor.
    EXPECT_TRUE(StartMixerControls().empty());
    host.resize(500, 400);
    host.show();
  }
  // A hint that a test left open is hidden while the mixer controls are still started.
  ~MixerScreenshots() override {
    HideMixerHint();
    StopMixerControls();
  }

  // Compares each pixel with the top left one and stops at the first that differs, so an image of
  // one flat colour counts as blank. That check runs on an RGB32 copy, while the image saved is
  // the one passed in. A null image ends only this function, since ASSERT returns from Keep and
  // not from the test that called it.
  void Keep(const QImage& image, const char* name) {
    ASSERT_FALSE(image.isNull()) << name;
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    bool varied = false;
    for (int y = 0; y < rgb.height() && !varied; ++y)
      for (int x = 0; x < rgb.width() && !varied; ++x) varied = rgb.pixel(x, y) != rgb.pixel(0, 0);
    EXPECT_TRUE(varied) << name << " is blank";
    const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
    if (!dir || !*dir) return;
    std::filesystem::path folder = std::filesystem::path(dir) / "windows";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;
  }

  // A strip with every indicator on.
  TChanControl* FullStrip(uint8_t layout) {
    auto* chan = new TChanControl(&host);
    chan->SetLayout(layout);
    chan->SetCaption("Strings");
    chan->SetInstrumentText("Warm Pad");
    chan->SetMute(true);
    chan->SetSolo(true);
    chan->SetMonitor(true);
    chan->SetDeviceMark(1);
    chan->SetAudioInput1(2);
    chan->SetAudioInput2(3);
    chan->SetInputMap(1);
    chan->SetFaderValue(100);
    chan->SetPan(30);
    chan->List()->ShowEffectChain({"Reverb", "Chorus"});
    chan->show();
    return chan;
  }

  test::TPrivateInstallation install;
  test::TFakePrompts prompts;
  QWidget host;
};

TEST_F(MixerScreenshots, ChannelStrips) {
  Keep(FullStrip(0)->grab().toImage(), "mixer-short-strip.png");
  Keep(FullStrip(1)->grab().toImage(), "mixer-tall-strip.png");
}

TEST_F(MixerScreenshots, BusStripWithLitMetersAndTheInputGainHint) {
  auto* bus = new TBusBufControl(&host);
  bus->SetCaption("Buffer 1");
  bus->SetFaderValue(90);
  bus->SetOutputPair(1);
  bus->SetMute(true);
  bus->SetPeakLeft(0.8f);
  bus->SetPeakRight(1.2f);
  bus->List()->ShowEffectChain({"Delay"});
  bus->SetInputGainSteps(7);
  bus->show();
  // The pointer is placed in the middle of the input gain element's rectangle from the layout
  // table, so the test follows the element if the layout moves it.
  QPoint at((BusStripLayout[beInputGain].Left + BusStripLayout[beInputGain].Right) / 2,
            (BusStripLayout[beInputGain].Top + BusStripLayout[beInputGain].Bottom) / 2);
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(bus->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // sendEvent delivers the move before it returns, so the hint can be read on the next line
  // without running an event loop. The 7 steps set above read as -3.50 db, half a decibel down for
  // each step.
  QApplication::sendEvent(bus, &move);
  ASSERT_EQ(MixerHintText(), "-3.50 db");
  QImage strip = bus->grab().toImage();
  QImage hint = MixerHintWindow()->grab().toImage();
  // Margins of 4 pixels: one left of the strip, one between strip and hint and one right of the
  // hint make the 12 in the width, and one above and below the strip make the 8 in the height.
  QImage sheet(strip.width() + hint.width() + 12, std::max(strip.height(), hint.height()) + 8,
               QImage::Format_RGB32);
  sheet.fill(QColor(200, 200, 200));
  {
    // The inner scope ends the painter before Keep reads the sheet.
    QPainter p(&sheet);
    p.drawImage(4, 4, strip);
    p.drawImage(strip.width() + 8, at.y(), hint);
  }
  Keep(sheet, "mixer-bus-strip.png");
}

TEST_F(MixerScreenshots, MainIOElement) {
  auto* io = new TMainIOBusControl(&host);
  io->SetCaption("Out 1");
  io->SetUpperText("system:playback_1");
  io->SetLowerText("system:playback_2");
  io->SetPeakLeft(0.6f);
  io->SetPeakRight(0.3f);
  io->show();
  Keep(io->grab().toImage(), "mixer-io-element.png");
}

TEST_F(MixerScreenshots, LabelsAndAGroupPanel) {
  std::vector<std::unique_ptr<namelabeltyp>> labels;
  int y = 4;
  QImage sheet(220, 80, QImage::Format_RGB32);
  sheet.fill(QColor(200, 200, 200));
  {
    QPainter p(&sheet);
    // One caption at three widths, to show how it looks in too little and in ample room. The
    // widest, 200 drawn at x 4, still fits the 220 pixel sheet.
    for (int width : {20, 66, 200}) {
      auto label = CreateTrackNameLabel(&host, "Violin part");
      label->resize(width, label->height());
      p.drawImage(4, y, label->grab().toImage());
      y += label->height() + 6;
      labels.push_back(std::move(label));
    }
  }
  Keep(sheet, "mixer-labels.png");

  TBasePanelTyp panel(&host);
  panel.InstDisp = new TEffectdispTyp(&panel);
  panel.InstDisp->setText("Sampler");
  panel.resize(150, 120);
  // The strip belongs to its channel, not to the panel.
  auto chan = std::make_unique<TChanControl>(&panel);
  // Declared after the panel, the strip is destroyed before it and so leaves the panel's child
  // list. In the other order the panel would delete its child and the unique_ptr would delete it
  // again.
  chan->setGeometry(4, 20, chan->width(), chan->height());
  panel.resize(164, 80);
  panel.show();
  Keep(panel.grab().toImage(), "mixer-group-panel.png");
}

}  // namespace
}  // namespace quor
