// The symbols of bars on laid-out pages: slurs, hairpins, lines and
// automatic slurs across system edges, lyrics and their hyphens, bar
// lines, endings, tempo and rehearsal marks, per-part offsets of bar-level
// symbols, digit-staff key and meter markers, and symbol data cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/SongText.h"

namespace quor {
namespace {

const int32_t kBar = BarLengthTicks(4, 4);
const int32_t kBeat = BeatLengthTicks(4, 4);

// A score from song text (three bars a system), laid out at scale 1 with
// the song fonts that layout measures texts with.
class PageSymbols : public test::LayoutTest {
 protected:
  void SetUp() override { SetDefaultPageGeometry(); }

  Museq_C2& Score(const std::string& text) {
    song_ = std::make_unique<Museq_C2>();
    song_->InitContainers();
    test::SongFromText(*song_, text);
    *song_->Fonts = test::DefaultFontTable();
    song_->Attributes->ScorePageFormat.Scale = 1;
    song_->SetViewMode(true, 0, false);
    fonts_.reset();  // before the new fonts are made
    fonts_ = std::make_unique<test::TGlobalFontsScope>(*song_->Fonts);
    return *song_;
  }
  // The laid-out system that shows song bar bar.
  TGroupStaff& SystemOf(int32_t bar) {
    song_->LayoutPage(bar, 0, 0);
    TGroupStaff* s = song_->SystemOfBar(bar);
    EXPECT_NE(s, nullptr);
    return *s;
  }
  int32_t PartKey(int32_t n) const { return song_->Parts->PartAt(n)->Key; }

  std::unique_ptr<Museq_C2> song_;
  std::unique_ptr<test::TGlobalFontsScope> fonts_;
};

// Every graphic of type T in the staff's chains (chain 0: both), with the
// displayed bar and chain it hangs in, in the order made.
template <class T>
struct TFound {
  T* G;
  int32_t Bar, Chain;
};
template <class T>
std::vector<TFound<T>> StaffGraphics(TPartStaff& staff, int32_t chain = 0) {
  std::vector<TFound<T>> out;
  for (size_t b = 0; b < staff.BarGraphics.size(); ++b)
    for (int32_t c : {1, 2}) {
      if (chain && c != chain) continue;
      std::vector<TFound<T>> bar;
      for (TMusGraphic* g = staff.BarGraphics[b][static_cast<size_t>(c - 1)].First; g; g = g->Next)
        if (auto* t = dynamic_cast<T*>(g)) bar.push_back({t, static_cast<int32_t>(b), c});
      out.insert(out.end(), bar.rbegin(), bar.rend());
    }
  return out;
}
template <class T>
std::vector<TFound<T>> SystemGraphics(TGroupStaff& system) {
  std::vector<TFound<T>> out;
  for (size_t b = 0; b < system.SystemGraphics.size(); ++b) {
    std::vector<TFound<T>> bar;
    for (TMusGraphic* g = system.SystemGraphics[b].First; g; g = g->Next)
      if (auto* t = dynamic_cast<T*>(g)) bar.push_back({t, static_cast<int32_t>(b), 0});
    out.insert(out.end(), bar.rbegin(), bar.rend());
  }
  return out;
}
template <class T>
T* OfSymbol(const std::vector<TFound<T>>& found, const std::string& text) {
  for (const auto& f : found)
    if (f.G->Symbol && SymbolText(f.G->Symbol->Data.get()) == text) return f.G;
  return nullptr;
}

std::string Bars(int32_t n, const std::string& notes = "1: C5/1") {
  std::string s;
  for (int32_t i = 0; i < n; ++i) s += "bar\n" + notes + "\n";
  return s;
}

// ---- Spans ----

TEST_F(PageSymbols, SlursMeetTheSystemEdges) {
  // Slurs from bar 1 (two bars before the second system, bars 3-5) and
  // from bars inside it; each is told apart by its end height.
  Score("part 1 treble Flute\n" + Bars(1) + "bar\n1: C5/1\n" +
        "sym 1 41 - 1 -10 " + std::to_string(2 * kBar + kBeat) + " 0 -6 -6 1\n" +  // into bar 3
        "sym 1 41 - 1 -10 " + std::to_string(kBar) + " 0 -6 -6 2\n" +              // ends in bar 2
        "sym 1 41 - 1 -10 " + std::to_string(5 * kBar) + " 0 -6 -6 3\n" +          // past bar 5
        Bars(1) + "bar\n1: C5/1\nsym 1 41 - 2 -10 " + std::to_string(kBar) + " 4 -8 -8 0\n" +  // in bar 4
        "bar\n1: C5/1\nsym 1 41 - 3 -10 " + std::to_string(2 * kBar) + " 0 -6 -6 5\n" + Bars(3));
  TGroupStaff& system = SystemOf(3);
  ASSERT_EQ(system.FirstBar, 3);
  TPartStaff& staff = *system.PartStaff(0);
  const auto slurs = StaffGraphics<TSlurObject>(staff);
  ASSERT_EQ(slurs.size(), 4u);  // the one ending in bar 2 is not in this system
  const int32_t left = system.BarFormats->BarFormat(0).XStart, w = system.Width();
  const int32_t y = staff.StaffCentre[0] - 10;
  auto byEnd = [&](int32_t endHeight) -> const TFound<TSlurObject>* {
    for (const auto& s : slurs)
      if (s.G->EndY - s.G->Y == endHeight) return &s;
    return nullptr;
  };

  const auto* into = byEnd(1);
  ASSERT_TRUE(into);
  EXPECT_EQ(into->G->SpanKind, kSpanBegunBefore);
  EXPECT_EQ(into->Bar, 0);
  EXPECT_EQ(into->G->X, left + static_cast<int32_t>(std::lround(w / 3.0 * -2)));
  EXPECT_LT(into->G->X, left);
  EXPECT_EQ(into->G->EndX, BarBeatToXRounded(system.BarFormats->BarFormat(0), song_->BarByIndex(3), 2.0));
  EXPECT_EQ(into->G->Y, y);
  EXPECT_EQ(into->G->ClipLeft, left);
  EXPECT_EQ(into->G->ClipRight, w);
  EXPECT_EQ(into->G->Symbol->Kind, 41);
  EXPECT_EQ(into->G->Bar, song_->BarByIndex(1));

  const auto* both = byEnd(3);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->G->SpanKind, kSpanBoth);
  // Ends in bar 6 at its start: one bar past the system's last.
  EXPECT_EQ(both->G->EndX, w + 1 * w / 2 - w / 4);

  const auto* inside = byEnd(0);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->G->SpanKind, kSpanInside);
  EXPECT_EQ(inside->Bar, 0);
  EXPECT_EQ(inside->G->X, BarBeatToXRounded(system.BarFormats->BarFormat(0), song_->BarByIndex(3), 2.0));
  // The x extension moves the end, not the control points.
  EXPECT_EQ(inside->G->EndX, BarBeatToXRounded(system.BarFormats->BarFormat(1), song_->BarByIndex(4), 2.0) + 4);
  EXPECT_EQ(inside->G->C1Y, y - 8);
  EXPECT_EQ(inside->G->C2X, inside->G->X + std::lround(0.8 * (inside->G->EndX - 4 - inside->G->X)));

  const auto* out = byEnd(5);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->G->SpanKind, kSpanContinues);
  EXPECT_EQ(out->Bar, 1);

  // Drawn, the slur from before the system starts at its left edge.
  test::TWriterCanvas canvas(1.0, w + 50, 400);
  into->G->Draw();
  const auto polylines = canvas.Log.Of("Polyline");
  ASSERT_FALSE(polylines.empty());
  int32_t minX = w;
  for (const TGdiLogEntry* p : polylines)
    for (size_t i = 0; i + 1 < p->Args.size(); i += 2) minX = std::min(minX, p->Args[i]);
  EXPECT_GE(minX, left);
  EXPECT_LE(minX, left + 2);
}

TEST_F(PageSymbols, FlatAndSteepSlurControlPoints) {
  // A slur over one beat whose end lies 12 higher: its control points lie
  // on the perpendiculars through a fifth and four fifths of the chord.
  Score("part 1 treble Flute\nbar\n1: C5/1\nsym 1 41 - 1 0 " + std::to_string(2 * kBeat) + " 0 -20 -20 -12\n" +
        "sym 1 41 - 3 0 0 0 -6 -6 0\n" + Bars(2));
  TGroupStaff& system = SystemOf(0);
  TPartStaff& staff = *system.PartStaff(0);
  const auto slurs = StaffGraphics<TSlurObject>(staff);
  ASSERT_EQ(slurs.size(), 2u);
  const bool firstIsLong = slurs[0].G->EndX != slurs[0].G->X;
  const TSlurObject& s = *slurs[firstIsLong ? 0 : 1].G;
  const double dx = s.EndX - s.X, dy = s.EndY - s.Y;
  ASSERT_GT(dx, 0);
  ASSERT_EQ(dy, -12);
  const double p1x = s.X + std::lround(0.2 * dx), p1y = s.Y + std::lround(0.2 * dy);
  // (C1X - P1.x) * dx + (C1Y - P1.y) * dy = 0 within the rounding of C1X.
  EXPECT_NEAR((s.C1X - p1x) * dx + (s.C1Y - p1y) * dy, 0, std::abs(dx));
  EXPECT_LT(s.C1X, s.X + std::lround(0.2 * dx));  // leaning back, away from the rising end
  // A slur of no length: both control points at its start.
  const TSlurObject& z = *slurs[firstIsLong ? 1 : 0].G;
  EXPECT_EQ(z.EndX, z.X);
  EXPECT_EQ(z.C1X, z.X);
  EXPECT_EQ(z.C2X, z.X);
}

TEST_F(PageSymbols, HairpinOpeningsAtClampedEnds) {
  // Hairpins of opening 8 from bar 1 into bar 6 (across the whole second
  // system), open at the end and, reversed, open at the start.
  Score("part 1 treble Flute\n" + Bars(1) + "bar\n1: C5/1\n" + "sym 1 42 - 1 20 " + std::to_string(5 * kBar) +
        " 0 8 0\nsym 1 42 - 1 30 " + std::to_string(5 * kBar) + " 0 8 1\n" + Bars(1) +
        "bar\n1: C5/1\nsym 1 42 - 2 40 0 0 8 0\n" + Bars(3));
  TGroupStaff& system = SystemOf(3);
  TPartStaff& staff = *system.PartStaff(0);
  const auto pins = StaffGraphics<TCrescObject>(staff);
  ASSERT_EQ(pins.size(), 3u);
  const int32_t left = system.BarFormats->BarFormat(0).XStart, w = system.Width();
  const double x1 = left + std::lround(w / 3.0 * -2);  // bar 1, beat 1
  const double x2 = w + w / 2 - w / 4;                 // bar 6, one past the system
  for (const auto& p : pins) {
    const TCrescObject& g = *p.G;
    if (g.Y == staff.StaffCentre[0] + 40) {
      // A hairpin of no length is one unit long and opens fully at its end.
      EXPECT_EQ(g.SpanKind, kSpanInside);
      EXPECT_EQ(g.X2, g.X + 1);
      EXPECT_EQ(g.OpenStart, 0);
      EXPECT_EQ(g.OpenEnd, 8);
      continue;
    }
    EXPECT_EQ(g.SpanKind, kSpanBoth);
    EXPECT_EQ(g.X, left);
    EXPECT_EQ(g.X2, w);
    const bool reversed = g.Y == staff.StaffCentre[0] + 30;
    const double start = reversed ? (x2 - left) / (x2 - x1) : (left - x1) / (x2 - x1);
    const double end = reversed ? (x2 - w) / (x2 - x1) : (w - x1) / (x2 - x1);
    EXPECT_EQ(g.OpenStart, std::lround(8 * start)) << reversed;
    EXPECT_EQ(g.OpenEnd, std::lround(8 * end)) << reversed;
    EXPECT_EQ(reversed, g.OpenStart > g.OpenEnd);
  }
}

TEST_F(PageSymbols, LineHeightsInterpolatedAtClampedEnds) {
  // A line from 20 above to 10 below the centre, from bar 1 into bar 6,
  // and one of no length: a vertical stroke from its y to its end height.
  Score("part 1 treble Flute\n" + Bars(1) + "bar\n1: C5/1\n" + "sym 1 43 - 1 -20 2b 10 " + std::to_string(5 * kBar) +
        " 0\n" + Bars(1) + "bar\n1: C5/1\nsym 1 43 - 2 -20 0b -4 0 0\n" + Bars(3));
  TGroupStaff& system = SystemOf(3);
  TPartStaff& staff = *system.PartStaff(0);
  const auto lines = StaffGraphics<TLineObject>(staff);
  ASSERT_EQ(lines.size(), 2u);
  const int32_t left = system.BarFormats->BarFormat(0).XStart, w = system.Width();
  const int32_t centre = staff.StaffCentre[0];
  const double x1 = left + std::lround(w / 3.0 * -2), x2 = w + w / 2 - w / 4;
  const TLineObject& l = *lines[0].G;
  EXPECT_EQ(l.SpanKind, kSpanBoth);
  EXPECT_EQ(l.X, left);
  EXPECT_EQ(l.X2, w);
  EXPECT_EQ(l.Y, centre + std::lround(-20 + 30 * (left - x1) / (x2 - x1)));
  EXPECT_EQ(l.Y2, centre + std::lround(-20 + 30 * (w - x1) / (x2 - x1)));
  const TLineObject& v = *lines[1].G;
  EXPECT_EQ(v.X, v.X2);
  EXPECT_EQ(v.Y, centre - 20);
  EXPECT_EQ(v.Y2, centre - 4);
}

TEST_F(PageSymbols, AutomaticSlurGoesToItsStaff) {
  Score("part 1 grand Piano\nbar\n1: C5/1\n1s2: C3/1\nsym 1 44 - 1 10 " + std::to_string(kBar) +
        " 2 1b\nsym 1 44 - 2 -10 " + std::to_string(kBeat) + " 7 1b\n" + Bars(2, "1: C5/1\n1s2: C3/1"));
  TGroupStaff& system = SystemOf(0);
  TPartStaff& staff = *system.PartStaff(0);
  const auto slurs = StaffGraphics<TTransposingSlurObject>(staff);
  ASSERT_EQ(slurs.size(), 2u);
  for (const auto& s : slurs) {
    // Staff 7 of a two-staff part is its second staff.
    EXPECT_EQ(s.Chain, 2);
    // Placed over the notes of that staff (below staff 1).
    EXPECT_GT(s.G->Y, staff.StaffCentre[0] + 12);
    EXPECT_EQ(s.G->ClipLeft, system.BarFormats->BarFormat(0).XStart);
    EXPECT_EQ(s.G->ClipRight, system.Width());
  }
  const auto& whole = slurs[0].G->Symbol->BeatPos == 1 ? slurs[0] : slurs[1];
  EXPECT_EQ(whole.G->EndX, system.BarFormats->BarFormat(1).Beats[0].X0);
}

// Symbol data shorter than what is read: the missing bytes read 0. want:
// a slur's end height, a line's end y from the centre, an automatic slur's
// chain.
TEST_F(PageSymbols, SymbolDataCutShortReadsZeros) {
  struct TCase {
    const char* sym;
    int32_t want;
  };
  const TCase cases[] = {
      {"sym 1 41 - 2 -10", 0},
      {"sym 1 41 - 2 -10 0", 0},
      {"sym 1 41 - 2 -10 0 0 -6 -6", 0},
      {"sym 1 41 - 2 -10 0 0 -6 -6 5b 0b", 5},  // half an end height
      {"sym 1 41 - 2 -10 -5000 0 -6 -6 0", 0},   // a length below 0 is none
      {"sym 1 42 - 2 -10", 0},
      {"sym 1 42 - 2 -10 0 0", 0},
      {"sym 1 43 - 2 -10 1b", 0},
      {"sym 1 43 - 2 -10 1b 4b 1b", 0x104},  // half an end height
      {"sym 1 44 - 2 -10", 1},
      {"sym 1 44 - 2 -10 0 2b", 2},  // the staff's first byte
  };
  for (const TCase& k : cases) {
    Score(std::string("part 1 grand Piano\nbar\n1: C5/1\n") + k.sym + "\n" + Bars(2));
    TGroupStaff& system = SystemOf(0);
    TPartStaff& staff = *system.PartStaff(0);
    const int32_t y = staff.StaffCentre[0] - 10;
    const int32_t x = BarBeatToXRounded(system.BarFormats->BarFormat(0), song_->BarByIndex(0), 2.0);
    switch (PartFirstSymbol(song_->BarByIndex(0), PartKey(0))->Kind) {
      case 41: {
        const auto s = StaffGraphics<TSlurObject>(staff);
        ASSERT_EQ(s.size(), 1u) << k.sym;
        EXPECT_EQ(s[0].G->X, x) << k.sym;
        EXPECT_EQ(s[0].G->EndX, x) << k.sym;
        EXPECT_EQ(s[0].G->EndY, y + k.want) << k.sym;
        break;
      }
      case 42: {
        const auto h = StaffGraphics<TCrescObject>(staff);
        ASSERT_EQ(h.size(), 1u) << k.sym;
        EXPECT_EQ(h[0].G->X2, x + 1) << k.sym;
        EXPECT_EQ(h[0].G->OpenStart, 0) << k.sym;
        EXPECT_EQ(h[0].G->OpenEnd, 0) << k.sym;
        break;
      }
      case 43: {
        const auto l = StaffGraphics<TLineObject>(staff);
        ASSERT_EQ(l.size(), 1u) << k.sym;
        EXPECT_EQ(l[0].G->X2, x) << k.sym;
        EXPECT_EQ(l[0].G->Y, y) << k.sym;
        EXPECT_EQ(l[0].G->Y2, staff.StaffCentre[0] + k.want) << k.sym;
        break;
      }
      default: {
        const auto a = StaffGraphics<TTransposingSlurObject>(staff);
        ASSERT_EQ(a.size(), 1u) << k.sym;
        EXPECT_EQ(a[0].Chain, k.want) << k.sym;
        EXPECT_EQ(a[0].G->EndX, x) << k.sym;
      }
    }
  }
}

// ---- Texts ----

TEST_F(PageSymbols, HyphensBetweenSyllables) {
  // Bars 1-3 form the first system, 4-6 the second.
  Score("part 1 treble Voice\n"
        "bar\n1: C5/1\nsym 1 1 - 1 30 ly-\nsym 1 1 - 3 30 ric\nsym 1 1 - 1 50 an-\n"
        "bar\n1: C5/1\nsym 1 1 - 1 50 oth-\nsym 1 1 - 3 30 -\n"
        "bar\n1: C5/1\nsym 1 1 - 2 50 er\nsym 1 1 - 3 30 sing-\n"
        "bar\n1: C5/1\nsym 1 1 - 1 30 ing\n" +
        Bars(2));
  TGroupStaff& system = SystemOf(0);
  TPartStaff& staff = *system.PartStaff(0);
  const auto texts = StaffGraphics<TTextObject>(staff);
  ASSERT_EQ(texts.size(), 7u);

  TTextObject* ly = OfSymbol(texts, "ly-");
  TTextObject* ric = OfSymbol(texts, "ric");
  ASSERT_TRUE(ly && ric);
  EXPECT_EQ(ly->Hyphen, 1);
  TLayoutRect a, b;
  song_->TextSymbolRect(a, staff.StaffCentre[0], system.BarFormats->BarFormat(0), song_->BarByIndex(0), *ly->Symbol);
  song_->TextSymbolRect(b, staff.StaffCentre[0], system.BarFormats->BarFormat(0), song_->BarByIndex(0), *ric->Symbol);
  ASSERT_LT(a.Right, b.Left);
  EXPECT_EQ(ly->HyphenX, (a.Right + b.Left) / 2);
  EXPECT_EQ(ly->HyphenY, a.Top);
  EXPECT_EQ(ly->HyphenY, ly->Y);

  // The second verse line continues across bars.
  EXPECT_EQ(OfSymbol(texts, "an-")->Hyphen, 1);
  TTextObject* oth = OfSymbol(texts, "oth-");
  EXPECT_EQ(oth->Hyphen, 1);
  EXPECT_GT(oth->HyphenX, oth->X);
  EXPECT_LT(oth->HyphenX, OfSymbol(texts, "er")->X);
  // A lone "-" is a text of its own; a syllable whose next one is in the
  // next system keeps its "-".
  EXPECT_EQ(OfSymbol(texts, "-")->Hyphen, 0);
  EXPECT_EQ(OfSymbol(texts, "sing-")->Hyphen, 0);

  // Drawn: the syllable without its "-", the hyphen on its own.
  test::TWriterCanvas canvas(1.0, 800, 400);
  ly->Draw();
  OfSymbol(texts, "sing-")->Draw();
  std::vector<std::string> drawn;
  for (const auto& t : test::DrawnTexts(canvas)) drawn.push_back(t.Text);
  EXPECT_EQ(drawn, (std::vector<std::string>{"ly", "-", "sing-"}));
}

TEST_F(PageSymbols, FindSameSymbolInBarsWithinTheSystem) {
  Score("part 1 treble Voice\n"
        "bar\n1: C5/1\nsym 1 1 - 3 30 a\nsym 1 1 - 1 30 b\nsym 1 1 - 2 40 other-line\n"
        "bar\n1: C5/1\nsym 1 1 - 1.5 30 c\n"
        "bar\n1: C5/1\n"
        "bar\n1: C5/1\nsym 1 1 - 1 30 d\n" +
        Bars(2));
  TGroupStaff& system = SystemOf(0);
  const int32_t part = PartKey(0);
  barheadtyp* b0 = song_->BarByIndex(0);
  barheadtyp* b1 = song_->BarByIndex(1);
  auto symbol = [&](barheadtyp* bar, const std::string& text) -> TSymbolNode* {
    for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part)))
      if (SymbolText(n->Data.get()) == text) return n;
    return nullptr;
  };
  barheadtyp* bar = nullptr;
  TSymbolNode* found = nullptr;
  int32_t moved = 99;
  ASSERT_TRUE(FindSameSymbolInBars(*song_, system, *symbol(b0, "b"), b0, bar, found, part, moved, true));
  EXPECT_EQ(found, symbol(b0, "a"));
  EXPECT_EQ(bar, b0);
  EXPECT_EQ(moved, 0);
  ASSERT_TRUE(FindSameSymbolInBars(*song_, system, *symbol(b0, "a"), b0, bar, found, part, moved, true));
  EXPECT_EQ(found, symbol(b1, "c"));
  EXPECT_EQ(bar, b1);
  EXPECT_EQ(moved, 1);
  ASSERT_TRUE(FindSameSymbolInBars(*song_, system, *symbol(b1, "c"), b1, bar, found, part, moved, false));
  EXPECT_EQ(found, symbol(b0, "a"));
  EXPECT_EQ(moved, -1);
  // "d" is in the next system; nothing before "b"; out values untouched.
  bar = nullptr;
  found = nullptr;
  moved = 99;
  EXPECT_FALSE(FindSameSymbolInBars(*song_, system, *symbol(b1, "c"), b1, bar, found, part, moved, true));
  EXPECT_FALSE(FindSameSymbolInBars(*song_, system, *symbol(b0, "b"), b0, bar, found, part, moved, false));
  EXPECT_EQ(bar, nullptr);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(moved, 99);
}

TEST_F(PageSymbols, BarLevelSymbolsTakeThePartOffsetOfTheFirstStaff) {
  Score("part 1 treble Flute\npart 2 bass Cello\n"
        "bar\n1: C5/1\n2: C3/1\nsym bar 12 - 2 -40 Allegro\nsym bar 105 =3 3 -30\n" +
        Bars(2, "1: C5/1\n2: C3/1"));
  barheadtyp* b0 = song_->BarByIndex(0);
  TSymbolNode* text = b0->BarSymbols;
  while (text && text->Kind != 12) text = text->Next;
  TSymbolNode* coda = b0->BarSymbols;
  while (coda && coda->Kind != 105) coda = coda->Next;
  ASSERT_TRUE(text && coda && text->PartOffsets && coda->PartOffsets);
  text->PartOffsets->SetOffset(PartKey(0), 5, -7);
  coda->PartOffsets->SetOffset(PartKey(1), -4, 9);
  b0->RehearsalMark = std::make_unique<TRehearsalMark>();
  b0->RehearsalMark->Init(1, 0, "A", "");
  RehearsalMarkSetOffset(*b0->RehearsalMark, PartKey(1), 2, 1);

  struct TView {
    bool score;
    int32_t part;  // the part of the first part staff
    int32_t textDx, textDy, codaDx, codaDy, markDx, markDy;
  };
  for (const TView& v : {TView{true, 0, 5, -7, 0, 0, 0, 0}, TView{false, 1, 0, 0, -4, 9, 2, 1}}) {
    song_->SetViewMode(v.score, v.score ? 0 : PartKey(v.part), false);
    TGroupStaff& system = SystemOf(0);
    TPartStaff& first = *system.PartStaff(0);
    ASSERT_EQ(first.Part->Key, PartKey(v.part));
    const TBarFormatRec& f = system.BarFormats->BarFormat(0);
    const int32_t centre = first.StaffCentre[0];
    const auto texts = SystemGraphics<TTextObject>(system);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].G->SystemLevel, 1);
    EXPECT_EQ(texts[0].G->X, BarBeatToXRounded(f, b0, 2.0) + v.textDx) << v.score;
    EXPECT_EQ(texts[0].G->Y, centre - 40 + v.textDy) << v.score;
    const auto signs = SystemGraphics<TBasicSymbObject>(system);
    ASSERT_EQ(signs.size(), 1u);
    EXPECT_EQ(signs[0].G->X, BarBeatToXRounded(f, b0, 3.0) + v.codaDx) << v.score;
    EXPECT_EQ(signs[0].G->Y, centre - 30 + v.codaDy) << v.score;
    // The rehearsal mark's offset counts three units a step.
    const auto marks = SystemGraphics<TRehearsalmarkObject>(system);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].G->X, f.NotesX + 3 * v.markDx) << v.score;
    EXPECT_EQ(marks[0].G->Y, centre - 3 * v.markDy - 36) << v.score;
  }
}

TEST_F(PageSymbols, BarLinePlaces) {
  // The first bar of a system with two sharps and a meter, and a later bar.
  Score("part 1 treble Flute\nbar 4/4 key 2\n1: D5/1\nsym bar 102 Y 1 0\nsym bar 102 X 1 0\n"
        "bar\n1: D5/1\nsym bar 102 Y 1 0\nsym bar 102 Z 1 0\nsym bar 102 } 1 0\nsym bar 102 X 1 0\n" +
        Bars(1));
  TGroupStaff& system = SystemOf(0);
  const TPartStaff& staff = *system.PartStaff(0);
  const auto lines = SystemGraphics<TBarLineSymb>(system);
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& l : lines) {
    const TBarFormatRec& f = system.BarFormats->BarFormat(l.Bar);
    const uint8_t sub = l.G->Symbol->SubKind;
    const int32_t want = sub == 'Y' ? f.XStart + f.ClefWidth + f.KeyWidth + f.MeterWidth
                         : sub == 'X' ? f.XEnd - 3
                                      : f.XEnd - 5;
    EXPECT_EQ(l.G->X, want) << sub << " in bar " << l.Bar;
    EXPECT_EQ(l.G->Y, staff.StaffTopY(1));
  }
  const TBarFormatRec& f0 = system.BarFormats->BarFormat(0);
  ASSERT_GT(f0.ClefWidth, 0);
  ASSERT_GT(f0.KeyWidth, 0);
  ASSERT_GT(f0.MeterWidth, 0);
}

TEST_F(PageSymbols, EndingsFromAfterTheKeyToTheBarsEnd) {
  Score("part 1 treble Flute\nbar 4/4 key -1\n1: F5/1\nsym bar 25 - -16 -40 1.\nbar\n1: F5/1\nsym bar 26 - -16 -40\n"
        "bar\n1: F5/1\nsym bar 27 - -16 -40\n");
  barheadtyp* b0 = song_->BarByIndex(0);
  b0->BarSymbols->PartOffsets->SetOffset(PartKey(0), 0, -6);
  TGroupStaff& system = SystemOf(0);
  const TPartStaff& staff = *system.PartStaff(0);
  const auto endings = SystemGraphics<THouseObject>(system);
  ASSERT_EQ(endings.size(), 3u);
  for (const auto& e : endings) {
    const TBarFormatRec& f = system.BarFormats->BarFormat(e.Bar);
    EXPECT_EQ(e.G->X, f.XStart + f.ClefWidth + f.KeyWidth);
    EXPECT_EQ(e.G->X2, f.XEnd);
    EXPECT_EQ(e.G->Y, staff.TopY + (e.Bar == 0 ? -6 : 0));
  }
}

TEST_F(PageSymbols, TempoMarkNumbers) {
  struct TCase {
    int32_t subkind;
    double tempo;
    int32_t shown;
  };
  const TCase cases[] = {
      {4, 90, 90},        // quarter
      {4 | 0x20, 90, 60},  // dotted quarter: two thirds
      {2, 90, 45},        // half
      {8, 90, 180},       // eighth
      {2 | 0x20, 80, 27},  // dotted half: a third
  };
  for (const TCase& k : cases) {
    Score("part 1 treble Flute\nbar\n1: C5/1\nsym bar 108 =" + std::to_string(k.subkind) + " 1 -50\n" +
          "sym bar 109 =" + std::to_string(k.subkind) + " 3 -50 8 1b\n" + Bars(2));
    song_->InitialTempo->SetTempo(k.tempo);
    song_->RecalcTiming();
    TGroupStaff& system = SystemOf(0);
    const auto marks = SystemGraphics<TTempomarkingObject>(system);
    ASSERT_EQ(marks.size(), 2u);
    const bool tempoFirst = marks[0].G->Symbol->Kind == 108;
    const TTempomarkingObject& m = *marks[tempoFirst ? 0 : 1].G;
    EXPECT_EQ(m.Symbol->Kind, 108);
    EXPECT_EQ(m.Number, k.shown) << k.subkind;
    EXPECT_EQ(m.NoteValue, k.subkind & 15);
    EXPECT_EQ(m.Dotted, (k.subkind & 0x20) ? 1 : 0);
    EXPECT_EQ(m.Y, system.PartStaff(0)->StaffCentre[0] - 50);
    // Note equals note: no number, the second note from its data.
    const TTempomarkingObject& e = *marks[tempoFirst ? 1 : 0].G;
    EXPECT_EQ(e.Number, 0);
    EXPECT_EQ(e.NoteValue2, 8);
    EXPECT_EQ(e.Dotted2, 1);
  }
}

TEST_F(PageSymbols, TempoInForceAtTheMark) {
  Score("part 1 treble Flute\nbar\n1: C5/1\nsym bar 108 =4 3 -50\n" + Bars(2));
  song_->InitialTempo->SetTempo(100);
  barheadtyp* b0 = song_->BarByIndex(0);
  b0->Events = NewTempoEvent(132, kBeat, 0).release();
  song_->RecalcTiming();
  const auto marks = SystemGraphics<TTempomarkingObject>(SystemOf(0));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].G->Number, 132);
}

TEST_F(PageSymbols, PartSymbolsGuideLabelsAndSimiles) {
  Score("part 1 treble Flute\nbar\n1: C5/1\nsym 1 101 _ 1 0\nsym 1 101 c 2 0\nsym 1 101 x 3 0\n"
        "sym 1 100 =88 4 -20\nsym 1 120 =0 1 30\nsym 1 15 - 1 -30 Am7\n" +
        Bars(2));
  TGroupStaff& system = SystemOf(0);
  TPartStaff& staff = *system.PartStaff(0);
  const auto similes = StaffGraphics<TSimileObject>(staff, 1);
  ASSERT_EQ(similes.size(), 2u);
  for (const auto& m : similes) EXPECT_EQ(m.G->TwoBar, m.G->Symbol->SubKind == '_' ? 1 : 0);
  // Kind 101 with another subkind and kind 100 are basic symbols.
  const auto basics = StaffGraphics<TBasicSymbObject>(staff, 1);
  ASSERT_EQ(basics.size(), 2u);
  const TBasicSymbObject& b = *basics[basics[0].G->Symbol->Kind == 100 ? 0 : 1].G;
  EXPECT_EQ(b.Y, staff.StaffCentre[0] - 20);
  EXPECT_EQ(b.X, BarBeatToXRounded(system.BarFormats->BarFormat(0), song_->BarByIndex(0), 4.0));
  const auto guides = StaffGraphics<TGuiderSymbObject>(staff, 1);
  ASSERT_EQ(guides.size(), 1u);
  EXPECT_EQ(guides[0].G->Y, staff.StaffCentre[0] + 30);
  const auto chords = StaffGraphics<TTextObject>(staff, 1);
  ASSERT_EQ(chords.size(), 1u);
  EXPECT_EQ(chords[0].G->Alignment, 1);
  EXPECT_EQ(chords[0].G->Font, 5);
}

// ---- Digit staves ----

TEST_F(PageSymbols, DigitStaffKeyMarkers) {
  struct TCase {
    int32_t key;
    bool minor;
    const char* text;
    char letter;
    int32_t alteration;
  };
  const TCase cases[] = {
      {0, false, "1=", 'C', 0}, {2, false, "1=", 'D', 0},  {6, false, "1=", 'F', 1},
      {-3, true, "6=", 'C', 0}, {0, true, "6=", 'A', 0},   {-2, false, "1=", 'B', -1},
      {3, true, "6=", 'F', 1},
  };
  for (const TCase& k : cases) {
    Score("part 1 numbered Erhu\nbar 3/4 key " + std::to_string(k.key) + "\n1: C5/2.\n" + Bars(2, "1: C5/2."));
    if (k.minor) song_->BarByIndex(0)->Keys->SetMinor(PartKey(0), true);
    TGroupStaff& system = SystemOf(0);
    TPartStaff& staff = *system.PartStaff(0);
    const auto markers = StaffGraphics<TAsianKeyMeter>(staff);
    ASSERT_EQ(markers.size(), 1u) << k.key;  // later bars keep key and meter
    const TAsianKeyMeter& m = *markers[0].G;
    EXPECT_EQ(m.KeyShown, 1);
    EXPECT_EQ(m.KeyText, k.text) << k.key;
    EXPECT_EQ(m.KeyLetter, k.letter) << k.key;
    EXPECT_EQ(m.KeyAccidental, k.alteration) << k.key;
    const auto [w, h] = TextExtent(*GlobalFontList->FontInfo(9).Font, k.text);
    EXPECT_EQ(m.AccidentalX, w);
    EXPECT_EQ(m.LetterX, w + (k.alteration ? 6 : 0));
    EXPECT_EQ(m.HalfHeight, h / 2);
    EXPECT_EQ(m.X, system.BarFormats->BarFormat(0).XStart);
    // The meter joins the key marker, 16 units after its text.
    EXPECT_EQ(m.MeterShown, 1);
    EXPECT_EQ(m.Numerator, 3);
    EXPECT_EQ(m.Denominator, 4);
    EXPECT_EQ(m.NumeratorX, m.LetterX + 16);
    EXPECT_EQ(m.DenominatorX, m.LetterX + 16);
  }
}

TEST_F(PageSymbols, DigitStaffMeterAloneAndOnLaterStaves) {
  Score("part 1 numbered Erhu\npart 2 numbered Pipa\nbar 4/4\n1: C5/1\n2: C5/1\n"
        "bar 12/8\n1: C5/1.\n2: C5/1.\nbar 4/4 key 1\n1: C5/1\n2: C5/1\n");
  song_->Parts->PartAt(1)->NumberForceKey = 1;
  TGroupStaff& system = SystemOf(0);
  for (int32_t s : {0, 1}) {
    const auto markers = StaffGraphics<TAsianKeyMeter>(*system.PartStaff(s));
    // Bar 1: key and meter; bar 2: the meter alone; bar 3: key and meter.
    ASSERT_EQ(markers.size(), 3u) << s;
    EXPECT_EQ(markers[0].G->KeyShown, 1);
    const TAsianKeyMeter& meter = *markers[1].G;
    EXPECT_EQ(markers[1].Bar, 1);
    EXPECT_EQ(meter.KeyShown, 0);
    EXPECT_EQ(meter.MeterShown, 1);
    EXPECT_EQ(meter.NumeratorX, 16);
    EXPECT_EQ(meter.DenominatorX, 20);  // one digit under two
    EXPECT_EQ(meter.HalfHeight, TextExtent(*GlobalFontList->FontInfo(6).Font, "0").second / 2);
    EXPECT_EQ(markers[2].G->KeyLetter, 'G');
  }
  // Without the part's flag a staff below the first shows none.
  song_->Parts->PartAt(1)->NumberForceKey = 0;
  EXPECT_TRUE(StaffGraphics<TAsianKeyMeter>(*SystemOf(0).PartStaff(1)).empty());
}

// ---- A whole page ----

TEST_F(PageSymbols, PageWithEverySymbolKind) {
  std::string text =
      "title Symbols\npart 1 treble Voice\npart 2 grand Piano\n"
      "bar 4/4 key -2\n1: Bb4/4 C5/4 D5/4 Eb5/4\n2: Bb4+D5/1\n2s2: Bb2/1\n"
      "sym 1 1 - 1 40 Sing-\nsym 1 1 - 2 40 ing\nsym 1 1 - 3 40 a-\nsym 1 1 - 4 40 long-\n"
      "sym 1 2 - 1 -40 dolce\nsym bar 108 =4 1 -60\nsym bar 102 Y 1 0\n"
      "sym 2 42 - 1 30 " + std::to_string(2 * kBar) + " 0 6 0\n"
      "sym 1 41 - 1 -16 " + std::to_string(3 * kBar) + " 0 -12 -12 0\n"
      "sym 2 43 - 3 -40 2b -40 " + std::to_string(5 * kBar) + " 0\n"
      "sym bar 25 - -16 -50 1.\n";
  for (int32_t b = 1; b < 9; ++b) {
    text += "bar\n1: F5/2 Eb5/2\n2: D5/2 C5/2\n2s2: Bb2/1\nsym 1 1 - 1 40 " + std::string(b % 2 ? "la-" : "lo") +
            "\nsym 1 1 - 3 40 " + (b % 3 ? "ri-" : "ra") + "\n";
    if (b == 1) text += "sym bar 26 - -16 -50\n";
    if (b == 2) text += "sym bar 27 - -16 -50\nsym bar 102 } 1 0\nsym 2 42 - 1 30 " + std::to_string(kBar) + " 0 6 1\n";
    if (b == 4) text += "sym bar 109 =4 1 -60 2 0b\nsym bar 105 =61 3 -45\nsym 2 44 - 1 20 " + std::to_string(kBar) + " 2 0b\n";
    if (b == 8) text += "sym bar 102 Z 1 0\n";
  }
  Score(text);
  song_->BarByIndex(3)->RehearsalMark = std::make_unique<TRehearsalMark>();
  song_->BarByIndex(3)->RehearsalMark->Init(1, 1, "B", "Trio");
  const auto pages = RenderPagesToImages(*song_, 0, -1, 100);
  ASSERT_FALSE(pages.empty());
  int64_t ink = 0;
  for (int y = 0; y < pages[0].height(); ++y)
    for (int x = 0; x < pages[0].width(); ++x) ink += qGray(pages[0].pixel(x, y)) < 128;
  EXPECT_GT(ink, 2000);
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    const std::filesystem::path out = std::filesystem::path(dir) / "notation";
    std::filesystem::create_directories(out);
    const auto hi = RenderPagesToImages(*song_, 0, -1, 300);
    ASSERT_FALSE(hi.empty());
    EXPECT_TRUE(hi[0].save(QString::fromStdString((out / "page-symbols.png").string())));
  }
}

}  // namespace
}  // namespace quor
