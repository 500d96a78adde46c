// Song queries: note walks in time order, clefs in force at bar starts,
// clip extents across meters, rehearsal-mark search, text-line nodes and
// controller instances.
#include <gtest/gtest.h>

#include <cstring>

#include "SongFixture.h"
#include "song/PartDataUnit.h"
#include "song/SongQueries.h"

namespace quor::test {
namespace {

TEST(SongQueries, NextPartNoteOrdersBySoundingStartWithinOneStart) {
  auto song = MakeSong(3);
  barheadtyp* b0 = song->Head;
  AddNote(b0, 0, 0, 1, 4, 60);
  AddNote(b0, 0, 1, 1, 4, 62);
  // Same start as 62 but 10 earlier through the offset, so 64 is reported first although it stands
  // later in the list.
  AddNote(b0, 0, 1, 1, 4, 64)->StartOffset = -10;
  TNoteRec* tied = AddNote(b0, 0, 3, 1, 4, 65);
  TNoteRec* cont = AddNote(b0->Next, 0, 0, 1, 4, 65);
  // A tied tone is reported once, by its first piece: cont in bar 1 is skipped and the walk goes
  // on to 67 in bar 2.
  tied->TieNext = cont;
  cont->TiePrev = tied;
  AddNote(b0->Next->Next, 0, 2, 1, 4, 67);

  std::vector<int> pitches;
  barheadtyp* bar = nullptr;
  TNoteRec* note = nullptr;
  while (song->NextPartNote(0, 0, bar, note)) pitches.push_back(note->Pitch);
  EXPECT_EQ(pitches, (std::vector<int>{60, 64, 62, 65, 67}));
}

// A clef change node: code in byte 0, staff in the int32 at byte 4.
void AddClef(barheadtyp* bar, int32_t part, double beat, uint8_t code, int32_t staff = 1) {
  auto node = NewSymbolNode(false);
  node->Kind = 40;
  node->BeatPos = beat;
  node->Data = std::make_unique<TMemChunk>();
  uint8_t bytes[8] = {code};
  std::memcpy(bytes + 4, &staff, 4);
  node->Data->Init(8, bytes);
  // New nodes go to the front, so in the second case below beat 3.0 stands ahead of beat 1.0, and
  // the clef pass must still arrive at 9.
  node->Next = PartFirstSymbol(bar, part);
  SetPartFirstSymbol(bar, part, node.release());
}

// A change shows from the next bar start on: code 4 at beat 2 of bar 3 first appears in bar 4, and
// 0 means none has come yet. Codes 8 and 16 add to the clef in force instead of replacing it: 1
// then 8 gives 9, and 16 alone joins the default clef's 1 to give 17.
TEST(SongQueries, ClefsInForceAtBarStarts) {
  struct Case {
    const char* name;
    std::vector<std::tuple<int32_t, double, uint8_t>> clefs;  // bar, beat, code
    std::vector<int> startClefs;
  } cases[] = {
      {"bass from bar 3", {{3, 2.0, 4}}, {0, 0, 0, 0, 4, 4}},
      {"clef and octave", {{1, 1.0, 1}, {1, 3.0, 8}}, {0, 0, 9, 9, 9, 9}},
      {"octave alone on the default clef", {{2, 1.0, 16}}, {0, 0, 0, 17, 17, 17}},
  };
  for (const Case& c : cases) {
    auto song = MakeSong(6);
    const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "P")->Key;
    for (auto [bar, beat, code] : c.clefs) AddClef(song->BarByIndex(bar), part, beat, code);
    song->UpdateAllClefs();
    std::vector<int> got;
    for (barheadtyp* b = song->Head; b; b = b->Next) got.push_back(PartBarFlag(b, part, 1));
    EXPECT_EQ(got, c.startClefs) << c.name;
  }
}

TEST(SongQueries, ClefRecordsPerStaff) {
  auto song = MakeSong(1);
  TSinglePartData* treble = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "T");
  TSinglePartData* grand = AddPart(*song->Parts, *song->Lines, kPartMidi, 1, "G");
  grand->StaffKind = kStaffGrand;
  TClefChangeLists lists;
  // A treble part has one staff, so a change on staff 2 is refused with null and must leave no
  // record in lists[1].
  EXPECT_EQ(song->InsertClefChange(treble->Key, 2, 110, 0, 4, true, false, lists), nullptr);
  TClefChangeRec* later = song->InsertClefChange(grand->Key, 2, 130, 5, 0, true, true, lists);
  // Inserted second but at 120, ahead of the 130 of later, so it must end up in front. Staff 2
  // keeps its records in lists[1].
  TClefChangeRec* earlier = song->InsertClefChange(grand->Key, 2, 120, 6, 3, false, false, lists);
  ASSERT_TRUE(later && earlier);
  EXPECT_EQ(later->Code, 4);  // the lower staff's default
  EXPECT_EQ(later->Flags, 5);
  EXPECT_EQ(earlier->Flags, 0);
  ASSERT_EQ(lists[1].size(), 2u);
  EXPECT_EQ(lists[1][0].get(), earlier);
  EXPECT_TRUE(lists[0].empty());
}

TEST(SongQueries, ExtentOfAClipTiedIntoAShorterBar) {
  auto song = MakeSong(2);
  barheadtyp* b1 = song->Head->Next;
  b1->Numerator = 3;
  song->BarsChanged.Mark();
  song->RecalcTiming();
  TNoteRec* first = AddNote(song->Head, 0, 3, 1, 4);
  // A third of a 3/4 bar is 2304 / 3 = 768 ticks; measured against the first bar's 3072 the end
  // would wrongly be 1024.
  TNoteRec* last = AddNote(b1, 0, 0, 1, 3);
  first->TieNext = last;
  last->TiePrev = first;
  TBarElemPairArr clips;
  TBarRange range{};
  EXPECT_FALSE(clips.GetExtent(range));
  // Only the first piece is entered, starting at 3/4 of 3072 = 2304; the extent has to follow its
  // tie into bar 1.
  clips.AddEntry(0, song->Head, first);
  ASSERT_TRUE(clips.GetExtent(range));
  EXPECT_EQ(range.StartBar, 0);
  EXPECT_EQ(range.StartTick, 2304);
  EXPECT_EQ(range.EndBar, 1);
  EXPECT_EQ(range.EndTick, 768);
}

TEST(SongQueries, RehearsalMarkSearch) {
  auto song = MakeSong(5);
  auto mark = [&](int32_t i) { song->BarByIndex(i)->RehearsalMark = std::make_unique<TRehearsalMark>(); };
  mark(1);
  mark(3);
  auto at = [&](int32_t i, int32_t tick) { return TBarPos{i, tick, song->BarByIndex(i)}; };
  // Forwards, a mark in the starting bar does not count: from bar 1 the answer is bar 3. Backwards
  // it counts only if the tick is past it, so (3, 5) finds bar 3 while (3, 0) goes on to bar 1. In
  // these cases a failed search still moves the result, to the last bar forwards and to the first
  // backwards.
  struct Case {
    TBarPos from;
    bool backwards, found;
    int32_t bar, tick;
  } cases[] = {
      {at(0, 10), false, true, 1, 0}, {at(1, 0), false, true, 3, 0},  {at(3, 5), false, false, 4, 0},
      {at(3, 5), true, true, 3, 0},   {at(3, 0), true, true, 1, 0},   {at(1, 0), true, false, 0, 0},
      {at(0, 7), true, false, 0, 0},
  };
  for (const Case& c : cases) {
    TBarPos result{-7, -7, nullptr};
    EXPECT_EQ(song->NextRehearsalMark(c.from, c.backwards, result), c.found) << c.from.BarIndex << c.backwards;
    EXPECT_EQ(result.BarIndex, c.bar);
    EXPECT_EQ(result.Tick, c.tick);
  }
  // Forwards from the last bar: nothing found and the result untouched.
  TBarPos result{-7, -7, nullptr};
  EXPECT_FALSE(song->NextRehearsalMark(at(4, 0), false, result));
  EXPECT_EQ(result.BarIndex, -7);
}

TEST(SongQueries, TextLineNodeIsFoundOrMade) {
  auto song = MakeSong(2);
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "P")->Key;
  EXPECT_EQ(song->EnsureTextLineNode(song->Head, part, 3), 80);
  TSymbolNode* node = PartFirstSymbol(song->Head, part);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->Kind, 120);
  EXPECT_EQ(node->SubKind, 1);
  EXPECT_NE(node->PassageId, 0);
  // Another part-level object at the same place joins that passage; bar-level kinds have none.
  EXPECT_EQ(song->EnsurePassageAt(song->Head, part, 1, 1.0), node->PassageId);
  EXPECT_EQ(song->EnsurePassageAt(song->Head, part, 12, 1.0), 0);
  node->Y = 55;
  // The call returns the line's Y, so 55 shows that the node made above was found again; a new one
  // would have given 80.
  EXPECT_EQ(song->EnsureTextLineNode(song->Head, part, 3), 55);
  EXPECT_EQ(node->Next, nullptr);
}

TEST(SongQueries, ControlInstancesFromThePartsEvents) {
  auto song = MakeSong(2);
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "P")->Key;
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song->Head, cursor, NewBarEvent(kEvController, 7, part, 1, 1, 0, 0));
  // The cursor still points into the first bar, so it is emptied within the call; the next two
  // inserts carry it on through this bar at ticks 5 and 6.
  InsertBarEvent(song->Head->Next, cursor = nullptr, NewBarEvent(kEvController, 7, part, 2, 1, 0, 0));
  InsertBarEvent(song->Head->Next, cursor, NewBarEvent(kEvPitchBend, 0, part, 2, 1, 5, 0));
  InsertBarEvent(song->Head->Next, cursor, NewBarEvent(kEvController, 1, part + 1, 2, 1, 6, 0));
  // Four events make two instances: controller 7 occurs in both bars but counts once, and the last
  // event belongs to another part.
  song->RebuildControlInstances(part);
  const auto& c = song->Parts->FindPart(part)->Controllers;
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Items(0)->Type, kEvController);
  EXPECT_EQ(c.Items(0)->Key, 7);
  EXPECT_EQ(c.Items(1)->Type, kEvPitchBend);
}

TEST(SongQueries, SpanningSymbolsReachLaterBars) {
  auto song = MakeSong(5);
  auto node = NewSymbolNode(false);
  node->Kind = 41;
  node->BeatPos = 3.0;  // tick 1536
  node->Data = std::make_unique<TMemChunk>();
  // 1536 + 6144 = 7680, which is tick 1536 of bar 2, so bars 1 and 2 are reached and bar 3,
  // starting at 9216, is not.
  const int32_t length = 2 * 3072;
  node->Data->Init(4, &length);
  SetPartFirstSymbol(song->Head, 0, node.release());
  struct Case {
    int32_t barsBack, bar;
    bool reaches;
  } cases[] = {{0, 0, true}, {2, 1, true}, {2, 2, true}, {3, 3, false}, {1, 2, false}};
  // barsBack limits how far before the given bar a start is looked for. In the last case the
  // symbol does extend into bar 2, but looking back one bar stops at bar 1 and misses it.
  for (const Case& c : cases)
    EXPECT_EQ(song->SpanningNodeReaches(c.barsBack, 0, song->BarByIndex(c.bar)), c.reaches) << c.barsBack << c.bar;
}

TEST(SongQueries, NodeTicksByKind) {
  auto song = MakeSong(1);
  TSymbolNode node;
  node.BeatPos = 2.0;
  // With byKind the kind may override the beat: 'Y' goes to the bar's start, '}' to the last of
  // its 3072 ticks, and kind 25 to 0. Kinds 12 and 105 keep beat 2.0, which is tick 768.
  struct Case {
    uint8_t kind, sub;
    bool byKind;
    int32_t tick;
  } cases[] = {{12, 0, false, 768}, {12, 0, true, 768}, {102, 'Y', true, 0}, {102, '}', true, 3071},
               {25, 0, true, 0},    {25, 0, false, 768}, {105, 0, true, 768}};
  for (const Case& c : cases) {
    node.Kind = c.kind;
    node.SubKind = c.sub;
    EXPECT_EQ(NodeTick(node, song->Head, c.byKind), c.tick) << int(c.kind);
  }
}

}  // namespace
}  // namespace quor::test
