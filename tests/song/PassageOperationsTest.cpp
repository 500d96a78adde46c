/*
 * Checks how passages, numbered spans of bars and ticks within a part, are placed, merged, fitted
 * to their content, rebuilt after loading and looked up. A test builds a small song with
 * MakeSongB, adds passages with AddPassageAt and objects with Quarter or InsertBarEvent, runs an
 * operation and compares Spans or the objects' PassageId. Objects point to their passage by number
 * alone, so a test can set up a mismatch by adding one without the other. Bars count from 0 and
 * end ticks are inclusive, so a full bar runs from 0 to 3071.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <tuple>
#include <vector>

#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/Sequence_B.h"
#include "song/SongFixture.h"

using namespace quor;

namespace {

// Bars of 4/4 (3072 ticks, quarters of 768), parts 0 and 1 MIDI, part 2 audio.
std::unique_ptr<Museq_B> MakeSongB(int32_t bars = 10) {
  auto song = std::make_unique<Museq_B>();
  song->InitContainers();
  // The bars are chained before RecalcTiming so that it has a chain to work on. With the default
  // of 10 the valid bar indexes are 0 to 9.
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  song->Parts->AddNewPart(kPartMidi, 0, "Piano");
  song->Parts->AddNewPart(kPartMidi, 1, "Bass");
  song->Parts->AddNewPart(kPartAudio, 2, "Vocal");
  return song;
}

using TSpan = std::tuple<int32_t, int32_t, int32_t, int32_t>;  // start bar, tick, end bar, tick
// A passage cut down to what the tables compare. The row {10, 0, {0, 0, 1, 3071}} is key 10 in
// part 0, from the start of bar 0 to the last tick of bar 1.
struct TKeyed {
  int32_t key;
  int32_t part;
  TSpan span;
};

// Sets the key by hand instead of letting the collection choose one, so the caller must pick a
// number that is still free. Name and span go in as given, with no merging or widening.
void AddPassageAt(Museq_A& song, const TKeyed& k) {
  auto p = std::make_unique<TPassage>();
  auto [sb, st, eb, et] = k.span;
  InitPassage(*p, k.key, 0, "Old", k.part, sb, st, eb, et);
  song.Passages->Add(p);
}

// Keyed by passage number, so comparisons don't depend on the order of the collection. Two
// passages with the same key would show up as one entry, the later one visited.
std::map<int32_t, TSpan> Spans(const Museq_A& song) {
  std::map<int32_t, TSpan> m;
  song.Passages->ForEach([&](TPassage& p) { m[p.Key] = {p.StartBar, p.StartTick, p.EndBar, p.EndTick}; });
  return m;
}

// A quarter note at beat (0-3) of a bar, carrying a passage number.
TNoteRec* Quarter(Museq_A& song, int32_t bar, int32_t part, int beat, int32_t passage) {
  // The start is counted in units of the denominator 4, so beat 1 sounds from tick 768 to 1535.
  // The passage number is written without checking that such a passage exists, which the rebuild
  // tests rely on.
  TNoteRec* n = test::AddNote(song.BarByIndex(bar), part, static_cast<uint8_t>(beat), 1, 4);
  n->PassageId = passage;
  return n;
}

}  // namespace

// Each row asks for a span in part 0 and gives the key PlacePassage must return and the passages
// left afterwards. When two neighbours are near, the smaller gap decides: a span from 2:1000 to
// 2:1500 lies about 1000 ticks after passage 10 but 2340 before passage 11, so 10 grows. A new
// passage within one bar is rounded out to the full bar, while one that crosses a bar line keeps
// its ticks.
TEST(PassagePlacement, PlacesMergesAndCreates) {
  struct {
    const char* what;
    std::vector<TKeyed> existing;
    TSpan span;
    std::vector<int32_t> avoid;
    int32_t key;
    std::map<int32_t, TSpan> after;
  } cases[] = {
      {"inside one bar: the whole bar", {}, {2, 100, 2, 200}, {}, 10, {{10, {2, 0, 2, 3071}}}},
      {"one bar after: extends", {{10, 0, {0, 0, 1, 3071}}}, {2, 0, 2, 767}, {}, 10, {{10, {0, 0, 2, 767}}}},
      {"two bars after: new",
       {{10, 0, {0, 0, 1, 3071}}},
       {3, 0, 3, 767},
       {},
       11,
       {{10, {0, 0, 1, 3071}}, {11, {3, 0, 3, 3071}}}},
      {"across two: merges", {{10, 0, {0, 0, 2, 3071}}, {11, 0, {4, 0, 6, 3071}}}, {1, 0, 5, 0}, {}, 10,
       {{10, {0, 0, 6, 3071}}}},
      {"starting before both: merges into the first",
       {{10, 0, {1, 0, 2, 0}}, {11, 0, {3, 0, 4, 0}}},
       {0, 500, 3, 10},
       {},
       10,
       {{10, {0, 500, 4, 0}}}},
      {"both near, the one before nearer",
       {{10, 0, {0, 0, 1, 3071}}, {11, 0, {3, 768, 4, 0}}},
       {2, 1000, 2, 1500},
       {},
       10,
       {{10, {0, 0, 2, 1500}}, {11, {3, 768, 4, 0}}}},
      {"both near, the one after nearer",
       {{10, 0, {0, 0, 1, 3071}}, {11, 0, {3, 768, 4, 0}}},
       {2, 2500, 2, 2600},
       {},
       11,
       {{10, {0, 0, 1, 3071}}, {11, {2, 2500, 4, 0}}}},
      {"other parts' passages do not count",
       {{10, 1, {2, 0, 2, 3071}}},
       {2, 0, 3, 5},
       {},
       11,
       {{10, {2, 0, 2, 3071}}, {11, {2, 0, 3, 5}}}},
      {"avoid set", {}, {1, 0, 2, 0}, {10, 11}, 12, {{12, {1, 0, 2, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto song = MakeSongB();
    for (const auto& k : c.existing) AddPassageAt(*song, k);
    TBigSet avoid;
    for (int32_t k : c.avoid) avoid.Include(k);
    auto [sb, st, eb, et] = c.span;
    // An empty avoid list is passed as null, so the rows cover both forms of the argument. With 10
    // and 11 to be avoided, the first key handed out is 12.
    EXPECT_EQ(song->Passages->PlacePassage(*song, 0, sb, st, eb, et, c.avoid.empty() ? nullptr : &avoid), c.key);
    EXPECT_EQ(Spans(*song), c.after);
  }
  // A new passage is named after its part.
  auto song = MakeSongB();
  EXPECT_EQ(song->Passages->FindPassage(song->Passages->PlacePassage(*song, 1, 0, 0, 1, 0, nullptr))->Name, "Bass");
}

// Placing 1:0 to 5:0 touches both passages, so 11 is merged into 10 and its objects must be
// renumbered. That renumbering is limited to the part being placed: the note of part 1 keeps 11
// even though passage 11 is gone.
TEST(PassagePlacement, MergedPassageObjectsTakeTheSurvivorsKey) {
  auto song = MakeSongB();
  AddPassageAt(*song, {10, 0, {0, 0, 2, 3071}});
  AddPassageAt(*song, {11, 0, {4, 0, 6, 3071}});
  TNoteRec* first = Quarter(*song, 0, 0, 0, 10);
  TNoteRec* later = Quarter(*song, 5, 0, 1, 11);
  TNoteRec* otherPart = Quarter(*song, 5, 1, 1, 11);
  EXPECT_EQ(song->Passages->PlacePassage(*song, 0, 1, 0, 5, 0, nullptr), 10);
  EXPECT_EQ(first->PassageId, 10);
  EXPECT_EQ(later->PassageId, 10);
  EXPECT_EQ(otherPart->PassageId, 11);
  EXPECT_EQ(song->Passages->FindPassage(11), nullptr);
}

TEST(PassageOccurrence, FirstAndLast) {
  auto song = MakeSongB();
  AddPassageAt(*song, {10, 0, {0, 0, 9, 0}});
  Quarter(*song, 2, 0, 1, 10);
  Quarter(*song, 2, 1, 0, 10);  // another part's note does not count
  // A tone tied from the last beat of bar 5 into bar 6.
  TNoteRec* a = Quarter(*song, 5, 0, 3, 10);
  TNoteRec* b = Quarter(*song, 6, 0, 0, 10);
  // A tie needs both links, since a tone is walked forwards through TieNext and recognised as a
  // continuation by TiePrev.
  a->TieNext = b;
  b->TiePrev = a;
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->BarByIndex(3), cursor, NewBarEvent(kEvController, 7, 1, 90, 0, 100, 10));  // any part
  auto sym = NewSymbolNode(false);
  sym->Kind = 1;
  sym->PassageId = 10;
  sym->BeatPos = 7.5;  // past the end of a 4/4 bar
  TSymbolNode* s = sym.get();
  // The bar takes over the symbol here, so the raw pointer s is kept to look at it after the
  // searches.
  SetPartFirstSymbol(song->BarByIndex(4), 0, sym.release());

  // The limits are bar indexes, and fb, ft, lb, lt are the bar and tick expected first and last.
  // In bars 3 to 4 the first object is the controller at tick 100, though it belongs to part 1,
  // and the last is the symbol. A last bar far beyond the song ends the search at the song's end.
  // When nothing is found the results are INT32_MAX and -1.
  struct {
    int32_t first, last;
    bool ok;
    int32_t fb, ft;
    int32_t lb, lt;
  } cases[] = {
      {0, 9, true, 2, 768, 6, 767},
      {0, 5, true, 2, 768, 6, 767},  // the tone open at bar 5 is followed to its end
      {3, 4, true, 3, 100, 4, 3071},
      {0, 0x7FFFFFFE, true, 2, 768, 6, 767},
      {7, 9, false, INT32_MAX, INT32_MAX, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    int32_t bar, tick;
    // The bar pointer and its index must name the same bar, since the result is reported as an
    // index.
    EXPECT_EQ(song->FirstOccurrence(10, song->BarByIndex(c.first), c.first, c.last, bar, tick), c.ok);
    EXPECT_EQ(std::make_pair(bar, tick), std::make_pair(c.fb, c.ft));
    EXPECT_EQ(song->LastOccurrence(10, song->BarByIndex(c.first), c.first, c.last, bar, tick), c.ok);
    EXPECT_EQ(std::make_pair(bar, tick), std::make_pair(c.lb, c.lt));
  }
  // The search has pulled the stored position back inside the bar. Counting beats from 1, 4.999
  // gives 3.999 * 768, or tick 3071 rounded down, which is the end expected for bars 3 to 4.
  EXPECT_DOUBLE_EQ(s->BeatPos, 4.999);
  int32_t bar, tick;
  EXPECT_FALSE(song->FirstOccurrence(99, song->Head, 0, 9, bar, tick));
  EXPECT_EQ(bar, INT32_MAX);
  EXPECT_FALSE(song->LastOccurrence(99, song->Head, 0, 9, bar, tick));
  EXPECT_EQ(bar, -1);
}

// A window of 0 searches the whole song, otherwise that many bars around the passage. With window
// 1, a passage in bars 2 to 3 reaches bars 1 to 4, so it finds the note in bar 1 but not the one
// in bar 6 and shrinks to 1:768 to 1:1535. Mode 1 can widen but not shrink. The empty setting
// keeps (0), reports (1) or deletes (2) a passage without objects.
TEST(PassageRefit, WindowsModesAndEmptyPassages) {
  struct {
    const char* what;
    int32_t window, mode, empty;
    TSpan passage;
    std::map<int32_t, TSpan> after;
    bool reported;
  } cases[] = {
      {"whole song", 0, 0, 0, {2, 0, 3, 3071}, {{10, {1, 768, 6, 3071}}, {11, {0, 0, 0, 0}}}, false},
      {"window of one bar", 1, 0, 0, {2, 0, 3, 3071}, {{10, {1, 768, 1, 1535}}, {11, {0, 0, 0, 0}}}, false},
      {"fits a wider passage", 0, 0, 0, {0, 0, 8, 0}, {{10, {1, 768, 6, 3071}}, {11, {0, 0, 0, 0}}}, false},
      {"widen only", 0, 1, 0, {0, 0, 8, 0}, {{10, {0, 0, 8, 0}}, {11, {0, 0, 0, 0}}}, false},
      {"empty reported", 0, 0, 1, {2, 0, 3, 3071}, {{10, {1, 768, 6, 3071}}, {11, {0, 0, 0, 0}}}, true},
      {"empty deleted", 0, 0, 2, {2, 0, 3, 3071}, {{10, {1, 768, 6, 3071}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto song = MakeSongB();
    AddPassageAt(*song, {10, 0, c.passage});
    AddPassageAt(*song, {11, 1, {0, 0, 0, 0}});  // its objects were all deleted
    Quarter(*song, 1, 0, 1, 10);
    Quarter(*song, 6, 0, 3, 10);
    TBigSet set;
    set.Include(10);
    set.Include(11);
    std::unique_ptr<TBigSet> out;
    song->RefitPassages(c.window, c.mode, c.empty, set, out);
    EXPECT_EQ(Spans(*song), c.after);
    // The set may stay null when there is nothing to report, so it is tested before its content.
    // Passage 10 has notes and must not be listed.
    EXPECT_EQ(out != nullptr && out->Contains(11) && !out->Contains(10), c.reported);
  }
}

TEST(PassageLimitsOfSong, UpdateExtendAndExtent) {
  auto song = MakeSongB();
  AddPassageAt(*song, {10, 0, {2, 0, 5, 0}});
  AddPassageAt(*song, {11, 0, {8, 0, 8, 100}});
  Quarter(*song, 3, 0, 1, 10);
  Quarter(*song, 1, 0, 2, 10);  // one bar before the start: still searched
  Quarter(*song, 0, 0, 0, 10);  // two bars before: not searched
  // The old span 2:0 to 5:0 is replaced by what is found from one bar before it: beat 2 of bar 1
  // starts at 1536 and beat 1 of bar 3 ends at 1535.
  song->UpdatePassageLimits(10, nullptr, false);
  EXPECT_EQ(Spans(*song)[10], (TSpan{1, 1536, 3, 1535}));
  // Here the passage is given by pointer and the number is 0. The last argument allows a passage
  // without objects to be removed.
  song->UpdatePassageLimits(0, song->Passages->FindPassage(11), true);  // nothing left: deleted
  EXPECT_EQ(song->Passages->FindPassage(11), nullptr);

  // Extension widens over objects within the bars asked for, by kind.
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->BarByIndex(0), cursor, NewBarEvent(kEvController, 7, 0, 90, 0, 50, 10));
  TBigSet set;
  set.Include(10);
  // The first argument is a mask of object kinds. No object of kind 0x80 lies within reach, so
  // nothing is widened and the result is false.
  EXPECT_FALSE(song->ExtendPassagesToContent(0x80, 1, 1, set));
  EXPECT_TRUE(song->ExtendPassagesToContent(0x10, 1, 1, set));  // the note in bar 0, one bar before
  EXPECT_EQ(Spans(*song)[10], (TSpan{0, 0, 3, 1535}));
  // The start is already 0:0, and the controller at 0:50 lies inside the passage, so there is
  // nothing to widen.
  EXPECT_FALSE(song->ExtendPassagesToContent(0x50, -1, -1, set));  // the event lies after the start

  // The four variables are both input and result. Only bars sb to eb count, although the walk is
  // handed the head of the song: the passage's note in bar 0 doesn't pull the start back from bar
  // 1.
  int32_t sb = 1, st = 0, eb = 9, et = 0;
  EXPECT_TRUE(song->PassageExtentFrom(song->Head, 10, sb, st, eb, et));
  EXPECT_EQ((TSpan{sb, st, eb, et}), (TSpan{1, 0, 9, 0}));  // widens only
  // The note in bar 3 ends at 1535, past the given end tick 0, so only the end moves. Its start at
  // 3:768 is later than 2:3000, so the start stays.
  sb = 2, st = 3000, eb = 3, et = 0;
  EXPECT_TRUE(song->PassageExtentFrom(song->Head, 10, sb, st, eb, et));
  EXPECT_EQ((TSpan{sb, st, eb, et}), (TSpan{2, 3000, 3, 1535}));
  // No object of passage 10 lies in bars 5 to 9, so the answer is false.
  sb = 5, eb = 9;
  EXPECT_FALSE(song->PassageExtentFrom(song->Head, 10, sb, st, eb, et));
}

// The new span 1:0 to 4:10 overlaps passages 10 and 11, so 10 survives with the joint span and 11
// is reported as absorbed. Passage 12 starts at 7:0, after the joint end 6:0, and is left alone.
TEST(PassageLimitsOfSong, InsertPassageSorted) {
  auto song = MakeSongB();
  AddPassageAt(*song, {10, 0, {2, 0, 3, 0}});
  AddPassageAt(*song, {11, 0, {4, 0, 6, 0}});
  AddPassageAt(*song, {12, 0, {7, 0, 8, 0}});
  TPassage p;
  InitPassage(p, 0, 0, "", 0, 1, 0, 4, 10);
  int32_t key;
  std::unique_ptr<TBigSet> absorbed;
  song->InsertPassageSorted(p, "Restored", key, absorbed, nullptr);
  EXPECT_EQ(key, 10);
  ASSERT_NE(absorbed, nullptr);
  EXPECT_TRUE(absorbed->Contains(11));
  EXPECT_FALSE(absorbed->Contains(12));
  // Widened over what it absorbed; the absorbed passages are the caller's to remove.
  EXPECT_EQ(Spans(*song)[10], (TSpan{1, 0, 6, 0}));
  EXPECT_NE(song->Passages->FindPassage(11), nullptr);

  TPassageCollection other;
  AddPassageAt(*song, {13, 1, {0, 0, 0, 5}});
  auto q = std::make_unique<TPassage>();
  InitPassage(*q, 14, 0, "", 1, 0, 0, 0, 0);
  other.Add(q);
  InitPassage(p, 0, 0, "", 0, 9, 0, 9, 100);
  absorbed.reset();
  // The new key must be free in both collections: the song uses keys up to 13 and the other one
  // has 14, which gives 15. The span overlaps nothing, so no set is made, and unlike in
  // PlacePassage a span inside one bar keeps its ticks.
  song->InsertPassageSorted(p, "Pasted", key, absorbed, &other);
  EXPECT_EQ(key, 15);
  EXPECT_EQ(absorbed, nullptr);
  EXPECT_EQ(song->Passages->FindPassage(15)->Name, "Pasted");
  EXPECT_EQ(Spans(*song)[15], (TSpan{9, 0, 9, 100}));
}

TEST(PassageRebuild, AfterOlderSongImport) {
  // A number without passage gets one placed for its part.
  {
    auto song = MakeSongB();
    TNoteRec* a = Quarter(*song, 1, 0, 0, 15);
    TNoteRec* b = Quarter(*song, 2, 0, 0, 15);
    // The result tells whether anything was changed. Number 15 has no passage, so both notes move
    // to the first free key, 10, whose span covers them from 1:0 to 2:767.
    EXPECT_TRUE(song->RebuildPassagesAfterLoad());
    EXPECT_EQ(Spans(*song), (std::map<int32_t, TSpan>{{10, {1, 0, 2, 767}}}));
    EXPECT_EQ(a->PassageId, 10);
    EXPECT_EQ(b->PassageId, 10);
    EXPECT_EQ(song->Passages->FindPassage(10)->Name, "Piano");
    EXPECT_FALSE(song->RebuildPassagesAfterLoad());  // now consistent
  }
  // A number used in two parts stays with its passage's part.
  {
    auto song = MakeSongB();
    AddPassageAt(*song, {20, 1, {1, 0, 1, 767}});
    TNoteRec* own = Quarter(*song, 1, 1, 0, 20);
    // Because part 0 comes first, this note is met before the rightful owner of number 20. The
    // part of the existing passage must decide, not the first use of the number.
    TNoteRec* stray = Quarter(*song, 1, 0, 2, 20);  // part 0 is walked first
    EXPECT_TRUE(song->RebuildPassagesAfterLoad());
    EXPECT_EQ(own->PassageId, 20);
    EXPECT_EQ(stray->PassageId, 10);
    EXPECT_EQ(song->Passages->FindPassage(10)->Part, 0);
    EXPECT_EQ(Spans(*song), (std::map<int32_t, TSpan>{{10, {1, 0, 1, 3071}}, {20, {1, 0, 1, 767}}}));
  }
  // Empty passages go; a note sounding before its bar line moves the start
  // into the previous bar; reserved numbers 1 and 2 are never passage keys.
  {
    auto song = MakeSongB();
    AddPassageAt(*song, {30, 0, {5, 0, 5, 100}});
    AddPassageAt(*song, {2, 0, {3, 0, 3, 767}});
    AddPassageAt(*song, {1, 1, {4, 0, 4, 767}});
    TNoteRec* early = Quarter(*song, 3, 0, 0, 2);
    // The offset puts the start 20 ticks before bar 3, at tick 3052 of bar 2, hence the expected
    // StartBar of 2.
    early->StartOffset = -20;
    TNoteRec* one = Quarter(*song, 4, 1, 0, 1);
    test::AddTempoChange(song->BarByIndex(4), 0, 120);
    // The tempo event carries its own reserved number and must come through the rebuild unchanged,
    // while the notes numbered 1 and 2 get ordinary keys.
    song->BarByIndex(4)->Events->PassageId = kTempoPassageNumber;
    EXPECT_TRUE(song->RebuildPassagesAfterLoad());
    EXPECT_EQ(song->Passages->FindPassage(30), nullptr);
    EXPECT_EQ(song->Passages->FindPassage(1), nullptr);
    EXPECT_EQ(song->Passages->FindPassage(2), nullptr);
    // The lookups below need valid keys, so the test stops here if the notes weren't renumbered.
    ASSERT_GE(early->PassageId, 10);
    ASSERT_GE(one->PassageId, 10);
    const TPassage* p = song->Passages->FindPassage(early->PassageId);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Part, 0);
    EXPECT_EQ(p->StartBar, 2);
    EXPECT_EQ(song->Passages->FindPassage(one->PassageId)->Part, 1);
    EXPECT_EQ(song->BarByIndex(4)->Events->PassageId, kTempoPassageNumber);
  }
}

// A part gets one passage per unbroken run of bars with content. Part 0 has notes in bars 0 to 3
// and 6 to 7, which gives 10 and 11. Keys are handed out part by part, so the controller of part 1
// gets 12 although bar 4 comes before bar 6. A single event makes a passage of one tick.
TEST(PassageRebuild, DefaultPassagesPerRunOfBars) {
  auto song = MakeSongB();
  for (int32_t bar : {0, 1, 2, 3, 6, 7}) Quarter(*song, bar, 0, 1, 0);
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->BarByIndex(4), cursor, NewBarEvent(kEvController, 7, 1, 90, 0, 30, 0));
  // Bar 5 holds nothing but the tempo change, which must get the tempo number and no passage of
  // its own.
  test::AddTempoChange(song->BarByIndex(5), 0, 120);
  song->CreateDefaultPassages();
  EXPECT_EQ(Spans(*song),
            (std::map<int32_t, TSpan>{{10, {0, 768, 3, 1535}}, {11, {6, 768, 7, 1535}}, {12, {4, 30, 4, 30}}}));
  EXPECT_EQ(song->Passages->FindPassage(11)->Name, "Piano");
  EXPECT_EQ(song->Passages->FindPassage(12)->Part, 1);
  EXPECT_EQ(PartFirstNote(song->BarByIndex(7), 0)->PassageId, 11);
  EXPECT_EQ(song->BarByIndex(4)->Events->PassageId, 12);
  EXPECT_EQ(song->BarByIndex(5)->Events->PassageId, kTempoPassageNumber);
}

// Events of several parts interleaved in one bar with a tempo change among
// them: each event gets its own part's passage; one of a part the song
// does not have keeps its number.
TEST(PassageRebuild, DefaultPassagesOfPartsSharingABar) {
  auto song = MakeSongB();
  Quarter(*song, 2, 0, 0, 0);
  barheadtyp* bar = song->BarByIndex(3);
  TBarEventRec* cursor = nullptr;
  // Event i lands at tick 100 * i + 10, so the six lie at 10 to 510 and the tempo change at 250
  // falls between the third and the fourth. Part 300 doesn't exist in the song.
  const std::vector<int32_t> parts{1, 0, 300, 1, 0, 1};
  for (size_t i = 0; i < parts.size(); ++i)
    InsertBarEvent(bar, cursor,
                   NewBarEvent(kEvController, 7, parts[i], 90, 0, 100 * static_cast<int32_t>(i) + 10, 77));
  test::AddTempoChange(bar, 250, 120);
  song->CreateDefaultPassages();
  std::vector<std::pair<int32_t, int32_t>> events;  // part (-1: tempo), passage
  for (const TBarEventRec* e = bar->Events; e; e = e->Next)
    events.emplace_back(e->Type == kEvTempo ? -1 : e->Part, e->PassageId);
  EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{
                        {1, 11}, {0, 10}, {300, 77}, {-1, kTempoPassageNumber}, {1, 11}, {0, 10}, {1, 11}}));
  // Part 0 runs from its note at 2:0 to its last event, number 4, at 410. Part 1 runs from event 0
  // at 10 to event 5 at 510.
  EXPECT_EQ(Spans(*song), (std::map<int32_t, TSpan>{{10, {2, 0, 3, 410}}, {11, {3, 10, 3, 510}}}));
}

TEST(PassageLimitTable, SlotsAndMissingNumbers) {
  auto table = NewPassageLimitTable();
  ClearPassageLimitTable(*table);
  TPassageLimits* r;
  // FindPassageLimitSlot only looks: an unused number gives false and a null slot.
  // PassageLimitSlot, used below, supplies a slot for a number not seen before.
  EXPECT_FALSE(FindPassageLimitSlot(*table, 5, r));
  EXPECT_FALSE(FindPassageLimitSlot(*table, 2500, r));
  EXPECT_EQ(r, nullptr);
  WidenLimitsStart(PassageLimitSlot(*table, 5), 3, 10);
  // A later start must not replace an earlier one, so tick 10 remains.
  WidenLimitsStart(PassageLimitSlot(*table, 5), 3, 20);
  WidenLimitsStart(PassageLimitSlot(*table, 2500), 1, 0);
  WidenLimitsStart(PassageLimitSlot(*table, -7), 1, 0);  // damaged number: kept apart, not below the table
  EXPECT_TRUE(FindPassageLimitSlot(*table, 5, r));
  EXPECT_EQ(r->StartTick, 10);
  EXPECT_TRUE(FindPassageLimitSlot(*table, 2500, r));
  TPassageCollection passages;
  auto p = std::make_unique<TPassage>();
  p->Key = 5;
  passages.Add(p);
  TBigSet missing;
  // Missing are numbers that have limits in the table but no passage in the collection. Number 5
  // has both, 2500 only limits.
  EXPECT_TRUE(MissingPassages(*table, passages, missing));
  EXPECT_TRUE(missing.Contains(2500));
  EXPECT_FALSE(missing.Contains(5));
  // Clearing the list must drop 2500 as well, so that a reused table doesn't bring back old
  // limits.
  ClearPassageLimitList(*table);
  EXPECT_FALSE(FindPassageLimitSlot(*table, 2500, r));
  FreePassageLimitTable(table);
  EXPECT_EQ(table, nullptr);
}

// Spans are gathered by number alone, across parts and for notes and events alike: 12 is used by
// part 0 in bar 1 and part 1 in bar 4, so it spans 1 to 4. Numbers beyond the flat table and
// negative ones must be found too, and unused numbers give null.
TEST(PassageBarSpans, FirstAndLastBarOfEveryNumber) {
  auto song = MakeSongB(6);
  Quarter(*song, 1, 0, 0, 12);
  Quarter(*song, 4, 1, 2, 12);
  Quarter(*song, 2, 0, 1, 70000);  // beyond the flat table
  Quarter(*song, 5, 0, 1, 70000);
  Quarter(*song, 3, 1, 0, 40000);  // inside it, far above the rest
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->BarByIndex(3), cursor, NewBarEvent(kEvController, 7, 0, 90, 0, 10, -3));
  // The spans hold pointers into the bar chain, so the song must outlive them.
  const TPassageBarSpans spans(song->Head);
  struct {
    int32_t number;
    int32_t first, last;  // -1: none
  } rows[] = {{12, 1, 4}, {70000, 2, 5}, {40000, 3, 3}, {-3, 3, 3}, {13, -1, -1}, {0, -1, -1}, {65536, -1, -1}};
  for (const auto& r : rows) {
    const TPassageBarSpan* s = spans.Find(r.number);
    if (r.first < 0) {
      EXPECT_EQ(s, nullptr) << r.number;
      continue;
    }
    ASSERT_NE(s, nullptr) << r.number;
    // Index and bar pointer are compared together, as each must describe the same bar.
    EXPECT_EQ(std::make_tuple(s->FirstIndex, s->FirstBar, s->LastIndex, s->LastBar),
              std::make_tuple(r.first, song->BarByIndex(r.first), r.last, song->BarByIndex(r.last)))
        << r.number;
  }
}
