/*
 * Tests the linked chain of bars and what hangs on it: notes, ties, symbols, keys, events and
 * rehearsal marks, together with the tick arithmetic built on the meter. A quarter note is 768
 * ticks and positions inside a bar are fractions of its length, so most expected values can be
 * worked out by hand from those two facts. Many tests build a short chain, attach notes or raw
 * list nodes to its bars, call the functions and then read the lists back in order. Raw nodes pass
 * to the bar, which frees them along with the chain. Integer tick routines are also compared with
 * long double rounding over wide ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/EQuor.h"
#include "platform/Rounding.h"
#include "platform/Streams.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "base/LangTable.h"
#include "song/SongFixture.h"

using namespace quor;
using quor::test::AddNote;

namespace {

// Owns a bar chain for the length of a test and frees it in the destructor with all that its bars
// hold. It must not be copied, since both copies would free the same bars.
struct TChain {
  barheadtyp* Head = nullptr;
  TBarsChanged Changed;
  TChain(int32_t count, uint8_t num, uint8_t den, const TKeyManager* keys = nullptr) {
    // NewBarChain takes the denominator before the numerator, the other way round from this
    // constructor. Both are small integers, so a swap would compile.
    NewBarChain(count, Head, nullptr, den, num, keys, Changed);
  }
  ~TChain() { FreeBarChain(Head, Changed); }
  // Walks i links from the head with no end check, so i must be below the number of bars.
  barheadtyp* Bar(int i) const {
    barheadtyp* b = Head;
    while (i-- > 0) b = b->Next;
    return b;
  }
};

}  // namespace

TEST(BarMath, BarAndBeatLengths) {
  struct {
    int num, den, beat, bar;
  } cases[] = {{3, 4, 768, 2304}, {6, 8, 384, 2304}, {7, 16, 192, 1344}, {5, 32, 96, 480},
               {4, 4, 768, 3072}, {2, 2, 1536, 3072}, {1, 64, 48, 48},   {3, 3, 1024, 3072},
               {5, 12, 256, 1280}, {1, 255, 12, 12}};
  // The beat is 4 / den * 768 ticks, rounded: 3/3 gives 1024 and a bar of 3072, while 1/255 gives
  // 12.05 and so 12.
  for (auto c : cases) {
    EXPECT_EQ(BeatLengthTicks(c.num, c.den), c.beat) << c.num << "/" << c.den;
    EXPECT_EQ(BarLengthTicks(c.num, c.den), c.bar) << c.num << "/" << c.den;
  }
}

// Every denominator gives the beat the long-double rounding gives, the
// power-of-two ones included (2048 rounds 1.5 ticks half to even: 2).
TEST(BarMath, BeatLengthMatchesRoundedQuotientForEveryDenominator) {
  EXPECT_EQ(BeatLengthTicks(4, 2048), 2);
  // The range starts below zero because a zero or negative denominator has to give a beat of 0,
  // not a division.
  for (int den = -3; den <= 70000; ++den) {
    const int32_t expected = den <= 0 ? 0 : static_cast<int32_t>(RoundEvenL(4.0L / den * 768.0L));
    ASSERT_EQ(BeatLengthTicks(4, den), expected) << den;
  }
}

// A note's start and end tick are the long-double rounding of its
// fraction of the bar, for every fraction a note can hold, in bars of
// every length a meter gives (the whole-tick ones are found in integers).
TEST(BarMath, NoteTicksMatchRoundedFractionForEveryFraction) {
  auto song = test::MakeSong(1);
  barheadtyp* bar = song->Head;
  TNoteRec n;
  // 0/4 makes a bar of length 0, in which every position must come out as tick 0.
  for (const auto& [num, den] : {std::pair{4, 4}, {3, 8}, {7, 16}, {5, 4}, {1, 2}, {255, 64}, {13, 32}, {0, 4}}) {
    bar->Numerator = static_cast<uint8_t>(num);
    bar->Denominator = static_cast<uint8_t>(den);
    const long double length = BarLengthTicks(bar);
    // Starts are tried one apart below 64 and ever more thinly above, up to four apart from 192
    // on.
    for (int d = 1; d <= 255; ++d)
      for (int s = 0; s <= 255; s += 1 + s / 64)
        for (int l : {0, 1, 3, 7, 100, 255}) {
          n.StartNum = static_cast<uint8_t>(s);
          n.LenNum = static_cast<uint8_t>(l);
          n.Den = static_cast<uint8_t>(d);
          ASSERT_EQ(NoteStartTicks(bar, n), static_cast<int32_t>(RoundEvenL(static_cast<long double>(s) / d * length)))
              << num << "/" << den << " " << s << "/" << d;
          // The end is the rounded sum (s + l) / d, not the rounded start plus a rounded length.
          // That way a note ends on the very tick where a note starting at that fraction begins.
          ASSERT_EQ(NoteEndTicks(bar, n), static_cast<int32_t>(RoundEvenL(static_cast<long double>(s + l) / d * length)))
              << num << "/" << den << " " << s << "+" << l << "/" << d;
        }
  }
}

TEST(BarChain, NewChainFillsBeatGroupsMeterAndOwnKeyCopies) {
  struct {
    uint8_t num, den, group;
  } cases[] = {{6, 8, 3}, {3, 8, 3}, {12, 8, 3}, {6, 16, 3}, {3, 4, 1}, {6, 4, 1}, {4, 4, 1}, {5, 8, 1}};
  for (auto c : cases) {
    TChain ch(1, c.num, c.den);
    // Numerators that are multiples of 3 get groups of three over 8 or 16, but not over 4. Entry
    // 20 lies beyond the beats of each of these bars, so the array is filled past the meter's own
    // beats as well.
    EXPECT_EQ(ch.Head->BeatGroups[0], c.group) << int(c.num) << "/" << int(c.den);
    EXPECT_EQ(ch.Head->BeatGroups[20], c.group);
  }
  TKeyManager keys(-2);
  SetKeyOfPart(keys, 3, 4);
  TChain ch(3, 5, 8, &keys);
  EXPECT_TRUE(ch.Changed.Set);
  int n = 0;
  for (barheadtyp* b = ch.Head; b; b = b->Next, ++n) {
    EXPECT_EQ(b->Numerator, 5);
    EXPECT_EQ(b->ShownDenominator, 8);
    EXPECT_EQ(KeyOfPart(*b->Keys, 3), 4);
    // Each bar holds its own copy of the key manager. The change to the first bar's key further
    // down must therefore not show in the second.
    EXPECT_NE(b->Keys.get(), &keys);
    if (b->Next) EXPECT_EQ(b->Next->Prev, b);
  }
  EXPECT_EQ(n, 3);
  SetKeyOfPart(*ch.Head->Keys, 3, 1);
  EXPECT_EQ(KeyOfPart(*ch.Bar(1)->Keys, 3), 4);
  EXPECT_EQ(ch.Bar(0)->Keys->DefaultKey, -2);
}

TEST(BarChain, CountBelowOneMakesOneBarAndZeroMeterIsRefused) {
  TChain none(0, 4, 4), negative(-5, 4, 4);
  EXPECT_EQ(BarCountFrom(none.Head), 1);
  EXPECT_EQ(BarCountFrom(negative.Head), 1);

  barheadtyp* link = nullptr;
  TBarsChanged changed;
  // The denominator comes first here, so this call asks for 0 beats of a quarter and the next one
  // for 4 beats of denominator 0.
  EXPECT_THROW(NewBarChain(3, link, nullptr, 4, 0, nullptr, changed), EQuor);
  EXPECT_THROW(NewBarChain(3, link, nullptr, 0, 4, nullptr, changed), EQuor);
  // The refusal comes before anything is linked or flagged, so the caller's chain is as it was.
  EXPECT_EQ(link, nullptr);
  EXPECT_FALSE(changed.Set);
}

TEST(BarChain, AppendInsertsAfterCursorAndKeepsChangeFlag) {
  TChain ch(2, 3, 4);
  // Building the chain set the flag; clear it, or the check after the append would say nothing.
  ch.Changed.Set = false;
  barheadtyp* cursor = ch.Head;
  barheadtyp* second = ch.Head->Next;
  // The cursor is passed by reference and moves on to the new bar, which takes its meter from the
  // chain. Appending again from it would therefore put the next bar behind this one.
  AppendBarToChain(cursor, ch.Changed);
  EXPECT_FALSE(ch.Changed.Set);
  EXPECT_EQ(ch.Head->Next, cursor);
  EXPECT_EQ(cursor->Prev, ch.Head);
  EXPECT_EQ(cursor->Next, second);
  EXPECT_EQ(second->Prev, cursor);
  EXPECT_EQ(cursor->Numerator, 3);
  EXPECT_EQ(BarCountFrom(ch.Head), 3);
}

// Everything a bar references is freed with it: the leak checker of the
// sanitizer build fails this test otherwise.
TEST(BarChain, DisposeFreesEveryListOwnSlotIncluded) {
  TChain ch(2, 4, 4);
  barheadtyp* bar = ch.Head;
  // Part -1 stands for the bar's own slot, which lies outside PartSlots and has to be emptied
  // separately.
  for (int part : {-1, 0, 5}) {
    AddNote(bar, part, 0, 1, 4);
    // release() gives up the smart pointer's ownership: from here on the bar holds a raw pointer,
    // and just its disposal frees the node.
    SetPartFirstRest(bar, part, CopyRestRec(TRestRec{}).release());
    auto sym = NewSymbolNode(true);
    sym->Data = std::make_unique<TMemChunk>();
    SetSymbolText(*sym->Data, "abc");
    SetPartFirstSymbol(bar, part, sym.release());
  }
  bar->BarSymbols = NewSymbolNode(true).release();
  TBarEventRec* cursor = nullptr;
  auto syx = NewBarEvent(kEvSysex, 0, 0, 0, 1, 0, 0);
  const uint8_t msg[] = {0xF0, 1, 0xF7};
  SetBarEventData(*syx, msg, 3);
  InsertBarEvent(bar, cursor, std::move(syx));
  bar->RehearsalMark = std::make_unique<TRehearsalMark>();
  bar->RehearsalMark->Init(0, 1, "A", "");
  RehearsalMarkSetOffset(*bar->RehearsalMark, 1, 2, 3);
  // Empties the bar but leaves it linked in the chain; the bar itself is freed by TChain's
  // destructor.
  DisposeBarContents(bar);
  EXPECT_EQ(bar->OwnSlot.FirstNote, nullptr);
  EXPECT_TRUE(bar->PartSlots.empty());
  EXPECT_EQ(bar->Events, nullptr);
  // FreeBarChain from the second bar cuts it off the first.
  FreeBarChain(ch.Head->Next, ch.Changed);
  // Had the link stayed, TChain's destructor would run into the bar that was just freed.
  EXPECT_EQ(ch.Head->Next, nullptr);
}

TEST(BarChain, PartSlotsReadEmptyWithoutGrowing) {
  TChain ch(1, 4, 4);
  barheadtyp* bar = ch.Head;
  // false asks for no new slot, so a part beyond the vector gives a null pointer, and the readers
  // below turn that into empty results.
  EXPECT_EQ(PartSlot(bar, 7, false), nullptr);
  EXPECT_EQ(PartFirstNote(bar, 7), nullptr);
  EXPECT_EQ(PartSymbolListRef(bar, 7), nullptr);
  EXPECT_EQ(PartBarFlag(bar, 7, 2), 0);
  EXPECT_TRUE(bar->PartSlots.empty());
  EXPECT_EQ(PartSlot(bar, -1, false), &bar->OwnSlot);

  AddNote(bar, 2, 0, 1, 4);
  SetPartBarFlag(bar, 4, 2, 4);  // a clef alone does not make a slot used
  SetPartFirstSymbol(bar, 6, NewSymbolNode(false).release());
  // Slots are indexed by part number, so writing to part 6 grows the vector to 7 entries, unused
  // parts included.
  EXPECT_EQ(bar->PartSlots.size(), 7u);
  EXPECT_EQ(PartBarFlag(bar, 4, 2), 4);
  // The search goes on from the part after the one passed in, so -1 makes it begin with part 0.
  int32_t part = -1;
  std::vector<int32_t> used;
  while (NextUsedPart(bar, part)) used.push_back(part);
  EXPECT_EQ(used, (std::vector<int32_t>{2, 6}));
}

TEST(BarChain, SymbolKindsPositionsAndTextBlocks) {
  for (int k : {12, 25, 26, 27, 102, 105, 108, 109}) EXPECT_TRUE(IsBarLevelSymbolKind(k)) << k;
  EXPECT_FALSE(IsBarLevelSymbolKind(40));
  EXPECT_FALSE(SymbolKindHasPartOffsets(102));
  EXPECT_TRUE(SymbolKindHasPartOffsets(105));
  EXPECT_TRUE(SymbolKindHasData(41));
  EXPECT_FALSE(SymbolKindHasData(102));

  TChain ch(1, 3, 4);
  struct {
    double beat;
    int32_t tick;
  } pos[] = {{0.5, 0}, {-30, 0}, {1.0, 0}, {2.0, 768}, {2.5, 1152}, {3.5, 1920}, {3.89, 2220}, {3.9, 2303}, {99, 2303}};
  // Beats count from 1: 2.5 is 1.5 * 768 = 1152. Anything before beat 1 gives tick 0, and from 3.9
  // on, nine tenths into the last beat, the result snaps to the bar's last tick, 2304 - 1.
  for (auto p : pos) EXPECT_EQ(BeatToTick(ch.Head, p.beat), p.tick) << p.beat;
  EXPECT_DOUBLE_EQ(TickToBeat(ch.Head, 1152), 2.5);

  TMemChunk block;
  SetSymbolText(block, "Fine");
  // Twenty bytes come before the four characters of the text, and the text length is held at
  // offset 16.
  EXPECT_EQ(block.Size(), 24u);
  EXPECT_EQ(SymbolText(&block), "Fine");
  EXPECT_EQ(SymbolTextLastChar(&block), 'e');
  // A forged length never reads past the block.
  block.Data()[16] = 0xFF;
  block.Data()[17] = 0xFF;
  // The length now reads as 65535, but only the four characters that the block really holds are
  // returned.
  EXPECT_EQ(SymbolText(&block), "Fine");
  block.Data()[19] = 0x80;  // negative
  EXPECT_EQ(SymbolText(&block), "");
  TMemChunk tiny;
  // Six bytes are too few for the text header and also for the clef's second field at bytes 4 to
  // 7, so both readers fall back to their empty result.
  tiny.Init(6, nullptr);
  EXPECT_EQ(SymbolText(&tiny), "");
  EXPECT_EQ(SymbolTextLastChar(nullptr), 0);
  EXPECT_EQ(ClefDataStaff(&tiny), 0);
  const uint8_t clef[8] = {4, 0, 0, 0, 2, 0, 0, 0};
  TMemChunk clefBlock;
  clefBlock.Init(8, clef);
  EXPECT_EQ(ClefDataCode(&clefBlock), 4);
  EXPECT_EQ(ClefDataStaff(&clefBlock), 2);
}

TEST(BarChain, CopiesKeepLinksAndOwnTheirBlocks) {
  auto a = NewSymbolNode(true);
  auto b = NewSymbolNode(false);
  a->Kind = 105;
  a->Next = b.get();
  a->PartOffsets->SetOffset(1, 5, 5);
  a->Data = std::make_unique<TMemChunk>();
  SetSymbolText(*a->Data, "x");
  auto c = CopySymbolNode(*a);
  // The copy still points at the original's successor, so it has to be relinked before it joins
  // another list. Its part offsets start out empty, while the data block is a separate copy.
  EXPECT_EQ(c->Next, b.get());
  ASSERT_TRUE(c->PartOffsets);
  EXPECT_TRUE(c->PartOffsets->Entries.empty());
  ASSERT_TRUE(c->Data);
  EXPECT_NE(c->Data.get(), a->Data.get());
  EXPECT_EQ(SymbolText(c->Data.get()), "x");

  TNoteRec x, y, z;
  x.TieNext = &y;
  x.Next = &z;
  x.Pitch = 64;
  TNoteRec copy;
  CopyNoteRec(x, copy);
  // The tie and list links are copied as they stand. The copy points into the old chain, but
  // nothing there points back to it.
  EXPECT_EQ(copy.TieNext, &y);
  EXPECT_EQ(copy.Next, &z);
  EXPECT_EQ(copy.Pitch, 64);
}

TEST(BarEvents, InsertKeepsTickOrderNewBeforeSameTick) {
  TChain ch(1, 4, 4);
  barheadtyp* bar = ch.Head;
  auto add = [&](TBarEventRec*& cursor, int32_t tick, int32_t tag) {
    // The tag goes into the Part field just as a label, so that the final order of the events can
    // be read back.
    InsertBarEvent(bar, cursor, NewBarEvent(kEvController, 7, tag, 0, 1, tick, 0));
  };
  TBarEventRec* none = nullptr;
  add(none, 100, 1);
  // Each insert moves the cursor to the new event. It is set back to null so that the next insert
  // looks for its place from the head.
  none = nullptr;
  add(none, 50, 2);
  none = nullptr;
  add(none, 100, 3);  // goes in front of the earlier event at 100
  none = nullptr;
  add(none, 200, 4);
  // Consecutive inserts from a cursor keep their own order.
  TBarEventRec* cursor = nullptr;
  add(cursor, 300, 5);
  add(cursor, 300, 6);
  // A cursor beyond the new tick still gives the right place.
  add(cursor, 60, 7);
  std::vector<int32_t> order;
  for (TBarEventRec* e : ListOf(bar->Events)) order.push_back(e->Part);
  // By tick this is 50, 60, 100, 100, 200, 300, 300. Tag 3 stands before tag 1 because it came
  // later without a cursor, and tag 6 stands after tag 5 because it was inserted from there.
  EXPECT_EQ(order, (std::vector<int32_t>{2, 7, 3, 1, 4, 5, 6}));

  TBarEventRec* victim = bar->Events->Next;
  DeleteBarEvent(bar, victim);
  // The delete clears the caller's pointer, so it cannot be left pointing at the freed event.
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(bar->Events->Next->Part, 3);
}

// Without a cursor a new event goes before every event of its tick, the
// list's head included, whatever else the bar holds.
TEST(BarEvents, InsertWithoutCursorGoesBeforeHeadOfSameTick) {
  struct Row {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> inserts;  // {tick, tag}
    std::vector<int32_t> order;
  } rows[] = {
      {"empty bar", {{100, 1}, {100, 2}}, {2, 1}},
      {"head at tick 0", {{0, 9}, {100, 1}, {100, 2}}, {9, 2, 1}},
      {"head at the new tick", {{100, 1}, {100, 2}, {100, 3}}, {3, 2, 1}},
  };
  for (const Row& row : rows) {
    TChain ch(1, 4, 4);
    for (auto [tick, tag] : row.inserts) {
      // A fresh null cursor for every insert; if it were kept, the second event at a tick would go
      // behind the first.
      TBarEventRec* none = nullptr;
      InsertBarEvent(ch.Head, none, NewBarEvent(kEvController, 7, tag, 0, 1, tick, 0));
    }
    std::vector<int32_t> order;
    for (TBarEventRec* e : ListOf(ch.Head->Events)) order.push_back(e->Part);
    EXPECT_EQ(order, row.order) << row.name;
  }
}

TEST(BarEvents, ValuesPackAndUnpackByType) {
  // bytes is the whole stored array, with the bytes not listed being zero, so stray bytes fail the
  // comparison too. Pitch bend splits into two 7-bit halves, low one first: 8192 = 64 * 128 gives
  // 0, 64. The drum parameter's high byte comes first, whereas automation and program values are
  // little-endian, and the tempo is a double.
  struct {
    uint8_t type;
    int32_t param, value;
    std::array<uint8_t, 8> bytes;
    int32_t readParam, readValue;
  } cases[] = {
      {kEvPolyPressure, 60, 90, {60, 90}, 60, 90},
      {kEvController, 7, 100, {7, 100}, 7, 100},
      {kEvChannelPressure, 0, 33, {33}, 0, 33},
      {kEvPitchBend, 0, 8192, {0, 64}, 0, 8192},
      {kEvPitchBend, 0, 16383, {127, 127}, 0, 16383},
      {kEvPartParam, 3, 20, {3, 20}, 3, 20},
      {kEvDrumParam, (5 << 8) | 38, 70, {5, 38, 70}, (5 << 8) | 38, 70},
      {kEvAutomation, 0x1234, -2, {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}, 0x1234, -2},
      {kEvProgram, 0, static_cast<int32_t>(0x80818203), {0x03, 0x82, 0x81, 0x80}, 0, static_cast<int32_t>(0x80818203)},
      {kEvTempo, 0, 120, {0, 0, 0, 0, 0, 0, 0x5E, 0x40}, 0, 120},
  };
  for (const auto& c : cases) {
    auto ev = NewBarEvent(c.type, c.param, 0, c.value, 1, 0, 0);
    EXPECT_EQ(ev->Value, c.bytes) << int(c.type);
    // -9 is the fallback for types without a known layout. It must not turn up here: types with no
    // parameter of their own read as 0.
    EXPECT_EQ(BarEventParam(*ev, -9), c.readParam) << int(c.type);
    EXPECT_EQ(BarEventValue(*ev), c.readValue) << int(c.type);
  }
  TBarEventRec unknown;
  unknown.Type = 77;
  EXPECT_EQ(BarEventParam(unknown, -9), -9);
  EXPECT_EQ(BarEventValue(unknown), 0);

  auto prog = NewBarEvent(kEvProgram, 0, 0, 5, 1, 0, 0);
  // Byte 4 lies behind the four bytes of the program value, so reading that value does not show
  // it.
  prog->Value[4] = 9;
  EXPECT_EQ(BarEventPatchExtra(*prog), 9);
  SetBarEventValue(*prog, 6);  // repacking clears the instrument key
  EXPECT_EQ(BarEventPatchExtra(*prog), 0);

  auto tempo = NewTempoEvent(97.5, 0, 0);
  EXPECT_EQ(TempoEventValue(*tempo), 97.5);
  // The event keeps the tempo as a double, but the general integer reader rounds 97.5 to 98.
  EXPECT_EQ(BarEventValue(*tempo), 98);
}

TEST(BarEvents, InvalidTemposAreRefused) {
  for (double t : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(NewTempoEvent(t, 0, 0), EQuor) << t;
    auto ev = NewTempoEvent(120, 0, 0);
    EXPECT_THROW(SetTempoEventValue(*ev, t), EQuor);
    // A refused value must leave the old tempo in place.
    EXPECT_EQ(TempoEventValue(*ev), 120);
  }
  // The general constructor applies the same check, here to a value of 0.
  EXPECT_THROW(NewBarEvent(kEvTempo, 0, 0, 0, 1, 0, 0), EQuor);
}

TEST(BarEvents, SysexDataBlockIsCopiedAndFreed) {
  auto ev = NewBarEvent(kEvSysex, 0, 0, 0, 1, 0, 0);
  uint8_t msg[] = {0xF0, 0x41, 0xF7};
  SetBarEventData(*ev, msg, 3);
  // Changing the source afterwards shows that the event holds its own copy.
  msg[1] = 0;
  ASSERT_EQ(MemChunkSizeOrNil(ev->Data.get()), 3);
  EXPECT_EQ(MemChunkDataOrNil(ev->Data.get())[1], 0x41);
  // A length of 0 removes the block altogether instead of leaving an empty one.
  SetBarEventData(*ev, msg, 0);
  EXPECT_EQ(ev->Data, nullptr);
  EXPECT_EQ(MemChunkSizeOrNil(nullptr), 0);
}

TEST(BarEvents, MergeBankSelectIntoPatches) {
  TChain ch(2, 4, 4);
  TBarEventRec* c0 = nullptr;
  TBarEventRec* c1 = nullptr;
  // Fills the record field by field: an old program event has its program number in the first byte
  // and no bank.
  auto old = [](int32_t program, int32_t tick, int32_t part) {
    auto e = NewBarEventRec();
    e->Type = kEvOldProgram;
    e->Tick = tick;
    e->Part = part;
    e->Value[0] = static_cast<uint8_t>(program);
    return e;
  };
  InsertBarEvent(ch.Head, c0, old(10, 0, 1));                                         // initial banks
  InsertBarEvent(ch.Head, c0, NewBarEvent(kEvController, 0, 1, 5, 1, 10, 0));        // MSB 5
  InsertBarEvent(ch.Head, c0, NewBarEvent(kEvController, 32, 1, 6, 1, 20, 0));       // LSB 6
  InsertBarEvent(ch.Head, c0, old(11, 30, 1));
  InsertBarEvent(ch.Head, c0, NewBarEvent(kEvController, 0, 2, 9, 1, 40, 0));        // other part
  InsertBarEvent(ch.Bar(1), c1, NewBarEvent(kEvProgram, 0, 1, static_cast<int32_t>(0x7F020304), 1, 0, 0));
  InsertBarEvent(ch.Bar(1), c1, old(12, 10, 1));
  // Part 1 starts with MSB 255 and LSB 1, and these stay in force until bank controllers or a full
  // program event replace them, across bar lines too.
  MergeBankSelectIntoPatches(ch.Head, 1, 255, 1);

  std::vector<std::pair<int, uint32_t>> got;
  for (barheadtyp* b = ch.Head; b; b = b->Next)
    for (TBarEventRec* e : ListOf(b->Events)) got.push_back({e->Type, static_cast<uint32_t>(BarEventValue(*e))});
  // A program value holds the program in its lowest byte, then the LSB, then the MSB. Program 11
  // after MSB 5 and LSB 6 thus becomes 0x0005060B. Part 1's bank controllers vanish from the
  // lists, while the one of part 2 stays as it was.
  std::vector<std::pair<int, uint32_t>> want = {
      {kEvProgram, 0x00FF010A},  // MSB 255 sets the "no controller 0" bit
      {kEvProgram, 0x0005060B},
      {kEvController, 9},
      {kEvProgram, 0x7F020304},
      {kEvProgram, 0x7F02030C},  // banks and top byte from the program event before it
  };
  EXPECT_EQ(got, want);
}

TEST(BarChain, KeysHighGraphAndOffsets) {
  TKeyManager keys(1);
  SetKeyOfPart(keys, 4, -3);
  EXPECT_EQ(KeyOfPart(keys, 4), -3);
  SetKeyOfPart(keys, 4, 1);  // the default removes the entry
  EXPECT_EQ(keys.Count(), 0);
  EXPECT_EQ(KeyOfPart(keys, 4), 1);
  keys.SetMinor(2, true);
  // The clone has its own set of minor parts: clearing part 2 in the source does not reach it.
  auto clone = CloneKeyManager(&keys);
  keys.SetMinor(2, false);
  EXPECT_TRUE(clone->IsMinor(2));
  TBigSet parts;
  parts.Include(7);
  parts.Include(8);
  // Replaces the whole set instead of adding to it, so part 2 drops out when 7 and 8 come in.
  clone->SetMinorParts(true, &parts);
  EXPECT_FALSE(clone->IsMinor(2));
  EXPECT_TRUE(clone->IsMinor(8));
  clone->SetMinorParts(false, nullptr);
  EXPECT_EQ(clone->MinorParts, nullptr);
  EXPECT_EQ(CloneKeyManager(nullptr)->DefaultKey, 0);

  THighGraph hg;
  EXPECT_EQ(hg.GetValue(3), HighGraphUnset);
  hg.SetValue(3, -40);
  hg.SetValue(3, -50);
  EXPECT_EQ(hg.GetValue(3), -50);

  TPartOffsMan offs;
  offs.SetOffset(1, 0, 0);  // appended even when (0, 0)
  EXPECT_EQ(offs.Entries.size(), 1u);
  offs.SetOffset(2, 4, -6);
  // The same call that appended an entry for a new part removes the entry of a part already there,
  // so its effect depends on what the list holds.
  offs.SetOffset(1, 0, 0);  // removed
  ASSERT_EQ(offs.Entries.size(), 1u);
  int32_t dx, dy;
  offs.GetOffset(2, dx, dy);
  EXPECT_EQ(dx, 4);
  EXPECT_EQ(dy, -6);
  // A part without an entry reads as no offset.
  offs.GetOffset(9, dx, dy);
  EXPECT_EQ(dx, 0);
}

namespace {
// Builds one old record of 174 bytes: the text length and 8 characters from byte 2, the subtext
// from byte 11, the value at 42, then 32 part numbers of two bytes from 44, 32 dy bytes from 108,
// 32 dx bytes from 140 and the entry count at 172. Odd entries have dy = -i and even ones have no
// offset.
std::vector<uint8_t> OldMark(uint8_t textLen, int16_t count) {
  std::vector<uint8_t> r(174, 0);
  r[0] = 1;
  r[1] = 2;
  r[2] = textLen;
  for (int i = 0; i < 8; ++i) r[3 + i] = static_cast<uint8_t>('A' + i);
  r[11] = 3;
  r[12] = 'x';
  r[13] = 0xE9;  // é in Windows-1252
  r[14] = 'y';
  r[42] = 0x2C;  // 300
  r[43] = 0x01;
  for (int i = 0; i < 32; ++i) {
    r[44 + 2 * i] = static_cast<uint8_t>(i);
    r[108 + i] = (i % 2) ? static_cast<uint8_t>(-i) : 0;  // dy
    r[140 + i] = 0;                                     // dx
  }
  r[172] = static_cast<uint8_t>(count);
  r[173] = static_cast<uint8_t>(count >> 8);
  return r;
}
}  // namespace

TEST(RehearsalMarks, OldRecordsAreReadWithinTheirFields) {
  struct {
    uint8_t textLen;
    int16_t count;
    std::string text;
    size_t offsets;
  } cases[] = {
      {2, 3, "AB", 1},        // entries 0..2, only part 1 has an offset
      {200, 40, "ABCDEFGH", 16},  // length and count clamped to their fields
      {8, -1, "ABCDEFGH", 0},
  };
  // With the count held to 32 entries, the 16 odd ones remain. A negative count gives no offsets
  // at all.
  for (const auto& c : cases) {
    TMemoryStream file(OldMark(c.textLen, c.count));
    auto mark = NewRehearsalMarkFromOld(file, 300);
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->MarkText, c.text);
    // The single byte E9 becomes the two UTF-8 bytes C3 A9, so the text in memory is longer than
    // the stored one.
    EXPECT_EQ(mark->MarkSubText, "x\xC3\xA9y");
    EXPECT_EQ(mark->MarkValue, 300);
    EXPECT_EQ(mark->MarkFlags[1], 2);
    EXPECT_EQ(mark->PartOffsets.Entries.size(), c.offsets);
  }
  TMemoryStream file(OldMark(2, 3));
  int32_t dx, dy;
  auto mark = NewRehearsalMarkFromOld(file, 300);
  RehearsalMarkGetOffset(*mark, 1, dx, dy);
  EXPECT_EQ(dy, -1);

  TMemoryStream newer(OldMark(2, 3));
  try {
    NewRehearsalMarkFromOld(newer, 310);
    FAIL();
  } catch (const EQuor& e) {
    // Version 310 is already too new for this record form, and that is reported by an exception. A
    // record cut short, tested below, gives a null pointer instead.
    EXPECT_EQ(e.what(), LangText(6));
  }
  TMemoryStream shortFile(std::vector<uint8_t>(100, 0));
  EXPECT_EQ(NewRehearsalMarkFromOld(shortFile, 300), nullptr);
}

TEST(TieChains, WalksChangeBarOnlyForPiecesAtTheBarLine) {
  TChain ch(2, 4, 4);
  // The pieces are 1/4 to 2/4, then 2/4 to the bar line, then the first quarter of the next bar.
  // Only the step from b to c may change the bar.
  TNoteRec* a = AddNote(ch.Bar(0), 0, 1, 1, 4);  // beat 2
  TNoteRec* b = AddNote(ch.Bar(0), 0, 2, 2, 4);  // beat 3 to the bar line, same bar
  TNoteRec* c = AddNote(ch.Bar(1), 0, 0, 1, 4);  // next bar
  a->TieNext = b;
  b->TiePrev = a;
  b->TieNext = c;
  c->TiePrev = b;
  // The end offsets differ so that the tick check below shows whose offset was used.
  b->EndOffset = 0;
  c->EndOffset = 10;
  barheadtyp* bar = ch.Bar(0);
  TNoteRec* n = a;
  EXPECT_TRUE(NextTiePiece(bar, n));
  EXPECT_EQ(n, b);
  EXPECT_EQ(bar, ch.Bar(0));
  EXPECT_TRUE(NextTiePiece(bar, n));
  EXPECT_EQ(n, c);
  EXPECT_EQ(bar, ch.Bar(1));
  // At the last piece the walk returns false and leaves both references alone, which lets the walk
  // back start from the same place.
  EXPECT_FALSE(NextTiePiece(bar, n));
  EXPECT_TRUE(PrevTiePiece(bar, n));
  EXPECT_EQ(bar, ch.Bar(0));
  EXPECT_EQ(FirstTiePieceOf(c), a);
  EXPECT_TRUE(IsTiedBackTo(a, c));
  EXPECT_FALSE(IsTiedBackTo(c, a));

  // Absolute ticks are built on the bar's StartTick, which is set by hand here to the length of
  // the first bar.
  ch.Bar(1)->StartTick = 3072;
  EXPECT_EQ(NoteAbsStartTick(ch.Bar(1), c, 0), 768);          // from the first piece
  // Asked about the first piece, the answer is the end of c: 768 ticks into the second bar, plus
  // its end offset of 10.
  EXPECT_EQ(NoteAbsEndTick(ch.Bar(0), a, 0), 3072 + 768 + 10);  // sounding end of the last
  EXPECT_EQ(NoteAbsEndTick(ch.Bar(0), a, 1 | 2), 1536);        // this piece, notated
  // Called on the middle piece, the pitch change runs both ways along the chain, whereas the
  // passage below is set from that piece forwards only.
  SetTieChainPitch(b, 70);
  EXPECT_EQ(a->Pitch, 70);
  EXPECT_EQ(c->Pitch, 70);
  SetTieChainPassageFrom(b, 4);
  EXPECT_EQ(a->PassageId, 0);
  EXPECT_EQ(c->PassageId, 4);
}

TEST(BarMath, NormalizeMovesOneBarAndTicksBetweenSumsLengths) {
  TChain ch(4, 3, 4);
  barheadtyp* bar = ch.Bar(1);
  int32_t tick = 2 * 2304 + 5;
  NormalizeBarTick(bar, tick);
  EXPECT_EQ(bar, ch.Bar(2));
  // Tick 4613 lies two bars further on, but one call moves one bar, so the result is still past
  // the end of its bar.
  EXPECT_EQ(tick, 2304 + 5);
  tick = -1;
  NormalizeBarTick(bar, tick);
  EXPECT_EQ(bar, ch.Bar(1));
  EXPECT_EQ(tick, 2303);
  bar = ch.Head;
  tick = -10;
  NormalizeBarTick(bar, tick);  // no previous bar: stays
  EXPECT_EQ(tick, -10);
  // 2204 ticks remain in the first bar, then come two full bars and 50 ticks of the last.
  EXPECT_EQ(TicksBetween(ch.Bar(0), ch.Bar(3), 100, 50), 2304 - 100 + 2 * 2304 + 50);
  EXPECT_EQ(TicksBetween(ch.Bar(1), ch.Bar(1), 100, 50), -50);
}

TEST(BarMath, SoundingStartAndEndCrossBarLines) {
  TChain ch(2, 4, 4);
  TNoteRec n;
  n.StartNum = 0;
  n.LenNum = 4;
  n.Den = 4;
  n.StartOffset = -20;
  n.EndOffset = 5;
  int32_t index, tick;
  // The note begins 20 ticks early, before its bar: 3072 - 20 = 3052 in the bar before.
  NoteSoundingStart(ch.Bar(1), 1, 3072, n, index, tick);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(tick, 3052);
  NoteSoundingStart(ch.Bar(0), 0, 3072, n, index, tick);  // no previous bar
  EXPECT_EQ(index, 0);
  EXPECT_EQ(tick, -20);
  NoteSoundingEnd(ch.Bar(0), 0, 3072, n, index, tick);
  EXPECT_EQ(index, 1);
  // The end is given as the last sounding tick: 3072 + 5 is tick 5 of the next bar, less one.
  EXPECT_EQ(tick, 4);
  n.EndOffset = -5;
  NoteSoundingEnd(ch.Bar(0), 0, 3072, n, index, tick);
  EXPECT_EQ(index, 0);
  // A negative end offset does not pull the result forward: it is the last tick of the notated
  // length, 3071, not 3066.
  EXPECT_EQ(tick, 3071);
  TNoteRec third;
  third.StartNum = 1;
  third.LenNum = 1;
  third.Den = 3;
  EXPECT_EQ(NoteStartTicks(ch.Bar(0), third), 1024);
  third.Den = 0;  // never divides
  EXPECT_EQ(NoteStartTicks(ch.Bar(0), third), 0);
}

// A note's start and end in ticks, worked out in integers, are those of
// the long double product they replace, for every step and grid a note
// record holds and the bar lengths of real meters and extreme ones
// (exact halves, whole ticks and thirds among them).
TEST(BarMath, GridStepTicksEqualTheLongDoubleProduct) {
  const auto reference = [](int32_t step, int32_t den, int32_t length) {
    const long double x = static_cast<long double>(step) / den * length;
    const long double r = RoundEvenL(x);
    return r >= 2147483647.0L ? INT32_MAX : static_cast<int32_t>(r);
  };
  // The largest product is 510 * 783360 = 399513600, at a grid of 1, and it still fits in 32 bits.
  std::vector<int32_t> lengths{0, 1, 2, 3, 5, 7, 255, 3072 * 255, 96 * 255};
  for (int32_t num = 1; num <= 24; ++num)
    for (int32_t den : {1, 2, 4, 8, 16, 32, 64}) lengths.push_back(BarLengthTicks(num, den));
  for (int32_t length : lengths)
    for (int32_t den = 1; den <= 255; ++den)
      for (int32_t step = 0; step <= 510; ++step)
        ASSERT_EQ(detail::GridStepTicks(step, den, length), reference(step, den, length))
            << step << "/" << den << " of " << length;
}

TEST(BarMath, BeatGroupIndexAndGrouping) {
  TChain ch(1, 6, 8);
  barheadtyp* bar = ch.Head;  // groups 3 + 3
  struct {
    int32_t num, den, group;
  } cases[] = {{0, 6, 1}, {2, 6, 1}, {3, 6, 2}, {5, 6, 2}, {1, 2, 2}, {1, 3, 1}, {7, 12, 2}, {5, 8, 1}};
  // 1/2 of the bar is its fourth eighth and so lies in group 2, and 7/12 is eighth 3.5, also in
  // group 2. Eighths of the bar do not fit its six beats in either direction, so 5/8 falls back to
  // group 1.
  for (auto c : cases) EXPECT_EQ(BeatGroupIndex(bar, c.num, c.den), c.group) << c.num << "/" << c.den;
  TNoteRec a, b;
  a.StartNum = 1, a.Den = 6;
  b.StartNum = 4, b.Den = 6;
  EXPECT_FALSE(SameBeatGroup(bar, a, b));
  b.StartNum = 2;
  EXPECT_TRUE(SameBeatGroup(bar, a, b));
  a.Den = 5;  // not a multiple of the numerator: always the same group
  EXPECT_TRUE(SameBeatGroup(bar, a, b));
  const uint8_t threes[] = {3, 3, 1};
  const uint8_t other[] = {2, 2, 2};
  // Only the groups that fill the bar are compared: 3 + 3 already makes six beats, so the trailing
  // 1 does not matter.
  EXPECT_TRUE(SameBeatGrouping(bar, threes));
  EXPECT_FALSE(SameBeatGrouping(bar, other));
}

TEST(BarMath, BeamGroupPatterns) {
  struct {
    uint8_t num, den;
    int32_t subdivision, count, unit;
    std::vector<uint8_t> pattern;
  } cases[] = {
      {6, 8, 12, 6, 8, {3, 3}},      // multiple: groups of three
      {4, 4, 16, 4, 4, {1, 1, 1, 1}},  // multiple: the bar's own groups
      {4, 4, 6, 6, 4, {6}},          // 6 div 4 = 1 -> unit 4
      {3, 4, 8, 8, 8, {8}},          // 8 div 3 = 2 -> unit 8
      {5, 4, 3, 3, 2, {3}},          // below the numerator: d 5 -> 2, unit 4 -> 2, k 1
      {7, 8, 2, 2, 4, {2}},          // d 7 -> 2, unit 8 -> 4, k 1
  };
  for (const auto& c : cases) {
    TChain ch(1, c.num, c.den);
    int32_t count = 0, unit = 0;
    const uint8_t* pattern = nullptr;
    std::vector<uint8_t> buffer;
    // When the subdivision is a multiple of the numerator, count and unit are the meter itself.
    // Otherwise count is the subdivision and the pattern is a single group.
    BeamGroupPattern(ch.Head, c.subdivision, count, unit, pattern, buffer);
    EXPECT_EQ(count, c.count) << int(c.num) << "/" << int(c.den) << " sub " << c.subdivision;
    EXPECT_EQ(unit, c.unit) << int(c.num) << "/" << int(c.den);
    // The pattern comes back as a bare pointer without a length, so only as many entries as
    // expected are compared; their sum equals count.
    EXPECT_TRUE(std::equal(c.pattern.begin(), c.pattern.end(), pattern));
  }
}

TEST(BarMath, RescaleFractionBaseAndSubdivisions) {
  // A grid of den in a bar of ns/ds is carried over to a bar of nt/dt; the raw result is r = nt /
  // ns * den * ds / dt.
  struct {
    int32_t nt, dt, den, ns, ds, want;
  } cases[] = {
      {4, 4, 16, 4, 4, 16},   // same meter
      {3, 4, 16, 4, 4, 12},   // 3/4 x 16 = 12
      {6, 8, 8, 3, 4, 8},     // 6/3 x 8 x 4/8 = 8
      {3, 4, 1, 4, 4, 3},     // r 0.75 -> 1, below an odd numerator: the numerator
      {2, 4, 1, 4, 4, 1},     // r 0.5 -> 0 -> 1, all even and the same denominator
      {4, 4, 200, 1, 4, 400}, // r 800 -> 400 (halved once)
      {4, 8, 2, 4, 4, 4},     // r 1 < 4 with another denominator: 4
  };
  for (auto c : cases)
    EXPECT_EQ(RescaleFractionBase(c.nt, c.dt, c.den, c.ns, c.ds), c.want)
        << c.nt << "/" << c.dt << " from " << c.ns << "/" << c.ds << " den " << c.den;
  struct {
    uint8_t num, den;
    int32_t count;
  } sub[] = {{4, 4, 16}, {3, 4, 6}, {6, 8, 12}, {5, 16, 5}, {2, 2, 16}, {4, 32, 4}};
  for (auto s : sub) {
    TChain ch(1, s.num, s.den);
    // Each count is a whole multiple of the numerator: 4 * 4 for 4/4, 3 * 2 for 3/4 and 5 * 1 for
    // 5/16.
    EXPECT_EQ(BarSubdivisionCount(ch.Head), s.count) << int(s.num) << "/" << int(s.den);
  }
  EXPECT_TRUE(IsMultipleOf(3, 12));
  // The test works both ways round: it is enough that one of the numbers divides the other.
  EXPECT_TRUE(IsMultipleOf(12, 3));
  EXPECT_FALSE(IsMultipleOf(4, 6));
}

TEST(BarMath, NoteValueCodesFollowMeterScaling) {
  TChain ch(1, 4, 4);
  TNoteRec* a = AddNote(ch.Head, 0, 0, 1, 4);
  TNoteRec* b = AddNote(ch.Head, 1, 1, 1, 4);
  a->NoteValue = 4;
  b->NoteValue = 0;
  RescaleNoteValueCodes(ch.Head, 4.0);
  EXPECT_EQ(a->NoteValue, 16);
  // Code 0 is not scaled as zero: at factor 4 it becomes 2, as if it stood for one half.
  EXPECT_EQ(b->NoteValue, 2);
  a->NoteValue = 64;
  RescaleNoteValueCodes(ch.Head, 8.0);
  EXPECT_EQ(a->NoteValue, 128);  // at most 128
  RescaleNoteValueCodes(ch.Head, 0.25);
  // Scaling starts from the capped 128, so 64 times 8 times 0.25 ends at 32, not 128; a step that
  // hits the cap cannot be undone.
  EXPECT_EQ(a->NoteValue, 32);
}

TEST(BarMath, TremoloPartnerByRankInPartnerChord) {
  TChain ch(1, 4, 4);
  barheadtyp* bar = ch.Head;
  TNoteRec* low = AddNote(bar, 0, 0, 2, 8, 60);
  TNoteRec* high = AddNote(bar, 0, 0, 2, 8, 64);
  AddNote(bar, 0, 1, 1, 4, 72);  // partner chord at 1/4, out of pitch order
  AddNote(bar, 0, 1, 1, 4, 67);
  // Both notes end at 2/8, where the other chord starts at 1/4, so the places must match as
  // fractions and not by numerator. Sorted by pitch, the lower note pairs with 67 and the upper
  // with 72, which gives 7 and 8.
  EXPECT_EQ(TremoloPartnerInterval(bar, 0, low), 7);
  EXPECT_EQ(TremoloPartnerInterval(bar, 0, high), 8);
  TNoteRec* lone = AddNote(bar, 0, 3, 1, 4, 50);  // ends at the bar end: no partner
  EXPECT_EQ(TremoloPartnerInterval(bar, 0, lone), 0);
}

TEST(MultiBarRests, BarsStartAndExtendRests) {
  TChain ch(3, 4, 4);
  barheadtyp* b0 = ch.Bar(0);
  barheadtyp* b1 = ch.Bar(1);
  bool ends = false;
  EXPECT_TRUE(BarIsRestOnly(b0, 0));
  EXPECT_TRUE(BarExtendsMultiRest(b1, 0, ends));
  EXPECT_FALSE(ends);

  // Returns a bare node, which the bar or part it is hung on then owns and frees.
  auto sym = [](uint8_t kind, uint8_t sub, double beat) {
    auto n = NewSymbolNode(false);
    n->Kind = kind;
    n->SubKind = sub;
    n->BeatPos = beat;
    return n.release();
  };
  b1->BarSymbols = sym(102, '}', 4.9);  // repeat end: the rest ends here
  EXPECT_TRUE(BarExtendsMultiRest(b1, 0, ends));
  EXPECT_TRUE(ends);
  b1->BarSymbols->Next = sym(105, '3', 1.0);  // to-coda at the start breaks it
  EXPECT_FALSE(BarExtendsMultiRest(b1, 0, ends));
  // The check runs from the node it is given: the list from the to-coda sign on passes, but the
  // whole list, which starts with the repeat end, does not.
  EXPECT_TRUE(BarSymbolsAllowMultiRest(b1->BarSymbols->Next));
  EXPECT_FALSE(BarSymbolsAllowMultiRest(b1->BarSymbols));

  SetPartFirstSymbol(b0, 0, sym(40, 0, 1));  // a clef change is allowed
  EXPECT_TRUE(BarIsRestOnly(b0, 0));
  SetPartFirstSymbol(b0, 1, sym(7, '_', 1));  // '_' breaks this bar and the next
  EXPECT_FALSE(BarIsRestOnly(b0, 1));
  // The symbol sits in the bar before, yet it counts for this one as well.
  EXPECT_TRUE(PartHasRestBreakingSymbol(b1, 1));
  // This differs from the key of the bar before, so a rest of part 0 cannot run on into the third
  // bar.
  SetKeyOfPart(*ch.Bar(2)->Keys, 0, 2);  // key change
  EXPECT_FALSE(BarExtendsMultiRest(ch.Bar(2), 0, ends));
  b0->ShownNumerator = 3;  // pickup
  EXPECT_FALSE(BarIsRestOnly(b0, 0));
  TSubkindSet set;
  // An empty list holds no symbol that could break the rule, so the answer is true.
  EXPECT_TRUE(AllSymbolsOfSubkinds(nullptr, 40, set));
}

TEST(NoteFlags, FieldWritersKeepNeighbouringBits) {
  TNoteRec n;
  SetNoteStaff(n, 5);
  SetNoteType(n, 2);
  SetNoteDotted(n, true);
  EXPECT_EQ(n.NoteFlags, 0x01 | (5 << 1) | 0x20);
  EXPECT_TRUE(NoteIsGrace(n));
  struct {
    int level, stored, read;
  } beam[] = {{4, 0, 4}, {5, 1, 8}, {8, 1, 8}, {9, 2, 16}, {1, 0, 4}};
  for (auto b : beam) {
    // Levels are rounded up to 4, 8 or 16 and stored in three bits as 0, 1 or 2: 5 reads back as
    // 8, and 1 as 4.
    SetNoteBeamBreakLevel(n, b.level);
    EXPECT_EQ(n.BeamVoiceFlags & 7, b.stored) << b.level;
    EXPECT_EQ(NoteBeamBreakLevel(n), b.read);
  }
  SetNoteVoice(n, 9);
  SetNoteSelected(n, true);
  EXPECT_EQ(NoteVoice(n), 9);
  SetNoteStemAdjust(n, -16);
  EXPECT_EQ(NoteStemAdjust(n), -16);
  // The range is not symmetric: -16 was accepted, but 16 is outside it and leaves the stored value
  // alone.
  SetNoteStemAdjust(n, 16);  // ignored
  EXPECT_EQ(NoteStemAdjust(n), -16);
  SetNoteTremolo(n, 2, true, -3);
  SetNoteTremolo(n, 3, false, 40);  // keeps the interval
  int div, interval;
  bool two;
  ASSERT_TRUE(GetNoteTremolo(n, div, two, interval));
  EXPECT_EQ(div, 3);
  EXPECT_FALSE(two);
  EXPECT_EQ(interval, -3);
  SetNoteArticulation(n, 9, true);
  SetNoteArticulationsFlipped(n, true);
  EXPECT_TRUE(NoteHasArticulation(n));
  TNoteRec t;
  SetNoteCrossStaff(t, true);
  SetNoteArticulation(t, 2, true);
  // The target comes first. Its own articulation 2 is replaced by 9, but its cross-staff bit stays
  // and the source's flipped flag is not taken over.
  CopyNoteArticulations(t, n);
  EXPECT_TRUE(NoteCrossStaff(t));
  EXPECT_FALSE(NoteArticulation(t, 2));
  EXPECT_TRUE(NoteArticulation(t, 9));
  EXPECT_FALSE(NoteArticulationsFlipped(t));
  // Clears staff, tremolo and the other drawing flags, but keeps the voice and the selection,
  // which share the record with them.
  ResetNoteSymbols(n);
  EXPECT_EQ(n.NoteFlags, 0x01);
  EXPECT_EQ(NoteVoice(n), 9);
  EXPECT_TRUE(NoteSelected(n));
  EXPECT_EQ(n.TremoloFlags, 0u);
}
