/*
 * Checks how passages get their keys, are read from old song files, are listed by part and have
 * their key changed on the objects of a song. Notes, symbols and bar events carry the key of their
 * passage in PassageId, so giving a passage a new key means walking the bars and rewriting that
 * number within a window of positions. The helpers build old-format blocks byte by byte and songs
 * with known numbers. The batch renumbering is checked against a plain bar-by-bar version and
 * against single calls, on songs built alike but laid out differently in memory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"
#include "song/BarMath.h"
#include "song/PassColl.h"
#include "song/SongFixture.h"

using namespace quor;

namespace {

std::vector<int32_t> Keys(const TPassageCollection& c) {
  std::vector<int32_t> keys;
  c.ForEach([&](TPassage& p) { keys.push_back(p.Key); });
  return keys;
}

// The caller picks the key here, which AddPassage would choose itself. The passage runs from tick
// 0 to tick 100 of startBar.
void AddKeyed(TPassageCollection& c, int32_t key, int32_t part = 0, int32_t startBar = 0) {
  auto p = std::make_unique<TPassage>();
  InitPassage(*p, key, 0, "P", part, startBar, 0, startBar, 100);
  c.Add(p);
}

// One stored passage record of the older format, name included.
struct TOldRecord {
  int32_t Key, Reserved, Part, StartBar, StartTick, EndBar, EndTick;
  std::string Name;
};

// The block is a 32-bit count, then for each record seven numbers, a 32-bit name length and the
// name. The numbers take 32 bits from version 310 on and 16 bits before. The count is written as
// given, not taken from the records, so that a test can announce more than there are.
std::vector<uint8_t> OldBlock(int32_t version, int32_t count, const std::vector<TOldRecord>& records) {
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  w.I32(count);
  for (const auto& r : records) {
    for (int32_t v : {r.Key, r.Reserved, r.Part, r.StartBar, r.StartTick, r.EndBar, r.EndTick}) {
      if (version >= 310)
        w.I32(v);
      else
        w.I16(static_cast<int16_t>(v));
    }
    w.I32(static_cast<int32_t>(r.Name.size()));
    w.Bytes(r.Name.data(), r.Name.size());
  }
  return bytes;
}

}  // namespace

// A new key is the lowest number from 10 up that is free in the collection and also in the avoided
// set or the other collection: with 11 present and 10 and 12 in the other one, the result is 13.
TEST(PassageCollection, NewKeysFillGapsFromTenAvoidingOthers) {
  struct {
    std::vector<int32_t> present;
    std::vector<int32_t> avoid;
    std::vector<int32_t> other;
    int32_t expected;
  } cases[] = {
      {{}, {}, {}, 10},
      {{10, 11, 13}, {}, {}, 12},
      {{3, 20}, {}, {}, 10},  // keys below 10 read from old files never push new keys up
      {{10, 11}, {12, 13}, {}, 14},
      {{10}, {}, {11, 12}, 13},
      {{11}, {}, {10, 12}, 13},
  };
  for (const auto& c : cases) {
    TPassageCollection coll, other;
    for (int32_t k : c.present) AddKeyed(coll, k);
    for (int32_t k : c.other) AddKeyed(other, k);
    TBigSet avoid;
    for (int32_t k : c.avoid) avoid.Include(k);
    int32_t key;
    if (!c.other.empty())
      key = coll.AddPassageUnique(0, "N", 1, 0, 0, 0, 1, other);
    else if (!c.avoid.empty())
      key = coll.AddPassageAvoiding(0, "N", 1, 0, 0, 0, 1, avoid);
    else
      key = coll.AddPassage(0, "N", 1, 0, 0, 0, 1);
    EXPECT_EQ(key, c.expected) << testing::PrintToString(c.present);
    ASSERT_NE(coll.FindPassage(key), nullptr);
    EXPECT_EQ(coll.FindPassage(key)->Flags, 0);
  }
}

TEST(PassageCollection, SelectionDeletionAndPartView) {
  TPassageCollection c;
  AddKeyed(c, 10, 1, 4);
  AddKeyed(c, 11, 2, 0);
  AddKeyed(c, 12, 1, 0);
  AddKeyed(c, 13, 1, 2);
  SetPassageSelected(*c.FindPassage(10), true);
  SetPassageSelected(*c.FindPassage(11), true);
  EXPECT_TRUE(PassageSelected(*c.FindPassage(10)));
  c.ClearSelected();
  EXPECT_FALSE(PassageSelected(*c.FindPassage(10)));
  EXPECT_FALSE(PassageSelected(*c.FindPassage(11)));

  {
    // The view is ordered by start, not by key: bars 0, 2 and 4 give keys 12, 13 and 10.
    auto view = c.PassagesOfPart(1);
    ASSERT_EQ(view->Count(), 3);
    EXPECT_EQ(view->Passage(0)->Key, 12);
    EXPECT_EQ(view->Passage(1)->Key, 13);
    EXPECT_EQ(view->Passage(2)->Key, 10);
  }
  // The view freed nothing.
  EXPECT_EQ(Keys(c), (std::vector<int32_t>{10, 11, 12, 13}));
  c.DeletePassage(13);
  // Deleting a key that is not there does nothing.
  c.DeletePassage(99);
  EXPECT_EQ(Keys(c), (std::vector<int32_t>{10, 11, 12}));
}

TEST(PassageCollection, OldBlockForms) {
  const std::vector<TOldRecord> two = {{12, 7, 3, 1, 96, 4, 767, "Bass"}, {10, 0, 1, 0, 0, 2, 100, "Lead"}};
  for (int32_t version : {309, 310}) {
    SCOPED_TRACE(version);
    auto bytes = OldBlock(version, 2, two);
    bytes.push_back(0xAB);  // what follows the block stays unread
    TMemoryStream s(bytes);
    TPassageCollection c;
    AddKeyed(c, 10, 5);  // present: the stored record of key 10 is dropped
    ASSERT_TRUE(c.LoadFromFile(version, s));
    // The dropped record of key 10 is still read to its end; otherwise whatever follows the block
    // would be read from the wrong place.
    EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size()) - 1);
    EXPECT_EQ(Keys(c), (std::vector<int32_t>{10, 12}));
    const TPassage& p = *c.FindPassage(12);
    EXPECT_EQ(p.Reserved, 7);
    EXPECT_EQ(p.Part, 3);
    EXPECT_EQ((std::vector<int32_t>{p.StartBar, p.StartTick, p.EndBar, p.EndTick}),
              (std::vector<int32_t>{1, 96, 4, 767}));
    EXPECT_EQ(p.Name, "Bass");
    EXPECT_EQ(p.Flags, 0);
    EXPECT_EQ(c.FindPassage(10)->Part, 5);
  }
  // 16-bit form: key and reserved unsigned, the positions signed.
  TMemoryStream s(OldBlock(300, 1, {{40000, 65535, -1, -2, -3, -4, -5, ""}}));
  TPassageCollection c;
  // 40000 is stored as the 16-bit pattern of -25536. Reading the key as signed would file the
  // passage under that number, and FindPassage(40000) would not find it.
  ASSERT_TRUE(c.LoadFromFile(300, s));
  const TPassage& p = *c.FindPassage(40000);
  EXPECT_EQ(p.Reserved, 65535);
  EXPECT_EQ((std::vector<int32_t>{p.Part, p.StartBar, p.StartTick, p.EndBar, p.EndTick}),
            (std::vector<int32_t>{-1, -2, -3, -4, -5}));
}

// A refused block must leave no trace: the stream is back at 0 and the collection holds only key
// 10, even when the first of two announced records was complete.
TEST(PassageCollection, MalformedOldBlocksAreRefusedWhole) {
  const std::vector<TOldRecord> one = {{11, 0, 1, 0, 0, 1, 0, "Name"}};
  auto good = OldBlock(310, 1, one);
  auto hugeName = good;
  // The name length follows the count (4 bytes) and the seven numbers (28 bytes), so it sits at 32
  // to 35. Changing its first and last byte turns 4 into 0x7F0000FF.
  hugeName[4 + 28] = 0xFF;  // name length 0x7FFFFFFF-ish
  hugeName[4 + 28 + 3] = 0x7F;
  auto negativeName = good;
  negativeName[4 + 28 + 3] = 0x80;
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"negative count", OldBlock(310, -1, {})},
      {"count beyond the bytes", OldBlock(310, 0x10000000, one)},
      {"two announced, one there", OldBlock(310, 2, one)},
      {"record cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"name cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"huge name length", hugeName},
      {"negative name length", negativeName},
  };
  for (const auto& c : cases) {
    TMemoryStream s(c.bytes);
    TPassageCollection coll;
    AddKeyed(coll, 10);
    EXPECT_FALSE(coll.LoadFromFile(310, s)) << c.what;
    EXPECT_EQ(Keys(coll), std::vector<int32_t>{10}) << c.what;
    EXPECT_EQ(s.Position(), 0) << c.what;
  }
  // A count of 0 is a good block, unlike a stream with no bytes at all.
  TMemoryStream empty(OldBlock(310, 0, {}));
  TPassageCollection coll;
  EXPECT_TRUE(coll.LoadFromFile(310, empty));
  EXPECT_EQ(coll.Count(), 0);
}

// Only objects of the given part that carry the old key change, and both ends of the window belong
// to it: the event at tick 1000 of bar 1 and the note at tick 0 of bar 2 are renumbered. Tempo
// events keep their number even when whole bars are covered.
TEST(PassageCollection, RenumberObjectsInRangeOfOnePart) {
  auto song = test::MakeSong(4);
  barheadtyp* b1 = song->BarByIndex(1);
  barheadtyp* b2 = song->BarByIndex(2);
  TNoteRec* early = test::AddNote(b1, 0, 0, 1, 4);   // tick 0 of bar 1
  TNoteRec* late = test::AddNote(b1, 0, 3, 1, 4);    // tick 2304 of bar 1
  TNoteRec* other = test::AddNote(b1, 1, 0, 1, 4);   // another part
  TNoteRec* next = test::AddNote(b2, 0, 0, 1, 4);
  TNoteRec* foreign = test::AddNote(b2, 0, 1, 1, 4);  // another passage
  for (TNoteRec* n : {early, late, other, next}) n->PassageId = 20;
  foreign->PassageId = 21;
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(b1, cursor, NewBarEvent(kEvController, 7, 0, 90, 0, 1000, 20));
  TBarEventRec* ev = cursor;
  InsertBarEvent(b1, cursor, NewTempoEvent(120, 10, 20));
  TBarEventRec* tempo = cursor;

  // A position window: from {1, 1000} to {2, 0}.
  RenumberPassageObjects(song->Head, 1, 1000, 2, 0, 0, 20, 30);
  EXPECT_EQ(early->PassageId, 20);
  EXPECT_EQ(late->PassageId, 30);
  EXPECT_EQ(ev->PassageId, 30);
  EXPECT_EQ(next->PassageId, 30);
  EXPECT_EQ(other->PassageId, 20);
  EXPECT_EQ(foreign->PassageId, 21);
  EXPECT_EQ(tempo->PassageId, 20);

  // Whole bars.
  RenumberPassageObjects(song->Head, 0, 0, 3, -1, 0, 20, 40);
  EXPECT_EQ(early->PassageId, 40);
  EXPECT_EQ(other->PassageId, 20);
  EXPECT_EQ(tempo->PassageId, 20);
}

namespace {

// A renumbering the plain way: bar by bar, list by list.
void PlainRenumber(barheadtyp* first, const TPassageRenumbering& j) {
  int32_t index = 0;
  for (barheadtyp* bar = first; bar && index <= j.ToBar; bar = bar->Next, ++index) {
    if (index < j.FromBar) continue;
    // From tick 0 to tick -1 means whole bars. Any other pair is compared as bar and tick
    // together, so an end of {40, -1} takes in everything up to bar 39.
    auto inside = [&](int32_t tick) {
      return (j.FromTick == 0 && j.ToTick == -1) ||
             (detail::CompareBarTick(index, tick, j.FromBar, j.FromTick) >= 0 &&
              detail::CompareBarTick(index, tick, j.ToBar, j.ToTick) <= 0);
    };
    for (TNoteRec* n : ListOf(PartFirstNote(bar, j.Part)))
      if (n->PassageId == j.OldKey && inside(NoteStartTicks(bar, *n))) n->PassageId = j.NewKey;
    for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, j.Part)))
      if (s->PassageId == j.OldKey && inside(SymbolTick(bar, *s))) s->PassageId = j.NewKey;
    // Events of all parts share one list per bar, so the part has to be tested here, while notes
    // and symbols are already listed by part.
    for (TBarEventRec* e : ListOf(bar->Events))
      if (e->Type != kEvTempo && e->Part == j.Part && e->PassageId == j.OldKey && inside(e->Tick))
        e->PassageId = j.NewKey;
  }
}

// Moves each record of a list to a place far from the last one, as in a
// song edited at length (the walk takes scattered lists side by side,
// neighbouring ones list after list).
template <class T, class Fresh>
void ScatterList(T** link, Fresh fresh) {
  // The spacers stay allocated until the function returns, so the records cannot land side by
  // side. The swap carries the contents and Next into the new record before the old one is
  // deleted, which keeps the chain whole. Pointers to the old records are dead afterwards.
  std::vector<std::unique_ptr<T>> spacers;
  for (; *link; link = &(*link)->Next) {
    for (int i = 0; i < 80; ++i) spacers.push_back(fresh());
    auto moved = fresh();
    std::swap(*moved, **link);
    delete *link;
    *link = moved.release();
  }
}

// Scatters the notes and events of bars [from, to).
void ScatterRecords(Museq_A& song, int32_t from, int32_t to, int32_t parts) {
  int32_t index = 0;
  for (barheadtyp* b = song.Head; b; b = b->Next, ++index) {
    if (index < from || index >= to) continue;
    for (int32_t part = 0; part < parts; ++part) ScatterList(&PartSlot(b, part, true)->FirstNote, NewNoteRec);
    ScatterList(&b->Events, NewBarEventRec);
  }
}

}  // namespace

// Several renumberings in one walk give what they give one after another:
// across runs of bars, with windows ending mid-bar, two jobs in one part,
// and parts the jobs leave alone; with the records next to each other, far
// apart, and far apart in the first bars only.
TEST(PassageCollection, RenumberingAtOnceMatchesOneJobAfterAnother) {
  constexpr int32_t kBars = 21;
  // The build lambda reads these by reference, so each round of the loop below must set them
  // before it builds its songs.
  int32_t scatterFrom = 0, scatterTo = 0;
  auto build = [&] {
    auto song = test::MakeSong(kBars);
    int32_t k = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (int32_t part = 0; part < 3; ++part) {
        for (uint8_t step = 0; step < 8; ++step)
          test::AddNote(b, part, step, 1, 8, static_cast<uint8_t>(60 + step))->PassageId = 20 + (k++ % 3);
        auto s = NewSymbolNode(false);
        s->BeatPos = 1 + (k % 4);
        s->PassageId = 20 + k % 2;
        s->Next = PartSlot(b, part, true)->FirstSymbol;
        PartSlot(b, part, true)->FirstSymbol = s.release();
        TBarEventRec* cursor = nullptr;
        InsertBarEvent(b, cursor, NewBarEvent(kEvController, 7, part, 90, 0, 384 * (k % 8), 20 + k % 3));
        InsertBarEvent(b, cursor, NewTempoEvent(120, 400, 20));
      }
    // Scattering comes last because it replaces the note and event records that the steps above
    // work on.
    ScatterRecords(*song, scatterFrom, scatterTo, 3);
    return song;
  };
  auto numbers = [](Museq_A& song) {
    std::vector<int32_t> all;
    for (barheadtyp* b = song.Head; b; b = b->Next) {
      for (int32_t part = 0; part < 3; ++part) {
        for (TNoteRec* n : ListOf(PartFirstNote(b, part))) all.push_back(n->PassageId);
        for (TSymbolNode* s : ListOf(PartFirstSymbol(b, part))) all.push_back(s->PassageId);
      }
      for (TBarEventRec* e : ListOf(b->Events)) all.push_back(e->PassageId);
    }
    return all;
  };
  // The new keys 30 to 33 are no job's old key, and no two jobs share both part and old key. So no
  // job feeds another, and the order cannot change the result.
  const std::vector<TPassageRenumbering> jobs = {
      {0, 20, 30, 3, 1000, 17, 2000},  // mid-bar at both ends, across runs
      {0, 21, 31, 0, 0, kBars - 1, -1},
      {2, 22, 32, 7, 0, 9, 384},
      {2, 20, 33, 16, 2688, 40, -1},  // to past the song's end
  };
  for (const auto& [from, to] : {std::pair{0, 0}, std::pair{0, kBars}, std::pair{0, 10}}) {
    SCOPED_TRACE(testing::Message() << "records of bars " << from << " to " << to << " far apart");
    scatterFrom = from;
    scatterTo = to;
    auto plain = build(), one = build(), batch = build();
    for (const TPassageRenumbering& j : jobs) {
      PlainRenumber(plain->Head, j);
      RenumberPassageObjects(one->Head, j.FromBar, j.FromTick, j.ToBar, j.ToTick, j.Part, j.OldKey, j.NewKey);
    }
    RenumberPassageObjectsAtOnce(batch->Head, jobs);
    const auto want = numbers(*plain);
    EXPECT_EQ(numbers(*one), want);
    EXPECT_EQ(numbers(*batch), want);
    // Guards against an empty success: the jobs must have changed something compared with an
    // untouched song.
    EXPECT_NE(want, numbers(*build()));
  }
}

// The row holds only the passages of part 1, ordered by start bar (2, 4, 6), whatever order they
// were added in. Next(-1) gives the first entry, and -1 marks the end, also for a cleared list.
TEST(PassageCollection, PassageRowKeepsStartOrder) {
  TPassageCollection c;
  AddKeyed(c, 10, 1, 6);
  AddKeyed(c, 11, 1, 2);
  AddKeyed(c, 12, 2, 0);
  AddKeyed(c, 13, 1, 4);
  TPassageInPartList list(4);
  FillPassageInPartList(c, 1, list);
  std::vector<int32_t> order;
  for (int32_t i = list.Next(-1); i >= 0; i = list.Next(i)) order.push_back(list.Entry(i).Passage->Key);
  EXPECT_EQ(order, (std::vector<int32_t>{11, 13, 10}));
  list.Entry(0).Rect = TRect{30, 40, 90, 60};
  // The handle is the 5 by 5 square in the top left corner of the entry's rectangle.
  const TRect h = list.HandleRect(0);
  EXPECT_EQ((std::vector<int32_t>{h.Left, h.Top, h.Right, h.Bottom}), (std::vector<int32_t>{30, 40, 35, 45}));
  list.Clear();
  EXPECT_EQ(list.Next(-1), -1);
}
