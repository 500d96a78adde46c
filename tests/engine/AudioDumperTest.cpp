// Rendering to a WAV file: the converters, the dumper with a player that
// hands it known blocks, and the graph's offline render.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "audiofiles/WaveStreams.h"
#include "engine/AudioDumper.h"
#include "engine/AudioGraph.h"
#include "engine/AudioRecording.h"
#include "GraphDeviceFixture.h"
#include "platform/Streams.h"
#include "song/SongFixture.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

// At this rate a block of 256 frames lasts 5.33 ms, or 53333 in the 100 ns units used for the
// times and totals below.
constexpr int32_t kRate = 48000, kFrames = 256;
// 200 ms before the song's zero, so the first blocks carry negative times.
constexpr int64_t kPreRoll = -2000000;

TEST(DumpConverters, ClipInsteadOfWrapping) {
  struct Case {
    float In;
    int32_t Out16, Out24;
  };
  // 16 bits scale by 32767 on both sides, so -1 gives -32767 and -3 stops there too; 24 bits go
  // down to the full -8388608. Half scale, 16383.5, is rounded up to 16384. NaN compares false
  // with everything and could slip past a plain clamp, so it has a row of its own.
  const Case cases[] = {
      {0.0f, 0, 0},
      {0.5f, 16384, 4194304},
      {1.0f, 32767, 8388607},
      {2.0f, 32767, 8388607},  // twice full scale: the largest value
      {-1.0f, -32767, -8388608},
      {-3.0f, -32767, -8388608},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
  };
  for (const Case& c : cases) {
    // The converters pack the samples into the float buffer itself, so each needs a fresh copy of
    // the input.
    float b16[1] = {c.In}, b24[1] = {c.In};
    ConvertFloatTo16(b16, 1);
    ConvertFloatTo24(b24, 1);
    const auto* p16 = reinterpret_cast<const uint8_t*>(b16);
    const auto* p24 = reinterpret_cast<const uint8_t*>(b24);
    EXPECT_EQ(int16_t(p16[0] | p16[1] << 8), c.Out16) << c.In;
    // The left shift moves the 24-bit sign to bit 31 and the signed right shift copies it down:
    // bytes 00 00 80 become 0x80000000, then -8388608.
    EXPECT_EQ(int32_t(uint32_t(p24[0] | p24[1] << 8 | p24[2] << 16) << 8) >> 8, c.Out24) << c.In;
  }
  EXPECT_EQ(DumpConverter(2), nullptr) << "float is written as it is";
  EXPECT_EQ(DumpSampleBits(1), 24);
}

// A player whose mixdown hands the dumper blocks of a known signal from the
// pre-roll on, as the graph's offline render would.
class TFakePlayer : public IMixdownPlayer {
 public:
  bool Play(std::span<const int32_t> starts, std::span<const int32_t>, int32_t, int32_t, int32_t) override {
    Played = int32_t(starts.size());
    return true;
  }
  // Only a false from the callback ends the loop, so the dumper alone decides how long the mixdown
  // runs. Blocks counts the accepted blocks, not the refused one. Abandon returns before the first
  // block but after the ranges were noted.
  bool Mixdown(std::span<const int32_t> starts, std::span<const int32_t> lengths, TDumpBlockCallback callback,
               void* context, int32_t, int32_t, int32_t) override {
    Starts.assign(starts.begin(), starts.end());
    Lengths.assign(lengths.begin(), lengths.end());
    if (Abandon) return false;
    std::vector<float> block(kFrames * 2);
    for (int64_t n = 0;; ++n) {
      // Reckoned from the block number, not summed from rounded lengths: block 3 starts exactly
      // 160000 after the pre-roll, where three times 53333 would give 159999.
      const int64_t time = kPreRoll + std::llround(double(n) * kFrames * 1e7 / kRate);
      for (int32_t i = 0; i < kFrames; ++i) block[size_t(2 * i)] = block[size_t(2 * i + 1)] = Level;
      // Set before the block is handed over, so block CancelAt is itself refused: 150 lets blocks
      // 0 to 149 through.
      if (n == CancelAt && Dumper) Dumper->Cancel = true;
      if (!callback(context, block.data(), kFrames * 8, time)) break;
      ++Blocks;
    }
    return true;
  }
  int32_t SampleRate() const override { return kRate; }

  float Level = 0.25f;
  bool Abandon = false;
  int64_t CancelAt = -1;
  TAudioDumper* Dumper = nullptr;
  int32_t Played = 0;
  int64_t Blocks = 0;
  std::vector<int32_t> Starts, Lengths;
};

class DumperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::MakeTempDir("dump");
    song = test::MakeSong(4, 4, 4, 120);  // 2 s a bar
    dumper.InitForAction(song.get());
    player.Dumper = &dumper;
  }
  // Frames and channels of a file as libsndfile reads it.
  static bool Read(const fs::path& file, SF_INFO& info) {
    info = {};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return false;
    sf_close(f);
    return true;
  }
  fs::path dir;
  std::unique_ptr<Museq_A> song;
  // Declared before the dumper, which is constructed with a reference to it.
  TFakePlayer player;
  TAudioDumper dumper{player};
};

TEST_F(DumperTest, TheWholeSongWithItsPreRollAndTailInEachFormat) {
  const int64_t blockTime = std::llround(kFrames * 1e7 / kRate);
  for (uint8_t format : {0, 1, 2}) {
    dumper.Format = format;
    player.Blocks = 0;
    const fs::path file = dir / ("song" + std::to_string(format) + ".wav");
    ASSERT_TRUE(dumper.Dump(file, 0, 2, -1));
    EXPECT_FALSE(dumper.Rendering);
    EXPECT_EQ(player.Starts, std::vector<int32_t>{0});
    // From bar 0 with to-bar -1 the span is the whole song: four bars of 4 x 768 ticks, 12288. The
    // two seconds of tail show only in Total.
    EXPECT_EQ(player.Lengths, std::vector<int32_t>{4 * 4 * 768});
    EXPECT_EQ(dumper.Total, 8 * 10000000LL + 2 * 10000000LL);
    // Every block before Total, from the pre-roll on: the last one ends on
    // the first block boundary at or past the tail's end.
    const int64_t lastStart = kPreRoll + (player.Blocks - 1) * blockTime;
    // In numbers: 10 s and the pre-roll make 102000000 units, 1912.5 blocks, so 1913 are written.
    // By the rounded block length the last starts at 99972696 and ends at 100026029, either side
    // of 100000000.
    EXPECT_LT(lastStart, dumper.Total);
    EXPECT_GE(lastStart + blockTime, dumper.Total);
    SF_INFO info;
    ASSERT_TRUE(Read(file, info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, kRate);
    EXPECT_EQ(info.frames, player.Blocks * kFrames);
    const int64_t bytesPerFrame = format == 0 ? 4 : format == 1 ? 6 : 8;
    EXPECT_EQ(int64_t(fs::file_size(file)), 46 + info.frames * bytesPerFrame);
    test::KeepArtifact(file, "dump-format-" + std::to_string(format) + ".wav");
  }
}

TEST_F(DumperTest, ABarRangeIsOneSpanAndAnEmptyRangeWritesNothing) {
  // Bars count from 0 and the to-bar is included: bars 1 and 2 start at tick 3072 and last 6144
  // ticks, which is 4 s without a tail.
  ASSERT_TRUE(dumper.Dump(dir / "range.wav", 1, 0, 2));
  EXPECT_EQ(player.Starts, std::vector<int32_t>{3072});
  EXPECT_EQ(player.Lengths, std::vector<int32_t>{2 * 3072});
  EXPECT_EQ(dumper.Total, 4 * 10000000LL);
  // To-bar past the end is the last bar.
  ASSERT_TRUE(dumper.Dump(dir / "clamped.wav", 2, 0, 99));
  EXPECT_EQ(player.Lengths, std::vector<int32_t>{2 * 3072});

  // The dumps above filled it, so it must be emptied to show that Mixdown was not entered.
  player.Starts.clear();
  EXPECT_FALSE(dumper.Dump(dir / "empty.wav", 3, 0, 2));
  EXPECT_TRUE(player.Starts.empty()) << "no mixdown";
  EXPECT_FALSE(fs::exists(dir / "empty.wav"));
}

TEST_F(DumperTest, ACancelInTheMiddleLeavesAValidFile) {
  player.CancelAt = 150;
  EXPECT_FALSE(dumper.Dump(dir / "cancelled.wav", 0, 0, -1)) << "cancelled";
  SF_INFO info;
  ASSERT_TRUE(Read(dir / "cancelled.wav", info));
  EXPECT_EQ(info.frames, 150 * kFrames) << "sizes patched";
  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  const std::vector<float> s = LoadWaveAsFloat(dir / "cancelled.wav", rate, channels, count);
  // The loader counts samples, not frames: 150 x 256 x 2 = 76800.
  EXPECT_EQ(count, 150 * kFrames * 2);
  EXPECT_EQ(s.back(), 0.25f);
}

TEST_F(DumperTest, AnAbandonedMixdownFailsAndKeepsTheOldFile) {
  const fs::path file = dir / "old.wav";
  test::WriteText(file, "the user's old file");
  player.Abandon = true;
  EXPECT_FALSE(dumper.Dump(file, 0, 0, -1));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(file, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "the user's old file");
  // The one entry is old.wav itself; a leftover beside it would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST_F(DumperTest, ProgressComesEvery101stBlock) {
  std::vector<int32_t> seen;
  dumper.Progress = [&](int32_t percent) { seen.push_back(percent); };
  ASSERT_TRUE(dumper.Dump(dir / "progress.wav", 0, 0, -1));
  ASSERT_EQ(int64_t(seen.size()), player.Blocks / 101);
  // The first report comes with block 100, at 5333333 - 2000000 = 3333333, which is 4.17 percent
  // of 80000000 and reported as 4.
  const int64_t time100 = kPreRoll + std::llround(100.0 * kFrames * 1e7 / kRate);
  EXPECT_EQ(seen[0], std::lround(double(time100) / double(dumper.Total) * 100.0));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// ---- the graph's offline render ----


TEST(GraphRenderOffline, RunsFromTheStartTimeWithSilentInputsAndRestoresTheChannels) {
  TQuorAudioGraph graph(nullptr, test::StereoDevice(kRate, kFrames));
  auto* node = static_cast<TDefSampNode*>(graph.AdoptChannelNode(std::make_unique<TDefSampNode>(graph), {0}));
  graph.SetChannelInputRouting(0, 1, 0);
  graph.SetChannelMonitor(true, 0);
  {
    // Capture is set under the node's lock, and the scope releases the lock before the render
    // starts.
    std::lock_guard guard(node->Lock);
    node->Capture = true;
  }
  int renders = 0;
  graph.DirectRender = [&](int64_t, int64_t) {
    ++renders;
    EXPECT_FALSE(node->Monitor.load()) << "monitoring off while rendering";
    return true;
  };
  std::vector<int64_t> times;
  graph.RenderOffline(
      [&](float* block, int32_t bytes, int64_t time) {
        EXPECT_EQ(bytes, kFrames * 8);
        EXPECT_EQ(block[0], 0.0f);
        times.push_back(time);
        // False on the fortieth block ends the render; its time is still noted, so times[39] is
        // -2000000 + 2080000 = 80000.
        return times.size() < 40;
      },
      kPreRoll);
  ASSERT_EQ(times.size(), 40u);
  EXPECT_EQ(times[0], kPreRoll);
  EXPECT_EQ(times[39], kPreRoll + std::llround(39.0 * kFrames * 1e7 / kRate));
  EXPECT_GE(renders, 1) << "render requests are served at once, from 100 ms before the horizon";
  EXPECT_FALSE(graph.Playing.load());
  EXPECT_FALSE(graph.Offline);
  EXPECT_TRUE(node->Monitor.load());
  std::lock_guard guard(node->Lock);
  EXPECT_TRUE(node->Capture);
}

}  // namespace
}  // namespace quor
