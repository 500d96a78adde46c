// The player's rendering ahead: one 200 ms window of a dense 16-track song
// (sixteenths with a triad on every beat, two controller ramps per bar and
// part) through the senders, the tools, the time conversion and the node
// queues. Goal: mean under 2 ms, 99th percentile (counter p99_us) under
// 5 ms. And one sender call per message: under 300 ns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/QuorPlayer.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "RenderSong.h"

namespace quor {
namespace {

constexpr int32_t kTracks = 16;
constexpr int32_t kSongBars = 200;
constexpr int64_t kWindow = 2000000;  // 200 ms
constexpr int32_t kFrames = 64;
constexpr int32_t kRate = 48000;

// A channel that takes what falls due and drops it.
class TSinkNode : public TChannelNode {
 public:
  explicit TSinkNode(TQuorAudioGraph& graph) : TChannelNode(graph, 16) {}
  TNodeKind Kind() const override { return TNodeKind::MidiOut; }
  void HandleMidi(const uint8_t (&)[4]) override { ++Handled; }
  void Render(TAudioTimeInfo&, const TPtrArr&) override { DispatchMessages(); }
  static inline int64_t Handled = 0;
};

// Counts what passes the tools.
class TCountingTool : public TMusicTool {
 public:
  void Init() override {}
  int32_t GetFlags() override { return 0; }
  int32_t GetMediaTypeCount() override { return 0; }
  int32_t GetMediaTypes(int32_t*, int32_t) override { return 0; }
  bool ProcessEvent(TQuorPlayer*, TMidiMessageRec*) override {
    ++Count;
    return true;
  }
  int32_t Flush() override { return 0; }
  static inline int64_t Count = 0;
};

std::unique_ptr<Museq_A> DenseSong() {
  auto song = std::make_unique<Museq_A>();
  song->InitContainers();
  song->InitialTempo->SetTempo(120);
  NewBarChain(kSongBars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  for (int32_t p = 0; p < kTracks; ++p) AddPart(*song->Parts, *song->Lines, kPartMidi, p, "P");
  for (barheadtyp* b = song->Head; b; b = b->Next)
    for (int32_t p = 0; p < kTracks; ++p) {
      TNoteRec** tail = &PartSlot(b, p, true)->FirstNote;
      for (uint8_t s = 0; s < 16; ++s) {
        bench::AppendNote(tail, s, static_cast<uint8_t>(48 + (s + p) % 24));
        if (s % 4 == 0) {
          bench::AppendNote(tail, s, static_cast<uint8_t>(52 + p % 12));
          bench::AppendNote(tail, s, static_cast<uint8_t>(55 + p % 12));
        }
      }
      TBarEventRec* cursor = nullptr;
      InsertBarEvent(b, cursor, NewBarEvent(kEvController, 11, p, 40, 1, 0, 0));
      InsertBarEvent(b, cursor, NewBarEvent(kEvController, 11, p, 100, 1, 1536, 0));
    }
  song->BarsChanged.Mark();
  return song;
}

struct TPlayerSetupForBench {
  TPlayerSetupForBench() {
    TPlayerSetup setup;
    TGraphDevice d;
    d.SampleRate = kRate;
    d.Frames = kFrames;
    d.OutputNames = {"1", "2"};
    setup.Device = d;
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    for (int32_t p = 0; p < kTracks; ++p)
      player->Graph().AdoptChannelNode(std::make_unique<TSinkNode>(player->Graph()), {p});
    // The benchmark renders on its own thread; the graph's requests are
    // taken and not served.
    player->Graph().RenderRequest = [](int64_t, int64_t) { return true; };
    for (auto& o : outs) o.assign(kFrames + 16, 0.0f);
    outPtrs = {outs[0].data(), outs[1].data()};
  }
  // The audio thread's part for one window: the queued events fall due.
  void PlayWindow() {
    for (int64_t played = 0; played < kWindow * kRate / 10000000; played += kFrames) {
      TAudioTimeInfo t;
      t.SamplePosition = position;
      t.SampleRate = kRate;
      player->Graph().Process(t, {}, outPtrs);
      position += kFrames;
    }
  }
  void Start(int32_t bars) {
    const int32_t starts[] = {0}, lengths[] = {bars * 3072};
    player->Play(nullptr, starts, lengths, -1, 0, 4, 4);
    position = 0;
    from = 0;
  }
  std::unique_ptr<TQuorPlayer> player;
  std::vector<float> outs[2];
  TPtrArr outPtrs;
  int64_t position = 0;
  int64_t from = 0;
};

void BM_RenderAheadWindow(benchmark::State& state) {
  auto song = DenseSong();
  TPlayerSetupForBench b;
  song->ComputeTiming(b.player.get());
  for (int32_t p = 0; p < kTracks; ++p) song->RebuildControlInstances(p);
  b.player->AddTrack(song.get());
  b.player->AddTool(std::make_unique<TCountingTool>());
  b.Start(kSongBars);
  const int64_t last = int64_t(kSongBars - 2) * 4 * 5000000;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    b.player->RenderCallbackDirect(kWindow, b.from);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    b.from += kWindow;
    b.PlayWindow();
    if (b.from >= last) b.Start(kSongBars);
    state.ResumeTiming();
  }
  state.counters["sent_per_window"] = double(TCountingTool::Count) / double(us.size());
  state.counters["played_per_window"] = double(TSinkNode::Handled) / double(us.size());
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  b.player->Stop();
}
BENCHMARK(BM_RenderAheadWindow)->Unit(benchmark::kMicrosecond);

// One controller at a time through the sender, the tools, the time
// conversion and the node's queue.
void BM_SenderPerMessage(benchmark::State& state) {
  TPlayerSetupForBench b;
  b.Start(kSongBars);
  int32_t tick = 1;
  int n = 0;
  for (auto _ : state) {
    b.player->SendChannelMessage(n % kTracks, 0, tick, 3, 7, 100);
    tick += 3;
    if (++n % 4096 == 0) {
      state.PauseTiming();
      b.player->Graph().FlushAllQueues();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  b.player->Stop();
}
BENCHMARK(BM_SenderPerMessage);

}  // namespace
}  // namespace quor
