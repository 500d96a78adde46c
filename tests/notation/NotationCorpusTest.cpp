// Every song of the layout corpus (damaged and extreme page values among
// them) in the window: score view and each part alone, through every zoom
// step, scrolled, paged and band-selected, without a crash.
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>

#include "files/SongRenderHook.h"
#include "notation/NotationFixture.h"
#include "widgets/VirtualKeys.h"

namespace quor::test {
namespace {

TEST_F(NotationTest, EveryCorpusSongShowsInEveryViewAndZoom) {
  const std::filesystem::path folder = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto s = std::make_unique<Museq_D>();
    std::string error;
    bool imported = false;
    ASSERT_TRUE(OpenForRendering(file, *s, error, imported)) << error;
    window->SetSong(nullptr);
    if (song) song->Callbacks = {};
    Show(std::move(s));
    QComboBox& selector = window->DisplaySelector();
    for (int item = 0; item < selector.count(); ++item) {
      selector.setCurrentIndex(item);
      for (int32_t step = 0; step < kZoomSteps; ++step) {
        window->SetZoom(step, false);
        QScrollBar* v = window->ScrollBox().verticalScrollBar();
        v->setValue(v->maximum() / 2);
        Surface().repaint();
        const TPoint a = Surface().ToLogical(QPoint(5, 5)), b = Surface().ToLogical(QPoint(600, 400));
        Band(a, b);
        window->HandleKey(VK_NEXT, 0);
        window->HandleKey(VK_RIGHT, 0);
        Surface().repaint();
      }
      window->SetZoom(kDefaultZoomStep, false);
    }
  }
}

TEST_F(NotationTest, ScreenshotsAtTheSmallestAndLargestZoom) {
  Show(PianoSong(12));
  window->SetZoom(0, false);
  SaveScreenshot(window->grab().toImage(), "piano-zoom-0.33");
  window->SetZoom(10, false);
  // At zoom 4 the cache holds the visible part only.
  Surface().repaint();
  const QSize viewport = window->ScrollBox().viewport()->size();
  EXPECT_LE(TNotationPrintSurface::LastCacheBytes, int64_t{viewport.width()} * viewport.height() * 4 * 3 / 2);
  SaveScreenshot(window->grab().toImage(), "piano-zoom-4.0");
}

}  // namespace
}  // namespace quor::test
