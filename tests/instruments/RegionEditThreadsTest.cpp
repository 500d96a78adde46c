// An editor changes a playing instrument while the audio thread starts and
// renders its notes: parameter values are written through the shared
// atomic views, regions are deleted and added while no note may walk the
// region list. ThreadSanitizer sees every access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SamplePlayerFixture.h"
#include "instruments/SharedRegionValues.h"

namespace quor {
namespace {

using test::Msg;

class RegionEditThreads : public test::PlayerTest {};

TEST_F(RegionEditThreads, NotesStartWhileValuesChangeAndRegionsComeAndGo) {
  TDLSClass* c = Load({test::SineWave(), test::SineWave(2400)},
                      {{0, 0, "Two", {{0, 0, 63, test::SineLoop()}, {1, 64, 127, test::SineLoop()}}}});
  Activate(c, 0);
  TMDLSInstrument* inst = c->Instruments.Items(0);
  TPlayingInstrument ch(false);
  SetSamplerAudioRunning(true);
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    const int n = SamplerSettings().BlockSize;
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    uint32_t key = 40;
    while (!done.load()) {
      SamplerBlockStart();
      ch.ShortMessage(Msg(0x80, key, 0));
      key = key < 90 ? key + 1 : 40;
      ch.ShortMessage(Msg(0x90, key, 100));
      ch.Render(l.data(), r.data(), n);
      blocks.fetch_add(1);
    }
    ch.StopAll();
  });
  while (blocks.load() < 20) std::this_thread::yield();
  // A slider moving over every region: attack, sustain, cutoff, pan and the
  // region values.
  for (int step = 0; step < 200; ++step) {
    for (TMDLSRegion* region : inst->Regions) {
      StoreShared(region->EG1[1], -100000000 + step * 1000);
      StoreShared(region->EG1[4], step * 1000);
      StoreShared(region->Filter[0], 400000000 + step);
      StoreShared(region->Pan, step * 100 - 10000);
      StoreShared(region->EnvelopeFlags[0], uint8_t{1});
      StoreShared(region->VelLow, step % 20);
      StoreShared(region->KeyGroup, step % 3);
      StoreShared(region->Attenuation, -step * 6553);
    }
    if (step == 100) {
      // The upper region goes; a new one on the first wave takes its keys.
      RemoveInstrumentRegion(*inst, inst->Regions.Items(1));
      auto added = std::make_unique<TMDLSRegion>();
      added->SetDefaults();
      added->Loops.clear();
      added->KeyLow = 64;
      added->TableIndex = 0;
      AddInstrumentRegion(*c, *inst, std::move(added));
    }
    std::this_thread::yield();
  }
  const int after = blocks.load();
  while (blocks.load() < after + 4) std::this_thread::yield();
  done.store(true);
  audio.join();
  SetSamplerAudioRunning(false);
  ASSERT_EQ(inst->Regions.Count(), 2);
  EXPECT_EQ(inst->Regions.Items(1)->KeyLow, 64);
  EXPECT_NE(FindRegionSampleData(*inst->Regions.Items(1))->Sample.load(), nullptr);
  while (PendingFreeCount() > 0) FreeFinishedSample();
  EXPECT_EQ(FreeVoiceCount(), kVoicePoolSize);
  EXPECT_EQ(inst->NoteStarts.load(), 0);
}

TEST_F(RegionEditThreads, ADeletedRegionsSampleOutlivesItsVoices) {
  // Without threads: the voice of a deleted region keeps sounding its
  // sample until it ends; the sample goes only then.
  TDLSClass* c = Load({test::SineWave(), test::SineWave(2400)},
                      {{0, 0, "Two", {{0, 0, 63, test::SineLoop()}, {1, 64, 127, test::SineLoop()}}}});
  Activate(c, 0);
  TMDLSInstrument* inst = c->Instruments.Items(0);
  TPlayingInstrument& ch = Channel();
  SetSamplerAudioRunning(true);
  test::Rendered out;
  Send(ch, {Msg(0x90, 70, 100)});
  RenderInto(ch, 2, out);
  RemoveInstrumentRegion(*inst, inst->Regions.Items(1));
  EXPECT_EQ(inst->Regions.Count(), 1);
  EXPECT_EQ(PendingFreeCount(), 1);  // still played
  RenderInto(ch, 2, out);
  ch.StopAll();
  SamplerBlockStart();
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), 0);
  SetSamplerAudioRunning(false);
  // A key the deleted region held no longer sounds.
  Send(ch, {Msg(0x90, 70, 100)});
  EXPECT_EQ(ch.Notes().size(), 1u);
  EXPECT_EQ(ch.Notes()[0]->VoiceCount, 0);
  ch.StopAll();
}

}  // namespace
}  // namespace quor
