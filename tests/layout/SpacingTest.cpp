// Horizontal spacing of a system: fixed widths, half-beat weights and the
// room accidentals take.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "layout/Sequence_C2.h"
#include "layout/Spacing.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/SongFixture.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

class TSpacedSong : public Museq_C2 {
 public:
  void LayoutPage(int32_t, int32_t, int32_t) override {}
  void FormatStaff(int32_t, int32_t) override {}
};

// A song of bars of num/den and one system over all of them, one display
// bar per song bar, with a part staff per kind given.
struct TSpacingFixture {
  std::unique_ptr<TSpacedSong> Song;
  TGroupStaff* System = nullptr;

  TSpacingFixture(int32_t bars, uint8_t num, uint8_t den, int32_t width,
                  std::vector<uint8_t> kinds = {kStaffNormal}) {
    Song = test::MakeSong<TSpacedSong>(bars, num, den);
    System = Song->PageDescr.AddSystem(std::make_unique<TGroupStaff>());
    System->Rect = {0, 0, width, 100};
    std::vector<int32_t> counts(static_cast<size_t>(bars), 1);
    System->BarFormats->SetBarCounts(counts);
    for (size_t i = 0; i < kinds.size(); ++i) {
      auto staff = std::make_unique<TPartStaff>();
      staff->Part = Song->Parts->AddNewPart(kPartMidi, static_cast<int32_t>(i), "Part");
      staff->PartNumber = static_cast<int32_t>(i);
      staff->Kind = kinds[i];
      System->AddPartStaff(std::move(staff));
    }
  }
  barheadtyp* Bar(int32_t n) const { return Song->BarByIndex(n); }
  const TBarFormatRec& Format(int32_t n) const { return System->BarFormats->BarFormat(n); }
  void Space() { Song->SpaceSystem(0); }
};

TNoteRec* Note(barheadtyp* bar, uint8_t start, uint8_t len, uint8_t den, uint8_t pitch = 60,
               uint8_t step = 0) {
  TNoteRec* n = test::AddNote(bar, 0, start, len, den, pitch);
  n->Spelling = step;
  return n;
}

int32_t HalfWidth(const TBarFormatRec& r, int32_t beat, int32_t half) {
  const TBeatSpan& s = r.Beats[static_cast<size_t>(beat)];
  return half == 0 ? s.W0 : s.W1;
}

TEST(Spacing, WeightFormulaForAnyDenominator) {
  EXPECT_FLOAT_EQ(SpacingWeight(1, 4, 4), 0.125f + 0.05f);
  EXPECT_FLOAT_EQ(SpacingWeight(4, 8, 16), 0.0625f + 0.05f);
  EXPECT_FLOAT_EQ(SpacingWeight(2, 32, 32), 0.5f / 32 + 2.0f / 160);
  EXPECT_FLOAT_EQ(SpacingWeight(0, 1, 1), 0.5f);
}

TEST(Spacing, FixedWidthsAndTheirSum) {
  TSpacingFixture f(3, 4, 4, 600);
  const int32_t k = f.System->PartStaff(0)->Part->Key;
  SetKeyOfPart(*f.Bar(0)->Keys, k, 3);
  SetKeyOfPart(*f.Bar(1)->Keys, k, -2);
  SetKeyOfPart(*f.Bar(2)->Keys, k, -2);
  auto rep = NewSymbolNode(false);
  rep->Kind = 102;
  rep->SubKind = 'Y';
  f.Bar(1)->BarSymbols = rep.release();
  auto end = NewSymbolNode(false);
  end->Kind = 102;
  end->SubKind = '}';
  f.Bar(2)->BarSymbols = end.release();
  f.Space();
  // Bar 0: clef, three sharps, the meter.
  EXPECT_EQ(f.Format(0).ClefWidth, 17);
  EXPECT_EQ(f.Format(0).KeyWidth, 6 * 3 + 4);
  EXPECT_EQ(f.Format(0).MeterWidth, 14);
  // Bar 1: three sharps to two flats cancels and writes five.
  EXPECT_EQ(f.Format(1).ClefWidth, 0);
  EXPECT_EQ(f.Format(1).KeyWidth, 34);
  EXPECT_EQ(f.Format(1).MeterWidth, 0);
  EXPECT_EQ(f.Format(1).StartRepeatWidth, 12);
  EXPECT_EQ(f.Format(1).FixedWidth, 34 + 12);
  EXPECT_EQ(f.Format(2).KeyWidth, 0);
  EXPECT_EQ(f.Format(2).BarlineWidth, 8);
  // Every bar costs its fixed width + 13 besides its notes; the last ends
  // at the system's width.
  int32_t notes = 0;
  for (int32_t i = 0; i < 3; ++i) notes += f.Format(i).NotesWidth;
  EXPECT_NEAR(notes, 600 - 13 - (17 + 22 + 14 + 13) - (46 + 13) - (8 + 13), 1);
  EXPECT_EQ(f.Format(2).XEnd, 600);
  EXPECT_EQ(f.Format(0).XStart, 13);
  EXPECT_EQ(f.Format(0).NotesX, 13 + 17 + 22 + 14 + 11);
}

TEST(Spacing, MeterWidthByShownMeter) {
  struct {
    uint8_t num, den, symbol;
    int32_t width;
  } cases[] = {{3, 4, 0, 14}, {12, 8, 0, 20}, {4, 4, 1, 16}};
  for (const auto& c : cases) {
    TSpacingFixture f(1, c.num, c.den, 400);
    f.Bar(0)->ShownNumerator = c.num;
    f.Bar(0)->ShownDenominator = c.den;
    f.Bar(0)->MeterAsSymbol = c.symbol;
    f.Space();
    EXPECT_EQ(f.Format(0).MeterWidth, c.width) << int(c.num) << "/" << int(c.den);
  }
  // Only digit staves: no clef and no meter sign, but the room of the
  // digit staff's key and meter marker (16 and one digit at least).
  TSpacingFixture digits(1, 4, 4, 400, {kStaffDigit});
  digits.Space();
  EXPECT_EQ(digits.Format(0).ClefWidth, 0);
  EXPECT_EQ(digits.Format(0).MeterWidth, DigitMarkerWidth(true, 0, false, true, 4, 4));
  EXPECT_GE(digits.Format(0).MeterWidth, 23);
}

TEST(Spacing, NarrowSystemStillGivesTheNotesTwentyUnits) {
  TSpacingFixture f(1, 4, 4, 30);
  SetKeyOfPart(*f.Bar(0)->Keys, f.System->PartStaff(0)->Part->Key, 6);
  f.Space();
  EXPECT_EQ(f.Format(0).NotesWidth, 20);
}

TEST(Spacing, DenseHalfBeatsGrowAndEqualModeIgnoresNotes) {
  for (bool equal : {false, true}) {
    TSpacingFixture f(1, 4, 4, 400);
    if (equal) f.Song->Attributes->SpacingMode = 'T';
    for (uint8_t s = 0; s < 4; ++s) Note(f.Bar(0), s, 1, 16);  // sixteenths on beat 1
    Note(f.Bar(0), 1, 1, 4, 61, 0);                            // C sharp on beat 2
    f.Space();
    const TBarFormatRec& r = f.Format(0);
    if (equal) {
      for (int32_t b = 0; b < 4; ++b)
        for (int32_t h = 0; h < 2; ++h) EXPECT_NEAR(HalfWidth(r, b, h), HalfWidth(r, 3, 1), 1);
      EXPECT_EQ(r.Beats[2].X0, r.Beats[1].X1 + r.Beats[1].W1);  // no accidental room
    } else {
      EXPECT_GT(HalfWidth(r, 0, 0), HalfWidth(r, 3, 0) + 5);
      EXPECT_GT(HalfWidth(r, 0, 1), HalfWidth(r, 3, 0) + 5);
      EXPECT_EQ(r.Beats[1].X0 - (r.Beats[0].X1 + r.Beats[0].W1), 7);  // 6 x 1 + 1
    }
  }
}

TEST(Spacing, LongAndGraceNotesAddNoWeightButGraceAccidentalsAddRoom) {
  TSpacingFixture f(1, 4, 4, 400);
  Note(f.Bar(0), 0, 2, 4);  // a half note
  TNoteRec* g = Note(f.Bar(0), 2, 1, 16, 66, 3);  // grace F sharp on beat 1 (Den 16: units 8..)
  g->StartNum = 8;
  SetNoteGraceBit(*g, true);
  f.Space();
  // Every half beat keeps its base weight.
  for (int32_t b = 0; b < 4; ++b)
    for (int32_t h = 0; h < 2; ++h) EXPECT_NEAR(HalfWidth(f.Format(0), b, h), HalfWidth(f.Format(0), 0, 0), 1);
  // Grace with an accidental: 6 x 2 + 1 before beat 3.
  EXPECT_EQ(f.Format(0).Beats[2].X0 - (f.Format(0).Beats[1].X1 + f.Format(0).Beats[1].W1), 13);
}

TEST(Spacing, BarsBeyondTwentyOneBeatsReadOnlyTheirArrays) {
  TSpacingFixture f(2, 22, 4, 800);
  Note(f.Bar(0), 21, 1, 22, 61, 0);  // on beat 22: outside the arrays
  f.Space();
  EXPECT_GT(f.Format(0).Beats[20].W1, 0);
  EXPECT_EQ(f.Format(1).XEnd, 800);
  EXPECT_GT(f.Format(1).XStart, f.Format(0).Beats[20].X1);
}

TEST(Accidentals, HeldPerOctaveAndStep) {
  TAccidentalState s;
  s.Reset(0, false);
  struct {
    int32_t step, pitch, shows;
  } seq[] = {
      {0, 61, 1},             // C sharp
      {0, 61, kNoAccidental},  // again, same octave
      {0, 73, 1},             // an octave up: its own
      {0, 60, 0},             // C natural cancels
      {6, 60, 1},             // B sharp belongs to the octave below
      {0, 59, -1},            // C flat: the octave above B
      {255, 61, kNoAccidental},
  };
  for (const auto& c : seq) EXPECT_EQ(AccidentalFor(c.step, c.pitch, s), c.shows) << c.step << " " << c.pitch;
  TAccidentalState key;
  key.Reset(2, false);  // D major
  EXPECT_EQ(AccidentalFor(3, 66, key), kNoAccidental);
  EXPECT_EQ(AccidentalFor(3, 65, key), 0);
  TAccidentalState drums;
  drums.Reset(0, true);
  EXPECT_EQ(AccidentalFor(0, 61, drums), kNoAccidental);
}

TEST(Accidentals, ChordCount) {
  auto bar = std::make_unique<barheadtyp>();
  TNoteRec* a = test::AddNote(bar.get(), 0, 0, 1, 4, 61);
  for (uint8_t p : {64, 68, 70}) test::AddNote(bar.get(), 0, 0, 1, 8, p)->Spelling = p == 64 ? 2 : p == 68 ? 5 : 6;
  test::AddNote(bar.get(), 0, 1, 1, 4, 63)->Spelling = 1;  // later: not in the chord
  TAccidentalState s;
  s.Reset(0, false);
  float units = 0;
  // E natural shows none; G sharp and B flat show: 1 + 2, below the cap.
  EXPECT_EQ(ChordAccidentalCount(a, true, 4, units, s), 3);
  EXPECT_FLOAT_EQ(units, 2.0f);
  TAccidentalState s2;
  s2.Reset(0, false);
  SetNoteGraceBit(*a, true);
  EXPECT_EQ(ChordAccidentalCount(a, true, 4, units, s2), 2 + 2);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST(BeatPositions, XToBeatInvertsBeatToX) {
  struct {
    uint8_t num, den;
  } meters[] = {{2, 2}, {3, 4}, {4, 4}, {6, 8}, {7, 8}, {1, 4}};
  for (const auto& m : meters) {
    TSpacingFixture f(2, m.num, m.den, 500);
    Note(f.Bar(0), 1, 1, static_cast<uint8_t>(m.num * 4));  // a denser first half beat
    f.Space();
    const TBarFormatRec& r = f.Format(0);
    int32_t narrowest = 1 << 20;
    for (int32_t b = 0; b < m.num; ++b) narrowest = std::min({narrowest, r.Beats[b].W0, r.Beats[b].W1});
    ASSERT_GT(narrowest, 0);
    for (int32_t step = 0; step < m.num * 12; ++step) {
      const double beat = 1.0 + step / 12.0;
      const double x = BarBeatToX(r, f.Bar(0), beat);
      EXPECT_EQ(x, std::nearbyint(x));
      const double back = BarXToBeat(r, f.Bar(0), x);
      EXPECT_NEAR(back, beat, 0.5 / (2.0 * narrowest) + 1e-9) << int(m.num) << "/" << int(m.den) << " " << beat;
      EXPECT_EQ(BarBeatToXRounded(r, f.Bar(0), back), static_cast<int32_t>(x));
    }
    // Anchors come back exactly.
    for (int32_t b = 0; b < m.num; ++b) {
      EXPECT_DOUBLE_EQ(BarXToBeat(r, f.Bar(0), r.Beats[b].X0), b + 1.0);
      EXPECT_DOUBLE_EQ(BarXToBeat(r, f.Bar(0), r.Beats[b].X1), b + 1.5);
    }
    EXPECT_DOUBLE_EQ(BarBeatToX(r, f.Bar(0), 0), r.Beats[0].X0);
    EXPECT_LE(BarXToBeat(r, f.Bar(0), r.Beats[0].X0 - 3), 0);
  }
}

TEST(BeatPositions, LongBarsReadOnlyTheirArrays) {
  TSpacingFixture f(1, 30, 4, 900);
  f.Space();
  const TBarFormatRec& r = f.Format(0);
  EXPECT_EQ(BarBeatToX(r, f.Bar(0), 21.0), r.Beats[20].X0);
  EXPECT_EQ(BarBeatToX(r, f.Bar(0), 29.0), r.Beats[20].X0);
  EXPECT_LE(BarXToBeat(r, f.Bar(0), 900), 22.0);
}

TEST(BarsOnThePage, SystemLookups) {
  TSpacingFixture f(10, 4, 4, 400);
  f.System->FirstBar = 2;
  f.System->BarFormats->SetBarCounts(std::vector<int32_t>{1, 3});
  auto second = std::make_unique<TGroupStaff>();
  second->FirstBar = 6;
  second->BarFormats->SetBarCounts(std::vector<int32_t>{1, 1});
  TGroupStaff* s2 = f.Song->PageDescr.AddSystem(std::move(second));
  struct {
    int32_t bar, index, first;
  } cases[] = {{1, -1, -1}, {2, 0, 2}, {5, 0, 2}, {6, 1, 6}, {7, 1, 6}, {8, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(f.Song->SystemIndexOfBar(c.bar), c.index) << c.bar;
    EXPECT_EQ(f.Song->FirstBarOfSystem(c.bar), c.first) << c.bar;
  }
  TGroupStaff* s = nullptr;
  TBarFormatRec* r = nullptr;
  ASSERT_TRUE(f.Song->FindBarFormat(4, s, r));
  EXPECT_EQ(s, f.System);
  EXPECT_EQ(r, &f.System->BarFormats->BarFormat(1));
  ASSERT_TRUE(f.Song->FindBarFormat(7, s, r));
  EXPECT_EQ(s, s2);
  EXPECT_FALSE(f.Song->FindBarFormat(9, s, r));
}

// The counts of a long run of notes at one start, taken as a whole, are
// those of walking the rest of the run from each note, and leave the same
// state: random runs of close pitches and spellings, graces, tied pieces
// and rhythm notes, in the order the spacing pass asks for them.
TEST(Accidentals, LongRunCountsAsEachChordWalk) {
  uint32_t seed = 84;
  auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  TNoteRec tiedFrom;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    auto bar = std::make_unique<barheadtyp>();
    const uint32_t length = TRunAccidentals::kLongRun + next(200);
    TNoteRec* first = nullptr;
    for (uint32_t k = 0; k < length; ++k) {
      TNoteRec* n = test::AddNote(bar.get(), 0, 0, 1, static_cast<uint8_t>(1u << next(4)),
                                  static_cast<uint8_t>(58 + next(8)));
      first = first ? first : n;
      n->Spelling = static_cast<uint8_t>(next(10) == 0 ? 255 : next(7));
      SetNoteGraceBit(*n, next(5) == 0);
      SetNoteRhythmBit(*n, next(20) == 0);
      if (next(20) == 0) n->TiePrev = &tiedFrom;
    }
    test::AddNote(bar.get(), 0, 3, 1, 4, 60);  // a later note: not in the run
    const bool silent = round % 10 == 9;
    TAccidentalState walked, whole;
    walked.Reset(static_cast<int32_t>(next(15)) - 7, silent);
    whole = walked;
    TRunAccidentals run;
    ASSERT_NE(run.Build(first, 4, silent), nullptr);
    ASSERT_EQ(run.Size(), length);
    size_t i = 0;
    for (const TNoteRec* n = first; i < length; n = n->Next, ++i) {
      if (n->TiePrev || NoteIsRhythmNote(*n)) continue;
      const int32_t a = AccidentalFor(n->Spelling, n->Pitch, walked);
      ASSERT_EQ(AccidentalFor(n->Spelling, n->Pitch, whole), a);
      if (a == kNoAccidental && !NoteIsGrace(*n)) continue;
      float unitsWalked = 0, unitsWhole = 0;
      ASSERT_EQ(run.Count(i, a != kNoAccidental, unitsWhole, whole),
                ChordAccidentalCount(n, a != kNoAccidental, 4, unitsWalked, walked))
          << "note " << i;
      ASSERT_EQ(unitsWhole, unitsWalked);
      ASSERT_EQ(whole.Alter, walked.Alter) << "note " << i;
    }
  }
}

}  // namespace
}  // namespace quor
