// Marking a region (rectangles and the user's selection), deleting it,
// copying it into a separate chain and cutting it: what gets marked, what
// the song and the copy hold afterwards, the undo steps, and that nothing
// stays marked, half-tied or referenced after it was freed.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "RecordingPlayer.h"
#include "SongFixture.h"
#include "base/LangTable.h"
#include "song/ControlInstances.h"
#include "song/GeneralMusObjArr.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/Sequence_B.h"
#include "song/UndoStack.h"

namespace quor::test {
namespace {

// Builds small songs by hand, runs marking, deleting, copying and cutting on them, and walks the
// bar chain afterwards to see what is left. MarkRegion sets marks on the objects and describes the
// region in a TMarkStruc, which CopyMarkedBars then takes; DeleteMarkedInRect does its own marking
// from a rectangle. ExpectClean closes most fixture tests, so marks a test set itself must be
// removed before it. The last test runs the same operations while a second thread renders. Ticks
// count from the start of a bar, with 768 to a quarter note.
constexpr int32_t kBar = 3072;

// Records the steps pushed; throws when asked to.
class TRecordingUndo : public IUndoStack {
 public:
  struct TStep {
    std::string Text;
    uint32_t Flags;
    int32_t First, Last;
  };
  void ClearUndo() override {}
  void PushUndo(const std::string& text, Museq_A*, uint32_t flags, int32_t first, int32_t last) override {
    // Thrown before the step is stored, so a failed push leaves Steps as it was.
    if (Fail) throw std::runtime_error("disk full");
    Steps.push_back({text, flags, first, last});
  }
  std::vector<TStep> Steps;
  bool Fail = false;
};

// Keeps the undo slot filled for one scope. Declare it after the stack it installs: it is then
// destroyed first, and the slot is null before the stack goes, also when an ASSERT leaves the test
// early.
class TUndoInstalled {
 public:
  explicit TUndoInstalled(IUndoStack& s) { SetUndoStack(&s); }
  ~TUndoInstalled() { SetUndoStack(nullptr); }
};

// Sets both directions, since ExpectClean demands that each tie is mirrored by its neighbour.
void Tie(TNoteRec* a, TNoteRec* b) {
  a->TieNext = b;
  b->TiePrev = a;
}

// Rows are the part numbers themselves.
const TPartToRowFn kRowOfPart = [](int32_t part) { return part; };
// With both mappings the identity, a rectangle can be written with part keys as its rows: {2, a,
// 3, b} means bars 2 to 3, rows a to b.
const TRowToPartFn kPartOfRow = [](int32_t row) { return row; };

class RegionOps : public ::testing::Test {
 protected:
  RegionOps() {
    song = MakeSong<Museq_B>(8);
    a = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
    b = AddPart(*song->Parts, *song->Lines, kPartMidi, 2, "B")->Key;
  }
  barheadtyp* Bar(int32_t i) { return song->BarByIndex(i); }
  // A whole-bar tone over bars first..last of a part.
  TNoteRec* WholeTone(int32_t part, int32_t first, int32_t last, uint8_t pitch = 60) {
    // Makes one record per bar, each tied to the one before, and answers the first; callers reach
    // later bars through TieNext. Bars 1 to 4 give four records, and first > last gives null.
    TNoteRec* prev = nullptr;
    TNoteRec* head = nullptr;
    for (int32_t i = first; i <= last; ++i) {
      TNoteRec* n = AddNote(Bar(i), part, 0, 1, 1, pitch);
      n->Velocity = 90;
      if (prev) Tie(prev, n);
      if (!head) head = n;
      prev = n;
    }
    return head;
  }
  TBarEventRec* Event(int32_t bar, int32_t part, uint8_t type, int32_t param, int32_t tick) {
    // The insertion leaves the new event in the cursor, which is how the caller gets it. Starting
    // from null on each call means no earlier position is carried over.
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(Bar(bar), cursor, NewBarEvent(type, param, part, 64, 1, tick, 0));
    return cursor;
  }
  // Every check that holds after any operation.
  void ExpectClean(barheadtyp* first) {
    // Counts from the head passed in, so for a copied chain the message names the place in the
    // chain, not the bar of the song.
    int32_t index = 0;
    for (barheadtyp* bar = first; bar; bar = bar->Next, ++index) {
      EXPECT_EQ(PartFirstNote(bar, -1), nullptr) << "scratch slot of bar " << index;
      // NextUsedPart moves part on to the next used one; starting from -1 keeps the scratch slot,
      // checked above, out of this walk.
      for (int32_t part = -1; NextUsedPart(bar, part);) {
        for (TNoteRec* n : ListOf(PartFirstNote(bar, part))) {
          EXPECT_FALSE(NoteMarked(*n)) << "bar " << index;
          // Reads through the tie into the neighbour, so a piece cut off on one side only shows up
          // here.
          if (n->TieNext) EXPECT_EQ(n->TieNext->TiePrev, n) << "bar " << index;
          if (n->TiePrev) EXPECT_EQ(n->TiePrev->TieNext, n) << "bar " << index;
        }
        for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, part))) EXPECT_FALSE(SymbolMarked(*s));
      }
      for (TBarEventRec* ev : ListOf(bar->Events)) EXPECT_FALSE(BarEventMarked(*ev)) << "bar " << index;
      for (TSymbolNode* s : ListOf(bar->BarSymbols)) EXPECT_FALSE(SymbolMarked(*s));
    }
  }
  // Marks the rectangle and cuts it out of the song; answers the chain.
  TBarChainPtr CutRect(const TMarkRect& rect) {
    TMarkStruc struc;
    uint32_t kinds = 0;
    // These marks are what CopyMarkedBars works on, so the call has to come first, with the same
    // struc passed to both.
    song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds);
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    // The last argument asks for the cut; with false there, as in the copy test, the song keeps
    // its objects.
    song->CopyMarkedBars(chain, limits, struc, true, true);
    return chain;
  }
  // Counts records, not tones: a tone tied over two bars counts once in each of them.
  int32_t Notes(barheadtyp* bar, int32_t part) {
    int32_t n = 0;
    for (TNoteRec* x : ListOf(PartFirstNote(bar, part))) n += x != nullptr;
    return n;
  }
  std::vector<std::string> Rendered() {
    TRecordingPlayer p;
    // Covers all eight bars of the fixture's song; a longer song would be rendered in part only.
    song->RenderRange(0, &p, 0, 8 * kBar, 0, 1);
    return p.Notes();
  }

  // The fakes stand before the song so that they are built first and destroyed last; the song
  // never outlives the services it may ask.
  TFakeShell shell;
  TFakeMixer mixer;
  std::unique_ptr<Museq_B> song;
  int32_t a = 0, b = 0;
};

TEST_F(RegionOps, RectangleMarksOnlyItsBarsAndDeleteCutsTones) {
  TNoteRec* tone = WholeTone(a, 1, 4);  // bars 1..4
  WholeTone(b, 2, 2);
  TMarkStruc struc;
  uint32_t kinds = 0;
  const TMarkRect rect{2, a, 3, a};
  ASSERT_TRUE(song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds));
  EXPECT_EQ(kinds, (1u << 18) | 0x10u);
  // The head lies in bar 1 and each TieNext is one bar further, so these four checks cover bars 1
  // to 4, of which only 2 and 3 are in the rectangle.
  EXPECT_FALSE(NoteMarked(*tone));
  EXPECT_TRUE(NoteMarked(*tone->TieNext));
  EXPECT_TRUE(NoteMarked(*tone->TieNext->TieNext));
  EXPECT_FALSE(NoteMarked(*tone->TieNext->TieNext->TieNext));
  EXPECT_FALSE(NoteMarked(*PartFirstNote(Bar(2), b)));  // row b lies outside
  EXPECT_EQ(struc.Rows.Count(), 1);
  EXPECT_EQ(struc.Rows.GetItem(0).Part, a);
  EXPECT_EQ(struc.StartTickOffset, 0);
  EXPECT_EQ(struc.EndTickOffset, kBar);  // the sounding end of the last marked piece
  // The marks set by hand must go before ExpectClean, which fails on any mark; the delete below
  // then starts from an unmarked song.
  song->UnmarkRange(struc.MarkedParts, 0, 7, 0x3F0);
  ExpectClean(song->Head);

  ASSERT_TRUE(song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow));
  EXPECT_EQ(Notes(Bar(2), a), 0);
  EXPECT_EQ(Notes(Bar(3), a), 0);
  ASSERT_EQ(Notes(Bar(1), a), 1);
  ASSERT_EQ(Notes(Bar(4), a), 1);
  // The pieces left in bars 1 and 4 must lose the tie into the gap, or they would point at freed
  // notes.
  EXPECT_EQ(PartFirstNote(Bar(1), a)->TieNext, nullptr);
  EXPECT_EQ(PartFirstNote(Bar(4), a)->TiePrev, nullptr);
  EXPECT_EQ(Notes(Bar(2), b), 1);
  ExpectClean(song->Head);
}

TEST_F(RegionOps, DeletingAClefChangeUpdatesTheSongsClefsOnly) {
  // A bass clef from bar 2 on; bar 4 starts in it.
  auto clef = NewSymbolNode(false);
  clef->Kind = 40;  // clef change
  clef->BeatPos = 1;
  clef->Data = std::make_unique<TMemChunk>();
  const uint8_t data[8] = {2, 0, 0, 0, 1, 0, 0, 0};
  clef->Data->SetData(8, data);
  song->InsertSymbolNode(Bar(2), a, std::move(clef));
  song->UpdateClefs(a);
  const uint8_t bass = PartBarFlag(Bar(4), a, 1);
  // Makes sure the clef reached bar 4 at all; without a difference from bar 1 the comparisons
  // below would prove nothing.
  ASSERT_NE(bass, PartBarFlag(Bar(1), a, 1));
  const struct {
    const char* Name;
    bool InChain;
  } rows[] = {{"copy chain", true}, {"song", false}};
  // The chain row must run first, because the song row deletes the clef change that the chain is
  // copied from.
  for (const auto& r : rows) {
    TBigSet parts(64);
    parts.Include(a);
    if (r.InChain) {
      TChanPosArr rowsOfChain(4);
      rowsOfChain.AddRow(a, kPartMidi);
      TBarChainPtr chain;
      barheadtyp* last = nullptr;
      ASSERT_TRUE(song->CopyBars(chain, last, 2, 3, rowsOfChain, parts, true, true, true, true)) << r.Name;
      ASSERT_NE(PartFirstSymbol(chain.get(), a), nullptr) << r.Name;
      // The 3 given to CopyBars is a count: bars 2 to 4 are copied, and the third bar of the chain
      // stands for bar 4 of the song.
      const uint8_t copied = PartBarFlag(chain->Next->Next, a, 1);
      song->DeleteObjectsInChain(chain.get(), 3, parts, 0x80, 0);
      EXPECT_EQ(PartFirstSymbol(chain.get(), a), nullptr) << r.Name;
      // Deleting in a chain removes the symbol but leaves the clefs stored in the bars alone, in
      // the copy as well as in the song.
      EXPECT_EQ(PartBarFlag(chain->Next->Next, a, 1), copied) << r.Name;
      EXPECT_EQ(PartBarFlag(Bar(4), a, 1), bass) << r.Name;
      continue;
    }
    uint32_t kinds = 0;
    ASSERT_TRUE(song->DeleteMarkedInRect(TMarkRect{2, a, 2, a}, kinds, kRowOfPart, kPartOfRow)) << r.Name;
    EXPECT_EQ(PartFirstSymbol(Bar(2), a), nullptr) << r.Name;
    // In the song itself the clefs are worked out again, so bar 4 returns to the clef of bar 1.
    EXPECT_EQ(PartBarFlag(Bar(4), a, 1), PartBarFlag(Bar(1), a, 1)) << r.Name;
  }
  ExpectClean(song->Head);
}

TEST_F(RegionOps, DeletingEventsKeepsControllerInstancesAsARebuildWould) {
  // Answers the sort keys of a part's controller instances in list order, so two states compare
  // with ==. It captures by reference and so reads the song of the current row.
  auto instances = [&](int32_t part) {
    std::vector<uint32_t> keys;
    const auto& c = song->Parts->FindPart(part)->Controllers;
    for (int i = 0; i < c.Count(); ++i)
      keys.push_back(TControlInstanceCollection::SortKey(c.Items(i)->Type, c.Items(i)->Key));
    return keys;
  };
  // Three ways to empty the same stretch, bars 2 and 3 of part a; the range form spells it out as
  // tick 0 of bar 2 to tick 3071 of bar 3.
  const struct {
    const char* Name;
    std::function<void()> Delete;
  } rows[] = {
      {"delete in a rectangle",
       [&] {
         uint32_t kinds = 0;
         song->DeleteMarkedInRect(TMarkRect{2, a, 3, a}, kinds, kRowOfPart, kPartOfRow);
       }},
      {"cut", [&] { CutRect(TMarkRect{2, a, 3, a}); }},
      {"range", [&] { song->DeletePartRange(a, 2, 0, 3, kBar - 1); }},
  };
  for (const auto& r : rows) {
    // Each row needs a new song, since the one before it deleted the events. The lambdas see the
    // new song and part keys through their references.
    song = MakeSong<Museq_B>(8);
    a = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
    b = AddPart(*song->Parts, *song->Lines, kPartMidi, 2, "B")->Key;
    Event(2, a, kEvController, 7, 0);
    Event(5, a, kEvController, 7, 0);    // volume stays in use
    Event(3, a, kEvController, 10, 96);  // pan goes
    Event(3, a, kEvController, 10, 800);
    Event(3, b, kEvController, 10, 0);   // another part's stays
    // The events were put straight into the bars, so the instance lists are built here by hand
    // before the count is checked.
    song->RebuildControlInstances(a);
    song->RebuildControlInstances(b);
    ASSERT_EQ(instances(a).size(), 2u) << r.Name;
    r.Delete();
    const auto left = instances(a), other = instances(b);
    // Controller 7 loses its event in bar 2 but keeps the one in bar 5, so its instance stays.
    // Controller 10 loses both events in bar 3, and its instance goes.
    EXPECT_EQ(left, std::vector<uint32_t>{TControlInstanceCollection::SortKey(kEvController, 7)}) << r.Name;
    TBigSet both(64);
    both.Include(a);
    both.Include(b);
    // A full rebuild from the remaining events must change nothing; that shows the delete had
    // already brought the lists up to date.
    song->RebuildControlInstancesOf(both);
    EXPECT_EQ(instances(a), left) << r.Name;
    EXPECT_EQ(instances(b), other) << r.Name;
    ExpectClean(song->Head);
  }
}

TEST_F(RegionOps, SelectionPasses) {
  TNoteRec* n = AddNote(Bar(3), a, 1, 1, 4);
  SetNoteSelected(*n, true);
  song->Lines->InitialValues.SetValue(1, kIniCatController, 7, 100);

  // Expected results for a mark by selection, asked for by the null rectangle. An empty selection
  // leaves FirstBar at INT32_MAX. The note on the second quarter of bar 3 gives bar 3, tick 768; a
  // selected initial value pulls the start to bar 0, tick 0.
  struct Row {
    const char* Name;
    bool SelectValue, SelectNote;
    bool Result;
    int32_t FirstBar, StartTickOffset;
  } rows[] = {
      {"nothing selected", false, false, false, INT32_MAX, 0},
      {"a note", false, true, true, 3, 768},
      {"a note and an initial value", true, true, true, 0, 0},
  };
  for (const Row& r : rows) {
    SetNoteSelected(*n, r.SelectNote);
    song->Lines->InitialValues.FindValue(1, kIniCatController, 7)->Selected = r.SelectValue;
    TMarkStruc struc;
    uint32_t kinds = 0;
    EXPECT_EQ(song->MarkRegion(nullptr, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds), r.Result) << r.Name;
    EXPECT_EQ(struc.FirstBar, r.FirstBar) << r.Name;
    if (r.Result) EXPECT_EQ(struc.StartTickOffset, r.StartTickOffset) << r.Name;
    EXPECT_EQ(NoteMarked(*n), r.SelectNote) << r.Name;
    // Initial values carry marks of their own outside the bars, so both calls are needed before
    // the next row starts.
    song->UnmarkRange(struc.MarkedParts, 0, 7, 0x3F0);
    song->Lines->InitialValues.ClearMarked();
  }
}

TEST_F(RegionOps, RowWithoutPartIsNeverWalked) {
  // Row 5 has no part: the scratch slot (part -1) must not be taken.
  AddNote(Bar(1), -1, 0, 1, 4);
  TMarkStruc struc;
  uint32_t kinds = 0;
  const TMarkRect rect{1, 4, 1, 5};
  // Row 4 leads to part a and row 5 to -1, which is also the index of the scratch slot. Taking the
  // answer unchecked would mark the note placed there.
  song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, [&](int32_t row) { return row == 4 ? a : -1; }, kinds);
  EXPECT_FALSE(NoteMarked(*PartFirstNote(Bar(1), -1)));
  // The row without a part still gets its entry, with part -1, so the list has one entry per row
  // of the rectangle.
  ASSERT_EQ(struc.Rows.Count(), 2);
  EXPECT_EQ(struc.Rows.GetItem(1).Part, -1);
  EXPECT_EQ(struc.Rows.GetItem(1).PartKind, 2);
  TNoteRec* scratch = PartFirstNote(Bar(1), -1);
  // The test put this note there itself and takes it out again. The slot must be set to null as
  // well, or it would keep pointing at the freed note.
  FreeNoteList(scratch);
  SetPartFirstNote(Bar(1), -1, nullptr);
}

TEST_F(RegionOps, DeleteMarkedInRectPushesOneStepAndKeepsRenderingOutside) {
  // Half notes with pitches 60 to 67, one to a bar: each ends inside its own bar, so no note-off
  // of part a crosses the edge of the deleted region.
  for (int32_t i = 0; i < 8; ++i) AddNote(Bar(i), a, 0, 1, 2, static_cast<uint8_t>(60 + i));
  WholeTone(b, 1, 5, 40);
  Event(4, a, kEvController, 7, 10);
  // Taken before the delete, as the comparison further down needs the untouched song.
  const auto before = Rendered();
  TRecordingUndo undo;
  TUndoInstalled installed(undo);
  uint32_t kinds = 0;
  const TMarkRect rect{3, a, 4, b};
  ASSERT_TRUE(song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow));
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0].Text, LangText(85));
  EXPECT_TRUE(undo.Steps[0].Flags & kPieceLines);
  EXPECT_EQ(undo.Steps[0].First, 3);
  EXPECT_EQ(undo.Steps[0].Last, 4);
  EXPECT_EQ(Bar(4)->Events, nullptr);
  ExpectClean(song->Head);

  // Outside bars 3..4 every note event is as before.
  auto outside = [](const std::vector<std::string>& calls) {
    std::vector<std::string> r;
    for (const std::string& c : calls) {
      // The tick is the third argument, after the second comma. In Channel(0,1,9216,0,63,90) stoll
      // reads from 9216 and stops at the next comma; 9216 is 3 * 3072, so this call is dropped.
      const auto comma = c.find(',', c.find(',') + 1);
      const int64_t tick = std::stoll(c.substr(comma + 1));
      if (tick < 3 * kBar || tick >= 5 * kBar) r.push_back(c);
    }
    return r;
  };
  const auto after = Rendered();
  // The long tone of part b sounded from bar 1 to 5 and now ends at bar 3:
  // its note-off moves, everything else outside stays.
  auto dropB = [&](std::vector<std::string> v) {
    // Pitch 40 stands between commas as the first data byte; part a uses 60 to 67, so its notes
    // stay in.
    std::erase_if(v, [](const std::string& c) { return c.find(",40,") != std::string::npos; });
    return v;
  };
  EXPECT_EQ(dropB(outside(after)), dropB(outside(before)));
  EXPECT_LT(after.size(), before.size());

  // An empty rectangle still gives a step.
  const TMarkRect empty{6, b, 6, b};
  // The long tone ends in bar 5, so row b of bar 6 holds nothing; the call still answers true.
  EXPECT_TRUE(song->DeleteMarkedInRect(empty, kinds, kRowOfPart, kPartOfRow));
  EXPECT_EQ(undo.Steps.size(), 2u);
}

// The undo step is where the operation can fail, so it must be pushed before anything is deleted,
// and the marks made for it must be cleared on the way out of the exception.
TEST_F(RegionOps, FailedUndoChangesAndMarksNothing) {
  WholeTone(a, 1, 3);
  TRecordingUndo undo;
  undo.Fail = true;
  TUndoInstalled installed(undo);
  uint32_t kinds = 0;
  const TMarkRect rect{1, a, 2, a};
  EXPECT_THROW(song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow), std::runtime_error);
  EXPECT_EQ(Notes(Bar(1), a), 1);
  EXPECT_EQ(Notes(Bar(2), a), 1);
  ExpectClean(song->Head);

  TMarkStruc struc;
  song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds);
  TBarChainPtr chain;
  std::unique_ptr<TPassagLimes> limits;
  // The cut is given marks that the caller made, and has to remove them too when the push throws:
  // no UnmarkRange follows before ExpectClean.
  EXPECT_THROW(song->CopyMarkedBars(chain, limits, struc, true, true), std::runtime_error);
  EXPECT_EQ(Notes(Bar(1), a), 1);
  ExpectClean(song->Head);
}

TEST_F(RegionOps, DeletedObjectsLeaveTheSelection) {
  TNoteRec* n = AddNote(Bar(2), a, 0, 1, 4);
  SetNoteSelected(*n, true);
  TBarEventRec* ev = Event(2, a, kEvController, 7, 0);
  SetBarEventSelected(*ev, true);
  // The flags were set on the objects directly; this gathers them into Selection, and the count of
  // 2 confirms it before the delete.
  song->RebuildSelection();
  ASSERT_EQ(song->Selection->Count(), 2);
  uint32_t kinds = 0;
  const TMarkRect rect{2, a, 2, a};
  song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow);
  // An entry left behind would refer to an object that has been freed.
  EXPECT_EQ(song->Selection->Count(), 0);
}

TEST_F(RegionOps, CopyCutsTheCrossingToneAndLeavesNoMarks) {
  WholeTone(a, 2, 5);  // reaches past the region's last bar
  Event(3, a, kEvController, 0, 100);
  Event(3, a, kEvController, 32, 100);
  Event(3, a, kEvProgram, 0, 100);
  // Inserted one by one without a cursor they stand in reverse order.
  std::vector<uint8_t> sourceOrder;
  for (TBarEventRec* ev : ListOf(Bar(3)->Events)) sourceOrder.push_back(ev->Type);
  AddTempoChange(Bar(3), 0, 140);
  // The tempo was put into the bar directly, so the change has to be reported before the timing is
  // worked out again.
  song->BarsChanged.Mark();
  song->RecalcTiming();

  TMarkStruc struc;
  uint32_t kinds = 0;
  const TMarkRect rect{2, a, 3, a};
  ASSERT_TRUE(song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds));
  TBarChainPtr chain;
  std::unique_ptr<TPassagLimes> limits;
  song->CopyMarkedBars(chain, limits, struc, true, false);
  ASSERT_TRUE(chain);
  ASSERT_TRUE(chain->Next);
  // Bars 2 and 3 make a chain of exactly two, although the tone runs on to bar 5.
  EXPECT_EQ(chain->Next->Next, nullptr);
  TNoteRec* first = PartFirstNote(chain.get(), a);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->TieNext, nullptr);
  EXPECT_EQ(first->TieNext->TieNext, nullptr);  // cut short at the region's end
  std::vector<uint8_t> copyOrder;
  for (TBarEventRec* ev : ListOf(chain->Next->Events))
    if (ev->Type != kEvTempo) copyOrder.push_back(ev->Type);
  EXPECT_EQ(copyOrder, sourceOrder);
  int tempos = 0;
  for (TBarEventRec* ev : ListOf(chain->Next->Events)) tempos += ev->Type == kEvTempo;
  EXPECT_EQ(tempos, 1);
  ExpectClean(song->Head);
  ExpectClean(chain.get());
  // The song is unchanged.
  EXPECT_EQ(PartFirstNote(Bar(5), a)->TiePrev, PartFirstNote(Bar(4), a));
}

TEST_F(RegionOps, CutRemovesTheRegionAndKeepsTimingCurrent) {
  WholeTone(a, 2, 3);
  AddTempoChange(Bar(2), 0, 200);
  song->BarsChanged.Mark();
  song->RecalcTiming();
  // Taken after RecalcTiming, so it already includes the tempo of 200 from bar 2 on.
  const int64_t endBefore = song->EndTime;
  TRecordingUndo undo;
  TUndoInstalled installed(undo);
  TBarChainPtr chain = CutRect(TMarkRect{2, a, 3, a});
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0].Text, LangText(172));
  EXPECT_EQ(Notes(Bar(2), a), 0);
  // The tempo change was added without a part, yet a rectangle over row a alone takes it along.
  EXPECT_EQ(Bar(2)->Events, nullptr);
  // No RecalcTiming is called after the cut, so the cut itself must have updated EndTime.
  EXPECT_GT(song->EndTime, endBefore);  // the faster tempo went with the cut
  EXPECT_EQ(Notes(chain.get(), a), 1);
  ExpectClean(song->Head);
}

TEST_F(RegionOps, ControllerEventsAndExtent) {
  TBarEventRec* x = Event(1, a, kEvController, 7, 0);
  TBarEventRec* y = Event(4, b, kEvController, 7, 0);
  TBarEventRec* other = Event(2, a, kEvController, 10, 0);
  SetBarEventSelected(*x, true);
  SetBarEventSelected(*y, true);
  // Selected like the other two but for controller 10, so it must be passed over by the call for
  // controller 7.
  SetBarEventSelected(*other, true);
  int32_t first = 0, last = 0;
  TBigSet parts(64);
  uint32_t kinds = 0;
  ASSERT_TRUE(song->MarkControllerEvents(1, kEvController, 7, false, first, last, parts, kinds));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(kinds, 0x40u);
  EXPECT_TRUE(BarEventMarked(*x) && BarEventMarked(*y));
  EXPECT_FALSE(BarEventMarked(*other));
  // Deletes by mark, not by selection: the event in bar 2 is still selected but was never marked,
  // and stays.
  song->DeleteObjects(0, 8, parts, 0x40, 1, false);
  EXPECT_EQ(Bar(1)->Events, nullptr);
  EXPECT_EQ(Bar(2)->Events, other);

  TNoteRec* low = AddNote(Bar(5), a, 0, 1, 4, 50);
  TNoteRec* high = AddNote(Bar(6), a, 1, 1, 4, 70);
  // The low note now begins 20 ticks early and the high one ends 30 ticks late, so the sounding
  // lengths are 768 + 20 = 788 and 768 + 30 = 798.
  low->StartOffset = -20;
  high->EndOffset = 30;
  TMarkStruc struc;
  const TMarkRect rect{5, a, 6, a};
  song->MarkRegion(&rect, 0x30, struc, kRowOfPart, kPartOfRow, kinds);
  TMarkedExtent e;
  song->MarkedNotesExtent(struc, e, 9);
  EXPECT_EQ(e.LowestPitch, 50);
  EXPECT_EQ(e.HighestPitch, 70);
  EXPECT_EQ(e.MostNegativeOffset, -20);
  EXPECT_EQ(e.MostPositiveOffset, 30);
  EXPECT_EQ(e.ShortestTone, 768 + 20);
  EXPECT_EQ(e.Value, 9);
  EXPECT_EQ(e.StartTick, 5 * kBar - 20);  // the early start reaches before the rectangle
  // The end is that of the rectangle, 7 * 3072 - 1 = 21503; the high note stops earlier, at 18432
  // + 768 + 768 + 30 = 19998.
  EXPECT_EQ(e.EndTick, 7 * kBar - 1);
  song->UnmarkRange(struc.MarkedParts, 5, 6, 0x30);
  ExpectClean(song->Head);
}

TEST_F(RegionOps, CollectForTransformMarksNothing) {
  TNoteRec* n = AddNote(Bar(2), a, 0, 1, 4);
  SetNoteSelected(*n, true);
  // The initial tempo lies outside the bars; being selected, it joins the list after the note and
  // puts FirstBar at 0.
  song->InitialTempo->Selected = 1;
  TMarkStruc struc;
  uint32_t kinds = 0;
  std::unique_ptr<TGeneralMusObjArr> objects;
  ASSERT_TRUE(song->CollectForTransform(nullptr, 0xFF8, struc, kRowOfPart, kPartOfRow, kinds, objects));
  ASSERT_EQ(objects->Count(), 2);
  EXPECT_EQ(objects->Item(0).Object, n);
  EXPECT_EQ(objects->Item(1).Kind, mokInitialTempo);
  EXPECT_EQ(struc.FirstBar, 0);
  ExpectClean(song->Head);
  // ExpectClean walks only the bar chain, so the mark on the initial tempo needs its own check.
  EXPECT_EQ(song->InitialTempo->Marked, 0);
}

TEST(ChanDirectArr, TargetOfFirstPair) {
  TChanDirectArr pairs(64);
  pairs.AddPair(3, 7);
  pairs.AddPair(3, 9);
  int32_t target = 0;
  EXPECT_TRUE(pairs.TargetOf(3, target));
  // Channel 3 has two pairs and the one added first wins. Without a pair the answer is false, but
  // the target is set to the number asked for, so 4 gives 4.
  EXPECT_EQ(target, 7);
  EXPECT_FALSE(pairs.TargetOf(4, target));
  EXPECT_EQ(target, 4);
}

// Checks no rendered text: the point is that rendering and editing run at the same time on one
// song.
TEST(RegionOpsThreads, PlayerRendersWhileRegionsAreDeletedCutClearedAndSplit) {
  auto song = MakeSong<Museq_B>(16);
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
  TFakeShell shell;
  TFakeMixer mixer;
  std::atomic<bool> stop{false};
  std::atomic<int> renders{0};
  std::thread player([&] {
    TRecordingPlayer p;
    while (!stop.load()) {
      // Without this the recorded calls would pile up over all the renders.
      p.Clear();
      song->RenderRange(0, &p, 0, 16 * kBar, 0, 1);
      ++renders;
    }
  });
  while (renders.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 100; ++i) {
    for (int32_t bar = 0; bar < 16; ++bar) {
      // AddNote changes the bar directly, so the test holds the edit guard itself. It is taken
      // anew for each bar, which lets the player in between.
      Museq_A::TEditGuard edit(*song);
      // Refills bars emptied by earlier rounds, so the next operation again finds notes to work
      // on.
      if (!PartFirstNote(song->BarByIndex(bar), part)) AddNote(song->BarByIndex(bar), part, 0, 1, 2);
    }
    // Runs from 0 to 13, so at + 1 is at most 14 and stays inside the 16 bars.
    const int32_t at = i % 14;
    const TMarkRect rect{at, part, at + 1, part};
    uint32_t kinds = 0;
    if (i % 4 == 1) {
      song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow);
    } else if (i % 4 == 2) {
      // Within this branch the last argument alternates: true for i = 2 and 10, false for 6 and
      // 14.
      song->DeleteRange(nullptr, at, 500, at + 1, 100, i % 8 == 2);
    } else if (i % 4 == 3) {
      TBigSet set(64);
      // The passage spans the whole song, bar 0 to the last tick of bar 15, so the split time at
      // tick 700 of bar at always falls inside it.
      set.Include(song->Passages->AddPassage(0, "P", part, 0, 0, 15, kBar - 1));
      song->SplitAtTime(set, true, song->BarTickToTime(at, 700), nullptr);
    } else {
      TMarkStruc struc;
      song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds);
      TBarChainPtr chain;
      std::unique_ptr<TPassagLimes> limits;
      song->CopyMarkedBars(chain, limits, struc, true, true);
    }
  }
  // The player must have ended before the song and the fakes leave scope, since it renders through
  // references to them.
  stop = true;
  player.join();
  EXPECT_GT(renders.load(), 0);
}

}  // namespace
}  // namespace quor::test
