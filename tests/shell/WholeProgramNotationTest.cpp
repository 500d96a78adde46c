// The notation window joined to the controller: a song the controller
// opens shows its first page there, and a second song replaces it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NotationModuleFixture.h"
#include "WholeProgram.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/PageExport.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "support/TestFonts.h"
#include "widgets/Resources.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Built from the source directory macro, so the test finds its songs whatever the working
// directory is.
const fs::path kSongs = fs::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs";

// Returns the first match among Qt's top-level widgets, or null. The test relies on both results:
// a window once the controller exists, and null after the controller is destroyed.
TNotationDeskTop* NotationWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<TNotationDeskTop*>(w)) return window;
  return nullptr;
}

struct TPageCheck {
  int32_t Inked = 0;
  // Stays -1 when no page was rendered, so the caller's check for 0 fails instead of passing
  // without a comparison.
  int32_t Differences = -1;
};

// The window's surface as painted, against the page 1 of its song rendered
// at the window's scale: inked pixels, and ink that differs.
TPageCheck CheckFirstPage(TNotationDeskTop& window) {
  TPageCheck check;
  TNotationPrintSurface& surface = window.Surface();
  QImage shown(surface.size(), QImage::Format_RGB32);
  surface.render(&shown, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  const std::vector<QImage> pages = RenderPagesToImages(*window.Song(), 0, -1, 96, 1);
  EXPECT_EQ(pages.size(), 1u);
  if (pages.empty()) return check;
  const QImage page = pages[0].convertToFormat(QImage::Format_RGB32);
  // Keeps the loop inside the page image as well as the visible surface. An empty overlap leaves
  // Inked at 0, which the caller rejects.
  const QRect region = surface.VisibleRect().intersected(page.rect());
  check.Differences = 0;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x) {
      const int ga = qGray(shown.pixel(x, y)), gb = qGray(page.pixel(x, y));
      check.Inked += ga < 100;
      // A pixel counts when at least one side is dark and the grays are more than 24 apart: 90
      // against 120 counts, 90 against 110 is tolerated, and 110 against 200 is ignored because
      // neither is below 100.
      check.Differences += std::min(ga, gb) < 100 && std::abs(ga - gb) > 24;
    }
  return check;
}

TEST(WholeProgramNotation, AnOpenedSongShowsItsFirstPageAndASecondSongReplacesIt) {
  TProgramCore core;
  TNotationModule module;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  TNotationDeskTop* window = NotationWindow();
  ASSERT_NE(window, nullptr);
  window->show();

  // The second song is opened without closing the first, so the second pass checks the
  // replacement.
  for (const char* name : {"ok_keys.qvr", "ok_crowded.qvr"}) {
    SCOPED_TRACE(name);
    const fs::path file = kSongs / name;
    ASSERT_TRUE(controller->OpenSong(file));
    QApplication::processEvents();
    ASSERT_NE(window->Song(), nullptr);
    EXPECT_EQ(window->Song(), controller->Song.get());
    EXPECT_EQ(window->Song()->PageDescr.FirstBar(), 0);
    const TPageCheck check = CheckFirstPage(*window);
    // Two blank images would also have no differences, so enough ink must be present for the next
    // check to mean anything.
    EXPECT_GT(check.Inked, 1000);
    EXPECT_EQ(check.Differences, 0);
  }
  // The controller sees the staff-connection tool.
  ASSERT_NE(controller->Notation(), nullptr);
  EXPECT_FALSE(controller->Notation()->StaffConnectionToolActive());
  // The tool is set on the window but read through the controller, which shows that the two are
  // joined.
  window->SetTool(kToolStaffConnection);
  EXPECT_TRUE(controller->Notation()->StaffConnectionToolActive());
  window->SetTool(kToolSelect);
  EXPECT_FALSE(controller->Notation()->StaffConnectionToolActive());
  controller->CloseSong(false);
  EXPECT_EQ(window->Song(), nullptr);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
  EXPECT_EQ(NotationWindow(), nullptr);
}

}  // namespace
}  // namespace quor::test
