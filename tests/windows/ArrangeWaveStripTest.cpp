// Wave strips: clips with their wave pictures (checked against the wave
// drawn directly), missing regions, faded clips under a lane, the band
// and point hit tests, and the bar-select cells that follow the time axis.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>

#include "ArrangeTestSupport.h"
#include "platform/DebugTrace.h"
#include "song/DrawWave.h"
#include "song/NoteFlags.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/TestEnv.h"
#include "support/WaveFiles.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Turns a pixel into a TColorRef without its alpha, so that it can be compared directly with the
// colour constants in the tests.
TColorRef Probe(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return Rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// Four beats at 120 last 2 seconds, so one second is 10000000 units and one pixel is 200000.
constexpr int64_t kBar = 20000000;  // a 4/4 bar at 120 in song time; 100 pixels

// Builds a song whose audio part has clips at bar indexes 0, 2 and 5, all cut from one generated
// wave file. The last clip follows a half rest and so starts at 5.5 bars. Tests change the view or
// the clips and then read the result through Picture().
class ArrangeWaveStrip : public ArrangeTest {
 protected:
  void SetUp() override {
    dir = MakeTempDir("wavestrip");
    // Bars 1-3: a clip of bar 1 (10 s long region), one in bar 3 and one in
    // bar 6; the first one selected.
    std::string text = "part 1 treble Piano\npart 2 drum Drums\npart 3 audio Voice\nbar 4/4\n3: C5/4\n";
    text += "bar\nbar\n3: C5/4\nbar\nbar\nbar\n3: s/2 C5/4\nbar\nbar\nbar\nbar\nbar\n";
    // The song is built here and not by ArrangeSong because the clips need notes at chosen places
    // in part 3; tempo and timing must be set before Build uses it.
    auto s = SongFromText<Museq_D>(text);
    s->InitialTempo->SetTempo(120);
    {
      Museq_A::TEditGuard edit(*s);
      s->RecalcTiming();
    }
    Build(std::move(s), {0, 1, 2});
    const fs::path file = dir / "take.wav";
    const int rate = 48000;
    // Twelve seconds of interleaved stereo. The long region starts at 0.5 s and lasts 10 s, so it
    // ends at 10.5 s, inside the file. The level climbs from 0.3 to 1.0 in every second and each
    // channel has its own frequency, so the picture depends on the position in the wave.
    std::vector<int32_t> samples(static_cast<size_t>(rate * 12 * 2));
    for (size_t i = 0; i < samples.size() / 2; ++i)
      for (size_t c = 0; c < 2; ++c)
        samples[2 * i + c] = static_cast<int32_t>(std::sin(static_cast<double>(i) * (c ? 0.0003 : 0.0011)) *
                                                  0x3FFFFFFF * (0.3 + 0.7 * (i % 48000) / 48000.0));
    WriteSndfileWave(file, SF_FORMAT_PCM_16, 2, rate, samples);
    waveKey = ImportWaveFile(*song->Waves, 0, file);
    ASSERT_GT(waveKey, 0);
    const int32_t r1 = song->Regions->AddRegion(waveKey, "long", 5000000, 5000000, 5 * kBar);
    const int32_t r2 = song->Regions->AddRegion(waveKey, "short", 0, 0, kBar / 2);
    ASSERT_TRUE(Clip(0) && Clip(2) && Clip(5));
    Clip(0)->RegionId = r1;
    SetNoteSelected(*Clip(0), true);
    Clip(2)->RegionId = r2;
    Clip(5)->RegionId = r2;
    strips[2]->resize(800, 120);
    // A zoom of 8 is above the audio strip's threshold of 6, so the panel is in its detail view,
    // where clips are drawn as boxes.
    Wave()->SetVerticalZoom(8);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  // Returns the first note of the audio part in a bar, counted from 0, or null when the bar, its
  // slot or the note does not exist.
  TNoteRec* Clip(int32_t bar) const {
    barheadtyp* b = song->BarByIndex(bar);
    return b && b->PartSlots.size() > 2 ? b->PartSlots[2].FirstNote : nullptr;
  }
  // The cast is unchecked; it holds because Build makes a TWaveChanDisplay for an audio part, and
  // part 2 is one.
  windows::TWavePaintPanel* Wave() const {
    return static_cast<windows::TWavePaintPanel*>(static_cast<windows::TChandisplay*>(strips[2])->ChanPanel());
  }
  // Rebuilds the full width at once, so a test sees its changes without waiting for a paint event.
  // Each call draws the clips anew.
  QImage Picture() {
    Wave()->RebuildColumns(Wave()->rect());
    return Wave()->Picture();
  }

  fs::path dir;
  int32_t waveKey = 0;
};

TEST_F(ArrangeWaveStrip, ClipsShowBoxesInTheirColoursWithTheWaveFromTheViewsLeftEdge) {
  // The view starts inside the long clip (bar 2): its picture starts at the
  // left edge with the wave 1.5 bars after the region's start.
  common->TimePos->SetLeftTime(kBar + kBar / 2);
  const QImage pic = Picture();
  const int32_t h = Wave()->height();
  EXPECT_EQ(Probe(pic, 5, 5), 0xFFFFFFu) << "the top 10 pixels stay free";
  EXPECT_EQ(Probe(pic, 5, 10), 0x0000FFu) << "a selected clip's box pen";
  EXPECT_EQ(Probe(pic, 100, 10), 0x0000FFu);
  const int32_t x3 = common->TimePos->TimeToPixel(2 * kBar);  // the short clip of bar 3
  EXPECT_EQ(Probe(pic, x3, 10), 0u) << "the box pen";
  EXPECT_EQ(Probe(pic, x3 + 2, 11), 0xE1D2D2u) << "the box brush";

  // The wave inside, against DrawWave over the same span on white.
  const auto& axis = *common->TimePos;
  const int32_t right = axis.TimeToPixel(kBar * 6);  // the long clip ends at 5 bars past its start
  // Covers rows 11 to h - 2, which leaves out the box pen in row 10 and the last row.
  const QRect area(0, 11, right - 1, h - 12);
  QImage ref(Wave()->size(), QImage::Format_RGB32);
  ref.fill(Qt::white);
  {
    QPainter p(&ref);
    p.fillRect(area, QColorOf(0xB47FFF));
    p.setPen(Qt::black);
    p.setClipRect(area);
    const int64_t visStart = axis.LeftTime;
    // The view starts 30000000 units into the clip and the region 5000000 into the file, so
    // drawing starts at 35000000, which is 3.5 seconds.
    DrawWave(*song->Waves, p, waveKey, visStart - 0 + 5000000, 6 * kBar - visStart, 0,
             static_cast<double>(axis.UnitsPerPixel), area);
  }
  int32_t compared = 0, inked = 0;
  for (int x = area.left(); x < x3; ++x)  // up to the short clip drawn over it
    for (int y = area.top(); y <= area.bottom(); ++y) {
      ++compared;
      // Counts the black wave pixels of the reference, so that two pictures without a wave cannot
      // pass as equal.
      inked += Probe(ref, x, y) == 0;
      ASSERT_EQ(Probe(pic, x, y), Probe(ref, x, y)) << x << "," << y;
    }
  EXPECT_GT(inked, 40) << "the reference shows a wave";
  EXPECT_GT(compared, 0);
  SaveArrangeShot(strips[2]->grab().toImage(), "arrange-wave-clips");
}

TEST_F(ArrangeWaveStrip, ClipsUnderALaneAreFaded) {
  Wave()->LaneType = 3;
  Wave()->LaneNumber = 7;
  // Gives the lane a value of 100 from the song's start, so its line crosses the clips and can be
  // probed at LaneValueToY(100).
  song->Lines->InitialValues.SetValue(song->Parts->FindPart(2)->Line, 3, 7, 100);
  const QImage pic = Picture();
  const int32_t x3 = common->TimePos->TimeToPixel(2 * kBar);
  EXPECT_EQ(Probe(pic, x3, 12), 0xD0D0D0u) << "faded box pen";
  EXPECT_EQ(Probe(pic, x3 + 2, 13), 0xE0E0E0u) << "faded box brush";
  EXPECT_EQ(Probe(pic, 50, 13), 0xF0EFFFu) << "faded selected box brush";
  EXPECT_EQ(Probe(pic, 50, Wave()->LaneValueToY(100)), 0u) << "the lane on top";
  SaveArrangeShot(strips[2]->grab().toImage(), "arrange-wave-under-lane");
}

TEST_F(ArrangeWaveStrip, AMissingRegionIsLeftOutAndTracedOncePerPaint) {
  // No region has the key 999. The clip would start at x 550, past the end of the long clip at
  // 500, so a white pixel there means that nothing was drawn.
  Clip(5)->RegionId = 999;
  TTraceCapture trace;
  const QImage pic = Picture();
  const int32_t x3 = common->TimePos->TimeToPixel(5 * kBar + kBar / 2);
  EXPECT_EQ(Probe(pic, x3 + 2, 13), 0xFFFFFFu);
  std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(std::count(lines.begin(), lines.end(), "Illegal regref in bar 5"), 1);
  // The capture keeps the earlier lines, so a second drawing raises the count from 1 to 2.
  Picture();
  lines = trace.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Illegal regref in bar 5"), 2);
  // Hit tests pass over it.
  TNoteRec* clip = nullptr;
  barheadtyp* bar = nullptr;
  EXPECT_EQ(Wave()->RegionAtPoint(x3 + 5, clip, bar), 0);
}

TEST_F(ArrangeWaveStrip, BandsSelectClipsBelowTheTopTenPixelsAndPointsHitEdges) {
  std::vector<TNoteRec*> picked;
  Wave()->OnSelectRegion = [&](barheadtyp*, TNoteRec* clip, uint8_t) { picked.push_back(clip); };
  // The limits are left, top, right and bottom. A bottom of 10 only touches the first box row and
  // selects nothing.
  Wave()->SelectRegionsInRect({150, 0, 260, 10}, 1);
  EXPECT_TRUE(picked.empty()) << "a band in the top 10 pixels";
  Wave()->SelectRegionsInRect({150, 0, 260, 30}, 1);
  EXPECT_EQ(picked, (std::vector<TNoteRec*>{Clip(0), Clip(2)})) << "the long clip reaches into the band";

  struct TCase {
    int32_t X;
    uint8_t Kind;
    TNoteRec* Clip;
  };
  const int32_t x3 = common->TimePos->TimeToPixel(2 * kBar);
  const int32_t e3 = common->TimePos->TimeToPixel(2 * kBar + kBar / 2);
  // The short clip runs from x 200 to 250: kind 4 is its left edge, 5 its inside and 6 its right
  // edge. One pixel before it the long clip is hit; one pixel after it the result is 0, although
  // the long clip runs on to 500.
  for (const TCase& c : std::vector<TCase>{{x3, 4, Clip(2)}, {x3 + 10, 5, Clip(2)}, {e3, 6, Clip(2)},
                                           {e3 + 1, 0, nullptr}, {x3 - 1, 5, Clip(0)}}) {
    TNoteRec* clip = nullptr;
    barheadtyp* bar = nullptr;
    EXPECT_EQ(Wave()->RegionAtPoint(c.X, clip, bar), c.Kind) << "x " << c.X;
    EXPECT_EQ(clip, c.Clip) << "x " << c.X;
  }
  Wave()->SetVerticalZoom(2);
  TNoteRec* clip = nullptr;
  barheadtyp* bar = nullptr;
  EXPECT_EQ(Wave()->RegionAtPoint(x3 + 10, clip, bar), 1) << "the overview";
}

TEST_F(ArrangeWaveStrip, BarSelectCellsFollowTheTimeAxisAndStayExact) {
  common->SetBarSelectMode(true);
  // Bar indexes 1 to 2 on strip index 2. The two neighbouring bars make a single span, x 100 to
  // 300.
  song->MarkRect = {1, 2, 2, 2};  // bars 2-3 of the wave strip
  common->RectSel->UpdateBarCells();
  ASSERT_EQ(common->RectSel->InvertedSpanCount(Wave()), 1);
  Wave()->repaint();
  EXPECT_EQ(common->RectSel->InvertedSpanCount(Wave()), 1) << "a paint does not invert the cells again";
  const QImage before = host->grab().toImage();
  const QPoint at = Wave()->mapTo(host.get(), QPoint(150, 50));
  // The inversion is laid over the panel and is not part of Picture(), so the grabbed host must
  // differ from it inside the cells.
  EXPECT_NE(Probe(before, at.x(), at.y()), Probe(Wave()->Picture(), 150, 50)) << "inverted";

  // Scrolled by one bar: the cells move along with the bars.
  common->TimePos->SetLeftTime(kBar);
  // The fixture does not tell the panel about axis changes, so the test has to. One bar is 100
  // pixels, which moves the probed point from x 150 to 50.
  Wave()->TimeAxisMoved();
  Wave()->repaint();
  const QImage after = host->grab().toImage();
  const QPoint moved = Wave()->mapTo(host.get(), QPoint(50, 50));
  EXPECT_EQ(Probe(after, moved.x(), moved.y()), Probe(before, at.x(), at.y()));
  // The range cleared: no cell stays inverted.
  song->MarkRect = {-1, -1, -1, -1};
  common->RectSel->UpdateBarCells();
  EXPECT_EQ(common->RectSel->InvertedSpanCount(Wave()), 0);
}

TEST_F(ArrangeWaveStrip, AClipTiedOverManyBarsShowsFromItsFirstPiece) {
  // A clip of tied whole-bar pieces over bars 1-6, the view from bar 5.
  auto s = SongFromText<Museq_D>(
      "part 1 treble Piano\npart 2 drum Drums\npart 3 audio Voice\nbar 4/4\n3: C5/1~\nbar\n3: C5/1~\nbar\n"
      "3: C5/1~\nbar\n3: C5/1~\nbar\n3: C5/1~\nbar\n3: C5/1\nbar\nbar\n");
  s->InitialTempo->SetTempo(120);
  {
    Museq_A::TEditGuard edit(*s);
    s->RecalcTiming();
  }
  // The old strips refer to the old song and common state, so they must go before Build replaces
  // both. The list is cleared because Build appends to it, and strips[2] would otherwise still be
  // the deleted strip.
  strips.clear();
  host.reset();
  Build(std::move(s), {0, 1, 2});
  // The new song has its own wave and region collections, so the file written in SetUp is imported
  // again.
  const int32_t wave = ImportWaveFile(*song->Waves, 0, dir / "take.wav");
  const int32_t region = song->Regions->AddRegion(wave, "six bars", 0, 0, 6 * kBar);
  SetTieChainRegionFrom(Clip(0), region);
  strips[2]->resize(800, 120);
  Wave()->SetVerticalZoom(8);
  // The view starts at 4.5 bars and the clip ends at 6, so its box ends at 1.5 bars, or x 150.
  common->TimePos->SetLeftTime(4 * kBar + kBar / 2);
  const QImage pic = Picture();
  EXPECT_EQ(Probe(pic, 5, 10), 0u) << "the box from the left edge";
  EXPECT_EQ(Probe(pic, 149, 10), 0u);
  EXPECT_EQ(Probe(pic, 152, 10), 0xFFFFFFu) << "the clip ends after bar 6";
  std::vector<TNoteRec*> picked;
  Wave()->OnSelectRegion = [&](barheadtyp*, TNoteRec* clip, uint8_t) { picked.push_back(clip); };
  Wave()->SelectRegionsInRect({10, 20, 30, 40}, 1);
  // The band lies over a later piece, yet the first piece of the chain is reported, and only once.
  EXPECT_EQ(picked, std::vector<TNoteRec*>{Clip(0)});
}

TEST_F(ArrangeWaveStrip, ScrollingRebuildsOnlyTheExposedColumns) {
  Wave()->repaint();
  // Reset after a full repaint, so that the counter holds only the columns that the scroll by 10
  // pixels exposes.
  Wave()->ColumnsRebuilt = 0;
  common->TimePos->SetLeftTime(common->TimePos->LeftTime + 10 * common->TimePos->UnitsPerPixel);
  Wave()->TimeAxisMoved();
  // Lets the pending paint run before the counter is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(Wave()->ColumnsRebuilt, 10);
}

}  // namespace
}  // namespace quor::test
