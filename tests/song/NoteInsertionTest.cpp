// Tones turned into notated tied pieces: the exact pieces of insertion on
// grids in several meters, starts and ends around bar lines and the song's
// end, re-created copies, grid queries, and a seeded sweep checking that
// every tone is notated in order inside its bars and sounds exactly as
// asked, by its lengths and as the player renders it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "RecordingPlayer.h"
#include "SongFixture.h"
#include "song/NoteFlags.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"
#include "song/Sequence_B.h"

namespace quor::test {
namespace {

constexpr int32_t kBar = 3072;  // a 4/4 bar in ticks
// A sixteenth is 192 ticks in any meter, but the number of them in a bar differs: 3072 / 192 = 16
// in 4/4, 2304 / 192 = 12 in 6/8, 1344 / 192 = 7 in 7/16. The cases below choose their grids to
// match.
constexpr int32_t kStep = 192;  // a sixteenth

// The pieces of a tone, "bar:StartNum+LenNum/Den=NoteValue" with a "." for
// a dot, bar indexes counted from the song's first bar.
std::string Describe(Museq_B& song, barheadtyp* bar, TNoteRec* first) {
  std::ostringstream out;
  int32_t index = song.BarIndex(bar);
  TNoteRec* p = first;
  for (;;) {
    out << index << ':' << int(p->StartNum) << '+' << int(p->LenNum) << '/' << int(p->Den) << '='
        << int(p->NoteValue) << (NoteIsDotted(*p) ? "." : "");
    barheadtyp* before = bar;
    // NextTiePiece moves both bar and p to the following piece, so the bar held before the call is
    // needed to see whether a bar line was crossed. The index goes up by one per change, which
    // relies on tied pieces lying in neighbouring bars.
    if (!NextTiePiece(bar, p)) break;
    if (bar != before) ++index;
    out << ' ';
  }
  return out.str();
}

// Counts pieces rather than tones, from the given bar to the end of the song: a tone tied over two
// bar lines counts at least three times. Part -1 reads the scratch slot in which pieces are built
// before they are merged into a part.
int32_t CountNotes(barheadtyp* from, int32_t part) {
  int32_t n = 0;
  for (barheadtyp* b = from; b; b = b->Next)
    for (TNoteRec* x = PartFirstNote(b, part); x; x = x->Next) ++n;
  return n;
}

// Sets the meters from the first bar on; the list must not be longer than the song, as the walk
// doesn't check for the end of the chain. Compound meters such as 6/8 get beats of three units,
// others beats of one, so 3/4 keeps single quarters.
void SetMeters(Museq_B& song, std::initializer_list<std::pair<int, int>> meters) {
  barheadtyp* b = song.Head;
  for (auto [num, den] : meters) {
    b->Numerator = b->ShownNumerator = static_cast<uint8_t>(num);
    b->Denominator = b->ShownDenominator = static_cast<uint8_t>(den);
    b->BeatGroups.fill((num % 3 == 0 && den >= 5) ? 3 : 1);
    b = b->Next;
  }
  // Bar lengths follow from the meters, so the change is marked and the ticks are recalculated
  // before a test places notes by tick.
  song.BarsChanged.Mark();
  song.RecalcTiming();
}

// Keeps a table for outside checkers when QUOR_TEST_ARTIFACTS names a folder.
void KeepTable(const std::string& name, const std::string& text) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  std::ofstream(std::filesystem::path(dir) / name) << text;
}

TEST(NoteInsertion, SplitsTonesIntoNotatablePieces) {
  struct Case {
    const char* Name;
    int Num, Den;
    std::vector<uint8_t> Groups;  // none: the bar's default grouping
    // Start counts in ticks from the beginning of the bar with index Bar and may be negative or
    // lie beyond that bar. Nominal decides the pieces that are written, Actual how long the tone
    // sounds.
    int32_t Bar, Grid, Start, Nominal, Actual;
    const char* Pieces;
    // Offsets are the sounding time minus the written time. With start 3072 + 100 the nearest step
    // is 3072 + 192, so the start offset is 100 - 192 = -92. With nominal 768 and actual 500 the
    // end offset is 500 - 768 = -268; an actual length below one tick sounds for one, giving 1 -
    // 768 = -767.
    int32_t StartOffset, EndOffset;
  } cases[] = {
      {"sixteenths 1..14", 4, 4, {}, 0, 16, kStep, 14 * kStep, 14 * kStep,
       "0:1+3/16=8. 0:4+4/16=4 0:8+4/16=4 0:12+3/16=8.", 0, 0},
      {"before the first bar", 4, 4, {}, 0, 16, -100, kStep, kStep, "0:0+1/16=16", -100, -100},
      {"nominal length 0", 4, 4, {}, 0, 16, kStep, 0, 0, "0:1+1/16=16", 0, -191},
      {"actual shorter", 4, 4, {}, 0, 16, 0, 768, 500, "0:0+4/16=4", 0, -268},
      {"actual below one tick", 4, 4, {}, 0, 16, 0, 768, -50, "0:0+4/16=4", 0, -767},
      {"two bar lines", 4, 4, {}, 0, 16, 2304, 4608, 4608, "0:12+4/16=4 1:0+4/4=1 2:0+4/16=4", 0, 0},
      {"past the song end", 4, 4, {}, 3, 16, 2 * kBar, kBar + 768, kBar + 768, "5:0+16/16=1 6:0+4/16=4", 0, 0},
      {"triplet grid of 12", 4, 4, {}, 0, 12, 256, 7 * 256, 7 * 256, "0:1+2/12=4 0:1+1/4=4 0:6+2/12=4", 0, 0},
      {"6/8 half unit and unit", 6, 8, {}, 0, 12, kStep, 4 * kStep, 4 * kStep, "0:1+3/12=8. 0:4+1/12=16", 0, 0},
      {"6/8 unit and half unit", 6, 8, {}, 0, 12, 2 * kStep, 3 * kStep, 3 * kStep, "0:2+3/12=8.", 0, 0},
      {"6/8 whole bar", 6, 8, {}, 0, 12, 0, 2304, 2304, "0:0+3/6=4. 0:3+3/6=4.", 0, 0},
      {"5/8 in 3+2", 5, 8, {3, 2}, 0, 10, 0, 1920, 1920, "0:0+3/5=4. 0:3+2/5=4", 0, 0},
      {"7/16 in 2+2+3", 7, 16, {2, 2, 3}, 0, 7, 0, 1344, 1344, "0:0+2/7=8 0:2+2/7=8 0:4+3/7=8.", 0, 0},
      {"grid 0 in 4/32", 4, 32, {}, 0, 0, 96, 96, 96, "0:1+1/4=32", 0, 0},
      {"two bars before the bar", 4, 4, {}, 3, 16, -2 * kBar + kStep, kStep, kStep, "1:1+1/16=16", 0, 0},
      {"1.5 bars after the bar", 4, 4, {}, 0, 16, kBar + kBar / 2, kStep, kStep, "1:8+1/16=16", 0, 0},
      {"bar length + 100", 4, 4, {}, 0, 16, kBar + 100, kStep, kStep, "1:1+1/16=16", -92, -92},
  };
  std::ostringstream table;
  table << "case\tmeter\tbar\tgrid\tstart\tnominal\tactual\tpieces\tstart offset\tend offset\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto song = MakeSong<Museq_B>(4, static_cast<uint8_t>(c.Num), static_cast<uint8_t>(c.Den));
    // The grouping is set on each bar of the song because a tone may continue past the bar it
    // starts in. Cases without groups leave the bars as MakeSong made them.
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (size_t i = 0; i < c.Groups.size(); ++i) b->BeatGroups[i] = c.Groups[i];
    barheadtyp* startBar = nullptr;
    TNoteRec* first = song->InsertNote(song->BarByIndex(c.Bar), 0, 60, 0, 100, c.Grid, c.Start, c.Nominal,
                                       c.Actual, startBar);
    ASSERT_NE(first, nullptr);
    const std::string pieces = Describe(*song, startBar, first);
    EXPECT_EQ(pieces, c.Pieces);
    EXPECT_EQ(first->StartOffset, c.StartOffset);
    // The start offset is kept on the first piece and the end offset on the last, so for a tied
    // tone they are read from different notes.
    EXPECT_EQ(LastTiePieceOf(first)->EndOffset, c.EndOffset);
    // Insertion must leave the scratch slots empty: pieces left there would be merged with the
    // next tone.
    EXPECT_EQ(CountNotes(song->Head, -1), 0);
    table << c.Name << '\t' << c.Num << '/' << c.Den << '\t' << c.Bar << '\t' << c.Grid << '\t' << c.Start << '\t'
          << c.Nominal << '\t' << c.Actual << '\t' << pieces << '\t' << first->StartOffset << '\t'
          << LastTiePieceOf(first)->EndOffset << '\n';
  }
  KeepTable("split-pieces.tsv", table.str());
}

TEST(NoteInsertion, BarsAppendedPastTheEndAreTimed) {
  auto song = MakeSong<Museq_B>(2);
  barheadtyp* startBar = nullptr;
  ASSERT_NE(song->InsertNote(song->Tail, 0, 60, 0, 100, 16, 2 * kBar, kBar + 768, kBar + 768, startBar), nullptr);
  // The tail has index 1, so a start two bars later falls in bar 3, and a length of a bar and a
  // quarter reaches bar 4. That makes five bars, the last starting at 4 * 3072.
  EXPECT_EQ(BarCountFrom(song->Head), 5);
  EXPECT_EQ(song->BarIndex(startBar), 3);
  EXPECT_EQ(song->Tail->StartTick, 4 * kBar);
  EXPECT_EQ(song->EndTick, 5 * kBar);

  // Called directly, the splitter appends five bars once the chain ends.
  auto direct = MakeSong<Museq_B>(2);
  // The end step is inclusive and lies two bars after the start bar: {3, 16} ends the last piece
  // after four sixteenths, hence 4/16. The pieces stay in the scratch slots, which is why they are
  // looked up with part -1.
  ASSERT_TRUE(direct->BuildTiedNotes(60, 0, 100, 0, 0, {0, 16}, {3, 16}, 2, 0, 0, direct->Tail));
  EXPECT_EQ(BarCountFrom(direct->Head), 7);
  EXPECT_EQ(Describe(*direct, direct->BarByIndex(1), PartFirstNote(direct->BarByIndex(1), -1)),
            "1:0+16/16=1 2:0+4/4=1 3:0+4/16=4");
  EXPECT_EQ(direct->EndTick, 7 * kBar);
}

TEST(NoteInsertion, RescaledGridsFitThePieceDenominator) {
  auto song = MakeSong<Museq_B>(2);
  SetMeters(*song, {{1, 16}, {3, 1}});
  barheadtyp* bar = nullptr;
  // 255 steps of a 1/16 bar are 6120 steps of the 3/1 bar: halved to 191.
  TNoteRec* first = song->InsertNote(song->Head, 0, 60, 0, 100, 255, 0, 192 + 4608, 192 + 4608, bar);
  ASSERT_NE(first, nullptr);
  // The eleven characters include the blank after the first piece, so the comparison also proves
  // that another piece follows.
  EXPECT_EQ(Describe(*song, bar, first).substr(0, 11), "0:0+1/1=16 ");
  for (TNoteRec* p = first->TieNext; p; p = p->TieNext) EXPECT_EQ(p->Den, 191);
  int32_t nominal = 0;
  // The tone fills the 192 ticks of the first bar and half of the 9216 in the second. Half a bar
  // is 95.5 steps of 191, so no step falls on its end; the length is exact only because the end
  // offset makes up the difference.
  EXPECT_EQ(song->ToneLengthTicks(bar, first, nominal), 192 + 4608);
}

TEST(NoteInsertion, DisplayFormWritesOnlyTheScratchSlot) {
  auto song = MakeSong<Museq_B>(3);
  barheadtyp* bar = nullptr;
  TNoteRec* existing = song->InsertNote(song->Head, 0, 64, 2, 90, 16, 0, kBar * 2, kBar * 2, bar);
  const std::string before = Describe(*song, bar, existing);
  const int32_t notesBefore = CountNotes(song->Head, 0);

  ASSERT_TRUE(song->BuildTiedNotesForDisplay(60, 0, 100, 0, 0, {4, 16}, {7, 16}, 1, 0, 0, song->Head));
  EXPECT_EQ(Describe(*song, song->Head, PartFirstNote(song->Head, -1)), "0:4+12/16=2. 1:0+8/16=2");
  EXPECT_EQ(Describe(*song, bar, existing), before);
  EXPECT_EQ(CountNotes(song->Head, 0), notesBefore);
  // The display form leaves its pieces in the scratch slots for the caller to free, here in the
  // two bars it wrote to. The count of zero at the end of the test depends on this.
  FreeNoteList(song->Head->OwnSlot.FirstNote);
  FreeNoteList(song->Head->Next->OwnSlot.FirstNote);

  // Past the chain it builds nothing and appends nothing.
  EXPECT_FALSE(song->BuildTiedNotesForDisplay(60, 0, 100, 0, 0, {0, 16}, {0, 16}, 3, 0, 0, song->Head));
  EXPECT_EQ(BarCountFrom(song->Head), 3);
  EXPECT_EQ(CountNotes(song->Head, -1), 0);
}

TEST(NoteInsertion, NoNoteWhenTheSongCannotGrow) {
  auto song = MakeSong<Museq_B>(kMaxSongBars - 1);
  const int64_t endTick = song->EndTick;
  const uint64_t changes = song->BarsChanged.Changes;
  barheadtyp* bar = nullptr;
  // Needs two bars more where one is left.
  EXPECT_EQ(song->InsertNote(song->Tail, 0, 60, 0, 100, 16, 0, 3 * kBar, 3 * kBar, bar), nullptr);
  EXPECT_EQ(bar, nullptr);
  EXPECT_EQ(song->EndTick, endTick);
  EXPECT_EQ(song->BarIndex(song->Tail), kMaxSongBars - 2);
  EXPECT_EQ(song->Tail->Next, nullptr);
  // The change counter has risen although the flag is clear again: the failed insertion touched
  // the bars and brought the timing up to date before returning. Readers comparing the counter
  // therefore notice it even though the song looks the same.
  EXPECT_FALSE(song->BarsChanged.Set);
  EXPECT_GT(song->BarsChanged.Changes, changes);
  EXPECT_EQ(CountNotes(song->Tail, 0) + CountNotes(song->Tail, -1), 0);

  TNoteRec* source = song->InsertNote(song->Tail, 0, 60, 0, 100, 16, 0, kBar, kBar, bar);
  ASSERT_NE(source, nullptr);
  // The source sits in the bar with index kMaxSongBars - 2, so two bars later would be index
  // kMaxSongBars, one past the last allowed. A shift of one bar lands exactly on the last.
  EXPECT_EQ(song->CopyNoteShifted(bar, 0, 1, source, 2 * kBar, 16, false, bar), nullptr);
  EXPECT_EQ(song->BarIndex(song->Tail), kMaxSongBars - 2);
  EXPECT_EQ(CountNotes(song->Tail, 1), 0);
  // One bar more still fits.
  ASSERT_NE(song->CopyNoteShifted(song->Tail, 0, 1, source, kBar, 16, false, bar), nullptr);
  EXPECT_EQ(song->BarIndex(bar), kMaxSongBars - 1);
}

TEST(NoteInsertion, ExtremeArgumentsKeepTheSongWhole) {
  auto song = MakeSong<Museq_B>(4);
  barheadtyp* bar = nullptr;
  // Far before the first bar, lengths at the ends of the range: one piece
  // at the song's start sounding at least one tick.
  TNoteRec* early = song->InsertNote(song->Tail, 0, 60, 0, 100, 300, INT32_MIN, INT32_MIN, INT32_MIN, bar);
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(bar, song->Head);
  int32_t nominal = 0;
  EXPECT_EQ(song->ToneLengthTicks(bar, early, nominal), 1);
  // Far beyond what the song may grow to: nothing, and the bars stay four.
  EXPECT_EQ(song->InsertNote(song->Head, 0, 60, 0, 100, 16, INT32_MAX, INT32_MAX, INT32_MAX, bar), nullptr);
  EXPECT_EQ(BarCountFrom(song->Head), 4);
  EXPECT_EQ(song->EndTick, 4 * kBar);
}

TEST(NoteInsertion, CopiesKeepFractionsOnlyWhenAligned) {
  auto song = MakeSong<Museq_B>(4);
  SetMeters(*song, {{4, 4}, {4, 4}, {4, 4}, {3, 4}});
  // Two quarters tied, as no insertion would write them.
  TNoteRec* a = AddNote(song->Head, 0, 0, 1, 4, 62);
  TNoteRec* b = AddNote(song->Head, 0, 1, 1, 4, 62);
  a->TieNext = b;
  b->TiePrev = a;
  // The passage id is set on both pieces, but the selection only on the first and the articulation
  // only on the second, so the checks below can tell what a copy takes over and from which piece.
  a->PassageId = b->PassageId = 7;
  SetNoteSelected(*a, true);
  SetNoteArticulation(*b, 2, true);
  b->EndOffset = -10;

  struct Case {
    const char* Name;
    int32_t Shift;
    bool Align;
    const char* Pieces;
  } cases[] = {
      {"whole bars, aligned", 2 * kBar, true, "2:0+1/4=0 2:1+1/4=0"},
      {"whole bars, not aligned", 2 * kBar, false, "2:0+8/16=2"},
      {"a fraction, aligned", kBar + kStep, true, "1:1+3/16=8. 1:4+4/16=4 1:8+1/16=16"},
      {"into another meter", 3 * kBar, true, "3:0+2/3=2"},
  };
  // Each case copies into a part of its own, so the copy must be the first note of that part in
  // its bar and earlier copies don't disturb the check.
  int32_t target = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    barheadtyp* bar = nullptr;
    TNoteRec* copy = song->CopyNoteShifted(song->Head, 0, target, a, c.Shift, 16, c.Align, bar);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Describe(*song, bar, copy), c.Pieces);
    EXPECT_EQ(PartFirstNote(bar, target), copy);
    EXPECT_EQ(copy->PassageId, 7);
    EXPECT_FALSE(NoteSelected(*copy));
    // Articulations follow piece by piece: the second piece carries b's.
    EXPECT_FALSE(NoteArticulation(*copy, 2));
    // Two of the cases write the copy as a single piece, which has no second one to carry the
    // articulation.
    if (copy->TieNext) EXPECT_TRUE(NoteArticulation(*copy->TieNext, 2));
    int32_t nominal = 0;
    const int32_t actual = song->ToneLengthTicks(bar, copy, nominal);
    // Two quarters are 1536 ticks, and the end offset of -10 leaves 1526 sounding. Both lengths
    // survive however the copy is divided, even in the 3/4 bar.
    EXPECT_EQ(actual, 1526);
    EXPECT_EQ(nominal, 1536);
    EXPECT_EQ(CountNotes(song->Head, -1), 0);
    ++target;
  }
}

TEST(NoteInsertion, GridStepAtTickRoundsOrTruncates) {
  auto song = MakeSong<Museq_B>(2);
  struct Case {
    int32_t Tick;
    bool Truncate;
    int32_t Bar, Step, StepTick;
  } cases[] = {
      {100, false, 0, 1, kStep},
      {100, true, 0, 0, 0},
      {kBar - 50, false, 1, 0, kBar},  // the bar line is the next bar's step 0
      {kBar - 50, true, 0, 15, 15 * kStep},
      {2 * kBar - 50, false, 1, 15, kBar + 15 * kStep},  // no next bar: the last step
  };
  for (const Case& c : cases) {
    barheadtyp* bar = nullptr;
    int32_t count = 0, step = -1, stepTick = -1;
    ASSERT_TRUE(song->GridStepAtTick(c.Tick, c.Truncate, bar, count, step, stepTick)) << c.Tick;
    EXPECT_EQ(song->BarIndex(bar), c.Bar) << c.Tick;
    EXPECT_EQ(count, 16);
    EXPECT_EQ(step, c.Step) << c.Tick << " " << c.Truncate;
    EXPECT_EQ(stepTick, c.StepTick) << c.Tick;
  }
  barheadtyp* bar = nullptr;
  int32_t count = 0, step = 0, stepTick = 0;
  // The song's end tick already lies outside it, as does any negative tick; the query then fails
  // and, unlike an insertion, appends no bars.
  EXPECT_FALSE(song->GridStepAtTick(2 * kBar, false, bar, count, step, stepTick));
  EXPECT_FALSE(song->GridStepAtTick(-1, false, bar, count, step, stepTick));
  EXPECT_EQ(BarCountFrom(song->Head), 2);
}

TEST(NoteInsertion, MetersMatchAndMergeOrder) {
  auto song = MakeSong<Museq_B>(4);
  SetMeters(*song, {{4, 4}, {3, 4}, {4, 4}, {3, 4}});
  // Only two bars remain from the third on, so the comparison stops at the end of the chain and
  // counts as a match. A count of 0 compares nothing and matches even 4/4 with 3/4.
  EXPECT_TRUE(song->MetersMatch(song->Head, song->Head->Next->Next, 5));
  EXPECT_FALSE(song->MetersMatch(song->Head, song->Head->Next, 1));
  EXPECT_TRUE(song->MetersMatch(song->Head, song->Head->Next, 0));

  // Notes starting together: the merged one goes first; later ones after.
  AddNote(song->Head, 0, 1, 1, 4, 60);
  AddNote(song->Head, 0, 3, 1, 4, 61);
  // Starts are compared as fractions of the bar, not by their numerators: 2/8 equals the 1/4 of
  // pitch 60, and 6/8 the 3/4 of pitch 61.
  AddNote(song->Head, -1, 2, 1, 8, 62);
  AddNote(song->Head, -1, 6, 1, 8, 63);
  AddNote(song->Head, -1, 7, 1, 8, 64);
  MergeNoteLists(-1, 0, song->Head);
  std::string order;
  for (TNoteRec* n : ListOf(PartFirstNote(song->Head, 0))) order += std::to_string(n->Pitch) + " ";
  EXPECT_EQ(order, "62 60 63 61 64 ");
  EXPECT_EQ(PartFirstNote(song->Head, -1), nullptr);
}

// Whether a grid step of the bar is a plain binary value (no tuplet).
bool BinaryStep(const barheadtyp* bar, int32_t den) {
  // A step lasts Numerator / (Denominator * den) of a whole note. In 6/8 on 12 that is 6/96 =
  // 1/16, a plain sixteenth; in 4/4 on 12 it is 4/48 = 1/12, no power of two and so a tuplet.
  const int32_t x = bar->Denominator * den;
  if (x % bar->Numerator != 0) return false;
  const int32_t q = x / bar->Numerator;
  return (q & (q - 1)) == 0;
}

TEST(NoteInsertion, SeededTonesAreNotatedInOrderAndSoundExactly) {
  const std::pair<int, int> meters[] = {{4, 4}, {3, 4}, {2, 2}, {6, 8}, {5, 8}, {7, 16}};
  // The fixed seed makes a run repeatable with one standard library; the distributions may yield
  // other numbers with another, so no expected value below depends on particular tones.
  std::mt19937 rng(20261218);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  constexpr int kBars = 24;
  auto song = MakeSong<Museq_B>(kBars);
  barheadtyp* b = song->Head;
  for (int i = 0; i < kBars; ++i, b = b->Next) {
    auto [num, den] = meters[pick(0, 5)];
    b->Numerator = static_cast<uint8_t>(num);
    b->Denominator = static_cast<uint8_t>(den);
    b->BeatGroups.fill((num % 3 == 0 && den >= 5) ? 3 : 1);
    if (num == 5) b->BeatGroups[0] = 3, b->BeatGroups[1] = 2;
  }
  song->BarsChanged.Mark();
  song->RecalcTiming();
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 3, "Piano")->Key;
  TFakeShell shell;
  TFakeMixer mixer;
  TRecordingPlayer player;

  for (int tone = 0; tone < 3000; ++tone) {
    const int32_t barIndex = pick(1, 16);
    barheadtyp* given = song->BarByIndex(barIndex);
    const int32_t L = BarLengthTicks(given);
    const int32_t start = pick(-L, 2 * L);
    const int32_t nominal = pick(0, 3) == 0 ? pick(0, 200) : pick(0, 3 * L);
    // Two tones in three sound up to 300 ticks shorter or longer than written. For short ones this
    // can fall below zero, which is why the expected length is held to at least 1.
    const int32_t actual = pick(0, 2) == 0 ? nominal : nominal + pick(-300, 300);
    const int32_t grid = pick(1, 64);
    // This can be negative: in bar 1 the start may lie a full bar back while bar 0 is shorter, for
    // instance 1344 - 3072 = -1728. Such tones are checked by their offsets but not rendered.
    const int64_t soundStart = given->StartTick + start;
    SCOPED_TRACE(testing::Message() << "tone " << tone << " bar " << barIndex << " start " << start << " nominal "
                                    << nominal << " actual " << actual << " grid " << grid);

    barheadtyp* bar = nullptr;
    TNoteRec* first = song->InsertNote(given, part, 61, 255, 90, grid, start, nominal, actual, bar);
    ASSERT_NE(first, nullptr);
    // In order, tied, inside their bars and in the part's lists.
    barheadtyp* pb = bar;
    TNoteRec* p = first;
    ASSERT_EQ(p->TiePrev, nullptr);
    for (;;) {
      ASSERT_GE(p->Den, 1);
      ASSERT_GE(p->LenNum, 1);
      ASSERT_LE(p->StartNum + p->LenNum, p->Den);
      bool listed = false;
      for (TNoteRec* n : ListOf(PartFirstNote(pb, part))) listed |= n == p;
      ASSERT_TRUE(listed);
      if (BinaryStep(pb, p->Den)) {
        // The piece's length as a fraction of a whole note. In 4/4, 4/16 gives 16/64, a quarter as
        // 64 = 4 * 16; 3/16 gives 12/64, a dotted eighth as 3 * 64 = 2 * 8 * 12. Note value 0
        // stands for lengths over a whole note.
        const int64_t lenNum = int64_t(p->LenNum) * pb->Numerator, lenDen = int64_t(p->Den) * pb->Denominator;
        if (p->NoteValue == 0)
          EXPECT_GT(lenNum, lenDen);
        else if (NoteIsDotted(*p))
          EXPECT_EQ(3 * lenDen, 2 * int64_t(p->NoteValue) * lenNum);
        else
          EXPECT_EQ(lenDen, int64_t(p->NoteValue) * lenNum);
      }
      TNoteRec* next = p->TieNext;
      if (!next) break;
      ASSERT_EQ(next->TiePrev, p);
      const bool barEnds = p->StartNum + p->LenNum == p->Den;
      if (barEnds) {
        ASSERT_EQ(next->StartNum, 0);
        pb = pb->Next;
        ASSERT_NE(pb, nullptr);
      } else {
        // Neighbouring pieces may use different denominators, so the fractions are multiplied
        // crosswise: a piece ending at 3/12 is followed by one starting at 1/4, and 1 * 12 = 3 *
        // 4.
        ASSERT_EQ(int64_t(next->StartNum) * p->Den, int64_t(p->StartNum + p->LenNum) * next->Den);
      }
      p = next;
    }
    const int32_t expected = std::max(actual, 1);
    int32_t notated = 0;
    EXPECT_EQ(song->ToneLengthTicks(bar, first, notated), expected);
    EXPECT_EQ(bar->StartTick + NoteSoundStartTicks(bar, *first), soundStart);

    if (soundStart >= 0) {
      player.Clear();
      // The window is a single tick, yet both events are expected: the player receives the note's
      // end together with its start, stamped with the later tick.
      song->RenderRange(0, &player, soundStart, soundStart + 1, 0, 1);
      const auto notes = player.Notes();
      ASSERT_EQ(notes.size(), 2u);
      EXPECT_EQ(notes[0], "Channel(3,1," + std::to_string(soundStart) + ",1,61,90)");
      EXPECT_EQ(notes[1], "Channel(3,1," + std::to_string(soundStart + expected) + ",0,61,0)");
    }
    // Removing the tone keeps later renderings to two events and lets the final count show that no
    // piece of any tone was left behind.
    song->DeleteTone(part, bar, first);
  }
  EXPECT_EQ(CountNotes(song->Head, part) + CountNotes(song->Head, -1), 0);
}

}  // namespace
}  // namespace quor::test
