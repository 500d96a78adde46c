// The metronome's clicks and the audition of recorded regions from their
// WAV files, chained so that following regions play without a gap.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "SamplePlayerFixture.h"
#include "base/Folders.h"
#include "instruments/SamplerAudition.h"
#include "platform/EQuor.h"
#include "support/Fifo.h"

namespace quor {
namespace {

// A mono 16-bit 48 kHz WAV file of the fixture's frame pattern; its data at byte 44.
std::filesystem::path WriteWave(const std::filesystem::path& file, int32_t frames) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF"); u32(36 + 2 * static_cast<uint32_t>(frames)); tag("WAVE");
  tag("fmt "); u32(16); u16(1); u16(1); u32(48000); u32(96000); u16(2); u16(16);
  tag("data"); u32(2 * static_cast<uint32_t>(frames));
  for (int32_t i = 0; i < frames; ++i) u16(static_cast<uint16_t>(test::SampleValue(i)));
  test::WriteBytes(file, b);
  return file;
}

const TDLSWaveFormat kMono16{1, 1, 48000, 96000, 2, 16};
constexpr int64_t kData = 44;

class SamplerAudition : public test::PlayerTest {
 protected:
  void TearDown() override {
    Auditioner.reset();
    test::PlayerTest::TearDown();
  }
  // Region id at frames [first, first + frames) of the file.
  void AddRegion(int32_t id, const std::filesystem::path& file, int32_t first, int32_t frames) {
    ASSERT_GE(AddRecRegStream(id, file.string(), kMono16, kData + 2 * int64_t{first}, frames), 0);
  }
  // Prepares and hands over a start as the graph would, at the block start.
  bool Start(int32_t id, int32_t next = 0, int32_t startFrame = 0) {
    TAuditionRecord& r = Records.emplace_back();
    r.RegionId = id;
    r.NextRegionId = next;
    r.StartFrame = startFrame;
    if (!TWaveAuditioner::PrepareRegion(&r)) return false;
    Auditioner->HandleEvent({kAuditionStart, 0, &r}, 0);
    return true;
  }
  void Served() { StreamingThread().WaitServed(StreamingThread().PushedCount()); }
  test::Rendered Play(int blocks) {
    test::Rendered out;
    for (int b = 0; b < blocks; ++b) {
      RenderInto(*Auditioner, 1, out);
      Served();
    }
    return out;
  }

  std::unique_ptr<TWaveAuditioner> Auditioner = std::make_unique<TWaveAuditioner>();
  std::deque<TAuditionRecord> Records;
};

TEST_F(SamplerAudition, ClicksOfBothKinds) {
  TInternMetro metro;  // the build's click files in the program folder
  int crossings[2];
  for (int kind : {1, 2}) {
    metro.Click(kind, 127);
    test::Rendered out = RenderBlocks(metro, 8);
    EXPECT_GT(Rms(out.L, 0, 480), 0.05) << kind;
    int n = 0;
    for (size_t i = 1; i < 1440; ++i) n += (out.L[i - 1] < 0) != (out.L[i] < 0);
    crossings[kind - 1] = n;
    EXPECT_TRUE(metro.Notes().empty()) << "the click ends with its sample";
  }
  EXPECT_GT(crossings[0], crossings[1] + 10);  // the down-beat is higher
}

TEST_F(SamplerAudition, AMissingClickFileRaisesItsStreamError) {
  try {
    TInternMetro metro(Dir / "no clicks here");
    FAIL() << "no error";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Error 25: Cannot open file stream.");
  }
}

// A take moved away, or replaced by a FIFO, gets no stream and no error:
// its region stays silent (a start finds nothing to play), and the sync of
// the song's regions goes on to the next one without waiting on the FIFO.
TEST_F(SamplerAudition, ATakeThatCannotBeOpenedLeavesItsRegionSilent) {
  const auto good = WriteWave(Dir / "good.wav", 20000);
  const auto fifo = Dir / "fifo.wav";
  ASSERT_TRUE(test::MakeFifo(fifo));
  const std::vector<std::filesystem::path> files{Dir / "gone.wav", fifo, good};
  EXPECT_TRUE(test::ReturnsBesideAFifo(fifo, [&] {
    SyncRecRegStreams(true, true, [&](int32_t i, std::string& name, int32_t& id, TDLSWaveFormat& format,
                                      int32_t& frames, int64_t& offset) {
      if (i >= static_cast<int32_t>(files.size())) return false;
      name = files[static_cast<size_t>(i)].string();
      id = i + 1;
      format = kMono16;
      frames = 20000;
      offset = kData;
      return true;
    });
  }));
  EXPECT_EQ(RecRegStreams().Count(), 1);
  EnsureAuditionBuffers(1);
  EXPECT_FALSE(Start(1));
  EXPECT_FALSE(Start(2));
  EXPECT_TRUE(Start(3));
}

TEST_F(SamplerAudition, NewIdsCountUpFromTheTop) {
  const auto file = WriteWave(Dir / "a.wav", 20000);
  EXPECT_EQ(NewRecRegStream(file.string(), kData, 20000, kMono16), 2147483547);
  EXPECT_EQ(NewRecRegStream(file.string(), kData, 20000, kMono16), 2147483548);
  EXPECT_EQ(RecWavesList().Count(), 1);  // one open file for both
}

TEST_F(SamplerAudition, SyncRemovesStreamsAndClosesOnlyUnusedFiles) {
  const auto a = WriteWave(Dir / "a.wav", 20000), b = WriteWave(Dir / "b.wav", 20000);
  AddRegion(1, a, 0, 10000);
  AddRegion(2, a, 10000, 10000);
  AddRegion(3, b, 0, 20000);
  ASSERT_EQ(RecWavesList().Count(), 2);
  // The song now holds region 1 only.
  SyncRecRegStreams(true, true, [&](int32_t i, std::string& name, int32_t& id, TDLSWaveFormat& format,
                                     int32_t& frames, int64_t& offset) {
    if (i > 0) return false;
    name = a.string();
    id = 1;
    format = kMono16;
    frames = 10000;
    offset = kData;
    return true;
  });
  ASSERT_EQ(RecRegStreams().Count(), 1);
  EXPECT_EQ(RecRegStreams().Items(0)->Key, 1);
  ASSERT_EQ(RecWavesList().Count(), 1);
  EXPECT_EQ(RecWavesList().Name(0), a.string());
  ClearRecRegStreams();
  EXPECT_EQ(RecRegStreams().Count(), 0);
  EXPECT_EQ(RecWavesList().Count(), 0);
}

TEST_F(SamplerAudition, PreparedRecordsTakeBuffersAndADiscardedOneGivesThemBack) {
  const auto a = WriteWave(Dir / "a.wav", 20000);
  AddRegion(1, a, 0, 20000);
  EnsureAuditionBuffers(1);
  EXPECT_EQ(AuditionBuffers().size(), 12u);
  EnsureAuditionBuffers(1);  // it only grows
  EXPECT_EQ(AuditionBuffers().size(), 12u);
  const int32_t free = FreeStreamBufferCount();

  TAuditionRecord none;
  none.RegionId = 7;
  EXPECT_FALSE(TWaveAuditioner::PrepareRegion(&none));
  EXPECT_FALSE(TWaveAuditioner::PrepareRegion(nullptr));
  EXPECT_EQ(FreeStreamBufferCount(), free);

  TAuditionRecord r;
  r.RegionId = 1;
  r.NextRegionId = 9;  // no stream: not chained
  r.StartFrame = 5000;
  ASSERT_TRUE(TWaveAuditioner::PrepareRegion(&r));
  EXPECT_EQ(FreeStreamBufferCount(), free - 2);
  EXPECT_EQ(r.NextSample, nullptr);
  EXPECT_TRUE(r.FirstBuffer->IsFilled());  // cleared as a silent head
  EXPECT_EQ(r.FirstBuffer->LevelData(0)[0], 0.0f);
  ReleaseAuditionRecord(r);
  EXPECT_EQ(FreeStreamBufferCount(), free);
}

TEST_F(SamplerAudition, AStartAtFrame0SoundsAtOnceALaterOneFadesInAfterABlock) {
  const auto a = WriteWave(Dir / "a.wav", 40000);
  AddRegion(1, a, 0, 40000);
  EnsureAuditionBuffers(1);
  ASSERT_TRUE(Start(1));
  test::Rendered atOnce = Play(4);
  EXPECT_GT(Rms(atOnce.L, 0, 256), 0.05);
  Auditioner->StopAll();

  ASSERT_TRUE(Start(1, 0, 8000));
  test::Rendered later = Play(80);
  EXPECT_EQ(Rms(later.L, 0, 4096), 0.0);  // the silent first block
  // Envelope B: 0.144 s of delay, then a 19 ms attack to the region's frames.
  EXPECT_EQ(Rms(later.L, 4096, 6656 - 4096), 0.0);
  const size_t full = 6912 + 960 + 256;
  for (size_t i = full; i < full + 64; ++i)
    EXPECT_NEAR(later.L[i], test::SampleFloat(8000 + static_cast<int64_t>(i)) * Auditioner->ChannelGain * 0.5,
                0.01)
        << i;
}

TEST_F(SamplerAudition, QueuedRegionsExtendTheChainUpToThree) {
  const auto a = WriteWave(Dir / "a.wav", 50000);
  for (int32_t id = 1; id <= 5; ++id) AddRegion(id, a, 10000 * (id - 1), 10000);
  EnsureAuditionBuffers(1);
  const int32_t free = FreeStreamBufferCount();
  ASSERT_TRUE(Start(1, 2));
  for (int32_t id = 2; id <= 4; ++id) ASSERT_TRUE(Start(id, id + 1));
  ASSERT_EQ(Auditioner->Notes().size(), 1u);  // no second voice
  const TLayerVoice* v = Auditioner->Notes()[0]->Voices[0];
  ASSERT_EQ(v->ChainCount, 3);  // the fourth pending region is not chained
  EXPECT_EQ(v->Chain[0].RegionId, 2);
  EXPECT_EQ(v->Chain[1].RegionId, 3);
  EXPECT_EQ(v->Chain[2].RegionId, 4);
  Served();
  StreamingThread().RetryRecycles();
  Served();
  EXPECT_EQ(FreeStreamBufferCount(), free - 2);  // the extra starts' buffers are back

  // A stop releases the region being heard.
  Auditioner->HandleEvent({kAuditionStop, 0, &Records.front()}, 0);
  EXPECT_TRUE(Auditioner->Notes()[0]->Released);
  Play(2);
  EXPECT_TRUE(Auditioner->Notes().empty());
}

TEST_F(SamplerAudition, ThreeChainedRegionsPlayWithoutAGap) {
  constexpr int32_t kPart = 10000;
  const auto a = WriteWave(Dir / "a.wav", 3 * kPart);
  for (int32_t id = 1; id <= 3; ++id) AddRegion(id, a, kPart * (id - 1), kPart);
  AddRegion(9, a, 0, 3 * kPart);  // the same frames as one region
  EnsureAuditionBuffers(1);
  ASSERT_TRUE(Start(9));
  test::Rendered whole = Play(130);
  EXPECT_TRUE(Auditioner->Notes().empty());
  ASSERT_TRUE(Start(1, 2));
  ASSERT_TRUE(Start(2, 3));
  test::Rendered chained = Play(60);  // inside region 2
  for (int32_t id : {1, 2, 3, 9}) EXPECT_EQ(RecRegStreams().FindItem(id)->Sample->PlayCount.load(), id == 2) << id;
  for (int b = 0; b < 70; ++b) {
    RenderInto(*Auditioner, 1, chained);
    Served();
  }
  EXPECT_TRUE(Auditioner->Notes().empty());
  for (int32_t id : {1, 2, 3}) EXPECT_EQ(RecRegStreams().FindItem(id)->Sample->PlayCount.load(), 0) << id;
  const size_t compared = 3 * kPart - static_cast<size_t>(SamplerSettings().FadeLength) - 256;
  float worst = 0;
  size_t at = 0;
  for (size_t i = 0; i < compared; ++i)
    if (std::fabs(whole.L[i] - chained.L[i]) > worst) {
      worst = std::fabs(whole.L[i] - chained.L[i]);
      at = i;
    }
  EXPECT_LT(worst, 1e-5f) << "at frame " << at;
}

}  // namespace
}  // namespace quor
