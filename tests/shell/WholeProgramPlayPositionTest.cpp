// The play position as a musician sees it while a song plays through the
// real player on a private JACK server: the arrange ruler's indicator
// follows the player's position notices (repainting only its own columns),
// Go to start and Go to end bring it and the time axis along, and with
// paging during play on the notation window turns its page when the play
// crosses into the next page and the time axis scrolls with the play.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "NotationModuleFixture.h"
#include "WholeProgram.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/NotationDesk.h"
#include "notation/NotationSurface.h"
#include "shell/ShellServices.h"
#include "shell/views/ArrangeViews.h"
#include "song/PlayerServices.h"
#include "support/JackServer.h"
#include "support/ScratchFolder.h"
#include "support/TestEnv.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageRuler.h"
#include "windows/Arrange.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
constexpr int32_t kBar = 3072;  // 4/4

// Two parts of 24 bars of quarter notes at 240 BPM: a bar a second.
void WriteSong(const fs::path& file) {
  auto be32 = [](std::string& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b += char(v >> s);
  };
  auto track = [&](std::string& out, const std::string& body) {
    out += "MTrk";
    be32(out, uint32_t(body.size()));
    out += body;
  };
  std::string out = "MThd";
  be32(out, 6);
  out += std::string{0, 1, 0, 3, 0x01, char(0xE0)};
  track(out, std::string{0, char(0xFF), 0x58, 4, 4, 2, 24, 8, 0, char(0xFF), 0x51, 3, 0x03, char(0xD0), char(0x90), 0,
                         char(0xFF), 0x2F, 0});
  for (char ch = 0; ch < 2; ++ch) {
    std::string body;
    for (int q = 0; q < 24 * 4; ++q) {
      const char pitch = char(60 + ch * 7 + q % 5);
      body += std::string{0, char(0x90 | ch), pitch, 80};
      body += std::string{char(0x83), 0x60, char(0x80 | ch), pitch, 0};
    }
    body += std::string{0, char(0xFF), 0x2F, 0};
    track(out, body);
  }
  std::ofstream(file, std::ios::binary) << out;
}

TNotationDeskTop* NotationWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<TNotationDeskTop*>(w)) return window;
  return nullptr;
}

class WholeProgramPlayPosition : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Up()) << server.Log();
    setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
    const std::vector<int32_t> chans{0, 1};
    QuorRegistry().SaveAsioConfig("JACK", chans, chans);
    AsioManager().Init();
    controller = std::make_unique<TQuorMan>(factory);
    const fs::path midi = ScratchFolder() / "bars.mid";
    WriteSong(midi);
    ASSERT_TRUE(controller->OpenSong(midi));
    song = controller->Song.get();
    ASSERT_GE(song->BarIndex(song->Tail), 23);
    auto* view = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
    ASSERT_NE(view, nullptr);
    page = &view->Window();
    controller->ArrangeDesk()->Show();
    QApplication::processEvents();
    ASSERT_NE(page->RulerStrip(), nullptr);
    ASSERT_GT(Axis().PanelWidth(), 100);
  }
  void TearDown() override {
    if (controller) controller->Stop();
    controller.reset();
    UseTestBackends();
    AsioManager().Init();
  }

  windows::TTimePosControl& Axis() { return *page->Common->TimePos; }
  windows::TPositionPaintPanel& Ruler() { return *page->RulerStrip()->Ruler(); }
  int32_t PlayerTick() {
    int32_t tick = -1;
    return controller->Player()->CurrentTick(tick) ? tick : -1;
  }
  // Runs the events until done or the player has played `bars` bars more
  // (the player's own clock, not the wall clock, bounds the wait).
  template <class F>
  bool PlayUntil(F done, int32_t bars = 4) {
    const auto safety = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t start = -1;
    while (!done()) {
      const int32_t now = PlayerTick();
      if (start < 0) start = now;
      if ((start >= 0 && now >= start + bars * kBar) || std::chrono::steady_clock::now() > safety) return done();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(2);
    }
    return true;
  }
  void StartPlay() {
    controller->Play(false);
    ASSERT_TRUE(PlayUntil([&] { return PlayerTick() >= 0; }, 0)) << "the player does not play";
  }
  // The indicator's tick moves from one position notice to the next; each
  // shows a tick the player passed while the events ran that brought it.
  void ExpectIndicatorFollows(int32_t notices) {
    int32_t last = Ruler().IndicatorTick(), lastMoved = -1;
    const auto safety = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int32_t seen = 0; seen < notices;) {
      ASSERT_LT(std::chrono::steady_clock::now(), safety) << "the player does not play on";
      const int32_t before = PlayerTick();
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      const int32_t after = PlayerTick();
      const int32_t shown = Ruler().IndicatorTick();
      QThread::msleep(2);
      if (before < 0 || after < before) continue;  // not yet playing
      if (lastMoved < 0) lastMoved = before;
      ASSERT_LT(after, lastMoved + kBar) << "the indicator stood still for a bar of play at tick " << shown;
      if (shown == last) continue;
      EXPECT_GE(shown, before);
      EXPECT_LE(shown, after);
      EXPECT_GT(shown, last);
      EXPECT_EQ(shown, song->PlayTick);
      TBarPos pos;
      ASSERT_TRUE(song->TickToPosition(pos, false, shown));
      EXPECT_EQ(Ruler().IndicatorX(), Axis().PositionToPixel(pos));
      last = shown;
      lastMoved = after;
      ++seen;
    }
  }

  TJackServer server{48000, 256};
  TProgramCore core;
  TNotationModule module;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  Museq_D* song = nullptr;
  windows::TArrPage* page = nullptr;
};

// Paging off: the indicator follows the player without a repaint of the
// ruler (only its own columns are drawn again); Go to start and Go to end
// while playing bring the indicator and the time axis there.
TEST_F(WholeProgramPlayPosition, TheRulersIndicatorFollowsThePlayerAndGoToStartOrEndBringsItThere) {
  // A few bars in view, the view at bar 9.
  for (int i = 0; i < 4; ++i) page->ZoomHorizontal(true);
  TBarPos bar9;
  ASSERT_TRUE(song->SetPosition(bar9, 8, 0, nullptr));
  Axis().ScrollToCentre(bar9);
  QApplication::processEvents();
  ASSERT_LT(Axis().RightTick() - Axis().LeftTick(), 10 * kBar);
  ASSERT_GT(Axis().LeftTick(), 0);
  controller->SetSongPosition(8 * kBar);
  const int64_t paints = Ruler().PaintCount;
  Ruler().Overlay()->ResetCounters();

  ASSERT_NO_FATAL_FAILURE(StartPlay());
  const int32_t notices = 6;
  ASSERT_NO_FATAL_FAILURE(ExpectIndicatorFollows(notices));
  EXPECT_EQ(Ruler().PaintCount, paints) << "a position step painted the ruler";
  EXPECT_LE(Ruler().Overlay()->InvalidatedPixels(), int64_t{notices + 2} * 2 * 15 * 8);

  // Go to start: the indicator at bar 1 at once, the time axis there, and
  // the play goes on from there.
  controller->LocateStartOrEnd(false);
  EXPECT_EQ(Ruler().IndicatorTick(), 0);
  EXPECT_EQ(Axis().LeftTick(), 0);
  QApplication::processEvents();
  EXPECT_LT(Ruler().IndicatorX(), Axis().PositionToPixel(song->BarByIndex(1), 0));
  EXPECT_GE(Ruler().IndicatorX(), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectIndicatorFollows(2));
  EXPECT_LT(Ruler().IndicatorTick(), 2 * kBar);

  // Go to end: the last bar's start comes into view.
  controller->LocateStartOrEnd(true);
  const int32_t end = static_cast<int32_t>(song->LastUsedBar(false)->StartTick);
  EXPECT_EQ(Ruler().IndicatorTick(), end);
  EXPECT_LT(Axis().LeftTick(), end);
  EXPECT_GT(Axis().RightTick(), end);
}

// Paging on: the notation page turns when the play crosses into the next
// page's first bar, its step ruler then stands over the current staff of
// the system that holds the played bar, and the time axis scrolls to keep
// the play in view.
TEST_F(WholeProgramPlayPosition, WithPagingThePageTurnsAtTheNextPagesFirstBarAndTheTimeAxisFollows) {
  TNotationDeskTop* notation = NotationWindow();
  ASSERT_NE(notation, nullptr);
  notation->show();
  QApplication::processEvents();
  controller->Services().SetModeFlag(kModePagingDuringPlay, true);
  for (int i = 0; i < 4; ++i) page->ZoomHorizontal(true);
  QApplication::processEvents();
  ASSERT_GT(song->PageDescr.Count(), 0);
  const int32_t first = song->PageDescr.FirstBar(), last = song->PageDescr.LastBar();
  ASSERT_EQ(first, 0);
  ASSERT_LT(last, 22) << "the song fits one page";
  // The play starts in the page's last bar.
  controller->SetSongPosition(static_cast<int32_t>(song->BarByIndex(last)->StartTick));
  const int32_t left = Axis().LeftTick();
  ASSERT_NO_FATAL_FAILURE(StartPlay());
  EXPECT_EQ(song->PageDescr.FirstBar(), first);
  ASSERT_TRUE(PlayUntil([&] { return song->PageDescr.FirstBar() != first; }, 3)) << "the page did not turn";
  EXPECT_EQ(song->PageDescr.FirstBar(), last + 1);
  EXPECT_GE(PlayerTick(), static_cast<int32_t>(song->BarByIndex(last + 1)->StartTick));
  EXPECT_EQ(song->CurrentPos.BarIndex, last + 1);

  // The ruler over the current staff of the system holding the bar.
  TNotationPrintSurface& surface = notation->Surface();
  ASSERT_TRUE(surface.Ruler().isVisible());
  TInterfaceAdaptor& a = surface.Adaptor();
  ASSERT_EQ(a.SystemIndex, song->SystemIndexOfBar(last + 1));
  const TGroupStaff& system = *song->PageDescr.System(a.SystemIndex);
  const int32_t staffTop = surface.ToDevice({0, system.Rect.Top + system.PartStaff(a.StaffIndex)->Rect.Top}).y();
  const QRect ruler = surface.Ruler().geometry();
  EXPECT_LE(ruler.bottom(), staffTop);
  EXPECT_GE(ruler.bottom(), staffTop - ruler.height());

  // The play left the time axis' view: it scrolled to hold it.
  ASSERT_TRUE(PlayUntil([&] { return Axis().LeftTick() != left; }, 12)) << "the time axis did not follow";
  ASSERT_TRUE(PlayUntil([&] { return Ruler().IndicatorTick() > Axis().LeftTick(); }, 2));
  EXPECT_LT(Ruler().IndicatorTick(), Axis().RightTick());
}

}  // namespace
}  // namespace quor::test
