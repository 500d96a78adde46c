// The program's start as the main routine runs it, in process: the file
// named on the command line shows in the notation window, a file that is
// no song gives its message and the default song, closing the main window
// ends the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMouseEvent>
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
#include "layout/SuperObject.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "MainWindowRun.h"
#include "shell/StartRoad.h"
#include "song/SystemsManager.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "support/ScratchFolder.h"
#include "support/TestEnv.h"
#include "support/TestFonts.h"
#include "support/WidgetsApplication.h"

namespace quor::test {
namespace {

// Runs the program on file; inside, once the main window shows, look runs
// on the notation window and the main window is closed.
int RunOn(const std::filesystem::path& file, const std::function<void(TNotationDeskTop&)>& look) {
  return RunMain(file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file.string()},
                 [&](TMasterToolbarForm& main) {
                   TNotationDeskTop* window = NotationOf(main);
                   if (!window) {
                     ADD_FAILURE() << "no notation window";
                     return;
                   }
                   EXPECT_TRUE(window->isVisible());
                   look(*window);
                 });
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
  void SetUp() override { StoreNullAudio(); }
  void TearDown() override { UseTestBackends(); }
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
    // The song's first page rendered at the window's scale.
    Museq_D* again = window.Song();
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

TEST_F(StartRoadTest, ANoteClickedInGoesIntoTheSongAndShows) {
  prompts.Choices.push_back(TPromptAnswer::No);  // the changed song is not saved at the end
  const std::filesystem::path file = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs/ok_keys.qvr";
  bool shown = false;
  int32_t before = 0, after = 0;
  const int rc = RunOn(file, [&](TNotationDeskTop& window) {
    Museq_D* song = window.Song();
    ASSERT_NE(song, nullptr);
    window.SetTool(kToolNotes);
    TNotationPrintSurface& surface = window.Surface();
    const TGroupStaff& system = *song->PageDescr.System(0);
    const TPartStaff& staff = *system.PartStaff(window.Surface().Adaptor().StaffIndex);
    const TBarFormatRec& f = system.BarFormats->BarFormat(0);
    const QPoint at = surface.ToDevice({system.Rect.Left + (f.XStart + f.XEnd) / 2, system.Rect.Top + staff.StaffCentre[0]});
    // The entry lays the page out anew: its staves go.
    const int32_t part = staff.PartNumber;
    auto count = [&] {
      int32_t n = 0;
      for (TNoteRec* note = PartFirstNote(song->BarByIndex(0), part); note; note = note->Next) ++n;
      return n;
    };
    before = count();
    for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent e(type, at, surface.mapToGlobal(at), button,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(&surface, &e);
    }
    after = count();
    // The page was laid out again with it.
    for (TNoteRec* note = PartFirstNote(song->BarByIndex(0), part); note; note = note->Next) {
      TGroupStaff* s = nullptr;
      TPartStaff* p = nullptr;
      TGraphNote* g = nullptr;
      shown |= note->Velocity == 100 && song->PageDescr.FindNoteGraphic(note, s, p, g);
    }
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(after, before + 1);
  EXPECT_TRUE(shown);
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

// A start file that is there but no song gives the message and the default
// song; a missing one gives the default song alone.
// What is no song, or not there at all, is said (with the file's name and,
// where the reader found one, its reason), and the default song opens.
TEST_F(StartRoadTest, WhatIsNoSongGivesTheMessageAndTheDefaultSong) {
  const std::filesystem::path dir = ScratchFolder() / "road";
  std::filesystem::create_directories(dir);
  {
    std::ofstream garbage(dir / "garbage.qvr", std::ios::binary);
    garbage << "this is not a song at all";
  }
  std::filesystem::copy_file(dir / "garbage.qvr", dir / "garbage.mid", std::filesystem::copy_options::overwrite_existing);
  const std::string kCannot =
      "The file could not be opened. It is not a song file, an older song file or a MIDI file.\n";
  const auto notFound = [](const std::filesystem::path& file) { return "The file " + file.string() + " was not found."; };
  const std::filesystem::path missing = dir / "missing.qvr", spaced = dir / "n\u00e4me with spaces.qvr";
  const struct {
    std::filesystem::path File;
    std::string Message;
  } kCases[] = {{dir / "garbage.qvr", kCannot + (dir / "garbage.qvr").string()},
                {dir, kCannot + dir.string() + ": it cannot be read (it is not a regular file)."},
                {missing, notFound(missing)},
                {dir / "garbage.mid", kCannot + (dir / "garbage.mid").string()},
                {spaced, notFound(spaced)}};
  for (const auto& c : kCases) {
    prompts.Messages.clear();
    int32_t bars = 0;
    std::string caption;
    const int rc = RunMain({c.File.string()}, [&](TMasterToolbarForm& main) {
      caption = main.windowTitle().toStdString();
      if (TNotationDeskTop* w = NotationOf(main); w && w->Song())
        for (barheadtyp* b = w->Song()->Head; b; b = b->Next) ++bars;
    });
    EXPECT_EQ(rc, 0) << c.File;
    EXPECT_EQ(bars, 32) << c.File;
    EXPECT_EQ(caption, "Quorvelle") << c.File;
    ASSERT_EQ(prompts.Messages.size(), 1u) << c.File;
    EXPECT_EQ(prompts.Messages[0].Text, c.Message);
  }
}

// The program's own prompts: the folder chooser (the recording folder, a
// plug-in folder) shows a dialog choosing folders and answers its choice;
// cancelled, it answers false and leaves the folder as it was.
TEST(QtPrompts, TheFolderChooserAnswersTheChosenFolderOrCancel) {
  EnsureWidgetsApplication();
  namespace fs = std::filesystem;
  const fs::path start = MakeTempDir("folderchooser"), chosen = start / "takes";
  fs::create_directories(chosen);
  const std::unique_ptr<TPrompts> prompts = MakeQtPrompts();
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "chosen" : "cancelled");
    bool shown = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr) << "no folder dialog";
      shown = true;
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Select recording directory");
      EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
      EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), start);
      QDialog* box = dialog;  // accept and reject are public on QDialog
      if (!accept) return box->reject();
      dialog->selectFile(QString::fromStdString(chosen.string()));
      box->accept();
    });
    std::string folder = start.string();
    EXPECT_EQ(prompts->SelectFolderDialog("Select recording directory", folder), accept);
    EXPECT_TRUE(shown);
    EXPECT_EQ(fs::path(folder), accept ? chosen : start);
  }
}

}  // namespace
}  // namespace quor::test
