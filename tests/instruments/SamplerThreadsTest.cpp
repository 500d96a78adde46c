// The streaming thread, a thread that plays like the audio thread (requests
// blocks, checks them, recycles its buffers), a thread that takes buffers
// for auditions, and the main thread changing the active list, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SamplerInstrumentsFixture.h"
#include "instruments/SamplePlayer.h"

namespace quor {
namespace {

class SamplerThreads : public test::SamplerModuleTest {};

TEST_F(SamplerThreads, StreamingWhileTheActiveListChanges) {
  // A: a streamed one-shot that stays active; B: activated and dropped again and again.
  auto file = test::WriteCollection(Dir, "bank.dls", {{40000}, {30000}},
                                    {{0, 0, "A", {{0, 0, 60}}}, {0, 1, "B", {{1, 0, 60}}}});
  TDLSClass* c = LoadCollection(file.string());
  ASSERT_TRUE(c);
  uint32_t key = 0;
  ASSERT_TRUE(ActivateInstrument(c, 0, key, false));
  TMDLSInstrument* a = c->Instruments.Items(0);
  AddStreamBuffers(16, nullptr);
  SetSamplerAudioRunning(true);

  std::atomic<bool> done{false};
  std::atomic<int> blocks{0}, bad{0};
  std::thread audio([&] {
    TFileStreamingThread& st = StreamingThread();
    while (!done.load()) {
      AdvanceRenderEpoch();
      for (TMDLSInstrument* inst : ActiveSnapshot().Items) {
        const TRegionSampleData* d = FindRegionSampleData(*inst->Regions.Items(0));
        TSoundSample* s = d ? d->Sample.load() : nullptr;
        if (!s || !s->Streamed) continue;
        s->PlayCount.fetch_add(1);
        TStreamBuffer *x, *y;
        if (TakeStreamBuffers(x, y, false)) {
          auto* ss = static_cast<TStreamingSample*>(s);
          st.RequestBlock(ss, 4108, x, false);
          st.RequestBlock(ss, 8204, y, false);
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!(x->IsFilled() && y->IsFilled()) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
          if (x->IsFilled() && y->IsFilled() && x->LevelData(0)[12] == test::SampleFloat(4108) &&
              y->LevelData(0)[4107] == test::SampleFloat(8204 + 4095))
            blocks.fetch_add(1);
          else
            bad.fetch_add(1);
          st.RequestRecycle(x, y);
        }
        s->PlayCount.fetch_sub(1);
      }
      st.RetryRecycles();
    }
  });
  std::thread audition([&] {
    while (!done.load()) {
      TStreamBuffer *x, *y;
      if (TakeStreamBuffers(x, y, true)) {
        ClearStreamBuffer(*x, true);
        ReturnStreamBuffers(x, y);  // never requested: straight back
      }
      std::this_thread::yield();
    }
  });

  for (int i = 0; i < 40; ++i) {
    uint32_t k = 0;
    ASSERT_TRUE(ActivateInstrument(c, 1, k, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ReleaseUnusedInstruments({a}, nullptr);
    FreeFinishedSample();
  }
  done = true;
  audio.join();
  audition.join();
  SetSamplerAudioRunning(false);
  while (PendingFreeCount() > 0) FreeFinishedSample();
  EXPECT_GT(blocks.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  // Every buffer is back once the ring has been served.
  StreamingThread().WaitServed(StreamingThread().PushedCount());
  EXPECT_EQ(FreeStreamBufferCount(), StreamBufferTotal());
}

// The audio thread starts its blocks while the main thread starts and
// ends the sampler module: it sees the module's state through ordered
// flags and never starts the module itself.
TEST_F(SamplerThreads, BlocksStartWhileTheModuleStartsAndEnds) {
  EndSamplerModule();
  SetSamplerAudioRunning(true);
  std::atomic<bool> done{false};
  std::atomic<int64_t> blocks{0};
  std::thread audio([&] {
    while (!done.load()) {
      SamplerBlockStart();
      blocks.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) {
    StartSamplerModule();
    EXPECT_TRUE(SamplerModuleStarted());
    const int64_t seen = blocks.load();
    while (blocks.load() < seen + 2) std::this_thread::yield();
    EndSamplerModule();
    EXPECT_FALSE(SamplerModuleStarted());
  }
  done = true;
  audio.join();
  SetSamplerAudioRunning(false);
  StartSamplerModule();
}

}  // namespace
}  // namespace quor
