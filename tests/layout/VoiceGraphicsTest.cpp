// Voices built by hand and drawn on a writer with a draw log: heads by
// group and value, dots, digit dashes, tablature circles, drum heads,
// graces, tremolo strokes, cue size and audio clips.
#include <algorithm>
#include <memory>
#include <vector>

#include "LayoutFixture.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"

namespace quor {
namespace {

using test::TWriterCanvas;

// A system of one displayed 4/4 bar (beats every 40 units from x 100) with
// one part staff of the given kind, centre 60 (staff 2: 120).
struct TVoiceBench {
  // The bench owns the song part, the bar and the notes, while staves, voices and heads refer to
  // them by raw pointer. It must therefore outlive the voices made from it, which the tests ensure
  // by declaring the bench first.
  TSinglePartData Part{1};
  TGroupStaff System;
  // Borrowed: System takes over the staff, and this pointer only lets a test reach it later.
  TPartStaff* Staff = nullptr;
  barheadtyp Bar;
  // Held through unique_ptr so that the address of a note survives growth of the vector; heads and
  // ties keep plain pointers to it.
  std::vector<std::unique_ptr<TNoteRec>> Notes;

  explicit TVoiceBench(uint8_t kind, int32_t displayed = 1) {
    Bar.Numerator = Bar.Denominator = 4;
    // Each displayed bar stands for a single song bar.
    std::vector<int32_t> counts(static_cast<size_t>(displayed), 1);
    System.BarFormats->SetBarCounts(counts);
    for (int32_t d = 0; d < displayed; ++d) {
      TBarFormatRec& f = System.BarFormats->BarFormat(d);
      // Displayed bar 0 runs from 90 to 260 with its four beats at 100, 140, 180 and 220; bar 1
      // starts at 260 with its first beat at 270.
      f.XStart = 90 + 170 * d;
      for (int32_t b = 0; b < kBarFormatBeats; ++b) {
        f.Beats[static_cast<size_t>(b)] = {f.XStart + 10 + 40 * b, 20, f.XStart + 30 + 40 * b, 20};
      }
      f.XEnd = f.XStart + 170;
    }
    auto staff = std::make_unique<TPartStaff>();
    staff->Kind = kind;
    staff->Part = &Part;
    staff->StaffCentre = {60, 120};
    staff->DigitHeight = 12;
    staff->FretTextHeight = 10;
    Staff = System.AddPartStaff(std::move(staff));
  }
  // The written value and the stored length are independent: Note(66, 2) is a half by value but
  // still lasts 1/4 from the default arguments. Tests that depend on duration must pass start,
  // length and denominator themselves.
  TNoteRec* Note(uint8_t pitch, uint8_t value, uint8_t start = 0, uint8_t len = 1, uint8_t den = 4) {
    Notes.push_back(std::make_unique<TNoteRec>());
    TNoteRec* n = Notes.back().get();
    n->Pitch = pitch;
    n->NoteValue = value;
    n->StartNum = start;
    n->LenNum = len;
    n->Den = den;
    return n;
  }
  std::unique_ptr<TSuperObject> Voice() { return std::make_unique<TSuperObject>(&Bar, 0, 4, 1, Staff); }
};

struct THead {
  int32_t X, Y;
  TNoteRec* Note;
};

// Heads keep the order of the list, so u.Notes[0] is the first one given. Neighbour, Digit and
// NoteBar are left at their defaults, and a test that needs them sets them through the returned
// reference, which stays valid when further units are added because the group holds units by
// pointer.
TNotesUnit& AddUnit(TStemGroup& g, std::initializer_list<THead> heads, int32_t direction, int32_t stemX,
                    int32_t stemStart, int32_t stemEnd) {
  auto u = std::make_unique<TNotesUnit>();
  for (const THead& h : heads) {
    auto n = std::make_unique<TGraphNote>();
    n->X = h.X;
    n->Y = h.Y;
    n->Note = h.Note;
    u->Notes.push_back(std::move(n));
  }
  u->Direction = direction;
  u->StemX = stemX;
  u->StemStartY = stemStart;
  u->StemEndY = stemEnd;
  g.Units.push_back(std::move(u));
  return *g.Units.back();
}

TStemGroup& AddGroup(TSuperObject& v) {
  v.StemGroups.push_back(std::make_unique<TStemGroup>());
  return *v.StemGroups.back();
}

class VoiceGraphics : public test::LayoutTest {
 protected:
  // Colour coding is a global switch, so it is reset here even when a test stops early at a failed
  // ASSERT; otherwise the next test would draw coloured heads.
  void TearDown() override {
    FreeGlobalFonts();
    ColorCodingOn = 0;
  }
  static std::vector<test::TDrawnGlyph> Only(const TWriterCanvas& c, int32_t symbol) {
    auto g = test::DrawnGlyphs(c);
    std::erase_if(g, [&](const test::TDrawnGlyph& x) { return x.Symbol != symbol; });
    return g;
  }
  // Compares whole strings, so a dash inside a longer text is not counted.
  static size_t TextCount(const TWriterCanvas& c, const std::string& text) {
    auto t = test::DrawnTexts(c);
    return static_cast<size_t>(std::count_if(t.begin(), t.end(), [&](const auto& x) { return x.Text == text; }));
  }
};

TEST_F(VoiceGraphics, HeadSymbolsByGroupAndValue) {
  struct TCase {
    int32_t group, value, symbol, dx;
  };
  // Values 0 and 1 are drawn 4 units left of the given x: group 0, value 1 at x 50 puts symbol 142
  // at 46. From value 2 on the glyph sits at x itself.
  const TCase cases[] = {{0, 0, 139, -4}, {0, 1, 142, -4}, {0, 2, 10, 0}, {0, 4, 11, 0}, {0, 16, 11, 0},
                         {1, 0, 13, -4},  {1, 1, 13, -4},  {1, 2, 13, 0}, {1, 8, 14, 0}, {2, 1, 167, -4},
                         {2, 2, 167, 0},  {2, 4, 105, 0},  {5, 2, 10, 0}, {5, 4, 11, 0}};
  for (const TCase& k : cases) {
    // The drawing call takes no canvas, yet its output lands in this log, so the canvas has to
    // exist before the call. A new one for each row starts with an empty log.
    TWriterCanvas c;
    DrawNoteHeadGlyph(k.group, k.value, 50, 40);
    EXPECT_EQ(test::DrawnGlyphs(c), (std::vector<test::TDrawnGlyph>{{50 + k.dx, 40, k.symbol, false}}))
        << "group " << k.group << " value " << k.value;
  }
}

TEST_F(VoiceGraphics, ColourCodedHeadsOnNormalStavesOnly) {
  ColorCodingOn = 1;
  for (uint8_t kind : {kStaffNormal, kStaffDrum}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TVoiceBench b(kind);
    auto v = b.Voice();
    TStemGroup& g = AddGroup(*v);
    AddUnit(g, {{100, 63, b.Note(65, 4)}}, -1, 97, 63, 63);   // quarter F
    AddUnit(g, {{140, 60, b.Note(66, 2)}}, -1, 137, 60, 60);  // half F sharp
    TWriterCanvas c;
    v->Draw();
    const auto heads = c.Log.Of("Ellipse");
    if (kind == kStaffDrum) {
      EXPECT_TRUE(heads.empty());  // drum heads keep their shapes
      continue;
    }
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0]->Brush.Color, Rgb(255, 255, 0));
    EXPECT_EQ(heads[1]->Brush.Color, Rgb(255, 255, 255));
    // Symbols 11 and 10 are the plain quarter and half heads, so their absence shows that the
    // ellipses replace the glyphs instead of being drawn over them.
    EXPECT_TRUE(Only(c, 11).empty());
    EXPECT_TRUE(Only(c, 10).empty());
  }
}

TEST_F(VoiceGraphics, CueVoiceDrawsReducedAndRestoresTheFont) {
  TVoiceBench b(kStaffNormal);
  auto v = b.Voice();
  TNoteRec* n = b.Note(71, 4);
  SetNoteCue(*n, true);
  AddUnit(AddGroup(*v), {{120, 60, n}}, -1, 117, 60, 60);
  TWriterCanvas c;
  EXPECT_TRUE(v->IsCueSize());
  v->Draw();
  const auto g = test::DrawnGlyphs(c);
  // Needed because all_of is also true for an empty list, so a voice that drew nothing would pass
  // the next check.
  ASSERT_FALSE(g.empty());
  EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](const auto& x) { return x.Small; }));
  EXPECT_EQ(c.Writer.Reduced, 0);

  // A voice without notes is no cue voice and leaves the writer as it was.
  TWriterCanvas d;
  auto empty = b.Voice();
  EXPECT_FALSE(empty->IsCueSize());
  empty->Draw();
  EXPECT_TRUE(d.Log.Entries.empty());
  EXPECT_EQ(d.Writer.Reduced, 0);
}

TEST_F(VoiceGraphics, DotsOnLinesAndInSpaces) {
  TVoiceBench b(kStaffNormal);
  auto v = b.Voice();
  TNoteRec* onLine = b.Note(71, 4);
  TNoteRec* inSpace = b.Note(72, 4);
  SetNoteDotted(*onLine, true);
  SetNoteDotted(*inSpace, true);
  TStemGroup& g = AddGroup(*v);
  AddUnit(g, {{100, 60, onLine}}, -1, 97, 60, 60);
  AddUnit(g, {{140, 57, inSpace}}, -1, 137, 57, 57);
  TWriterCanvas c;
  v->Draw();
  // Both dots lie 8 right of their heads. The head on the line at 60 has its dot 3 higher, in the
  // space; the head in the space at 57 has it only 1 higher.
  EXPECT_EQ(Only(c, 9), (std::vector<test::TDrawnGlyph>{{108, 57, 9, false}, {148, 56, 9, false}}));
}

TEST_F(VoiceGraphics, StemUpSecondMovesTheDotsOfItsHeads) {
  TVoiceBench b(kStaffNormal);
  auto v = b.Voice();
  TNoteRec* upper = b.Note(72, 4);
  TNoteRec* lower = b.Note(71, 4);
  // Only the upper note carries the flag, yet a dot is expected at both heads of the unit.
  SetNoteDotted(*upper, true);
  TNotesUnit& u = AddUnit(AddGroup(*v), {{106, 57, upper}, {100, 60, lower}}, 1, 103, 60, 60);
  u.Notes[0]->Neighbour = u.Notes[1].get();
  u.Notes[1]->Neighbour = u.Notes[0].get();
  TWriterCanvas c;
  v->Draw();
  // The displaced upper head keeps its dot, the lower one moves 3 right.
  EXPECT_EQ(Only(c, 9), (std::vector<test::TDrawnGlyph>{{114, 56, 9, false}, {111, 57, 9, false}}));
}

TEST_F(VoiceGraphics, DigitStaffDashes) {
  struct TCase {
    uint8_t value;
    bool dotted;
    size_t dashes;
  };
  // One dash for each quarter after the first: a half gives 1, a dotted half 2, a whole 3 and a
  // quarter none.
  for (const TCase& k : {TCase{2, false, 1}, TCase{2, true, 2}, TCase{1, false, 3}, TCase{4, false, 0}}) {
    TVoiceBench b(kStaffDigit);
    auto v = b.Voice();
    // The stored length is 1/1 in every row, so the dash count has to come from the note value and
    // the dot.
    TNoteRec* n = b.Note(60, k.value, 0, 1, 1);
    SetNoteDotted(*n, k.dotted);
    TNotesUnit& u = AddUnit(AddGroup(*v), {{100, 60, n}}, 1, 100, 60, 60);
    // No layout pass runs here, so the digit to be drawn is set by hand.
    u.Notes[0]->Digit = 1;
    TWriterCanvas c;
    v->Draw();
    EXPECT_EQ(TextCount(c, "-"), k.dashes) << int(k.value) << (k.dotted ? " dotted" : "");
  }
}

TEST_F(VoiceGraphics, TablatureWholeNotesAreCircled) {
  for (const auto& [pitch, wide] : {std::pair{79, false}, std::pair{88, true}}) {
    TVoiceBench b(kStaffTab);
    auto v = b.Voice();
    TNoteRec* n = b.Note(static_cast<uint8_t>(pitch), 1);
    SetNoteTabString(*n, 0);  // open pitch 76
    AddUnit(AddGroup(*v), {{100, 40, n}}, 1, 100, 40, 40);
    TWriterCanvas c;
    v->Draw();
    const auto ellipses = c.Log.Of("Ellipse");
    ASSERT_EQ(ellipses.size(), 1u);
    // The circle widens for two digits: pitch 79 is fret 3 and spans 92 to 108, pitch 88 is fret
    // 12 and spans 90 to 110. The height stays 16 around y 40.
    const int32_t e = wide ? 10 : 8;
    EXPECT_EQ(ellipses[0]->Args, (std::vector<int32_t>{100 - e, 32, 100 + e, 48})) << pitch;
    EXPECT_EQ(TextCount(c, std::to_string(pitch - 76)), 1u);
  }
}

TEST_F(VoiceGraphics, DrumHeadsFromTheMap) {
  TVoiceBench b(kStaffDrum);
  TDrumInformation::TBlock map{};
  map[128 + 42] = 4;  // cross head with symbol 16
  map[128 + 36] = 1;  // normal head
  // The staff keeps the address of the local map, so the entry for 127 written further down is
  // still seen when the voice is drawn.
  b.Staff->DrumMap = &map;
  auto v = b.Voice();
  TNoteRec* hat = b.Note(42, 8);
  TNoteRec* kick = b.Note(36, 4, 1);
  TNoteRec* past = b.Note(200, 4, 2);  // reads the entries of 127
  map[128 + 127] = 1;
  TStemGroup& g = AddGroup(*v);
  AddUnit(g, {{100, 40, hat}}, 1, 103, 40, 20);
  AddUnit(g, {{140, 70, kick}}, -1, 137, 70, 90);
  AddUnit(g, {{180, 70, past}}, -1, 177, 70, 90);
  TWriterCanvas c;
  v->Draw();
  const auto glyphs = test::DrawnGlyphs(c);
  // Tests membership only, so stems, flags or other glyphs in the log do not matter.
  auto has = [&](test::TDrawnGlyph x) { return std::find(glyphs.begin(), glyphs.end(), x) != glyphs.end(); };
  EXPECT_TRUE(has({100, 40, 14, false}));
  EXPECT_TRUE(has({100, 13, 16, false}));  // 7 units beyond the stem end
  EXPECT_TRUE(has({140, 70, 11, false}));
  EXPECT_TRUE(has({180, 70, 11, false}));
}

TEST_F(VoiceGraphics, GraceGroups) {
  for (int32_t count : {1, 2}) {
    TVoiceBench b(kStaffNormal);
    auto v = b.Voice();
    auto grace = std::make_unique<TGraceStemGroup>();
    for (int32_t k = 0; k < count; ++k) {
      auto u = std::make_unique<TNotesUnit>();
      auto n = std::make_unique<TGraphNote>();
      n->X = 90 + 6 * k;
      n->Y = 57;
      n->Note = b.Note(72, 8);
      u->Notes.push_back(std::move(n));
      u->StemX = 92 + 6 * k;
      u->StemStartY = 57;
      u->StemEndY = 45;
      grace->Units.push_back(std::move(u));
    }
    // The beam joins the two stem ends, 92 and 92 + 6 = 98, at y 45. It is set for the single
    // grace too, which must still draw no beam but show symbol 27 once.
    grace->BeamX1 = 92;
    grace->BeamY1 = 45;
    grace->BeamX2 = 98;
    grace->BeamY2 = 45;
    v->GraceGroups.push_back(std::move(grace));
    TWriterCanvas c;
    v->Draw();
    EXPECT_EQ(Only(c, 12).size(), static_cast<size_t>(count));
    EXPECT_EQ(Only(c, 27).size(), count == 1 ? 1u : 0u);
    const auto lines = test::DrawnLines(c);
    // A stem is recognised as a line with the same x at both ends.
    const auto stems = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l[0] == l[2]; });
    EXPECT_EQ(stems, count);
    // The class-2 beam is a filled band, not a one-pixel line.
    EXPECT_EQ(c.Log.Of("Rectangle").size(), count == 2 ? 1u : 0u);
  }
}

TEST_F(VoiceGraphics, TremoloStrokes) {
  struct TCase {
    int32_t division;
    bool twoNote;
    bool partner;
    size_t polygons;
  };
  // The polygon count equals the division, and a two-note tremolo keeps its 2 strokes even when no
  // second unit follows.
  for (const TCase& k : {TCase{3, false, false, 3}, TCase{2, true, false, 2}, TCase{2, true, true, 2}}) {
    TVoiceBench b(kStaffNormal);
    auto v = b.Voice();
    TNoteRec* n = b.Note(71, 4);
    SetNoteTremolo(*n, k.division, k.twoNote, 2);
    TStemGroup& g = AddGroup(*v);
    AddUnit(g, {{100, 60, n}}, 1, 103, 60, 39);
    if (k.partner) AddUnit(g, {{140, 54, b.Note(74, 4, 1)}}, 1, 143, 54, 33);
    TWriterCanvas c;
    v->Draw();
    EXPECT_EQ(c.Log.Of("Polygon").size(), k.polygons) << k.division << k.twoNote << k.partner;
  }
}

TEST_F(VoiceGraphics, AudioClipRectangles) {
  // Two bars are displayed but three are chained below, so the last tied note lies outside the
  // system.
  TVoiceBench b(kStaffAudio, 2);
  // A clip tied on past the system's last bar ends at the system's edge.
  barheadtyp next;
  next.Numerator = next.Denominator = 4;
  b.Bar.Next = &next;
  next.Prev = &b.Bar;
  barheadtyp after;
  after.Numerator = after.Denominator = 4;
  next.Next = &after;
  after.Prev = &next;
  TNoteRec* first = b.Note(60, 2, 2, 2, 4);
  TNoteRec* second = b.Note(60, 1, 0, 4, 4);
  TNoteRec* third = b.Note(60, 1, 0, 4, 4);
  first->TieNext = second;
  second->TiePrev = first;
  second->TieNext = third;
  third->TiePrev = second;
  auto v = b.Voice();
  TNotesUnit& u = AddUnit(AddGroup(*v), {{0, 60, first}}, 1, 0, 60, 60);
  // The clip's position follows from bar and time; the head's own x is left at 0.
  u.Notes[0]->NoteBar = &b.Bar;
  TLayoutRect r = AudioClipRect(*v, u);
  EXPECT_EQ(r.Left, b.System.TimeToX(0, 4, 2, 4));
  // The end of the second bar, 260 + 170 = 430.
  EXPECT_EQ(r.Right, b.System.BarFormats->BarFormat(1).XEnd);
  EXPECT_EQ(r.Top, 53);
  EXPECT_EQ(r.Bottom, 66);

  // One ending inside the system stops 6 short of its end; a tiny one is 3 wide.
  TNoteRec* tiny = b.Note(60, 64, 0, 1, 255);
  TNotesUnit& t = AddUnit(v->StemGroups.front().operator*(), {{0, 60, tiny}}, 1, 0, 60, 60);
  t.Notes[0]->NoteBar = &b.Bar;
  r = AudioClipRect(*v, t);
  // A length of 1/255 covers less than one unit, and taking 6 off would make the width negative,
  // so the minimum of 3 applies.
  EXPECT_EQ(r.Right - r.Left, 3);

  // The bars are locals joined by raw pointers; the links are cut so that none points to a bar
  // already destroyed.
  b.Bar.Next = nullptr;
  next.Prev = next.Next = nullptr;
  after.Prev = nullptr;
}

TEST(TupletRecords, KeptInOrderOfStartAcrossGrids) {
  TSuperObject v(nullptr, 0, 4, 1, nullptr);
  AddTupletRecord(v, 2, 4, 0, 0, false, false);   // 1/2
  AddTupletRecord(v, 1, 12, 0, 0, true, false);   // 1/12
  // Order goes by the fraction, not the raw start number: 1/12 comes before 2/4. Since 6/12 equals
  // 2/4, the later record goes behind, and ForceEnd identifies it below.
  AddTupletRecord(v, 6, 12, 1, 1, false, true);   // 1/2 again: after the first
  AddTupletRecord(v, 0, 0, 0, 0, false, false);   // grid 0 is taken as 1
  ASSERT_EQ(v.Tuplets.size(), 4u);
  EXPECT_EQ(v.Tuplets[0]->Start, 0);
  EXPECT_EQ(v.Tuplets[0]->Grid, 1);
  EXPECT_EQ(v.Tuplets[1]->Grid, 12);
  EXPECT_EQ(v.Tuplets[1]->FromRests, 1);
  EXPECT_EQ(v.Tuplets[2]->Grid, 4);
  EXPECT_EQ(v.Tuplets[3]->ForceEnd, 1);
}

TEST(LinearAtTest, RoundsTheLinesY) {
  EXPECT_EQ(LinearAt(10, 20, 10, 0.7), 20);
  EXPECT_EQ(LinearAt(10, 20, 15, 0.5), 23);  // 22.5 rounds away from zero
  // Both halves fit rounding the rise before adding it: 2.5 becomes 3 and gives 23, -2.5 becomes
  // -3 and gives 17. Rounding the sum 17.5 away from zero would give 18.
  EXPECT_EQ(LinearAt(10, 20, 5, 0.5), 17);   // 17.5
  EXPECT_DOUBLE_EQ(LinearAtExact(10, 20, 15, 0.5), 22.5);
}

}  // namespace
}  // namespace quor
