// The mixer window with a real player on the null audio driver: a rebuild
// while playing resumes from where it stopped, a second one asked for
// during the stop's wait runs after it once, and a notice posted from
// inside a graph buffer allocates nothing there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "WindowsTestSupport.h"
#include "base/ScratchFiles.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/CrossOverGate.h"
#include "../engine/GraphFixture.h"
#include "engine/QuorPlayer.h"
#include "song/QuorPlayTrack.h"
#include "support/AllocationCounter.h"
#include "support/PumpUntil.h"
#include "support/TestEnv.h"
#include "windows/SoundMix.h"

namespace quor {
namespace {

using namespace windows;
using test::PumpUntil;

constexpr int32_t kBar = 3072;

// Keeps the start of every window it is asked to render from anew.
class TWindowTrack : public TQuorPlayTrack {
 public:
  void RenderRange(int32_t restart, IPlayerServices*, int64_t start, int64_t, int64_t, int32_t) override {
    std::lock_guard guard(lock);
    if (restart == 1) starts.push_back(start);
  }
  void SendInitialState(IPlayerServices*, int32_t, bool) override {}
  void GetAudioRegionEnumerator(TAudioRegionEnumerator&) override {}
  void SendInitialSysex(IPlayerServices*, int32_t) override {}
  std::vector<int64_t> Starts() {
    std::lock_guard guard(lock);
    return starts;
  }
  std::mutex lock;
  std::vector<int64_t> starts;
};

// A channel that posts one mixer notice from inside its buffer.
class TPostingNode : public TChannelNode {
 public:
  explicit TPostingNode(TQuorAudioGraph& graph) : TChannelNode(graph, 16) {}
  TNodeKind Kind() const override { return TNodeKind::MidiOut; }
  void Render(TAudioTimeInfo&, const TPtrArr&) override {
    // Only from the driver's thread (the first buffer runs on the one that
    // starts processing).
    if (std::this_thread::get_id() == main || started.exchange(true)) return;
    test::TAllocationCount count;
    TSoundMixer::PostMixerMessage(2, 77);
    allocations.store(count.Allocations());
    posted.store(true);  // with its count
  }
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> started{false};
  std::atomic<bool> posted{false};
  std::atomic<size_t> allocations{99};
};

// Main-thread work of the player, run by a timer of the main thread (its
// timers fire inside the mixer's wait for the stop as well).
class TTimerDispatcher : public IMainThreadDispatcher {
 public:
  TTimerDispatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Pump(); });
    timer_.start(1);
  }
  void Post(std::function<void()> work) override {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }
  void Pump() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard guard(lock_);
      work.swap(queue_);
    }
    for (auto& w : work) w();
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex lock_;
  std::vector<std::function<void()>> queue_;
  QTimer timer_;
};

struct TWithApplication {
  TWithApplication() { test::EnsureWidgetsApplication(); }
};

class SoundMixThreads : public ::testing::Test, private TWithApplication {
 protected:
  SoundMixThreads() {
    StartMixerControls();
    ScratchFileManager().SetFolder(test::MakeTempDir("soundmixthreads"));
    // Paced: the device's thread is the only one delivering buffers, also
    // across the stops and starts of a rebuild.
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
    // The driver list as the device's variables give it (a test before this
    // one may have left the list of another driver).
    AsioManager().Init();
    TPlayerSetup setup;
    setup.Dispatcher = &dispatcher;
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    player->ClearTempoMap();
    player->AddTempo(0, 120.0);
    player->EndTempoMap();
    player->AddTrack(&track);
    mixer = std::make_unique<TSoundMixer>(player.get(), &gate);
    for (int32_t id : {0, 1}) mixer->Channels().Put(id, std::make_unique<Tpchanctrl>(id));
    // The controller's part: the end notice reaches the mixer.
    track.PlayEndNotice = [this](int32_t, int32_t) {
      if (rebuildAtStop) {
        rebuildAtStop = false;
        mixer->RebuildMixer();
      }
      mixer->OnEndPlayCB();
    };
    null = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver());
  }
  ~SoundMixThreads() override {
    StopAudio();
    mixer.reset();
    player.reset();
    StopMixerControls();
  }
  // The null driver's own thread delivers the buffers in real time.
  void StartAudio() { ASSERT_NE(null, nullptr); }
  void StopAudio() {}

  test::TSteppedNullDevice device;
  TTimerDispatcher dispatcher;
  TCrossOverGate gate;
  TWindowTrack track;
  std::unique_ptr<TQuorPlayer> player;
  std::unique_ptr<TSoundMixer> mixer;
  TNullAudioDriver* null = nullptr;
  bool rebuildAtStop = false;
};

TEST_F(SoundMixThreads, ARebuildWhilePlayingResumesFromThePlayingPosition) {
  mixer->LoadMixer({}, nullptr, nullptr);
  StartAudio();
  const int32_t starts[] = {0}, lengths[] = {8 * kBar};
  ASSERT_TRUE(player->Play(nullptr, starts, lengths, -1, 0, 4, 4));
  mixer->OnInitPlayCB();
  int32_t tick = 0, shown = -1;
  gate.SetSongPosition = [&](int32_t t) { shown = t; };
  ASSERT_TRUE(PumpUntil([&] { return player->CurrentTick(tick) && tick > 768 && shown > 0; }));
  EXPECT_LE(shown, tick);  // the play timer moves the song position

  // A second rebuild asked for while the first waits for the stop.
  rebuildAtStop = true;
  mixer->RebuildMixer();
  EXPECT_FALSE(rebuildAtStop);
  EXPECT_EQ(mixer->RebuildCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return player->IsPlaying(); }));
  auto windows = track.Starts();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], 0);
  EXPECT_GE(windows[1], tick);
  EXPECT_LT(windows[1], tick + kBar);
  mixer->OnInitPlayCB();
  // Past the new start's pre-roll (no status to resume from there), with
  // the deferred rebuild still queued.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(player->CurrentTick(tick) && tick > windows[1]) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(mixer->RebuildCount(), 1);

  // The deferred one, as 0x5FFE, once; it too resumes.
  ASSERT_TRUE(PumpUntil([&] { return mixer->RebuildCount() == 2; }));
  ASSERT_TRUE(PumpUntil([&] { return player->IsPlaying() && track.Starts().size() == 3; }));
  EXPECT_GE(track.Starts()[2], windows[1]);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(mixer->RebuildCount(), 2);
  player->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !player->IsPlaying(); }));
}

TEST_F(SoundMixThreads, ANoticeFromInsideAGraphBufferAllocatesNothingAndArrivesOnce) {
  mixer->LoadMixer({}, nullptr, nullptr);
  auto* node = static_cast<TPostingNode*>(
      player->Graph().AdoptChannelNode(std::make_unique<TPostingNode>(player->Graph()), {5}));
  std::vector<std::pair<intptr_t, intptr_t>> events;
  mixer->MixerEventHook = [&](intptr_t kind, intptr_t data) { events.push_back({kind, data}); };
  StartAudio();
  ASSERT_TRUE(PumpUntil([&] { return node->posted.load(); }));
  EXPECT_EQ(node->allocations.load(), 0u);
  // The idle timer drains it.
  ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(events, (std::vector<std::pair<intptr_t, intptr_t>>{{2, 77}}));
}

}  // namespace
}  // namespace quor
