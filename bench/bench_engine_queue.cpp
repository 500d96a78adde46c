// Message queues, the record pool and the thru filter on the audio path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiQueue.h"
#include "engine/ThruFilter.h"

namespace quor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kQueued = 10000;
constexpr int64_t kStep = 53333;  // 256 frames at 48 kHz in 100-ns units

TMidiMessageRec* Message(TMidiMessageReservoir& pool, int64_t time) {
  TMidiMessageRec* m = pool.GetNode();
  m->Kind = kMsgShort;
  m->Time = time;
  return m;
}

// The audio thread's step: take what is due in one 256-frame buffer from a
// queue holding 10,000 future messages, touch each and give them back.
// Argument: messages falling due per step.
void BM_ConsumerStep(benchmark::State& state) {
  const int perStep = static_cast<int>(state.range(0));
  const int64_t spacing = perStep > 0 ? kStep / perStep : kStep * 4;
  TMidiMessageReservoir pool;
  TMidiQueue queue;
  int64_t next = kStep;
  for (int i = 0; i < kQueued; ++i, next += spacing) queue.Insert(Message(pool, next));
  int64_t horizon = 0;
  size_t taken = 0;
  for (auto _ : state) {
    horizon += kStep;
    auto t0 = Clock::now();
    TMidiMessageRec *first = nullptr, *last = nullptr;
    int n = 0;
    if (queue.PopDue(horizon, first, last)) {
      for (TMidiMessageRec* m = first; m; m = m->Next) n += m->Status;
      for (TMidiMessageRec* m = first; m; m = m->Next) ++taken;
      pool.GiveBack(first, last);
    }
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(n);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Keep 10,000 queued (the player's side, not timed).
    while (next < horizon + int64_t(kQueued) * spacing) {
      queue.Insert(Message(pool, next));
      next += spacing;
    }
  }
  state.counters["due_per_step"] = benchmark::Counter(double(taken) / double(state.iterations()));
}
BENCHMARK(BM_ConsumerStep)->Arg(0)->Arg(1)->Arg(10)->UseManualTime();

// How long a producer holds the queue lock while inserting into 10,000
// queued messages (single-threaded, so each Insert is the hold time).
// Argument: 0 rendering ahead (times increase), 1 a further track rendered
// through the latest 200 ms (rising times among those already queued),
// 2 anywhere in the queue, 3 before everything queued.
void BM_ProducerInsertHold(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  TMidiMessageReservoir pool;
  TMidiQueue queue;
  std::mt19937_64 rng(1);
  int64_t latest = 0;
  for (int i = 0; i < kQueued; ++i) queue.Insert(Message(pool, latest += 1000));
  double maxUs = 0, sumUs = 0;
  std::vector<double> holds;
  holds.reserve(20000);
  int64_t track = latest;
  for (auto _ : state) {
    int64_t earliest = queue.Tail()->Time;
    int64_t t = mode == 0   ? (latest += 1000)
                : mode == 1 ? (track = track >= latest ? latest - 2000000 : track + 997)
                : mode == 2 ? std::uniform_int_distribution<int64_t>(earliest, latest)(rng)
                            : earliest - 1;
    TMidiMessageRec* m = Message(pool, t);
    auto t0 = Clock::now();
    queue.Insert(m);
    auto t1 = Clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    maxUs = std::max(maxUs, us);
    sumUs += us;
    holds.push_back(us);
    state.SetIterationTime(us * 1e-6);
    // Back to 10,000 (not timed).
    TMidiMessageRec *first = nullptr, *last = nullptr;
    if (queue.PopDue(queue.Tail()->Time, first, last)) pool.GiveBack(first, last);
  }
  // The maximum includes the odd preemption of the producer thread; the
  // 99.9th percentile shows the hold itself.
  auto p999 = holds.begin() + long(double(holds.size()) * 0.999);
  std::nth_element(holds.begin(), p999, holds.end());
  state.counters["max_hold_us"] = maxUs;
  state.counters["p999_hold_us"] = *p999;
  state.counters["mean_hold_us"] = sumUs / double(state.iterations());
}
BENCHMARK(BM_ProducerInsertHold)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Iterations(20000);

// 10^5 messages from two producers (player and main thread) through one
// queue to the audio consumer, records recycled through the pool.
void BM_TwoProducersThroughput(benchmark::State& state) {
  constexpr int kPerProducer = 50000;
  TMidiMessageReservoir pool;
  double maxInsertUs = 0;
  for (auto _ : state) {
    TMidiQueue queue;
    std::atomic<int> done{0};
    double producerMax[2] = {0, 0};
    auto produce = [&](int id) {
      for (int i = 0; i < kPerProducer; ++i) {
        TMidiMessageRec* m = Message(pool, int64_t(i) * 20 + id + 1);
        auto t0 = Clock::now();
        queue.Insert(m);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        producerMax[id] = std::max(producerMax[id], us);
      }
      done.fetch_add(1);
    };
    std::thread consumer([&] {
      int received = 0;
      int64_t horizon = 0;
      while (received < 2 * kPerProducer) {
        TMidiMessageRec *first = nullptr, *last = nullptr;
        if (queue.PopDue(horizon, first, last)) {
          for (TMidiMessageRec* m = first; m; m = m->Next) ++received;
          pool.GiveBack(first, last);
        }
        horizon += done.load() == 2 ? int64_t(1) << 40 : 2000;
      }
    });
    std::thread a(produce, 0), b(produce, 1);
    a.join();
    b.join();
    consumer.join();
    maxInsertUs = std::max({maxInsertUs, producerMax[0], producerMax[1]});
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPerProducer);
  state.counters["max_insert_us_contended"] = maxInsertUs;
  state.counters["pool_records"] = double(pool.RecordCount());
}
BENCHMARK(BM_TwoProducersThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// The thru test of one incoming message against 100 patterns.
// Argument: 0 a message no pattern matches (every entry tried), 1 one the
// last entry matches.
void BM_IsFilteredByThru100(benchmark::State& state) {
  TThruFilterSlot slot;
  std::vector<std::string> patterns;
  const char* hex = "0123456789ABCDEF";
  for (int i = 0; i < 100; ++i) {
    std::string p = i % 3 == 0   ? std::string("B") + hex[i % 16] + "07vv"
                    : i % 3 == 1 ? std::string("9x") + hex[i / 16] + hex[i % 16]
                                 : std::string("F0411042124") + hex[i % 16] + "v";
    patterns.push_back(p);
  }
  slot.SetThruFilterEntries(patterns);
  const uint8_t miss[] = {0x80, 0x3C, 0x40};
  const uint8_t hit[] = {0xB0, 0x07, 0x40};  // "B007vv" was added first, so it sits last
  const uint8_t* msg = state.range(0) ? hit : miss;
  for (auto _ : state) benchmark::DoNotOptimize(slot.IsFilteredByThru(msg, 3));
}
BENCHMARK(BM_IsFilteredByThru100)->Arg(0)->Arg(1);

}  // namespace
}  // namespace quor
