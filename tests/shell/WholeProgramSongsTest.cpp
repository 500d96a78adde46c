// Songs through every real window at once: a song file, an older song and
// a MIDI file each reach the notation window (page 1), the arrange window
// (a track per part), the mixer (a strip per part's line) and the jump
// list; undo after a paste rebuilds them. With $QUOR_TEST_SONGS, every
// file of that folder goes the whole road: opened, saved as a song file,
// reopened, its first page kept as a picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "NotationModuleFixture.h"
#include "WholeProgram.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/JumpForm.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/DrumJumpViews.h"
#include "shell/views/MixerView.h"
#include "shell/views/NotationView.h"
#include "song/PartDataUnit.h"
#include "support/ScratchFolder.h"
#include "support/TestFonts.h"
#include "widgets/Resources.h"
#include "windows/Arrange.h"
#include "windows/ArrangeDesk.h"
#include "windows/MixElems.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// The controller with every real window, the notation window shown.
struct TWholeProgram {
  TWholeProgram() : controller(std::make_unique<TQuorMan>(factory)) {
    if (auto* view = dynamic_cast<TNotationView*>(controller->Notation())) {
      notation = &view->Window();
      notation->show();
    }
    if (auto* view = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage())) page = &view->Window();
    if (auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer())) mixer = &view->Window();
    if (auto* view = dynamic_cast<TJumpListView*>(controller->JumpList())) jumps = &view->Form();
  }
  TProgramCore core;
  TNotationModule module;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  TNotationDeskTop* notation = nullptr;
  windows::TArrPage* page = nullptr;
  windows::TSoundMixer* mixer = nullptr;
  TJumpForm* jumps = nullptr;
};

// The window's painted surface: pixels with ink on them.
int32_t InkedPixels(TNotationDeskTop& window) {
  TNotationPrintSurface& surface = window.Surface();
  QImage shown(surface.size(), QImage::Format_RGB32);
  surface.render(&shown, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  int32_t inked = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) inked += qGray(shown.pixel(x, y)) < 100;
  return inked;
}

// The parts listed on the strips shown in the mixer window.
std::set<int32_t> PartsOnStrips(const windows::TSoundMixer& window) {
  std::set<int32_t> parts;
  if (!window.Def()) return parts;
  for (const Tmxgrp* g : window.Def()->Groups)
    for (const Tpchanctrl* c : g->Channels) {
      const auto* strip = dynamic_cast<const QWidget*>(c->Strip.get());
      if (strip && window.isAncestorOf(strip) && !strip->isHidden())
        for (const auto& part : c->Parts) parts.insert(part->PartNumber);
    }
  return parts;
}

// What every window shows of the controller's song.
void ExpectShownEverywhere(TWholeProgram& p) {
  QApplication::processEvents();
  Museq_D& song = *p.controller->Song;
  ASSERT_NE(p.notation, nullptr);
  EXPECT_EQ(p.notation->Song(), &song);
  EXPECT_EQ(song.PageDescr.FirstBar(), 0);
  EXPECT_GT(InkedPixels(*p.notation), 500);
  ASSERT_NE(p.page, nullptr);
  EXPECT_EQ(p.page->Song(), &song);
  EXPECT_EQ(p.page->TrackCount(), song.Parts->Count());
  ASSERT_NE(p.mixer, nullptr);
  const std::set<int32_t> onStrips = PartsOnStrips(*p.mixer);
  for (int32_t i = 0; i < song.Parts->Count(); ++i)
    EXPECT_TRUE(onStrips.count(song.Parts->PartAt(i)->Key)) << "part " << i << " has no strip";
  ASSERT_NE(p.jumps, nullptr);
  EXPECT_EQ(p.jumps->Song(), &song);
}

TEST(WholeProgramSongs, ASongFileAnOlderSongAndAMidiFileShowInEveryWindow) {
  TWholeProgram p;
  TFakePrompts prompts;
  const fs::path source(QUOR_SOURCE_DIR);
  for (const fs::path& file : {source / "tests/layout/data/songs/ok_keys.qvr",
                               source / "tests/files/data/oldsong/good_304.sng",
                               source / "tests/e2e/data/two-tracks.mid"}) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(p.controller->OpenSong(file));
    ASSERT_GT(p.controller->Song->Parts->Count(), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectShownEverywhere(p));
  }
  EXPECT_TRUE(prompts.Messages.empty());
}

// A paste changes the song; undo puts the old one back into every window.
TEST(WholeProgramSongs, UndoAfterAPasteRebuildsEveryWindow) {
  TWholeProgram p;
  TFakePrompts prompts;
  ASSERT_TRUE(p.controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/e2e/data/two-tracks.mid"));
  Museq_D* before = p.controller->Song.get();
  const int32_t parts = before->Parts->Count();
  p.controller->SelectAll(false, TQuorMan::TEditor::Notation);
  p.controller->CopyOrCut(false);
  ASSERT_TRUE(p.controller->Paste(2));  // inserted at the current bar
  QApplication::processEvents();
  ASSERT_FALSE(p.controller->UndoStack().Empty());
  p.controller->UndoLast();
  ASSERT_NE(p.controller->Song, nullptr);
  EXPECT_EQ(p.controller->Song->Parts->Count(), parts);
  ASSERT_NO_FATAL_FAILURE(ExpectShownEverywhere(p));
  EXPECT_TRUE(prompts.Messages.empty());
}

// A picture of the window in $QUOR_TEST_ARTIFACTS/shell-whole/; it shows
// more than one colour.
void KeepShot(QWidget* window, const std::string& name) {
  ASSERT_NE(window, nullptr) << name;
  window->show();
  QApplication::processEvents();
  const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; ++y)
    for (int x = 0; x < image.width() && !varied; ++x) varied = image.pixel(x, y) != image.pixel(0, 0);
  EXPECT_TRUE(varied) << name << " is blank";
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) return;
  const fs::path folder = fs::path(dir) / "shell-whole";
  fs::create_directories(folder);
  EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()))) << name;
}

// The windows in their main states with a song: the score's first page,
// the arrange window with the mixer docked and with it floating, the audio
// pool and the jump list.
TEST(WholeProgramSongs, EveryWindowPaintsTheSong) {
  TWholeProgram p;
  TFakePrompts prompts;
  ASSERT_TRUE(p.controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/e2e/data/two-tracks.mid"));
  KeepShot(p.notation, "notation-page-1");
  ASSERT_NE(p.controller->ArrangeDesk(), nullptr);
  p.controller->ArrangeDesk()->Show();
  ASSERT_TRUE(p.controller->ArrangeDesk()->DockMixer(p.mixer));
  QApplication::processEvents();
  EXPECT_TRUE(p.controller->MixerIsDocked());
  KeepShot(p.controller->ArrangeDesk()->MenuWindow(), "arrange-mixer-docked");
  p.mixer->close();  // docked: it floats out
  QApplication::processEvents();
  EXPECT_FALSE(p.controller->MixerIsDocked());
  KeepShot(p.controller->ArrangeDesk()->MenuWindow(), "arrange-mixer-floating");
  KeepShot(p.mixer, "mixer-floating");
  ASSERT_NE(p.controller->AudioPool(), nullptr);
  KeepShot(p.controller->AudioPool()->MenuWindow(), "audio-pool");
  KeepShot(p.jumps, "jump-list");
  EXPECT_TRUE(prompts.Messages.empty());
}

// At first start the mixer docks at a width that shows its strips whole,
// and the arrange desk at its default size on a 1600-pixel screen leaves
// the arrange toolbar's lists room for their texts.
TEST(WholeProgramSongs, TheDockedMixerShowsItsStripsWholeBesideTheArrangeToolbar) {
  TWholeProgram p;
  TFakePrompts prompts;
  ASSERT_NE(p.controller->ArrangeDesk(), nullptr);
  QWidget* desk = p.controller->ArrangeDesk()->MenuWindow();
  ASSERT_TRUE(p.controller->MixerIsDocked()) << "the mixer docks at first start";
  desk->resize(1067, 800);
  p.controller->ArrangeDesk()->Show();
  QApplication::processEvents();
  ASSERT_TRUE(p.controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/e2e/data/two-tracks.mid"));
  QApplication::processEvents();
  QWidget* panel = p.mixer->parentWidget();
  ASSERT_NE(panel, nullptr);
  EXPECT_GT(panel->width(), windows::TArrangeDeskTop::kFirstDockWidth);
  int32_t shown = 0;
  for (const QWidget* w : p.mixer->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(p.mixer)) continue;
    ++shown;
    const QRect r(w->mapTo(panel, QPoint(0, 0)), w->size());
    EXPECT_LE(r.right(), panel->width() - 1) << w->metaObject()->className() << " is cut off at the panel's edge";
  }
  EXPECT_GT(shown, 0);
  int32_t lists = 0;
  for (const QComboBox* list : p.page->findChildren<QComboBox*>()) {
    if (!list->isVisibleTo(p.page)) continue;
    ++lists;
    EXPECT_GE(list->width(), list->sizeHint().width()) << list->objectName().toStdString() << " cuts its text";
  }
  EXPECT_GE(lists, 2);
  KeepShot(desk, "arrange-mixer-docked-default");
  // The song fills the arrange window's panel without a bar after it.
  int32_t bars = 0;
  for (barheadtyp* b = p.controller->Song->Head; b; b = b->Next) ++bars;
  EXPECT_EQ(bars, 16);
  EXPECT_TRUE(prompts.Messages.empty());
}

// The outside checks' hook: each file of $QUOR_TEST_SONGS opened (or
// imported), saved as a song file, reopened, and its first page grabbed
// into $QUOR_TEST_ARTIFACTS/shell-songs/.
TEST(WholeProgramSongsEnv, EveryFileOfTheSongsFolderGoesTheWholeRoad) {
  const char* songs = std::getenv("QUOR_TEST_SONGS");
  if (!songs || !*songs) GTEST_SKIP() << "QUOR_TEST_SONGS names no folder";
  const char* artifacts = std::getenv("QUOR_TEST_ARTIFACTS");
  ASSERT_TRUE(artifacts && *artifacts) << "QUOR_TEST_SONGS is set: QUOR_TEST_ARTIFACTS must name the output folder";
  const fs::path out = fs::path(artifacts) / "shell-songs";
  fs::create_directories(out);
  TWholeProgram p;
  TFakePrompts prompts;
  int32_t opened = 0;
  for (const auto& e : fs::directory_iterator(songs)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (!p.controller->OpenSong(e.path())) {
      std::cout << "not opened: " << name << "\n";
      continue;
    }
    const fs::path saved = out / (e.path().stem().string() + ".qvr");
    ASSERT_TRUE(p.controller->SaveSong(saved, -1)) << name;
    ASSERT_TRUE(p.controller->OpenSong(saved)) << name;
    QApplication::processEvents();
    ASSERT_NE(p.notation, nullptr);
    EXPECT_TRUE(p.notation->Surface().grab().save(QString::fromStdString((out / (name + ".png")).string()))) << name;
    ++opened;
  }
  std::cout << opened << " songs went the whole road\n";
}

}  // namespace
}  // namespace quor::test
