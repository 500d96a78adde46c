// Playback while editing. The editing benchmarks' song (32 parts x 2,000
// bars of dense sixteenths) plays from bar 990 through the player, its
// graph's buffers (64 frames at 48 kHz) run on a thread of their own at
// the pace of the clock, as a sound card would run them, and the player
// renders ahead as it does by default. Meanwhile one edit is made on the
// song again and again, a little after bar 1000: 0 clearing 4 bars x 32
// parts (DeleteRange), 1 a cut of that region (mark, copy, delete), 2 a
// paste merge of 100 bars x 32 parts, 3 inserting 4 bars, 4 removing
// them, 5 a drag of 8 bars x 16 parts by a bar, 6 undoing a 4-bar edit.
// What each edit changed is put back between runs, and the player given
// time to catch up before the next, so a late message is counted for the
// edit that made it late.
//
// Counters: late_events, the messages that reached their channel in a
// buffer after the one they were due in (goal 0 for every edit, under load
// too); p99_ms and worst_ms, how long the edit held the song's playback
// lock, the one the player renders under (a probe thread takes it again and
// again while the edit runs; its longest wait is the edit's longest hold);
// edit_p99_ms and edit_worst_ms, how long the edit took; delivered, the
// messages that reached the channels meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "engine/QuorPlayer.h"
#include "files/QuorClip.h"
#include "files/UndoStuff.h"
#include "engine/PlayerFixture.h"
#include "EditSong.h"

namespace quor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrames = 64;
constexpr int32_t kPlayFrom = 990;
constexpr int32_t kBarTicks = 3072;  // 4/4

// The channel of every part: counts what falls due, and what falls due
// only after the buffer it belonged to.
class TLateCounter : public TChannelNode {
 public:
  explicit TLateCounter(TQuorAudioGraph& graph) : TChannelNode(graph, 16) {}
  TNodeKind Kind() const override { return TNodeKind::MidiOut; }
  void Render(TAudioTimeInfo&, const TPtrArr&) override {
    const int64_t bufferTime = graph_.BufferTime();
    int64_t late = 0;
    Handler.Lock();
    // The earliest records are at the tail; times of 0 or less mean "at once".
    for (TMidiMessageRec* r = Handler.Tail(); r && r->Time < bufferTime; r = r->Prev)
      if (r->Time > 0) ++late;
    Handler.Unlock();
    if (late) Late.fetch_add(late, std::memory_order_relaxed);
    DispatchMessages();
  }
  void HandleMidi(const uint8_t (&)[4]) override { Delivered.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int64_t> Late{0}, Delivered{0};
};

// The graph's buffers, one every 64 frames of wall-clock time.
class TPacedAudio {
 public:
  explicit TPacedAudio(TQuorAudioGraph& graph) : graph_(graph), outs_(2, std::vector<float>(kFrames)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TPacedAudio() {
    quit_.store(true);
    thread_.join();
  }

 private:
  void Run() {
    const TPtrArr out = {outs_[0].data(), outs_[1].data()};
    const auto period = std::chrono::nanoseconds(int64_t(1e9 * kFrames / kRate));
    auto next = Clock::now();
    int64_t position = 0;
    while (!quit_.load()) {
      TAudioTimeInfo t;
      t.SamplePosition = position;
      t.SampleRate = kRate;
      graph_.Process(t, {}, out);
      position += kFrames;
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  TQuorAudioGraph& graph_;
  std::vector<std::vector<float>> outs_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

struct TPlayingSong {
  TPlayingSong() : song(bench::RegionSong()) {
    TPlayerSetup setup;
    setup.Device = TGraphDevice{kRate, kFrames, {}, {"out 1", "out 2"}, 0, 0};
    setup.Dispatcher = &dispatcher;
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    std::vector<int32_t> channels;
    for (int32_t p = 0; p < bench::kParts; ++p) channels.push_back(p);
    counter = static_cast<TLateCounter*>(
        player->Graph().AdoptChannelNode(std::make_unique<TLateCounter>(player->Graph()), channels));
    song.BarsChanged.Mark();
    song.ComputeTiming(player.get());
    player->AddTrack(&song);
    audio = std::make_unique<TPacedAudio>(player->Graph());
  }
  ~TPlayingSong() {
    player->Stop();
    audio.reset();
    player->ResetSong();
    player.reset();
  }
  bool Play() {
    const int32_t starts[] = {kPlayFrom * kBarTicks}, lengths[] = {(bench::kBars - kPlayFrom) * kBarTicks};
    return player->Play(nullptr, starts, lengths, -1, 0, 4, 4);
  }
  // Lets the player render and deliver for a while, the main thread's
  // work run meanwhile.
  void PlayFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      dispatcher.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  test::TTestDispatcher dispatcher;
  Museq_D& song;
  std::unique_ptr<TQuorPlayer> player;
  TLateCounter* counter = nullptr;
  std::unique_ptr<TPacedAudio> audio;
};

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes the song's playback lock, as the player does, again and again
// while armed, and keeps the longest wait for it.
class TLockProbe {
 public:
  explicit TLockProbe(Museq_D& song) : song_(song), thread_([this] { Run(); }) {}
  ~TLockProbe() {
    quit_.store(true);
    thread_.join();
  }
  void Arm() {
    worstNs_.store(0);
    armed_.store(true);
  }
  // The longest wait since Arm, in ms; one more round is waited for, so a
  // wait under way when the edit ends is counted.
  double Disarm() {
    const int64_t round = rounds_.load();
    while (rounds_.load() < round + 2) std::this_thread::yield();
    armed_.store(false);
    return worstNs_.load() / 1e6;
  }

 private:
  void Run() {
    while (!quit_.load()) {
      if (!armed_.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        rounds_.fetch_add(1);
        continue;
      }
      const auto t0 = Clock::now();
      song_.LockPlayback();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
      song_.UnlockPlayback();
      if (ns > worstNs_.load()) worstNs_.store(ns);
      rounds_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  Museq_D& song_;
  std::atomic<bool> quit_{false}, armed_{false};
  std::atomic<int64_t> worstNs_{0}, rounds_{0};
  std::thread thread_;
};

double P99(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

void BM_EditWhilePlaying(benchmark::State& state) {
  const int op = static_cast<int>(state.range(0));
  TPlayingSong s;
  if (!s.Play()) {
    state.SkipWithError("the player did not start");
    return;
  }
  s.PlayFor(std::chrono::milliseconds(300));
  Museq_D& song = s.song;
  const int32_t at = bench::kRegionBar;
  const TPartToRowFn rowOf = [](int32_t p) { return p; };
  const TRowToPartFn partOf = [](int32_t r) { return r < bench::kParts ? r : -1; };
  const bench::TTempFolder folder("bench-playedit");
  TUndoStack stack;
  stack.SetUndoDir(folder.Path());
  const TMarkRect region{at, 0, at + 3, bench::kParts - 1};
  const TMarkRect source{100, 0, 199, bench::kParts - 1};
  std::vector<double> holds, edits;
  int64_t late = 0;
  TLockProbe probe(song);
  const int64_t deliveredBefore = s.counter->Delivered.load();
  bool audio = false;
  for (auto _ : state) {
    // Untimed preparation.
    std::unique_ptr<Tclipstruc> clip;
    TMarkStruc struc;
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    if (op == 2) clip = song.CopyToClip(false, &source, rowOf, partOf);
    if (op == 4) song.InsertRemoveBars(true, at, 4, audio);
    if (op == 5) bench::CutRegion(song, TMarkRect{at, 0, at + 7, 15}, struc, chain, limits);
    if (op == 6) {
      stack.PushUndo("Clear", &song, 2, at, at + 3);
      song.DeleteRange(nullptr, at, 0, at + 3, 3071, false);
    }
    s.PlayFor(std::chrono::milliseconds(250));

    const int64_t lateBefore = s.counter->Late.load();
    probe.Arm();
    const auto t0 = Clock::now();
    switch (op) {
      case 0: song.DeleteRange(nullptr, at, 0, at + 3, 3071, false); break;
      case 1: {
        TMarkStruc cut;
        TBarChainPtr cutChain;
        std::unique_ptr<TPassagLimes> cutLimits;
        bench::CutRegion(song, region, cut, cutChain, cutLimits);
        break;
      }
      case 2: {
        bool fonts = false;
        TBigSet waves, regions;
        song.PasteClipMerge(*clip, 1, 0, at, rowOf, partOf, false, fonts, waves, regions);
        break;
      }
      case 3: song.InsertRemoveBars(true, at, 4, audio); break;
      case 4: song.InsertRemoveBars(false, at, 4, audio); break;
      case 5:
        song.DragMarked(struc, nullptr, chain, limits, 3072, 0, false, false, false, song.BarByIndex(at), 0, false,
                        {}, 0, {0, 16}, {0, 16}, {}, {}, 0, false, true, 0);
        break;
      default: stack.RestoreNewestStep(song); break;
    }
    edits.push_back(MsSince(t0));
    holds.push_back(probe.Disarm());
    s.PlayFor(std::chrono::milliseconds(250));
    late += s.counter->Late.load() - lateBefore;

    // Untimed: the song back as it was.
    if (op == 2) song.DeleteRange(nullptr, at, 0, at + 99, 3071, false);
    if (op == 3) song.InsertRemoveBars(false, at, 4, audio);
    if (op == 5) {
      bench::CutRegion(song, TMarkRect{at + 1, 0, at + 8, 15}, struc, chain, limits);
      song.DragMarked(struc, nullptr, chain, limits, -3072, 0, false, false, false, song.BarByIndex(at + 1), 0,
                      false, {}, 0, {0, 16}, {0, 16}, {}, {}, 0, false, true, 0);
    }
    if (op == 6) stack.ClearUndo();
    bench::RefillRegion(song, at, op == 2 ? 100 : 10);
  }
  state.counters["late_events"] = static_cast<double>(late);
  state.counters["delivered"] = static_cast<double>(s.counter->Delivered.load() - deliveredBefore);
  if (!holds.empty()) {
    state.counters["p99_ms"] = P99(holds);
    state.counters["worst_ms"] = holds.back();
    state.counters["edit_p99_ms"] = P99(edits);
    state.counters["edit_worst_ms"] = edits.back();
  }
}
BENCHMARK(BM_EditWhilePlaying)->DenseRange(0, 6)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quor
