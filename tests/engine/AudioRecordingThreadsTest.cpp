// Recording through a sampler channel of a device-less graph: the test plays
// the audio thread (Process with a known ramp on the inputs) while the record
// thread writes the takes.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/AudioFileNameManager.h"
#include "base/QuorRegistry.h"
#include "engine/AudioGraph.h"
#include "engine/SamplerNodes.h"
#include "engine/AudioRecording.h"
#include "GraphDeviceFixture.h"
#include "platform/DebugTrace.h"
#include "platform/Streams.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

// Each test arms a recording object on a channel, starts it, plays blocks through the graph by
// hand, stops it and reads the finished wave files back. Since every input sample carries its own
// position, a lost, repeated or shifted buffer shows up as a wrong value. The fixture's pos is the
// clock that both the ramp and the graph follow. Block normally waits until the writer has a free
// half, because blocks here come much faster than in real time; one test turns that off to force
// losses.
constexpr int32_t kFrames = 64;
constexpr int32_t kRate = 48000;
// In units of 100 ns, so 3 ms and 2 ms. A take's start time lies both latencies, 5 ms together,
// before the time of its first block.
constexpr int64_t kInLatency = 30000, kOutLatency = 20000;
// 250 ms halves hold 187 whole buffers of 64 frames.
constexpr int32_t kBuffersPerHalf = 12000 / kFrames;

// Left sample n is n + 1, right is -(n + 1) (exact in float up to 2^24).
float Left(int64_t n) { return float(n + 1); }
// The opposite sign tells swapped or doubled channels apart, and as neither ramp contains 0,
// silence can't pass for input.
float Right(int64_t n) { return -float(n + 1); }


// Channel 0 records both inputs and channel 1 only the first. The graph owns the two nodes, so
// stereo and mono are borrowed pointers that end with it.
class AudioRecordingThreads : public ::testing::Test {
 protected:
  // The registry comes first because the file name manager is built on it and takes its wave
  // directory from there.
  void SetUp() override {
    CreateQuorRegistry();
    wavDir = test::MakeTempDir("rec");
    QuorRegistry().SetWavDir(wavDir.string());
    names = std::make_unique<TAudioFileNameManager>(QuorRegistry());
    graph = std::make_unique<TQuorAudioGraph>(nullptr, test::StereoDevice(kRate, kFrames, kInLatency, kOutLatency));
    stereo = static_cast<TDefSampNode*>(graph->AdoptChannelNode(std::make_unique<TDefSampNode>(*graph), {0}));
    mono = static_cast<TDefSampNode*>(graph->AdoptChannelNode(std::make_unique<TDefSampNode>(*graph), {1}));
    graph->SetChannelInputRouting(0, 1, 0);
    // With -1 as the second input the channel has one source, and its takes are mono.
    graph->SetChannelInputRouting(0, -1, 1);
    graph->StartPlayback(nullptr, 1);
  }
  // Goes backwards through SetUp: the graph and the name manager go before the registry they were
  // set up on.
  void TearDown() override {
    graph.reset();
    names.reset();
    FreeQuorRegistry();
    // The limit is static and outlives the fixture; left set, it would split the takes of later
    // tests.
    TAudioRecordingObject::SetTakeDataLimit(0);
  }
  // One buffer of the audio thread; answers its buffer time.
  int64_t Block() {
    for (int32_t i = 0; i < kFrames; ++i) {
      in[0][i] = Left(pos + i);
      in[1][i] = Right(pos + i);
    }
    TAudioTimeInfo t;
    t.SamplePosition = pos;
    t.SampleRate = kRate;
    if (countAllocations) {
      // The counter lives only around Process, so allocations made by the test itself, such as
      // those in the wait below, are not added.
      test::TAllocationCount count;
      graph->Process(t, ins, outs);
      allocations += count.Allocations();
    } else {
      graph->Process(t, ins, outs);
    }
    pos += kFrames;
    // In real time a half takes 250 ms to fill, ample time for the writer;
    // here the test waits for it instead.
    if (pace)
      for (TDefSampNode* n : {stereo, mono}) {
        // Recorder is null on a channel nobody records, and is read under the node's lock. The
        // lock stays held during the wait, so the writer must be able to free a half without it.
        std::lock_guard guard(n->Lock);
        if (n->Recorder) EXPECT_TRUE(test::Eventually([&] { return n->Recorder->HalvesFree(); }));
      }
    return t.BufferTime;
  }
  // Answers the time of the first block, which is what a take's start time is measured from. At
  // least one block is played, even for n below 1.
  int64_t Blocks(int n) {
    int64_t first = Block();
    for (int i = 1; i < n; ++i) Block();
    return first;
  }
  static std::vector<float> Load(const fs::path& file, int32_t& channels) {
    int32_t rate = 0;
    int64_t count = 0;
    std::vector<float> s = LoadWaveAsFloat(file, rate, channels, count);
    EXPECT_EQ(rate, kRate);
    return s;
  }

  fs::path wavDir;
  std::unique_ptr<TAudioFileNameManager> names;
  std::unique_ptr<TQuorAudioGraph> graph;
  TDefSampNode *stereo = nullptr, *mono = nullptr;
  alignas(16) float in[2][kFrames] = {};
  alignas(16) float out[2][kFrames] = {};
  TPtrArr ins = {in[0], in[1]}, outs = {out[0], out[1]};
  // Position of the next block's first sample. Tests note it before playing, since Left(pos) is
  // the value the take has to begin with.
  int64_t pos = 0;
  bool pace = true;
  bool countAllocations = false;
  size_t allocations = 0;
};

TEST_F(AudioRecordingThreads, AStereoTakeHoldsTheInputInterleavedFromTheFirstBlock) {
  TAudioRecordingObject rec(*graph, *names, 0);
  EXPECT_EQ(rec.State(), 1);
  const fs::path name = rec.Take().FileName;
  EXPECT_TRUE(fs::exists(name)) << "the armed take's file exists";
  Blocks(10);  // armed, not recording: nothing is kept
  TTraceCapture trace;
  rec.StartRecording();
  EXPECT_EQ(rec.State(), 2);
  // Ten blocks have gone by, so start is 640 and the first sample kept must be Left(640), which is
  // 641.
  const int64_t start = pos;
  const int64_t firstTime = Blocks(2 * kBuffersPerHalf + 40);  // two full halves and a part
  rec.StopRecording();
  EXPECT_EQ(rec.State(), 1);
  ASSERT_EQ(rec.Takes().size(), 1u);
  const TRecItem take = rec.Takes()[0];
  EXPECT_EQ(take.FileName, name);
  EXPECT_EQ(take.StartTime, firstTime - kInLatency - kOutLatency);
  // A frame is two 4-byte floats. 2 * 187 + 40 = 414 blocks of 64 frames make 26496 frames, or
  // 211968 bytes.
  EXPECT_EQ(take.Size, int64_t(2 * kBuffersPerHalf + 40) * kFrames * 8);
  EXPECT_NE(rec.Take().FileName, name) << "the next take has the next name";
  EXPECT_TRUE(trace.Contains("write fileseg rt " + std::to_string(take.StartTime)));

  // The header: RIFF WAVE, an 18-byte "fmt " of IEEE float, then "data".
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(name, bytes));
  // 12 bytes of RIFF header, 8 + 18 for "fmt " and 8 for the head of "data" make 46. The fields
  // are little-endian, so each small value below sits in its first byte.
  ASSERT_GE(bytes.size(), 46u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[8]), 8), "WAVEfmt ");
  EXPECT_EQ(bytes[16], 18);
  EXPECT_EQ(bytes[20], 3) << "IEEE float";
  EXPECT_EQ(bytes[22], 2) << "two channels";
  EXPECT_EQ(bytes[34], 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[38]), 4), "data");
  EXPECT_EQ(bytes.size(), 46u + size_t(take.Size));

  int32_t channels = 0;
  const std::vector<float> s = Load(name, channels);
  EXPECT_EQ(channels, 2);
  ASSERT_EQ(int64_t(s.size()), take.Size / 4);
  for (size_t f = 0; f < s.size() / 2; ++f) {
    ASSERT_EQ(s[2 * f], Left(start + int64_t(f))) << f;
    ASSERT_EQ(s[2 * f + 1], Right(start + int64_t(f))) << f;
  }
  test::KeepArtifact(name, "recording-stereo-take.wav");
}

TEST_F(AudioRecordingThreads, AShortTakeIsWrittenByTheFlushWithItsStartTime) {
  TAudioRecordingObject rec(*graph, *names, 1);
  rec.StartRecording();
  const int64_t start = pos;
  // Five blocks are far from the 187 that fill a half, so no half is handed over while recording
  // and stopping has to write the rest.
  const int64_t firstTime = Blocks(5);
  rec.StopRecording();
  ASSERT_EQ(rec.Takes().size(), 1u);
  EXPECT_EQ(rec.Takes()[0].StartTime, firstTime - kInLatency - kOutLatency);
  int32_t channels = 0;
  const std::vector<float> s = Load(rec.Takes()[0].FileName, channels);
  EXPECT_EQ(channels, 1);
  ASSERT_EQ(s.size(), size_t(5 * kFrames));
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], Left(start + int64_t(i)));
}

// Play restarted mid-take (a tempo rebuild while recording plays on from
// the position): the take goes on whole, timed from the block it began
// with, so it is placed against the play it began in.
TEST_F(AudioRecordingThreads, ARestartOfPlayInTheMiddleOfATakeKeepsItWhole) {
  TAudioRecordingObject rec(*graph, *names, 1);
  rec.StartRecording();
  const int64_t start = pos;
  const int64_t firstTime = Blocks(5);
  // pos is not reset, so the ramp runs on across the restart and a gap of even one block would
  // break the comparison below.
  graph->StartPlayback(nullptr, 1);
  Blocks(4);
  rec.StopRecording();
  ASSERT_EQ(rec.Takes().size(), 1u);
  EXPECT_EQ(rec.Takes()[0].StartTime, firstTime - kInLatency - kOutLatency);
  int32_t channels = 0;
  const std::vector<float> s = Load(rec.Takes()[0].FileName, channels);
  ASSERT_EQ(s.size(), size_t(9 * kFrames)) << "no block of the take was dropped";
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], Left(start + int64_t(i))) << i;
}

// Stopping without data leaves the same take armed, under the same file name. Only a take that
// received buffers enters Takes, and then a fresh one is armed.
TEST_F(AudioRecordingThreads, EmptyTakesAreKeptForTheNextRecordingAndDeletedWithTheObject) {
  fs::path name;
  {
    TAudioRecordingObject rec(*graph, *names, 0);
    name = rec.Take().FileName;
    rec.StartRecording();
    rec.StopRecording();  // no buffer came
    EXPECT_TRUE(rec.Takes().empty());
    EXPECT_EQ(rec.Take().FileName, name);
    EXPECT_TRUE(fs::exists(name));
    rec.StartRecording();
    Blocks(3);
    rec.StopRecording();
    ASSERT_EQ(rec.Takes().size(), 1u);
    EXPECT_EQ(rec.Takes()[0].FileName, name);
    name = rec.Take().FileName;  // armed again, on a fresh take
    EXPECT_TRUE(fs::exists(name));
  }
  EXPECT_FALSE(fs::exists(name)) << "the armed take was never recorded into";
}

TEST_F(AudioRecordingThreads, MovingToAMonoChannelMakesTheNextTakeMono) {
  TAudioRecordingObject rec(*graph, *names, 0);
  EXPECT_EQ(rec.Take().Format.nChannels, 2);
  // Moving arms the take anew in the format of the new channel and takes the recorder off the old
  // one.
  rec.MoveToChannel(1);
  EXPECT_EQ(rec.PChannel(), 1);
  EXPECT_EQ(rec.Take().Format.nChannels, 1);
  {
    // Scoped, because Block takes this same lock on this thread.
    std::lock_guard guard(stereo->Lock);
    EXPECT_EQ(stereo->Recorder, nullptr);
  }
  rec.StartRecording();
  const int64_t start = pos;
  // 190 blocks: one full half handed over while recording, and three blocks left for the stop to
  // write.
  Blocks(kBuffersPerHalf + 3);
  rec.StopRecording();
  ASSERT_EQ(rec.Takes().size(), 1u);
  int32_t channels = 0;
  const std::vector<float> s = Load(rec.Takes()[0].FileName, channels);
  EXPECT_EQ(channels, 1);
  ASSERT_EQ(s.size(), size_t((kBuffersPerHalf + 3) * kFrames));
  EXPECT_EQ(s.front(), Left(start));
  EXPECT_EQ(s.back(), Left(start + int64_t(s.size()) - 1));
}

// A writer that the test holds back.
class TSlowRecording : public TAudioRecordingObject {
 public:
  using TAudioRecordingObject::TAudioRecordingObject;
  // Counts the call before waiting, so WaitCalls(1) returns while the write is still held back.
  // The lock m is released before the real write, which leaves Open and WaitCalls free during file
  // output.
  void WriteData(const uint8_t* bytes, int32_t count, int64_t time) override {
    {
      std::unique_lock guard(m);
      ++calls;
      changed.notify_all();
      changed.wait(guard, [&] { return open; });
    }
    TAudioRecordingObject::WriteData(bytes, count, time);
  }
  void Open() {
    std::lock_guard guard(m);
    // Stays true from here on, so later writes pass straight through.
    open = true;
    changed.notify_all();
  }
  // Gives up after ten seconds and answers false, so a writer that never comes fails the test
  // instead of hanging it.
  bool WaitCalls(int n) {
    std::unique_lock guard(m);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return calls >= n; });
  }
  std::mutex m;
  std::condition_variable changed;
  bool open = false;
  int calls = 0;
};

TEST_F(AudioRecordingThreads, AWriterHeldBackLosesBuffersThatAreCountedAndRecordingGoesOn) {
  TSlowRecording rec(*graph, *names, 1);
  // Pacing would make Block wait for a free half that the stalled writer cannot give.
  pace = false;
  TTraceCapture trace;
  rec.StartRecording();
  const int64_t start = pos;
  Blocks(kBuffersPerHalf);  // half 0 full: the writer takes it and stalls
  ASSERT_TRUE(rec.WaitCalls(1));
  Blocks(kBuffersPerHalf);  // half 1 full too, nowhere left to go
  Blocks(7);                // lost
  rec.Open();
  // The second write begins only after the first half was handed back.
  ASSERT_TRUE(rec.WaitCalls(2));
  const int64_t resumed = pos;
  Blocks(4);
  rec.StopRecording();
  EXPECT_EQ(rec.LostBuffers(), 7);
  ASSERT_TRUE(test::Eventually([&] {
    return trace.Contains("Data loss threat, recording buffer small") &&
           trace.Contains("Data certainly lost, recording buffer to small");
  }));
  ASSERT_EQ(rec.Takes().size(), 1u);
  int32_t channels = 0;
  const std::vector<float> s = Load(rec.Takes()[0].FileName, channels);
  // 374 blocks of 64 are 23936 samples. The seven lost blocks leave no gap in the file: sample
  // 23936 is already the ramp value at resumed, 448 positions further on.
  const size_t halves = size_t(2 * kBuffersPerHalf * kFrames);
  ASSERT_EQ(s.size(), halves + 4 * kFrames);
  EXPECT_EQ(s[0], Left(start));
  EXPECT_EQ(s[halves - 1], Left(start + int64_t(halves) - 1));
  EXPECT_EQ(s[halves], Left(resumed)) << "recording goes on after the lost buffers";
}

TEST_F(AudioRecordingThreads, ATakeAboutToPassTheSizeLimitGoesOnInANewTake) {
  // Ten buffers of mono per take.
  TAudioRecordingObject::SetTakeDataLimit(10 * kFrames * 4);
  TAudioRecordingObject rec(*graph, *names, 1);
  rec.StartRecording();
  const int64_t start = pos;
  const int64_t firstTime = Blocks(25);
  rec.StopRecording();
  const std::vector<TRecItem> takes = rec.Takes();
  // The limit is 2560 bytes, so 25 blocks split into takes of 10, 10 and 5. Ten blocks last 640 /
  // 48000 s, which puts the second take 133333 units after the first and the third 266667 after
  // it.
  ASSERT_EQ(takes.size(), 3u);
  std::vector<float> all;
  for (size_t i = 0; i < takes.size(); ++i) {
    // Each take starts where the last one ended.
    EXPECT_EQ(takes[i].StartTime, firstTime - kInLatency - kOutLatency + std::llround(i * 10 * kFrames * 1e7 / kRate))
        << i;
    int32_t channels = 0;
    const std::vector<float> s = Load(takes[i].FileName, channels);
    EXPECT_EQ(s.size(), size_t(i < 2 ? 10 * kFrames : 5 * kFrames));
    all.insert(all.end(), s.begin(), s.end());
  }
  EXPECT_NE(takes[0].FileName, takes[1].FileName);
  ASSERT_EQ(all.size(), size_t(25 * kFrames));
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], Left(start + int64_t(i))) << "no sample lost at " << i;
}

TEST_F(AudioRecordingThreads, CapturingAllocatesNothing) {
  TAudioRecordingObject rec(*graph, *names, 0);
  rec.StartRecording();
  // Played uncounted, so that work done once at the start of a take stays out of the figure.
  Blocks(2);
  // Across two hand-overs of a half.
  countAllocations = true;
  Blocks(2 * kBuffersPerHalf + 2);
  countAllocations = false;
  rec.StopRecording();
  EXPECT_EQ(allocations, 0u);
  ASSERT_EQ(rec.Takes().size(), 1u);
}

}  // namespace
}  // namespace quor
