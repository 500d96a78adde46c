// The program's start as the main routine runs it, in process: the file
// named on the command line shows in the notation window, a file that is
// no song gives its message and an empty window, closing the window ends
// the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C.h"
#include "notation/NotationDesk.h"
#include "notation/NotationSurface.h"
#include "shell/StartRoad.h"
#include "song/SystemsManager.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/ScratchFolder.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"

namespace quor::test {
namespace {

TNotationDeskTop* NotationWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<TNotationDeskTop*>(w)) return window;
  return nullptr;
}

// Runs the program on file; inside, once the window shows, look runs and
// the window is closed.
int RunOn(const std::filesystem::path& file, const std::function<void(TNotationDeskTop&)>& look) {
  QTimer::singleShot(0, [&] {
    TNotationDeskTop* window = NotationWindow();
    if (!window) {
      ADD_FAILURE() << "no notation window";
      QApplication::exit(2);
      return;
    }
    look(*window);
    window->close();
  });
  std::string name = "quorvelle", arg = file.string();
  char* argv[] = {name.data(), arg.data(), nullptr};
  return RunProgram(file.empty() ? 1 : 2, argv);
}

// Pixels of a region where one picture has ink and the other differs by
// more than the two paper colours can make of a blended edge.
int32_t InkDifferences(const QImage& a, const QImage& b, const QRect& region) {
  int32_t n = 0;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x) {
      const int ga = qGray(a.pixel(x, y)), gb = qGray(b.pixel(x, y));
      n += std::min(ga, gb) < 100 && std::abs(ga - gb) > 24;
    }
  return n;
}

class StartRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureWidgetsApplication();
    UseProgramFonts();
  }
  TPrivateInstallation install;
  TFakePrompts prompts;
};

TEST_F(StartRoadTest, ASongShowsItsFirstPageAsItsPagesRenderAndClosingEnds) {
  const std::filesystem::path file = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr";
  int32_t differences = -1, inked = 0, firstBar = -1;
  const int rc = RunOn(file, [&](TNotationDeskTop& window) {
    ASSERT_NE(window.Song(), nullptr);
    firstBar = window.Song()->PageDescr.FirstBar();
    TNotationPrintSurface& surface = window.Surface();
    // The page without the ruler over it.
    QImage shown(surface.size(), QImage::Format_RGB32);
    surface.render(&shown, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    // The same song's first page rendered at the window's scale.
    std::string error;
    std::unique_ptr<Museq_D> again = OpenSongForWindow(file, error);
    ASSERT_TRUE(again) << error;
    again->SetViewMode(true, again->Systems ? again->Systems->Current : 0, false);
    const std::vector<QImage> pages = RenderPagesToImages(*again, 0, -1, 96, 1);
    ASSERT_EQ(pages.size(), 1u);
    const QRect region = surface.VisibleRect().intersected(pages[0].rect());
    differences = InkDifferences(shown, pages[0].convertToFormat(QImage::Format_RGB32), region);
    for (int y = region.top(); y <= region.bottom(); ++y)
      for (int x = region.left(); x <= region.right(); ++x) inked += qGray(shown.pixel(x, y)) < 100;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(firstBar, 0);
  EXPECT_GT(inked, 1000);
  EXPECT_EQ(differences, 0);
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(StartRoadTest, AMidiFileAndAnOlderSongShowTheirFirstPage) {
  const std::filesystem::path data = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/files/data";
  for (const std::filesystem::path& file : {data / "midi/corpus/good_tempo_map.mid", data / "oldsong/good_304.sng"}) {
    int32_t systems = 0, firstBar = -1;
    const int rc = RunOn(file, [&](TNotationDeskTop& window) {
      if (!window.Song()) return;
      systems = window.Song()->PageDescr.Count();
      firstBar = window.Song()->PageDescr.FirstBar();
    });
    EXPECT_EQ(rc, 0) << file;
    EXPECT_GT(systems, 0) << file;
    EXPECT_EQ(firstBar, 0) << file;
    EXPECT_TRUE(prompts.Messages.empty()) << file;
  }
}

TEST_F(StartRoadTest, WhatIsNoSongGivesTheMessageAndAnEmptyWindow) {
  const std::filesystem::path dir = ScratchFolder() / "road";
  std::filesystem::create_directories(dir);
  {
    std::ofstream garbage(dir / "garbage.qvr", std::ios::binary);
    garbage << "this is not a song at all";
  }
  for (const std::filesystem::path& file : {dir / "garbage.qvr", dir, dir / "missing.qvr", dir / "garbage.mid"}) {
    if (file.filename() == "garbage.mid") std::filesystem::copy_file(dir / "garbage.qvr", file);
    prompts.Messages.clear();
    bool empty = false;
    const int rc = RunOn(file, [&](TNotationDeskTop& window) { empty = window.Song() == nullptr; });
    EXPECT_EQ(rc, 0) << file;
    EXPECT_TRUE(empty) << file;
    ASSERT_EQ(prompts.Messages.size(), 1u) << file;
    EXPECT_EQ(prompts.Messages[0].Text,
              "The file could not be opened. It is not a song file, an older song file or a MIDI file.");
  }
}

}  // namespace
}  // namespace quor::test
