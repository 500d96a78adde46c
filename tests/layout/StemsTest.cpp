// Stems and beams of real songs laid out by the staff formatter: which notes
// are beamed, stem directions and lengths, the beam line against the song's
// beam settings, beam levels and hooks, chord seconds on normal and
// tablature staves, and the tie records.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "LayoutFixture.h"
#include "ScoreBuilder.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

// A song from text laid out on its first page.
struct TLaidOut {
  std::unique_ptr<Museq_C2> Song;

  void Layout() { Song->LayoutPage(0, 0, 0); }
  TPartStaff& Staff(int32_t part = 0) const { return *Song->PageDescr.System(0)->PartStaff(part); }
  int32_t Centre(int32_t staff = 1) const { return Staff().StaffCentre[static_cast<size_t>(staff - 1)]; }
  // The voice objects of a displayed bar in the order made.
  std::vector<TSuperObject*> Voices(int32_t bar = 0, int32_t chain = 1, int32_t part = 0) const {
    std::vector<TSuperObject*> out;
    for (TMusGraphic* g = Staff(part).BarGraphics.at(static_cast<size_t>(bar))[static_cast<size_t>(chain - 1)].First;
         g; g = g->Next)
      if (auto* v = dynamic_cast<TSuperObject*>(g)) out.push_back(v);
    std::reverse(out.begin(), out.end());
    return out;
  }
  TSuperObject& Voice(int32_t n = 0, int32_t bar = 0) const {
    const auto v = Voices(bar);
    if (static_cast<size_t>(n) >= v.size()) throw std::out_of_range("no such voice object");
    return *v[static_cast<size_t>(n)];
  }
  // The song's notes of the first part in a bar, in time order.
  std::vector<TNoteRec*> Notes(int32_t bar = 0) const {
    std::vector<TNoteRec*> out;
    for (TNoteRec* n : ListOf(PartFirstNote(Song->BarByIndex(bar), Song->Parts->PartAt(0)->Key))) out.push_back(n);
    return out;
  }
};

TLaidOut LaidOut(const std::string& text, void (*tweak)(TLaidOut&) = nullptr) {
  SetDefaultPageGeometry();
  TLaidOut s;
  s.Song = test::SongFromText<Museq_C2>(text);
  *s.Song->Fonts = test::DefaultFontTable();
  s.Song->SetViewMode(true, 0, false);
  if (tweak) tweak(s);
  s.Layout();
  return s;
}

class Stems : public test::LayoutTest {};

TEST(StemEndSnap, EndsOnTheStaffGrid) {
  const int32_t c = 100;
  struct TCase {
    int32_t y, direction, value, expected;
  };
  const TCase cases[] = {
      // Up stems ending above the centre: on a line, in a space.
      {82, 1, 8, 82},   {82, 1, 16, 82},  {82, 1, 32, 76},  {82, 1, 64, 71},
      {85, 1, 8, 86},   {85, 1, 16, 87},  {85, 1, 32, 82},  {85, 1, 64, 77},
      // Down stems ending below it.
      {118, -1, 8, 118}, {118, -1, 16, 118}, {118, -1, 32, 124}, {118, -1, 64, 129},
      {115, -1, 8, 114}, {115, -1, 16, 113}, {115, -1, 32, 118}, {115, -1, 64, 123},
      // Beyond the centre: back to it, short values through their beams.
      {106, 1, 8, 100},  {103, 1, 16, 100}, {112, 1, 32, 94},   {109, 1, 64, 89},
      {94, -1, 8, 100},  {97, -1, 16, 100}, {88, -1, 32, 106},  {91, -1, 64, 111},
  };
  for (const TCase& k : cases)
    EXPECT_EQ(StemEndSnap(k.y, c, k.direction, k.value), k.expected)
        << "y " << k.y << " direction " << k.direction << " value " << k.value;
}

TEST_F(Stems, EighthsAreBeamedInsideTheirBeatGroup) {
  struct TCase {
    const char* notes;
    size_t groups;
  };
  // 6/8 in two groups of three eighths.
  for (const TCase& k : {TCase{"s/4 C5/8 D5/8 s/4", 2}, TCase{"C5/8 D5/8 s/8 s/4.", 1}}) {
    TLaidOut s = LaidOut(std::string("part 1 treble P\nbar 6/8\n1: ") + k.notes);
    const TSuperObject& v = s.Voice();
    ASSERT_EQ(v.StemGroups.size(), k.groups) << k.notes;
    size_t beams = 0;
    for (const auto& g : v.StemGroups) beams += g->Beams.size();
    EXPECT_EQ(beams, k.groups == 1 ? 1u : 0u) << k.notes;
    for (const auto& g : v.StemGroups)
      for (const auto& u : g->Units) EXPECT_NE(u->StemStartY, u->StemEndY) << k.notes;
  }
}

TEST_F(Stems, FlatBeams) {
  struct TCase {
    const char* beams;
    const char* notes;
    bool flat;
  };
  const TCase cases[] = {
      {"0 10 0 0", "C6/8 E6/8", false},              // a third rises
      {"0 10 1 0", "C6/8 D6/8", true},               // one step within a threshold of 1
      {"0 10 1 0", "C6/8 E6/8", false},              // two steps beyond it
      {"0 10 0 0", "C6/16 E6/16 C6/16 G6/16", true},  // the top note C6 repeats
      {"0.5 10 0 0", "C6/8 E6/8", true},             // below the smallest slope
  };
  for (const TCase& k : cases) {
    TLaidOut s = LaidOut(std::string("beams ") + k.beams + "\npart 1 treble P\nbar\n1: " + k.notes);
    const TStemGroup& g = *s.Voice().StemGroups.front();
    ASSERT_GE(g.Units.size(), 2u) << k.notes;
    EXPECT_EQ(g.Y1 == g.Y2, k.flat) << k.beams << " / " << k.notes;
    EXPECT_EQ(g.Slope == 0, k.flat) << k.beams << " / " << k.notes;
  }
}

TEST_F(Stems, SteepBeamLengthensTheShorterStem) {
  // A6 over C6 (middle C is C5): stems down, the A5 end lies higher and is the shorter one.
  const auto free = LaidOut("beams 0 10 0 0\npart 1 treble P\nbar\n1: C6/8 A6/8");
  const auto limited = LaidOut("beams 0 0.2 0 0\npart 1 treble P\nbar\n1: C6/8 A6/8");
  const TStemGroup& a = *free.Voice().StemGroups.front();
  const TStemGroup& b = *limited.Voice().StemGroups.front();
  ASSERT_EQ(a.Direction, -1);
  ASSERT_GT(std::abs(a.Slope), 0.2);
  EXPECT_EQ(b.Y1, a.Y1);  // the longer stem stays
  EXPECT_GT(b.Y2, a.Y2);
  EXPECT_LE(std::abs(b.Slope), 0.2);
  EXPECT_NE(b.Slope, 0);
  // The stems still reach the beam.
  EXPECT_EQ(b.Units.back()->StemEndY, b.Y2);
}

TEST_F(Stems, SlopeLimitThatCannotBeMetLeavesTheBeamFlat) {
  for (double limit : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    TLaidOut s = LaidOut("part 1 treble P\nbar\n1: C6/16 A6/16 F5/16 D7/16");
    s.Song->Attributes->MaxBeamAngle = limit;
    s.Song->Attributes->MinBeamAngle = limit;
    s.Song->InvalidateLayout(0);
    s.Layout();
    const TStemGroup& g = *s.Voice().StemGroups.front();
    ASSERT_EQ(g.Units.size(), 4u);
    EXPECT_TRUE(std::isfinite(g.Slope)) << limit;
    if (!std::isnan(limit)) {
      EXPECT_EQ(g.Y1, g.Y2) << limit;
      EXPECT_EQ(g.Slope, 0) << limit;
    }
    for (const auto& u : g.Units) EXPECT_NE(u->StemStartY, u->StemEndY) << limit;
  }
}

TEST_F(Stems, UnbeamedStemReachesTheMiddleLineWithOneVoice) {
  struct TCase {
    const char* text;
    int32_t adjust;
    int32_t endBelowCentre;
  };
  const TCase cases[] = {
      {"1: G4/4", 0, 0},                    // 21 units would stop 6 short of the middle line
      {"1: G4/4", 2, -6},                   // lengthened from there
      {"1: G4/4", -2, 6},                   // shortened from there
      {"1/1: G4/4\n1/2: s/4 C7/4", 0, 6},  // two voice objects: its own length
  };
  for (const TCase& k : cases) {
    TLaidOut s = LaidOut(std::string("part 1 treble P\nbar\n") + k.text);
    if (k.adjust) {
      SetNoteStemAdjust(*s.Notes().front(), k.adjust);
      s.Song->InvalidateLayout(0);
      s.Layout();
    }
    const TNotesUnit* found = nullptr;
    for (TSuperObject* v : s.Voices())
      if (v->StemGroups.front()->Units.front()->First().Note->Pitch == 55) found = v->StemGroups.front()->Units.front().get();
    ASSERT_NE(found, nullptr) << k.text;
    const TNotesUnit& u = *found;
    EXPECT_EQ(u.Direction, 1) << k.text;
    EXPECT_EQ(u.StemEndY - s.Centre(), k.endBelowCentre) << k.text << " adjust " << k.adjust;
    EXPECT_EQ(u.StemStartY, u.Last().Y);
    EXPECT_EQ(u.StemX, u.Last().X + 3);
  }
}

TEST_F(Stems, NoteAboveAnUpBeamGetsADownStemThroughTheBeams) {
  struct TCase {
    const char* value;
    int32_t longer;
  };
  for (const TCase& k : {TCase{"8", 0}, TCase{"16", 5}, TCase{"32", 10}}) {
    // Voice 1 stems up; the G5 ends make a flat beam below the C7 (the
    // song's clearance lets the beam pass through notes).
    const std::string v = k.value;
    TLaidOut s = LaidOut("beams 0 10 0 -30\npart 1 treble P\nbar 6/8\n1/1: G5/" + v + " C7/" + v + " G5/" + v);
    const TStemGroup& g = *s.Voice().StemGroups.front();
    ASSERT_EQ(g.Units.size(), 3u) << v;
    ASSERT_EQ(g.Direction, 1);
    ASSERT_EQ(g.Y1, g.Y2);
    const TNotesUnit& high = *g.Units[1];
    EXPECT_EQ(high.Direction, -1) << v;
    EXPECT_EQ(high.StemX, high.First().X - 3);
    EXPECT_EQ(high.StemStartY, high.First().Y);
    EXPECT_EQ(high.StemEndY, g.Y1 + k.longer) << v;
    EXPECT_EQ(g.Units[0]->Direction, 1);
    EXPECT_EQ(g.Units[0]->StemEndY, g.Y1);
  }
}

// Beam records as (level, first unit, last unit); a hook has one unit and
// its direction.
using TBeamShape = std::tuple<int32_t, int32_t, int32_t, int32_t>;
std::vector<TBeamShape> ShapeOf(const TStemGroup& g) {
  auto index = [&](const TNotesUnit* u) {
    for (size_t i = 0; i < g.Units.size(); ++i)
      if (g.Units[i].get() == u) return static_cast<int32_t>(i);
    return -1;
  };
  std::vector<TBeamShape> out;
  for (const TBeamRec& b : g.Beams) {
    int32_t hook = 0;
    if (b.Unit1 == b.Unit2) hook = b.X1 < b.Unit1->StemX ? -1 : 1;
    out.emplace_back(b.Level, index(b.Unit1), index(b.Unit2), hook);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Stems, BeamLevelsAndHooks) {
  struct TCase {
    const char* notes;
    int32_t breakAt;  // a unit whose note breaks the secondary beams (-1 none)
    std::vector<TBeamShape> beams;
  };
  const TCase cases[] = {
      {"C5/16 D5/16 E5/16 F5/16", -1, {{0, 0, 3, 0}, {1, 0, 3, 0}}},
      {"C5/16 D5/16 E5/16 F5/16", 2, {{0, 0, 3, 0}, {1, 0, 1, 0}, {1, 2, 3, 0}}},
      {"C5/8 D5/16 E5/16", -1, {{0, 0, 2, 0}, {1, 1, 2, 0}}},
      // The sixteenth's hook points at the dotted note, on either side.
      {"C5/8. D5/16", -1, {{0, 0, 1, 0}, {1, 1, 1, -1}}},
      {"C5/16 D5/8.", -1, {{0, 0, 1, 0}, {1, 0, 0, 1}}},
      {"C5/16 D5/8 E5/16", -1, {{0, 0, 2, 0}, {1, 0, 0, 1}, {1, 2, 2, -1}}},
      {"C5/32 D5/32 E5/16 F5/8", -1, {{0, 0, 3, 0}, {1, 0, 2, 0}, {2, 0, 1, 0}}},
      {"C5/8 D5/32 E5/16.", -1, {{0, 0, 2, 0}, {1, 1, 2, 0}, {2, 1, 1, 1}}},
  };
  for (const TCase& k : cases) {
    TLaidOut s = LaidOut(std::string("part 1 treble P\nbar\n1: ") + k.notes);
    if (k.breakAt >= 0) {
      SetNoteBeamBreakLevel(*s.Notes()[static_cast<size_t>(k.breakAt)], 16);
      s.Song->InvalidateLayout(0);
      s.Layout();
    }
    const TSuperObject& v = s.Voice();
    ASSERT_EQ(v.StemGroups.size(), 1u) << k.notes;
    EXPECT_EQ(ShapeOf(*v.StemGroups.front()), k.beams) << k.notes;
    // Deeper beams lie 5 units apart towards the notes.
    const TStemGroup& g = *v.StemGroups.front();
    for (const TBeamRec& b : g.Beams)
      EXPECT_EQ(b.Y1, LinearAt(g.X1, g.Y1, b.X1, g.Slope) + 5 * b.Level * g.Direction) << k.notes;
  }
}

TEST_F(Stems, HookTurnsTowardsTheCoarserGridPosition) {
  struct TCase {
    const char* text;
    int32_t hook;  // of the sixteenth in the middle
  };
  const TCase cases[] = {
      // After a dotted eighth the sixteenth ends on the beat: its hook turns left.
      {"bar 6/8\n1: C5/8. D5/16 E5/8 s/4.", -1},
      // After an eighth it starts on the beat: its hook stays right.
      {"bar 6/8\n1: C5/8 D5/16 E5/8. s/4.", 1},
      // Quarters of a 4/4 bar in sixteenths: the same from a dotted sixteenth.
      {"bar\n1: C5/16. D5/32 E5/16 F5/16 s/4 s/2", -1},
  };
  for (const TCase& k : cases) {
    TLaidOut s = LaidOut(std::string("part 1 treble P\n") + k.text);
    const TSuperObject& v = s.Voice();
    ASSERT_FALSE(v.StemGroups.empty()) << k.text;
    const TStemGroup& g = *v.StemGroups.front();
    ASSERT_GE(g.Units.size(), 3u) << k.text;
    int32_t hooks = 0;
    for (const auto& [level, first, last, hook] : ShapeOf(g))
      if (first == 1 && last == 1) {
        ++hooks;
        EXPECT_EQ(hook, k.hook) << k.text << " level " << level;
      }
    EXPECT_GE(hooks, 1) << k.text;
  }
}

TEST_F(Stems, TablatureStemsStartBeyondTheNumbers) {
  TLaidOut s = LaidOut("part 1 tab G\nbar\n1/1: A4+E5/4 A4/8 E5/8");
  const TSuperObject& v = s.Voice();
  ASSERT_EQ(v.StemGroups.size(), 2u);
  const TNotesUnit& single = *v.StemGroups[0]->Units.front();
  EXPECT_EQ(single.Direction, 1);
  EXPECT_EQ(single.StemStartY, single.First().Y - 8);
  EXPECT_EQ(single.StemX, single.Last().X);  // no head offset on tablature
  for (const auto& u : v.StemGroups[1]->Units) EXPECT_EQ(u->StemStartY, u->First().Y - 8);
}

TEST_F(Stems, DrumStemsFollowTheDrumMap) {
  // The bass drum hangs below the middle line and the hi-hat stands above
  // it; the map points their stems down and up.
  TLaidOut s = LaidOut("part 1 drum D\nbar\n1: n36/4 n42/4 n36/8 n36/8 n42/8 n42/8", [](TLaidOut& t) {
    test::FillDrumMap(*t.Song->DrumInfo->Item(t.Song->Parts->PartAt(0)->DrumSet));
  });
  int32_t groups = 0;
  for (TSuperObject* v : s.Voices())
    for (const auto& g : v->StemGroups) {
      ++groups;
      EXPECT_EQ(g->Direction, g->Units.front()->First().Note->Pitch == 36 ? -1 : 1);
    }
  EXPECT_EQ(groups, 4);
}

TEST_F(Stems, ChordSecondsMoveOneHead) {
  // One voice: A6+B5 stems down, the lower head moves left; F5+G4 stems up,
  // the upper head moves right; a third stays.
  TLaidOut s = LaidOut("part 1 treble P\nbar\n1: A6+B6/4 F5+G5/4 F5+A5/4 C6+D6+E6/4");
  const TSuperObject& v = s.Voice();
  ASSERT_EQ(v.StemGroups.size(), 4u);
  auto dx = [&](size_t group, size_t note) {
    const TNotesUnit& u = *v.StemGroups[group]->Units.front();
    return u.GraphNote(static_cast<int32_t>(note))->X - u.Last().X;
  };
  const TNotesUnit& down = *v.StemGroups[0]->Units.front();
  EXPECT_EQ(down.Direction, -1);
  EXPECT_EQ(down.Last().X, down.First().X - 6);
  const TNotesUnit& up = *v.StemGroups[1]->Units.front();
  EXPECT_EQ(up.Direction, 1);
  EXPECT_EQ(up.First().X, up.Last().X + 6);
  EXPECT_EQ(dx(2, 0), 0);
  // A cluster of three stemmed down: E5 stays, D5 moves left, C5 stays.
  const TNotesUnit& cluster = *v.StemGroups[3]->Units.front();
  ASSERT_EQ(cluster.Direction, -1);
  EXPECT_EQ(cluster.GraphNote(1)->X, cluster.First().X - 6);
  EXPECT_EQ(cluster.Last().X, cluster.First().X);
}

TEST_F(Stems, TablatureSecondMovesToTheNextString) {
  struct TCase {
    const char* chord;
    int upper, lower;  // strings after layout
  };
  const TCase cases[] = {
      {"C5+B4/4", 4, 5},   // both sound on string 4: the lower one goes to string 5
      {"F4+E4/4", 5, 5},   // both on the last string: the lower keeps its own
  };
  for (const TCase& k : cases) {
    TLaidOut s = LaidOut(std::string("part 1 tab G\nbar\n1: ") + k.chord);
    const auto notes = s.Notes();
    ASSERT_EQ(notes.size(), 2u);
    const TNoteRec* upper = notes[0]->Pitch > notes[1]->Pitch ? notes[0] : notes[1];
    const TNoteRec* lower = upper == notes[0] ? notes[1] : notes[0];
    EXPECT_EQ(NoteTabString(*upper), k.upper) << k.chord;
    EXPECT_EQ(NoteTabString(*lower), k.lower) << k.chord;
    const TNotesUnit& u = *s.Voice().StemGroups.front()->Units.front();
    EXPECT_EQ(u.Last().Y - u.First().Y, 8 * (k.lower - k.upper)) << k.chord;
  }
}

TEST_F(Stems, TieDirections) {
  struct TCase {
    const char* text;
    std::vector<int32_t> directions;  // of the first bar's ties, in order
  };
  const TCase cases[] = {
      {"1: C6/2~ C6/2", {1}},              // stem down: the tie bends up
      {"1: F5/2~ F5/2", {-1}},             // stem up: down
      {"1: C6+E6/2~ C6+E6/2", {1, -1}},    // a chord: the top one up, the others down
      {"1/1: C6/2~ C6/2\n1/2: A5/1", {1}},  // two voice objects: the voice's direction
      {"1/2: C6/2~ C6/2\n1/1: A5/1", {-1}},
  };
  for (const TCase& k : cases) {
    TLaidOut s = LaidOut(std::string("part 1 treble P\nbar\n") + k.text);
    std::vector<int32_t> got;
    for (TSuperObject* v : s.Voices())
      for (const auto& g : v->StemGroups)
        for (const TTieRec& t : g->Ties) {
          EXPECT_EQ(t.Continues, 1);
          got.push_back(t.Direction);
        }
    EXPECT_EQ(got, k.directions) << k.text;
  }
}

TEST_F(Stems, TieArrivingAtTheFirstBarOfASystem) {
  // Three bars a system: ties into bar 1 and into bar 3, the first of the
  // second system.
  TLaidOut s = LaidOut("part 1 treble P\nbar\n1: s/2 C6/2~\nbar\n1: C6/2 E6/2~\nbar\n1: E6/1~\nbar\n1: E6/2 s/2");
  ASSERT_GE(s.Song->PageDescr.Count(), 2);
  auto tiesOf = [&](int32_t system, int32_t bar) {
    std::vector<int32_t> kinds;
    TPartStaff& staff = *s.Song->PageDescr.System(system)->PartStaff(0);
    for (TMusGraphic* g = staff.BarGraphics.at(static_cast<size_t>(bar))[0].First; g; g = g->Next)
      if (auto* v = dynamic_cast<TSuperObject*>(g))
        for (const auto& group : v->StemGroups)
          for (const TTieRec& t : group->Ties) kinds.push_back(t.Continues);
    return kinds;
  };
  EXPECT_EQ(tiesOf(0, 0), (std::vector<int32_t>{1}));
  EXPECT_EQ(tiesOf(0, 1), (std::vector<int32_t>{1}));  // the arriving tie is drawn from bar 0
  EXPECT_EQ(tiesOf(0, 2), (std::vector<int32_t>{1}));
  EXPECT_EQ(tiesOf(1, 0), (std::vector<int32_t>{0}));
}

TEST_F(Stems, UnitsAtOneXMakeAFlatBeam) {
  // Damaged eighths that start past the bar's end all stand at its end.
  TLaidOut s = LaidOut("beams 0 0.3 0 3\npart 1 treble P\nbar\n1: s/1", [](TLaidOut& t) {
    const int32_t key = t.Song->Parts->PartAt(0)->Key;
    for (uint8_t i = 0; i < 3; ++i) {
      TNoteRec* n = test::AddNote(t.Song->BarByIndex(0), key, static_cast<uint8_t>(9 + i), 1, 8,
                                  static_cast<uint8_t>(60 + 5 * i));
      n->NoteValue = 16;
    }
  });
  bool found = false;
  for (const auto& g : s.Voice().StemGroups) {
    if (g->Units.size() < 2 || g->Units.front()->First().X != g->Units.back()->First().X) continue;
    found = true;
    EXPECT_EQ(g->Slope, 0);
    EXPECT_EQ(g->Y1, g->Y2);
  }
  EXPECT_TRUE(found);
}

// Pages of beamed music at 300 dpi for a person to look at.
TEST_F(Stems, Pages) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) GTEST_SKIP() << "QUOR_TEST_ARTIFACTS not set";
  const std::filesystem::path out = std::filesystem::path(dir) / "stems";
  std::filesystem::create_directories(out);
  struct TPage {
    const char* name;
    std::string text;
  };
  const std::string head = "beams 0.05 0.5 1 9\npart 1 treble Melody\n";
  const TPage pages[] = {
      {"beamed-4-4", head + "bar 4/4\n1: C6/8 D6/8 E6/16 F6/16 G6/16 A6/16 B6/8. A6/16 G6/8 E6/8\n"
                            "bar\n1: F6/16 E6/16 D6/16 C6/16 B5/8 G5/8 C6/32 D6/32 E6/16 F6/8 G6/4\n"
                            "bar\n1: E6/8 C7/8 A5/8 F6/8 D6/16 D6/16 D6/16 D6/16 C6/4\n"},
      {"beamed-6-8", head + "bar 6/8\n1: C6/8 D6/8 E6/8 F6/8. G6/16 A6/8\n"
                            "bar\n1: G6/16 F6/16 E6/16 D6/16 C6/16 B5/16 C6/4.\n"
                            "bar\n1: A5/8 C6/8 E6/8 A6/4 s/8\n"},
      {"beamed-7-8", head + "bar 7/8\n1: C6/8 D6/8 E6/8 F6/8 G6/8 A6/8 B6/8\n"
                            "bar\n1: C7/16 B6/16 A6/8 G6/16 F6/16 E6/8 D6/8 C6/8 B5/8\n"
                            "bar\n1: C6/4 E6/4 G6/8 E6/8 C6/8\n"},
      {"triplets", head + "bar\n1: C6/8t3 D6/8t3 E6/8t3 F6/4 G6/16t5 A6/16t5 B6/16t5 C7/16t5 D7/16t5 C7/4\n"
                          "bar\n1: E6/4t3 D6/4t3 C6/4t3 B5/8t3 A5/8t3 G5/8t3 C6/4\n"},
      {"chords-accidentals", head + "bar key 2\n1: C6+E6+G#6/4 D#6+F6/8 Eb6+G6/8 B5+D6+F#6/4 Bb5+Db6/4\n"
                                    "bar\n1: A5+B5/4 F5+G5/4 C#6+D6+E6/2\n"},
      {"grace-notes", head + "bar\n1: D6/16!grace C6/4 E6/16!grace F6/16!grace G6/4 A6/4 B6/32!grace C7/4\n"},
      {"two-voices-rests", head + "bar\n1/1: G6/8 A6/8 B6/4 s/4 C7/4\n1/2: C6/2 s/4 A5/4\n"
                                  "bar\n1/1: E6/2 D6/4 s/4\n1/2: s/4 G5/8 A5/8 B5/2\n"},
  };
  for (const TPage& p : pages) {
    auto song = test::SongFromText<Museq_C2>(p.text);
    *song->Fonts = test::DefaultFontTable();
    // 7/8 beamed 2 + 2 + 3.
    for (barheadtyp* b = song->Head; b; b = b->Next)
      if (b->Numerator == 7 && b->Denominator == 8) {
        b->BeatGroups.fill(0);
        b->BeatGroups[0] = b->BeatGroups[1] = 2;
        b->BeatGroups[2] = 3;
      }
    song->SetViewMode(true, 0, false);
    const auto images = RenderPagesToImages(*song, 0, -1, 300);
    ASSERT_FALSE(images.empty()) << p.name;
    EXPECT_TRUE(images[0].save(QString::fromStdString((out / (std::string(p.name) + ".png")).string()))) << p.name;
  }
}

TEST(PruneTuplets, DropsTheRecordsNotKept) {
  TSuperObject v(nullptr, 0, 4, 1, nullptr);
  AddTupletRecord(v, 0, 12, 0, 0, false, false).Keep = 1;
  AddTupletRecord(v, 3, 12, 1, 1, false, false);
  AddTupletRecord(v, 6, 12, 2, 2, true, false).Keep = 1;
  v.PruneTuplets();
  ASSERT_EQ(v.Tuplets.size(), 2u);
  EXPECT_EQ(v.Tuplets[0]->Start, 0);
  EXPECT_EQ(v.Tuplets[1]->Start, 6);
}

}  // namespace
}  // namespace quor
