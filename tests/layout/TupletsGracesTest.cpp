// Tuplet regions, brackets and numbers of a voice; the accidentals drawn in
// a bar and their stagger; grace groups; articulation lists and where the
// signs go. Songs are laid out for real, then one bar of one staff is
// grouped again and the stem fields the tuplet steps read are set by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "layout/Attachments.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SongText.h"

namespace quor {
namespace {

struct TBench {
  std::unique_ptr<Museq_C2> Song;

  explicit TBench(const std::string& text) {
    Song = test::SongFromText<Museq_C2>(text);
    *Song->Fonts = test::DefaultFontTable();
    Song->SetViewMode(true, 0, false);
    Song->LayoutPage(0, 0, 0);
  }
  TNoteRec* Notes(int32_t bar = 0) const { return PartFirstNote(Song->BarByIndex(bar), Song->Parts->PartAt(0)->Key); }
  TNoteRec* Note(int32_t k, int32_t bar = 0) const {
    TNoteRec* n = Notes(bar);
    while (n && k-- > 0) n = n->Next;
    return n;
  }
  // The bar's notes on one staff grouped into voice objects again, as the
  // formatter does before the stems; newBar starts the accidentals afresh.
  void Group(int32_t bar, int32_t staff = 1, bool newBar = true) {
    Song->FormatSystem = Song->PageDescr.System(0);
    Song->FormatPartStaff = Song->FormatSystem->PartStaff(0);
    Song->FormatDisplayIndex = bar;
    Song->FormatBar = Song->BarByIndex(bar);
    if (newBar) Song->Accidentals.Reset(0, false);
    Song->Work.Clear();
    Song->BuildNoteUnits(staff);
    Song->SetVoiceDirections();
  }
  TSuperObject& Voice(size_t n = 0) const { return *Song->Work.Voices.at(n).Object; }
  int32_t Centre() const { return Song->FormatPartStaff->StaffCentre[0]; }
};

// Splits a voice's units into stem groups of the given sizes, all stems in
// direction d, each 21 long, beams flat at the outermost stem end.
void Beam(TSuperObject& v, const std::vector<int32_t>& sizes, int32_t d) {
  std::vector<std::unique_ptr<TNotesUnit>> units;
  for (auto& g : v.StemGroups)
    for (auto& u : g->Units) units.push_back(std::move(u));
  v.StemGroups.clear();
  size_t at = 0;
  for (int32_t size : sizes) {
    auto g = std::make_unique<TStemGroup>();
    g->Direction = static_cast<int8_t>(d);
    int32_t end = d > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    for (int32_t k = 0; k < size && at < units.size(); ++k) {
      auto& u = units[at++];
      u->Direction = d;
      u->StemX = u->First().X + 3 * d;
      u->StemStartY = d > 0 ? u->Last().Y : u->First().Y;
      u->StemEndY = d > 0 ? u->First().Y - 21 : u->Last().Y + 21;
      end = d > 0 ? std::min(end, u->StemEndY) : std::max(end, u->StemEndY);
      g->Units.push_back(std::move(u));
    }
    for (auto& u : g->Units) u->StemEndY = end;
    g->X1 = g->Units.front()->StemX;
    g->X2 = g->Units.back()->StemX;
    g->Y1 = g->Y2 = end;
    v.StemGroups.push_back(std::move(g));
  }
  v.Direction = static_cast<int8_t>(d);
}

void Tuplets(Museq_C2& song, TSuperObject& v) {
  song.BuildTupletRecords(v);
  song.MergeTupletRecords(v);
  song.BuildTupletBrackets(v);
}

// The records that got a number: (start, grid, end, number).
std::vector<std::array<int32_t, 4>> Numbered(const TSuperObject& v) {
  std::vector<std::array<int32_t, 4>> out;
  for (const auto& t : v.Tuplets)
    if (t->Keep) out.push_back({t->Start, t->Grid, t->End, t->Number});
  return out;
}

class TupletsGraces : public test::LayoutTest {
 protected:
  void SetUp() override { SetDefaultPageGeometry(); }
};

// ---- Tuplet regions and numbers ----

TEST_F(TupletsGraces, TupletRegionsAndTheirNumbers) {
  using R = std::vector<std::array<int32_t, 4>>;
  struct TCase {
    const char* What;
    std::string Notes;
    std::vector<int32_t> Beams;
    R Expected;
    std::string Meter = "4/4";
  };
  const std::vector<TCase> cases = {
      {"eighth triplet", "C5/8t3 D5/8t3 E5/8t3 F5/4 G5/2", {3, 1, 1}, R{{0, 12, 3, 3}}},
      {"quarter triplet", "C5/4t3 D5/4t3 E5/4t3 F5/2", {1, 1, 1, 1}, R{{0, 6, 3, 3}}},
      {"half triplet over the bar", "C5/2t3 D5/2t3 E5/2t3", {1, 1, 1}, R{{0, 3, 3, 3}}},
      {"sextuplet", "C5/16t6 D5/16t6 E5/16t6 F5/16t6 G5/16t6 A5/16t6 B5/4 C6/2", {6, 1, 1}, R{{0, 24, 6, 6}}},
      {"triplet after an eighth", "C5/8 D5/16t3 E5/16t3 F5/16t3 G5/4 A5/2", {1, 3, 1, 1}, R{{3, 24, 6, 3}}},
      // A triplet with one note split in two: the finer record is absorbed.
      {"split triplet", "C5/8t3 D5/16t3 E5/16t3 F5/8t3 G5/4 A5/2", {4, 1, 1}, R{{0, 12, 3, 3}}},
      // Two tuplets meeting at a beat each keep their own number.
      {"two triplets", "C5/8t3 D5/8t3 E5/8t3 F5/8t3 G5/8t3 A5/8t3 B5/2", {3, 3, 1}, R{{0, 12, 3, 3}, {3, 12, 6, 3}}},
      {"triplet then quintuplet",
       "C5/8t3 D5/8t3 E5/8t3 C5/16t5 D5/16t5 E5/16t5 F5/16t5 G5/16t5 B5/2",
       {3, 5, 1},
       R{{0, 12, 3, 3}, {5, 20, 10, 5}}},
      {"plain eighths", "C5/8 D5/8 E5/8 F5/8 G5/2", {4, 1}, R{}},
      // Dotted eighths in 3/4 lie on a grid of 4: no tuplet.
      {"dotted eighths in 3/4", "C5/8. D5/8. E5/8. F5/8.", {4}, R{}, "3/4"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBench b("part 1 treble P\nbar " + c.Meter + "\n1: " + c.Notes + "\n");
    b.Group(0);
    Beam(b.Voice(), c.Beams, 1);
    Tuplets(*b.Song, b.Voice());
    EXPECT_EQ(Numbered(b.Voice()), c.Expected);
  }
}

TEST_F(TupletsGraces, EvenCountsOfEvenNotesAreHalved) {
  // The triplet stored on a grid of 24: lengths 2 at even starts count as 3.
  TBench b("part 1 treble P\nbar 4/4\n1: C5/8t3 D5/8t3 E5/8t3 F5/4 G5/2\n");
  for (int32_t k = 0; k < 3; ++k) {
    TNoteRec* n = b.Note(k);
    n->Den = 24;
    n->StartNum = static_cast<uint8_t>(2 * k);
    n->LenNum = 2;
  }
  b.Group(0);
  Beam(b.Voice(), {3, 1, 1}, 1);
  Tuplets(*b.Song, b.Voice());
  EXPECT_EQ(Numbered(b.Voice()), (std::vector<std::array<int32_t, 4>>{{0, 24, 6, 3}}));
}

TEST_F(TupletsGraces, ForcedEndSplitsARegion) {
  TBench b("part 1 treble P\nbar 4/4\n1: C5/16t6 D5/16t6 E5/16t6 F5/16t6 G5/16t6 A5/16t6 B5/4 C6/2\n");
  SetNoteTupletForceEnd(*b.Note(3), true);
  b.Group(0);
  Beam(b.Voice(), {6, 1, 1}, 1);
  Tuplets(*b.Song, b.Voice());
  EXPECT_EQ(Numbered(b.Voice()), (std::vector<std::array<int32_t, 4>>{{0, 24, 3, 3}, {3, 24, 6, 3}}));
}

// Twelve notes over a 5/4 bar meet no beat after the first.
std::unique_ptr<TBench> TwelveInFive() {
  auto b = std::make_unique<TBench>("part 1 treble P\nbar 5/4\n1: C5/1 s/4\n");
  TNoteRec* n = b->Notes();
  n->Den = 12;
  n->LenNum = 1;
  n->NoteValue = 8;
  TNoteRec* last = n;
  for (int32_t k = 1; k < 12; ++k) {
    auto m = NewNoteRec();
    *m = *last;
    m->Next = nullptr;
    m->StartNum = static_cast<uint8_t>(k);
    m->Pitch = static_cast<uint8_t>(72 + (k % 5));
    m->Spelling = static_cast<uint8_t>(k % 5);
    last->Next = m.release();
    last = last->Next;
  }
  b->Song->RecalcTiming();
  b->Song->LayoutPage(0, 0, 0);
  return b;
}

TEST_F(TupletsGraces, BracketGeometryAroundAWideNumber) {
  auto b = TwelveInFive();
  b->Group(0);
  Beam(b->Voice(), {4, 4, 4}, 1);
  Tuplets(*b->Song, b->Voice());
  ASSERT_EQ(b->Voice().Tuplets.size(), 1u);
  const TTupletBracket& t = *b->Voice().Tuplets.front();
  EXPECT_EQ(t.Number, 12);
  EXPECT_EQ(t.Keep, 1);
  EXPECT_EQ(t.ShowBracket, 1);
  const int32_t xm = (t.P[1].X + t.P[4].X) / 2;
  EXPECT_EQ(t.P[2].X, xm - 9);  // an 18-unit box
  EXPECT_EQ(t.P[5].X, xm + 9);
  EXPECT_EQ(t.P[6].X, xm);
  EXPECT_EQ(t.P[6].Y, (t.P[1].Y + t.P[4].Y) / 2 - 4);
  // Above the notes, hooks 6 towards them.
  EXPECT_EQ(t.P[0].Y, t.P[1].Y + 6);
  EXPECT_EQ(t.P[3].Y, t.P[4].Y + 6);
  EXPECT_EQ(t.P[0].X, t.P[1].X);
  // Left end 2d - 2 from the first note's x; the right 4 + d past the last unit's.
  const TNotesUnit& first = *b->Voice().StemGroup(0)->NotesUnit(0);
  const TNotesUnit& last = *b->Voice().StemGroup(2)->NotesUnit(3);
  EXPECT_EQ(t.P[1].X, first.First().X);
  EXPECT_EQ(t.P[4].X, last.First().X + 5);
  // Three stem groups: flat, 10 beyond the highest stem end or 22 above the centre.
  EXPECT_EQ(t.P[1].Y, t.P[4].Y);
  int32_t top = b->Centre() - 12;
  for (const auto& g : b->Voice().StemGroups) top = std::min(top, g->Y1);
  EXPECT_EQ(t.P[1].Y, top - 10);
  EXPECT_LE(b->Song->BarByIndex(0)->HighGraph->GetValue(b->Song->Parts->PartAt(0)->Key), t.P[6].Y);
}

TEST_F(TupletsGraces, NoteFlagsOfTheTuplet) {
  struct TCase {
    const char* What;
    void (*Set)(TNoteRec&, bool);
    uint8_t Keep, Show;
    bool Below;
  };
  const TCase cases[] = {
      {"plain", nullptr, 1, 1, false},
      {"suppressed", SetNoteTupletSuppressed, 0, 0, false},
      {"no bracket", SetNoteTupletNoBracket, 1, 0, false},
      {"flipped", SetNoteTupletFlipped, 1, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBench b("part 1 treble P\nbar 4/4\n1: C5/4t3 D5/4t3 E5/4t3 F5/2\n");
    if (c.Set) c.Set(*b.Note(0), true);
    b.Group(0);
    Beam(b.Voice(), {1, 1, 1, 1}, 1);
    Tuplets(*b.Song, b.Voice());
    ASSERT_FALSE(b.Voice().Tuplets.empty());
    const TTupletBracket& t = *b.Voice().Tuplets.front();
    EXPECT_EQ(t.Keep, c.Keep);
    EXPECT_EQ(t.ShowBracket, c.Show);
    if (!c.Keep) continue;
    EXPECT_EQ(t.Number, 3);
    EXPECT_EQ(t.P[1].Y > t.P[0].Y, c.Below);
    if (c.Below) {
      // Below the heads, 12 + 10 below the centre at least.
      const int32_t lowest = b.Voice().StemGroup(0)->NotesUnit(0)->Last().Y;
      EXPECT_GE(t.P[1].Y, std::max(lowest, b.Centre() + 12) + 10);
    }
  }
}

TEST_F(TupletsGraces, BracketLineFollowsOneLongBeam) {
  TBench b("part 1 treble P\nbar 4/4\n1: C5/8t3 E5/8t3 G5/8t3 F5/4 G5/2\n");
  b.Group(0);
  Beam(b.Voice(), {3, 1, 1}, 1);
  TStemGroup& g = *b.Voice().StemGroup(0);
  g.Slope = -0.25;
  for (auto& u : g.Units) u->StemEndY = LinearAt(g.X1, g.Y1, u->StemX, g.Slope);
  b.Song->BuildTupletRecords(b.Voice());
  b.Song->MergeTupletRecords(b.Voice());
  b.Song->BuildTupletBrackets(b.Voice());
  const TTupletBracket& t = *b.Voice().Tuplets.front();
  const int32_t dx = t.P[4].X - t.P[1].X;
  ASSERT_GT(g.X2 - g.X1, 0.7 * dx);
  EXPECT_NEAR(t.P[4].Y - t.P[1].Y, -0.25 * dx, 1.0);
  for (const auto& u : g.Units) EXPECT_LE(LinearAt(t.P[1].X, t.P[1].Y, u->StemX, -0.25), u->StemEndY - 10);
}

TEST_F(TupletsGraces, DamagedBeamLinesGiveAFlatBracket) {
  for (const bool oneX : {true, false}) {
    SCOPED_TRACE(oneX ? "all stems at one x, slope never computed" : "slope not a number");
    TBench b("part 1 treble P\nbar 4/4\n1: C5/8t3 E5/8t3 G5/8t3 F5/4 G5/2\n");
    b.Group(0);
    Beam(b.Voice(), {3, 1, 1}, 1);
    TStemGroup& g = *b.Voice().StemGroup(0);
    if (oneX) {
      for (auto& u : g.Units) u->StemX = g.X1;
      g.X2 = g.X1;
      g.Slope = std::numeric_limits<double>::infinity();
    } else {
      g.Slope = std::nan("");
    }
    Tuplets(*b.Song, b.Voice());
    const TTupletBracket& t = *b.Voice().Tuplets.front();
    EXPECT_EQ(t.P[1].Y, t.P[4].Y);
    EXPECT_EQ(t.P[2].Y, t.P[1].Y);
    EXPECT_LT(t.P[1].Y, g.Y1);
  }
}

TEST_F(TupletsGraces, NarrowBracketLeftOutNumberKept) {
  // A triplet squeezed into a narrow first beat: its number box no longer fits.
  TBench b("part 1 treble P\nbar 4/4\n1: C5/8t3 D5/8t3 E5/8t3 F5/4 G5/2\n");
  TBeatSpan& beat = b.Song->PageDescr.System(0)->BarFormats->BarFormat(0).Beats[0];
  beat.W0 = beat.W1 = 2;
  beat.X1 = beat.X0 + 2;
  b.Group(0);
  Beam(b.Voice(), {3, 1, 1}, 1);
  Tuplets(*b.Song, b.Voice());
  const TTupletBracket& t = *b.Voice().Tuplets.front();
  ASSERT_LE(t.P[4].X - t.P[1].X, 10);
  EXPECT_EQ(t.Keep, 1);
  EXPECT_EQ(t.ShowBracket, 0);
  EXPECT_EQ(t.Number, 3);
}

// ---- Drawn accidentals ----

std::vector<int32_t> AccidentalOffsets(const TNotesUnit& u) {
  int32_t left = u.First().X;
  for (const auto& n : u.Notes) left = std::min(left, n->X);
  std::vector<int32_t> out;
  for (const auto& n : u.Notes) out.push_back(n->Accidental == kNoAccidental ? 0 : n->AccX - left);
  return out;
}

TEST_F(TupletsGraces, AccidentalsOfAChordStaggered) {
  struct TCase {
    const char* Chord;
    std::vector<int32_t> Offsets;  // from the top; 0 none
  };
  const TCase cases[] = {
      {"C#5", {-12}},
      {"E#5+C#5", {-12, -18}},           // 6 apart
      {"C#6+C#5", {-12, -12}},           // 21 apart
      {"F#5+D#5+C#5", {-12, -24, -18}},  // lowest 9 below the highest
      {"A#5+E#5+C#5", {-12, -18, -12}},  // lowest 15 below
      {"B#5+G#5+E#5+C#5", {-12, -18, -24, -12}},
      {"D#6+B#5+G#5+E#5+C#5", {-12, -18, -24, -12, -18}},
      {"F#6+D#6+B#5+G#5+E#5+C#5", {-12, -24, -18, -12, -24, -18}},
      {"Cb5", {-12}},
      {"F##5+C5", {-12, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Chord);
    TBench b(std::string("part 1 treble P\nbar 4/4\n1: ") + c.Chord + "/1\n");
    b.Group(0);
    b.Song->BuildGraceGroups(1);
    EXPECT_EQ(AccidentalOffsets(*b.Voice().StemGroup(0)->NotesUnit(0)), c.Offsets);
  }
}

TEST_F(TupletsGraces, AccidentalsHeldThroughTheBar) {
  // A natural after the sharp; tied continuations and another octave.
  TBench b("part 1 treble P\nbar 4/4\n1: C#5/4 C5/4 C#4/4~ C#4/4\nbar\n1: C#5/1\n");
  b.Group(0);
  b.Song->BuildGraceGroups(1);
  const TStemGroup& g = *b.Voice().StemGroup(0);
  EXPECT_EQ(g.NotesUnit(0)->First().Accidental, 1);
  EXPECT_EQ(g.NotesUnit(1)->First().Accidental, 0);
  EXPECT_EQ(g.NotesUnit(1)->First().AccX, g.NotesUnit(1)->First().X - 10);  // naturals 7 left
  EXPECT_EQ(g.NotesUnit(2)->First().Accidental, 1);
  EXPECT_EQ(g.NotesUnit(3)->First().Accidental, kNoAccidental);
  b.Group(1);
  b.Song->BuildGraceGroups(1);
  EXPECT_EQ(b.Voice().StemGroup(0)->NotesUnit(0)->First().Accidental, 1);
}

TEST_F(TupletsGraces, OneAccidentalForTwoVoicesOfAStaff) {
  TBench b("part 1 treble P\nbar 4/4\n1/1: E5/4 C#5/4 E5/2\n1/2: A4/2 C#5/2\n");
  b.Group(0);
  ASSERT_EQ(b.Song->Work.Voices.size(), 2u);
  b.Song->BuildGraceGroups(1);
  int32_t shown = 0;
  for (const TVoiceExtent& e : b.Song->Work.Voices)
    for (const auto& g : e.Object->StemGroups)
      for (const auto& u : g->Units)
        for (const auto& n : u->Notes) shown += n->Accidental != kNoAccidental;
  EXPECT_EQ(shown, 1);
}

TEST_F(TupletsGraces, SecondStaffAfterTheFirst) {
  // Staff 2 is done after all of staff 1: its C#4 shows nothing, its C#3 does.
  TBench b("part 1 grand P\nbar 4/4\n1s1: E4/2 C#4/2\n1s2: C#4/2 C#3/2\n");
  b.Group(0, 1);
  b.Song->BuildGraceGroups(1);
  EXPECT_EQ(b.Voice().StemGroup(0)->NotesUnit(1)->First().Accidental, 1);
  b.Group(0, 2, false);
  b.Song->BuildGraceGroups(2);
  EXPECT_EQ(b.Voice().StemGroup(0)->NotesUnit(0)->First().Accidental, kNoAccidental);
  EXPECT_EQ(b.Voice().StemGroup(0)->NotesUnit(1)->First().Accidental, 1);
}

TEST_F(TupletsGraces, NoAccidentalsOnTablatureDrumsAndRhythmNotes) {
  for (const char* kind : {"tab", "drum"}) {
    SCOPED_TRACE(kind);
    TBench b(std::string("part 1 ") + kind + " P\nbar 4/4\n1: C#5/16!grace C#4/1\n");
    b.Group(0);
    b.Song->Accidentals.Reset(0, true);
    b.Song->BuildGraceGroups(1);
    EXPECT_EQ(b.Voice().StemGroup(0)->NotesUnit(0)->First().Accidental, kNoAccidental);
    ASSERT_EQ(b.Voice().GraceGroups.size(), 1u);
    EXPECT_EQ(b.Voice().GraceGroup(0)->Units.front()->First().Accidental, kNoAccidental);
  }
  TBench b("part 1 treble P\nbar 4/4\n1: C#5/1!rhythm\n");
  b.Group(0);
  b.Song->BuildGraceGroups(1);
  EXPECT_EQ(b.Voice().StemGroup(0)->NotesUnit(0)->First().Accidental, kNoAccidental);
}

// ---- Grace groups ----

TEST_F(TupletsGraces, OneGraceNote) {
  TBench b("part 1 treble P\nbar 4/4\n1: D5/8!grace C5/1\n");
  b.Group(0);
  b.Song->BuildGraceGroups(1);
  TSuperObject& v = b.Voice();
  ASSERT_EQ(v.GraceGroups.size(), 1u);
  const TGraceStemGroup& g = *v.GraceGroup(0);
  ASSERT_EQ(g.Units.size(), 1u);
  const TNotesUnit& u = *g.Units.front();
  const TNotesUnit& main = *v.StemGroup(0)->NotesUnit(0);
  EXPECT_EQ(u.First().X, main.First().X - 10);
  EXPECT_EQ(u.StemEndY, u.First().Y - 11);
  EXPECT_EQ(g.BeamX1, g.BeamX2);  // no beam: its own flag
  EXPECT_EQ(main.Graces, &g);
  EXPECT_EQ(g.Voice, &v);
  EXPECT_EQ(g.StaffNo, 1);
}

TEST_F(TupletsGraces, GracesOfTwoStartsAreBeamed) {
  // The earlier grace (C#5) stands left of the later (G5); the chord's
  // sharp pushes both further left.
  TBench b("part 1 treble P\nbar 4/4\n1: C#5/16!grace G5/16!grace F#5/1\n");
  b.Note(0)->StartOffset = -60;
  b.Note(1)->StartOffset = -30;
  b.Group(0);
  b.Song->BuildGraceGroups(1);
  TSuperObject& v = b.Voice();
  ASSERT_EQ(v.GraceGroups.size(), 1u);
  const TGraceStemGroup& g = *v.GraceGroup(0);
  ASSERT_EQ(g.Units.size(), 2u);
  const TGraphNote& head = v.StemGroup(0)->NotesUnit(0)->First();
  ASSERT_EQ(head.Accidental, 1);
  const TNotesUnit& left = *g.Units[0];
  const TNotesUnit& right = *g.Units[1];
  EXPECT_EQ(right.First().Note->Pitch, 67);
  EXPECT_EQ(right.First().X, head.AccX - 7);
  EXPECT_EQ(left.First().X, right.First().X - 6);
  EXPECT_EQ(left.First().Accidental, 1);
  EXPECT_EQ(left.First().AccX, left.First().X - 7);
  for (const auto& u : g.Units) EXPECT_EQ(u->StemEndY, right.First().Y - 10);
  EXPECT_EQ(g.BeamX1, left.StemX);
  EXPECT_EQ(g.BeamX2, right.StemX);
  EXPECT_EQ(g.BeamY1, g.BeamY2);
}

TEST_F(TupletsGraces, GraceAccidentalComesFirst) {
  TBench b("part 1 treble P\nbar 4/4\n1: Bb4/8!grace Bb4/1\n");
  b.Group(0);
  b.Song->BuildGraceGroups(1);
  EXPECT_EQ(b.Voice().GraceGroup(0)->Units.front()->First().Accidental, -1);
  EXPECT_EQ(b.Voice().StemGroup(0)->NotesUnit(0)->First().Accidental, kNoAccidental);
  const TGraphNote& g = b.Voice().GraceGroup(0)->Units.front()->First();
  EXPECT_EQ(g.AccX, g.X - 6);
}

TEST_F(TupletsGraces, GraceGroupJoinsTheNearestNote) {
  // The grace A5 leads into the upper voice's G5, not the lower C4.
  TBench b("part 1 treble P\nbar 4/4\n1/1: A5/8!grace G5/1\n1/2: C4/1\n");
  b.Group(0);
  ASSERT_EQ(b.Song->Work.Voices.size(), 2u);
  b.Song->BuildGraceGroups(1);
  const TSuperObject* upper = nullptr;
  for (const TVoiceExtent& e : b.Song->Work.Voices)
    if (e.Object->StemGroup(0)->NotesUnit(0)->First().Note->Pitch == 67) upper = e.Object;
  ASSERT_NE(upper, nullptr);
  ASSERT_EQ(upper->GraceGroups.size(), 1u);
  EXPECT_EQ(upper->GraceGroup(0)->Voice, upper);
  EXPECT_EQ(upper->StemGroup(0)->NotesUnit(0)->Graces, upper->GraceGroup(0));
}

TEST_F(TupletsGraces, LaidOutVoiceDrawsItsTupletGraceAndSigns) {
  TBench b("part 1 treble P\nbar 4/4\n1: C5/8t3!a1 D5/8t3 E5/8t3 G5/16!grace F5/4!a9 G5/2\n");
  b.Group(0);
  Beam(b.Voice(), {3, 1, 1}, 1);
  Tuplets(*b.Song, b.Voice());
  b.Song->BuildArticulations(b.Voice());
  b.Song->BuildGraceGroups(1);
  // Records without a number leave before drawing.
  std::erase_if(b.Voice().Tuplets, [](const auto& t) { return !t->Keep; });
  test::TWriterCanvas c;
  test::TGlobalFontsScope fonts(c.Table);
  b.Voice().Draw();
  const auto glyphs = test::DrawnGlyphs(c);
  auto drawn = [&](int32_t x, int32_t y, int32_t symbol) {
    return std::count_if(glyphs.begin(), glyphs.end(),
                         [&](const test::TDrawnGlyph& g) { return g.X == x && g.Y == y && g.Symbol == symbol; });
  };
  ASSERT_EQ(b.Voice().GraceGroups.size(), 1u);
  const TNotesUnit& grace = *b.Voice().GraceGroup(0)->Units.front();
  EXPECT_EQ(drawn(grace.StemX - 1, grace.StemEndY, 27), 1);
  int32_t signs = 0;
  for (const auto& g : b.Voice().StemGroups)
    for (const auto& u : g->Units)
      for (const TAttach& a : u->Attachments) {
        EXPECT_EQ(drawn(a.X, a.Y, AttachSymbol(a.Kind)), 1);
        ++signs;
      }
  EXPECT_EQ(signs, 2);
  for (const test::TDrawnGlyph& g : glyphs) EXPECT_FALSE(g.X == 0 && g.Y == 0) << g.Symbol;
  const auto texts = test::DrawnTexts(c);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, "3");
}

// ---- Articulations ----

TEST_F(TupletsGraces, ArticulationListsInOrder) {
  TBench b("part 1 treble P\nbar 4/4\n1: C5/4!a6!a3!a2!a1 D5/4 E5/2!a9\n");
  b.Group(0);
  Beam(b.Voice(), {1, 1, 1}, 1);
  b.Song->BuildArticulations(b.Voice());
  std::vector<int32_t> kinds;
  for (const TAttach& a : b.Voice().StemGroup(0)->NotesUnit(0)->Attachments) kinds.push_back(a.Kind);
  EXPECT_EQ(kinds, (std::vector<int32_t>{1, 0, 2, 11}));
  EXPECT_TRUE(b.Voice().StemGroup(1)->NotesUnit(0)->Attachments.empty());
  // Placed: none left at the origin.
  for (const auto& g : b.Voice().StemGroups)
    for (const auto& u : g->Units)
      for (const TAttach& a : u->Attachments) {
        EXPECT_EQ(a.X, u->First().X);
        EXPECT_NE(a.Y, 0);
      }
  // The fermata of voice 1 goes above the staff as the odd kind.
  const TAttach& fermata = b.Voice().StemGroup(2)->NotesUnit(0)->Attachments.front();
  EXPECT_EQ(fermata.Kind, 9);
  EXPECT_LE(fermata.Y, b.Centre() - 12 - 12);
}

// A one-note chord on a staff whose lines run from 100 to 124.
TNotesUnit Chord(int32_t y, int32_t direction, std::vector<uint8_t> kinds) {
  TNotesUnit u;
  u.Notes.push_back(std::make_unique<TGraphNote>());
  u.First().X = 50;
  u.First().Y = y;
  u.Direction = direction;
  u.StemX = 50 + 3 * direction;
  u.StemEndY = direction > 0 ? y - 21 : y + 21;
  for (uint8_t k : kinds) u.Attachments.push_back({k, 0, 0});
  return u;
}

TEST_F(TupletsGraces, AttachmentSideAndSpace) {
  struct TCase {
    const char* What;
    int32_t Y, Direction, Voices;
    bool Flipped;
    int32_t Expected;
  };
  const TCase cases[] = {
      // Staccato on a stem-down chord: the head side with one voice...
      {"one voice, lands in a space", 109, -1, 1, false, 103},
      {"one voice, lands on a line", 106, -1, 1, false, 97},  // 100 is the top line
      // ... the stem side with two.
      {"two voices", 106, -1, 2, false, 127 + 3},
      {"flipped", 106, 1, 1, true, 85 - 3},
      {"above the staff", 94, 1, 2, false, 73 - 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TNotesUnit u = Chord(c.Y, c.Direction, {0});
    PlaceAttachments(u, c.Voices, c.Flipped, 124, 100, 1);
    EXPECT_EQ(u.Attachments[0].Y, c.Expected);
    EXPECT_EQ(u.Attachments[0].X, 50);
  }
}

TEST_F(TupletsGraces, AttachmentsStackOnEachOther) {
  // Staccato, accent, then a fermata and a trill over a stem-up chord of
  // one voice: the staccato and accent at the head below, the signs above.
  TNotesUnit u = Chord(112, 1, {0, 3, 9, 11});
  PlaceAttachments(u, 1, false, 124, 100, 1);
  EXPECT_EQ(u.Attachments[0].Y, 121);   // 118 lies on a line: down to the space
  EXPECT_EQ(u.Attachments[1].Kind, 4);  // the accent's lower form
  EXPECT_EQ(u.Attachments[1].Y, 121 + 6);
  EXPECT_EQ(u.Attachments[2].Kind, 9);
  EXPECT_EQ(u.Attachments[2].Y, std::min(112 - 21 - 12, 100 - 12));
  const TLayoutRect below = SymbolBoxAt(0, 0, 11);
  const TLayoutRect fermata = SymbolBoxAt(u.Attachments[2].X, u.Attachments[2].Y, 9);
  EXPECT_EQ(u.Attachments[3].Y, std::min(fermata.Top - below.Bottom, 100 - below.Bottom));
}

TEST_F(TupletsGraces, SignBelowStacksOnAFermataBelow) {
  // Voice 2 puts the fermata below as the even kind; the trill goes under it.
  TNotesUnit u = Chord(112, 1, {9, 11});
  PlaceAttachments(u, 2, false, 124, 100, 2);
  EXPECT_EQ(u.Attachments[0].Kind, 10);
  EXPECT_EQ(u.Attachments[0].Y, 127);
  EXPECT_EQ(u.Attachments[1].Y, SymbolBoxAt(50, 127, 10).Bottom - SymbolBoxAt(0, 0, 11).Top);
}

TEST_F(TupletsGraces, SnapOutOfLinesTable) {
  struct TCase {
    int32_t Y, From;
    bool Above;
    int32_t Expected;
  };
  const TCase cases[] = {
      {106, 109, true, 103},  {103, 106, true, 103},
      {100, 103, true, 97},   {94, 97, true, 94},  // 94 beyond the limit
      {118, 115, false, 121}, {121, 118, false, 121},
      {124, 121, false, 127}, {130, 127, false, 130},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Y);
    EXPECT_EQ(SnapOutOfLines(c.Y, c.From, 100, 124, c.Above, 6), c.Expected);
  }
}

// On a laid-out page the bracket is made before the chords' own stems: it
// follows the stem builder's lines, so it stands just beyond the stems of
// its own part's staff (here the second of two).
TEST_F(TupletsGraces, LaidOutBracketStandsByItsOwnStaff) {
  auto song = test::SongFromText<Museq_C2>(
      "part 1 treble A\npart 2 treble B\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\n"
      "2: C5/8t3 D5/8t3 E5/8t3 F5/4 G5/2\n");
  *song->Fonts = test::DefaultFontTable();
  song->SetViewMode(true, 0, false);
  song->LayoutPage(0, 0, 0);
  TPartStaff& staff = *song->PageDescr.System(0)->PartStaff(1);
  const TSuperObject* voice = nullptr;
  for (TMusGraphic* g = staff.BarGraphics[0][0].First; g; g = g->Next)
    if (auto* v = dynamic_cast<TSuperObject*>(g)) voice = v;
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->Tuplets.size(), 1u);
  const TTupletBracket& t = *voice->Tuplets.front();
  int32_t highest = std::numeric_limits<int32_t>::max();
  for (const auto& u : voice->StemGroup(0)->Units) highest = std::min(highest, u->StemEndY);
  EXPECT_LT(t.P[1].Y, highest);
  EXPECT_GT(t.P[1].Y, highest - 25);
  EXPECT_GT(t.P[1].Y, staff.StaffTopY(1) - 40);
}

}  // namespace
}  // namespace quor
