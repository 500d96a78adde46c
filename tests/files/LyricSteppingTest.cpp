// Lyric entry steps from note to note on the laid-out page: the next or
// previous note of the part beyond a point, across bars and pages, tie
// continuations taken only on request.
#include <memory>
#include <vector>

#include "files/Sequence_D.h"
#include "layout/LayoutFixture.h"
#include "layout/SuperObject.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

class LyricStepping : public test::LayoutTest {
 protected:
  void SetUp() override {
    song = test::MakeSong<Museq_D>(8);
    *song->Fonts = test::DefaultFontTable();
    part = song->Parts->AddNewPart(kPartMidi, 0, "Voice");
    song->Systems->PlacePart(0, part->Key, 0);
    TPageFormatRec& f = song->Attributes->ScorePageFormat;
    f.Scale = 1;
    f.RightEdge = 7.5;
    f.FirstIndent = f.LeftEdge = 1.0;
    f.FirstTop = f.OtherTop = 1.0;
    // One system of two bars on each page.
    f.FirstDistance = f.OtherDistance = 9.0;
    song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 2, 4, 6});
    song->SetViewMode(true, 0, false);
    song->Callbacks.Cursor = [this](const TBarPos&, const TGridState&) {
      ++cursorMoves;
      song->LayoutPage(song->BarIndex(song->CurrentPos.Bar), 0, 0);
    };
    // Quarters at beats 1-3 of every bar.
    for (int32_t b = 0; b < 8; ++b)
      for (uint8_t q = 0; q < 3; ++q) notes[b][q] = Note(b, q, 60 + q);
    song->LayoutPage(0, 0, 0);
  }
  TNoteRec* Note(int32_t bar, uint8_t quarter, uint8_t pitch) {
    TNoteRec* n = test::AddNote(song->BarByIndex(bar), part->Key, quarter, 1, 4, pitch);
    n->NoteValue = 4;
    n->Spelling = 0;
    return n;
  }
  TGraphNote* Head(const TNoteRec* n) {
    TGroupStaff* sys = nullptr;
    TPartStaff* ps = nullptr;
    TGraphNote* g = nullptr;
    return song->PageDescr.FindNoteGraphic(n, sys, ps, g) ? g : nullptr;
  }
  struct TStep {
    bool Found = false;
    TGraphNote* Graphic = nullptr;
    barheadtyp* Bar = nullptr;
    bool PageChanged = false;
  };
  TStep Step(bool next, int32_t x, bool withContinuations = false) {
    TGroupStaff* sys = song->PageDescr.System(0);
    TPartStaff* ps = sys->PartStaff(0);
    TStep s;
    s.PageChanged = true;  // written on every found step
    s.Found = next ? song->NextNoteAt({x, 0}, withContinuations, sys, ps, s.Graphic, s.Bar, s.PageChanged)
                   : song->PreviousNoteAt({x, 0}, withContinuations, sys, ps, s.Graphic, s.Bar, s.PageChanged);
    return s;
  }

  std::unique_ptr<Museq_D> song;
  TSinglePartData* part = nullptr;
  TNoteRec* notes[8][3] = {};
  int32_t cursorMoves = 0;
};

TEST_F(LyricStepping, BeatFractionAndCollectedNotes) {
  barheadtyp* bar = song->BarByIndex(0);
  EXPECT_DOUBLE_EQ(BeatFraction(bar, 1), 0);
  EXPECT_DOUBLE_EQ(BeatFraction(bar, 3), 0.5);
  notes[1][0]->TiePrev = notes[0][2];
  std::vector<TNoteRec*> list;
  CollectBarNotes(song->BarByIndex(1), part->Key, false, list);
  EXPECT_EQ(list, (std::vector<TNoteRec*>{notes[1][1], notes[1][2]}));
  CollectBarNotes(song->BarByIndex(1), part->Key, true, list);
  EXPECT_EQ(list.size(), 5u);
  notes[1][0]->TiePrev = nullptr;
}

TEST_F(LyricStepping, NextFromLeftOfTheBarsFirstNoteTakesIt) {
  TGraphNote* first = Head(notes[0][0]);
  ASSERT_NE(first, nullptr);
  const TStep s = Step(true, first->X - 10);
  ASSERT_TRUE(s.Found);
  EXPECT_EQ(s.Graphic->Note, notes[0][0]);
  EXPECT_EQ(s.Bar, song->BarByIndex(0));
  EXPECT_FALSE(s.PageChanged);
  // The note found is the current position.
  EXPECT_EQ(song->CurrentPos.Bar, song->BarByIndex(0));
  EXPECT_EQ(song->CurrentPos.Tick, 0);
}

TEST_F(LyricStepping, NextPassesANoteWithinThreeUnitsRightOfThePoint) {
  TGraphNote* second = Head(notes[0][1]);
  ASSERT_NE(second, nullptr);
  const TStep s = Step(true, second->X - 2);
  ASSERT_TRUE(s.Found);
  EXPECT_EQ(s.Graphic->Note, notes[0][2]);
  EXPECT_EQ(song->CurrentPos.Tick, NoteStartTicks(song->BarByIndex(0), *notes[0][2]));
}

TEST_F(LyricStepping, PreviousGoesToTheLastNoteOfTheNearestEarlierBarWithNotes) {
  // Bar 1 keeps no notes before its second; bar 0 is the nearest with notes.
  TGraphNote* first = Head(notes[1][0]);
  ASSERT_NE(first, nullptr);
  const TStep s = Step(false, first->X + 2);
  ASSERT_TRUE(s.Found);
  EXPECT_EQ(s.Graphic->Note, notes[0][2]);
  EXPECT_EQ(s.Bar, song->BarByIndex(0));
  EXPECT_FALSE(s.PageChanged);
}

TEST_F(LyricStepping, ATieContinuationIsOnlyTakenOnRequest) {
  notes[1][0]->TiePrev = notes[0][2];
  TGraphNote* last = Head(notes[0][2]);
  ASSERT_NE(last, nullptr);
  // Each step lays the page out again: keep the x, not the graphic.
  const int32_t x = last->X + 1;
  TStep s = Step(true, x);
  ASSERT_TRUE(s.Found);
  EXPECT_EQ(s.Graphic->Note, notes[1][1]);
  s = Step(true, x, true);
  ASSERT_TRUE(s.Found);
  EXPECT_EQ(s.Graphic->Note, notes[1][0]);
  notes[1][0]->TiePrev = nullptr;
}

TEST_F(LyricStepping, SteppingOffThePageLaysOutTheNextAndSaysSo) {
  // The page shows bars 0-1; the next note is bar 2's first.
  ASSERT_EQ(song->PageDescr.Count(), 1);
  ASSERT_EQ(song->PageDescr.System(0)->FirstBar, 0);
  TGraphNote* last = Head(notes[1][2]);
  ASSERT_NE(last, nullptr);
  const TStep s = Step(true, last->X + 1);
  ASSERT_TRUE(s.Found);
  EXPECT_EQ(s.Graphic->Note, notes[2][0]);
  EXPECT_TRUE(s.PageChanged);
  EXPECT_EQ(song->PageDescr.System(0)->FirstBar, 2);
  // And back: the previous note is on the page before.
  TGraphNote* first = s.Graphic;
  TGroupStaff* sys = song->PageDescr.System(0);
  TPartStaff* ps = sys->PartStaff(0);
  TGraphNote* g = nullptr;
  barheadtyp* bar = nullptr;
  bool changed = false;
  ASSERT_TRUE(song->PreviousNoteAt({first->X - 1, 0}, false, sys, ps, g, bar, changed));
  EXPECT_EQ(g->Note, notes[1][2]);
  EXPECT_TRUE(changed);
}

TEST_F(LyricStepping, OneCursorMovePerExaminedNote) {
  TGraphNote* first = Head(notes[0][0]);
  ASSERT_NE(first, nullptr);
  cursorMoves = 0;
  // From just right of the first head the first note is passed over by
  // fraction; the second is examined and taken.
  const TStep s = Step(true, first->X);
  ASSERT_TRUE(s.Found);
  EXPECT_EQ(s.Graphic->Note, notes[0][1]);
  EXPECT_EQ(cursorMoves, 1);
}

TEST_F(LyricStepping, NothingAfterTheLastNoteOfTheSong) {
  song->LayoutPage(6, 0, 0);
  TGraphNote* last = Head(notes[7][2]);
  ASSERT_NE(last, nullptr);
  TGroupStaff* sys = song->PageDescr.System(0);
  TPartStaff* ps = sys->PartStaff(0);
  TGraphNote* g = nullptr;
  barheadtyp* bar = nullptr;
  bool changed = true;
  EXPECT_FALSE(song->NextNoteAt({last->X + 1, 0}, false, sys, ps, g, bar, changed));
  EXPECT_EQ(g, nullptr);
  EXPECT_TRUE(changed);  // not written
}

}  // namespace
}  // namespace quor
