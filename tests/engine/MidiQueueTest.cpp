#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/MidiQueue.h"
#include "song/NrpnTables.h"

namespace quor {
namespace {

// Records carry an id in PChannel so that order can be checked.
TMidiMessageRec* NewRec(TMidiMessageReservoir& pool, int64_t time, int32_t id) {
  TMidiMessageRec* r = pool.GetNode();
  r->Time = time;
  r->PChannel = id;
  return r;
}

// Ids of a chain in dispatch order: from its earliest record (last) back to first.
std::vector<int32_t> DispatchOrder(TMidiMessageRec* first, TMidiMessageRec* last) {
  std::vector<int32_t> ids;
  for (TMidiMessageRec* r = last; r; r = (r == first ? nullptr : r->Prev)) ids.push_back(r->PChannel);
  return ids;
}

// Walks first..last through Next and hands the chain back to the pool.
size_t ChainLength(TMidiMessageRec* first) {
  size_t n = 0;
  for (TMidiMessageRec* r = first; r; r = r->Next) ++n;
  return n;
}

TEST(MidiQueue, TakesRecordsByTimeAndEqualTimesInInsertionOrder) {
  TMidiMessageReservoir pool(0, 0);
  std::mt19937 rng(7);
  std::vector<std::pair<int64_t, int32_t>> inserted;
  TMidiQueue q;
  for (int32_t id = 0; id < 300; ++id) {
    int64_t t = std::uniform_int_distribution<int64_t>(0, 20)(rng);
    inserted.emplace_back(t, id);
    q.Insert(NewRec(pool, t, id));
  }
  std::stable_sort(inserted.begin(), inserted.end(),
                   [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<int32_t> expected;
  for (auto& [t, id] : inserted) expected.push_back(id);

  TMidiMessageRec *first = nullptr, *last = nullptr;
  ASSERT_TRUE(q.PopDue(20, first, last));
  EXPECT_EQ(DispatchOrder(first, last), expected);
  EXPECT_EQ(q.Head(), nullptr);
  EXPECT_EQ(q.Tail(), nullptr);
  pool.GiveBack(first, last);
}

// Inserts, due takes, unlinks and promoted chains in random order keep the
// queue in the order of a plain stable sort by time. Cases: a short queue of
// mostly rising times, and a long one (its index in use) where inserts land
// anywhere and unlinked records come straight back with other times.
struct MixedCase {
  const char* name;
  int prefill;      // records queued at rising times first
  int insertRange;  // 0: near the latest time; else anywhere in [base - range, base]
  int steps;
};

class MidiQueueMixed : public ::testing::TestWithParam<MixedCase> {};

TEST_P(MidiQueueMixed, StaysOrderedUnderMixedOperations) {
  const MixedCase c = GetParam();
  TMidiMessageReservoir pool(0, 0);
  TMidiQueue q;
  std::vector<std::pair<int64_t, int32_t>> model;  // (time, id) in dispatch order
  std::mt19937 rng(11);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto insertModel = [&](int64_t t, int32_t id) {
    auto at = std::upper_bound(model.begin(), model.end(), t,
                               [](int64_t v, const auto& e) { return v < e.first; });
    model.insert(at, {t, id});
  };
  int32_t nextId = 0;
  int64_t base = 0;
  for (int i = 0; i < c.prefill; ++i, base += 10) {
    q.Insert(NewRec(pool, base, nextId));
    insertModel(base, nextId++);
  }
  for (int step = 0; step < c.steps; ++step) {
    int op = rnd(0, 9);
    if (op < 6) {
      int64_t t;
      if (c.insertRange) {
        t = base - rnd(0, c.insertRange);
      } else {  // mostly rising times, now and then an early one
        t = op < 4 ? base + rnd(0, 50) : base - rnd(0, 200);
        base += rnd(0, 3);
      }
      q.Insert(NewRec(pool, t, nextId));
      insertModel(t, nextId++);
    } else if (op < 8) {
      if (c.insertRange && rnd(0, 3)) continue;  // keep the long queue long
      int64_t horizon = model.empty() ? base : model[size_t(rnd(0, int(model.size()) - 1))].first;
      if (c.insertRange) horizon = model.empty() ? base : model[size_t(rnd(0, 20)) % model.size()].first;
      if (op == 7) horizon -= 1;
      TMidiMessageRec *first = nullptr, *last = nullptr;
      bool any = q.PopDue(horizon, first, last);
      auto cut = std::upper_bound(model.begin(), model.end(), horizon,
                                  [](int64_t v, const auto& e) { return v < e.first; });
      std::vector<int32_t> want;
      for (auto it = model.begin(); it != cut; ++it) want.push_back(it->second);
      ASSERT_EQ(any, !want.empty());
      if (any) {
        ASSERT_EQ(DispatchOrder(first, last), want);
        model.erase(model.begin(), cut);
        if (rnd(0, 1)) {
          pool.GiveBack(first, last);
        } else {  // promoted again, as from a future queue
          for (TMidiMessageRec* r = last; r; r = (r == first ? nullptr : r->Prev)) {
            r->PChannel = nextId;
            insertModel(r->Time, nextId++);
          }
          q.PushChain(first, last);
        }
      }
    } else if (!model.empty()) {
      size_t pick = size_t(rnd(0, int(model.size()) - 1));
      q.Lock();
      TMidiMessageRec* r = q.Head();
      while (r && r->PChannel != model[pick].second) r = r->Next;
      ASSERT_NE(r, nullptr);
      q.Unlink(r);
      q.Unlock();
      model.erase(model.begin() + long(pick));
      if (c.insertRange) {  // the same record again, elsewhere in time
        r->Time = base - rnd(0, c.insertRange);
        r->PChannel = nextId;
        q.Insert(r);
        insertModel(r->Time, nextId++);
      } else {
        TMidiMessageRec *f = r, *l = r;
        pool.GiveBack(f, l);
      }
    }
  }
  std::vector<int32_t> want, got;
  for (auto& e : model) want.push_back(e.second);
  for (TMidiMessageRec* r = q.Tail(); r; r = r->Prev) got.push_back(r->PChannel);
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(, MidiQueueMixed,
                         ::testing::Values(MixedCase{"ShortRising", 0, 0, 4000},
                                           MixedCase{"LongAnywhere", 3000, 30000, 6000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MidiQueue, PopDueSplitsAtTheHorizon) {
  struct Case {
    int64_t horizon;
    bool any;
    std::vector<int32_t> taken;  // dispatch order
    size_t left;
  };
  // Times 10, 20, 20, 30 with ids 1-4.
  const Case cases[] = {
      {9, false, {}, 4},            // before the earliest: nothing, queue unchanged
      {10, true, {1}, 3},           // at a record's time: it is due
      {25, true, {1, 2, 3}, 1},
      {30, true, {1, 2, 3, 4}, 0},  // at the latest: empties the queue
      {1000, true, {1, 2, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.horizon);
    TMidiMessageReservoir pool(0, 0);
    TMidiQueue q;
    q.Insert(NewRec(pool, 20, 2));
    q.Insert(NewRec(pool, 30, 4));
    q.Insert(NewRec(pool, 10, 1));
    q.Insert(NewRec(pool, 20, 3));
    TMidiMessageRec* head = q.Head();
    TMidiMessageRec *first = nullptr, *last = nullptr;
    ASSERT_EQ(q.PopDue(c.horizon, first, last), c.any);
    if (c.any) {
      EXPECT_EQ(DispatchOrder(first, last), c.taken);
      EXPECT_EQ(ChainLength(first), c.taken.size());
      EXPECT_EQ(first->Prev, nullptr);
      pool.GiveBack(first, last);
    }
    size_t left = 0;
    for (TMidiMessageRec* r = q.Head(); r; r = r->Next) ++left;
    EXPECT_EQ(left, c.left);
    if (c.left > 0) {
      EXPECT_EQ(q.Head(), head);
      EXPECT_EQ(q.Tail()->Next, nullptr);
      EXPECT_GT(q.Tail()->Time, c.horizon);
    } else {
      EXPECT_EQ(q.Tail(), nullptr);
    }
  }
}

TEST(MidiQueue, PushChainPromotesInOrderAndSortsAnOutOfOrderChain) {
  TMidiMessageReservoir pool(0, 0);
  TMidiQueue future, due;
  due.Insert(NewRec(pool, 5, 1));
  future.Insert(NewRec(pool, 7, 2));
  future.Insert(NewRec(pool, 8, 3));
  future.Insert(NewRec(pool, 50, 9));
  TMidiMessageRec *first = nullptr, *last = nullptr;
  ASSERT_TRUE(future.PopDue(10, first, last));
  due.PushChain(first, last);
  EXPECT_EQ(due.Head(), first);

  // A chain that is earlier than the head still ends up in time order.
  TMidiQueue other;
  other.Insert(NewRec(pool, 6, 4));
  other.Insert(NewRec(pool, 8, 5));
  ASSERT_TRUE(other.PopDue(10, first, last));
  due.PushChain(first, last);

  ASSERT_TRUE(due.PopDue(100, first, last));
  EXPECT_EQ(DispatchOrder(first, last), (std::vector<int32_t>{1, 4, 2, 3, 5}));
  pool.GiveBack(first, last);
}

TEST(MidiQueue, UnlinkTakesOutHeadMiddleAndTail) {
  TMidiMessageReservoir pool(0, 0);
  TMidiQueue q;
  TMidiMessageRec* a = NewRec(pool, 1, 1);
  TMidiMessageRec* b = NewRec(pool, 2, 2);
  TMidiMessageRec* c = NewRec(pool, 3, 3);
  TMidiMessageRec* d = NewRec(pool, 4, 4);
  for (auto* r : {a, b, c, d}) q.Insert(r);
  q.Lock();
  q.Unlink(c);  // middle
  q.Unlink(d);  // head
  q.Unlink(a);  // tail
  q.Unlock();
  EXPECT_EQ(q.Head(), b);
  EXPECT_EQ(q.Tail(), b);
  EXPECT_EQ(b->Prev, nullptr);
  EXPECT_EQ(b->Next, nullptr);
  for (auto* r : {a, c, d}) {
    TMidiMessageRec *f = r, *l = r;
    pool.GiveBack(f, l);
  }
}

TEST(MidiMessageReservoir, NewRecordsAreZeroedAndTheHandBackChainIsReusedWhole) {
  TMidiMessageReservoir pool(0, 0);
  TMidiMessageRec* a = pool.GetNode();
  TMidiMessageRec zero{};
  EXPECT_EQ(std::memcmp(a, &zero, sizeof zero), 0);
  TMidiMessageRec* b = pool.GetNode();
  TMidiMessageRec* c = pool.GetNode();
  EXPECT_EQ(pool.RecordCount(), 3u);

  a->Kind = kMsgTranspose;
  a->Next = b;
  b->Next = c;
  c->Next = nullptr;
  TMidiMessageRec *first = a, *last = c;
  pool.GiveBack(first, last);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(last, nullptr);

  EXPECT_EQ(pool.GetNode(), a);
  EXPECT_EQ(a->Kind, kMsgTranspose);  // what the previous use left
  EXPECT_EQ(a->Next, nullptr);
  EXPECT_EQ(pool.GetNode(), b);
  EXPECT_EQ(pool.GetNode(), c);
  EXPECT_EQ(pool.RecordCount(), 3u);
  TMidiMessageRec* d = pool.GetNode();  // both chains empty again: grows
  EXPECT_EQ(pool.RecordCount(), 4u);
  for (auto* r : {a, b, c, d}) {
    TMidiMessageRec *f = r, *l = r;
    pool.GiveBack(f, l);
  }
}

TEST(MidiMessageReservoir, GetNodeNeverCarriesABufferAndRecyclesTheOneItHad) {
  TMidiMessageReservoir pool(4, 0);
  TMidiMessageRec* r = pool.GetNodeWithBuffer();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->Data, nullptr);
  TMidiMessageData* buffer = r->Data;
  std::memset(buffer->Raw, 0x5A, sizeof buffer->Raw);
  TMidiMessageRec *first = r, *last = r;
  pool.GiveBack(first, last);

  // Drain the free records so that the given-back one comes up.
  std::vector<TMidiMessageRec*> taken;
  TMidiMessageRec* again = nullptr;
  for (int i = 0; i < 5 && again != r; ++i) {
    again = pool.GetNode();
    EXPECT_EQ(again->Data, nullptr);
    taken.push_back(again);
  }
  ASSERT_EQ(again, r);

  TMidiMessageRec* withBuffer = pool.GetNodeWithBuffer();
  EXPECT_EQ(withBuffer->Data, buffer);
  TMidiMessageData zero{};
  EXPECT_EQ(std::memcmp(buffer, &zero, sizeof zero), 0);
  taken.push_back(withBuffer);
  for (auto* t : taken) {
    TMidiMessageRec *f = t, *l = t;
    pool.GiveBack(f, l);
  }
}

TEST(MidiMessageReservoir, BufferHoldsTheAudioRegionPayload) {
  TMidiMessageReservoir pool(1, 1);
  TMidiMessageRec* r = pool.GetNodeWithBuffer();
  int marks[4];
  TAudioRegionData& reg = r->Data->Region;
  reg = {7, 11, {&marks[0], &marks[1]}, 0, {&marks[2], &marks[3]}, 1};
  EXPECT_EQ(r->Data->Region.Regions[1], &marks[3]);
  EXPECT_EQ(r->Data->Region.ValueIsZero, 1);
  EXPECT_GE(sizeof(TMidiMessageData), sizeof(TAudioRegionData));
  TMidiMessageRec *f = r, *l = r;
  pool.GiveBack(f, l);
}

TEST(MidiMessage, ClearMidiEventKeepsTheBufferAndZeroesIt) {
  TMidiMessageReservoir pool(1, 1);
  TMidiMessageRec* r = pool.GetNodeWithBuffer();
  TMidiMessageData* buffer = r->Data;
  std::memset(buffer->Raw, 0xAB, sizeof buffer->Raw);
  r->Kind = kMsgRamp;
  r->Time = 99;
  r->SetInt32(-1);
  ClearMidiEvent(*r);
  EXPECT_EQ(r->Data, buffer);
  EXPECT_EQ(r->Kind, 0);
  EXPECT_EQ(r->Time, 0);
  EXPECT_EQ(r->AsInt32(), 0);
  for (unsigned char byte : buffer->Raw) EXPECT_EQ(byte, 0);
  TMidiMessageRec *f = r, *l = r;
  pool.GiveBack(f, l);
}

TEST(MidiMessage, RecordBytesAsInt32AndTwoWords) {
  TMidiMessageRec r{};
  r.SetInt32(0x12345678);
  EXPECT_EQ(r.Status, 0x78);
  EXPECT_EQ(r.Spare, 0x12);
  r.SetLowWord(-2);
  r.SetHighWord(300);
  EXPECT_EQ(r.LowWord(), -2);
  EXPECT_EQ(r.HighWord(), 300);
  EXPECT_EQ(r.Status, 0xFE);
  EXPECT_EQ(r.Data2, 300 & 0xFF);
}

// The SysEx bytes of a queued message outlive the song's copy and stay valid
// for the MIDI output until it lets go, whichever is last.
TEST(MidiMessage, SysexBlockLivesUntilTheLastReferenceGoes) {
  const uint8_t bytes[] = {0xF0, 0x41, 0x10, 0xF7};
  TMidiMessageReservoir pool(0, 1);
  TMidiMessageRec* r = pool.GetNodeWithBuffer();
  r->Kind = kMsgSysex;
  TSysexBlock* block = TSysexBlock::Create(bytes, 4);
  r->Data->Sysex = {block, 4, 0};
  block->AddRef();  // the output takes it on the audio thread

  TMidiMessageRec *f = r, *l = r;
  pool.GiveBack(f, l);
  EXPECT_EQ(block->RefCount(), 2);  // giving back does not release
  EXPECT_EQ(pool.GetNode(), r);     // recycling on the player thread does
  EXPECT_EQ(block->RefCount(), 1);
  EXPECT_EQ(block->Bytes()[1], 0x41);
  EXPECT_EQ(block->Count(), 4);
  block->Release();  // the output's done notice frees it

  // A queue that is destroyed with SysEx still queued releases it too.
  {
    TMidiQueue q;
    TMidiMessageRec* s = pool.GetNodeWithBuffer();
    s->Kind = kMsgSysex;
    s->Data->Sysex = {TSysexBlock::Create(bytes, 4), 4, 0};
    q.Insert(s);
  }
  f = r;
  l = r;
  pool.GiveBack(f, l);
}

TEST(InputMapKey, PacksAndUnpacks) {
  struct Case {
    int32_t device, channel, value;
    uint32_t key;
    int32_t valueBack;
  };
  const Case cases[] = {
      {0, 0, 0x0307, 0x00000307u, 0x0307},
      {3, 15, 1023, 0x030F03FFu, 1023},
      {3, 15, 1024, 0x030F0400u, 1024},
      {1, 2, 0x0C37, 0x01020C00u, 0x0C00},  // 1024 or more: the number takes no part
      {200, 9, 0x0B07, 0xC8090B00u, 0x0B00},
      {255, 0, 0x08FF, 0xFF000800u, 0x0800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int32_t key = PackInputMapKey(c.device, c.channel, c.value);
    EXPECT_EQ(static_cast<uint32_t>(key), c.key);
    int32_t device = -1, channel = -1, value = -1;
    UnpackInputMapKey(key, device, channel, value);
    EXPECT_EQ(device, c.device);  // 0-255, never negative
    EXPECT_EQ(channel, c.channel);
    EXPECT_EQ(value, c.valueBack);
  }
}

TEST(NrpnTables, PartAndDrumParameterIndexes) {
  struct PartCase {
    int32_t msb, lsb;
    bool found;
    int32_t index;
  };
  const PartCase parts[] = {{1, 0x08, true, 0}, {1, 0x0A, true, 2}, {1, 0x20, true, 3},
                            {1, 0x66, true, 7}, {1, 0x65, false, -1}, {0, 0x08, false, -1},
                            {2, 0x63, false, -1}};
  for (const PartCase& c : parts) {
    int32_t index = -1;
    EXPECT_EQ(NrpnPartParamIndex(c.msb, c.lsb, index), c.found) << c.msb << "/" << c.lsb;
    EXPECT_EQ(index, c.index);
  }
  const int32_t drums[][2] = {{0x18, 0}, {0x1A, 1}, {0x1F, 5}, {0x14, 6}, {0x19, 10}, {0x1B, -1}};
  for (auto& [msb, want] : drums) {
    int32_t index = -1;
    EXPECT_EQ(NrpnDrumParamIndex(msb, index), want >= 0) << msb;
    EXPECT_EQ(index, want);
  }
  uint8_t flags = 0x80;
  SetClefRecBit8(flags, true);
  SetClefRecBit1(flags, true);
  EXPECT_TRUE(ClefRecBit8(flags));
  EXPECT_FALSE(ClefRecBit4(flags));
  SetClefRecBit8(flags, false);
  EXPECT_EQ(flags, 0x81);
}

}  // namespace
}  // namespace quor
