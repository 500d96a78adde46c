// The passes that finish a voice after its stems: numbered-notation digits
// and their conversion back to pitches, the digit staves' beam lists and
// underlines, tie arcs inside a bar, across a bar line and across systems,
// and cue-size voices.
#include <memory>
#include <set>
#include <vector>

#include "LayoutFixture.h"
#include "layout/Sequence_C2.h"
#include "layout/SuperObject.h"
#include "layout/VoicePasses.h"
#include "platform/DebugTrace.h"
#include "song/NoteFlags.h"
#include "song/SongText.h"

namespace quor {
namespace {

class VoicePasses : public test::LayoutTest {
 protected:
  void SetUp() override { SetDefaultPageGeometry(); }

  std::unique_ptr<Museq_C2> LaidOut(const std::string& text) {
    auto song = test::SongFromText<Museq_C2>(text);
    *song->Fonts = test::DefaultFontTable();
    song->LayoutPage(0, 0, 0);
    return song;
  }
};

std::vector<TSuperObject*> VoicesIn(TPartStaff& staff, int32_t bar) {
  std::vector<TSuperObject*> out;
  for (TGraphicChain& chain : staff.BarGraphics.at(static_cast<size_t>(bar)))
    for (TMusGraphic* g = chain.First; g; g = g->Next)
      if (auto* v = dynamic_cast<TSuperObject*>(g)) out.push_back(v);
  return out;
}

// The graphic of a note and the stem group holding it.
struct TFound {
  TSuperObject* Voice = nullptr;
  TStemGroup* Group = nullptr;
  TGraphNote* Note = nullptr;
};

TFound FindNote(TPartStaff& staff, int32_t bar, const TNoteRec* note) {
  for (TSuperObject* v : VoicesIn(staff, bar))
    for (auto& g : v->StemGroups)
      for (auto& u : g->Units)
        for (auto& n : u->Notes)
          if (n->Note == note) return {v, g.get(), n.get()};
  return {};
}

TEST(DigitConversions, DegreesAndOctaveDotsBothWays) {
  struct Row {
    int32_t Key, Pitch, Step, Mode, Digit, Octave;
  };
  const Row rows[] = {
      {1, 67, 4, 0, 1, 0},    // G major: its tonic, no dots
      {1, 79, 4, 0, 1, 1},    // an octave higher: one dot above
      {1, 59, 6, 0, 3, -1},   // B below middle C: one dot below
      {0, 60, 0, 0, 1, 0},    // C major from middle C ...
      {0, 71, 6, 0, 7, 0},    // ... up to the B above it
      {0, 72, 0, 0, 1, 1},
      {0, 60, 0, 1, 1, 1},    // digit mode 1 moves the undotted range down
      {0, 48, 0, 1, 1, 0},
      {-3, 63, 2, 0, 1, 0},   // E flat major (C minor uses its digits)
      {-3, 60, 0, 0, 6, -1},
      {6, 66, 3, 0, 1, 0},    // F sharp major
      {-6, 66, 4, 0, 1, 0},   // G flat major
      {2, 66, 3, 0, 3, 0},    // D major: F sharp
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "key " << r.Key << " pitch " << r.Pitch << " mode " << r.Mode);
    const TDigitOf d = DigitOf(r.Key, r.Step, r.Pitch, r.Mode);
    EXPECT_EQ(d.Digit, r.Digit);
    EXPECT_EQ(d.Octave, r.Octave);
    int32_t pitch = -1, step = -1;
    DigitToPitch(r.Key, d.Digit, d.Octave, r.Mode, pitch, step);
    EXPECT_EQ(pitch, r.Pitch);
    EXPECT_EQ(step, r.Step);
  }
  // An unspelled note reads its step from the pitch; pitches stay 0..127.
  EXPECT_EQ(DigitOf(1, 255, 69, 0).Digit, 2);
  int32_t pitch = 0, step = 0;
  DigitToPitch(0, 9, 9, 0, pitch, step);
  EXPECT_EQ(pitch, 127);
  DigitToPitch(0, 1, -9, 0, pitch, step);
  EXPECT_EQ(pitch, 0);
}

TEST(DigitBeamList, FindSplitExtendAndAdd) {
  std::vector<TBeamRec> beams;
  AddBeam(beams, 0, 40, 10, 60);
  AddBeam(beams, 1, 43, 10, 60);
  ASSERT_EQ(beams.size(), 2u);
  EXPECT_EQ(beams[1].Y1, 43);
  EXPECT_EQ(beams[1].Y2, 43);
  EXPECT_EQ(beams[1].Unit1, nullptr);
  EXPECT_TRUE(HasBeamAt(beams, 16, 30));   // level 1 covers 30
  EXPECT_FALSE(HasBeamAt(beams, 32, 30));  // nothing of level 2
  EXPECT_FALSE(HasBeamAt(beams, 8, 61));   // past the ends
  SplitBeams(beams, 0, 27, 33);            // cuts the deeper one only
  ASSERT_EQ(beams.size(), 3u);
  EXPECT_EQ(beams[0].X2, 60);
  EXPECT_EQ(beams[1].X2, 27);
  EXPECT_EQ(beams[2].X1, 33);
  EXPECT_EQ(beams[2].X2, 60);
  EXPECT_FALSE(HasBeamAt(beams, 16, 30));
  ExtendBeam(beams, 1, 70, true);  // the right end nearest 70
  EXPECT_EQ(beams[2].X2, 70);
  EXPECT_EQ(beams[1].X2, 27);
  ExtendBeam(beams, 1, 5, false);
  EXPECT_EQ(beams[1].X1, 5);
  ExtendBeam(beams, 3, 5, false);  // no segment of that level: nothing
  EXPECT_EQ(beams.size(), 3u);
}

TEST(RestChain, LastRest) {
  TRestGraphic a, b, c;
  a.Next = &b;
  b.Next = &c;
  EXPECT_EQ(LastRest(&a), &c);
  EXPECT_EQ(LastRest(&c), &c);
  EXPECT_EQ(LastRest(nullptr), nullptr);
}

TEST_F(VoicePasses, TiesRunToTheNextPieceTheNextBarOrTheStaffEdge) {
  // Three bars a system: the tie out of bar 3 continues in the next system.
  auto song = LaidOut(R"(
    part 1 treble P
    bar 4/4
    1: C5/4~ C5/4 E5/4 G5/4~
    bar
    1: G5/2 A5/2
    bar
    1: F5/2 n60/2!rhythm~
    bar
    1: n60/1
  )");
  TGroupStaff& first = *song->PageDescr.System(0);
  TPartStaff& staff = *first.PartStaff(0);
  auto tieFrom = [&](int32_t bar, TNoteRec* note) {
    TFound f = FindNote(staff, bar, note);
    EXPECT_NE(f.Group, nullptr);
    if (!f.Group) return TTieRec{};
    f.Group->Ties.clear();
    f.Group->Ties.push_back(TTieRec{f.Note, 1, 1});
    f.Voice->PlaceTies();
    return f.Group->Ties.back();
  };
  TNoteRec* c1 = PartFirstNote(song->BarByIndex(0), 0);
  const TTieRec inside = tieFrom(0, c1);
  EXPECT_EQ(inside.X1, FindNote(staff, 0, c1).Note->X);
  EXPECT_EQ(inside.X2, FindNote(staff, 0, c1->TieNext).Note->X);
  EXPECT_EQ(inside.Y1, FindNote(staff, 0, c1).Note->Y);
  EXPECT_EQ(inside.Y2, inside.Y1);

  TNoteRec* g4 = c1->Next->Next->Next;
  const TTieRec overBar = tieFrom(0, g4);
  EXPECT_EQ(overBar.X2, first.TimeToX(1, 4, 0, 1));

  TNoteRec* rhythm = PartFirstNote(song->BarByIndex(2), 0)->Next;
  ASSERT_TRUE(NoteIsRhythmNote(*rhythm));
  const TTieRec toEdge = tieFrom(2, rhythm);
  EXPECT_EQ(toEdge.X1, FindNote(staff, 2, rhythm).Note->X + 11);  // a half-note rhythm head
  EXPECT_EQ(toEdge.X2, staff.Width());

  // The next system draws the arriving tie from just before its first
  // bar's notes (after clef and key) to the note.
  ASSERT_GT(song->PageDescr.Count(), 1);
  TPartStaff& next = *song->PageDescr.System(1)->PartStaff(0);
  TFound f = FindNote(next, 0, rhythm->TieNext);
  ASSERT_NE(f.Group, nullptr);
  f.Group->Ties.clear();
  f.Group->Ties.push_back(TTieRec{f.Note, -1, 0});
  f.Voice->PlaceTies();
  EXPECT_EQ(f.Group->Ties.back().X1, std::max(15, song->PageDescr.System(1)->BarFormats->BarFormat(0).NotesX - 9));
  EXPECT_GT(f.Group->Ties.back().X1, 15);
  EXPECT_EQ(f.Group->Ties.back().X2, f.Note->X);
  EXPECT_EQ(f.Group->Ties.back().Y2, f.Note->Y);
}

// A cue chord or beamed group built by hand, stems up.
struct TCueVoice {
  TSuperObject Voice{nullptr, 0, 4, 1, nullptr};
  std::vector<std::unique_ptr<TNoteRec>> Notes;
  TNotesUnit& AddUnit(TStemGroup& g, int32_t x, int32_t y, int32_t stemEnd, int32_t direction) {
    auto n = std::make_unique<TNoteRec>();
    SetNoteCue(*n, true);
    auto head = std::make_unique<TGraphNote>();
    head->Note = n.get();
    head->X = x;
    head->Y = y;
    Notes.push_back(std::move(n));
    auto u = std::make_unique<TNotesUnit>();
    u->Notes.push_back(std::move(head));
    u->Direction = direction;
    u->StemX = x + 3 * direction;
    u->StemStartY = y;
    u->StemEndY = stemEnd;
    g.Units.push_back(std::move(u));
    return *g.Units.back();
  }
  TStemGroup& AddGroup(int32_t direction) {
    Voice.StemGroups.push_back(std::make_unique<TStemGroup>());
    Voice.StemGroups.back()->Direction = static_cast<int8_t>(direction);
    return *Voice.StemGroups.back();
  }
};

TEST(CueNotes, StemsAndBeamsAtThreeQuarters) {
  TCueVoice c;
  TNotesUnit& up = c.AddUnit(c.AddGroup(1), 30, 40, 20, 1);  // stem 20 up
  TNotesUnit& down = c.AddUnit(c.AddGroup(-1), 60, 10, 30, -1);  // stem 20 down
  TStemGroup& beamed = c.AddGroup(1);
  TNotesUnit& a = c.AddUnit(beamed, 90, 30, 9, 1);   // stem 21
  TNotesUnit& b = c.AddUnit(beamed, 110, 27, 3, 1);  // stem 24
  beamed.Beams.push_back(TBeamRec{&a, &b, 93, 14, 103, 11, 1});  // inner beams come first
  beamed.Beams.push_back(TBeamRec{&a, &b, 93, 9, 113, 3, 0});
  ASSERT_TRUE(c.Voice.IsCueSize());
  c.Voice.ShrinkCueNotes();
  EXPECT_EQ(up.StemEndY, 25);
  EXPECT_EQ(down.StemEndY, 25);
  EXPECT_EQ(up.First().X, 31);  // two from the stem, on its side
  EXPECT_EQ(down.First().X, 59);
  // The shortest stem (21) loses 5; the beam line moves with it.
  EXPECT_EQ(a.StemEndY, 14);
  EXPECT_EQ(b.StemEndY, 8);
  EXPECT_EQ(beamed.Beams[1].Y1, 14);
  EXPECT_EQ(beamed.Beams[1].Y2, 8);
  EXPECT_EQ(beamed.Beams[0].Y1, 14 + 4);  // a level deeper: 3.75 units further
  EXPECT_EQ(beamed.Beams[0].Y2, 11 + 4);

  TCueVoice normal;  // not cue notes: unchanged
  TNotesUnit& n = normal.AddUnit(normal.AddGroup(1), 30, 40, 20, 1);
  SetNoteCue(*normal.Notes.back(), false);
  normal.Voice.ShrinkCueNotes();
  EXPECT_EQ(n.StemEndY, 20);
}

TEST_F(VoicePasses, NumberedNotationDigitsAndUnderlines) {
  auto song = LaidOut(R"(
    part 1 numbered N
    bar 4/4 key 1
    1: G5/4 G6/4 B4+G5/4 C5/16 s/16 s/8
    bar
    1: C5/64 s/64 s/32 s/16 s/8 s/4 s/2
  )");
  TGroupStaff& system = *song->PageDescr.System(0);
  TPartStaff& staff = *system.PartStaff(0);
  ASSERT_EQ(staff.Kind, kStaffDigit);
  const int32_t h = staff.DigitHeight;
  TNoteRec* g5 = PartFirstNote(song->BarByIndex(0), 0);
  TFound f = FindNote(staff, 0, g5);
  ASSERT_NE(f.Note, nullptr);
  const int32_t base = f.Voice->BaseY;
  EXPECT_EQ(f.Note->Digit, 1);
  EXPECT_EQ(f.Note->Octave, 0);
  EXPECT_EQ(f.Note->X, system.TimeToX(0, 4, 0, 4));
  EXPECT_EQ(f.Note->Y, base - h / 2);
  EXPECT_EQ(FindNote(staff, 0, g5->Next).Note->Octave, 1);
  // A chord stacks upwards from its lowest digit.
  TNoteRec* b4 = g5->Next->Next;
  TNoteRec* top = b4->Next;
  if (b4->Pitch > top->Pitch) std::swap(b4, top);
  const TGraphNote* low = FindNote(staff, 0, b4).Note;
  const TGraphNote* high = FindNote(staff, 0, top).Note;
  EXPECT_EQ(low->Digit, 3);
  EXPECT_EQ(low->Octave, -1);
  EXPECT_EQ(low->Y, base - h / 2);
  EXPECT_EQ(high->Y, base - h - 3 - h / 2);
  // A lone sixteenth: two underlines 3 apart; a lone sixty-fourth: five.
  TFound sixteenth = FindNote(staff, 0, top->Next);
  ASSERT_NE(sixteenth.Group, nullptr);
  ASSERT_EQ(sixteenth.Group->Beams.size(), 2u);
  EXPECT_EQ(sixteenth.Group->Beams[0].Y1, base);
  EXPECT_EQ(sixteenth.Group->Beams[1].Y1, base + 3);
  EXPECT_EQ(sixteenth.Group->Beams[1].X1, sixteenth.Note->X - 3);
  EXPECT_EQ(sixteenth.Group->Beams[1].X2, sixteenth.Note->X + 3);
  TFound sixtyFourth = FindNote(staff, 1, PartFirstNote(song->BarByIndex(1), 0));
  ASSERT_NE(sixtyFourth.Group, nullptr);
  EXPECT_EQ(sixtyFourth.Group->Beams.size(), 5u);
  // Running the pass again gives the same digits and underlines.
  f.Voice->LayoutDigitStaff();
  EXPECT_EQ(f.Note->Y, base - h / 2);
  sixtyFourth.Voice->LayoutDigitStaff();
  EXPECT_EQ(sixtyFourth.Group->Beams.size(), 5u);
}

TEST_F(VoicePasses, BeamedSixtyFourthsShowTheBeamBuildersFourLevels) {
  auto song = LaidOut(R"(
    part 1 numbered N
    bar 4/4
    1: C5/64 D5/64 E5/64 F5/64 s/16 s/8 s/4 s/2
  )");
  TPartStaff& staff = *song->PageDescr.System(0)->PartStaff(0);
  TFound f = FindNote(staff, 0, PartFirstNote(song->BarByIndex(0), 0));
  ASSERT_NE(f.Group, nullptr);
  ASSERT_EQ(f.Group->Units.size(), 4u);
  std::set<int32_t> levels;
  for (const TBeamRec& b : f.Group->Beams) {
    levels.insert(b.Level);
    EXPECT_EQ(b.Y1, f.Voice->BaseY + 3 * b.Level);
    EXPECT_EQ(b.Y2, b.Y1);
    EXPECT_LT(b.X1, b.X2);
  }
  EXPECT_EQ(levels, (std::set<int32_t>{0, 1, 2, 3}));
}

TEST_F(VoicePasses, DigitRestsInsideABeamedBeatTakeTheUnderline) {
  auto song = LaidOut(R"(
    part 1 numbered N
    bar 4/4
    1: C5/8 s/8 D5/8 s/8 s/2
  )");
  TPartStaff& staff = *song->PageDescr.System(0)->PartStaff(0);
  TNoteRec* c = PartFirstNote(song->BarByIndex(0), 0);
  TFound f = FindNote(staff, 0, c);
  TFound d = FindNote(staff, 0, c->Next);
  ASSERT_NE(f.Voice, nullptr);
  ASSERT_EQ(f.Voice, d.Voice);
  // The gap rests of the bar, as the rest builder links them.
  auto rest = std::make_unique<TRestGraphic>();
  rest->StartNum = 1;
  rest->LenNum = 1;
  rest->Den = 8;
  rest->Value = 8;
  rest->Before = f.Group->Units.front().get();
  auto other = std::make_unique<TRestGraphic>();
  other->StartNum = 3;
  other->LenNum = 1;
  other->Den = 8;
  other->Value = 8;
  TRestGraphic* inBeat = rest.get();
  TRestGraphic* lone = other.get();
  f.Voice->AddRest(std::move(rest));
  f.Voice->AddRest(std::move(other));
  lone->Before = d.Group->Units.front().get();
  TTraceCapture trace;
  f.Voice->LayoutDigitStaff();
  EXPECT_EQ(inBeat->InBeam, 1);
  EXPECT_EQ(inBeat->Y, f.Voice->BaseY - staff.DigitHeight / 2);
  EXPECT_EQ(inBeat->DotX, inBeat->X + 3);
  // The eighth's underline now reaches under the rest.
  ASSERT_FALSE(f.Group->Beams.empty());
  EXPECT_EQ(f.Group->Beams.front().X2, inBeat->X + 3);
  // The second rest's chord lies in the same beat; one in another beat
  // would leave it alone with a trace line.
  EXPECT_EQ(lone->InBeam, 1);
  lone->InBeam = 0;
  lone->Before = f.Group->Units.front().get();
  lone->StartNum = 5;
  f.Voice->LayoutDigitStaff();
  EXPECT_EQ(lone->InBeam, 0);
  EXPECT_TRUE(trace.Contains("separate pulse"));
}

TEST(RestsToTheSong, AddRestToBarKeepsStartOrderAndClearsTheSelection) {
  barheadtyp bar;
  auto first = std::make_unique<TRestRec>();
  first->StartNum = 0;
  first->Den = 4;
  auto last = std::make_unique<TRestRec>();
  last->StartNum = 3;
  last->Den = 4;
  first->Next = last.get();
  SetPartFirstRest(&bar, 0, first.get());
  TRestGraphic g;
  g.Bar = &bar;
  g.StartNum = 1;
  g.LenNum = 1;
  g.Den = 2;
  g.Value = 4;
  g.OrigY = -2;
  g.OffsetX = 3;
  g.RestFlags = 0x10 | 0x01;
  TRestRec* made = AddRestToBar(g, 0);
  ASSERT_NE(made, nullptr);
  std::unique_ptr<TRestRec> owned(made);
  EXPECT_EQ(g.Rest, made);
  EXPECT_EQ(first->Next, made);
  EXPECT_EQ(made->Next, last.get());
  EXPECT_EQ(made->RestFlags, 0x01);
  EXPECT_EQ(made->Placement[0], 4);
  EXPECT_EQ(static_cast<int8_t>(made->Placement[1]), -2);
  EXPECT_EQ(made->Placement[2], 3);
  // Before every stored rest: it becomes the first.
  TRestGraphic early = g;
  early.StartNum = 0;
  early.Den = 8;
  std::unique_ptr<TRestRec> front(AddRestToBar(early, 0));
  EXPECT_EQ(PartFirstRest(&bar, 0), front.get());
  EXPECT_EQ(front->Next, first.get());
  TRestGraphic loose;
  EXPECT_EQ(AddRestToBar(loose, 0), nullptr);
  SetPartFirstRest(&bar, 0, nullptr);
  first->Next = nullptr;
  made->Next = nullptr;
  front->Next = nullptr;
}

}  // namespace
}  // namespace quor
