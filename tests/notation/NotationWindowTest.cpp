// The window: pages, zoom, the display selector, keys, go to bar,
// activation, closing and the placement.
#include "notation/NotationFixture.h"

namespace quor::test {
namespace {

TEST_F(NotationTest, ShowsTheFirstPageOfTheSong) {
  Show(PianoSong(12));
  ASSERT_GT(song->PageDescr.Count(), 0);
  EXPECT_EQ(song->PageDescr.FirstBar(), 0);
  const QImage shot = window->grab().toImage();
  SaveScreenshot(shot, "piano-zoom-1.0");
  EXPECT_GT(TNotationPrintSurface::PaintPageCalls, 0);
}

}  // namespace
}  // namespace quor::test
