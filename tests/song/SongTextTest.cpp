// The song-from-text helper of the tests: what a short text builds, and the
// texts it refuses.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "song/SongText.h"

namespace quor::test {
namespace {

std::vector<TNoteRec*> NotesOf(barheadtyp* bar, int32_t part) {
  std::vector<TNoteRec*> out;
  for (TNoteRec* n = PartSlot(bar, part, false) ? PartSlot(bar, part, false)->FirstNote : nullptr; n; n = n->Next)
    out.push_back(n);
  return out;
}

TEST(SongText, BuildsPartsBarsNotesAndSymbols) {
  auto song = SongFromText(R"(
    title Trio in G   # a comment
    composer A. Composer
    beams 0.1 0.3 2 14
    part 1 treble Flute
    part 2 grand Piano
    part 3 drum Drums
    bar 3/4 key 1
    1: G5/4. A5/8 B5/8t3~ C6/8t3 D6/8t3
    2s2: G3+B3+D4/2 r/4
    2/2: C5/16!grace D5/2!a1!a9 s/4
    3: n36/4!rhythm n38/4!cue
    sym 1 15 - 2 -30 Em7
    sym 1 40 - 3 0 4 1
    bar key 2=-3
    1: B5/4 F#5/4 Bb4/4  # the tied B, then two altered notes
    bar 6/8
  )");
  const TSongAttributes& a = *song->Attributes;
  EXPECT_EQ(a.MainTitle, "Trio in G");
  EXPECT_EQ(a.Composer, "A. Composer");
  EXPECT_DOUBLE_EQ(a.MaxBeamAngle, 0.3);
  EXPECT_EQ(a.MinStemLength, 14);
  EXPECT_DOUBLE_EQ(a.ScorePageFormat.RightEdge, 7.6);  // the A4 formats
  ASSERT_EQ(song->Parts->Count(), 3);
  const int32_t flute = song->Parts->PartAt(0)->Key, piano = song->Parts->PartAt(1)->Key,
                drums = song->Parts->PartAt(2)->Key;
  EXPECT_EQ(song->Parts->PartAt(1)->StaffKind, kStaffGrand);
  EXPECT_EQ(song->Parts->PartAt(2)->DrumDisplay, 1);

  barheadtyp* b0 = song->BarByIndex(0);
  barheadtyp* b1 = song->BarByIndex(1);
  barheadtyp* b2 = song->BarByIndex(2);
  ASSERT_TRUE(b0 && b1 && b2);
  EXPECT_EQ(b0->Numerator, 3);
  EXPECT_EQ(b1->Numerator, 3);
  EXPECT_EQ(b2->Numerator, 6);
  EXPECT_EQ(b2->Denominator, 8);
  EXPECT_EQ(KeyOfPart(*b0->Keys, flute), 1);
  EXPECT_EQ(KeyOfPart(*b1->Keys, flute), 1);
  EXPECT_EQ(KeyOfPart(*b1->Keys, piano), -3);

  // Flute: a dotted quarter, an eighth, then a triplet of eighths.
  const std::vector<TNoteRec*> f = NotesOf(b0, flute);
  ASSERT_EQ(f.size(), 5u);
  struct TExpect {
    int Pitch, Step, Start, Len, Den, Value;
    bool Dotted;
  };
  // (C5 is middle C.)
  const TExpect expect[] = {{67, 4, 0, 3, 6, 4, true},    {69, 5, 3, 1, 6, 8, false}, {71, 6, 6, 1, 9, 8, false},
                            {72, 0, 7, 1, 9, 8, false},    {74, 1, 8, 1, 9, 8, false}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const TNoteRec& n = *f[i];
    EXPECT_EQ(n.Pitch, expect[i].Pitch);
    EXPECT_EQ(n.Spelling, expect[i].Step);
    // Start and length in the bar: the grid may be any multiple.
    EXPECT_EQ(n.StartNum * expect[i].Den, expect[i].Start * n.Den);
    EXPECT_EQ(n.LenNum * expect[i].Den, expect[i].Len * n.Den);
    EXPECT_EQ(n.NoteValue, expect[i].Value);
    EXPECT_EQ(NoteIsDotted(n), expect[i].Dotted);
  }
  // The tie joins the B to the first B of the next bar, not the C between.
  ASSERT_TRUE(f[2]->TieNext);
  const std::vector<TNoteRec*> next = NotesOf(b1, flute);
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(f[2]->TieNext, next[0]);
  EXPECT_EQ(next[0]->TiePrev, f[2]);
  EXPECT_FALSE(next[1]->TiePrev);
  EXPECT_EQ(next[1]->Pitch, 66);
  EXPECT_EQ(next[1]->Spelling, 3);
  EXPECT_EQ(next[2]->Pitch, 58);
  EXPECT_EQ(next[2]->Spelling, 6);

  // Piano: a chord on staff 2 with a stored rest after it; voice 2 with a
  // grace note taking no time.
  const std::vector<TNoteRec*> p = NotesOf(b0, piano);
  ASSERT_EQ(p.size(), 5u);
  int staff2 = 0, graces = 0;
  for (TNoteRec* n : p) {
    if (NoteStaff(*n) == 2) ++staff2;
    if (NoteIsGrace(*n)) {
      ++graces;
      EXPECT_EQ(n->StartNum, 0);
      EXPECT_EQ(NoteVoice(*n), 2);
    }
  }
  EXPECT_EQ(staff2, 3);
  EXPECT_EQ(graces, 1);
  const TNoteRec* d = p.back();
  EXPECT_EQ(d->Pitch, 62);
  EXPECT_TRUE(NoteArticulation(*d, 1));
  EXPECT_TRUE(NoteArticulation(*d, 9));
  const TRestRec* r = PartFirstRest(b0, piano);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->StartNum * 3, 2 * r->Den);

  const std::vector<TNoteRec*> dr = NotesOf(b0, drums);
  ASSERT_EQ(dr.size(), 2u);
  EXPECT_EQ(dr[0]->Pitch, 36);
  EXPECT_TRUE(NoteIsRhythmNote(*dr[0]));
  EXPECT_TRUE(NoteIsCue(*dr[1]));

  // Symbols: a chord symbol with its text and a bass clef on staff 1.
  int chords = 0, clefs = 0;
  for (TSymbolNode* n = PartFirstSymbol(b0, flute); n; n = n->Next) {
    if (n->Kind == 15) {
      ++chords;
      EXPECT_EQ(SymbolText(n->Data.get()), "Em7");
      EXPECT_DOUBLE_EQ(n->BeatPos, 2);
      EXPECT_EQ(n->Y, -30);
    }
    if (n->Kind == 40) {
      ++clefs;
      EXPECT_EQ(ClefDataCode(n->Data.get()), 4);
      EXPECT_EQ(ClefDataStaff(n->Data.get()), 1);
    }
  }
  EXPECT_EQ(chords, 1);
  EXPECT_EQ(clefs, 1);
}

TEST(SongText, SpanDataAsIntegersAndBytes) {
  auto song = SongFromText(R"(
    part 1 treble Flute
    bar
    sym 1 43 - 1 -20 2b -6 1920 0
    sym bar 108 =36 1 -50
  )");
  barheadtyp* b = song->BarByIndex(0);
  const TSymbolNode* line = PartFirstSymbol(b, song->Parts->PartAt(0)->Key);
  ASSERT_TRUE(line && line->Data);
  // The arrow byte, then three int32 values, low byte first.
  const std::vector<uint8_t> bytes(line->Data->Data(), line->Data->Data() + line->Data->Size());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 0xFA, 0xFF, 0xFF, 0xFF, 0x80, 0x07, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(b->BarSymbols);
  EXPECT_EQ(b->BarSymbols->SubKind, 36);
  EXPECT_FALSE(b->BarSymbols->Data);
}

TEST(SongText, RefusesWhatItCannotBuild) {
  const char* bad[] = {
      "part 1 treble A\nbar 2/4\n1: C5/2 D5/4",     // past the bar's end
      "part 1 treble A\nbar\n1: H5/4",              // no such letter
      "part 1 treble A\nbar\n1: C5/3",              // no such value
      "part 1 treble A\nbar\n1: C5/4~ D5/4",        // a tie to nothing
      "part 1 treble A\nbar\n2: C5/4",              // no such part
      "part 1 violin A",                            // no such staff kind
      "bar 5/0",                                    // no such meter
      "1: C5/4",                                    // notes before a bar
      "part 1 treble A\nbar\n1: C5/4?",             // an unknown mark
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(SongFromText(text), std::invalid_argument);
  }
}

}  // namespace
}  // namespace quor::test
