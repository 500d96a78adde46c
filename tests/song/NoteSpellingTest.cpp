// Spelling notes: the interval test, the written octave, notes in the key,
// notes spelled against their neighbours, long parts and keys past the
// table.
#include <gtest/gtest.h>

#include <vector>

#include "SongFixture.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/Sequence_B.h"

namespace quor::test {
namespace {

constexpr uint8_t kUnspelled = 255;

TNoteRec* Spelled(barheadtyp* bar, uint8_t start, uint8_t pitch, uint8_t spelling, uint8_t len = 1,
                  uint8_t den = 4) {
  TNoteRec* n = AddNote(bar, 0, start, len, den, pitch);
  n->Spelling = spelling;
  return n;
}

int32_t CountUnspelled(barheadtyp* from, int32_t part) {
  int32_t n = 0;
  for (barheadtyp* b = from; b; b = b->Next)
    for (TNoteRec* x : ListOf(PartFirstNote(b, part))) n += x->Spelling == kUnspelled;
  return n;
}

TEST(NoteSpelling, IntervalsAndWrittenOctaves) {
  struct Row {
    int32_t PitchA, StepA, PitchB, StepB;
    bool Conflict;
  } rows[] = {
      {60, 0, 67, 4, false}, {60, 0, 66, 4, true},  {61, 0, 62, 1, false}, {61, 1, 62, 1, true},
      {60, 0, 64, 2, false}, {60, 0, 65, 2, true},  {60, 0, 65, 3, false}, {60, 0, 70, 6, false},
      {60, 0, 69, 6, true},  {60, 6, 63, 1, false}, {60, 255, 61, 1, false}, {71, 0, 60, 0, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(SpellingConflict(r.PitchA, r.StepA, r.PitchB, r.StepB), r.Conflict)
        << r.PitchA << "/" << r.StepA << " " << r.PitchB << "/" << r.StepB;
  EXPECT_EQ(WrittenOctave(0, 71), 6);  // C flat
  EXPECT_EQ(WrittenOctave(6, 60), 4);  // B sharp
  EXPECT_EQ(WrittenOctave(1, 62), 5);
}

TEST(NoteSpelling, NotesInTheKeyAndAgainstTheirNeighbours) {
  auto song = MakeSong<Museq_B>(4);
  // C major: C sharp before a D (a D flat would be a unison of two pitches).
  TNoteRec* sharp = Spelled(song->Head, 0, 61, kUnspelled);
  Spelled(song->Head, 1, 62, 1);
  // D flat against a C sounding with it.
  barheadtyp* second = song->Head->Next;
  Spelled(second, 0, 60, 0, 4, 4);
  TNoteRec* flat = Spelled(second, 2, 61, kUnspelled);
  // G major: F sharp is the key's F, on every piece of its tone.
  barheadtyp* g = second->Next;
  SetKeyOfPart(*g->Keys, 0, 1);
  SetKeyOfPart(*g->Next->Keys, 0, 1);
  barheadtyp* bar = nullptr;
  TNoteRec* fSharp = song->InsertNote(g, 0, 66, kUnspelled, 100, 16, 0, 2 * 3072, 2 * 3072, bar);
  song->SpellNotes(song->Head, 3, 0);
  EXPECT_EQ(sharp->Spelling, 0);
  EXPECT_EQ(flat->Spelling, 1);
  EXPECT_EQ(fSharp->Spelling, 3);
  EXPECT_EQ(fSharp->TieNext->Spelling, 3);
  EXPECT_EQ(CountUnspelled(song->Head, 0), 0);
}

TEST(NoteSpelling, LeadingNotesAndTheKeyScaleDecideTies) {
  auto song = MakeSong<Museq_B>(2);
  // Alone in the bar, with a neighbour a semitone up in the next bar: C sharp.
  TNoteRec* up = Spelled(song->Head, 0, 61, kUnspelled, 4, 4);
  Spelled(song->Head->Next, 0, 62, 1);
  // Alone with no neighbour: the key scale gives C sharp fewer odd intervals.
  TNoteRec* alone = Spelled(song->Head->Next, 2, 73, kUnspelled, 2, 4);
  song->SpellNotes(song->Head, 1, 0);
  EXPECT_EQ(up->Spelling, 0);
  EXPECT_EQ(alone->Spelling, 0);
}

// Where the counts of odd intervals tie: a single accidental before a
// double one, and a natural sign cancelling the key before a chromatic
// step; a double sharp that the counts choose stays.
TEST(NoteSpelling, TiesAvoidDoubleAccidentals) {
  struct Row {
    const char* What;
    int32_t Key;
    std::vector<uint8_t> Bar1, Bar2;
    size_t Index;  // the note of bar 1 checked
    uint8_t Step;
  } rows[] = {
      // E flat major: A4 C#5 A4 F#4 | A4 A4 Ab4 Gb4 writes the first A on A
      // (the A flat after it would make it a B double flat).
      {"A in E flat", -3, {57, 61, 57, 54}, {57, 57, 56, 54}, 0, 5},
      // B4 A4 B4 C#5: B natural, not C flat.
      {"B in E flat", -3, {59, 57, 59, 61}, {}, 0, 6},
      // G sharp minor: G4 between two G sharps is F double sharp.
      {"F double sharp", 5, {56, 55, 56}, {}, 1, 3},
  };
  for (const Row& r : rows) {
    auto song = MakeSong<Museq_B>(2);
    for (barheadtyp* b = song->Head; b; b = b->Next) SetKeyOfPart(*b->Keys, 0, r.Key);
    std::vector<TNoteRec*> first;
    for (size_t i = 0; i < r.Bar1.size(); ++i)
      first.push_back(Spelled(song->Head, static_cast<uint8_t>(i), r.Bar1[i], kUnspelled));
    for (size_t i = 0; i < r.Bar2.size(); ++i)
      Spelled(song->Head->Next, static_cast<uint8_t>(i), r.Bar2[i], kUnspelled);
    song->SpellNotes(song->Head, 1, 0);
    EXPECT_EQ(first[r.Index]->Spelling, r.Step) << r.What;
  }
}

TEST(NoteSpelling, ATiedToneEndsWithTheLastDecision) {
  auto song = MakeSong<Museq_B>(4);
  barheadtyp* bar = nullptr;
  TNoteRec* tone = song->InsertNote(song->Head, 0, 61, kUnspelled, 100, 16, 0, 3 * 3072, 3 * 3072, bar);
  Spelled(song->Head, 1, 62, 1);        // bar 1: a D makes it C sharp
  Spelled(song->Head->Next, 1, 60, 0);  // bar 2: a C makes it D flat
  // Bar 3 alone: the key scale makes it C sharp again, for the whole tone.
  song->SpellNotes(song->Head, 3, 0);
  ASSERT_NE(tone->TieNext, nullptr);
  ASSERT_NE(tone->TieNext->TieNext, nullptr);
  EXPECT_EQ(tone->Spelling, 0);
  EXPECT_EQ(tone->TieNext->Spelling, 0);
  EXPECT_EQ(tone->TieNext->TieNext->Spelling, 0);

  // Spelled one bar at a time, each later decision reaches the earlier pieces.
  SetTieChainSpelling(tone, kUnspelled);
  song->SpellNotes(song->Head, 0, 0);
  EXPECT_EQ(tone->Spelling, 0);
  song->SpellNotes(song->Head->Next, 0, 0);
  EXPECT_EQ(tone->Spelling, 1);
  EXPECT_EQ(tone->TieNext->Spelling, 1);
  EXPECT_EQ(tone->TieNext->TieNext->Spelling, kUnspelled);
}

TEST(NoteSpelling, LongPartsAndKeysPastTheTable) {
  auto song = MakeSong<Museq_B>(80);
  const uint8_t blackKeys[] = {61, 63, 66, 68, 70};
  for (barheadtyp* b = song->Head; b; b = b->Next) {
    SetKeyOfPart(*b->Keys, 0, -7);
    for (uint8_t i = 0; i < 8; ++i) Spelled(b, i, blackKeys[i % 5], kUnspelled, 1, 8);
  }
  Spelled(song->Head, 0, 71, kUnspelled, 1, 8);
  song->SpellNotes(song->Head, 1000, 0);
  EXPECT_EQ(CountUnspelled(song->Head, 0), 0);
  // -7 flats read as five sharps: F sharp is F, A sharp is A.
  TNoteRec* n = PartFirstNote(song->Head, 0);
  EXPECT_EQ(n->Spelling, 0);               // 61: C sharp
  EXPECT_EQ(n->Next->Next->Spelling, 3);   // 66: F sharp
  EXPECT_EQ(n->Next->Next->Next->Next->Spelling, 5);  // 70: A sharp

  // 640 notes outside the key of C, spelled through the work list.
  auto plain = MakeSong<Museq_B>(80);
  for (barheadtyp* b = plain->Head; b; b = b->Next)
    for (uint8_t i = 0; i < 8; ++i) Spelled(b, i, blackKeys[i % 5], kUnspelled, 1, 8);
  plain->SpellNotes(plain->Head, 79, 0);
  EXPECT_EQ(CountUnspelled(plain->Head, 0), 0);
}

}  // namespace
}  // namespace quor::test
