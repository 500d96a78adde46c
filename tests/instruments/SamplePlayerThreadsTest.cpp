// The main thread unloads the collection a channel plays while the audio
// thread goes on rendering it: the channel drops the instrument one block
// later and nothing it still sounds is freed under it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SamplePlayerFixture.h"

namespace quor {
namespace {

using test::Msg;

class SamplePlayerThreads : public test::PlayerTest {};

TEST_F(SamplePlayerThreads, UnloadingWhileTheAudioThreadPlays) {
  TDLSClass* c = Load({test::SineWave(), {30000}},
                      {{0, 0, "Sine", {{0, 0, 127, test::SineLoop()}}}, {0, 1, "Streamed", {{1, 0, 60}}}});
  Activate(c, 0);
  Activate(c, 1);
  AddStreamBuffers(32, nullptr);
  TPlayingInstrument sine(false), streamed(false);
  streamed.ShortMessage(Msg(0xC0, 1));
  SetSamplerAudioRunning(true);
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> l(256), r(256);
    uint32_t key = 40;
    while (!done.load()) {
      SamplerBlockStart();
      if (blocks.load() % 8 == 0) {
        for (TPlayingInstrument* ch : {&sine, &streamed}) {
          ch->ShortMessage(Msg(0x80, key, 0));
          ch->ShortMessage(Msg(0x90, key + 1, 100));
        }
        key = key < 58 ? key + 1 : 40;
      }
      sine.Render(l.data(), r.data(), 256);
      streamed.Render(l.data(), r.data(), 256);
      blocks.fetch_add(1);
      std::this_thread::yield();
    }
    sine.StopAll();
    streamed.StopAll();
  });
  while (blocks.load() < 50) std::this_thread::yield();
  UnloadCollection(c);
  const int after = blocks.load();
  while (blocks.load() < after + 4) std::this_thread::yield();
  EXPECT_EQ(sine.CurrentInstrument(), nullptr);
  EXPECT_EQ(streamed.CurrentInstrument(), nullptr);
  done.store(true);
  audio.join();
  SetSamplerAudioRunning(false);
  while (PendingFreeCount() > 0) FreeFinishedSample();
  EXPECT_EQ(FreeVoiceCount(), kVoicePoolSize);
}

}  // namespace
}  // namespace quor
