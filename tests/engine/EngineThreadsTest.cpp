#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiQueue.h"
#include "engine/ThruFilter.h"

namespace quor {
namespace {

// Two producers (the player and the main thread) take records from a small
// pool and queue them; the audio thread takes the due ones and gives them
// back. Every message arrives once, each producer's in its own time order,
// and SysEx bytes stay intact while the records are recycled.
TEST(QueueThreads, TwoProducersAndTheAudioConsumer) {
  constexpr int kPerProducer = 20000;
  const uint8_t syx[] = {0xF0, 0x43, 0x10, 0x4C, 0xF7};
  TMidiMessageReservoir pool(256, 16);
  TMidiQueue queue;
  std::atomic<int> producersDone{0};

  auto produce = [&](int32_t id) {
    for (int i = 0; i < kPerProducer; ++i) {
      bool sysex = i % 10 == 0;
      TMidiMessageRec* m = sysex ? pool.GetNodeWithBuffer() : pool.GetNode();
      ASSERT_NE(m, nullptr);
      m->Kind = sysex ? kMsgSysex : kMsgShort;
      m->PChannel = id;
      m->Time = int64_t(i) * 10 + id;
      if (sysex) m->Data->Sysex = {TSysexBlock::Create(syx, 5), 5, 0};
      queue.Insert(m);
    }
    producersDone.fetch_add(1);
  };

  int64_t lastTime[2] = {-1, -1};
  int received = 0;
  bool ordered = true, intact = true;
  std::thread audio([&] {
    int64_t horizon = 0;
    while (received < 2 * kPerProducer) {
      bool done = producersDone.load() == 2;
      TMidiMessageRec *first = nullptr, *last = nullptr;
      if (queue.PopDue(horizon, first, last)) {
        for (TMidiMessageRec* m = last; m; m = (m == first ? nullptr : m->Prev)) {
          ++received;
          ordered &= m->Time > lastTime[m->PChannel];
          lastTime[m->PChannel] = m->Time;
          if (m->Kind == kMsgSysex)
            intact &= std::memcmp(m->Data->Sysex.Block->Bytes(), syx, 5) == 0;
        }
        pool.GiveBack(first, last);
      }
      horizon += done ? 1000000 : 500;
      if (!done) std::this_thread::yield();
    }
  });
  std::thread player(produce, 0);
  std::thread mainThread(produce, 1);
  player.join();
  mainThread.join();
  audio.join();
  EXPECT_EQ(received, 2 * kPerProducer);
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(intact);
  EXPECT_EQ(queue.Head(), nullptr);
}

// The audio thread tests messages while the filter is replaced over and over;
// the replaced filters are freed only once it is out of them.
TEST(ThruFilterThreads, ReplacedWhileTheAudioThreadReads) {
  TThruFilterSlot slot;
  const std::vector<std::string> base = {"B007"};
  slot.SetThruFilterEntries(base);
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::thread audio([&] {
    const uint8_t cc7[] = {0xB0, 0x07, 0x64};
    while (!stop.load(std::memory_order_relaxed))
      if (!slot.IsFilteredByThru(cc7, 3)) misses.fetch_add(1);
  });
  std::string current;
  for (int i = 0; i < 2000; ++i) {
    std::string next = "9x" + std::to_string(10 + i % 90);
    slot.SetThruFilter(current, next);
    current = next;
  }
  stop = true;
  audio.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(slot.Entries().size(), 2u);
}

}  // namespace
}  // namespace quor
