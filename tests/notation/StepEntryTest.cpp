// The held keys of step entry: tones from a key's step to the end of its
// release step, cut at length markers and tied, the markers' lifetime, the
// step division, collecting keys into chords, and undo of an entered tone.
#include "notation/NotationFixture.h"

#include "base/BigSet.h"
#include "files/SaveAndLoad.h"
#include "files/UndoStuff.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "support/ScratchFolder.h"

namespace quor::test {
namespace {

// One note piece of a part: notated start and end from the song's start.
struct TPiece {
  int64_t Start, End;
  int32_t Pitch;
  bool TiedOn, TiedBack;
  // EXPECT_EQ on a whole piece goes through this, so the two tie flags must match as well as the
  // times and the pitch.
  bool operator==(const TPiece&) const = default;
};

// Walks the bars in order and each bar's note list of the part. Adding the bar's StartTick makes
// times of different bars comparable, so a tie across a bar line shows as one piece's End equal to
// the next one's Start. The tests that use front() and back() rely on this order.
std::vector<TPiece> Pieces(const Museq_D& s, int32_t part) {
  std::vector<TPiece> pieces;
  for (barheadtyp* b = s.Head; b; b = b->Next)
    for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next)
      pieces.push_back({b->StartTick + NoteStartTicks(b, *n), b->StartTick + NoteEndTicks(b, *n), n->Pitch,
                        n->TieNext != nullptr, n->TiePrev != nullptr});
  return pieces;
}

TGridState Step(int32_t step, int32_t steps) {
  return {static_cast<uint8_t>(step), static_cast<uint8_t>(steps), 4, 4};
}

class StepEntryTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    // Eight bars of 4/4, numbered from 0, with two parts so that a test can check that the other
    // part is left alone.
    song = SongFromText<Museq_D>("part 1 treble Melody\npart 2 treble Other\nbar 4/4\nbar\nbar\nbar\nbar\nbar\nbar\nbar\n");
    stepEntry.Song = song.get();
    L = BarLengthTicks(4, 4);
  }
  // Step "steps" is accepted too and gives the end of the bar. The division is done in long double
  // and rounded only once, so a step that isn't a whole number of ticks still gets one fixed tick.
  int64_t At(int32_t bar, int32_t step, int32_t steps) {
    return song->BarByIndex(bar)->StartTick + RoundEven64(static_cast<long double>(L) * step / steps);
  }
  // False covers two outcomes that the tests tell apart by Count(): no held key matched and it
  // stays, or the key matched but had no length and is gone.
  bool Release(int32_t pitch, int32_t part, TGridState cursor, int32_t bar) {
    TReleasedTone tone;
    return stepEntry.ReleaseHeldKey(pitch, part, false, tone, cursor, bar);
  }
  // Puts the song's cursor at a step of a bar.
  void CursorAt(int32_t bar, int32_t step, int32_t steps) {
    TBarPos pos;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(song->SetPosition(pos, bar, 0, nullptr));
    song->SetCurrentPosition(pos);
    song->GridSteps = static_cast<uint8_t>(steps);
    song->GridStep = static_cast<uint8_t>(step);
  }
  int32_t L = 0;
};

TEST_F(StepEntryTest, AKeyBecomesANoteToTheEndOfItsReleaseStep) {
  const int32_t p = PartKey(1);
  stepEntry.AddHeldKey(64, 255, 90, p, 5, Step(2, 8));
  // The release step counts in full: released on step 3 of 8, the tone ends where step 4 begins,
  // so it lasts two eighths.
  ASSERT_TRUE(Release(64, p, Step(3, 8), 5));
  const std::vector<TPiece> pieces = Pieces(*song, p);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], (TPiece{At(5, 2, 8), At(5, 4, 8), 64, false, false}));
  EXPECT_EQ(stepEntry.Count(), 0);
  TNoteRec* note = PartFirstNote(song->BarByIndex(5), p);
  EXPECT_EQ(note->Velocity, 90);
  // The key was added with spelling 255, yet the note holds 2, so 255 is replaced on entry. The
  // next test passes 0, which is kept.
  EXPECT_EQ(note->Spelling, 2) << "spelled from the key: E";
  EXPECT_NE(note->PassageId, 0);
  EXPECT_TRUE(Pieces(*song, PartKey(2)).empty());
}

TEST_F(StepEntryTest, AMarkerCutsTheToneIntoTiedPiecesAndGoesWithTheKey) {
  const int32_t p = PartKey(1);
  stepEntry.AddHeldKey(60, 0, 100, p, 3, Step(6, 8));
  CursorAt(4, 1, 4);
  // The new division also drops a marker at the cursor because a key is held: entry 1, in bar 4 at
  // step 2 of 8.
  ASSERT_TRUE(stepEntry.SetStepDivision(8));  // step 1 of 4 lies on step 2 of 8
  ASSERT_EQ(stepEntry.Count(), 2);
  EXPECT_EQ(stepEntry.Entry(1).Pitch, -1);
  EXPECT_EQ(stepEntry.Entry(1).Part, -1);
  EXPECT_EQ(stepEntry.Entry(1).Velocity, 100);
  EXPECT_EQ(stepEntry.Entry(1).Bar, 4);
  ASSERT_TRUE(Release(60, p, Step(3, 8), 4));
  EXPECT_EQ(stepEntry.Count(), 0) << "the key and its marker";
  const std::vector<TPiece> pieces = Pieces(*song, p);
  // Only a lower bound, since the tone also crosses the bar line between bars 3 and 4 and may be
  // cut there too. It has to be an ASSERT because front() and back() need a piece.
  ASSERT_GE(pieces.size(), 2u);
  // One chain from the key's step to the release step's end, with a piece
  // starting at the marker.
  EXPECT_EQ(pieces.front().Start, At(3, 6, 8));
  EXPECT_EQ(pieces.back().End, At(4, 4, 8));
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Only the last piece lacks a tie onward and only the first lacks one back; together with the
    // matching times this rules out gaps and overlaps.
    EXPECT_EQ(pieces[i].TiedOn, i + 1 < pieces.size()) << i;
    EXPECT_EQ(pieces[i].TiedBack, i > 0) << i;
    if (i > 0) EXPECT_EQ(pieces[i].Start, pieces[i - 1].End) << i;
  }
  EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](const TPiece& x) { return x.Start == At(4, 2, 8); }));
  for (const TPiece& x : pieces) EXPECT_EQ(x.Pitch, 60);
  // The spelling byte of the key is on every piece.
  for (barheadtyp* b = song->Head; b; b = b->Next)
    for (TNoteRec* n = PartFirstNote(b, p); n; n = n->Next) EXPECT_EQ(n->Spelling, 0);
}

TEST_F(StepEntryTest, MarkersStayWhileAnEarlierKeyIsHeld) {
  const int32_t p = PartKey(1);
  stepEntry.AddHeldKey(60, 255, 100, p, 0, Step(0, 8));
  stepEntry.AddHeldKey(64, 255, 100, p, 0, Step(0, 8));
  CursorAt(0, 4, 8);
  // The division is 8 already, so the grid stays as it is, but the call still adds a marker at
  // step 4.
  ASSERT_TRUE(stepEntry.SetStepDivision(8));
  ASSERT_TRUE(Release(64, p, Step(5, 8), 0));
  // The entries were 60, 64, marker. With 64 gone the marker moves up to index 1 and stays, as 60
  // still needs the cut.
  ASSERT_EQ(stepEntry.Count(), 2);
  EXPECT_EQ(stepEntry.Entry(0).Pitch, 60);
  EXPECT_EQ(stepEntry.Entry(1).Pitch, -1);
  ASSERT_TRUE(Release(60, p, Step(7, 8), 0));
  EXPECT_EQ(stepEntry.Count(), 0);
  // 60 from 0 to the marker and on to the end: tied at the marker.
  const std::vector<TPiece> pieces = Pieces(*song, p);
  // The pitch is tested as well because the pieces of 64 are in the same part.
  EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(),
                          [&](const TPiece& x) { return x.Pitch == 60 && x.Start == At(0, 4, 8) && x.TiedBack; }));
}

TEST_F(StepEntryTest, AReleaseWithoutItsKeyChangesNothing) {
  const int32_t p = PartKey(1);
  stepEntry.AddHeldKey(60, 255, 100, p, 1, Step(0, 4));
  struct TCase {
    const char* Name;
    int32_t Pitch, Part;
  };
  const TCase cases[] = {{"another pitch", 61, p}, {"another part", 60, PartKey(2)}, {"a marker's pitch", -1, -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(Release(c.Pitch, c.Part, Step(1, 4), 1));
    EXPECT_EQ(stepEntry.Count(), 1);
    EXPECT_TRUE(Pieces(*song, p).empty());
  }
  // A release before the key's step: no length, nothing goes in, the key goes.
  EXPECT_FALSE(Release(60, p, Step(0, 4), 0));
  // The tone would run from bar 1 to the end of step 0 in bar 0, which lies before its start.
  EXPECT_EQ(stepEntry.Count(), 0);
  EXPECT_TRUE(Pieces(*song, p).empty());
}

TEST_F(StepEntryTest, StepDivision) {
  struct TCase {
    const char* Name;
    bool Held;
    int32_t Step, Steps, N;
    bool Result;
    int32_t NewStep, NewSteps;
  };
  // The new step is Step * N / Steps. With no key held it is rounded: 3 * 3 / 4 = 2.25 gives 2, 1
  // * 255 / 2 = 127.5 gives 128, and 3 * 2 / 4 = 1.5 gives 2, which is past the last half and
  // wraps to 0. With a key held it must be whole: 1 * 3 / 4 is refused, 2 * 2 / 4 = 1 is taken. N
  // must fit the byte of GridSteps, so 256 is refused even where step 0 would stay whole.
  const TCase cases[] = {
      {"3 of 4 into eighths", false, 3, 4, 8, true, 6, 8},
      {"3 of 4 into thirds rounds", false, 3, 4, 3, true, 2, 3},
      {"3 of 4 into halves wraps", false, 3, 4, 2, true, 0, 2},
      {"keys held, off the new grid", true, 1, 4, 3, false, 1, 4},
      {"keys held, on the new grid", true, 2, 4, 2, true, 1, 2},
      {"no steps", false, 3, 4, 0, false, 3, 4},
      {"more than a byte", false, 3, 4, 256, false, 3, 4},
      {"more than a byte, held", true, 0, 4, 256, false, 0, 4},
      {"the largest", false, 1, 2, 255, true, 128, 255},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases share one fixture, and a key left from the case before would switch on the
    // stricter rule for held keys.
    stepEntry.Clear();
    if (c.Held) stepEntry.AddHeldKey(60, 255, 100, PartKey(1), 0, Step(0, 4));
    CursorAt(2, c.Step, c.Steps);
    const int32_t before = stepEntry.Count();
    EXPECT_EQ(stepEntry.SetStepDivision(c.N), c.Result);
    EXPECT_EQ(song->GridStep, c.NewStep);
    EXPECT_EQ(song->GridSteps, c.NewSteps);
    // A marker is added only when a key is held and the division is accepted; a refused call
    // leaves the entries alone.
    EXPECT_EQ(stepEntry.Count(), before + (c.Held && c.Result ? 1 : 0));
  }
}

TEST_F(StepEntryTest, CollectingKeysIntoAChord) {
  const int32_t p = PartKey(1);
  TBigSet pitches;
  double fraction = -1;
  // Starts at something other than -1, so the check below proves that the call itself sets it when
  // there is nothing to collect.
  int32_t bar = 0;
  EXPECT_FALSE(stepEntry.CollectHeldKeys(p, pitches, fraction, bar));
  EXPECT_EQ(bar, -1);
  stepEntry.AddHeldKey(60, 255, 100, p, 2, Step(1, 4));
  stepEntry.AddHeldKey(64, 255, 100, p, 2, Step(3, 8));
  stepEntry.AddHeldKey(67, 255, 100, PartKey(2), 3, Step(0, 4));
  ASSERT_TRUE(stepEntry.CollectHeldKeys(p, pitches, fraction, bar));
  EXPECT_EQ(bar, 2);
  // The position given is that of 64, at 3/8 of the bar, not that of 60 at 1/4.
  EXPECT_DOUBLE_EQ(fraction, 3.0 / 8);
  EXPECT_TRUE(pitches.Contains(60));
  EXPECT_TRUE(pitches.Contains(64));
  EXPECT_FALSE(pitches.Contains(67));
  // All collected before: false, but the pitches are still given.
  pitches.Clear();
  EXPECT_FALSE(stepEntry.CollectHeldKeys(p, pitches, fraction, bar));
  EXPECT_TRUE(pitches.Contains(60));
  EXPECT_TRUE(pitches.Contains(64));
  EXPECT_EQ(bar, -1);
}

TEST_F(StepEntryTest, ReplacingAndRemovingPitches) {
  const int32_t p = PartKey(1);
  stepEntry.AddHeldKey(60, 255, 100, p, 0, Step(0, 4));
  stepEntry.AddHeldKey(64, 255, 100, p, 0, Step(0, 4));
  stepEntry.ReplacePitch(60, 72);
  // The new pitch takes over the old one's entry, so the order of the held keys is unchanged.
  EXPECT_EQ(stepEntry.Entry(0).Pitch, 72);
  stepEntry.RemovePitch(64);
  ASSERT_EQ(stepEntry.Count(), 1);
  EXPECT_EQ(stepEntry.FirstHeldKey(), 0);
}

TEST_F(StepEntryTest, UndoTakesAnEnteredTiedToneAway) {
  const std::filesystem::path folder = ScratchFolder() / "undo-step-entry";
  std::filesystem::create_directories(folder);
  TUndoStack stack;
  stack.SetUndoDir(folder);
  SetUndoStack(&stack);
  // Comparing the written bytes covers all that the song format stores, not just the note pieces.
  auto image = [this] {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*song), kPackNone, {}, r);
    return s.TakeBytes();
  };
  const int32_t p = PartKey(1);
  const std::vector<uint8_t> before = image();
  stepEntry.AddHeldKey(62, 255, 100, p, 2, Step(3, 4));
  CursorAt(3, 1, 4);
  ASSERT_TRUE(stepEntry.SetStepDivision(8));
  ASSERT_TRUE(Release(62, p, Step(3, 8), 3));
  EXPECT_EQ(stack.GetUndoCaption(), LangText(150));
  EXPECT_GE(Pieces(*song, p).size(), 2u);
  // The tone went in as at least two tied pieces, and this single restore has to take all of them
  // back.
  ASSERT_TRUE(stack.RestoreNewestStep(*song));
  EXPECT_TRUE(Pieces(*song, p).empty());
  EXPECT_EQ(image(), before);
  // A key that inserts nothing leaves no undo step.
  stepEntry.AddHeldKey(62, 255, 100, p, 2, Step(3, 4));
  EXPECT_FALSE(Release(62, p, Step(0, 4), 1));
  // Also shows that the restore above used up the step of the first tone.
  EXPECT_TRUE(stack.Empty());
  SetUndoStack(nullptr);
}

}  // namespace
}  // namespace quor::test
