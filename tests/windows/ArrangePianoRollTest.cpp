// The piano roll, the controller lanes and the keyboard: row geometry,
// note rectangles, lane scales and curves, what the panels paint (probed
// on their pictures) and the keyboard's names, sounds and lane keys.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ArrangeTestSupport.h"
#include "song/BarStructure.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/SongFonts.h"
#include "support/PumpUntil.h"

namespace quor::test {
namespace {

using windows::KeyAtY;
using windows::KeyRowBottom;
using windows::KeyRowTop;

// Platform colour ($00BBGGRR) of a pixel.
TColorRef Probe(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return Rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

std::unique_ptr<Museq_D> Song(const std::string& body, int32_t bars = 8) {
  std::string text = "part 1 treble Piano\npart 2 drum Drums\npart 3 audio Voice\n" + body;
  for (int32_t b = 0; b < bars; ++b) text += "bar\n";
  auto song = SongFromText<Museq_D>(text);
  song->InitialTempo->SetTempo(120);
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  return song;
}

// A bar event of the part at a tick of a bar.
TBarEventRec* AddEvent(Museq_A& song, int32_t barIndex, int32_t tick, int32_t part, uint8_t type, int32_t param,
                       int32_t value, uint8_t shape = 0) {
  auto ev = NewBarEventRec();
  ev->Type = type;
  ev->Tick = tick;
  ev->Part = part;
  ev->Shape = shape;
  PackBarEventValue(type, param, value, ev->Value);
  TBarEventRec* cursor = nullptr;
  TBarEventRec* raw = ev.get();
  InsertBarEvent(song.BarByIndex(barIndex), cursor, std::move(ev));
  return raw;
}

class ArrangePianoRoll : public ArrangeTest {
 protected:
  // The strips 100 high; the piano strip at a zoom, its panel h high.
  void Open(std::unique_ptr<Museq_D> s, double zoom = 8, int32_t h = 400) {
    Build(std::move(s), {0, 1, 2});
    host->resize(800, 56 + 2 * 100 + h + 8);
    strips[0]->resize(800, h + 8);
    Roll()->SetVerticalZoom(zoom);
    Roll()->SetKeyScroll(0);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  windows::TMidiChanDisplay* Midi(size_t i = 0) const { return dynamic_cast<windows::TMidiChanDisplay*>(strips[i]); }
  windows::TMidiPaintPanel* Roll(size_t i = 0) const { return Midi(i)->MidiPanel(); }
  QImage Picture(windows::TChanPaintPanel* p) const { return p->grab().toImage(); }
};

// ---- Geometry ------------------------------------------------------------------------

TEST(ArrangeRollGeometry, RowsRunFromKey127AtTheTopAndRoundTripAtEveryZoom) {
  EXPECT_EQ(KeyRowTop(127, 0, 2.0), 0);
  EXPECT_EQ(KeyRowBottom(0, 0, 2.0), 256);
  EXPECT_EQ(KeyRowTop(127, 10, 2.0), -20);
  for (double z : {2.0, 6.0, 8.0, 13.5})
    for (int32_t scroll : {0, 37}) {
      for (int32_t k = 0; k <= 127; ++k) {
        const int32_t top = KeyRowTop(k, scroll, z), bottom = KeyRowBottom(k, scroll, z);
        EXPECT_EQ(KeyAtY((top + bottom) / 2, scroll, z), k) << "zoom " << z << " scroll " << scroll;
        EXPECT_LE(std::abs(bottom - top - z), 0.5) << "a row is as high as the zoom";
      }
      EXPECT_EQ(KeyAtY(-1000, scroll, z), 127);
      EXPECT_EQ(KeyAtY(100000, scroll, z), 0);
    }
  int32_t first = 0, last = 0;
  windows::OctavesShown(0, 2.0, 256, first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 9);
  windows::OctavesShown(40, 8.0, 200, first, last);  // keys 87 down to about 63
  EXPECT_EQ(first, 5);
  EXPECT_EQ(last, 7);
}

TEST(ArrangeRollGeometry, CurvesDrawTheirPointsAndUnknownKindsNothing) {
  std::vector<TGdiPoint> pts;
  struct TCase {
    uint8_t Kind;
    int32_t X1, Y1, Y2, X2;
    std::vector<TGdiPoint> Want;
  };
  const std::vector<TCase> cases = {
      {2, 10, 50, 20, 11, {{10, 50}, {11, 20}}},     // ease-in over one pixel: two points
      {2, 10, 50, 20, 10, {{10, 50}, {10, 20}}},     // one pixel column: its two end points
      {3, 10, 50, 20, 10, {{10, 50}, {10, 20}}},
      {4, 10, 50, 20, 10, {{10, 50}, {10, 20}}},
      {2, 0, 0, 100, 4, {{0, 0}, {1, 6}, {2, 25}, {3, 56}, {4, 100}}},
      {3, 0, 0, 100, 4, {{0, 0}, {1, 44}, {2, 75}, {3, 94}, {4, 100}}},
      {4, 0, 0, 100, 4, {{0, 0}, {1, 15}, {2, 50}, {3, 85}, {4, 100}}},
      {5, 0, 0, 100, 4, {}},
      {200, 0, 0, 100, 4, {}},
      {1, 0, 0, 100, 4, {}},  // lines, not points
  };
  for (const TCase& c : cases) {
    windows::LaneCurvePoints(c.X1, c.Y1, c.Y2, c.X2, c.Kind, 1000, pts);
    EXPECT_EQ(pts, c.Want) << "kind " << int(c.Kind) << " from " << c.X1 << " to " << c.X2;
  }
  // Only the points inside the panel are made.
  windows::LaneCurvePoints(-1000000, 0, 100, 2000000, 2, 500, pts);
  ASSERT_EQ(pts.size(), 501u);
  EXPECT_EQ(pts.front().X, 0);
  EXPECT_EQ(pts.back().X, 500);
}

// ---- Notes -------------------------------------------------------------------------------

TEST_F(ArrangePianoRoll, NoteRectanglesCoverTiesAndAreAtLeastOnePixelWide) {
  // A tone tied over three bars, then a 64th in bar 4.
  Open(Song("bar 4/4\n1: C5/1~\nbar\n1: C5/1~\nbar\n1: C5/1\nbar\n1: E5/64\n", 4));
  windows::TMidiPaintPanel* roll = Roll();
  roll->SetKeyScroll(40);
  barheadtyp* b0 = song->BarByIndex(0);
  TNoteRec* tied = b0->PartSlots[0].FirstNote;
  const TRect r = roll->NoteRect(b0, *tied);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Right, 300);  // three bars of 100 pixels
  EXPECT_EQ(r.Top, KeyRowTop(60, 40, 8.0));
  EXPECT_EQ(r.Bottom, KeyRowBottom(60, 40, 8.0));
  barheadtyp* b3 = song->BarByIndex(3);
  const TRect s = roll->NoteRect(b3, *b3->PartSlots[0].FirstNote);
  EXPECT_EQ(s.Left, 300);
  {
    // Zoomed out to 10 pixels a bar, a 64th is under one pixel.
    windows::TTimePosControl& axis = *common->TimePos;
    const int64_t upp = axis.UnitsPerPixel;
    axis.UnitsPerPixel = 2000000;
    const TRect t = roll->NoteRect(b3, *b3->PartSlots[0].FirstNote);
    EXPECT_EQ(t.Left, 30);
    EXPECT_EQ(t.Right - t.Left, 1);
    axis.UnitsPerPixel = upp;
  }

  // Painted, the tied tone is one rectangle, also when the view starts in
  // its middle bar.
  roll->NotesDrawn = 0;
  roll->RebuildColumns(roll->rect());
  EXPECT_EQ(roll->NotesDrawn, 2);
  common->TimePos->SetLeftTime(song->BarTickToTime(1, 0));
  roll->NotesDrawn = 0;
  roll->RebuildColumns(roll->rect());
  EXPECT_EQ(roll->NotesDrawn, 2);
  const QImage pic = roll->Picture();
  EXPECT_EQ(Probe(pic, 50, (r.Top + r.Bottom) / 2), 0xC0C0C0u) << "the continued tone from the left edge";

  const TRect all = roll->ContentKeyRange(true);
  EXPECT_EQ(all.Top, KeyRowTop(64, 40, 8.0));
  EXPECT_EQ(all.Bottom, KeyRowBottom(60, 40, 8.0));
}

// Each tone is painted over the rectangle NoteRect gives it: the same
// fractions in bars of other lengths, a tempo change inside a bar, a tone
// tied into the next bar and one shifted by its offsets.
TEST_F(ArrangePianoRoll, TonesArePaintedWhereTheirRectanglesAre) {
  Open(Song("bar 4/4\n1: s/8 C5/8 s/8 D5/8 s/8 E5/8 s/8 F5/8\n"
            "bar 3/4\n1: s/8 C5/8 s/8 D5/8 s/8 E5/8\n"
            "bar 6/8\n1: s/4. G5/4.\n"
            "bar 4/4\n1: s/2 A5/2~\nbar\n1: A5/4 s/4 B5/4 s/4\n",
            1));
  barheadtyp* b0 = song->BarByIndex(0);
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(b0, cursor, NewTempoEvent(60, BarLengthTicks(b0) / 2, kTempoPassageNumber));
  TNoteRec* shifted = song->BarByIndex(4)->PartSlots[0].FirstNote->Next;
  ASSERT_NE(shifted, nullptr);
  shifted->StartOffset = 96;
  shifted->EndOffset = -48;
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  windows::TMidiPaintPanel* roll = Roll();
  roll->SetKeyScroll(40);
  common->TimePos->UnitsPerPixel *= 2;  // 50 pixels a 4/4 bar at 120 BPM
  roll->RebuildColumns(roll->rect());
  const QImage pic = roll->Picture();
  int tones = 0;
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
    for (TNoteRec* n = bar->PartSlots.empty() ? nullptr : bar->PartSlots[0].FirstNote; n; n = n->Next) {
      if (n->TiePrev) continue;
      const TRect r = roll->NoteRect(bar, *n);
      const int y = (KeyRowTop(n->Pitch, 40, 8) + KeyRowBottom(n->Pitch, 40, 8)) / 2;
      SCOPED_TRACE("bar " + std::to_string(song->BarIndex(bar)) + " key " + std::to_string(n->Pitch));
      ASSERT_GT(r.Left, 0);
      ASSERT_LT(r.Right, pic.width());
      EXPECT_EQ(Probe(pic, r.Left, y), 0u) << "left outline";
      EXPECT_EQ(Probe(pic, r.Right - 1, y), 0u) << "right outline";
      EXPECT_EQ(Probe(pic, r.Left + 1, y), 0xC0C0C0u) << "fill";
      EXPECT_NE(Probe(pic, r.Left - 1, y), 0u) << "nothing before";
      EXPECT_NE(Probe(pic, r.Right, y), 0u) << "nothing after";
      ++tones;
    }
  EXPECT_EQ(tones, 10);
}

// Zoomed out, many tones share a column of their row: each pixel has the
// colour of the last tone over it, also where selected and unselected
// tones take turns on the same pixels.
TEST_F(ArrangePianoRoll, ZoomedOutEachPixelHasTheColourOfTheLastToneOverIt) {
  std::string body;
  for (int b = 0; b < 24; ++b) body += "bar 4/4\n1: C5/8 C5/8 C5/8 C5/8 D5/8 D5/8 D5/8 D5/8\n";
  Open(Song(body, 1));
  int32_t i = 0;
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
    for (TNoteRec* n = bar->PartSlots.empty() ? nullptr : bar->PartSlots[0].FirstNote; n; n = n->Next)
      if (i++ % 3 == 1) SetNoteSelected(*n, true);
  windows::TMidiPaintPanel* roll = Roll();
  roll->SetKeyScroll(40);
  common->TimePos->UnitsPerPixel *= 37;  // under 3 pixels a bar: several tones a column
  roll->RebuildColumns(roll->rect());
  const QImage pic = roll->Picture();
  // The colour each tone leaves, painted one after the other.
  std::map<std::pair<int, int>, TColorRef> expected;
  int thin = 0;
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
    for (TNoteRec* n = bar->PartSlots.empty() ? nullptr : bar->PartSlots[0].FirstNote; n; n = n->Next) {
      const TRect r = roll->NoteRect(bar, *n);
      thin += r.Right - r.Left <= 2;
      for (int x = r.Left; x < r.Right; ++x)
        for (int y = r.Top; y < r.Bottom; ++y) expected[{x, y}] = NoteSelected(*n) ? 0x0000FFu : 0u;
    }
  ASSERT_GT(thin, 150) << "the tones are thin";
  int wrong = 0;
  for (const auto& [at, colour] : expected) wrong += Probe(pic, at.first, at.second) != colour;
  EXPECT_EQ(wrong, 0) << "of " << expected.size() << " pixels";
}

TEST_F(ArrangePianoRoll, PaintsBandsStripesGridAndNotesInTheirColours) {
  Open(Song("bar 4/4\n1: C5/4 D5/4\n", 4), 8, 400);
  windows::TMidiPaintPanel* roll = Roll();
  roll->SetKeyScroll(40);  // key 87 at the top: octaves 5 (odd) to 7
  barheadtyp* b0 = song->BarByIndex(0);
  SetNoteSelected(*b0->PartSlots[0].FirstNote->Next, true);
  const QImage pic = Picture(roll);
  auto rowMid = [&](int32_t k) { return (KeyRowTop(k, 40, 8) + KeyRowBottom(k, 40, 8)) / 2; };
  EXPECT_EQ(Probe(pic, 12, rowMid(60)), 0xC0C0C0u) << "note fill";
  EXPECT_EQ(Probe(pic, 37, rowMid(62)), 0xB47FFFu) << "selected note fill";
  EXPECT_EQ(Probe(pic, 0 + 1, KeyRowTop(60, 40, 8)), 0u) << "note outline";
  EXPECT_EQ(Probe(pic, 0, rowMid(50)), 0xFF0000u) << "bar line in blue";
  EXPECT_EQ(Probe(pic, 25, rowMid(50)), 0xFF0000u) << "beat line in blue";
  EXPECT_EQ(Probe(pic, 60, rowMid(62) - 3), 0xFFF0F0u) << "octave 5 (keys 60-71) is tinted";
  EXPECT_EQ(Probe(pic, 60, rowMid(72) - 3), 0xFFFFFFu) << "octave 6 is white";
  EXPECT_EQ(Probe(pic, 60, rowMid(61)), 0xE6D2D2u) << "black key stripe, octave 5";
  EXPECT_EQ(Probe(pic, 60, rowMid(73)), 0xDCDCDCu) << "black key stripe, octave 6";
  EXPECT_EQ(Probe(pic, 60, rowMid(60)), 0xFFF0F0u) << "white keys have no stripe";
  SaveArrangeShot(strips[0]->grab().toImage(), "arrange-pianoroll-detail");

  // The overview: passage blocks with the notes small.
  song->CreateDefaultPassages();
  roll->SetVerticalZoom(2.0);
  strips[0]->resize(800, 100);
  const QImage over = Picture(roll);
  EXPECT_EQ(Probe(over, 40, 2), 0xC0D8E9u) << "passage block";
  SaveArrangeShot(strips[0]->grab().toImage(), "arrange-pianoroll-overview");
}

// The ground written straight into the picture's rows is the one its fills
// and lines paint one by one (as they do with a drawing log attached): over
// the whole picture, below key 0 where no octave reaches, in a lane, and
// over a few columns only. A scroll leaves the picture a fresh paint would
// make: by an even number of pixels it rebuilds only the exposed columns;
// by an odd number all (a time half a pixel past a column rounds to the
// even one, which an odd shift would move).
TEST_F(ArrangePianoRoll, GroundWrittenRowByRowIsThePaintedOneAndScrollsByWholePixels) {
  Open(Song("bar 4/4\n1: C5/4 D5/4\nbar 3/4\n1: E5/8 F5/8\nbar 7/8\n1: G5/8\n", 6), 8, 400);
  windows::TMidiPaintPanel* roll = Roll();
  ASSERT_TRUE(roll->IsDetailView());
  auto paint = [&](bool logged, const QRect& cols) {
    TGdiDrawLog log;
    roll->DrawLog = logged ? &log : nullptr;
    roll->RebuildColumns(cols);
    roll->DrawLog = nullptr;
    return roll->Picture().copy();
  };
  for (int32_t scroll : {40, 100}) {  // 100: rows below key 0 are white
    roll->SetKeyScroll(scroll);
    for (int32_t lane : {0, 7}) {
      roll->LaneType = lane;
      SCOPED_TRACE("scroll " + std::to_string(scroll) + " lane " + std::to_string(lane));
      const QImage painted = paint(true, roll->rect());
      EXPECT_EQ(paint(false, roll->rect()), painted);
    }
  }
  roll->LaneType = 0;
  const QRect cols(100, 0, 200, roll->height());
  roll->SetKeyScroll(40);
  const QImage before = paint(false, roll->rect());
  roll->SetKeyScroll(100);
  const QImage after = paint(true, roll->rect());
  paint(false, roll->rect());
  roll->SetKeyScroll(40);
  paint(true, roll->rect());
  roll->SetKeyScroll(100);
  const QImage part = paint(false, cols);
  EXPECT_EQ(part.copy(cols), after.copy(cols)) << "the columns asked for";
  EXPECT_EQ(part.copy(0, 0, 100, part.height()), before.copy(0, 0, 100, part.height())) << "the others stand";
  EXPECT_EQ(part.copy(300, 0, part.width() - 300, part.height()), before.copy(300, 0, part.width() - 300, part.height()));

  // The strips below, which the taller piano strip overlaps, would make
  // the window repaint all of it.
  strips[1]->hide();
  strips[2]->hide();
  for (int32_t px : {10, -24, 7}) {
    SCOPED_TRACE("scrolled " + std::to_string(px) + " pixels");
    roll->repaint();
    roll->ColumnsRebuilt = 0;
    common->TimePos->SetLeftTime(common->TimePos->LeftTime + px * common->TimePos->UnitsPerPixel);
    roll->TimeAxisMoved();
    QCoreApplication::processEvents();
    EXPECT_EQ(roll->ColumnsRebuilt, px % 2 ? roll->width() : std::abs(px));
    const QImage scrolled = roll->Picture().copy();
    EXPECT_EQ(scrolled, paint(true, roll->rect()));
  }
}

// ---- Lanes ------------------------------------------------------------------------------------

TEST_F(ArrangePianoRoll, LaneScalesPutTheirExtremesOnTheValueArea) {
  Open(Song("bar 4/4\n", 2), 8, 200);
  windows::TMidiPaintPanel* roll = Roll();
  const int32_t h = roll->height();
  ASSERT_EQ(roll->LaneTop, 5);
  ASSERT_EQ(roll->LaneBottom, h - 5);
  struct TCase {
    int16_t Type;
    int32_t Value, Y;
  };
  const int32_t c = (5 + h - 5) / 2;
  for (const TCase& t : std::vector<TCase>{{3, 127, 5},
                                           {3, 0, h - 5},
                                           {5, 127, 5},
                                           {6, 8192, c},
                                           {6, 16383, 5},
                                           {12, 16777215, 5},
                                           {12, 0, h - 5},
                                           {32, 1000, 5}}) {
    roll->LaneType = t.Type;
    roll->LaneNumber = 7;
    EXPECT_EQ(roll->LaneValueToY(t.Value), t.Y) << "type " << t.Type << " value " << t.Value;
    if (t.Type != 6 || t.Value == 8192) EXPECT_EQ(roll->LaneYToValue(t.Y), t.Value) << "type " << t.Type;
  }
  roll->LaneType = 32;
  EXPECT_EQ(roll->LaneYToValue(h - 5), 1) << "the slowest tempo drawn is 1";
  EXPECT_EQ(roll->LaneYToValue(h + 50), 1);
  roll->LaneType = 6;
  EXPECT_EQ(roll->LaneYToValue(-100), 16383) << "bends beyond the area are clamped";
  for (int16_t type : {13, 14}) {
    roll->LaneType = type;
    EXPECT_EQ(roll->LaneValueToY(0), roll->LaneValueToY(99));
    EXPECT_EQ(roll->LaneValueToY(5), roll->TextLineY());
  }
}

TEST_F(ArrangePianoRoll, ControllerLaneDrawsValueInForceCurvesHandlesAndFadedNotes) {
  Open(Song("bar 4/4\n1: C5/4\n", 8), 8, 200);
  windows::TMidiPaintPanel* roll = Roll();
  song->Lines->InitialValues.SetValue(0, 3, 7, 100);
  AddEvent(*song, 1, 0, 0, kEvController, 7, 20, 2);     // ease-in to the next
  AddEvent(*song, 2, 0, 0, kEvController, 7, 120, 3);    // ease-out
  AddEvent(*song, 3, 0, 0, kEvController, 7, 20, 4);     // S-curve
  AddEvent(*song, 4, 0, 0, kEvController, 7, 0, 1);      // a step, at 0: open circle
  AddEvent(*song, 5, 0, 0, kEvController, 7, 64, 0)->EventFlags |= 8;  // straight, selected
  AddEvent(*song, 6, 0, 0, kEvController, 7, 64, 9);     // unknown kind: no segment after
  roll->LaneType = 3;
  roll->LaneNumber = 7;
  roll->SetKeyScroll(60);
  const QImage pic = Picture(roll);
  const int32_t y100 = roll->LaneValueToY(100), y0 = roll->LaneValueToY(0), y64 = roll->LaneValueToY(64);
  EXPECT_EQ(Probe(pic, 50, y100), 0u) << "the initial value's step";
  EXPECT_EQ(Probe(pic, 100, roll->LaneValueToY(20)), 0xC0C0C0u) << "a handle's fill";
  EXPECT_EQ(Probe(pic, 400, y0), 0xFFFFFFu) << "the open circle of 0";
  EXPECT_EQ(Probe(pic, 402, y0), 0u) << "its outline";
  EXPECT_EQ(Probe(pic, 500, y64), 0xB47FFFu) << "a selected handle";
  EXPECT_EQ(Probe(pic, 650, y64), 0u) << "the last value holds to the song's end";
  // The note under the lane is faded.
  const int32_t noteY = (KeyRowTop(60, 60, 8) + KeyRowBottom(60, 60, 8)) / 2;
  EXPECT_EQ(Probe(pic, 12, noteY), 0xE0E0E0u);
  SaveArrangeShot(pic, "arrange-lane-controller");

  // The pencil's points: every curve kind drew into its bar.
  TGdiDrawLog log;
  roll->DrawLog = &log;
  roll->RebuildColumns(roll->rect());
  EXPECT_EQ(log.Of("Polyline").size(), 3u) << "ease-in, ease-out and S-curve";
  roll->DrawLog = nullptr;
}

TEST_F(ArrangePianoRoll, PitchBendLaneHasCentGuidesAndTheCentreAsOpenCircle) {
  Open(Song("bar 4/4\n", 4), 8, 200);
  windows::TMidiPaintPanel* roll = Roll();
  AddEvent(*song, 1, 0, 0, kEvPitchBend, 0, 8192, 1);
  AddEvent(*song, 2, 0, 0, kEvPitchBend, 0, 12288, 1);
  roll->LaneType = 6;
  roll->LaneNumber = 0;
  const QImage pic = Picture(roll);
  const int32_t h = roll->height();
  const int32_t c = (5 + h - 5) / 2;
  EXPECT_EQ(roll->LaneValueToY(8192), c);
  EXPECT_EQ(Probe(pic, 100, c), 0xFFFFFFu) << "the centre value shows an open circle";
  EXPECT_EQ(Probe(pic, 60, c), 0xE6D2D2u) << "the centre guide";
  EXPECT_EQ(Probe(pic, 150, c), 0u) << "the step on the centre line";
  // Bend range 2 semitones: guides at the centre and at 100 and 200 cents.
  const int32_t d = static_cast<int32_t>(std::nearbyint(100.0 / 200 * (c - 5)));
  EXPECT_EQ(Probe(pic, 30, c - d), 0xE6D2D2u);
  EXPECT_EQ(Probe(pic, 30, c + d), 0xE6D2D2u);
  EXPECT_EQ(Probe(pic, 30, 5), 0xE6D2D2u);
  EXPECT_EQ(Probe(pic, 30, c - d + 3), 0xFFFFFFu);
  SaveArrangeShot(pic, "arrange-lane-pitchbend");
}

TEST_F(ArrangePianoRoll, TextLanesWriteProgramNamesAndSysexAndTempoEntersAtLeastOne) {
  Open(Song("bar 4/4\n", 4), 8, 200);
  windows::TMidiPaintPanel* roll = Roll();
  std::vector<std::array<int32_t, 3>> asked;
  common->Callbacks.ProgramName = [&](int32_t line, int32_t program, int32_t word) {
    asked.push_back({line, program, word});
    return "Program " + std::to_string(program);
  };
  AddEvent(*song, 1, 0, 0, kEvProgram, 0, 5);
  song->Lines->InitialBand.Rekey(-1, song->Parts->FindPart(0)->Line);
  AddEvent(*song, 2, 0, 0, kEvSysex, 0, 0);
  TGdiDrawLog log;
  roll->DrawLog = &log;
  roll->LaneType = 13;
  roll->LaneNumber = 0;
  roll->RebuildColumns(roll->rect());
  std::vector<std::string> texts;
  for (const TGdiLogEntry* e : log.Of("TextOut")) texts.push_back(e->Text);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back()[1], 5);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Program 5"), texts.end());
  // The initial instrument at the top left, before the first event.
  EXPECT_EQ(asked.front()[1], -1);
  SaveArrangeShot(roll->Picture(), "arrange-lane-program");
  log.Clear();
  roll->LaneType = 14;
  roll->RebuildColumns(roll->rect());
  ASSERT_EQ(log.Of("TextOut").size(), 1u);
  EXPECT_EQ(log.Of("TextOut")[0]->Text, LangText(54));

  // Tempo: the initial tempo, then a change.
  AddEvent(*song, 2, 0, 0, kEvTempo, 0, 200);
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  roll->LaneType = 32;
  roll->LaneNumber = 0;
  roll->DrawLog = nullptr;
  const QImage pic = Picture(roll);
  EXPECT_EQ(Probe(pic, 50, roll->LaneValueToY(120)), 0u) << "initial tempo 120";
  const int32_t x = common->TimePos->TimeToPixel(song->BarTickToTime(2, 0));
  EXPECT_EQ(Probe(pic, x + 20, roll->LaneValueToY(200)), 0u);
  SaveArrangeShot(pic, "arrange-lane-tempo");
}

// ---- The keyboard ---------------------------------------------------------------------------

TEST_F(ArrangePianoRoll, KeyboardNamesDrumsOrShowsOctavesWithDigits) {
  Open(Song("bar 4/4\n1: C5/4\n2: C3/4\n", 2), 6, 780);
  // The drum part's set names key 36.
  TDrumInformation::TBlock* block = song->DrumInfo->Item(song->Parts->FindPart(1)->DrumSet);
  const std::string kick = "Kick";
  (*block)[640 + 17 * 36] = static_cast<uint8_t>(kick.size());
  std::copy(kick.begin(), kick.end(), block->begin() + 640 + 17 * 36 + 1);

  windows::TKeyboardControl* keys = windows::TKeyboardControl::Instance();
  SetTrackDisplayActive(strips[0], true);
  Midi(0)->Activate(true);
  ASSERT_EQ(keys->Panel(), Roll(0));
  EXPECT_TRUE(keys->isVisible());
  EXPECT_EQ(keys->geometry().right() + 1, Roll(0)->x());
  TGdiDrawLog log;
  keys->DrawLog = &log;
  const QImage piano = keys->grab().toImage();
  std::vector<std::string> digits;
  for (const TGdiLogEntry* e : log.Of("TextOut")) digits.push_back(e->Text);
  EXPECT_EQ(digits, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  SaveArrangeShot(strips[0]->grab().toImage(), "arrange-keyboard-octaves");

  // The drum strip (detail from zoom 8).
  Midi(0)->Activate(false);
  EXPECT_EQ(keys->Panel(), nullptr);
  strips[1]->resize(800, 400);
  Roll(1)->SetVerticalZoom(8);
  Roll(1)->SetKeyScroll(60);
  Midi(1)->Activate(true);
  ASSERT_EQ(keys->Panel(), Roll(1));
  log.Clear();
  keys->grab();
  std::vector<std::string> names;
  for (const TGdiLogEntry* e : log.Of("TextOut")) names.push_back(e->Text);
  EXPECT_NE(std::find(names.begin(), names.end(), "Kick"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), PitchName(38, PitchStep(38))), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "3"), names.end()) << "no octave digits on drum parts";
  const QImage drums = keys->grab().toImage();
  EXPECT_EQ(Probe(drums, keys->width() - 1, 5), 0x808080u);
  SaveArrangeShot(strips[1]->grab().toImage(), "arrange-keyboard-drums");
  keys->DrawLog = nullptr;
  Midi(1)->Activate(false);
}

TEST_F(ArrangePianoRoll, KeyboardSoundsTheKeyAndPicksThePerKeyLane) {
  Open(Song("bar 4/4\n1: C5/4\n", 2), 8, 400);
  std::vector<std::array<int32_t, 4>> switched;
  gate.Gate.SwitchNote = [&](bool on, int32_t channel, int32_t velocity, int32_t pitch) {
    switched.push_back({on, channel, velocity, pitch});
  };
  song->Parts->FindPart(0)->Line = 3;
  Midi(0)->Activate(true);
  windows::TKeyboardControl* keys = windows::TKeyboardControl::Instance();
  ASSERT_EQ(keys->Panel(), Roll());
  Roll()->SetKeyScroll(40);
  const int32_t y = (KeyRowTop(60, 40, 8) + KeyRowBottom(60, 40, 8)) / 2;
  SendMouse(keys, QEvent::MouseButtonPress, QPoint(10, y), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(gate.Gate.PitchSet.Contains(TPitchSet::Member(3, 60)));
  ASSERT_FALSE(switched.empty());
  EXPECT_EQ(switched.back(), (std::array<int32_t, 4>{1, 3, 100, 60}));
  EXPECT_EQ(keys->HighlightedKey, 60);
  SendMouse(keys, QEvent::MouseButtonRelease, QPoint(10, y), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(gate.Gate.PitchSet.IsSounding(3, 60));
  EXPECT_EQ(switched.back(), (std::array<int32_t, 4>{0, 3, 0, 60}));

  // On a poly-pressure lane the key pressed becomes the lane's key.
  Roll()->LaneType = 2;
  Roll()->LaneNumber = 60;
  AddEvent(*song, 0, 0, 0, kEvPolyPressure, 64, 90);
  QCoreApplication::processEvents();
  const int32_t before = keys->RepaintCount;
  const int32_t y64 = (KeyRowTop(64, 40, 8) + KeyRowBottom(64, 40, 8)) / 2;
  SendMouse(keys, QEvent::MouseButtonPress, QPoint(10, y64), Qt::LeftButton, Qt::LeftButton);
  SendMouse(keys, QEvent::MouseButtonRelease, QPoint(10, y64), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(Roll()->LaneNumber, 64);
  EXPECT_TRUE(PumpUntil([&] { return keys->RepaintCount > before; }));
  Midi(0)->Activate(false);
}

}  // namespace
}  // namespace quor::test
