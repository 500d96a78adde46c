// The mixer's name labels, group panels and instrument labels: image caps
// and tiling by pixel probes, and the inner frame following the frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "WindowsTestSupport.h"
#include "engine/CrossOverGate.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "windows/MixElems.h"
#include "windows/MixerControls.h"

namespace quor {
namespace {

using namespace windows;
using TLabel = windows::TMixerLabel;

// Listed as the fixture's second base, it is built before the fixture's own members. That order
// matters because host is a QWidget, and Qt needs the application object to exist before any
// widget is constructed.
struct TWithApplication {
  TWithApplication() { test::EnsureWidgetsApplication(); }
};

class MixElems : public ::testing::Test, private TWithApplication {
 protected:
  MixElems() {
    EXPECT_TRUE(StartMixerControls().empty());
    // Taken only after StartMixerControls, and converted to RGB32 because Shot converts its grabs
    // to the same format: pixel() values from both can then be compared directly.
    image = MixNameLabelBmp().toImage().convertToFormat(QImage::Format_RGB32);
    host.resize(300, 200);
    host.show();
  }
  // The test body has returned by now, so labels held in its locals are already gone; host is
  // still alive, since members are destroyed after this body.
  ~MixElems() override { StopMixerControls(); }

  QImage Shot(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  test::TPrivateInstallation install;
  test::TFakePrompts prompts;
  QImage image;
  QWidget host;
};

TEST_F(MixElems, TheNameImageHasCapsAndAVariedMiddle) {
  ASSERT_FALSE(image.isNull());
  // The 32 is two caps of 16 columns. AWideLabelRepeatsTheMiddleWithoutStretching takes a
  // remainder by width - 32, so an image no wider than the caps would leave it nothing to repeat.
  ASSERT_GT(image.width(), 32);
  // Stretching would show: neighbouring middle columns differ.
  EXPECT_NE(image.pixel(16, 3), image.pixel(17, 3));
}

TEST_F(MixElems, ANarrowLabelShowsOnlyTheTwoCapsOverlapping) {
  auto label = CreateTrackNameLabel(&host, "");
  label->resize(20, label->height());
  EXPECT_EQ(label->height(), image.height());
  QImage shot = Shot(label.get());
  const int w = image.width();
  // At width 20 the caps cover columns 0 to 15 and 4 to 19. Column 4 must therefore already show
  // the right cap's first column, w - 20 + 4 = w - 16.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(shot.pixel(x, y), image.pixel(x, y)) << x << "," << y;
    // The right cap is drawn over the left one.
    for (int x = 4; x < 20; ++x) EXPECT_EQ(shot.pixel(x, y), image.pixel(w - 20 + x, y)) << x << "," << y;
  }
}

TEST_F(MixElems, AWideLabelRepeatsTheMiddleWithoutStretching) {
  auto label = CreateTrackNameLabel(&host, "");
  label->resize(200, label->height());
  QImage shot = Shot(label.get());
  const int w = image.width(), mid = w - 32;
  // The right cap starts at 200 - 16 = 184, which leaves 168 columns for the middle. With an image
  // 42 wide, mid is 10, so column 26 shows image column 16 again, and the last copy is cut where
  // the cap begins.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < 16; ++x) EXPECT_EQ(shot.pixel(x, y), image.pixel(x, y));
    for (int x = 16; x < 184; ++x) EXPECT_EQ(shot.pixel(x, y), image.pixel(16 + (x - 16) % mid, y)) << x;
    for (int x = 184; x < 200; ++x) EXPECT_EQ(shot.pixel(x, y), image.pixel(w - 200 + x, y)) << x;
  }
}

TEST_F(MixElems, TheTextIsDrawnInsideTheInset) {
  auto plain = CreateTrackNameLabel(&host, "");
  auto named = CreateTrackNameLabel(&host, "Strings");
  EXPECT_EQ(named->width(), 66);
  EXPECT_EQ(named->Text(), "Strings");
  QImage a = Shot(plain.get()), b = Shot(named.get());
  int changed = 0, outside = 0;
  // Compares the empty label with the named one, so that only the text can differ. At width 66 the
  // text may touch columns 5 to 60; changes in the five columns at either edge count as outside.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) (x < 5 || x >= 61 ? outside : changed)++;
  EXPECT_GT(changed, 10);
  EXPECT_EQ(outside, 0);
}

TEST_F(MixElems, TileBitmapRectLaysCopiesAcrossOrDown) {
  QPixmap source(4, 3);
  {
    // Red marks the first column of a copy and green its last row. Green is painted last and
    // covers the red in row 2, so the probes for red use row 0.
    QPainter p(&source);
    p.fillRect(0, 0, 1, 3, Qt::red);
    p.fillRect(1, 0, 3, 3, Qt::blue);
    p.fillRect(0, 2, 4, 1, Qt::green);
  }
  QImage across(10, 3, QImage::Format_RGB32), down(4, 8, QImage::Format_RGB32);
  across.fill(Qt::white);
  down.fill(Qt::white);
  {
    QPainter p(&across);
    TileBitmapRect(QRect(0, 0, 10, 3), QRect(0, 0, 4, 3), p, source);
  }
  {
    QPainter p(&down);
    TileBitmapRect(QRect(0, 0, 4, 8), QRect(0, 0, 4, 3), p, source);
  }
  for (int x : {0, 4, 8}) EXPECT_EQ(QColor(across.pixel(x, 0)), QColor(Qt::red)) << x;
  EXPECT_EQ(QColor(across.pixel(9, 0)), QColor(Qt::blue));  // the last copy cut
  for (int y : {2, 5}) EXPECT_EQ(QColor(down.pixel(1, y)), QColor(Qt::green)) << y;
  // Row 7 is row 7 % 3 = 1 of the third copy, which is cut after two rows.
  EXPECT_EQ(QColor(down.pixel(1, 7)), QColor(Qt::blue));
}

TEST_F(MixElems, AutomationItemsTakeTheirLabelsFromTheFactory) {
  TAutoMxItemRepList items;
  items.LabelFactory = MixerLabelFactory();
  TAutoMxItemRep* item = items.FindOrAdd("Cutoff", TGuid{}, 1, 2);
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->Label, nullptr);
  auto* label = dynamic_cast<namelabeltyp*>(item->Label.get());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Text(), "Cutoff");
  TMixItemGroupPanel panel(&host);
  label->SetPanel(&panel);
  EXPECT_EQ(label->parentWidget(), &panel);
  item->Label->SetCaption("Resonance");
  EXPECT_EQ(label->Text(), "Resonance");
  // The panel is never shown, so isVisible() would be false in any case; isHidden() asks for the
  // label's own state.
  item->Label->SetVisible(false);
  EXPECT_TRUE(label->isHidden());
}

TEST_F(MixElems, TheGroupPanelsFramesAndInstrumentLabelFollowAResize) {
  TBasePanelTyp panel(&host);
  panel.InstDisp = new TEffectdispTyp(&panel);
  panel.InstDisp->setText("Sampler");
  panel.show();
  // Each level sits one pixel further in. At width 70 the frame is 70 by 17, the inner frame 68 by
  // 15 and the label 66 by 13. The shot below is taken at this last width, so column 35 is its
  // middle.
  for (int width : {120, 200, 70}) {
    panel.resize(width, 90);
    EXPECT_EQ(panel.frame->geometry(), QRect(0, 0, width, 17)) << width;
    EXPECT_EQ(panel.innerframe->geometry(), QRect(1, 1, width - 2, 15)) << width;
    EXPECT_EQ(panel.InstDisp->geometry(), QRect(2, 2, width - 4, 13)) << width;
  }
  EXPECT_EQ(panel.InstDisp->palette().color(QPalette::WindowText), QColor(0x39, 0x52, 0x99));
  // The frame's pen and brush, the inner frame's white pen.
  QImage shot = Shot(&panel);
  EXPECT_EQ(QColor(shot.pixel(35, 0)), QColor(0x7F, 0x9E, 0xB9));
  EXPECT_EQ(QColor(shot.pixel(35, 1)), QColor(Qt::white));
  TBasePanelTyp bare(&host);
  bare.resize(100, 40);
  QImage bareShot = Shot(&bare);
  EXPECT_EQ(QColor(bareShot.pixel(50, 8)), QColor(0xE4, 0xE4, 0xDE));
}

TEST_F(MixElems, InstrumentLabelClick) {
  TEffectdispTyp label(&host);
  EXPECT_EQ(label.height(), 13);
  int clicks = 0;
  label.OnClick = [&](TEffectdispTyp*) { ++clicks; };
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent delivers before it returns, and no release follows: the click is raised by the press
  // alone.
  QApplication::sendEvent(&label, &press);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace quor
