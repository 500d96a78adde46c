/*
 * Checks the array of selected song objects and the flags it mirrors. Entries name an object by
 * kind, bar, part and pointer, and since the pointer is untyped, the kind decides how it is read.
 * The selected flag lives in the object itself, so array and flags can drift apart;
 * RebuildSelection fills the array from the flags, and SelectionListed tells whether the array is
 * still known to cover them. ClearSelectedFlags relies on that answer, and the last two tests try
 * the ways it can go wrong.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/AppMessages.h"
#include "song/ControlInstances.h"
#include "song/GeneralMusObjArr.h"
#include "song/IniValManager.h"
#include "song/PartDataUnit.h"
#include "song/Sequence_B.h"
#include "song/NoteFlags.h"
#include "song/PassColl.h"
#include "song/SongFixture.h"

using namespace quor;

namespace {
// A tone tied from the last quarter of bar 0 over bar 1 to the first
// quarter of bar 2, in part 0.
struct TTiedTone {
  TNoteRec* a;
  TNoteRec* b;
  TNoteRec* c;
};
// The pieces are linked in both directions, because the tests enter the tone at its first, middle
// or last piece and expect the others to be reached.
TTiedTone AddTiedTone(Museq_A& song) {
  TTiedTone t{test::AddNote(song.BarByIndex(0), 0, 3, 1, 4), test::AddNote(song.BarByIndex(1), 0, 0, 4, 4),
              test::AddNote(song.BarByIndex(2), 0, 0, 1, 4)};
  t.a->TieNext = t.b;
  t.b->TiePrev = t.a;
  t.b->TieNext = t.c;
  t.c->TiePrev = t.b;
  return t;
}
}  // namespace

TEST(SelectionArray, EntriesAndLookup) {
  auto song = test::MakeSong(4);
  TTiedTone t = AddTiedTone(*song);
  TGeneralMusObjArr arr(100);
  // One call makes an entry for each tied piece, each with the bar that piece stands in, so the
  // events added below start at index 3.
  arr.AddTone(mokClip, song->BarByIndex(0), 0, t.a);
  ASSERT_EQ(arr.Count(), 3);
  EXPECT_EQ(arr.Item(1).Bar, song->BarByIndex(1));
  EXPECT_EQ(arr.Item(2).Object, t.c);
  EXPECT_EQ(arr.Item(2).Bar, song->BarByIndex(2));

  TBarEventRec ev;
  arr.AddObject(mokBarEvent, song->BarByIndex(1), 2, &ev);
  arr.AddObject(mokBarEvent, song->BarByIndex(1), 3, &ev);
  // Entries differing only in the part are told apart.
  EXPECT_EQ(arr.IndexOfObject(mokBarEvent, song->BarByIndex(1), 3, &ev), 4);
  EXPECT_EQ(arr.IndexOfObject(mokBarEvent, song->BarByIndex(1), 2, &ev), 3);
  EXPECT_EQ(arr.IndexOfObject(mokBarEvent, song->BarByIndex(1), 4, &ev), -1);
  EXPECT_EQ(arr.IndexOfObject(mokTempoEvent, song->BarByIndex(1), 2, &ev), -1);
  EXPECT_EQ(arr.KindMask(), (1u << mokClip) | (1u << mokBarEvent));

  std::unique_ptr<TBigSet> parts;
  // The set is made only when an entry matches the mask; otherwise the pointer stays null, and
  // callers have to test it.
  arr.PartsOfKinds(1u << mokTempoEvent, parts);
  EXPECT_EQ(parts, nullptr);
  arr.PartsOfKinds(1u << mokBarEvent, parts);
  ASSERT_NE(parts, nullptr);
  // Part 0 is in the array only through the clip entries, which the mask leaves out.
  EXPECT_TRUE(parts->Contains(2) && parts->Contains(3) && !parts->Contains(0));
}

TEST(SelectionArray, SelectedFlagsByKind) {
  auto song = test::MakeSong(4);
  TTiedTone t = AddTiedTone(*song);
  // Through kind 5 the whole tone, through kind 4 only the piece.
  EXPECT_TRUE(TGeneralMusObjArr::SetObjectSelected(t.b, mokNote, true));
  EXPECT_FALSE(NoteSelected(*t.a) || NoteSelected(*t.c));
  // Starting from the middle piece, the flag has to travel back to a as well as on to c.
  EXPECT_TRUE(TGeneralMusObjArr::SetObjectSelected(t.b, mokClip, true));
  EXPECT_TRUE(NoteSelected(*t.a) && NoteSelected(*t.b) && NoteSelected(*t.c));
  EXPECT_TRUE(TGeneralMusObjArr::IsObjectSelected(t.c, mokClip));

  TPassage passage;
  TBarEventRec ev;
  TSymbolNode sym;
  TRestRec rest;
  TinitialTempo tempo;
  struct {
    void* object;
    uint8_t kind;
  } cases[] = {{&passage, mokPassage},  {&ev, mokBarEvent},       {&ev, mokTempoEvent}, {&sym, mokPartSymbol},
               {&sym, mokBarSymbol},    {&tempo, mokInitialTempo}, {&rest, mokRest}};
  // The symbol and the event each serve two kinds. That works because every round ends with the
  // flag cleared, so the next one starts from an unselected object.
  for (const auto& c : cases) {
    EXPECT_TRUE(TGeneralMusObjArr::SetObjectSelected(c.object, c.kind, true)) << int(c.kind);
    EXPECT_TRUE(TGeneralMusObjArr::IsObjectSelected(c.object, c.kind)) << int(c.kind);
    EXPECT_TRUE(TGeneralMusObjArr::SetObjectSelected(c.object, c.kind, false)) << int(c.kind);
    EXPECT_FALSE(TGeneralMusObjArr::IsObjectSelected(c.object, c.kind)) << int(c.kind);
  }
  // A kind that the setter does not handle is answered with false.
  EXPECT_FALSE(TGeneralMusObjArr::SetObjectSelected(&ev, 2, true));

  // The marked rectangle: True answers whether it is set, False unsets it.
  TMarkRect rect{1, 0, 3, 2};
  EXPECT_TRUE(TGeneralMusObjArr::SetObjectSelected(&rect, mokMarkRect, true));
  EXPECT_TRUE(TGeneralMusObjArr::IsObjectSelected(&rect, mokMarkRect));
  EXPECT_TRUE(TGeneralMusObjArr::SetObjectSelected(&rect, mokMarkRect, false));
  EXPECT_TRUE(MarkRectUnset(rect));
  // Unsetting lost the corners, so there is nothing left that True could bring back.
  EXPECT_FALSE(TGeneralMusObjArr::SetObjectSelected(&rect, mokMarkRect, true));
  EXPECT_FALSE(TGeneralMusObjArr::IsObjectSelected(&rect, mokMarkRect));
}

TEST(SelectionArray, PassageNumbers) {
  auto song = test::MakeSong(4);
  TTiedTone t = AddTiedTone(*song);
  // Unlike the selected flag, the passage number reaches the whole tone even through mokNote.
  EXPECT_TRUE(TGeneralMusObjArr::SetPassageOfObject(t.b, mokNote, 17));
  EXPECT_EQ(t.a->PassageId, 17);
  EXPECT_EQ(t.c->PassageId, 17);
  EXPECT_EQ(TGeneralMusObjArr::PassageOfObject(t.c, mokClip), 17);
  TBarEventRec ev;
  TSymbolNode sym;
  EXPECT_TRUE(TGeneralMusObjArr::SetPassageOfObject(&ev, mokBarEvent, 12));
  EXPECT_TRUE(TGeneralMusObjArr::SetPassageOfObject(&sym, mokPartSymbol, 13));
  // Tempo events and bar symbols take no passage number. The refusal also leaves the record alone:
  // the event still holds 12 when asked as a bar event, and asking for it as a tempo event gives
  // 0.
  EXPECT_FALSE(TGeneralMusObjArr::SetPassageOfObject(&ev, mokTempoEvent, 14));
  EXPECT_FALSE(TGeneralMusObjArr::SetPassageOfObject(&sym, mokBarSymbol, 14));
  EXPECT_EQ(TGeneralMusObjArr::PassageOfObject(&ev, mokBarEvent), 12);
  EXPECT_EQ(TGeneralMusObjArr::PassageOfObject(&ev, mokTempoEvent), 0);
  EXPECT_EQ(TGeneralMusObjArr::PassageOfObject(&sym, mokPartSymbol), 13);
  TPassage p;
  p.Key = 33;
  // A passage answers with its own key.
  EXPECT_EQ(TGeneralMusObjArr::PassageOfObject(&p, mokPassage), 33);
}

TEST(SelectionArray, RangesAndExtent) {
  TGeneralMusObjArr arr(100);
  TBarRange r;
  // With no entries the answer is false and the range is left inside out, start at the largest
  // value and end at the smallest, so that it cannot be taken for a real extent. The part set is
  // optional and may be null.
  EXPECT_FALSE(arr.ExtentOfKinds(0xFFFFFFFFu, r, nullptr));
  EXPECT_EQ(r.StartBar, INT32_MAX);
  EXPECT_EQ(r.EndBar, -INT32_MAX);

  auto song4 = test::MakeSong(4);
  TTiedTone tone = AddTiedTone(*song4);
  // Given any piece, the range is the whole tone's.
  TGeneralMusObjArr::ObjectRange(tone.b, mokNote, 1, song4->BarByIndex(1), r);
  EXPECT_EQ((std::vector<int32_t>{r.StartBar, r.StartTick, r.EndBar, r.EndTick}),
            (std::vector<int32_t>{0, 2304, 2, 767}));

  TBarEventRec ev;
  ev.Tick = 500;
  TSymbolNode sym;
  sym.BeatPos = 2.0;  // beat 2 of 4/4
  TRestRec rest;
  TPassage p;
  InitPassage(p, 10, 0, "", 1, 3, 10, 3, 20);
  arr.AddObject(mokBarEvent, song4->BarByIndex(1), 2, &ev);
  arr.AddObject(mokPartSymbol, song4->BarByIndex(1), 0, &sym);
  arr.AddObject(mokRest, song4->BarByIndex(2), 0, &rest);
  // A passage carries its own bars and ticks, so its entry needs no bar.
  arr.AddObject(mokPassage, nullptr, 1, &p);
  arr.AddTone(mokNote, song4->BarByIndex(0), 0, tone.a);
  TGeneralMusObjArr::ObjectRange(&sym, mokPartSymbol, 1, song4->BarByIndex(1), r);
  EXPECT_EQ(r.StartTick, SymbolTick(song4->BarByIndex(1), sym));
  EXPECT_EQ(r.StartBar, 1);

  TBigSet parts;
  // The start comes from the event at tick 500 of bar 1, the end from the rest, which fills bar 2
  // up to its last tick, 3071. Part 1 is absent because only the passage, a kind not asked for,
  // belongs to it.
  ASSERT_TRUE(arr.ExtentOfKinds((1u << mokBarEvent) | (1u << mokRest), r, &parts));
  EXPECT_EQ((std::vector<int32_t>{r.StartBar, r.StartTick, r.EndBar, r.EndTick}),
            (std::vector<int32_t>{1, 500, 2, 3071}));
  EXPECT_TRUE(parts.Contains(2) && parts.Contains(0) && !parts.Contains(1));
  // Over all kinds the tone gives the start, bar 0 tick 2304, and the passage the end, bar 3 tick
  // 20.
  arr.GetExtent(r);
  EXPECT_EQ((std::vector<int32_t>{r.StartBar, r.StartTick, r.EndBar, r.EndTick}),
            (std::vector<int32_t>{0, 2304, 3, 20}));
}

// Selects one object of each of eight kinds by its flag alone, then lets the song build the array
// from those flags.
TEST(SelectionArray, CollectAndRebuildTheSongsSelection) {
  Museq_B song;
  song.InitContainers();
  NewBarChain(2, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  song.RecalcTiming();
  song.Parts->AddNewPart(kPartMidi, 0, "Piano");
  song.Parts->AddNewPart(kPartAudio, 1, "Vocal");
  barheadtyp* bar = song.Head;
  TNoteRec* note = test::AddNote(bar, 0, 0, 1, 4);
  TNoteRec* clip = test::AddNote(bar, 1, 0, 1, 4);
  test::AddNote(bar, 0, 1, 1, 4);  // not selected
  SetNoteSelected(*note, true);
  SetNoteSelected(*clip, true);
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(bar, cursor, NewTempoEvent(90, 0, 1));
  TBarEventRec* tempo = cursor;
  InsertBarEvent(bar, cursor, NewBarEvent(kEvController, 7, 1, 90, 0, 10, 0));
  TBarEventRec* ev = cursor;
  SetBarEventSelected(*tempo, true);
  SetBarEventSelected(*ev, true);
  auto node = NewSymbolNode(false);
  SetSymbolSelected(*node, true);
  // The pointer is kept before release() empties the unique_ptr, as the expected list needs it.
  TSymbolNode* barSym = node.get();
  bar->BarSymbols = node.release();
  song.InitialTempo->Selected = 1;
  song.Lines->InitialValues.SetValue(0, kIniCatController, 7, 100);
  TIniValRec* iv = song.Lines->InitialValues.FindValue(0, kIniCatController, 7);
  iv->Selected = 1;
  const int32_t key = song.Passages->AddPassage(0, "P", 0, 0, 0, 0, 767);
  TPassage* passage = song.Passages->FindPassage(key);
  SetPassageSelected(*passage, true);

  // Created after the setup, so that it records just what the rebuild sends.
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  song.Selection->AddObject(mokNote, bar, 0, note);  // a stale entry goes
  song.RebuildSelection();
  // Order matters here: song-wide objects first, then the bar's notes by part, its events and its
  // symbols. The kind of a note entry follows from the part: mokNote in the MIDI part, mokClip in
  // the audio part. The initial tempo has no object pointer. Had the old entry survived, the count
  // would be nine.
  const std::vector<TMusObjRef> expected = {
      {mokInitialTempo, nullptr, 0, nullptr}, {mokInitialValue, nullptr, 0, iv}, {mokPassage, nullptr, 0, passage},
      {mokNote, bar, 0, note},                {mokClip, bar, 1, clip},          {mokTempoEvent, bar, 0, tempo},
      {mokBarEvent, bar, 1, ev},              {mokBarSymbol, bar, 0, barSym}};
  ASSERT_EQ(song.Selection->Count(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(SameMusObjRef(song.Selection->Item(static_cast<int32_t>(i)), expected[i])) << i;
  // However many entries change, a rebuild sends one notification.
  EXPECT_EQ(main.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgMainNotify, kNotifySelectionChanged, 0}}));

  // The record-less initial-tempo entry answers as unselected, safely.
  EXPECT_FALSE(TGeneralMusObjArr::IsObjectSelected(nullptr, mokInitialTempo));
  EXPECT_TRUE(TGeneralMusObjArr::SetObjectSelected(iv, mokInitialValue, false));
  EXPECT_FALSE(iv->Selected);

  auto kinds = song.Selection->ControllerKinds(true);
  int index;
  EXPECT_TRUE(kinds->FindKey(kEvTempo, 0, index));
  EXPECT_TRUE(kinds->FindKey(kEvController, 7, index));
  EXPECT_TRUE(kinds->FindKey(kIniCatController, 7, index));
  EXPECT_EQ(kinds->Count(), 2);  // the initial value and the controller event share (3, 7)
  EXPECT_EQ(song.Selection->ControllerKinds(false)->Count(), 2);
}

// Once the selection array is known to name every selected object, the
// song clears the flags through it; each way a flag can be set without the
// array growing, and an entry whose object left its bar, sends the clear
// back over all the bars. Whatever the case, no flag is left.
TEST(SelectionArray, ClearingThroughTheArrayLeavesNoFlagBehind) {
  // Change alters the song after a rebuild; listed is the note the array names, other a note it
  // does not.
  struct TCase {
    const char* Name;
    bool Listed;  // whether the song still knows after the change
    std::function<void(Museq_B&, TNoteRec* listed, TNoteRec* other)> Change;
  };
  const std::vector<TCase> cases = {
      {"nothing", true, [](Museq_B&, TNoteRec*, TNoteRec*) {}},
      {"an entry added for a flag set", true,
       [](Museq_B& s, TNoteRec*, TNoteRec* other) {
         // The epoch moves when a flag is set, which is how the song notices a selection the array
         // has not heard of. Clearing can leave at worst an entry too many, never a flag without
         // an entry, so it need not move it.
         const uint64_t before = SelectionEpoch();
         SetNoteSelected(*other, false);  // clearing a flag changes nothing
         EXPECT_EQ(SelectionEpoch(), before);
         s.Selection->AddObject(mokNote, s.Head, 0, other);
       }},
      {"a flag set", false, [](Museq_B&, TNoteRec*, TNoteRec* other) { SetNoteSelected(*other, true); }},
      {"a symbol selected", false,
       [](Museq_B& s, TNoteRec*, TNoteRec*) {
         auto node = NewSymbolNode(false);
         SetSymbolSelected(*node, true);
         s.Head->BarSymbols = node.release();
       }},
      {"an event selected", false,
       [](Museq_B& s, TNoteRec*, TNoteRec*) {
         TBarEventRec* cursor = nullptr;
         InsertBarEvent(s.Head->Next, cursor, NewBarEvent(kEvController, 7, 0, 90, 0, 10, 0));
         SetBarEventSelected(*cursor, true);
       }},
      {"a selected note copied", false,
       [](Museq_B&, TNoteRec* listed, TNoteRec* other) {
         // The bar's list runs through Next, so the link is put back after the copy to keep the
         // list whole. The copy carries the selected flag over without a call to SetNoteSelected,
         // and that must be noticed too.
         TNoteRec* next = other->Next;
         CopyNoteRec(*listed, *other);
         other->Next = next;
       }},
      {"the array emptied", false, [](Museq_B& s, TNoteRec*, TNoteRec*) { s.Selection->Clear(); }},
      {"an entry deleted", false, [](Museq_B& s, TNoteRec*, TNoteRec*) { s.Selection->Delete(0); }},
      {"a new array", false,
       [](Museq_B& s, TNoteRec*, TNoteRec*) { s.Selection = std::make_unique<TGeneralMusObjArr>(32); }},
      {"the listed note moved to the next bar", true,
       [](Museq_B& s, TNoteRec* listed, TNoteRec*) {
         TPartBarSlot* from = PartSlot(s.Head, 0, false);
         // ASSERT_EQ returns from the lambda only; the loop below goes on with its checks.
         ASSERT_EQ(from->FirstNote, listed);
         from->FirstNote = listed->Next;
         listed->Next = nullptr;
         // No flag was set and the array did not change, so the song still counts as listed. Only
         // while clearing can it find that the entry's bar no longer holds the note, and it must
         // then go over all the bars.
         PartSlot(s.Head->Next, 0, true)->FirstNote = listed;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Museq_B song;
    song.InitContainers();
    NewBarChain(2, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
    song.RecalcTiming();
    song.Parts->AddNewPart(kPartMidi, 0, "Piano");
    TNoteRec* listed = test::AddNote(song.Head, 0, 0, 1, 4);  // first in the part's list
    TNoteRec* other = test::AddNote(song.Head, 0, 1, 1, 4);
    SetNoteSelected(*listed, true);
    // A flag set before any rebuild is not covered by the array, so the answer starts as false.
    EXPECT_FALSE(song.SelectionListed());
    song.RebuildSelection();
    ASSERT_EQ(song.Selection->Count(), 1);
    EXPECT_TRUE(song.SelectionListed());
    c.Change(song, listed, other);
    EXPECT_EQ(song.SelectionListed(), c.Listed);
    song.ClearSelectedFlags();
    // Once every flag is clear, the array covers the selection again, whichever route the clearing
    // took.
    EXPECT_TRUE(song.SelectionListed());
    TGeneralMusObjArr left(32);
    // Collects from the flags in the song into a separate array, so a flag missed by the clearing
    // shows up even if the song's own array does not name it.
    song.CollectSelected(left);
    EXPECT_EQ(left.Count(), 0);
  }
}

// An entry naming a note that was deleted is never written through.
TEST(SelectionArray, ClearingThroughTheArraySkipsAGoneObject) {
  Museq_B song;
  song.InitContainers();
  NewBarChain(1, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  song.RecalcTiming();
  song.Parts->AddNewPart(kPartMidi, 0, "Piano");
  TNoteRec* gone = test::AddNote(song.Head, 0, 0, 1, 4);
  TNoteRec* kept = test::AddNote(song.Head, 0, 1, 1, 4);
  SetNoteSelected(*gone, true);
  SetNoteSelected(*kept, true);
  song.RebuildSelection();
  // Deleting sets no flag, so the song still clears through the array. It therefore has to look
  // for the entry's address among the notes of its bar before it touches the note.
  song.DeleteNote(0, song.Head, gone);  // its entry stays, naming freed memory
  ASSERT_TRUE(song.SelectionListed());
  song.ClearSelectedFlags();  // the address sanitizer sees any write through it
  // The entry that is gone must not keep the remaining one from being cleared.
  EXPECT_FALSE(NoteSelected(*kept));
}
