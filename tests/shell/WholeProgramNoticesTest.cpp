// The song's change notices reaching the program's windows: a curve shape
// chosen in the properties window redraws the part's arrange track, the
// song's repaint and change notices redraw the tracks of the parts they
// name (all for none) and show a new tempo, and the notice of a buffer's
// changed feed rebuilds the mixer window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "NotationModuleFixture.h"
#include "WholeProgram.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/MusObjProp.h"
#include "notation/NotationModule.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/MixerView.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/PartDataUnit.h"
#include "support/ScratchFolder.h"
#include "support/TestFonts.h"
#include "widgets/Resources.h"
#include "windows/Arrange.h"
#include "windows/MusicPaint.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Counts the paint events a widget gets.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Count;
    // Returning false passes the event on, so the widget still paints itself while being counted.
    return false;
  }
  int Count = 0;
};

// Two tracks, one note each on MIDI channels 1 and 2.
fs::path WriteTwoTrackMidi() {
  std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
  for (uint8_t channel = 0; channel < 2; ++channel) {
    const std::vector<uint8_t> track{0x00, static_cast<uint8_t>(0x90 | channel), 0x3C, 0x64, 0x60,
                                     static_cast<uint8_t>(0x80 | channel), 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    // The length is taken from the track's 12 bytes and fills only the lowest of four length
    // bytes, so a track built here must stay below 256 bytes.
    bytes.insert(bytes.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())});
    bytes.insert(bytes.end(), track.begin(), track.end());
  }
  const fs::path file = ScratchFolder() / "notices.mid";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is returned.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return file;
}

template <class T>
T* TopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<T*>(w)) return window;
  return nullptr;
}

// Handling one event can post further ones, such as a paint after an update, so the queue is run
// several times with short waits between.
void Settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(5);
  }
}

class WholeProgramNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<TQuorMan>(factory);
    auto* view = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
    ASSERT_NE(view, nullptr);
    page = &view->Window();
    ASSERT_TRUE(controller->OpenSong(WriteTwoTrackMidi()));
    song = controller->Song.get();
    ASSERT_EQ(song->Parts->Count(), 2);
    page->window()->show();
    // Qt paints a window only once it is exposed; without this wait the paint counts could stay at
    // 0 whatever the notices do.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page->window()));
    for (int32_t i = 0; i < 2; ++i) {
      panels.push_back(page->FindTrackPanel(song->Parts->PartAt(i)->Key));
      ASSERT_NE(panels.back(), nullptr);
      ASSERT_TRUE(panels.back()->isVisible());
      // Counters are added in the same order as panels, so index i means the same part in both and
      // in the result of Painted().
      counters.push_back(std::make_unique<TPaintCounter>(panels.back()));
    }
    Settle();
  }
  // The controller goes while the factory, prompts and module are still alive. The song pointer is
  // borrowed from it and must not be used afterwards.
  void TearDown() override { controller.reset(); }

  int32_t Key(int32_t index) const { return song->Parts->PartAt(index)->Key; }
  // Settles before zeroing, so paints still queued from earlier steps are not credited to the step
  // under test.
  void ResetCounts() {
    Settle();
    for (auto& c : counters) c->Count = 0;
  }
  // Reports whether each panel painted, not how often, because Qt may merge several updates into
  // one paint or split them.
  std::vector<bool> Painted() {
    Settle();
    std::vector<bool> painted;
    for (auto& c : counters) painted.push_back(c->Count > 0);
    return painted;
  }
  TBarEventRec* AddController(int32_t part, int32_t tick, int32_t value) {
    auto ev = std::make_unique<TBarEventRec>();
    ev->Type = kEvController;
    ev->Tick = tick;
    ev->Part = part;
    SetBarEventValue(*ev, value);
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(song->Head, cursor, std::move(ev));
    // The local ev is empty after the move, so the event is handed back through the cursor that
    // InsertBarEvent received.
    return cursor;
  }

  TProgramCore core;
  TNotationModule module;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  windows::TArrPage* page = nullptr;
  Museq_D* song = nullptr;
  std::vector<windows::TChanPaintPanel*> panels;
  std::vector<std::unique_ptr<TPaintCounter>> counters;
};

TEST_F(WholeProgramNotices, ACurveShapeChosenInThePropertiesWindowRedrawsThePartsTrack) {
  TMusPropForm* props = TopLevel<TMusPropForm>();
  ASSERT_NE(props, nullptr);
  // A rising curve between two values in the first part's controller lane.
  TBarEventRec* first = AddController(Key(0), 0, 10);
  // The second event lies half a bar later with a different value, 120 against 10, so the shape
  // between them can be seen in the picture.
  AddController(Key(0), BarLengthTicks(song->Head) / 2, 120);
  panels[0]->LaneType = kEvController;
  // The lane number is read from the event itself, so the panel shows the lane that holds the two
  // events.
  panels[0]->LaneNumber = static_cast<int16_t>(BarEventParam(*first, 0));
  panels[0]->update();
  song->Selection->Clear();
  // The properties window acts on the objects loaded from this selection, so the first event has
  // to be in it before LoadObjects is called.
  song->Selection->AddObject(mokBarEvent, song->Head, Key(0), first);
  props->LoadObjects(*song->Selection);
  props->SetShown(true);
  ResetCounts();
  const QImage before = panels[0]->grab().toImage();

  props->ControllerCurveRadiogroupClick(2);
  EXPECT_EQ(first->Shape, 2);
  EXPECT_EQ(Painted(), (std::vector<bool>{true, false}));
  EXPECT_NE(panels[0]->grab().toImage(), before);
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(WholeProgramNotices, TheSongsNoticesRedrawTheTracksTheyName) {
  struct TCase {
    const char* What;
    bool Repaint;  // else a change notice
    std::vector<int32_t> Parts;  // indexes; none: every part
    uint8_t Flags;
    std::vector<bool> Painted;
  };
  // The tracks are expected to redraw only where Flags contains the bit 2, as in 2 and 3. With 1
  // no track paints, even when both parts are named.
  const std::vector<TCase> cases{
      {"repaint of the second", true, {1}, 2, {false, true}},
      {"repaint of all", true, {}, 2, {true, true}},
      {"repaint of the page only", true, {0}, 1, {false, false}},
      {"change of the first", false, {0}, 3, {true, false}},
      {"change of the layout only", false, {0, 1}, 1, {false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBigSet parts(1);
    // The cases hold indexes, since keys are known only once the song is loaded; the notices take
    // keys. A case without parts leaves the set empty.
    for (int32_t i : c.Parts) parts.Include(Key(i));
    ResetCounts();
    if (c.Repaint)
      song->NotifyRepaintParts(parts, c.Flags);
    else
      song->NotifyChanged(parts, c.Flags, 0);
    EXPECT_EQ(Painted(), c.Painted);
  }
  // A tempo changed elsewhere shows in the page's toolbar.
  song->InitialTempo->SetTempo(97);
  // Comes after SetTempo, so that any paint the tempo change itself causes is not counted for the
  // notice.
  ResetCounts();
  song->NotifyChanged(TBigSet(1), 3, 512);
  // The toolbar shows three decimals, so a tempo of 97 reads "97.000".
  EXPECT_EQ(page->TempoItem()->text().toStdString(), "97.000");
  // The notice was sent with an empty set, so both tracks must redraw.
  EXPECT_EQ(Painted(), (std::vector<bool>{true, true}));
}

TEST_F(WholeProgramNotices, ABufferFeedChangeNoticeRebuildsTheMixerWindow) {
  auto* mixer = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
  ASSERT_NE(mixer, nullptr);
  // Building the controller and opening the song may already have rebuilt the window, so the count
  // is compared with this starting value rather than with a fixed number.
  const int32_t rebuilds = mixer->Window().RebuildCount();
  controller->PartChanged(6, nullptr);
  Settle();
  // Exactly one more is required: a missed notice and a doubled rebuild both fail.
  EXPECT_EQ(mixer->Window().RebuildCount(), rebuilds + 1);
}

}  // namespace
}  // namespace quor::test
