#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/AllocationCounter.h"
#include "engine/MidiQueue.h"
#include "engine/ThruFilter.h"

namespace quor {
namespace {

TEST(AudioPath, CounterSeesAllocations) {
  test::TAllocationCount count;
  // The pointer goes through a volatile so the optimizer cannot drop the pair.
  int* volatile escaped = new int(1);
  delete escaped;
  EXPECT_EQ(count.Allocations(), 1u);
  EXPECT_EQ(count.Frees(), 1u);
}

// What the audio thread does per buffer: take the due messages, act on them,
// test input against the thru filter, give the records back in one step.
TEST(AudioPath, TakingDueMessagesAndTheThruTestNeverAllocate) {
  TMidiMessageReservoir pool(0, 0);
  TMidiQueue due;
  const uint8_t syx[] = {0xF0, 0x7E, 0xF7};
  TSysexBlock* block = TSysexBlock::Create(syx, 3);
  for (int i = 0; i < 1000; ++i) {
    TMidiMessageRec* m = i % 50 == 0 ? pool.GetNodeWithBuffer() : pool.GetNode();
    m->Time = (i * 7919) % 100000;
    if (m->Data) {
      m->Kind = kMsgSysex;
      block->AddRef();
      m->Data->Sysex = {block, 3, 0};
    }
    due.Insert(m);
  }
  TThruFilterSlot thru;
  std::vector<std::string> patterns;
  for (int i = 0; i < 100; ++i) patterns.push_back("B0" + std::string(1, "0123456789ABCDEF"[i % 16]) +
                                                    std::string(1, "0123456789ABCDEF"[i / 16]));
  thru.SetThruFilterEntries(patterns);

  size_t filtered = 0, taken = 0, sysexSeen = 0;
  {
    test::TAllocationCount count;
    TMidiMessageRec* pendingFirst = nullptr;
    TMidiMessageRec* pendingLast = nullptr;
    for (int64_t horizon = 0; horizon < 106000; horizon += 5333) {
      TMidiMessageRec *first = nullptr, *last = nullptr;
      if (due.PopDue(horizon, first, last)) {
        for (TMidiMessageRec* m = first; m; m = m->Next) {
          ++taken;
          if (m->Kind == kMsgSysex) {
            m->Data->Sysex.Block->AddRef();  // the MIDI output keeps the bytes
            ++sysexSeen;
          }
        }
        last->Next = pendingFirst;
        if (!pendingFirst) pendingLast = last;
        pendingFirst = first;
      }
      const uint8_t cc[] = {0xB0, static_cast<uint8_t>(horizon % 128), 0x40};
      filtered += thru.IsFilteredByThru(cc, 3);
      if (pendingFirst) pool.GiveBack(pendingFirst, pendingLast);
    }
    EXPECT_EQ(count.Allocations(), 0u);
    EXPECT_EQ(count.Frees(), 0u);
  }
  EXPECT_EQ(taken, 1000u);
  EXPECT_GT(filtered, 0u);
  // The output lets go of its references off the audio thread.
  for (size_t i = 0; i < sysexSeen; ++i) block->Release();
  block->Release();
}

}  // namespace
}  // namespace quor
