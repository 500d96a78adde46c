// Dynamic slurs fitted to the chords of real laid-out songs (side, end
// points, lift over the chords between, attachments pushed aside) and
// tuplet brackets moved clear of stems and slurs; the arc geometry they
// use: the arc's y at an x and the crossings of a segment with its ellipse.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "layout/Attachments.h"
#include "layout/Curves.h"
#include "layout/DynamicSlurs.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/SongText.h"

namespace quor {
namespace {

struct TLaidOut {
  std::unique_ptr<Museq_C2> Song;
  std::vector<std::unique_ptr<TSymbolNode>> Symbols;

  TPartStaff& Staff() const { return *Song->PageDescr.System(0)->PartStaff(0); }
  TSuperObject& Voice(uint32_t voice = 1, int32_t bar = 0, int32_t list = 1) const {
    for (TMusGraphic* g = Staff().BarGraphics.at(static_cast<size_t>(bar))[static_cast<size_t>(list - 1)].First; g;
         g = g->Next)
      if (auto* v = dynamic_cast<TSuperObject*>(g); v && v->Voice == voice) return *v;
    throw std::out_of_range("no such voice object");
  }
  // Chord n of the voice, counted through its stem groups.
  TNotesUnit& Chord(int32_t n, uint32_t voice = 1, int32_t bar = 0) const {
    for (const auto& g : Voice(voice, bar).StemGroups)
      for (const auto& u : g->Units)
        if (n-- == 0) return *u;
    throw std::out_of_range("no such chord");
  }
  // A slur symbol's graphic as the page symbols make it, in the bar's list.
  TTransposingSlurObject& AddSlur(int32_t x, int32_t endX, int32_t y, uint8_t spanKind = kSpanInside,
                                  uint8_t voiceByte = 0, int32_t bar = 0) {
    auto symbol = std::make_unique<TSymbolNode>();
    symbol->Kind = 44;
    symbol->Data = std::make_unique<TMemChunk>();
    symbol->Data->Init(12);
    symbol->Data->Data()[8] = voiceByte;
    auto slur = std::make_unique<TTransposingSlurObject>();
    slur->Symbol = symbol.get();
    slur->X = x;
    slur->EndX = endX;
    slur->Y = y;
    slur->SpanKind = spanKind;
    TTransposingSlurObject& out = *slur;
    Staff().AddGraphic(std::move(slur), 1, bar);
    Symbols.push_back(std::move(symbol));
    return out;
  }
  // Over chords first .. last of the voice.
  TTransposingSlurObject& SlurOver(int32_t first, int32_t last, uint32_t voice = 1) {
    return AddSlur(Chord(first, voice).First().X, Chord(last, voice).First().X, 50, kSpanInside,
                   static_cast<uint8_t>(voice - 1));
  }
  void Place(TTransposingSlurObject& slur) { PlaceDynamicSlur(slur, Staff(), 0, 1); }
};

TLaidOut LaidOut(const std::string& notes) {
  SetDefaultPageGeometry();
  TLaidOut s;
  s.Song = test::SongFromText<Museq_C2>("part 1 treble P\nbar 4/4\n" + notes);
  *s.Song->Fonts = test::DefaultFontTable();
  s.Song->SetViewMode(true, 0, false);
  s.Song->LayoutPage(0, 0, 0);
  return s;
}

double YAt(const TTransposingSlurObject& s, double x) {
  return SlurYAt(x, {s.X, s.Y}, {s.EndX, s.EndY}, s.Curvature, s.Direction);
}

class DynamicSlurs : public test::LayoutTest {};

TEST(SlurGeometry, CurvatureByLength) {
  EXPECT_DOUBLE_EQ(static_cast<double>(SlurCurvature({0, 0}, {119, 0})), 0.16);
  EXPECT_DOUBLE_EQ(static_cast<double>(SlurCurvature({0, 0}, {0, 151})), 0.08);
  EXPECT_NEAR(static_cast<double>(SlurCurvature({0, 0}, {90, 120})), 0.08, 1e-12);  // 150 exactly
  EXPECT_NEAR(static_cast<double>(SlurCurvature({0, 0}, {135, 0})), 0.12, 1e-12);
}

TEST(SlurGeometry, YAtFollowsTheDrawnArc) {
  const TLayoutPoint a{0, 100}, b{140, 100};
  const TEllipseFrame f = EllipseArcGeometry({0, 100}, {140, 100}, 1, 0.16L);
  const std::vector<TGdiPoint> arc = EllipticArcPoints(f, {0, 100}, {140, 100}, 1);
  for (const TGdiPoint& p : arc)
    if (p.X > 0 && p.X < 140) EXPECT_NEAR(SlurYAt(p.X, a, b, 0.16L, 1), p.Y, 1.0) << "x " << p.X;
  // Below, a rising slur: the arc still passes under the chord.
  const TLayoutPoint c{0, 100}, d{100, 60};
  const TEllipseFrame g = EllipseArcGeometry({0, 100}, {100, 60}, -1, 0.16L);
  for (const TGdiPoint& p : EllipticArcPoints(g, {0, 100}, {100, 60}, -1))
    if (p.X > 0 && p.X < 100) EXPECT_NEAR(SlurYAt(p.X, c, d, 0.16L, -1), p.Y, 1.0) << "x " << p.X;
  // Outside the ends: the nearer end's y.
  EXPECT_EQ(SlurYAt(-20, c, d, 0.16L, -1), 100);
  EXPECT_EQ(SlurYAt(130, c, d, 0.16L, -1), 60);
  EXPECT_EQ(SlurYAt(130, d, c, 0.16L, -1), 60);
}

TEST(SlurGeometry, ZeroLengthSlurIsFlatAtItsEnds) {
  const TLayoutPoint p{40, 70};
  for (double x : {0.0, 40.0, 80.0}) EXPECT_EQ(SlurYAt(x, p, p, 0.16L, 1), 70);
  TLayoutPoint c1, c2;
  EXPECT_EQ(LineEllipseCross({40, 60}, {40, 80}, p, p, 0.16L, 1, c1, c2), 3);
  EXPECT_EQ(c1.Y, 70);
  EXPECT_EQ(LineEllipseCross({30, 60}, {50, 80}, p, p, 0.16L, 1, c1, c2), 3);
  EXPECT_EQ(LineEllipseCross({41, 60}, {41, 80}, p, p, 0.16L, 1, c1, c2), -1);
  EXPECT_EQ(LineEllipseCross({0, 70}, {30, 70}, p, p, 0.16L, 1, c1, c2), -1);
  TNotesUnit unit;
  unit.Notes.push_back(std::make_unique<TGraphNote>());
  unit.Attachments.push_back({5, 40, 80});
  TPartStaff staff;
  staff.StaffCentre = {100, 100};
  PushAttachmentOut(unit, p, p, 70, 0.16L, 1, staff, 1);
  EXPECT_LT(unit.Attachments[0].Y + SymbolBoxAt(0, 0, 5).Bottom, 71);
}

TEST(SlurGeometry, SolveQuadratic) {
  long double a = 0, b = 0;
  ASSERT_TRUE(SolveQuadratic(1, -5, 6, a, b));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 2);
  EXPECT_FALSE(SolveQuadratic(1, 0, 1, a, b));
  EXPECT_FALSE(SolveQuadratic(0, 2, 1, a, b));
}

TEST(SlurGeometry, LineEllipseCrossTable) {
  // A level slur 140 long at y 100: its arc rises to about y 82 above, the
  // other half of the ellipse reaches down to about y 128.
  const TLayoutPoint s{0, 100}, e{140, 100};
  struct TCase {
    const char* what;
    TLayoutPoint a, b;
    int32_t direction, answer;
  };
  const TCase cases[] = {
      {"misses", {200, 50}, {200, 150}, 1, -1},
      {"misses above", {-10, 60}, {150, 60}, 1, -1},
      {"both on the arc", {-10, 90}, {150, 90}, 1, 3},
      {"both on the other half", {-10, 120}, {150, 120}, 1, 0},
      {"both on the arc below", {-10, 110}, {150, 110}, -1, 3},
      {"falling line, arc crossing second", {10, 70}, {30, 140}, 1, 2},
      {"rising line, arc crossing first", {130, 70}, {110, 140}, 1, 1},
      {"falling line below, arc crossing first", {10, 70}, {30, 140}, -1, 1},
      {"first crossing outside the box", {-10, 90}, {70, 90}, 1, 2},
      {"second crossing outside the box", {70, 90}, {150, 90}, 1, 1},
      {"neither inside the box", {60, 90}, {80, 90}, 1, 0},
      {"perpendicular downwards", {30, 60}, {30, 140}, 1, 2},
      {"perpendicular upwards", {30, 140}, {30, 60}, 1, 1},
      {"perpendicular downwards, below", {30, 60}, {30, 140}, -1, 1},
      {"perpendicular, only the arc in the box", {30, 60}, {30, 100}, 1, 2},
      {"perpendicular, only the other half in the box", {30, 140}, {30, 100}, 1, 1},
      {"perpendicular, arc not reached", {30, 140}, {30, 100}, -1, 0},
  };
  for (const TCase& k : cases) {
    TLayoutPoint p1, p2;
    const int32_t got = LineEllipseCross(k.a, k.b, s, e, 0.16L, k.direction, p1, p2);
    EXPECT_EQ(got, k.answer) << k.what;
    // The crossing the answer marks lies on the drawn arc (a perpendicular
    // segment upwards marks the one on the other half).
    if ((got == 1 || got == 2) && k.a.X != k.b.X) {
      const TLayoutPoint& p = got == 1 ? p1 : p2;
      EXPECT_NEAR(p.Y, SlurYAt(p.X, s, e, 0.16L, k.direction), 1.5) << k.what;
    }
  }
}

TEST_F(DynamicSlurs, SideAndEndsFromStemsAndVoices) {
  struct TCase {
    const char* notes;
    int32_t direction;
  };
  const TCase cases[] = {
      {"1: E5/2 G5/2", -1},  // stems up: below
      {"1: E6/2 D6/2", 1},   // stems down: above
      {"1: E5/2 D6/2", 1},   // mixed: above
  };
  for (const TCase& k : cases) {
    TLaidOut s = LaidOut(k.notes);
    TTransposingSlurObject& slur = s.SlurOver(0, 1);
    s.Place(slur);
    const TNotesUnit &a = s.Chord(0), &b = s.Chord(1);
    EXPECT_EQ(slur.Direction, k.direction) << k.notes;
    if (k.direction == -1) {
      EXPECT_EQ(slur.Y, a.Last().Y + 6) << k.notes;
      EXPECT_EQ(slur.EndY, b.Last().Y + 6) << k.notes;
    } else if (a.Direction == -1 && b.Direction == -1) {
      EXPECT_EQ(slur.Y, a.First().Y - 6) << k.notes;
      EXPECT_EQ(slur.EndY, b.First().Y - 6) << k.notes;
    } else {
      // Along the stem-up chord's stem, at the note side of the other.
      EXPECT_EQ(slur.X, a.Last().X + 6) << k.notes;
      EXPECT_GE(slur.Y, a.StemEndY - 3) << k.notes;
      EXPECT_LE(slur.Y, a.First().Y - 6) << k.notes;
      EXPECT_EQ(slur.EndY, b.First().Y - 6) << k.notes;
    }
    EXPECT_GT(slur.Curvature, 0);
    EXPECT_EQ(s.Voice().Slurs, std::vector<TTransposingSlurObject*>{&slur}) << k.notes;
  }
}

TEST_F(DynamicSlurs, SecondOfTwoVoicesGoesBelow) {
  TLaidOut s = LaidOut("1/1: E6/2 F6/2\n1/2: G5/2 A5/2");
  ASSERT_EQ(s.Staff().VoiceCount[0][0], 2);
  for (uint32_t voice : {1u, 2u}) {
    TTransposingSlurObject& slur = s.SlurOver(0, 1, voice);
    s.Place(slur);
    EXPECT_EQ(slur.Direction, voice == 1 ? 1 : -1) << voice;
    if (voice == 2) EXPECT_GT(slur.Y, s.Chord(0, 2).Last().Y);
    EXPECT_EQ(s.Voice(voice).Slurs.size(), 1u);
  }
}

TEST_F(DynamicSlurs, SlurIntoTheNextSystemEndsAtTheStaffEdge) {
  TLaidOut s = LaidOut("1: E5/2 G5/2");
  const TPartStaff& staff = s.Staff();
  TTransposingSlurObject& below = s.AddSlur(s.Chord(1).First().X, staff.Width(), 50, kSpanContinues);
  s.Place(below);
  EXPECT_EQ(below.Direction, -1);
  EXPECT_EQ(below.Y, s.Chord(1).Last().Y + 6);
  EXPECT_EQ(below.EndX, staff.Width());
  EXPECT_EQ(below.EndY, staff.StaffBottomY(1) + 3);

  TLaidOut t = LaidOut("1: E6/2 D6/2");
  TTransposingSlurObject& above = t.AddSlur(0, t.Chord(0).First().X, 50, kSpanBegunBefore);
  t.Place(above);
  EXPECT_EQ(above.Direction, 1);
  const TBarFormatRec& first = t.Staff().System->BarFormats->BarFormat(0);
  EXPECT_EQ(above.X, first.Beats[0].X0 - 11);
  EXPECT_EQ(above.Y, t.Staff().StaffTopY(1) - 3);
  EXPECT_EQ(above.EndY, t.Chord(0).First().Y - 6);
}

TEST_F(DynamicSlurs, ChordBetweenTheEndsLiftsTheSlur) {
  struct TCase {
    const char* notes;
    int32_t direction;
  };
  for (const TCase& k : {TCase{"1: E6/4 A7/4 D6/2", 1}, TCase{"1: G5/4 A4/4 F5/2", -1}}) {
    TLaidOut s = LaidOut(k.notes);
    TTransposingSlurObject& slur = s.SlurOver(0, 2);
    s.Place(slur);
    ASSERT_EQ(slur.Direction, k.direction) << k.notes;
    const TNotesUnit &a = s.Chord(0), &mid = s.Chord(1);
    const int32_t unlifted = k.direction == 1 ? a.First().Y - 6 : a.Last().Y + 6;
    const int32_t lift = slur.Y - unlifted;
    EXPECT_EQ(slur.EndY - s.Chord(2).First().Y, (k.direction == 1 ? -6 : 6) + lift) << k.notes;
    int32_t at = -1;
    const TLayoutPoint p = k.direction == 1 ? HighestPoint(mid, 0, at) : LowestPoint(mid, 0, at);
    // Cleared by 3 (to the whole unit) and no more.
    const double gap = k.direction == 1 ? p.Y - YAt(slur, p.X) : YAt(slur, p.X) - p.Y;
    EXPECT_GE(gap, 3) << k.notes;
    EXPECT_LT(gap, 4) << k.notes;
    EXPECT_NE(lift, 0) << k.notes;
  }
}

TEST_F(DynamicSlurs, AttachmentIsPushedOutsideTheArc) {
  // Accents (kind 2) and fermatas (kinds 5-13) on the slur's side of a
  // stem-down chord inside the staff.
  for (const char* notes : {"1: C6/2!a3 D6/2", "1: C6/2!a5 D6/2", "1: C6/2 D6/2!a3"}) {
    TLaidOut s = LaidOut(notes);
    const bool atEnd = std::string(notes).find("D6/2!") != std::string::npos;
    TNotesUnit& unit = s.Chord(atEnd ? 1 : 0);
    ASSERT_EQ(unit.Attachments.size(), 1u) << notes;
    const int32_t placedAt = unit.Attachments[0].Y;
    TTransposingSlurObject& slur = s.SlurOver(0, 1);
    s.Place(slur);
    ASSERT_EQ(slur.Direction, 1) << notes;
    const TAttach& a = unit.Attachments[0];
    // An accent in the staff lies in the arc's way and moves up; a fermata
    // above the staff is clear already.
    if (a.Kind == 2) EXPECT_LT(a.Y, placedAt) << notes;
    const TLayoutRect box = SymbolBoxAt(a.X, a.Y, a.Kind);
    EXPECT_LE(box.Bottom, std::min(YAt(slur, box.Left), YAt(slur, box.Right)) + 0.5) << notes;
    const int32_t top = s.Staff().StaffTopY(1), bottom = s.Staff().StaffBottomY(1);
    if (a.Y >= top - 3 && a.Y <= bottom) EXPECT_EQ((a.Y - top + 3) % 6, 0) << notes << " on a line at " << a.Y;
    // The slur's end stays at the note, not on the attachment.
    EXPECT_EQ(atEnd ? slur.EndY : slur.Y, unit.First().Y - 6) << notes;
  }
}

TEST_F(DynamicSlurs, SlurFromAGraceNote) {
  TLaidOut s = LaidOut("1: G5/2 A5/8!grace E5/2");
  TNotesUnit& main = s.Chord(1);
  ASSERT_NE(main.Graces, nullptr);
  ASSERT_EQ(main.Graces->Units.size(), 1u);
  TNotesUnit& grace = *main.Graces->Units[0];
  const TStemGroup* group = nullptr;
  int32_t unit = 0;
  for (const auto& g : s.Voice().StemGroups)
    for (size_t k = 0; k < g->Units.size(); ++k)
      if (g->Units[k].get() == &main) {
        group = g.get();
        unit = static_cast<int32_t>(k);
      }
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(ChordAt(*group, {-1, unit}), &main);
  EXPECT_EQ(ChordAt(*group, {0, unit}), &grace);
  EXPECT_EQ(ChordAt(*group, {1, unit}), nullptr);
  ASSERT_EQ(main.Direction, 1);
  EXPECT_EQ(UnitLeft(main, false), main.First().X - 3);
  EXPECT_EQ(UnitLeft(main, true), grace.First().X - 1);
  // From the grace note to its chord: below both, 6 under each.
  TTransposingSlurObject& slur = s.AddSlur(grace.First().X, main.First().X, 50);
  s.Place(slur);
  EXPECT_EQ(slur.Direction, -1);
  EXPECT_EQ(slur.Y, grace.Last().Y + 6);
  EXPECT_EQ(slur.EndY, main.Last().Y + 6);
}

TEST_F(DynamicSlurs, SlurOverOneChordKeepsItsOwnY) {
  TLaidOut s = LaidOut("1: E5/1");
  const int32_t x = s.Chord(0).First().X;
  TTransposingSlurObject& slur = s.AddSlur(x - 4, x + 20, 42);
  s.Place(slur);
  EXPECT_EQ(slur.X, x - 4);
  EXPECT_EQ(slur.EndX, x + 20);
  EXPECT_EQ(slur.Y, 42);
  EXPECT_EQ(slur.EndY, 42);
  EXPECT_EQ(slur.Direction, -1);
  EXPECT_DOUBLE_EQ(static_cast<double>(slur.Curvature), 0.16);
}

// The y of the bracket line P0-P3 at x.
double BracketLineAt(const TTupletBracket& r, double x) {
  return r.P[0].Y + (x - r.P[0].X) * static_cast<double>(r.P[3].Y - r.P[0].Y) / (r.P[3].X - r.P[0].X);
}

TEST_F(DynamicSlurs, BracketClearsARisingStemEnd) {
  TLaidOut s = LaidOut("1: E5/4t3 F5/4t3 G5/4t3 A5/2");
  TSuperObject& v = s.Voice();
  ASSERT_FALSE(v.Tuplets.empty());
  TTupletBracket& r = *v.Tuplets.front();
  ASSERT_LT(r.P[1].Y, r.P[0].Y) << "bracket above";
  // Lay out as it is: nothing in the way, nothing moves.
  const auto before = r.P;
  LiftTupletBrackets(v);
  EXPECT_EQ(r.P, before);
  TNotesUnit& mid = s.Chord(1);
  mid.StemEndY = static_cast<int32_t>(std::floor(BracketLineAt(r, mid.StemX))) - 10;
  LiftTupletBrackets(v);
  EXPECT_NEAR(BracketLineAt(r, mid.StemX), mid.StemEndY - 3, 0.5);
  for (size_t i = 0; i < r.P.size(); ++i) EXPECT_EQ(r.P[i].Y - before[i].Y, r.P[0].Y - before[0].Y) << i;
}

TEST_F(DynamicSlurs, BracketClearsTheSlursOverItsVoice) {
  TLaidOut s = LaidOut("1: E5/4t3 F5/4t3 G5/4t3 A5/2");
  TSuperObject& v = s.Voice();
  ASSERT_FALSE(v.Tuplets.empty());
  TTupletBracket& r = *v.Tuplets.front();
  // A slur above through the bracket's box, and one ending inside it.
  for (int32_t endInside = 0; endInside < 2; ++endInside) {
    TTransposingSlurObject slur;
    slur.Direction = 1;
    slur.X = r.P[0].X - 20;
    slur.Y = r.P[0].Y;
    slur.EndX = endInside ? (r.P[0].X + r.P[3].X) / 2 : r.P[3].X + 20;
    slur.EndY = endInside ? r.P[1].Y : r.P[3].Y;
    slur.Curvature = SlurCurvature({slur.X, slur.Y}, {slur.EndX, slur.EndY});
    v.Slurs = {&slur};
    int32_t dy = 0;
    ASSERT_TRUE(BracketStep(r, slur, dy)) << endInside;
    LiftTupletBrackets(v);
    EXPECT_FALSE(BracketStep(r, slur, dy)) << endInside;
    // Cleared, above the slur.
    const TBracketBox box = BracketBox(r);
    EXPECT_LE(box.BL.Y, YAt(slur, box.BL.X)) << endInside;
    v.Slurs.clear();
  }
}

TEST_F(DynamicSlurs, BracketMovesStopAgainstADamagedSlur) {
  TLaidOut s = LaidOut("1: E5/4t3 F5/4t3 G5/4t3 A5/2");
  TSuperObject& v = s.Voice();
  ASSERT_FALSE(v.Tuplets.empty());
  TTupletBracket& r = *v.Tuplets.front();
  ASSERT_LT(r.P[1].Y, r.P[0].Y) << "bracket above";
  ASSERT_GT(r.P[3].X - r.P[0].X, 40);
  LiftTupletBrackets(v);
  // A narrow arc under the bracket some 2,000 units high: each step lifts
  // the bracket by 3 only.
  TTransposingSlurObject slur;
  slur.Direction = 1;
  slur.X = r.P[0].X + 10;
  slur.EndX = r.P[0].X + 30;
  slur.Y = slur.EndY = r.P[0].Y + 10;
  slur.Curvature = 100;
  v.Slurs = {&slur};
  const auto before = r.P;
  LiftTupletBrackets(v);
  int32_t dy = 0;
  EXPECT_TRUE(BracketStep(r, slur, dy));
  EXPECT_EQ(dy, -3);
  EXPECT_EQ(before[0].Y - r.P[0].Y, 300);
  v.Slurs.clear();
}

TEST_F(DynamicSlurs, ZeroLengthSlurOverABracket) {
  TLaidOut s = LaidOut("1: E5/4t3 F5/4t3 G5/4t3 A5/2");
  TSuperObject& v = s.Voice();
  ASSERT_FALSE(v.Tuplets.empty());
  TTupletBracket& r = *v.Tuplets.front();
  TTransposingSlurObject slur;
  slur.X = slur.EndX = (r.P[1].X + r.P[4].X) / 2;
  slur.Y = slur.EndY = r.P[1].Y;
  slur.Direction = 1;
  slur.Curvature = 0.16L;
  v.Slurs = {&slur};
  LiftTupletBrackets(v);
  int32_t dy = 0;
  EXPECT_FALSE(BracketStep(r, slur, dy));
  EXPECT_LE(BracketBox(r).BL.Y, slur.Y);
  v.Slurs.clear();
}

// The page symbols make an automatic slur's graphic; the staff formatter
// places it over its chords.
TEST_F(DynamicSlurs, AutomaticSlurOfTheSongIsPlacedWhenThePageIsLaidOut) {
  const std::string half = std::to_string(BarLengthTicks(4, 4) / 2);
  TLaidOut s = LaidOut("1: E5/2 G5/2\nsym 1 44 - 1 0 " + half + " 1 0b\n");
  TTransposingSlurObject* slur = nullptr;
  for (TMusGraphic* g = s.Staff().BarGraphics.at(0)[0].First; g; g = g->Next)
    if (auto* t = dynamic_cast<TTransposingSlurObject*>(g)) slur = t;
  ASSERT_NE(slur, nullptr);
  const TNotesUnit &a = s.Chord(0), &b = s.Chord(1);
  EXPECT_EQ(slur->Direction, -1);  // stems up: below
  EXPECT_EQ(slur->Y, a.Last().Y + 6);
  EXPECT_EQ(slur->EndY, b.Last().Y + 6);
  EXPECT_GT(slur->Curvature, 0);
  EXPECT_EQ(s.Voice().Slurs, std::vector<TTransposingSlurObject*>{slur});
}

}  // namespace
}  // namespace quor
