// The part strips: height dragging, the shared key scroll bar, the detail
// view's threshold, selecting a whole part from its name and the record
// button's glyphs.
#include <gtest/gtest.h>

#include "ArrangeTestSupport.h"
#include "platform/AppMessages.h"
#include "support/FakePrompts.h"

#include <filesystem>

namespace quor::test {
namespace {

// Index 0 is the piano strip, 1 the drum strip and 2 the audio strip, each 100 pixels high. The
// host owns them, so the pointers in strips are valid only until it is reset. It has to be shown
// first, because isVisible() is false for children of a hidden window.
class ArrangeStrips : public ArrangeTest {
 protected:
  void SetUp() override {
    Build(ArrangeSong(20), {0, 1, 2});
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  // Gives null for index 2, the audio strip, so it serves indexes 0 and 1.
  windows::TMidiChanDisplay* Midi(size_t i) const { return dynamic_cast<windows::TMidiChanDisplay*>(strips[i]); }
};

TEST_F(ArrangeStrips, HeightDragIsClampedBetween49AndAllKeys) {
  windows::TMidiChanDisplay* strip = Midi(0);
  int32_t restacks = 0;
  common->Callbacks.RestackTracks = [&] { ++restacks; };
  SendMouse(strip, QEvent::MouseButtonPress, QPoint(5, 99), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(strip->HeightDrag);
  SendMouse(strip, QEvent::MouseMove, QPoint(5, 10), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(strip->height(), 49);
  SendMouse(strip, QEvent::MouseMove, QPoint(5, 1000), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(strip->MaxHeight(), 264);  // round(2.0 x 128) + 8
  EXPECT_EQ(strip->height(), 264);
  SendMouse(strip, QEvent::MouseButtonRelease, QPoint(5, 1000), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(strip->HeightDrag);
  // The height went from 100 to 49 and then to 264, one restack for each change; the whole drag
  // refreshes the mixer once.
  EXPECT_EQ(restacks, 2);
  EXPECT_EQ(gate.MixerRefreshes, 1);
  // A press above the bottom two pixels activates the strip instead.
  SendMouse(strip, QEvent::MouseButtonPress, QPoint(5, 50), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(strip->HeightDrag);
  EXPECT_TRUE(strip->ActiveFlag);
}

TEST_F(ArrangeStrips, OneKeyScrollBarFollowsTheActiveMidiStrip) {
  Midi(0)->Activate(true);
  QScrollBar* bar = windows::SharedKeyScrollBar();
  EXPECT_EQ(bar->parentWidget(), Midi(0));
  EXPECT_TRUE(bar->isEnabled());
  EXPECT_EQ(bar->maximum(), 128 - 46);  // 92 pixels at 2 per key
  EXPECT_EQ(bar->width(), 14);
  // The pointer is kept from before the switch, so the checks below show one widget changing its
  // parent, not a second bar.
  Midi(0)->Activate(false);
  Midi(1)->Activate(true);
  EXPECT_EQ(bar->parentWidget(), Midi(1));
  EXPECT_EQ(Midi(0)->KeyScrollBar(), nullptr);
  // All 128 keys show: nothing to scroll.
  Midi(1)->MidiPanel()->SetVerticalZoom(1.0);
  // Eight pixels of the strip are not keys: 140 leaves 132, more than the 128 needed at 1 pixel
  // per key, so the range shrinks to 0.
  Midi(1)->resize(800, 140);
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_FALSE(bar->isEnabled());
  // Scrolling moves the keys of the strip that has the bar.
  Midi(1)->MidiPanel()->SetVerticalZoom(2.0);
  Midi(1)->resize(800, 100);
  bar->setValue(30);
  EXPECT_EQ(Midi(1)->MidiPanel()->KeyScroll, 30);
  // The rectangle covers rows 60 to 79. Its centre lies 69 - 46 = 23 pixels below the panel's,
  // which is 11.5 keys at 2 pixels each, rounded to 12, so the scroll goes from 30 to 42.
  Midi(1)->CentreKeyRect(QRect(0, 60, 10, 20));  // centre 69, panel centre 46: 12 rows lower
  EXPECT_EQ(Midi(1)->MidiPanel()->KeyScroll, 42);
}

TEST_F(ArrangeStrips, DrumStripsSwitchToTheDetailViewLater) {
  struct TCase {
    size_t Strip;
    double Zoom;
    bool Detail;
  };
  // The values just below each threshold, 5.9 and 7.9, show that the threshold itself already
  // belongs to the detail view.
  for (const TCase c : {TCase{0, 5.9, false}, TCase{0, 6, true}, TCase{1, 6, false}, TCase{1, 7.9, false},
                        TCase{1, 8, true}}) {
    windows::TChanPaintPanel* panel = strips[c.Strip]->ChanPanel();
    panel->SetVerticalZoom(c.Zoom);
    EXPECT_EQ(panel->IsDetailView(), c.Detail) << c.Strip << " at " << c.Zoom;
    EXPECT_EQ(panel->ViewKind(), c.Detail ? 3 : 1);
  }
  EXPECT_EQ(strips[0]->ChanPanel()->DetailZoomThreshold(), 6);
  EXPECT_EQ(strips[1]->ChanPanel()->DetailZoomThreshold(), 8);
  EXPECT_EQ(strips[2]->ChanPanel()->DetailZoomThreshold(), 6);
  common->SetBarSelectMode(true);
  strips[2]->ChanPanel()->SetVerticalZoom(2);
  EXPECT_EQ(strips[2]->ChanPanel()->ViewKind(), 2);
}

TEST_F(ArrangeStrips, ClickingThePartNameSelectsTheWholePart) {
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  int32_t repaints = 0;
  common->Callbacks.RepaintStrip = [&](int32_t part) { repaints += part == -1; };
  // Another part is selected beforehand, so a count of 1 after the click proves that the selection
  // was replaced and not added to.
  song->Selection->AddObject(13, nullptr, 2, nullptr);
  windows::TChandisplay* strip = strips[0];
  ASSERT_TRUE(strip->NameLabel->isVisible());
  EXPECT_EQ(strip->NameLabel->Text(), "Piano");
  QTest::mouseClick(strip->NameLabel, Qt::LeftButton);
  ASSERT_EQ(song->Selection->Count(), 1);
  EXPECT_EQ(song->Selection->Item(0).Kind, 13);
  EXPECT_EQ(song->Selection->Item(0).Part, strip->PartKey);
  EXPECT_EQ(song->Selection->Item(0).Bar, song->CurrentPos.Bar);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(properties.Kinds, std::vector<uint8_t>{13});
  EXPECT_TRUE(strip->ActiveFlag);
  const std::vector<TAppMessage> sent = main.Messages();
  EXPECT_NE(std::find(sent.begin(), sent.end(), TAppMessage{TAppTarget::MainWindow, 0x5FFB, 5, 0}), sent.end());
  // Compact headers hide the names.
  windows::SetHeaderWidth(windows::kCompactHeaderWidth);
  strip->Relayout(true);
  EXPECT_FALSE(strip->NameLabel->isVisible());
  EXPECT_EQ(strip->PaintPanel()->x(), 64);
}

TEST_F(ArrangeStrips, RecordGlyphsFollowTheRecordState) {
  windows::TChandisplay* clicked = nullptr;
  common->Callbacks.ToggleRecordEnable = [&](windows::TChandisplay* s) { clicked = s; };
  QToolButton* button = strips[2]->RecordButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->geometry(), QRect(87, 1, 16, 16));
  struct TCase {
    uint8_t State;
    bool Down;
    QRgb Centre;
  };
  for (const TCase c : {TCase{0, false, qRgb(150, 150, 150)}, TCase{1, true, qRgb(0, 190, 0)},
                        TCase{2, true, qRgb(230, 0, 0)}}) {
    strips[2]->UpdateRecordButton(c.State);
    EXPECT_EQ(button->isChecked(), c.Down) << int(c.State);
    // Pixel (9, 9) lies in the dot and tells its colour; the corner must be fully transparent.
    EXPECT_EQ(button->icon().pixmap(16, 16).toImage().pixel(9, 9), c.Centre) << int(c.State);
    EXPECT_EQ(qAlpha(button->icon().pixmap(16, 16).toImage().pixel(0, 0)), 0);
  }
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicked, strips[2]);
  EXPECT_TRUE(windows::LoadArrangeBitmaps().empty());
}

TEST_F(ArrangeStrips, MissingBitmapsLeaveBlanksAndAreNamedOnce) {
  namespace fs = std::filesystem;
  const fs::path images = install_->ProgramDir / "rtBitmaps";
  // The link's target has to be read before the link goes: it is the source of the copies and of
  // the link restored at the end. Removing the link leaves the target folder alone.
  const fs::path built = fs::read_symlink(images);
  fs::remove(images);
  fs::create_directory(images);
  for (const char* f : {"recdotgraybmp.bmp", "recdotgreenbmp.bmp"}) fs::copy_file(built / f, images / f);
  TFakePrompts prompts;
  // Bitmaps kept from an earlier load would hide the missing files, so they are dropped to force a
  // new load.
  windows::FreeArrangeBitmaps();
  EXPECT_EQ(windows::LoadArrangeBitmaps(), (std::vector<std::string>{"recdotredbmp.bmp", "PositionIndicator.bmp"}));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("recdotredbmp.bmp"), std::string::npos);
  EXPECT_TRUE(windows::RecordDotBmp(2).isNull());
  EXPECT_FALSE(windows::RecordDotBmp(1).isNull());
  strips[2]->UpdateRecordButton(2);  // a blank glyph, no failure
  // The two files are still missing here, but a repeated load does not name them again.
  EXPECT_TRUE(windows::LoadArrangeBitmaps().empty());
  fs::remove_all(images);
  fs::create_directory_symlink(built, images);
  // The installation is shared by the whole suite, so after the link is restored the blank bitmaps
  // must be dropped too, or later tests would still get them.
  windows::FreeArrangeBitmaps();
  EXPECT_TRUE(windows::LoadArrangeBitmaps().empty());
}

}  // namespace
}  // namespace quor::test
