// The player thread over a graph without a device: the test steps the audio
// buffers (or runs an audio thread of its own) and plays the part of the
// main thread, whose work the player hands over through a dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/BigSet.h"
#include "base/QuorRegistry.h"
#include "platform/audio/NullAudio.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"
#include "song/QuorPlayTrack.h"
#include "support/AllocationCounter.h"
#include "support/Eventually.h"
#include "support/TestEnv.h"
#include "GraphFixture.h"
#include "PlayerFixture.h"

namespace quor {
namespace {

constexpr int32_t kFrames = 64;
constexpr int32_t kRate = 44100;
constexpr int32_t kBar = 3072;      // 4/4
constexpr int64_t kBeatTime = 5000000;  // a quarter at 120 BPM

class TClickShell : public IShellServices {
 public:
  bool IsMetronomeEnabled() override { return true; }
  bool JumpListEnabled() override { return false; }
  bool JumpListAutoCreate() override { return false; }
  TMetronomeSettings MetronomeSettings() override { return Settings; }
  bool DistanceInCentimetres() override { return false; }
  TMetronomeSettings Settings{true, true, 76, 127, 77, 90, 0, 48, 100};
};

// A song with a note on every beat on pchannel 0 (pitch 60, an eighth
// long); keeps the windows it is asked to render.
class TBeatTrack : public TQuorPlayTrack {
 public:
  struct Window {
    int32_t flags;
    int64_t start, end, offset;
    int32_t origin;
  };
  TBeatTrack() {
    PlayEndNotice = [this](int32_t, int32_t) {
      if (graph) endedAt.store(graph->GetGraphRefTime());
      ended.fetch_add(1);
    };
  }
  void RenderRange(int32_t restart, IPlayerServices* player, int64_t start, int64_t end, int64_t offset,
                   int32_t origin) override {
    {
      std::lock_guard guard(lock);
      windows.push_back({restart, start, end, offset, origin});
    }
    if (muted) {
      // The song's initial state walks the mixer's muted set.
      int32_t p = -1;
      while (muted->Next(p) >= 0) {
      }
    }
    for (int64_t t = (start + 767) / 768 * 768; t < end; t += 768) {
      player->SendChannelMessage(0, 0, int32_t(t + offset), 1, 60, 100);
      player->SendChannelMessage(0, 0, int32_t(t + offset + 384), 0, 60, 0);
    }
  }
  void SendInitialState(IPlayerServices*, int32_t, bool) override {}
  void GetAudioRegionEnumerator(TAudioRegionEnumerator&) override {}
  void SendInitialSysex(IPlayerServices*, int32_t) override {}
  std::vector<Window> Windows() {
    std::lock_guard guard(lock);
    return windows;
  }
  std::mutex lock;
  std::vector<Window> windows;
  std::atomic<int> ended{0};
  std::atomic<int64_t> endedAt{0};  // the audio clock when play ended
  const TQuorAudioGraph* graph = nullptr;
  TLockAccessBigSet* muted = nullptr;
};

// A channel that keeps what falls due, with the buffer's time.
class TProbeNode : public TChannelNode {
 public:
  explicit TProbeNode(TQuorAudioGraph& graph) : TChannelNode(graph, 16) { Midi.reserve(4096); }
  TNodeKind Kind() const override { return TNodeKind::MidiOut; }
  void HandleMidi(const uint8_t (&b)[4]) override {
    std::lock_guard guard(lock);
    Midi.push_back({b[0], b[1], b[2], graph_.BufferTime()});
  }
  void Render(TAudioTimeInfo&, const TPtrArr&) override { DispatchMessages(); }
  struct TMidi {
    int Status, Data1, Data2;
    int64_t BufferTime;
  };
  std::vector<TMidi> Seen() {
    std::lock_guard guard(lock);
    return Midi;
  }
  std::vector<TMidi> Midi;
  std::mutex lock;
};

TGraphDevice Device() {
  TGraphDevice d;
  d.SampleRate = kRate;
  d.Frames = kFrames;
  d.OutputNames = {"out 1", "out 2"};
  return d;
}

class PlayerThreads : public ::testing::Test {
 protected:
  PlayerThreads() : outs(2, std::vector<float>(kFrames + 16)) {
    TPlayerSetup setup;
    setup.Device = Device();
    setup.Dispatcher = &dispatcher;
    setup.Shell = &shell;
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    player->ClearTempoMap();
    player->AddTempo(0, 120.0);
    player->EndTempoMap();
    player->AddTrack(&track);
    track.graph = &player->Graph();
    probe = static_cast<TProbeNode*>(player->Graph().AdoptChannelNode(std::make_unique<TProbeNode>(player->Graph()), {0}));
    outPtrs = {outs[0].data(), outs[1].data()};
  }
  ~PlayerThreads() override { player.reset(); }

  // One buffer as the audio thread plays it; then, as a real player keeps
  // ahead of the clock, the render it asked for is finished (the main
  // thread's work runs meanwhile).
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      TAudioTimeInfo t;
      t.SamplePosition = position;
      t.SampleRate = kRate;
      player->Graph().Process(t, {}, outPtrs);
      lastInfo = player->Graph().TimeInfo();
      position += kFrames;
      ASSERT_TRUE(test::Eventually([&] {
        dispatcher.Pump();
        return !player->RenderPending();
      }));
    }
  }
  // Steps at least once, until the buffer holding time has played.
  void StepTo(int64_t time) {
    do Step();
    while (player->Graph().GetGraphRefTime() + BufferDuration() <= time);
  }
  int64_t BufferDuration() const { return std::llround(kFrames * 1e7 / kRate); }
  bool InBuffer(int64_t time, int64_t bufferTime) const {
    return time >= bufferTime && time < bufferTime + BufferDuration() + 1;
  }
  bool PlayBars(int32_t start, int32_t length, int32_t loop = -1, const TCountInSettings* countIn = nullptr) {
    const int32_t starts[] = {start}, lengths[] = {length};
    position = 0;
    return player->Play(countIn, starts, lengths, loop, 0, 4, 4);
  }
  std::vector<TProbeNode::TMidi> NoteOns() {
    std::vector<TProbeNode::TMidi> on;
    for (auto& m : probe->Seen())
      if ((m.Status & 0xF0) == 0x90 && m.Data2 > 0) on.push_back(m);
    return on;
  }

  test::TTestDispatcher dispatcher;
  TClickShell shell;
  TBeatTrack track;
  std::unique_ptr<TQuorPlayer> player;
  TProbeNode* probe = nullptr;
  std::vector<std::vector<float>> outs;
  TPtrArr outPtrs;
  int64_t position = 0;
  TPlugTimeInfo lastInfo{};
};

TEST_F(PlayerThreads, PlaysAheadOfTheClockAndEndsOnce) {
  ASSERT_TRUE(PlayBars(0, kBar));
  EXPECT_TRUE(player->IsPlaying());
  Step();
  // Without count-in the clock starts 100 ms (less one unit) before the
  // song, and the first request covers its first 200 ms before it sounds.
  EXPECT_EQ(player->Graph().GetGraphRefTime(), -999999);
  auto w = track.Windows();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].flags, 1);
  EXPECT_EQ(w[0].start, 0);
  EXPECT_EQ(w[0].end, 307);  // 2,000,000 at 120 BPM
  EXPECT_EQ(w[0].origin, 1);
  EXPECT_TRUE(NoteOns().empty());

  StepTo(3 * kBeatTime + 1);
  int32_t tick = 0;
  ASSERT_TRUE(player->CurrentTick(tick));
  EXPECT_NEAR(tick, 3 * 768, 3);
  // Every note-on falls due in the buffer that holds its time.
  auto on = NoteOns();
  ASSERT_EQ(on.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(InBuffer(k * kBeatTime, on[size_t(k)].BufferTime)) << k;
  // Windows follow one another without gaps.
  w = track.Windows();
  for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i].start, w[i - 1].end);

  // Everything rendered plays: the end comes with the clock, not with the
  // render that reached it.
  StepTo(4 * kBeatTime - 200000);
  EXPECT_EQ(track.ended.load(), 0);
  StepTo(4 * kBeatTime + 2500000);
  EXPECT_EQ(track.ended.load(), 1);
  EXPECT_GE(track.endedAt.load(), 4 * kBeatTime - BufferDuration());
  EXPECT_FALSE(player->IsPlaying());
  int offs = 0;
  for (auto& m : probe->Seen()) offs += (m.Status & 0xF0) == 0x80;
  EXPECT_EQ(offs, 4);
  Step(20);
  EXPECT_EQ(track.ended.load(), 1);
  EXPECT_FALSE(player->CurrentTick(tick));
  // All notes off reached the channel.
  bool allOff = false;
  for (auto& m : probe->Seen()) allOff |= (m.Status & 0xF0) == 0xB0 && m.Data1 == 123;
  EXPECT_TRUE(allOff);
}

TEST_F(PlayerThreads, AStopWhileStoppedStillEndsPlay) {
  player->Stop();
  ASSERT_TRUE(test::Eventually([&] {
    dispatcher.Pump();
    return track.ended.load() == 1;
  }));
  Step();
  auto seen = probe->Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].Status, 0xB0);
  EXPECT_EQ(seen[0].Data1, 123);
}

TEST_F(PlayerThreads, ARelocationWhilePlayingKeepsTheNoteOffsAndStartsAgain) {
  ASSERT_TRUE(PlayBars(0, 4 * kBar));
  StepTo(1000000);  // the first note sounds, its note-off is queued
  ASSERT_EQ(NoteOns().size(), 1u);
  ASSERT_TRUE(PlayBars(kBar, 3 * kBar));
  const size_t before = track.Windows().size();
  StepTo(1000);

  auto seen = probe->Seen();
  bool offKept = false;
  for (auto& m : seen) offKept |= (m.Status & 0xF0) == 0x80 && m.Data1 == 60;
  EXPECT_TRUE(offKept);
  auto w = track.Windows();
  ASSERT_GT(w.size(), before);
  EXPECT_EQ(w[before].flags, 1);
  EXPECT_EQ(w[before].start, kBar);
  EXPECT_EQ(w[before].offset, -kBar);
  int32_t tick = 0;
  ASSERT_TRUE(player->CurrentTick(tick));
  EXPECT_NEAR(tick, kBar, 3);
}

TEST_F(PlayerThreads, ALoopSwapsTheCaptureListsAtEachPass) {
  ASSERT_TRUE(PlayBars(768, 768, 0));  // the second beat, looped
  StepTo(kBeatTime / 2);
  auto status = player->GetPlayingMapStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->LoopIndex, 1);
  ASSERT_EQ(status->SegmentStarts.size(), 2u);
  EXPECT_EQ(status->SegmentStarts[1], 768);
  EXPECT_EQ(status->SegmentLengths[1], 768);
  EXPECT_NEAR(status->SegmentStarts[0], 768 + 384, 3);

  std::vector<TCaptureSwapInfo> swaps;
  for (int pass = 1; pass <= 2; ++pass) {
    StepTo(pass * kBeatTime + 1);
    TCaptureSwapInfo info;
    ASSERT_TRUE(player->TakeCaptureSwap(info)) << pass;
    swaps.push_back(info);
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(swaps[size_t(k)].Code, 2);
    EXPECT_EQ(swaps[size_t(k)].Value1, 1536);  // the loop's end tick
    EXPECT_EQ(swaps[size_t(k)].Value2, 0);
    EXPECT_EQ(swaps[size_t(k)].Reason, kCaptureSwapAtSpanEnd);
    EXPECT_TRUE(InBuffer((k + 1) * kBeatTime, swaps[size_t(k)].Time)) << k;
  }
  EXPECT_NE(swaps[0].Finished, swaps[1].Finished);
  // Each pass renders from the loop's start with flags 2.
  int passes = 0;
  for (auto& w : track.Windows())
    if (w.flags == 2) {
      EXPECT_EQ(w.start, 768);
      ++passes;
    }
  EXPECT_GE(passes, 2);
  // Each pass sounds its note on time.
  auto on = NoteOns();
  ASSERT_GE(on.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(InBuffer(k * kBeatTime, on[size_t(k)].BufferTime)) << k;
  int32_t tick = 0;
  ASSERT_TRUE(player->CurrentTick(tick));
  EXPECT_GE(tick, 768);
  EXPECT_LT(tick, 1536);

  // The stop of recording swaps at once, with the current tick.
  player->ScheduleCaptureSwapNow();
  Step();
  TCaptureSwapInfo now;
  ASSERT_TRUE(player->TakeCaptureSwap(now));
  EXPECT_EQ(now.Reason, kCaptureSwapNow);
  EXPECT_GE(now.Value1, 768);
  EXPECT_LT(now.Value1, 1536);
}

TEST_F(PlayerThreads, TheCountInClicksBeforeTheSong) {
  const TCountInSettings countIn{4, 4, 120.0, 1, 0};
  ASSERT_TRUE(PlayBars(0, kBar, -1, &countIn));
  Step();
  EXPECT_EQ(player->Graph().GetGraphRefTime(), -20000000);
  EXPECT_EQ(player->GetPlayingMapStatus(), nullptr);  // during the count-in
  StepTo(0);
  auto on = NoteOns();
  ASSERT_EQ(on.size(), 5u);  // four clicks and the song's first note
  Step();
  const int64_t clicks[] = {-20000000, -15000000, -10000000, -5000000};
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(InBuffer(clicks[k], on[size_t(k)].BufferTime)) << k;
    EXPECT_EQ(on[size_t(k)].Data1, k == 0 ? 76 : 77);
  }
  EXPECT_TRUE(player->GetPlayingMapStatus() != nullptr);
}

TEST_F(PlayerThreads, TheTimeInformationFollowsTheTransport) {
  ASSERT_TRUE(PlayBars(kBar, kBar, 0));  // the second bar, looped
  Step();
  EXPECT_EQ(lastInfo.Vst.flags & 2, 0);  // pre-roll: not yet playing
  EXPECT_TRUE(lastInfo.Vst.flags & 4);   // but the cycle is set
  EXPECT_DOUBLE_EQ(lastInfo.Vst.cycleStartPos, 4.0);
  EXPECT_DOUBLE_EQ(lastInfo.Vst.cycleEndPos, 8.0);
  // The buffer in which the song starts turns the transport on.
  while (lastInfo.BufferTime + lastInfo.BufferDuration <= 0) {
    EXPECT_EQ(lastInfo.Vst.flags & 2, 0);
    Step();
  }
  EXPECT_EQ(lastInfo.Vst.flags & 3, 3);
  StepTo(kBeatTime * 2);
  EXPECT_TRUE(lastInfo.Vst.flags & 2);
  EXPECT_NEAR(lastInfo.Vst.ppqPos, 4.0 + 2.0, 0.01);
  EXPECT_DOUBLE_EQ(lastInfo.Vst.barStartPos, 4.0);
  EXPECT_DOUBLE_EQ(lastInfo.Vst.tempo, 120.0);
  EXPECT_NEAR(lastInfo.Vst.samplePos, (6.0 * kBeatTime) * kRate / 1e7, kFrames + 1);
  EXPECT_EQ(lastInfo.Vst.timeSigNumerator, 4);
}

TEST_F(PlayerThreads, AMixdownRendersFromTwoHundredMillisecondsBeforeTheSong) {
  struct TBlocks {
    std::vector<int64_t> times;
    int32_t bytes = 0;
  } blocks;
  auto callback = [](void* context, const float*, int32_t bytes, int64_t time) {
    auto* b = static_cast<TBlocks*>(context);
    b->times.push_back(time);
    b->bytes = bytes;
    return time < 2 * kBeatTime;
  };
  const int32_t starts[] = {0}, lengths[] = {kBar};
  ASSERT_TRUE(player->Mixdown(starts, lengths, callback, &blocks, 0, 4, 4));
  ASSERT_FALSE(blocks.times.empty());
  EXPECT_EQ(blocks.times[0], -2000000);
  EXPECT_EQ(blocks.bytes, kFrames * 2 * 4);
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_EQ(track.ended.load(), 1);
  auto on = NoteOns();
  ASSERT_EQ(on.size(), 3u);  // beats 0, 1 and 2
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(InBuffer(k * kBeatTime, on[size_t(k)].BufferTime)) << k;
}

TEST_F(PlayerThreads, TheAudioThreadsPartAllocatesNothing) {
  ASSERT_TRUE(PlayBars(0, kBar, 0));
  StepTo(1000);
  TPlugTimeInfo info = player->Graph().TimeInfo();
  player->ScheduleCaptureSwapNow();
  {
    test::TAllocationCount count;
    player->FillVstTimeInfo(info);
    TAudioTimeInfo t;
    t.SamplePosition = position;
    t.SampleRate = kRate;
    player->Graph().Process(t, {}, outPtrs);  // the swap falls due here
    player->RequestRender(2000000, 0);        // refused or taken: neither allocates
    player->RequestRender(2000000, 0);
    EXPECT_EQ(count.Allocations(), 0u);
  }
  TCaptureSwapInfo swap;
  EXPECT_TRUE(player->TakeCaptureSwap(swap));
}

// Plug-ins report parameter changes from the audio thread and from their
// editors on the main thread while the player thread hands them to the
// capture: none is lost or reordered unless the ring was full.
TEST_F(PlayerThreads, ParameterReportsFromTwoThreadsReachTheCaptureInOrder) {
  TCaptureEntryRec e;
  while (PopCapturedInput(e)) FreeCaptureEntryData(e);
  ASSERT_TRUE(PlayBars(0, 4 * kBar));
  int audioTarget = 0, editorTarget = 0;
  constexpr int kEditorReports = 3000;
  std::thread editor([&] {
    for (int i = 0; i < kEditorReports; ++i) {
      player->Graph().ParamMoves().Push({&editorTarget, i, 0.0f, 0});
      if (i % 64 == 0) player->CaptureParamMoves();  // the mixer's idle timer
    }
  });
  int audioReports = 0;
  for (; audioReports < 200; ++audioReports) {
    player->Graph().ParamMoves().Push({&audioTarget, audioReports, 0.0f, 0});
    Step();
  }
  editor.join();
  player->Stop();
  player->CaptureParamMoves();
  int next[2] = {0, 0};
  int captured = 0;
  while (PopCapturedInput(e)) {
    if (e.Kind == kCaptureValue && e.Chunk && e.Chunk->Size() == kValueEventBytes) {
      void* object = nullptr;
      int32_t index = 0;
      std::memcpy(&object, e.Chunk->Data(), sizeof object);
      std::memcpy(&index, e.Chunk->Data() + sizeof object, 4);
      const int which = object == &audioTarget ? 0 : 1;
      EXPECT_GE(index, next[which]) << "in the order reported";
      next[which] = index + 1;
      ++captured;
    }
    FreeCaptureEntryData(e);
  }
  EXPECT_EQ(uint64_t(captured) + player->Graph().ParamMoves().Dropped(), uint64_t(kEditorReports + audioReports));
  EXPECT_EQ(next[0], audioReports) << "the audio thread's, one a buffer, all arrived";
}

// The player on the program's audio device (the paced null driver, whose
// thread plays the part of the sound card's), with main-thread readers and
// writers while it plays, relocates and loops.
TEST(PlayerDeviceThreads, MainThreadReadersAndWritersWhileItPlays) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  CreateQuorRegistry();
  const int32_t outs[] = {0, 1};
  QuorRegistry().SaveAsioConfig("Null audio", {}, outs);
  test::TTestDispatcher dispatcher;
  TBeatTrack track;
  TLockAccessBigSet muted(64);
  track.muted = &muted;
  {
    TPlayerSetup setup;
    setup.Dispatcher = &dispatcher;
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    ASSERT_TRUE(player.Graph().Opened());
    test::TGroupsDef def;
    player.BuildGraph(def, false);  // the device's buffers now reach the graph
    player.AddTrack(&track);
    player.Graph().AdoptChannelNode(std::make_unique<TProbeNode>(player.Graph()), {0});
    const int32_t starts[] = {0, kBar}, lengths[] = {kBar, kBar};
    for (int round = 0; round < 60; ++round) {
      if (round % 20 == 0) player.Play(nullptr, starts, lengths, round == 40 ? 1 : -1, 0, 4, 4);
      dispatcher.Pump();
      int32_t tick = 0;
      int32_t index = 0;
      int64_t offset = 0;
      player.CurrentTick(tick);
      player.CurrentSegmentPos(index, offset);
      (void)player.GetPlayingMapStatus();
      player.SendChannelMessage(0, 1, 0, 3, 7, uint8_t(round));
      player.ClearTempoMap();
      player.AddTempo(0, 100.0 + round);
      player.AddTempo(kBar, 140.0);
      player.EndTempoMap();
      muted.Clear();
      for (int p = round % 3; p < 64; p += 3) muted.Include(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop goes on rendering ahead of the device's clock.
    EXPECT_TRUE(test::Eventually([&] { return track.Windows().size() >= 6u; }));
    player.Stop();
    EXPECT_TRUE(test::Eventually([&] {
      dispatcher.Pump();
      return !player.IsPlaying();
    }));
  }
  FreeQuorRegistry();
  test::UseTestBackends();
}

// A probe that also keeps the device position and the graph time of every
// buffer (in room made beforehand).
class TClockProbe : public TProbeNode {
 public:
  explicit TClockProbe(TQuorAudioGraph& graph) : TProbeNode(graph) { buffers_.resize(kRoom); }
  void Render(TAudioTimeInfo& time, const TPtrArr& inputs) override {
    const size_t n = count_.load(std::memory_order_relaxed);
    if (n < kRoom) {
      buffers_[n] = {time.SamplePosition, time.BufferTime};
      count_.store(n + 1, std::memory_order_release);
    }
    TProbeNode::Render(time, inputs);
  }
  struct TBuffer {
    int64_t SamplePosition, BufferTime;
  };
  std::vector<TBuffer> Buffers() const {
    return {buffers_.begin(), buffers_.begin() + std::ptrdiff_t(count_.load(std::memory_order_acquire))};
  }

 private:
  static constexpr size_t kRoom = 1 << 16;
  std::vector<TBuffer> buffers_;
  std::atomic<size_t> count_{0};
};

// On the program's running device, play, a relocation while playing and a
// play with a count-in never stop the device: each switches the song clock
// at a buffer boundary, the song's first note sounds in the buffer holding
// time 0 and the count-in queued after the switch is heard.
TEST(PlayerDeviceThreads, PlayStartsOnTheRunningDeviceAtABufferBoundary) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  CreateQuorRegistry();
  const int32_t outs[] = {0, 1};
  QuorRegistry().SaveAsioConfig("Null audio", {}, outs);
  test::TTestDispatcher dispatcher;
  TClickShell shell;
  TBeatTrack track;
  {
    TPlayerSetup setup;
    setup.Dispatcher = &dispatcher;
    setup.Shell = &shell;
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    ASSERT_TRUE(player.Graph().Opened());
    test::TGroupsDef def;
    player.BuildGraph(def, false);
    player.ClearTempoMap();
    player.AddTempo(0, 120.0);
    player.EndTempoMap();
    player.AddTrack(&track);
    auto* probe = static_cast<TClockProbe*>(
        player.Graph().AdoptChannelNode(std::make_unique<TClockProbe>(player.Graph()), {0}));
    const int64_t buffer = player.Graph().BufferDuration();
    auto noteOnsFrom = [&](size_t from) {
      std::vector<TProbeNode::TMidi> on;
      const auto seen = probe->Seen();
      for (size_t i = from; i < seen.size(); ++i)
        if ((seen[i].Status & 0xF0) == 0x90 && seen[i].Data2 > 0) on.push_back(seen[i]);
      return on;
    };
    // Starts a play and waits for its first note-on (of pitch 60, the
    // song's) after `from` messages; the note's buffer.
    auto playAndHear = [&](int32_t start, const TCountInSettings* countIn, size_t& from) -> int64_t {
      from = probe->Seen().size();
      const int32_t starts[] = {start}, lengths[] = {kBar};
      EXPECT_TRUE(player.Play(countIn, starts, lengths, -1, 0, 4, 4));
      EXPECT_TRUE(player.IsPlaying()) << "playing once the command is taken";
      EXPECT_TRUE(player.WaitPlaybackStarted(2000));
      int64_t at = INT64_MIN;
      EXPECT_TRUE(test::Eventually(
          [&] {
            dispatcher.Pump();
            for (const auto& m : noteOnsFrom(from))
              if (m.Data1 == 60) {
                at = m.BufferTime;
                return true;
              }
            return false;
          },
          std::chrono::seconds(10)));
      return at;
    };

    size_t from = 0;
    const int64_t first = playAndHear(0, nullptr, from);
    EXPECT_TRUE(first <= 0 && 0 < first + buffer) << first;
    // Relocated while it plays, to the second bar.
    const int64_t second = playAndHear(kBar, nullptr, from);
    EXPECT_TRUE(second <= 0 && 0 < second + buffer) << second;
    player.Stop();
    ASSERT_TRUE(test::Eventually([&] {
      dispatcher.Pump();
      return !player.IsPlaying();
    }));
    // A bar of count-in: four clicks before the song's first note.
    const TCountInSettings countIn{4, 4, 120.0, 1, 0};
    const int64_t third = playAndHear(0, &countIn, from);
    EXPECT_TRUE(third <= 0 && 0 < third + buffer) << third;
    const auto on = noteOnsFrom(from);
    ASSERT_GE(on.size(), 5u);
    for (int k = 0; k < 4; ++k) {
      const int64_t click = -20000000 + k * kBeatTime;
      EXPECT_TRUE(on[size_t(k)].BufferTime <= click && click < on[size_t(k)].BufferTime + buffer) << k;
      EXPECT_EQ(on[size_t(k)].Data1, k == 0 ? 76 : 77) << k;
    }
    player.Stop();
    EXPECT_TRUE(test::Eventually([&] {
      dispatcher.Pump();
      return !player.IsPlaying();
    }));

    // The device ran on throughout: its position never went back or
    // skipped, and each play's pre-roll began exactly on a buffer.
    const auto buffers = probe->Buffers();
    ASSERT_GT(buffers.size(), 100u);
    int starts = 0;
    // The first buffer is the one the device's set-up processes by itself.
    for (size_t i = 2; i < buffers.size(); ++i) {
      ASSERT_EQ(buffers[i].SamplePosition, buffers[i - 1].SamplePosition + player.Graph().Frames()) << i;
      if (buffers[i].BufferTime == -999999 || buffers[i].BufferTime == -20000000) ++starts;
    }
    EXPECT_EQ(starts, 3);
  }
  FreeQuorRegistry();
  test::UseTestBackends();
}

TEST_F(PlayerThreads, DestroyingDoesNotWaitForMainThreadWorkThatCannotRun) {
  // The player thread waits for its stop to run on the main thread, which
  // is busy destroying it.
  player->Stop();
  ASSERT_TRUE(test::Eventually([&] { return !player->RenderPending(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  player.reset();
  dispatcher.Pump();  // the abandoned work runs nothing
  EXPECT_EQ(track.ended.load(), 0);
}

// A play on the program's device (the stepped null driver: no buffer comes
// but those the test steps) that waits for the audio thread's switch.
class WaitingPlayThreads : public ::testing::Test {
 protected:
  WaitingPlayThreads() {
    TPlayerSetup setup;
    setup.Dispatcher = &dispatcher;
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    player->BuildGraph(def, false);  // the device's buffers now reach the graph
    player->ClearTempoMap();
    player->AddTempo(0, 120.0);
    player->EndTempoMap();
    player->AddTrack(&track);
    probe = AdoptProbe();
    Step(4);
  }
  ~WaitingPlayThreads() override {
    player->Stop();
    test::Eventually([&] {
      dispatcher.Pump();
      return !player->IsPlaying();
    });
    player.reset();
  }

  TClockProbe* AdoptProbe() {
    return static_cast<TClockProbe*>(
        player->Graph().AdoptChannelNode(std::make_unique<TClockProbe>(player->Graph()), {0}));
  }
  TNullAudioDriver* Null() const { return dynamic_cast<TNullAudioDriver*>(AsioManager().Driver()); }
  // Buffers as the device's thread delivers them, each one's render done.
  void Step(int n) {
    for (int i = 0; i < n; ++i) {
      Null()->Step(1);
      ASSERT_TRUE(test::Eventually([&] {
        dispatcher.Pump();
        return !player->RenderPending();
      }));
    }
  }
  // Steps until the probe hears the song's note (pitch 60); its buffer.
  std::optional<TClockProbe::TMidi> StepToFirstNote(TClockProbe& p) {
    for (int i = 0; i < 2000; ++i) {
      for (const auto& m : p.Seen())
        if ((m.Status & 0xF0) == 0x90 && m.Data1 == 60 && m.Data2 > 0) return m;
      Step(1);
    }
    return std::nullopt;
  }
  bool PlayBar(int32_t start) {
    const int32_t starts[] = {start}, lengths[] = {kBar};
    return player->Play(nullptr, starts, lengths, -1, 0, 4, 4);
  }

  test::TSteppedNullDevice device;
  test::TTestDispatcher dispatcher;
  test::TGroupsDef def;
  TBeatTrack track;
  std::unique_ptr<TQuorPlayer> player;
  TClockProbe* probe = nullptr;
};

TEST_F(WaitingPlayThreads, ARebuildKeepsItAndItStartsOnTheRebuiltGraph) {
  ASSERT_TRUE(PlayBar(kBar));
  const uint32_t generation = player->Graph().PlaybackGeneration();
  // What suspends playing for the rebuild finds the play's start.
  const auto status = player->GetPlayingMapStatus();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->SegmentStarts, std::vector<int32_t>{kBar});
  EXPECT_EQ(status->SegmentLengths, std::vector<int32_t>{kBar});
  EXPECT_EQ(status->TickInBar, 0);
  EXPECT_EQ(status->LoopIndex, -1);

  const auto before = probe->Buffers();  // the rebuild frees the probe
  player->BuildGraph(def, false);
  TClockProbe* rebuilt = AdoptProbe();
  EXPECT_EQ(player->Graph().PlaybackGeneration(), generation) << "no switch while the graph was rebuilt";
  const auto note = StepToFirstNote(*rebuilt);
  ASSERT_TRUE(note);
  const int64_t buffer = player->Graph().BufferDuration();
  EXPECT_TRUE(note->BufferTime <= 0 && 0 < note->BufferTime + buffer) << note->BufferTime;
  // The device ran on through the rebuild, and the first buffer of the new
  // graph is the switch: one lead before the pre-roll.
  const auto after = rebuilt->Buffers();
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().SamplePosition, before.back().SamplePosition + player->Graph().Frames());
  EXPECT_EQ(after.front().BufferTime, -999999 - player->Graph().HandOverLead());
}

// While a recording marks its plays, a play's start is marked when the
// audio thread switches to its clock (input stamped from that buffer on is
// timed by it), its stop with the clock's time and the tick then; nothing
// is marked once marking is off.
TEST_F(WaitingPlayThreads, PlayMarksComeWithTheClockSwitchAndTheStop) {
  CaptureList().Clear();
  player->MarkPlaysInCapture(true);
  ASSERT_TRUE(PlayBar(kBar));
  EXPECT_EQ(CaptureList().Count(), 0) << "no mark before the switch";
  Step(1);
  ASSERT_EQ(CaptureList().Count(), 1);
  TCaptureEntryRec mark;
  ASSERT_TRUE(CaptureList().PopFirst(mark));
  EXPECT_EQ(mark.Kind, kCapturePlayStart);
  EXPECT_EQ(mark.Time, 0);
  EXPECT_EQ(CapturePlayMarkTick(mark), kBar);

  Step(40);  // past the pre-roll
  const int64_t time = player->Graph().GetGraphRefTime();
  int32_t tick = 0;
  ASSERT_TRUE(player->CurrentTick(tick));
  ASSERT_GT(tick, kBar);
  player->Stop();
  ASSERT_TRUE(test::Eventually([&] {
    dispatcher.Pump();
    return !player->IsPlaying();
  }));
  ASSERT_EQ(CaptureList().Count(), 1);
  ASSERT_TRUE(CaptureList().PopFirst(mark));
  EXPECT_EQ(mark.Kind, kCapturePlayStop);
  EXPECT_EQ(mark.Time, time);
  EXPECT_EQ(CapturePlayMarkTick(mark), tick);

  player->MarkPlaysInCapture(false);
  ASSERT_TRUE(PlayBar(0));
  Step(40);
  player->Stop();
  ASSERT_TRUE(test::Eventually([&] {
    dispatcher.Pump();
    return !player->IsPlaying();
  }));
  EXPECT_EQ(CaptureList().Count(), 0);
}

// The audio thread's switch to a play puts the play's start mark into the
// room made for it before, whatever the list already holds: played input
// waiting for the merge, one more entry before each play. The marks stand
// in the list where they came.
TEST_F(WaitingPlayThreads, AStartMarkAtTheSwitchAllocatesNothing) {
  CaptureList().Clear();
  player->MarkPlaysInCapture(true);
  const uint8_t note[3] = {0x90, 60, 100};
  constexpr int kPlays = 25;
  for (int play = 0; play < kPlays; ++play) {
    SCOPED_TRACE(play);
    CaptureList().PushShortMessage(0, 3, note, play);
    ASSERT_TRUE(PlayBar(play % 2 ? kBar : 0));
    {
      test::TAllocationCount count;
      Null()->Step(1);  // the switch
      EXPECT_EQ(count.Allocations(), 0u);
    }
    Step(1);
  }
  player->MarkPlaysInCapture(false);
  ASSERT_EQ(CaptureList().Count(), 2 * kPlays);
  for (int play = 0; play < kPlays; ++play) {
    TCaptureEntryRec input, mark;
    ASSERT_TRUE(CaptureList().PopFirst(input));
    ASSERT_TRUE(CaptureList().PopFirst(mark));
    EXPECT_EQ(input.Kind, kCaptureShort) << play;
    EXPECT_EQ(input.Time, play);
    EXPECT_EQ(mark.Kind, kCapturePlayStart) << play;
    EXPECT_EQ(CapturePlayMarkTick(mark), play % 2 ? kBar : 0);
  }
}

TEST_F(WaitingPlayThreads, ADeviceRestartKeepsItOnItsClock) {
  ASSERT_TRUE(PlayBar(0));
  // The restart outlasts the player's half-second wait for the switch.
  ASSERT_TRUE(player->RestartEngine());
  player->BuildGraph(def, false);
  TClockProbe* restarted = AdoptProbe();
  EXPECT_TRUE(player->IsPlaying());
  // Its first window may have gone with the old graph's nodes: the note
  // heard is one of the song's beats, in the buffer holding its time.
  const auto note = StepToFirstNote(*restarted);
  ASSERT_TRUE(note);
  const int64_t beat = (note->BufferTime + player->Graph().BufferDuration()) / kBeatTime * kBeatTime;
  EXPECT_TRUE(note->BufferTime <= beat && beat < note->BufferTime + player->Graph().BufferDuration())
      << note->BufferTime;
}

TEST_F(WaitingPlayThreads, AStopBeforeTheSwitchIsNotUndoneWhenNoBufferCame) {
  ASSERT_TRUE(PlayBar(0));
  player->Stop();
  ASSERT_TRUE(test::Eventually([&] {
    dispatcher.Pump();
    return !player->IsPlaying();
  }));
  // Past the player's half-second deadline for the switch (twice): the
  // stopped play does not start on a restarted device.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < until) {
    dispatcher.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(player->IsPlaying());
  Step(2);
  EXPECT_FALSE(player->IsPlaying());
}

}  // namespace
}  // namespace quor
