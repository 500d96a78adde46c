// The arrange desktop: its placement, the mixer dock panel's widths, only
// the mixer docking, the arrange window filling the track dock and the
// close notice; with screenshots of the empty and the occupied dock.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSplitter>

#include "ArrangeTestSupport.h"
#include "platform/AppMessages.h"
#include "widgets/WindowHost.h"
#include "windows/Arrange.h"
#include "windows/ArrangeDesk.h"

namespace quor::test {
namespace {

using windows::TArrangeDeskTop;

// Stands in for the mixer window: a grey panel with strips.
class TStandInMixer : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(52, 54, 60));
    // Strips begin at y 40, so the rows above keep the plain background colour, which the
    // screenshot test reads at (50, 20).
    for (int y = 40; y < height(); y += 100) p.fillRect(4, y, width() - 8, 90, QColor(80, 84, 92));
  }
};

class ArrangeDesk : public ArrangeTest {
 protected:
  void SetUp() override {
    desk = std::make_unique<TArrangeDeskTop>();
    desk->MixerDockChanged = [this](bool d) { notices.push_back(d); };
    desk->SetMixerWindow(&mixer);
  }
  void TearDown() override {
    // The desktop goes first, while the mixer it points to and the base fixture's objects still
    // exist.
    desk.reset();
    ArrangeTest::TearDown();
  }
  int32_t PanelWidth() const { return desk->MixerDockPanel()->width(); }

  // A plain member, yet a child of the dock panel while docked. Qt deletes children with their
  // parent, so a test that docks it must undock it before TearDown destroys the desktop.
  TStandInMixer mixer;
  std::unique_ptr<TArrangeDeskTop> desk;
  std::vector<bool> notices;
};

TEST_F(ArrangeDesk, OpensOnTwoThirdsOfTheScreenFromASixth) {
  // The window's frame, as the platform frames it.
  const int sw = QGuiApplication::primaryScreen()->geometry().width();
  // On a screen 1200 wide the frame starts at 200 and is 800 wide; other widths round to the
  // nearest pixel.
  EXPECT_EQ(FrameRectOf(desk.get()).x(), std::lround(sw / 6.0));
  EXPECT_EQ(FrameRectOf(desk.get()).width(), std::lround(sw * 4 / 6.0));
  EXPECT_EQ(desk->windowTitle().toStdString(), LangText2(36));
  // The panel's present width and the width kept for the next dock are separate values: the panel
  // starts narrow while the kept one already holds the default.
  EXPECT_EQ(PanelWidth(), TArrangeDeskTop::kUndockedWidth);
  // The mixer's group panel and a column of its bus buffers.
  EXPECT_EQ(desk->MixerDockWidth(), TArrangeDeskTop::DefaultDockWidth());
}

TEST_F(ArrangeDesk, DockingRestoresTheWidthTheMixerLeft) {
  desk->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
  EXPECT_EQ(PanelWidth(), 5);
  ASSERT_TRUE(desk->MixerDockPanelDockDrop(&mixer));
  EXPECT_EQ(PanelWidth(), TArrangeDeskTop::DefaultDockWidth());  // the first dock
  EXPECT_EQ(mixer.parentWidget(), desk->MixerDockPanel());
  auto* splitter = desk->findChild<QSplitter*>("Splitter1");
  ASSERT_NE(splitter, nullptr);
  // The handle's width is taken off so that the sizes add up to the whole splitter; otherwise Qt
  // would redistribute the difference and the panel might miss 180.
  splitter->setSizes({180, splitter->width() - 180 - splitter->handleWidth()});
  EXPECT_EQ(PanelWidth(), 180);
  EXPECT_EQ(desk->MixerDockWidth(), 180);
  // Undocking narrows the panel to 5 and makes the mixer a window again, but the 180 must survive,
  // since the next dock takes it.
  desk->MixerDockPanelUnDock();
  EXPECT_EQ(PanelWidth(), 5);
  EXPECT_TRUE(mixer.isWindow());
  EXPECT_EQ(desk->MixerDockWidth(), 180);
  ASSERT_TRUE(desk->MixerDockPanelDockDrop(&mixer));
  EXPECT_EQ(PanelWidth(), 180);
  // One notice for each change so far: dock, undock, dock.
  EXPECT_EQ(notices, (std::vector<bool>{true, false, true}));
  desk->MixerDockPanelUnDock();
  // Once undocked the mixer is a window of its own, which hiding the desktop would not take off
  // the screen.
  mixer.hide();
}

TEST_F(ArrangeDesk, AStoredDockWidthIsTheOneTheNextDockTakes) {
  desk->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
  desk->SetMixerDockWidth(3);  // narrower than the undocked panel: ignored
  EXPECT_EQ(desk->MixerDockWidth(), TArrangeDeskTop::DefaultDockWidth());
  desk->SetMixerDockWidth(112);  // stored narrower than the default: kept
  EXPECT_EQ(desk->MixerDockWidth(), 112);
  // While undocked the setter only stores the width: the panel stays at 5 and takes the 150 when
  // the mixer docks.
  desk->SetMixerDockWidth(150);
  EXPECT_EQ(PanelWidth(), 5);
  ASSERT_TRUE(desk->MixerDockPanelDockDrop(&mixer));
  EXPECT_EQ(PanelWidth(), 150);
  desk->SetMixerDockWidth(130);  // docked: the panel itself
  EXPECT_EQ(PanelWidth(), 130);
  desk->MixerDockPanelUnDock();
  mixer.hide();
}

TEST_F(ArrangeDesk, OnlyTheMixerMayDock) {
  QWidget other;
  // The query and the drop itself both have to refuse, so a drop made without asking first cannot
  // reparent a foreign widget.
  EXPECT_FALSE(desk->MixerDockPanelGetSiteInfo(&other));
  EXPECT_FALSE(desk->MixerDockPanelDockDrop(&other));
  EXPECT_EQ(other.parentWidget(), nullptr);
  EXPECT_FALSE(desk->MixerDockPanelGetSiteInfo(nullptr));
  EXPECT_TRUE(desk->MixerDockPanelGetSiteInfo(&mixer));
  // A refused drop leaves no trace: no notice and no widened panel.
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(PanelWidth(), 5);
}

TEST_F(ArrangeDesk, TheArrangeWindowFillsTheTrackDock) {
  auto* page = new windows::TArrPage(desk->ArrangeTrackDock());
  desk->SetArrangePage(page);
  desk->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
  // Resizing after the window is shown checks that the page follows later changes too, not just
  // the first layout.
  desk->resize(900, 500);
  QCoreApplication::processEvents();
  EXPECT_EQ(page->geometry(), desk->ArrangeTrackDock()->rect());
  // QRect::right() names the last pixel inside, so width - 1 means the scroll bar touches the
  // page's right edge.
  EXPECT_EQ(page->VerticalScroll()->geometry().right(), page->width() - 1);
}

TEST_F(ArrangeDesk, ClosingHidesItAndPostsOneNotice) {
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  desk->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
  desk->close();
  // Closing must only hide the desktop: the fixture still owns it and deletes it in TearDown.
  EXPECT_FALSE(desk->isVisible());
  // Comparing the whole list also catches a second notice or a stray message from showing the
  // window.
  EXPECT_EQ(main.Messages(),
            (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgMainNotify, kNotifyArrangeClosed, 0}}));
}

TEST_F(ArrangeDesk, ScreenshotsOfTheDock) {
  auto song = ArrangeSong(40);
  TRecordingGate g;
  auto* page = new windows::TArrPage(desk->ArrangeTrackDock());
  page->SetGate(&g.Gate);
  desk->SetArrangePage(page);
  desk->resize(1100, 500);
  desk->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.get()));
  page->SetSong(song.get());
  for (int32_t key : {0, 1, 2}) page->AddTrack(key, 100);
  page->SetActiveTrack(1);
  SaveArrangeShot(desk->grab().toImage(), "arrange-desktop-empty-dock");
  ASSERT_TRUE(desk->MixerDockPanelDockDrop(&mixer));
  page->SetCompactHeaders(true);
  QCoreApplication::processEvents();
  const QImage shot = desk->grab().toImage();
  // This point lies above the mixer's first strip, so finding its background colour proves that
  // the docked mixer is in the picture.
  EXPECT_EQ(shot.pixelColor(50, 20), QColor(52, 54, 60));
  SaveArrangeShot(shot, "arrange-desktop-mixer-docked");
  page->SetCompactHeaders(false);
  desk->MixerDockPanelUnDock();
  mixer.hide();
  // The song and the gate are locals that end with this body, while the desktop lives until
  // TearDown. Deleting the page here keeps it from outliving what it was given.
  delete page;
}

}  // namespace
}  // namespace quor::test
