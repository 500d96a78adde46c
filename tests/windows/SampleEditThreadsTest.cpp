// The sample editor commits new loop points while the audio thread starts
// and renders looped notes of the region: the new loops reach the player as
// a list of their own, and the old one goes only once no block can hold it.
// ThreadSanitizer sees every access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "instruments/SamplePlayerFixture.h"
#include "support/FakePrompts.h"
#include "windows/SampleEditCore.h"

namespace quor {
namespace {

using test::Msg;

class SampleEditThreads : public test::PlayerTest {};

TEST_F(SampleEditThreads, LoopPointsChangeWhileALoopedNotePlays) {
  test::TFakePrompts prompts;
  TDLSClass* c = Load({{6000}}, {{0, 0, "Pattern", {{0, 0, 127, {TDLSLoop{16, 0, 1000, 4000}}}}}});
  Activate(c, 0);
  TMDLSInstrument& inst = *c->Instruments.Items(0);
  TMDLSRegion& r = *inst.Regions.Items(0);
  TSampleEditCore core;
  ASSERT_TRUE(core.LoadRegion(r, inst, *c));
  core.ApplyField(kSeAttackGain, -600);
  TPlayingInstrument ch(false);
  SetSamplerAudioRunning(true);
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    const int n = SamplerSettings().BlockSize;
    std::vector<float> l(static_cast<size_t>(n)), rr(static_cast<size_t>(n));
    while (!done.load()) {
      SamplerBlockStart();
      // A new note every block: each takes the region's loops as it starts.
      ch.ShortMessage(Msg(0x80, 60, 0));
      ch.ShortMessage(Msg(0x90, 60, 100));
      ch.Render(l.data(), rr.data(), n);
      blocks.fetch_add(1);
    }
    ch.StopAll();
  });
  while (blocks.load() < 4) std::this_thread::yield();
  int32_t length = 0;
  for (int step = 0; step < 40; ++step) {
    length = 2000 + (step % 8) * 100;
    core.ApplyField(kSeLoopLength, length);
    // Some blocks start notes on every list.
    const int seen = blocks.load();
    while (blocks.load() < seen + 2) std::this_thread::yield();
  }
  done.store(true);
  audio.join();
  SetSamplerAudioRunning(false);
  const TRegionSampleData* data = FindRegionSampleData(r);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->Loops().size(), 1u);
  EXPECT_EQ(data->Loops()[0].LoopLength, static_cast<uint32_t>(length));
  EXPECT_EQ(data->LoopsOf(data->Sample.load()), &data->Loops());
  while (PendingFreeCount() > 0) FreeFinishedSample();
  EXPECT_EQ(FreeVoiceCount(), kVoicePoolSize);
  EXPECT_TRUE(prompts.Messages.empty());
}

}  // namespace
}  // namespace quor
