/*
 * Exercises the song object from construction to teardown: its containers, outgoing notices,
 * cursor grid, walks over bar contents, event searches, and edits to notes, symbols and selection.
 * Tests of the song's contents build a timed song with MakeSong, hang notes, symbols and events on
 * its bars, call the song and read the bar lists back. Tests of bare set-up or notices construct
 * Museq_A themselves. Walk, PartsSet and Symbol keep the ForEachObject and InsertSymbolNode cases
 * short.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/AppMessages.h"
#include "song/BarMath.h"
#include "song/IniValManager.h"
#include "song/JumpCollection.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/SongFixture.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "song/WaveCollection.h"
#include "support/TestEnv.h"

using namespace quor;
using namespace quor::test;

namespace {

// A walk's report: (bar index, part, kind).
using TSeen = std::vector<std::tuple<int32_t, int32_t, int32_t>>;

// The bar and object pointers are ignored, so the report shows order, part and kind alone. The
// user value 7 must come back unchanged with each object.
TSeen Walk(Museq_A& song, int32_t first, int32_t last, const TBigSet& parts, int32_t flags) {
  TSeen seen;
  song.ForEachObject(first, last, parts, flags,
                     [&](barheadtyp*, int32_t part, int32_t index, void*, int32_t kind, intptr_t user) {
                       EXPECT_EQ(user, 7);
                       seen.emplace_back(index, part, kind);
                     },
                     7);
  return seen;
}

TBigSet PartsSet(std::initializer_list<int32_t> parts) {
  TBigSet s;
  for (int32_t p : parts) s.Include(p);
  return s;
}

std::unique_ptr<TSymbolNode> Symbol(uint8_t kind, uint8_t subKind = 0) {
  auto n = NewSymbolNode(false);
  n->Kind = kind;
  n->SubKind = subKind;
  return n;
}

}  // namespace

TEST(SongObject, InitContainersKeepsWhatWasHandedOverAndCreatesTheRest) {
  Museq_A song;
  EXPECT_TRUE(song.Selection);
  EXPECT_FALSE(song.Waves);
  auto waves = std::make_unique<TWaveCollection>();
  TWaveCollection* given = waves.get();
  // Handing over has to come before InitContainers, because the Regions created there must point
  // at this collection and not at a second one.
  song.Waves = std::move(waves);
  song.InitContainers();
  EXPECT_EQ(song.Waves.get(), given);
  ASSERT_TRUE(song.Regions);
  EXPECT_EQ(song.Regions->Waves, given);
  EXPECT_TRUE(song.PlayArea && song.InitialTempo && song.Passages && song.Parts && song.Lines && song.Attributes &&
              song.Systems && song.DrumInfo && song.Fonts && song.Jumps);
  EXPECT_EQ(song.InitialTempo->TempoValue, 100);
  EXPECT_EQ(song.PlayArea->A, 0);
  EXPECT_TRUE(MarkRectUnset(song.MarkRect));
  EXPECT_EQ(song.GridSteps, 16);
}

TEST(SongObject, ClosingASongClearsTheUndoStack) {
  struct TCountingUndo : IUndoStack {
    int Clears = 0;
    void ClearUndo() override { ++Clears; }
  } undo;
  // Installed before the song is built, so the single count covers its whole life: building,
  // container set-up and timing must not clear the stack.
  SetUndoStack(&undo);
  MakeSong(2).reset();
  // undo is a local object, so the pointer is taken back before the test ends; a song closed later
  // would otherwise call into a dead stack.
  SetUndoStack(nullptr);
  EXPECT_EQ(undo.Clears, 1);
}

TEST(SongObject, NoticesReachAssignedCallbacksAndSkipUnassignedOnes) {
  std::vector<std::string> log;
  TSongCallbacks cb;
  cb.Changed = [&](const TBigSet& parts, uint8_t f, int32_t f32) {
    log.push_back("changed " + std::to_string(parts.First()) + " " + std::to_string(f) + " " + std::to_string(f32));
  };
  // The callback gets the old tick, then the new one. The song starts at 0, so setting 768 and
  // then 10 logs 0>768 and 768>10.
  cb.PlayTick = [&](int32_t a, int32_t b) { log.push_back("tick " + std::to_string(a) + ">" + std::to_string(b)); };
  cb.AudioPool = [&](int32_t id, int32_t f) { log.push_back("pool " + std::to_string(id) + " " + std::to_string(f)); };
  Museq_A song(nullptr, cb);
  song.NotifyPartChanged(3, 2, 0x100);
  song.SetPlayTick(768);
  song.SetPlayTick(10);
  song.NotifyAudioPool(4, 0x20);
  song.NotifyRepaintParts(PartsSet({1}), 1);  // no repaint callback: skipped
  song.PlayStartNotice = nullptr;
  song.NotifyA(1, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"changed 3 2 256", "tick 0>768", "tick 768>10", "pool 4 32"}));
  EXPECT_EQ(song.PlayTick, 10);
}

TEST(SongObject, SelectionChangeIsPostedToTheMainWindowWhenThereIsOne) {
  Museq_A song;
  song.PostSelectionChanged();  // no main window: nothing happens
  // Take must return exactly one message, so the call made before this receiver existed cannot
  // have been queued for later delivery.
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  song.PostSelectionChanged();
  EXPECT_EQ(main.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, 0x5FFB, 5, 0}}));
}

TEST(SongObject, CurrentPositionCarriesTheGridIntoTheBarsMeter) {
  auto song = MakeSong(2);
  barheadtyp* second = song->Head->Next;
  second->Numerator = 6;
  second->Denominator = 8;
  std::vector<TGridState> old;
  // The callback is given the grid from before the move: old[2], from the move into the 6/8 bar,
  // still has 16 steps, and the 12 first show in old[3].
  song->Callbacks.Cursor = [&](const TBarPos&, const TGridState& g) { old.push_back(g); };

  song->SetCurrentPosition({0, 0, song->Head});  // same bar as the start: grid kept
  song->SetCurrentPosition({0, 3 * 192 + 100, song->Head});
  EXPECT_EQ(song->GridSteps, 16);
  EXPECT_EQ(song->GridStep, 4);  // round(676 / 192)
  song->SetCurrentPosition({1, 2 * 192, second});
  EXPECT_EQ(song->GridSteps, 12);  // 16 x 6/4 x 4/8
  EXPECT_EQ(song->GridStep, 2);
  EXPECT_EQ(song->GridNumerator, 6);
  EXPECT_EQ(song->GridDenominator, 8);
  song->SetCurrentPosition({1, 1000000, second});
  EXPECT_EQ(song->GridStep, 11);  // the last step of the bar
  ASSERT_EQ(old.size(), 4u);
  EXPECT_EQ(old[3].GridSteps, 12);
  EXPECT_EQ(old[2].GridSteps, 16);
  EXPECT_EQ(old[2].GridStep, 4);
}

TEST(SongObject, ForEachObjectReportsTheKindsTheFlagsSelect) {
  auto song = MakeSong(3);
  song->Parts->AddNewPart(kPartMidi, 0, "midi");    // part 0
  song->Parts->AddNewPart(kPartAudio, 1, "audio");  // part 1
  song->Parts->AddNewPart(kPartPlugIn, 2, "plug");  // part 2
  // The kind follows the part: a note is reported as 4 in the midi part, as 5 in the audio part
  // and not at all in the plug-in part.
  for (int32_t p = 0; p < 3; ++p) AddNote(song->Head, p, 0, 1, 4);
  song->InsertSymbolNode(song->Head, 2, Symbol(1));
  song->InsertSymbolNode(song->Head, 0, Symbol(1));
  song->InsertSymbolNode(song->Head->Next, -1, Symbol(102, 'Y'));
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->Head->Next, cursor, NewBarEvent(kEvController, 7, 1, 100, 0, 0, 0));
  AddTempoChange(song->Head->Next, 10, 120);
  AddTempoChange(song->Head->Next->Next, 0, 90);
  // Part 1 becomes the first of the score, which is why the last case reports the bar-level symbol
  // under part 1 although its set is empty.
  song->Systems->PlacePart(0, 1, 0);

  struct TCase {
    TBigSet Parts;
    int32_t Flags;
    TSeen Want;
  };
  // The order is by bar, then by part, with a part's notes ahead of its symbols. Tempo changes
  // carry part 0. In bar 1 the controller at tick 0 precedes the tempo change at tick 10.
  const TCase cases[] = {
      {PartsSet({0, 1, 2}), 0x10 | 0x20 | 0x80, {{0, 0, 4}, {0, 0, 7}, {0, 1, 5}}},  // kind 2: nothing at all
      {PartsSet({1}), 0x10 | 0x20, {{0, 1, 5}}},
      {PartsSet({}), 0x200, {{1, 0, 9}, {2, 0, 9}}},  // tempo whatever the set
      {PartsSet({1}), 0x40 | 0x200, {{1, 1, 6}, {1, 0, 9}, {2, 0, 9}}},  // list order
      {PartsSet({0}), 0x40, {}},
      {PartsSet({}), 0x100, {{1, 1, 8}}},  // bar-level symbols under the score's first part
  };
  // The walk asks for bars 0 to 5 of a song of three; a last index past the end simply stops at
  // the final bar.
  for (const TCase& c : cases) EXPECT_EQ(Walk(*song, 0, 5, c.Parts, c.Flags), c.Want) << std::hex << c.Flags;
  EXPECT_TRUE(Walk(*song, 2, 1, PartsSet({0}), 0x3F0).empty());
  EXPECT_EQ(Walk(*song, 1, 1, PartsSet({}), 0x200).size(), 1u);
}

TEST(SongObject, InsertSymbolNodePlacesBarLinesAndClefChanges) {
  auto song = MakeSong(1, 3, 4);
  TSinglePartData* part = song->Parts->AddNewPart(kPartMidi, 0, "piano");
  part->StaffKind = kStaffGrand;
  // Part 0 is passed, yet the node lands in the bar's own list: the kind decides the level. The
  // subkind sets the place. Beats count from 1, so the 3.9 given to 'Z' is about tick 2.9 x 768 =
  // 2227, just inside this bar's 2304.
  song->InsertSymbolNode(song->Head, 0, Symbol(102, 'Y'));
  EXPECT_EQ(song->Head->BarSymbols->BeatPos, -30.0);
  EXPECT_EQ(song->Head->BarSymbols->Y, -12);
  song->InsertSymbolNode(song->Head, 0, Symbol(102, 'Z'));
  EXPECT_DOUBLE_EQ(song->Head->BarSymbols->BeatPos, 3.9);
  EXPECT_EQ(song->Head->BarSymbols->Next->SubKind, 'Y');  // new nodes go first

  auto clef = Symbol(40);
  clef->Data = std::make_unique<TMemChunk>();
  // Byte 0 is the clef code, bytes 4 to 7 the staff as a little-endian int32. The staff sets the
  // node's Y, the distance from the first staff down to the one named.
  const uint8_t data[8] = {2, 0, 0, 0, 2, 0, 0, 0};  // bass clef on staff 2
  clef->Data->SetData(8, data);
  song->InsertSymbolNode(song->Head, 0, std::move(clef));
  ASSERT_TRUE(PartFirstSymbol(song->Head, 0));
  EXPECT_EQ(PartFirstSymbol(song->Head, 0)->Y, part->StaffY(2) - part->StaffY(1));
}

TEST(SongObject, BarEventSearches) {
  auto song = MakeSong(4);
  barheadtyp* b0 = song->Head;
  barheadtyp* b2 = b0->Next->Next;
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(b0, cursor, NewBarEvent(kEvController, 7, 1, 90, 0, 100, 0));
  cursor = nullptr;
  InsertBarEvent(b0, cursor, NewBarEvent(kEvController, 7, 2, 50, 0, 200, 0));  // other part
  cursor = nullptr;
  InsertBarEvent(b2, cursor, NewBarEvent(kEvController, 7, 1, 80, 0, 0, 0));
  cursor = nullptr;
  InsertBarEvent(b2, cursor, NewBarEvent(kEvController, 0x10007, 1, 70, 0, 300, 0));  // same low 16 bits

  barheadtyp* bar;
  TBarEventRec* ev;
  // At tick 0 of bar 2 its own event at tick 0 is not yet in force.
  ASSERT_TRUE(song->BarEventInForce({2, 0, b2}, 1, kEvController, 7, bar, ev));
  EXPECT_EQ(bar, b0);
  EXPECT_EQ(BarEventValue(*ev), 90);
  ASSERT_TRUE(song->BarEventInForce({2, 301, b2}, 1, kEvController, 7, bar, ev));
  EXPECT_EQ(ev->Tick, 300);
  // In force means strictly before the position, so an event at tick 100 does not count at tick
  // 100, and nothing precedes it.
  EXPECT_FALSE(song->BarEventInForce({0, 100, b0}, 1, kEvController, 7, bar, ev));

  // bar and ev are both the starting point and the running state: a null ev begins with the bar's
  // first event, and each hit moves them on, across bars if needed. Part 2's event at 200 is
  // passed over.
  bar = b0;
  ev = nullptr;
  std::vector<int32_t> ticks;
  while (song->NextBarEventOfKind(bar, ev, 1, kEvController, 7)) ticks.push_back(ev->Tick);
  EXPECT_EQ(ticks, (std::vector<int32_t>{100, 0, 300}));
  EXPECT_EQ(bar, nullptr);
}

TEST(SongObject, LastUsedBar) {
  auto song = MakeSong(4);
  // A song without content still answers with its first bar, not null. The argument decides
  // whether a bar holding just a tempo change counts as used.
  EXPECT_EQ(song->LastUsedBar(true), song->Head);
  AddNote(song->Head, 0, 0, 1, 4);
  EXPECT_EQ(song->LastUsedBar(false), song->Head);
  AddTempoChange(song->Head->Next->Next, 0, 120);
  EXPECT_EQ(song->LastUsedBar(true), song->Head->Next->Next);
  EXPECT_EQ(song->LastUsedBar(false), song->Head);
}

TEST(SongObject, DeleteToneRemovesEveryTiedPieceAcrossBars) {
  auto song = MakeSong(3);
  TNoteRec* keep = AddNote(song->Head, 0, 0, 1, 4);
  TNoteRec* a = AddNote(song->Head, 0, 3, 1, 4);
  TNoteRec* b = AddNote(song->Head->Next, 0, 0, 4, 4);
  TNoteRec* c = AddNote(song->Head->Next->Next, 0, 0, 1, 4);
  a->TieNext = b;
  b->TiePrev = a;
  b->TieNext = c;
  c->TiePrev = b;
  // The middle piece is handed in, so the ties must be followed both ways: TiePrev to a in bar 0,
  // TieNext to c in bar 2. keep shares a's list and must remain its sole note.
  song->DeleteTone(0, song->Head->Next, b);
  EXPECT_EQ(PartFirstNote(song->Head, 0), keep);
  EXPECT_EQ(keep->Next, nullptr);
  EXPECT_EQ(PartFirstNote(song->Head->Next, 0), nullptr);
  EXPECT_EQ(PartFirstNote(song->Head->Next->Next, 0), nullptr);

  TNoteRec* x = AddNote(song->Head, 0, 1, 1, 4);
  TNoteRec* y = AddNote(song->Head->Next, 0, 0, 1, 4);
  x->TieNext = y;
  y->TiePrev = x;
  // DeleteNote takes out one piece only. x survives, so its TieNext must be cleared or it would
  // still point at the removed note.
  song->DeleteNote(0, song->Head->Next, y);
  EXPECT_EQ(x->TieNext, nullptr);
}

TEST(SongObject, SameKeysComparesDefaultsOrEveryPart) {
  auto song = MakeSong(2);
  song->Parts->AddNewPart(kPartMidi, 0, "a");
  song->Parts->AddNewPart(kPartMidi, 1, "b");
  barheadtyp *a = song->Head, *b = song->Head->Next;
  EXPECT_TRUE(song->SameKeys(a, b));
  b->Keys->DefaultKey = 2;
  EXPECT_FALSE(song->SameKeys(a, b));
  // Equal defaults are not enough: part 1 now has -3 in one bar only, and the bars match again
  // once it is set in both.
  a->Keys->DefaultKey = 2;
  SetKeyOfPart(*a->Keys, 1, -3);
  EXPECT_FALSE(song->SameKeys(a, b));
  SetKeyOfPart(*b->Keys, 1, -3);
  EXPECT_TRUE(song->SameKeys(a, b));
}

TEST(SongObject, ClearSelectedFlagsKeepsRests) {
  auto song = MakeSong(1);
  TNoteRec* n = AddNote(song->Head, 0, 0, 1, 4);
  SetNoteSelected(*n, true);
  auto rest = std::make_unique<TRestRec>();
  SetRestSelected(*rest, true);
  PartSlot(song->Head, 0, true)->FirstRest = rest.release();
  AddTempoChange(song->Head, 0, 120);
  SetBarEventSelected(*song->Head->Events, true);
  song->InitialTempo->Selected = 1;
  song->MarkRect = {0, 0, 1, 1};
  song->ClearSelectedFlags();
  EXPECT_FALSE(NoteSelected(*n));
  EXPECT_FALSE(BarEventSelected(*song->Head->Events));
  EXPECT_EQ(song->InitialTempo->Selected, 0);
  EXPECT_TRUE(MarkRectUnset(song->MarkRect));
  EXPECT_TRUE(RestSelected(*PartFirstRest(song->Head, 0)));
}

TEST(SongObject, OnlyTakesRecordedInThisRunAreDeletedOnClose) {
  const auto dir = MakeTempDir("takes");
  const auto recorded = dir / "take1.wav", stored = dir / "listed.wav";
  std::ofstream(recorded) << "x";
  std::ofstream(stored) << "y";
  TTempAudioFiles files;
  files.AddStored(stored.string());
  files.AddRecorded(recorded.string());
  EXPECT_EQ(files.Names().size(), 2u);
  // Both names leave the list, but only the file added with AddRecorded is removed from disk.
  files.DeleteRecordedFiles();
  EXPECT_FALSE(std::filesystem::exists(recorded));
  EXPECT_TRUE(std::filesystem::exists(stored));
  EXPECT_TRUE(files.Names().empty());
}
