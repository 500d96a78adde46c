// Dragging a marked region: where its tones, events and symbols land, the
// undo steps, the passages put back for a copy or a move into another part,
// what the drag hands the layout-dependent moves, and that nothing stays
// marked, flagged or unspelled afterwards.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "RecordingPlayer.h"
#include "SongFixture.h"
#include "base/LangTable.h"
#include "song/ControlInstances.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/Sequence_B.h"
#include "song/UndoStack.h"

namespace quor::test {
namespace {

constexpr int32_t kBar = 3072;
// Four of these fill a kBar, so the expected strings can be worked out from a note's fraction: a
// start of 7/8 is 7 * 384 = 2688 ticks.
constexpr int32_t kQuarter = 768;

// Keeps only the text and bar range of each step, no song content. A test that installs it can
// check which steps are taken and how often a restore is asked for, but not what a restore would
// bring back.
class TRecordingUndo : public IUndoStack {
 public:
  struct TStep {
    std::string Text;  // empty for a snapshot added to the open step
    int32_t First, Last;
  };
  void ClearUndo() override {}
  void PushUndo(const std::string& text, Museq_A*, uint32_t, int32_t first, int32_t last) override {
    Steps.push_back({text, first, last});
  }
  void AddUndoSnapshot(Museq_A*, uint32_t, int32_t first, int32_t last) override {
    Steps.push_back({"", first, last});
  }
  // Answers true without touching the song, so the caller goes on as if the step had been put
  // back.
  bool RestoreNewestStep(Museq_B&) override {
    ++Restores;
    return true;
  }
  std::vector<TStep> Steps;
  int Restores = 0;
};

// The stack has to outlive this object, so declare it first. The destructor sets the global stack
// to null rather than to an earlier one, so two of these must not be nested.
class TUndoInstalled {
 public:
  explicit TUndoInstalled(IUndoStack& s) { SetUndoStack(&s); }
  ~TUndoInstalled() { SetUndoStack(nullptr); }
};

// Rows and part keys are the same number here, which is why a TMarkRect in these tests can be
// written as {first bar, part, last bar, part}.
const TPartToRowFn kRowOfPart = [](int32_t part) { return part; };
const TRowToPartFn kPartOfRow = [](int32_t row) { return row; };

// Records what the drag hands the three layout-dependent moves, and can
// stop the walk or throw.
class TRecordingSong : public Museq_B {
 public:
  // Bar symbols belong to no part, so their entries carry -1 as Source and Target and 0 as
  // StaffValue.
  struct TCall {
    std::string Op;
    int32_t Source, Target, First, Last, Shift, RefBar, StaffValue;
    bool Flag;  // vertical flag, or keep-pitch for the notes
    TPoint Mouse;
  };
  void MovePartSymbols(bool Vertical, int32_t StaffValue, TPoint Ref, int32_t SourceForY, bool ForceTicks,
                       int32_t First, int32_t Last, barheadtyp* FirstBar, int32_t RefBar, TPoint Mouse,
                       int32_t Shift, int32_t Source, int32_t Target, uint8_t& Clef) override {
    Calls.push_back({"symbols", Source, Target, First, Last, Shift, RefBar, StaffValue, Vertical, Mouse});
    // The entry is recorded before the throw, and the base method is not reached, so no symbol has
    // moved when the exception leaves.
    if (ThrowInSymbols) throw std::runtime_error(LangText(233));
    Museq_B::MovePartSymbols(Vertical, StaffValue, Ref, SourceForY, ForceTicks, First, Last, FirstBar, RefBar, Mouse,
                             Shift, Source, Target, Clef);
  }
  void MoveBarSymbols(bool Vertical, TPoint Ref, int32_t First, int32_t Last, barheadtyp* FirstBar, int32_t RefBar,
                      TPoint Mouse, int32_t Shift) override {
    Calls.push_back({"bar symbols", -1, -1, First, Last, Shift, RefBar, 0, Vertical, Mouse});
    Museq_B::MoveBarSymbols(Vertical, Ref, First, Last, FirstBar, RefBar, Mouse, Shift);
  }
  bool MovePartNotes(int32_t StaffValue, const TDragLayoutRecord& Record, int32_t WindowPart, TGridPosition Origin,
                     TGridPosition Target, int32_t First, int32_t Last, barheadtyp* FirstBar, int32_t RefBar,
                     TPoint Mouse, int32_t Shift, int32_t Source, int32_t TargetPart, int32_t Alteration, bool Snap,
                     bool KeepPitch) override {
    Calls.push_back({"notes", Source, TargetPart, First, Last, Shift, RefBar, StaffValue, KeepPitch, Mouse});
    // Answers false before the base method runs, so the notes of this call are not placed
    // anywhere.
    if (StopAtNotes) return false;
    return Museq_B::MovePartNotes(StaffValue, Record, WindowPart, Origin, Target, First, Last, FirstBar, RefBar,
                                  Mouse, Shift, Source, TargetPart, Alteration, Snap, KeepPitch);
  }
  std::vector<TCall> Calls;
  bool StopAtNotes = false;
  bool ThrowInSymbols = false;
};

struct TDragSpec {
  int32_t Shift = 0;
  int32_t Pitch = 0;
  bool Move = true;
  bool Notation = false;
  // Not owned; the array has to live until Drag returns. Null leaves each part where it is.
  const TChanDirectArr* Redirection = nullptr;
};

class DragMoves : public ::testing::Test {
 protected:
  DragMoves() {
    song = MakeSong<TRecordingSong>(8);
    a = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
    b = AddPart(*song->Parts, *song->Lines, kPartMidi, 2, "B")->Key;
  }
  barheadtyp* Bar(int32_t i) { return song->BarByIndex(i); }
  // Marks the rectangle, copies it (cut for a move) and drags it.
  bool Drag(const TMarkRect& rect, const TDragSpec& d) {
    // The same struc goes from marking through copying to the drag, because the later steps read
    // the region from it.
    TMarkStruc struc;
    uint32_t kinds = 0;
    EXPECT_TRUE(song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds));
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    song->CopyMarkedBars(chain, limits, struc, true, d.Move);
    // The fixed numbers come back in the layout test: 3 is the StaffValue handed on in notation
    // mode, and the last argument, 5, is taken off the mouse's Y for the notes, 50 - 5 = 45, while
    // the symbols get the full 50.
    const bool placed = song->DragMarked(struc, d.Redirection, chain, limits, d.Shift, d.Pitch, d.Notation, true,
                                         false, Bar(struc.FirstBar), 3, true, TDragLayoutRecord{2, 64}, a,
                                         TGridPosition{0, 16}, TGridPosition{0, 16}, TPoint{10, 20},
                                         TPoint{30, 50}, 1, false, d.Move, 5);
    // The drag takes over both objects whether it places the region or not, so the caller must not
    // expect to use them again.
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(limits, nullptr);
    ExpectClean();
    return placed;
  }
  // What holds after every drag.
  void ExpectClean() {
    // Runs over the whole song, not just the dragged bars, so leftovers in the source bars are
    // found as well as those at the target.
    int32_t index = 0;
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next, ++index) {
      EXPECT_EQ(PartFirstNote(bar, -1), nullptr) << "scratch slot of bar " << index;
      // The loop has no step of its own: NextUsedPart moves part on from -1 and ends the loop by
      // answering false.
      for (int32_t part = -1; NextUsedPart(bar, part);) {
        for (TNoteRec* n : ListOf(PartFirstNote(bar, part))) {
          EXPECT_FALSE(NoteMarked(*n)) << "bar " << index;
          EXPECT_NE(n->Spelling, 255) << "bar " << index;
          // Both directions are checked, because a tie cut or copied on one side only would leave
          // a neighbour pointing at a note that does not point back.
          if (n->TieNext) EXPECT_EQ(n->TieNext->TiePrev, n) << "bar " << index;
          if (n->TiePrev) EXPECT_EQ(n->TiePrev->TieNext, n) << "bar " << index;
        }
        for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, part))) EXPECT_FALSE(SymbolMarked(*s));
      }
      for (TBarEventRec* ev : ListOf(bar->Events)) {
        EXPECT_FALSE(BarEventMarked(*ev)) << "bar " << index;
        EXPECT_FALSE(ev->EventFlags & 0x10) << "moved flag in bar " << index;
      }
      for (TSymbolNode* s : ListOf(bar->BarSymbols)) EXPECT_FALSE(SymbolMarked(*s));
    }
    // The controller instances the drag kept are those a whole rebuild gives.
    const auto kept = ControllerKeys();
    // The keys are read before this rebuild, which replaces what the drag maintained. A second
    // drag in the same test therefore starts from rebuilt lists.
    TBigSet every(8);
    every.Include(a);
    every.Include(b);
    song->RebuildControlInstancesOf(every);
    EXPECT_EQ(ControllerKeys(), kept);
  }
  // One inner list per part, in the order a, b, so a controller left with the wrong part shows up
  // even when the total is right.
  std::vector<std::vector<uint32_t>> ControllerKeys() {
    std::vector<std::vector<uint32_t>> keys;
    for (int32_t part : {a, b}) {
      keys.emplace_back();
      const TControlInstanceCollection& c = song->Parts->FindPart(part)->Controllers;
      for (int j = 0; j < c.Count(); ++j) keys.back().push_back(c.KeyOf(*c.Items(j)));
    }
    return keys;
  }
  // The part's tones as "bar:tick+length@pitch", by sounding positions.
  std::vector<std::string> Tones(int32_t part) {
    std::vector<std::string> out;
    int32_t i = 0;
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next, ++i)
      for (TNoteRec* n : ListOf(PartFirstNote(bar, part))) {
        // A tied continuation is no tone of its own; its ticks are counted at the head of the tie.
        // An eighth at 7/8 tied to a quarter in the next bar appears once, as 2688+1152, since 384
        // + 768 = 1152.
        if (n->TiePrev) continue;
        int32_t nominal = 0;
        out.push_back(std::to_string(i) + ":" + std::to_string(NoteSoundStartTicks(bar, *n)) + "+" +
                      std::to_string(song->ToneLengthTicks(bar, n, nominal)) + "@" + std::to_string(n->Pitch));
      }
    return out;
  }
  // The bar's notes as "start/den len" pieces.
  std::vector<std::string> Pieces(int32_t bar, int32_t part) {
    std::vector<std::string> out;
    for (TNoteRec* n : ListOf(PartFirstNote(Bar(bar), part)))
      out.push_back(std::to_string(n->StartNum) + "/" + std::to_string(n->Den) + " " + std::to_string(n->LenNum));
    return out;
  }
  TBarEventRec* Event(int32_t bar, int32_t part, uint8_t type, int32_t param, int32_t tick) {
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(Bar(bar), cursor, NewBarEvent(type, param, part, 64, 1, tick, 0));
    return cursor;
  }
  int32_t Bars() {
    int32_t n = 0;
    for (barheadtyp* x = song->Head; x; x = x->Next) ++n;
    return n;
  }

  // Declared before song, so both fakes exist before the song is made and are destroyed after it.
  TFakeShell shell;
  TFakeMixer mixer;
  std::unique_ptr<TRecordingSong> song;
  int32_t a = 0, b = 0;
};

TEST(ShiftBeatPosition, Table) {
  // All cases share this song, and the last one makes it longer. A case added after it no longer
  // starts with three bars.
  auto song = MakeSong<Museq_B>(3);
  struct TCase {
    int32_t Bar;
    // Beats count from 1, so beat b lies (b - 1) * 768 ticks into the bar: beat 4.0 is at 2304,
    // and a quarter more gives 3072, which is beat 1.0 of the next bar. A position before the
    // notes is first turned into ticks when it really moves: -30.0 counts as 30 div 13 = 2 ticks
    // before the bar, and a quarter later it is at 766.
    double Beat;
    int32_t Shift;
    int32_t NewBar;
    double NewBeat;
  } cases[] = {
      {1, 1.0, 0, 1, 1.0},
      {1, 2.5, kQuarter, 1, 3.5},
      {1, 4.0, kQuarter, 2, 1.0},             // over the bar line
      {1, 2.0, -2 * kQuarter, 0, 4.0},        // back into the bar before
      {2, 1.0, -2 * kBar, 0, 1.0},            // exactly to the first bar's start
      {1, 1.0, -5 * kBar, 0, 1.0},            // past the first bar stops at its start
      {1, -30.0, 0, 1, -30.0},                // a position before the notes keeps its value
      {1, 0.5, 0, 1, 0.5},
      {1, -30.0, kQuarter, 1, (kQuarter - 2) / 768.0 + 1},  // e = 30 div 13
      {2, 3.0, 2 * kBar, 4, 3.0},             // bars appended
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Beat) + " by " + std::to_string(c.Shift));
    barheadtyp* to = nullptr;
    double beat = 0;
    ASSERT_TRUE(song->ShiftBeatPosition(song->BarByIndex(c.Bar), c.Shift, c.Beat, to, beat));
    EXPECT_EQ(song->BarIndex(to), c.NewBar);
    EXPECT_DOUBLE_EQ(beat, c.NewBeat);
  }
}

TEST_F(DragMoves, CopyPushesItsOwnStepAndMoveJoinsTheCut) {
  TRecordingUndo undo;
  TUndoInstalled installed(undo);
  AddNote(Bar(2), a, 0, 1, 4);
  ASSERT_TRUE(Drag({2, a, 2, a}, {.Shift = kBar, .Move = false}));
  // Copying the marked bars without a cut pushes nothing, so the single step here is the drag's
  // own.
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0].Text, LangText(173));
  EXPECT_EQ(undo.Steps[0].First, 2);
  // The range ends one bar after the landing bar: bar 2 lands in bar 3 and the step reaches 4. In
  // the move below, bar 3 lands in 4 and the step reaches 5.
  EXPECT_EQ(undo.Steps[0].Last, 4);
  EXPECT_EQ(Tones(a), (std::vector<std::string>{"2:0+768@60", "3:0+768@60"}));

  // Cleared so that the two entries counted below belong to the move alone.
  undo.Steps.clear();
  ASSERT_TRUE(Drag({3, a, 3, a}, {.Shift = kBar, .Move = true}));
  ASSERT_EQ(undo.Steps.size(), 2u);
  EXPECT_EQ(undo.Steps[0].Text, LangText(172));  // the cut's step
  EXPECT_EQ(undo.Steps[1].Text, "");              // the drag's snapshot joins it
  EXPECT_EQ(undo.Steps[1].First, 3);
  EXPECT_EQ(undo.Steps[1].Last, 5);
  EXPECT_EQ(Tones(a), (std::vector<std::string>{"2:0+768@60", "4:0+768@60"}));
  EXPECT_EQ(undo.Restores, 0);
}

TEST_F(DragMoves, WholeBarsKeepFractionsAndFractionsResplit) {
  // A dotted quarter from the second eighth, tied over the bar line.
  AddNote(Bar(1), a, 1, 3, 8, 64);
  TNoteRec* x = AddNote(Bar(1), a, 7, 1, 8);
  TNoteRec* y = AddNote(Bar(2), a, 0, 2, 8);
  // The test links the two notes itself, and both pointers have to be set, or ExpectClean would
  // report a broken tie.
  x->TieNext = y;
  y->TiePrev = x;
  // Taken before the drag, since the move empties these bars.
  const auto bar1 = Pieces(1, a), bar2 = Pieces(2, a);
  ASSERT_TRUE(Drag({1, a, 2, a}, {.Shift = 2 * kBar}));
  EXPECT_EQ(Pieces(3, a), bar1);
  EXPECT_EQ(Pieces(4, a), bar2);
  EXPECT_TRUE(Pieces(1, a).empty());
  EXPECT_EQ(Tones(a), (std::vector<std::string>{"3:384+1152@64", "3:2688+1152@60"}));

  // By a sixteenth the tones keep their sound but are notated anew.
  ASSERT_TRUE(Drag({3, a, 4, a}, {.Shift = kQuarter / 4}));
  EXPECT_EQ(Tones(a), (std::vector<std::string>{"3:576+1152@64", "3:2880+1152@60"}));
  EXPECT_NE(Pieces(3, a), bar1);
}

TEST_F(DragMoves, PitchShiftClearsTheStaffIntoAnotherPart) {
  SetNoteStaff(*AddNote(Bar(1), a, 0, 1, 4, 60), 2);
  SetNoteStaff(*AddNote(Bar(1), a, 1, 1, 4, 62), 2);
  TChanDirectArr toB(4);
  toB.AddPair(a, b);
  // A copy, so the notes of bar 1 are still there for the second drag. Staying in the same part
  // with no pitch change, they keep staff 2.
  ASSERT_TRUE(Drag({1, a, 1, a}, {.Shift = kBar, .Pitch = 0, .Move = false}));
  for (TNoteRec* n : ListOf(PartFirstNote(Bar(2), a))) EXPECT_EQ(NoteStaff(*n), 2);
  // Here both the part and the pitch change: 60 and 62 become 63 and 65, and the staff goes back
  // to 0.
  ASSERT_TRUE(Drag({1, a, 1, a}, {.Shift = 0, .Pitch = 3, .Move = true, .Redirection = &toB}));
  EXPECT_EQ(Tones(b), (std::vector<std::string>{"1:0+768@63", "1:768+768@65"}));
  for (TNoteRec* n : ListOf(PartFirstNote(Bar(1), b))) EXPECT_EQ(NoteStaff(*n), 0);
  EXPECT_TRUE(Pieces(1, a).empty());
  EXPECT_EQ(Tones(a).size(), 2u);  // the earlier copy in bar 2 stays
}

TEST_F(DragMoves, EventsMoveInTickOrderAndTimingFollowsTheTempo) {
  AddNote(Bar(1), a, 0, 1, 4);
  Event(1, a, kEvController, 7, 100);
  Event(1, a, kEvController, 10, 100);
  Event(1, a, kEvProgram, 0, 100);
  AddTempoChange(Bar(1), 0, 200);
  Event(3, a, kEvController, 7, 100);  // already at the target tick
  song->BarsChanged.Mark();
  song->RecalcTiming();
  // The order is read from the bar's own list rather than assumed from the insertions, so the test
  // holds however events at one tick are arranged. Each event becomes param * 100 + type, which
  // tells the two controllers and the program change apart.
  std::vector<int32_t> order;
  for (TBarEventRec* ev : ListOf(Bar(1)->Events))
    if (ev->Type != kEvTempo) order.push_back(BarEventParam(*ev, -1) * 100 + ev->Type);
  // Measured while the tempo change still stands in bar 1, after timing has been brought up to
  // date.
  const int64_t bar4Before = Bar(4)->StartTime;

  ASSERT_TRUE(Drag({1, a, 1, a}, {.Shift = 2 * kBar}));
  // The tempo change belongs to no single part, yet it leaves with the rest although only part a's
  // row was marked.
  EXPECT_EQ(Bar(1)->Events, nullptr);
  std::vector<int32_t> moved;
  bool tempo = false;
  for (TBarEventRec* ev : ListOf(Bar(3)->Events)) {
    if (ev->Type == kEvTempo) {
      tempo = ev->Tick == 0;
      continue;
    }
    EXPECT_EQ(ev->Tick, 100);
    moved.push_back(BarEventParam(*ev, -1) * 100 + ev->Type);
  }
  EXPECT_TRUE(tempo);
  // Three events arrive and one was already at tick 100 of bar 3.
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(moved.begin(), moved.begin() + 3), order);  // moved ones first, in order
  // The faster tempo now starts two bars later.
  EXPECT_GT(Bar(4)->StartTime, bar4Before);
  // The sum comes to bar 4's start time as the drag left it. The full recalculation that follows
  // must give the same value, which shows that the drag has already brought the timing up to date.
  const int64_t expected = Bar(3)->StartTime + (Bar(4)->StartTime - Bar(3)->StartTime);
  song->BarsChanged.Mark();
  song->RecalcTiming();
  EXPECT_EQ(Bar(4)->StartTime, expected);

  // Into part B the controllers change hands.
  TChanDirectArr toB(4);
  toB.AddPair(a, b);
  // With a shift of 0 only the part changes. The event that was in bar 3 from the start is marked
  // too, so all four now belong to b.
  ASSERT_TRUE(Drag({3, a, 3, a}, {.Shift = 0, .Redirection = &toB}));
  for (TBarEventRec* ev : ListOf(Bar(3)->Events))
    if (ev->Type != kEvTempo) EXPECT_EQ(ev->Part, b);
  int index = 0;
  EXPECT_FALSE(song->Parts->FindPart(a)->Controllers.FindKey(kEvController, 7, index));
  EXPECT_TRUE(song->Parts->FindPart(b)->Controllers.FindKey(kEvController, 7, index));
}

TEST(DragSpelling, OneWalkForManyPartsSpellsAsOneWalkPerPart) {
  auto build = [] {
    auto song = MakeSong<Museq_B>(4);
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (int32_t part = 0; part < 3; ++part)
        for (uint8_t s = 0; s < 8; ++s) AddNote(bar, part, s, 1, 8, static_cast<uint8_t>(60 + (s * 5 + part) % 13))
            ->Spelling = 255;
    // Part 1 gets a key of its own in bar 2, so a combined walk that spelled it with another
    // part's key could give a different result.
    SetKeyOfPart(*song->BarByIndex(2)->Keys, 1, -3);
    return song;
  };
  auto one = build(), many = build();
  // The reference song is spelled with a separate walk for each part, the other with a single walk
  // for the whole set; both start from notes reset to 255, so a note that is passed over is caught
  // by the check below.
  for (int32_t part = 0; part < 3; ++part) one->SpellNotes(one->Head, 10, part);
  TBigSet parts(8);
  for (int32_t part = 0; part < 3; ++part) parts.Include(part);
  many->SpellNotesOfParts(many->Head, 10, parts);
  for (barheadtyp *x = one->Head, *y = many->Head; x && y; x = x->Next, y = y->Next)
    for (int32_t part = 0; part < 3; ++part)
      for (TNoteRec *m = PartFirstNote(x, part), *n = PartFirstNote(y, part); m && n; m = m->Next, n = n->Next) {
        EXPECT_NE(m->Spelling, 255);
        EXPECT_EQ(m->Spelling, n->Spelling);
      }
}

TEST_F(DragMoves, SymbolsMoveByTicksAndKeepPositionsBeforeTheNotes) {
  auto put = [&](barheadtyp* bar, int32_t part, uint8_t kind, double beat) {
    auto node = NewSymbolNode(false);
    node->Kind = kind;
    node->BeatPos = beat;
    node->Y = -17;
    // Taken before the node is handed over, because the unique_ptr is empty after the move and the
    // song owns the node.
    TSymbolNode* raw = node.get();
    song->InsertSymbolNode(bar, part, std::move(node));
    return raw;
  };
  TSymbolNode* dyn = put(Bar(1), a, 5, 2.0);
  TSymbolNode* early = put(Bar(1), a, 5, -30.0);
  // Part -1 puts the text among the bar's own symbols, so it is looked for in BarSymbols and not
  // in a part's list.
  TSymbolNode* text = put(Bar(1), -1, 12, 3.0);
  ASSERT_TRUE(IsBarLevelSymbolKind(12));
  ASSERT_TRUE(Drag({1, a, 1, a}, {.Shift = 0, .Move = true}));
  // The moved nodes are the copies the region put back.
  ASSERT_NE(PartFirstSymbol(Bar(1), a), nullptr);
  std::vector<double> beats;
  for (TSymbolNode* s : ListOf(PartFirstSymbol(Bar(1), a))) {
    beats.push_back(s->BeatPos);
    EXPECT_TRUE(SymbolSelected(*s));
    EXPECT_EQ(s->Y, -17);
  }
  // Sorted so that the test does not depend on the order of the symbols in the list.
  std::sort(beats.begin(), beats.end());
  EXPECT_EQ(beats, (std::vector<double>{-30.0, 2.0}));
  (void)dyn, (void)early, (void)text;

  // A bar and a quarter takes beat 2.0 to beat 3.0 of bar 2 and the bar symbol from 3.0 to 4.0.
  // The symbol at -30.0 counts as 2 ticks before bar 1, so it lands 768 - 2 = 766 ticks into bar
  // 2.
  ASSERT_TRUE(Drag({1, a, 1, a}, {.Shift = kBar + kQuarter, .Move = true}));
  beats.clear();
  for (TSymbolNode* s : ListOf(PartFirstSymbol(Bar(2), a))) beats.push_back(s->BeatPos);
  std::sort(beats.begin(), beats.end());
  EXPECT_EQ(beats, (std::vector<double>{(kQuarter - 2) / 768.0 + 1, 3.0}));
  ASSERT_NE(Bar(2)->BarSymbols, nullptr);
  EXPECT_DOUBLE_EQ(Bar(2)->BarSymbols->BeatPos, 4.0);
  EXPECT_EQ(Bar(1)->BarSymbols, nullptr);
}

TEST_F(DragMoves, PastTheEndAppendsBarsTheStepDoesNotCover) {
  TRecordingUndo undo;
  TUndoInstalled installed(undo);
  AddNote(Bar(7), a, 2, 2, 4);
  ASSERT_TRUE(Drag({7, a, 7, a}, {.Shift = 2 * kBar, .Move = false}));
  // Eight bars have the indices 0 to 7. The copy of bar 7 lands in bar 9, so two bars must be
  // added.
  EXPECT_EQ(Bars(), 10);
  EXPECT_EQ(Tones(a), (std::vector<std::string>{"7:1536+1536@60", "9:1536+1536@60"}));
  ASSERT_EQ(undo.Steps.size(), 1u);
  EXPECT_EQ(undo.Steps[0].Last, 7);  // the bars made for the drag come after the snapshot
  EXPECT_EQ(song->EndTick, 10 * kBar);
}

TEST_F(DragMoves, PassagesComeBackForACopyAndARedirectedMove) {
  for (int32_t i = 1; i <= 2; ++i) AddNote(Bar(i), a, 0, 2, 4)->PassageId = 0;
  // The passage runs from tick 0 of bar 1 to tick 3071, the last one of bar 2. Its key is known
  // only now, so the notes are given it in the loop below.
  const int32_t key = song->Passages->AddPassage(0, "Verse", a, 1, 0, 2, 3071);
  for (int32_t i = 1; i <= 2; ++i) PartFirstNote(Bar(i), a)->PassageId = key;
  ASSERT_TRUE(Drag({1, a, 2, a}, {.Shift = 4 * kBar, .Move = false}));
  // The copy lies apart from the verse: a passage of its own, named alike.
  ASSERT_EQ(song->Passages->Count(), 2);
  const int32_t copyKey = PartFirstNote(Bar(5), a)->PassageId;
  ASSERT_NE(copyKey, key);
  const TPassage* copy = song->Passages->FindPassage(copyKey);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Name, "Verse");
  EXPECT_EQ(copy->Part, a);
  EXPECT_EQ(copy->StartBar, 5);
  EXPECT_EQ(copy->EndBar, 6);
  EXPECT_EQ(PartFirstNote(Bar(1), a)->PassageId, key);

  // Moved into part B, the verse goes with it.
  TChanDirectArr toB(4);
  toB.AddPair(a, b);
  ASSERT_TRUE(Drag({1, a, 2, a}, {.Shift = 0, .Move = true, .Redirection = &toB}));
  // The copy in bars 5 and 6 has a key of its own, so it does not keep the old passage alive.
  EXPECT_EQ(song->Passages->FindPassage(key), nullptr);  // nothing is left of it in A
  const int32_t moved = PartFirstNote(Bar(1), b)->PassageId;
  const TPassage* inB = song->Passages->FindPassage(moved);
  ASSERT_NE(inB, nullptr);
  EXPECT_EQ(inB->Part, b);
  EXPECT_EQ(inB->StartBar, 1);
  EXPECT_EQ(inB->EndBar, 2);
  EXPECT_EQ(PartFirstNote(Bar(2), b)->PassageId, moved);
}

TEST_F(DragMoves, LayoutMovesGetTheDocumentedArguments) {
  struct TCase {
    int32_t Drum, Staff;
    bool Keep;
  } cases[] = {{0, kStaffTreble, false}, {1, kStaffTreble, true}, {0, kStaffNumbered, true},
               {0, kStaffTablature, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Staff);
    // The target part decides whether pitches are kept: a drum display, a numbered staff or a
    // tablature each sets the flag. It is set on b because both source parts end up there.
    song->Parts->FindPart(b)->DrumDisplay = c.Drum;
    song->Parts->FindPart(b)->StaffKind = c.Staff;
    AddNote(Bar(1), a, 0, 1, 4);
    AddNote(Bar(1), b, 0, 1, 4);
    song->Calls.clear();
    TChanDirectArr aToB(4);
    aToB.AddPair(a, b);
    ASSERT_TRUE(Drag({1, a, 2, b}, {.Shift = kBar, .Move = true, .Notation = true, .Redirection = &aToB}));
    // Notes and symbols for a, then notes and symbols for b, then the bar symbols once at the end.
    ASSERT_EQ(song->Calls.size(), 5u);
    // A reference into Calls, valid only until the next drag or clear changes the vector.
    const auto& n = song->Calls[0];
    EXPECT_EQ(n.Op, "notes");
    EXPECT_EQ(n.Source, a);
    EXPECT_EQ(n.Target, b);
    EXPECT_EQ(n.Flag, c.Keep);
    EXPECT_EQ(n.StaffValue, 3);
    EXPECT_EQ(n.Mouse.Y, 45);  // less the vertical offset
    EXPECT_EQ(n.First, 1);
    EXPECT_EQ(n.Last, 2);
    EXPECT_EQ(n.Shift, kBar);
    EXPECT_EQ(n.RefBar, 1);
    EXPECT_EQ(song->Calls[1].Op, "symbols");
    EXPECT_TRUE(song->Calls[1].Flag);
    EXPECT_EQ(song->Calls[1].Mouse.Y, 50);
    EXPECT_EQ(song->Calls[2].Op, "notes");
    EXPECT_EQ(song->Calls[2].Source, b);
    // Part b is not among the redirected pairs, so it stays its own target.
    EXPECT_EQ(song->Calls[2].Target, b);
    EXPECT_EQ(song->Calls[4].Op, "bar symbols");
    // Both quarters land on the same tick with the same pitch, and both are kept; they are not
    // merged.
    EXPECT_EQ(Tones(b), (std::vector<std::string>{"2:0+768@60", "2:0+768@60"}));
    // Empties all eight bars, or the next case would find this one's tones in part b as well.
    song->DeleteRange(nullptr, 0, 0, 7, kBar - 1, false);
  }
  // The arrange window passes no vertical move.
  AddNote(Bar(1), a, 0, 1, 4);
  song->Calls.clear();
  // Outside notation mode MovePartNotes is not called at all, so only the symbols of the part and
  // those of the bar are recorded.
  ASSERT_TRUE(Drag({1, a, 1, a}, {.Shift = kBar}));
  ASSERT_EQ(song->Calls.size(), 2u);
  EXPECT_EQ(song->Calls[0].Op, "symbols");
  EXPECT_FALSE(song->Calls[0].Flag);
  EXPECT_EQ(song->Calls[0].StaffValue, 0);
}

TEST_F(DragMoves, NotesAnsweringFalseStopTheWalkButNothingIsLost) {
  AddNote(Bar(1), a, 0, 1, 4, 60);
  AddNote(Bar(1), b, 1, 1, 4, 50);
  Event(1, b, kEvController, 7, 0);
  song->StopAtNotes = true;
  // Both passes work on the same song, so the copy also depends on the move having left everything
  // in place.
  for (bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    song->Calls.clear();
    ASSERT_TRUE(Drag({1, a, 1, b}, {.Shift = kBar, .Move = move, .Notation = true}));
    // After the false answer neither a's symbols nor anything of b is handed on, but the bar
    // symbols still get their turn.
    ASSERT_EQ(song->Calls.size(), 2u);  // the first part's notes, then the bar symbols
    EXPECT_EQ(song->Calls[1].Op, "bar symbols");
    // Nothing moved: a move leaves the region as it was, a copy adds nothing.
    EXPECT_EQ(Tones(a), (std::vector<std::string>{"1:0+768@60"}));
    EXPECT_EQ(Tones(b), (std::vector<std::string>{"1:768+768@50"}));
    int events = 0;
    for (TBarEventRec* ev : ListOf(Bar(1)->Events)) events += ev != nullptr;
    EXPECT_EQ(events, 1);
  }
}

TEST_F(DragMoves, AThrowingSymbolMoveRestoresAndFreesTheLock) {
  TRecordingUndo undo;
  TUndoInstalled installed(undo);
  AddNote(Bar(1), a, 0, 1, 4);
  song->ThrowInSymbols = true;
  for (bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    undo.Restores = 0;
    TMarkStruc struc;
    uint32_t kinds = 0;
    const TMarkRect rect{1, a, 1, a};
    // The steps of Drag are written out here because DragMarked throws, and chain has to be looked
    // at afterwards.
    song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds);
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    song->CopyMarkedBars(chain, limits, struc, true, move);
    EXPECT_THROW(song->DragMarked(struc, nullptr, chain, limits, kBar, 0, false, false, false, Bar(1), 0, false, {},
                                  0, {}, {}, {}, {}, 0, false, move, 0),
                 std::runtime_error);
    // The copy is restored as well, since by the time the symbols are moved its own step has been
    // taken.
    EXPECT_EQ(undo.Restores, 1);
    EXPECT_EQ(chain, nullptr);
    // (This stack only counts the restore; the undo suite checks what it puts back.)
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TNoteRec* n : ListOf(PartFirstNote(bar, a))) EXPECT_FALSE(NoteMarked(*n));
    // Another thread can take the edit lock.
    std::thread([&] { Museq_A::TEditGuard g(*song); }).join();
  }
}

TEST(DragContent, MovePartContentInBarsCutsTheTiesIntoTheRange) {
  auto song = MakeSong<Museq_B>(6);
  TNoteRec* x = AddNote(song->BarByIndex(1), 0, 0, 4, 4);
  TNoteRec* y = AddNote(song->BarByIndex(2), 0, 0, 4, 4);
  TNoteRec* z = AddNote(song->BarByIndex(3), 0, 0, 4, 4);
  x->TieNext = y, y->TiePrev = x, y->TieNext = z, z->TiePrev = y;
  z->PassageId = 7;
  y->PassageId = 5;
  x->PassageId = 5;
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->BarByIndex(2), cursor, NewBarEvent(kEvController, 7, 0, 1, 0, 10, 9));
  TBigSet passages(16);
  // Moves two bars of part 0, starting at bar 1, into part 1 from bar 4 on. Bar 3 is outside the
  // range, so z stays and the tie between y and z has to be cut on both sides.
  song->MovePartContentInBars(0, 1, 1, 4, 2, passages);
  EXPECT_EQ(PartFirstNote(song->BarByIndex(1), 0), nullptr);
  // The same node arrives, not a copy, so pointers to a moved note stay good.
  EXPECT_EQ(PartFirstNote(song->BarByIndex(4), 1), x);
  EXPECT_EQ(PartFirstNote(song->BarByIndex(5), 1), y);
  EXPECT_EQ(y->TieNext, nullptr);
  EXPECT_EQ(z->TiePrev, nullptr);
  ASSERT_NE(song->BarByIndex(5)->Events, nullptr);
  EXPECT_EQ(song->BarByIndex(5)->Events->Part, 1);
  // The set gathers the passages touched by the move: 5 from the notes and 9 from the event. The 7
  // belongs to z, which did not move.
  EXPECT_TRUE(passages.Contains(5));
  EXPECT_TRUE(passages.Contains(9));
  EXPECT_FALSE(passages.Contains(7));

  // Moving on by one bar, into bars still to be moved, as a bar insertion
  // does: the tone moves whole and keeps its ties.
  auto other = MakeSong<Museq_B>(6);
  TNoteRec* p1 = AddNote(other->BarByIndex(1), 0, 0, 4, 4);
  TNoteRec* p2 = AddNote(other->BarByIndex(2), 0, 0, 4, 4);
  p1->TieNext = p2, p2->TiePrev = p1;
  TBarEventRec* ec = nullptr;
  InsertBarEvent(other->BarByIndex(1), ec, NewBarEvent(kEvController, 7, 0, 1, 0, 10, 0));
  TBarEventRec* ec2 = nullptr;
  InsertBarEvent(other->BarByIndex(2), ec2, NewBarEvent(kEvController, 7, 0, 2, 0, 10, 0));
  // Bar 2 is both source and target. If bar 1's content went in before bar 2 was emptied, the two
  // would mix or bar 1's would be carried on to bar 3. The event values 1 and 2 show which bar
  // each came from.
  other->MovePartContentInBars(0, 0, 1, 2, 2, passages);
  EXPECT_EQ(PartFirstNote(other->BarByIndex(1), 0), nullptr);
  EXPECT_EQ(PartFirstNote(other->BarByIndex(2), 0), p1);
  EXPECT_EQ(PartFirstNote(other->BarByIndex(3), 0), p2);
  EXPECT_EQ(p1->TieNext, p2);
  EXPECT_EQ(other->BarByIndex(1)->Events, nullptr);
  for (int32_t i : {2, 3}) {
    ASSERT_NE(other->BarByIndex(i)->Events, nullptr);
    EXPECT_EQ(BarEventValue(*other->BarByIndex(i)->Events), i - 1);
    EXPECT_EQ(other->BarByIndex(i)->Events->Next, nullptr);
  }
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

TEST(DragContent, ChainsLongerThanTheTargetAreHandedOverOrGetBars) {
  for (bool handOver : {true, false}) {
    SCOPED_TRACE(handOver ? "hand over" : "append");
    auto song = MakeSong<Museq_B>(2);
    // Making the chain marks this local object instead of the song's, whose own flag is checked
    // further down.
    TBarsChanged local;
    TBarChainPtr chain;
    barheadtyp* first = nullptr;
    NewBarChain(3, first, nullptr, 4, 3, nullptr, local);  // 3/4
    // From here chain owns the bars, and first is only a way to reach them.
    chain.reset(first);
    for (barheadtyp* b = first; b; b = b->Next) AddNote(b, 0, 0, 1, 4, 70);
    TBarEventRec* cursor = nullptr;
    // Placed in the third bar of the chain, which has no counterpart in the song: bars 1 and 2 of
    // the chain need indices 1 and 2, and the third becomes index 3.
    InsertBarEvent(first->Next->Next, cursor, NewTempoEvent(150, 0, 0));
    // Handed over, the bars keep their parts; so the drag hands over only
    // when no part is redirected.
    const int32_t target = handOver ? 0 : 1;
    song->MovePartContent(0, target, chain.get(), song->BarByIndex(1), handOver, true);
    song->MoveBarLevelContent(chain.get(), song->BarByIndex(1), handOver, true, true);
    // Frees whatever is left of the chain. Bars handed over must have been unlinked from it by
    // now, or this would destroy bars of the song.
    chain.reset();
    ASSERT_EQ(song->BarIndex(song->Tail), 3);
    EXPECT_EQ(song->Tail->Next, nullptr);
    EXPECT_TRUE(song->BarsChanged.Set);
    for (int32_t i = 1; i <= 3; ++i) ASSERT_NE(PartFirstNote(song->BarByIndex(i), target), nullptr) << i;
    EXPECT_EQ(song->BarByIndex(3)->Numerator, 3);  // the source bar's meter
    ASSERT_NE(song->Tail->Events, nullptr);
    EXPECT_EQ(song->Tail->Events->Type, kEvTempo);
    EXPECT_EQ(song->BarByIndex(3)->Prev, song->BarByIndex(2));
  }
}

TEST(DragMovesAtTheLimit, ARegionThatCannotLandIsPutBack) {
  // One bar short of the limit, so the last index is kMaxSongBars - 2. Four bars further on would
  // be index kMaxSongBars + 2, which the song cannot hold.
  auto song = MakeSong<Museq_B>(kMaxSongBars - 1);
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "A")->Key;
  const int32_t last = kMaxSongBars - 2;
  AddNote(song->BarByIndex(last), part, 0, 1, 4);
  TRecordingUndo undo;
  TUndoInstalled installed(undo);
  for (bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    undo.Restores = 0;
    undo.Steps.clear();
    TMarkStruc struc;
    uint32_t kinds = 0;
    const TMarkRect rect{last, part, last, part};
    ASSERT_TRUE(song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds));
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    song->CopyMarkedBars(chain, limits, struc, true, move);
    EXPECT_FALSE(song->DragMarked(struc, nullptr, chain, limits, 4 * kBar, 0, false, false, false,
                                  song->BarByIndex(last), 0, false, {}, 0, {}, {}, {}, {}, 0, false, move, 0));
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(undo.Restores, move ? 1 : 0);  // the cut comes back from its step
    // The refusal comes before the drag takes a snapshot, so a copy leaves no step at all and a
    // move only the one its cut pushed. The recording stack does not drop that step when it is
    // restored.
    EXPECT_EQ(undo.Steps.size(), move ? 1u : 0u);
    // No bars may be left over from the attempt, not even the one that would still have fitted.
    EXPECT_EQ(song->BarIndex(song->Tail), last);
  }
}

}  // namespace
}  // namespace quor::test
