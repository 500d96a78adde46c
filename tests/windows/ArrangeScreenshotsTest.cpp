// Screenshots of the arrange pieces for a person to look at: the ruler at
// each grid density with loop and punch markers and rehearsal marks, and a
// stack of strips with normal and compact headers. Written to
// $QUOR_TEST_ARTIFACTS/windows/ when that is set; checked for content
// either way.
#include <gtest/gtest.h>

#include "ArrangeTestSupport.h"

namespace quor::test {
namespace {

// Colours other than the first pixel's.
bool Varied(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x)
      if (rgb.pixel(x, y) != rgb.pixel(0, 0)) return true;
  return false;
}

class ArrangeScreenshots : public ArrangeTest {
 protected:
  TModeShell shell;
};

TEST_F(ArrangeScreenshots, TheRulerAtEachDensity) {
  shell.Flags = {kModeLoop, kModePunchIn};
  struct TCase {
    int64_t Units;
    uint8_t Steps;
    uint8_t Level;
  };
  for (const TCase c : {TCase{2222222, 16, 0}, TCase{1666667, 16, 1}, TCase{1000000, 16, 2}, TCase{100000, 64, 3},
                        TCase{200000, 16, 4}}) {
    Build(ArrangeSong(200), {});
    song->GridSteps = c.Steps;
    for (int32_t bar : {1, 3, 30}) {
      auto mark = std::make_unique<TRehearsalMark>();
      mark->MarkText = std::string(1, static_cast<char>('A' + (bar % 5)));
      song->BarByIndex(bar)->RehearsalMark = std::move(mark);
    }
    common->TimePos->UnitsPerPixel = c.Units;
    common->TimePos->SetScrollPosition(0);
    // Loop over bars 2..3 and punch over bars 4..6 in view at every level.
    const int64_t bar = 20000000;
    const int32_t scale = c.Level >= 3 ? 1 : 8;
    song->SetPosition(song->LoopStart, scale, 0, nullptr);
    song->SetPosition(song->LoopEnd, 2 * scale, 0, nullptr);
    windows::SetPunchRange(3 * scale * bar, 4 * scale * bar);
    song->PlayTick = 3072 * (c.Level >= 3 ? 1 : 12) + 768;
    Ruler()->SetMarkCursor(bar / 2 * (c.Level >= 3 ? 1 : 10));
    ruler->RulerButton()->Refresh();
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    QApplication::processEvents();
    const QImage shot = ruler->grab().toImage();
    EXPECT_EQ(Ruler()->Grid.Level, c.Level);
    EXPECT_TRUE(Varied(shot));
    SaveArrangeShot(shot, "ruler-level-" + std::to_string(c.Level));
    TearDown();
  }
}

TEST_F(ArrangeScreenshots, AStackOfStrips) {
  for (bool compact : {false, true}) {
    windows::SetHeaderWidth(compact ? windows::kCompactHeaderWidth : windows::kNormalHeaderWidth);
    Build(ArrangeSong(20), {0, 1, 2});
    strips[0]->Activate(true);
    strips[1]->Activate(false);
    strips[2]->UpdateRecordButton(2);
    strips[0]->UpdateRecordButton(1);
    for (windows::TChandisplay* s : strips) s->Relayout(compact);
    ruler->Relayout(compact);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    QApplication::processEvents();
    const QImage shot = host->grab().toImage();
    EXPECT_TRUE(Varied(shot));
    EXPECT_TRUE(windows::SharedKeyScrollBar()->isVisible());
    SaveArrangeShot(shot, compact ? "strips-compact" : "strips-normal");
    TearDown();
  }
}

}  // namespace
}  // namespace quor::test
