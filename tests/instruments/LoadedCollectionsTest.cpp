/*
 * Follows an instrument collection through its life: a file is written, loaded once by name, its
 * instruments are activated under keys, and their samples are prepared, shared, streamed and
 * freed. Tests reach a sample through a region. A wave holds its sample, whose use count lets
 * regions and instruments share it, while a play count above zero puts off its freeing. Loaded
 * collections, active instruments and samples waiting to be freed are global state, so a
 * collection pointer must not be used after an unload. Further tests send damaged, oversized and
 * real files down the same path.
 */
#include "instruments/LoadedCollections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "DLSImages.h"
#include "SamplerInstrumentsFixture.h"
#include "support/FakePrompts.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"

#include <iostream>

namespace quor {
namespace {

using test::InstrumentSpec;
using test::RegionSpec;
using test::WaveSpec;

// Turns seconds into time cents in 16.16 fixed point: 1200 cents to a doubling, times 65536, is
// 78643200. So 1 s gives 0, 2 s gives 78643200 and half a second gives -78643200. The argument
// must be above zero, since it goes through a logarithm.
int32_t Tc(double s) { return static_cast<int32_t>(std::lround(std::log2(s) * 78643200.0)); }

class LoadedCollectionsTest : public test::SamplerModuleTest {
 protected:
  // Writes the specs to a file in the test's folder and loads that file. LoadCollection answers a
  // name it already holds with the same object, so a test that needs two collections at once must
  // pass different names. A failed load is recorded but still returns null, which is why some
  // callers assert on the result.
  TDLSClass* Load(const std::vector<WaveSpec>& waves, const std::vector<InstrumentSpec>& instruments,
                  const std::string& name = "bank.dls") {
    std::filesystem::path file = test::WriteCollection(Dir, name, waves, instruments);
    TDLSClass* c = LoadCollection(file.string());
    EXPECT_NE(c, nullptr);
    return c;
  }
  // Both numbers are positions in the lists, not program or key numbers. Inside the tests this
  // member hides test::Region, so the chunk builder of that name has to be written with its
  // namespace.
  static TMDLSRegion* Region(TDLSClass* c, int instrument, int region) {
    return c->Instruments.Items(instrument)->Regions.Items(region);
  }
};

TEST_F(LoadedCollectionsTest, ProgramWords) {
  // The bank moves up eight bits and the program fills the low byte: bank 0x0102 with program 5
  // makes 0x010205.
  EXPECT_EQ(PackProgramWord(5, 0x0102), 0x010205u);
  // Bit 31 stays where it is. Shifted along with the rest of the bank it would fall out of the
  // 32-bit word.
  EXPECT_EQ(PackProgramWord(0, 0x80000000u), 0x80000000u);
  EXPECT_EQ(ProgramWithoutBank(0x80030205u), 0x80000005u);
  // The low byte survives whole: 0x85 keeps its bit 7 while the bank bytes 0x0302 are cleared.
  EXPECT_EQ(ProgramWithoutBank(0x00030285u), 0x85u & 0xFFu);
}

TEST_F(LoadedCollectionsTest, KeysActivationAgainAndBankFallback) {
  // Each instrument spec gives the bank, then the program, so the second instrument has program
  // word 0x100 and the third has word 7.
  TDLSClass* c = Load({{1000}}, {{0, 0, "Piano", {{0}}}, {0x0001, 0, "Piano B1", {{0}}}, {0, 7, "Clav", {{0}}}});
  ASSERT_TRUE(c);
  EXPECT_EQ(LoadCollection(c->FileName), c);  // loaded once
  uint32_t k1 = 0, k2 = 0, k3 = 0;
  // With false as the last argument the function picks the key itself, starting from the program
  // word, and writes it to k1.
  ASSERT_TRUE(ActivateInstrument(c, 0, k1, false));
  EXPECT_EQ(k1, 0u);
  // Bank 1 program 0 is its own instrument; its free key above word 0x100 is 0x100.
  ASSERT_TRUE(ActivateInstrument(c, 0x100, k2, false));
  EXPECT_EQ(k2, 0x100u);
  // A given key is used as it is; FreeInstrumentKey passes over used keys.
  k3 = 1;
  ASSERT_TRUE(ActivateInstrument(c, 7, k3, true));
  EXPECT_EQ(k3, 1u);
  // Keys 0 and 1 are taken, so the search from 0 ends at 2; from 0x100, also taken, it ends at
  // 0x101.
  EXPECT_EQ(FreeInstrumentKey(0), 2u);
  EXPECT_EQ(FreeInstrumentKey(0x100), 0x101u);

  // Activating again answers the first key and prepares nothing.
  TSoundSample* s = SampleOf(Region(c, 0, 0));
  ASSERT_TRUE(s);
  const int32_t uses = s->UseCount;
  // Starts at a value that is no key here, so the check below proves that the call wrote the first
  // key into it.
  uint32_t again = 99;
  ASSERT_TRUE(ActivateInstrument(c, 0, again, false));
  EXPECT_EQ(again, k1);
  EXPECT_EQ(s->UseCount, uses);
  // Still three entries after four successful activations, because the repeated one added none.
  EXPECT_EQ(ActiveSnapshot().Items.size(), 3u);

  // Bank 3 is missing: the bank-0 instrument with the same program answers.
  EXPECT_EQ(FindInstrumentIndex(*c, 0x030007), 2);
  // No bank holds a program 9, so the fallback to bank 0 finds nothing either.
  EXPECT_EQ(FindInstrumentIndex(*c, 0x030009), -1);
  uint32_t k4 = 42;
  EXPECT_FALSE(ActivateInstrument(c, 9, k4, false));
  // A failed activation leaves the caller's key as it was.
  EXPECT_EQ(k4, 42u);

  std::string name;
  EXPECT_TRUE(ActiveInstrumentName(k3, name));
  EXPECT_EQ(name, "Clav");
  uint32_t w;
  TGuid g;
  EXPECT_TRUE(ActiveInstrumentInfo(k2, w, g));
  EXPECT_EQ(w, 0x100u);
  EXPECT_EQ(g, c->DLID);
  EXPECT_FALSE(ActiveInstrumentName(77, name));
  EXPECT_TRUE(IsCollectionInUse(c->DLID));
  EXPECT_EQ(FindActiveInstrument(c->FileName, 7)->Name, "Clav");
  EXPECT_EQ(FindActiveInstrumentByKey(0x100)->Name, "Piano B1");
  std::vector<TMDLSInstrument*> copy;
  CopyActiveInstruments(copy);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_TRUE(IsActiveInstrument(copy[0]));
}

TEST_F(LoadedCollectionsTest, WhichSamplesStream) {
  // Wave 0 looped, wave 1 a 12,289-frame one-shot, wave 2 shared by a low and a high region.
  TDLSClass* c = Load({{20000}, {12289}, {20000}, {12288}},
                      {{0, 0, "A",
                        {{0, 0, 60, {{16, 0, 100, 1000}}},
                         {1, 0, 71},
                         {2, 0, 71},
                         {2, 72, 90},
                         {3, 0, 60}}}});
  uint32_t key = 0;
  ASSERT_TRUE(ActivateInstrument(c, 0, key, false));
  TSoundSample* looped = SampleOf(Region(c, 0, 0));
  TSoundSample* oneShot = SampleOf(Region(c, 0, 1));
  ASSERT_TRUE(looped && oneShot);
  EXPECT_FALSE(looped->Streamed);
  EXPECT_TRUE(oneShot->Streamed);
  EXPECT_FALSE(SampleOf(Region(c, 0, 4))->Streamed);  // 12,288 frames stay in memory
  // The wave of a region an octave up goes into memory for both its regions.
  TSoundSample* low = SampleOf(Region(c, 0, 2));
  TSoundSample* high = SampleOf(Region(c, 0, 3));
  EXPECT_EQ(low, high);
  EXPECT_FALSE(high->Streamed);
  // One use for each region that names the wave, although both belong to the same instrument.
  EXPECT_EQ(high->UseCount, 2);
  // The wave owns the sample; the regions' player data only point at it.
  EXPECT_EQ(c->Waves.Items(2)->Sample.get(), high);
  // In-memory samples hold their data; the streamed one its head.
  for (int i : {0, 999, 19999}) EXPECT_EQ(high->LevelData(0)[i], test::SampleFloat(i)) << i;
  // Frame 4107 is 4096 + 11, so the head kept in memory has to reach past the first 4,096 frames.
  EXPECT_EQ(oneShot->LevelData(0)[4107], test::SampleFloat(4107));
  EXPECT_EQ(TStreamingSample::FrameCount(*oneShot), 12289);
  // Three streamed samples' worth of buffers joined the pool (4 each).
  EXPECT_GE(StreamBufferTotal(), 4);
  // Activating this instrument, which has a streamed sample, leaves it with a file on disk, and
  // the file has to exist while the instrument is active.
  EXPECT_FALSE(c->Instruments.Items(0)->TempFile.empty());
  EXPECT_TRUE(std::filesystem::exists(c->Instruments.Items(0)->TempFile));
  // The top key is lowered in the player's data, not in the model.
  EXPECT_EQ(Region(c, 0, 3)->KeyHigh, 90);
  // The player's limit is the lower of the model's top key, 90, and what RegionTopKey allows. The
  // model itself must keep its 90, as checked above.
  EXPECT_EQ(Data(Region(c, 0, 3)).TopKey.load(), std::min(90, RegionTopKey(*Region(c, 0, 3))));
  EXPECT_EQ(RegionTopKey(*Region(c, 0, 0)), 95);
}

TEST_F(LoadedCollectionsTest, BaselinesAndEnvelopeFlags) {
  InstrumentSpec is{0, 0, "A", {{0}}};
  // These connections belong to the instrument, not to a region. The checks below find them both
  // in the instrument's baselines and in its region's envelope data.
  is.Articulations = {{CONN_SRC_NONE, Tc(1), 0, CONN_DST_EG1_ATTACKTIME, 0},
                      {CONN_SRC_NONE, Tc(2), 0, CONN_DST_EG1_DECAYTIME, 0},
                      {CONN_SRC_NONE, kSustainFull / 4, 0, CONN_DST_EG1_SUSTAINLEVEL, 0},
                      {CONN_SRC_NONE, Tc(40), 0, CONN_DST_EG1_RELEASETIME, 0},
                      {CONN_SRC_NONE, static_cast<int32_t>(HzToPitchUnits(2000)), 0, CONN_DST_FILTER_CUTOFF, 0},
                      {CONN_SRC_NONE, kMaxResonance / 2, 0, CONN_DST_FILTER_Q, 0},
                      {CONN_SRC_EG2, 100 * 65536, 0, CONN_DST_PITCH, 0}};
  InstrumentSpec plain{0, 1, "B", {{0}}};
  InstrumentSpec empty{0, 2, "C", {}};
  TDLSClass* c = Load({{1000}}, {is, plain, empty});
  uint32_t k = 0;
  ASSERT_TRUE(ActivateInstrument(c, 0, k, false));
  ASSERT_TRUE(ActivateInstrument(c, 1, k, false));
  ASSERT_TRUE(ActivateInstrument(c, 2, k, false));
  // Time cents are scaled from the whole span between -2^31 and kMaxTimeCents onto 0 to 1. The sum
  // is done in long double because it would not fit in 32 bits. An attack of 1 s is 0 time cents,
  // so its baseline is 2147483648 divided by this range.
  const long double range = kMaxTimeCents + 2147483648.0L;
  const auto& b = c->Instruments.Items(0)->Baselines;
  EXPECT_NEAR(static_cast<double>(b[0]), static_cast<double>((Tc(1) + 2147483648.0L) / range), 1e-12);
  EXPECT_NEAR(static_cast<double>(b[1]), static_cast<double>((Tc(2) + 2147483648.0L) / range), 1e-12);
  // The baselines run in the order attack, decay, sustain, release, cutoff and resonance; a
  // sustain of a quarter of the full level reads 0.25.
  EXPECT_NEAR(static_cast<double>(b[2]), 0.25, 1e-12);
  // A release of 40 s stands at the top of the range. The wider tolerance leaves room for a few
  // units of rounding in a range of more than 2^31.
  EXPECT_NEAR(static_cast<double>(b[3]), 1.0, 1e-9);
  // The cutoff is scaled between 200 Hz and 20 kHz in pitch units, not in hertz. On a logarithmic
  // scale 2,000 Hz is one decade up out of two, so the result is about 0.5.
  const double lo = HzToPitchUnits(200), hi = HzToPitchUnits(20000);
  EXPECT_NEAR(static_cast<double>(b[4]), (HzToPitchUnits(2000) - lo) / (hi - lo), 1e-12);
  EXPECT_NEAR(static_cast<double>(b[5]), 0.5, 1e-7);
  TMDLSRegion* r = Region(c, 0, 0);
  EXPECT_EQ(r->EG1[1], Tc(1));
  EXPECT_TRUE(r->EnvelopeFlags[0]);
  EXPECT_TRUE(r->EnvelopeFlags[1]);
  // The plain instrument has no connections, so neither flag is set. It shows that the flags above
  // come from the articulations and not from a default.
  EXPECT_FALSE(Region(c, 1, 0)->EnvelopeFlags[0]);
  EXPECT_FALSE(Region(c, 1, 0)->EnvelopeFlags[1]);
  // An instrument without regions can still be activated, and its baselines are all zero.
  for (long double v : c->Instruments.Items(2)->Baselines) EXPECT_EQ(v, 0.0L);
}

TEST_F(LoadedCollectionsTest, ReleasingUnusedInstruments) {
  // B uses wave 1 alone and shares wave 0 with A, so releasing B has to free one sample and keep
  // the other.
  TDLSClass* c = Load({{1000}, {1000}, {1000}},
                      {{0, 0, "A", {{0}}}, {0, 1, "B", {{1}, {0}}}, {0, 2, "C", {{2}}}});
  uint32_t k = 0;
  for (uint32_t p : {0u, 1u, 2u}) ASSERT_TRUE(ActivateInstrument(c, p, k, false));
  TMDLSInstrument* a = c->Instruments.Items(0);
  TMDLSInstrument* b = c->Instruments.Items(1);
  EXPECT_EQ(SampleOf(Region(c, 0, 0))->UseCount, 2);  // wave 0: A and B
  TLoadedSoundsList loaded;
  // Names C by its collection's id and program word 2, where the call below names A by pointer.
  // Either way of naming keeps an instrument active.
  loaded.AddUnique(c->DLID, nullptr, 2);  // keeps C
  ReleaseUnusedInstruments({a}, &loaded);
  EXPECT_TRUE(IsActiveInstrument(a));
  EXPECT_FALSE(IsActiveInstrument(b));
  EXPECT_TRUE(IsActiveInstrument(c->Instruments.Items(2)));
  EXPECT_EQ(c->Waves.Items(1)->Sample, nullptr);  // only B used it
  ASSERT_NE(c->Waves.Items(0)->Sample, nullptr);
  // B's use is gone and A's remains, so the count fell from 2 to 1 and the sample stayed.
  EXPECT_EQ(static_cast<TSoundSample*>(c->Waves.Items(0)->Sample.get())->UseCount, 1);
  // No voice plays wave 1's sample, so it is freed at once and does not wait in the pending list.
  EXPECT_EQ(PendingFreeCount(), 0);
  EXPECT_FALSE(IsCollectionInUse(TGuid{}));
}

TEST_F(LoadedCollectionsTest, PlayedSamplesWaitUntilNoVoicePlaysThem) {
  TDLSClass* c = Load({{1000}, {1000}}, {{0, 0, "A", {{0}}}, {0, 1, "B", {{1}}}});
  uint32_t k = 0;
  ASSERT_TRUE(ActivateInstrument(c, 0, k, false));
  ASSERT_TRUE(ActivateInstrument(c, 1, k, false));
  TSoundSample* sa = SampleOf(Region(c, 0, 0));
  TSoundSample* sb = SampleOf(Region(c, 1, 0));
  // Setting the play counts by hand stands in for voices, so no audio has to run.
  sa->PlayCount = 1;
  sb->PlayCount = 1;
  // With an empty keep list and no loaded list nothing is kept. Both instruments go, but their
  // samples are still played and move to the pending list.
  ReleaseUnusedInstruments({}, nullptr);
  EXPECT_EQ(PendingFreeCount(), 2);
  // Frees nothing as long as each pending sample has a play count above zero.
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), 2);
  sa->PlayCount = 0;
  sb->PlayCount = 0;
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), 1);  // one per call
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), 0);

  // Unloading while a voice plays: the played sample outlives the collection.
  ASSERT_TRUE(ActivateInstrument(c, 0, k, false));
  // The sample is fetched anew: sa and sb were freed above, and the new activation prepared
  // another one.
  TSoundSample* s = SampleOf(Region(c, 0, 0));
  s->PlayCount = 1;
  // From here c points at a freed collection; its id is read before the unload takes place. Only s
  // may still be used, because its play count holds it in the pending list.
  EXPECT_TRUE(UnloadCollectionByGuid(c->DLID));
  EXPECT_EQ(LoadedCollections().Count(), 0);
  EXPECT_TRUE(ActiveSnapshot().Items.empty());
  EXPECT_EQ(PendingFreeCount(), 1);
  EXPECT_EQ(s->LevelData(0)[10], test::SampleFloat(10));  // still there
  s->PlayCount = 0;
  // This call frees s, so it must not be touched afterwards.
  FreeFinishedSample();
  EXPECT_EQ(PendingFreeCount(), 0);
  EXPECT_FALSE(UnloadCollectionByGuid(TGuid{}));
}

TEST_F(LoadedCollectionsTest, FreeingWaitsForTheAudioThreadsNextBlock) {
  TDLSClass* c = Load({{1000}}, {{0, 0, "A", {{0}}}});
  uint32_t k = 0;
  ASSERT_TRUE(ActivateInstrument(c, 0, k, false));
  // While audio counts as running, an unload waits until the audio thread begins another block,
  // since the current block may still be using the samples.
  SetSamplerAudioRunning(true);
  std::atomic<bool> unloaded{false};
  // The unload blocks, so it needs a thread of its own; the test's thread plays the part of the
  // audio thread.
  std::thread main([&] {
    UnloadAllCollections();
    unloaded = true;
  });
  // Gives the other thread time to reach its wait, so that the epoch moves on after the wait
  // began.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(unloaded.load());  // no block began yet
  AdvanceRenderEpoch();
  main.join();
  EXPECT_TRUE(unloaded.load());
  // Without this, a later unload would wait for a block that nobody renders.
  SetSamplerAudioRunning(false);
  EXPECT_EQ(LoadedCollections().Count(), 0);
}

// Waves that would make the player read outside their data get no sample
// or lose their loop; the rest of the instrument still activates.
TEST_F(LoadedCollectionsTest, DamagedWavesActivateSafely) {
  // Has to exist before the activation, whose trace lines it collects.
  TTraceCapture capture;
  // After the frame count come channels, bits, format tag, rate and block align. The first and
  // last waves are sound; the three between them each have one bad format field.
  TDLSClass* c = Load({{2000}, {2000, 1, 16, 1, 48000, 0}, {2000, 1, 12}, {2000, 1, 16, 2}, {2000}},
                      {{0, 0, "A",
                        {{0, 0, 10, {{16, 0, 100, 0}}},      // zero-length loop
                         {0, 11, 20, {{16, 0, 1500, 600}}},  // loop past the end
                         {4, 21, 30, {{16, 0, 1000, 1000}}}, // loop ending at the last frame
                         {9, 31, 40},                        // index past the pool
                         {1, 41, 50},                        // block align 0
                         {2, 51, 60},                        // 12-bit
                         {3, 61, 70}}}});                    // not PCM
  uint32_t k = 0;
  ASSERT_TRUE(ActivateInstrument(c, 0, k, false));
  EXPECT_TRUE(Data(Region(c, 0, 0)).Loops().empty());
  // The loop would end at 1500 + 600 = 2100, past the wave's 2000 frames. The loop of the next
  // region ends at 1000 + 1000 = 2000, exactly the length, and is kept.
  EXPECT_TRUE(Data(Region(c, 0, 1)).Loops().empty());
  ASSERT_EQ(Data(Region(c, 0, 2)).Loops().size(), 1u);
  EXPECT_TRUE(capture.Contains("loop outside its sample dropped"));
  // The model keeps its loops as read.
  EXPECT_EQ(Region(c, 0, 0)->Loops.size(), 1u);
  // Four regions without a sample: one names wave 9 of a pool of five, the others name the three
  // bad waves. None of them makes the activation fail.
  for (int r = 3; r <= 6; ++r) EXPECT_EQ(SampleOf(Region(c, 0, r)), nullptr) << r;
  // A loop ending within the guard: the frames after it repeat its start.
  TSoundSample* s = SampleOf(Region(c, 0, 2));
  // The 2000 frames are followed by 12 more, copied from the loop start: frame 2000 repeats frame
  // 1000 and frame 2011 repeats frame 1011. A read that runs a little past the loop's end then
  // meets the right data.
  EXPECT_EQ(s->SampleLength(), 2012);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s->LevelData(0)[2000 + i], test::SampleFloat(1000 + i)) << i;
}

TEST_F(LoadedCollectionsTest, EveryWidthAndStereoInMemoryAndStreamed) {
  // Tag 1 is integer PCM and tag 3 is IEEE float, so 32 bits appear once with each.
  struct Case {
    uint16_t channels, bits, tag;
  } cases[] = {{1, 8, 1}, {1, 16, 1}, {1, 24, 1}, {1, 32, 1}, {1, 32, 3},
               {2, 8, 1}, {2, 16, 1}, {2, 24, 1}, {2, 32, 1}, {2, 32, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.channels << " x " << k.bits << " tag " << k.tag);
    WaveSpec w{20000, k.channels, k.bits, k.tag};
    // The channel count, width and tag go into the file name, because a name already loaded would
    // answer with the earlier collection.
    TDLSClass* c = Load({w}, {{0, 0, "A", {{0, 0, 60}, {0, 61, 62, {{16, 0, 10, 19000}}}}}},
                        "w" + std::to_string(k.channels) + "_" + std::to_string(k.bits) + "_" + std::to_string(k.tag) + ".dls");
    uint32_t key = 0;
    // Streamed first (one-shot region), then the looped region loads the wave into memory.
    TDLSClass* streamed = Load({w}, {{0, 0, "S", {{0, 0, 60}}}}, "s" + std::to_string(k.channels) + "_" +
                                                                     std::to_string(k.bits) + "_" + std::to_string(k.tag) + ".dls");
    ASSERT_TRUE(ActivateInstrument(streamed, 0, key, false));
    TSoundSample* st = SampleOf(Region(streamed, 0, 0));
    ASSERT_TRUE(st && st->Streamed);
    for (int ch = 0; ch < k.channels; ++ch) {
      const float* d = ch ? st->RightData() : st->LevelData(0);
      // SampleFloat is not told the width, so one expected value serves 8-bit to 32-bit data, and
      // the comparison is exact.
      for (int i : {0, 1, 4107}) EXPECT_EQ(d[i], test::SampleFloat(i, ch)) << i;
    }
    ASSERT_TRUE(ActivateInstrument(c, 0, key, false));
    // Region 1 is the looped one. It shares its wave with the one-shot region 0, and the loop
    // alone is enough to bring the wave into memory.
    TSoundSample* m = SampleOf(Region(c, 0, 1));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Streamed);
    EXPECT_EQ(m->Right != nullptr, k.channels == 2);
    for (int ch = 0; ch < k.channels; ++ch) {
      const float* d = ch ? m->RightData() : m->LevelData(0);
      for (int i : {0, 1, 12345, 19999}) EXPECT_EQ(d[i], test::SampleFloat(i, ch)) << i;
    }
    UnloadAllCollections();
  }
}

TEST_F(LoadedCollectionsTest, DataCutShortIsSilence) {
  // The model's wave claims more data than its source file holds.
  auto c = test::MakeModel(Dir, {{1000}, {20000}}, {{0, 0, "A", {{0, 0, 60, {{16, 0, 0, 500}}}, {1, 61, 62}}}});
  // 4,000 bytes are 2,000 frames of 16-bit mono, so the wave claims 3,000 frames and the sample
  // below gets that length. The 8,000 bytes added to the second wave make its claim 24,000 frames.
  c->Waves.Items(0)->DataSize += 4000;
  c->Waves.Items(1)->DataSize += 8000;  // wave 1 is the last in the file
  int32_t streamed = 0;
  // The model comes straight from MakeModel and not from LoadCollection, so its instrument is
  // prepared directly. The last argument counts the streamed samples, here the second wave alone.
  PrepareInstrument(*c->Instruments.Items(0), *c, true, streamed);
  TSoundSample* m = SampleOf(c->Instruments.Items(0)->Regions.Items(0));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->SampleLength(), 3000);
  EXPECT_EQ(m->LevelData(0)[999], test::SampleFloat(999));
  TSoundSample* s = SampleOf(c->Instruments.Items(0)->Regions.Items(1));
  ASSERT_TRUE(s && s->Streamed);
  EXPECT_EQ(streamed, 1);
  // The test calls ProcessRequests itself, so the block is complete when that call returns.
  TFileStreamingThread thread(false);
  AddStreamBuffers(2, nullptr);
  TStreamBuffer *a, *b;
  ASSERT_TRUE(TakeStreamBuffers(a, b, false));
  // Frame 19000 lands at index 12 of the buffer. The last real frame, 19999, is therefore at 12 +
  // 999, and silence begins one frame later.
  thread.RequestBlock(static_cast<TStreamingSample*>(s), 19000, a, false);
  thread.ProcessRequests();
  EXPECT_EQ(a->LevelData(0)[12 + 999], test::SampleFloat(19999));
  EXPECT_EQ(a->LevelData(0)[12 + 1000], 0.0f);
  EXPECT_EQ(a->SampleLength(), 4096);  // 1000 frames of data and 3096 of silence
  ReturnStreamBuffers(a, b);
  // The model's own waves go with it, but not while a region still names them.
  for (TMDLSRegion* r : c->Instruments.Items(0)->Regions) RegionSampleData(*r).Sample.store(nullptr);
}

// A damaged collection loads what is sound and says once what it passed
// over; one that cannot be used says why, once however often it is asked for.
TEST_F(LoadedCollectionsTest, DamagedCollectionsSayWhatTheyLost) {
  using namespace test;
  test::TFakePrompts prompts;
  TBytes image = Riff("DLS ", {List("lins", {Instrument(0, 1, "One", {test::Region("rgn2", 0)}),
                                            Instrument(0, 2, "Two", {test::Region("rgn2", 0)})}),
                               List("wvpl", {Wave("W", Ramp(64))})});
  const std::string rgnh = "rgnh";
  // The inner search finds the first region's header; adding 1 starts the outer search behind it,
  // so the result is the header in the second instrument.
  const auto second = std::search(std::search(image.begin(), image.end(), rgnh.begin(), rgnh.end()) + 1, image.end(),
                                  rgnh.begin(), rgnh.end());
  // The four bytes after the chunk's name are its size. 0xFFFF claims far more than the file
  // holds.
  StoreU32Le(&*second + 4, 0xFFFF);
  test::WriteBytes(Dir / "damaged.dls", image);
  TDLSClass* c = LoadCollection((Dir / "damaged.dls").string());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Instruments.Count(), 2);
  // The instrument itself stays and only its damaged region is dropped. The message counts from
  // one, so index 1 appears as instrument 2.
  EXPECT_EQ(c->Instruments.Items(1)->Regions.Count(), 0);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  // Finding the text at position 0 makes this a test of how the message begins; what follows may
  // vary.
  EXPECT_EQ(prompts.Messages[0].Text.rfind("Some parts of \"damaged.dls\" are damaged and were skipped:\n"
                                           "instrument 2, region 1: its chunk \"rgnh\"", 0), 0u)
      << prompts.Messages[0].Text;

  // Sixty bytes end inside the list of instruments, before the wave pool starts.
  test::WriteBytes(Dir / "nopool.dls", TBytes(image.begin(), image.begin() + 60));
  EXPECT_EQ(LoadCollection((Dir / "nopool.dls").string()), nullptr);
  EXPECT_EQ(LoadCollection((Dir / "nopool.dls").string()), nullptr);
  // One message from the damaged file and one from this file, although it was asked for twice.
  ASSERT_EQ(prompts.Messages.size(), 2u);
  EXPECT_EQ(prompts.Messages[1].Text.rfind("Cannot load the instrument collection \"nopool.dls\": its wave pool "
                                           "cannot be read", 0), 0u)
      << prompts.Messages[1].Text;
}

TEST_F(LoadedCollectionsTest, LoadWaveSampleReadsAWavFile) {
  // A 16-bit stereo WAV file written by hand.
  WaveSpec w{300, 2, 16, 1, 44100};
  std::vector<uint8_t> data = test::WaveBytes(w);
  std::vector<uint8_t> file;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { file.push_back(static_cast<uint8_t>(v)); file.push_back(static_cast<uint8_t>(v >> 8)); };
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  // A RIFF size leaves out its own eight bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data header make 36, plus the data.
  u32(static_cast<uint32_t>(36 + data.size()));
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  u32(static_cast<uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  test::WriteBytes(Dir / "x.wav", file);
  std::unique_ptr<TSoundSample> s = LoadWaveSample(Dir / "x.wav");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->SampleRate, 44100);
  EXPECT_EQ(s->SampleLength(), 300);
  EXPECT_EQ(s->LevelData(0)[299], test::SampleFloat(299));
  EXPECT_EQ(s->RightData()[5], test::SampleFloat(5, 1));
  EXPECT_EQ(s->LevelCount(), 3);
  // A sparse 8-bit file of 100 MB: its floats and levels would need more
  // than a load may take, so it is refused before anything is allocated.
  data.assign(44, 0);
  // Reuses the 44-byte header of the sound file, so only the fields that differ have to be patched
  // below.
  std::copy(file.begin(), file.begin() + 44, data.begin());
  const uint32_t huge = 100u << 20;
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i)); };
  put32(4, 36 + huge);
  put32(28, 44100);
  data[22] = 1;  // mono
  data[32] = 1;  // block align
  data[34] = 8;  // bits
  put32(40, huge);
  test::WriteBytes(Dir / "huge.wav", data);
  // Only the header is written; the resize extends the file to its claimed length, so header and
  // file size agree.
  std::filesystem::resize_file(Dir / "huge.wav", 44 + huge);
  try {
    LoadWaveSample(Dir / "huge.wav");
    // Reached only when no exception came, which has to count as a failure.
    ADD_FAILURE();
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "The wave file \"huge.wav\" is too large to load: it needs 1300 MB of memory, more than "
                           "the 1024 MB a load may take.");
  }
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST_F(LoadedCollectionsTest, EveryInstrumentOfTheGMCollection) {
  const std::filesystem::path gm = GetProgramDir() / "gm.dls";
  ASSERT_TRUE(std::filesystem::exists(gm)) << gm;
  TDLSClass* c = LoadCollection(gm.string());
  ASSERT_TRUE(c);
  int streamed = 0, memory = 0;
  std::vector<uint32_t> keys;
  for (TMDLSInstrument* inst : c->Instruments) {
    uint32_t key = 0;
    ASSERT_TRUE(ActivateInstrument(c, inst->ProgramWord(), key, false)) << inst->Name;
    // Each key equals its program word only if no earlier instrument took that word.
    EXPECT_EQ(key, inst->ProgramWord()) << inst->Name;  // no two share a word
    keys.push_back(key);
    for (TMDLSRegion* r : inst->Regions) {
      const TRegionSampleData& d = Data(r);
      TSoundSample* s = d.Sample.load();
      ASSERT_TRUE(s) << inst->Name;
      if (s->Streamed) {
        ++streamed;
        // A streamed sample never comes with a loop, and it is always longer than
        // kStreamMinFrames.
        EXPECT_TRUE(d.Loops().empty());
        EXPECT_GT(TStreamingSample::FrameCount(*s), kStreamMinFrames);
      } else {
        ++memory;
        // The player's top key may be lower than both limits but never above either of them.
        EXPECT_LE(d.TopKey.load(), std::min<int32_t>(r->KeyHigh, RegionTopKey(*r)));
      }
      if (!d.Loops().empty()) EXPECT_FALSE(s->Streamed);
    }
  }
  EXPECT_EQ(keys.size(), 136u);
  EXPECT_GT(memory, 0);
  std::cout << "gm.dls: " << memory << " regions in memory, " << streamed << " streamed\n";
  // Bank 3 of program 0 is not there: the piano answers with its key.
  uint32_t key = 77;
  // Word 0x030000 falls back to bank 0, program 0, which is already active, so its key 0 replaces
  // the 77.
  ASSERT_TRUE(ActivateInstrument(c, 0x030000, key, false));
  EXPECT_EQ(key, 0u);
  // Copied because the unload below frees the collection that holds it.
  const TGuid guid = c->DLID;
  EXPECT_TRUE(IsCollectionInUse(guid));
  UnloadAllCollections();
  EXPECT_EQ(PendingFreeCount(), 0);
  EXPECT_FALSE(IsCollectionInUse(guid));
}

TEST_F(LoadedCollectionsTest, TheDefaultCollectionReadAheadIsTheOneLoaded) {
  // The path of the default collection is saved in the registry, so the registry has to exist
  // first.
  CreateQuorRegistry();
  QuorRegistry().SaveDefaultGMCollectionPath((GetProgramDir() / "gm.dls").string());
  TDLSClass* direct = LoadCollection("");
  ASSERT_TRUE(direct);
  // File name, count and id are copied out because UnloadAllCollections frees the collection; the
  // one read ahead is compared with them later.
  const std::string file = direct->FileName;
  const int32_t instruments = direct->Instruments.Count();
  const TGuid id = direct->DLID;
  ReadDefaultCollectionAhead();  // loaded already: nothing to read
  EXPECT_EQ(LoadCollection(""), direct);
  UnloadAllCollections();

  ReadDefaultCollectionAhead();
  // Takes over the collection that was read ahead. It has to match the one loaded directly in
  // file, instrument count and id.
  TDLSClass* ahead = LoadCollection("");
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->FileName, file);
  EXPECT_EQ(ahead->Instruments.Count(), instruments);
  EXPECT_EQ(ahead->DLID.Bytes, id.Bytes);
  EXPECT_EQ(LoadCollection(""), ahead) << "taken once, then the loaded one";
  uint32_t key = 0;
  EXPECT_TRUE(ActivateInstrument(ahead, ahead->Instruments.Items(0)->ProgramWord(), key, false));
  UnloadAllCollections();
  // One never asked for goes with the module.
  ReadDefaultCollectionAhead();
  FreeQuorRegistry();
}

}  // namespace
}  // namespace quor
