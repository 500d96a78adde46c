#include "engine/QuorPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "base/AudioFileNameManager.h"
#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "engine/InputMapper.h"
#include "engine/MixerDefineStructs.h"
#include "instruments/DLSClass.h"
#include "instruments/LoadedCollections.h"
#include "instruments/PlugShellImpl.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "song/QuorPlayTrack.h"

namespace quor {

namespace {

constexpr int32_t kVstTransportChanged = 1;
constexpr int32_t kVstTransportPlaying = 2;
constexpr int32_t kVstCycleActive = 4;

constexpr int64_t kDefaultPreRoll = 999999;    // 100 ms less one unit
constexpr int64_t kFirstRenderLength = 5000000;
constexpr int64_t kMixdownStart = -2000000;   // 200 ms before the song
constexpr uint32_t kCommandWaitMs = 500;

std::unique_ptr<TQuorAudioGraph> MakeGraph(const TPlayerSetup& setup, TQuorPlayer* player) {
  auto timeInfo = [player](TPlugTimeInfo& info) { player->FillVstTimeInfo(info); };
  if (setup.Device) return std::make_unique<TQuorAudioGraph>(timeInfo, *setup.Device);
  return std::make_unique<TQuorAudioGraph>(timeInfo);
}

std::unique_ptr<TTempoMap> DefaultTempoMap() {
  auto map = std::make_unique<TTempoMap>();
  map->AddTempo(0, 100.0);
  return map;
}

std::unique_ptr<TTempoMap> CopyTempoMap(const TTempoMap& from) {
  auto map = std::make_unique<TTempoMap>();
  for (int32_t i = 0; i < from.Count(); ++i) map->AddTempo(from.Item(i).Key, from.Item(i).Bpm);
  return map;
}

}  // namespace

const TGuid& VstInstrumentPortGuid() {
  static const TGuid guid = *StringToGuid("{30FFD873-EE1D-4A04-A314-73F0A94B00A5}");
  return guid;
}

// What rendering ahead asks of the player.
class TQuorPlayer::TRenderHost : public IRenderHost {
 public:
  explicit TRenderHost(TQuorPlayer& player) : player_(player) {}
  void PostSpanCallback(int64_t playTick, int32_t endTick) override {
    player_.PostCallbackMessage(2, endTick, 0, playTick);
  }
  void EndOfPlay() override { player_.ScheduleEndOfPlay(); }
  void PromoteRenderedEvents() override { player_.Graph().PromoteRenderedEvents(); }
  void SegmentsChanged(const TSegmentSequence&, int32_t) override { player_.PublishPosition(); }

 private:
  TQuorPlayer& player_;
};

TQuorPlayer::TQuorPlayer(const TPlayerSetup& setup)
    : detail::TPlayerGraphHolder{MakeGraph(setup, this)},
      TPlayerSenders(GraphPtr->Reservoir(), static_cast<IMessageSink&>(*this)),
      dispatcher_(setup.Dispatcher),
      shell_(setup.Shell),
      remote_(setup.Remote),
      gate_(setup.Gate),
      mainThread_(std::this_thread::get_id()),
      router_(GraphPtr->Reservoir(), *GraphPtr, this),
      tracks_(std::make_unique<std::vector<TQuorPlayTrack*>>()),
      tempo_(DefaultTempoMap()),
      segments_(std::make_unique<TSegmentSequence>(true)),
      position_(std::make_unique<TPlayPosition>()) {
  DebugTrace("TQuorPlayer.Create");
  TQuorAudioGraph& graph = Graph();
  graph.RenderRequest = [this](int64_t length, int64_t from) { return RequestRender(length, from); };
  graph.DirectRender = [this](int64_t length, int64_t from) { return RenderCallbackDirect(length, from); };
  graph.PlaybackSwitched = [this] { MarkPlayStart(); };
  TMidiDeviceLines inputs;
  GetMidiInDeviceNames(inputs);
  for (const TMidiDeviceLine& line : inputs) midiInputNames_.push_back(line.Name);
  ListOutputPorts();
  try {
    audioFileNames_ = std::make_unique<TAudioFileNameManager>(QuorRegistry());
  } catch (const EQuor&) {
    // No settings open (tools, tests): nothing is recorded to files.
  }
  if (setup.InstallMidiInput) {
    detail::InstallPlayerRemoteItems(remote_);
    SetMidiInputHandler(&TQuorPlayer::MidiInputHandler);
    installedMidiInput_ = true;
  }
  ApplyRemoteItems();
  thread_ = std::thread([this] { Execute(); });
  DebugTrace("TQuorPlayer.Create done");
}

TQuorPlayer::~TQuorPlayer() {
  Halt();
  Graph().RenderRequest = nullptr;
  Graph().DirectRender = nullptr;
  Graph().PlaybackSwitched = nullptr;
  GraphPtr.reset();
}

void TQuorPlayer::Halt() {
  // A running play ends through the thread as any stop does (for at most
  // two seconds); what is left of it ends here once the thread is gone.
  if (thread_.joinable() && IsPlaying()) {
    Stop();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (IsPlaying() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (installedMidiInput_) {
    StopMidiInput();
    SetMidiInputHandler(nullptr);
    detail::InstallPlayerRemoteItems(nullptr);
    installedMidiInput_ = false;
  }
  Graph().SetProcessing(false);
  quit_.store(true, std::memory_order_release);
  wakeup_.Set();
  if (thread_.joinable()) thread_.join();
  if (IsPlaying()) Graph().StopPlayback();
}

// ---- the thread ----

void TQuorPlayer::Execute() {
  SetCurrentThreadPriority(TThreadPriority::Higher);
  while (!quit_.load(std::memory_order_acquire)) {
    wakeup_.Wait(500);  // the 500 ms wake-up when nothing else comes
    wakeup_.Clear();
    if (quit_.load(std::memory_order_acquire)) break;
    if (requestReady_.exchange(false, std::memory_order_acq_rel)) {
      render_.RenderFrom = requestFrom_.load(std::memory_order_relaxed);
      render_.RenderLength = requestLength_.load(std::memory_order_relaxed);
      // A request of the play before a restart is not served.
      const uint32_t generation = requestGeneration_.load(std::memory_order_relaxed);
      if (Graph().Playing.load(std::memory_order_acquire) &&
          generation == playGeneration_.load(std::memory_order_acquire)) {
        RenderWindow();
        servedGeneration_.store(generation, std::memory_order_release);
      }
      // Only now may the audio thread ask again.
      renderPending_.store(false, std::memory_order_release);
    }
    CaptureParamMoves();
    CheckHandOver(false);
    // A mixdown ends its play itself.
    if (endDue_.exchange(false, std::memory_order_acq_rel) && !offline_.load(std::memory_order_acquire))
      RunOnMainThread([this] {
        if (IsPlaying()) EndOfPlay();
      });
    if (commandPending_.load(std::memory_order_acquire)) {
      std::unique_ptr<TPlayCommandRec> command;
      {
        TLockGuard guard(commandLock_);
        if (!commands_.empty()) {
          command = std::move(commands_.front());
          commands_.erase(commands_.begin());
        }
        if (commands_.empty()) commandPending_.store(false, std::memory_order_release);
        else wakeup_.Set();  // more to take after the next render check
      }
      if (command) PerformCommand(std::move(command));
    }
    tempo_.Reclaim();
    position_.Reclaim();
    tracks_.Reclaim();
  }
}

void TQuorPlayer::PrepareStart(const TPlayCommandRec& c) {
  TQuorAudioGraph& graph = Graph();
  render_ = TRenderPosition{};
  render_.RenderFrom = 0;
  render_.RenderLength = kFirstRenderLength;
  render_.RenderFlags = 1;
  render_.CurSegment = 0;
  ending_.store(false);
  endDue_.store(false);
  PublishPosition();
  const TSegmentRec& first = segments_->GetItem(0);
  // The play's start mark gets its room now: it may come on the audio
  // thread. Either list may be the current one by then.
  CaptureList().ReservePlayMark();
  SpareCaptureList().ReservePlayMark();
  startMarkTick_.store(first.StartTick, std::memory_order_relaxed);
  startMarkTime_.store(first.PlayTime, std::memory_order_relaxed);
  graph.BarPosition.BarStartTick.store(int64_t(first.StartTick) - c.TickOffset);
  graph.BarPosition.BarOffset.store(-int64_t(first.StartTick));
  graph.BarPosition.Numerator.store(c.Numerator);
  graph.BarPosition.Denominator.store(c.Denominator);
}

void TQuorPlayer::HandOverPlay(TPlayCommandRec& c) {
  TQuorAudioGraph& graph = Graph();
  const bool wasPlaying = graph.Playing.load(std::memory_order_acquire);
  if (c.Segments && c.Segments->Count() > 0) segments_ = std::move(c.Segments);
  else segments_ = std::make_unique<TSegmentSequence>(true);
  PrepareStart(c);
  const int64_t preRoll = c.CountIn ? CountInPreRoll(*c.CountIn) : kDefaultPreRoll;
  // What the last play queued goes when the clock switches; after a stop
  // nothing of it is left, and what was sent since (the mixer's channel
  // messages) stays.
  countInPlay_.store(c.CountIn.has_value(), std::memory_order_release);
  const uint32_t generation = graph.HandOverPlayback(-preRoll, wasPlaying);
  playGeneration_.store(generation, std::memory_order_release);
  // An end of the last play that fell due before the new generation was
  // known is not this play's.
  endDue_.store(false, std::memory_order_release);
  handOverPreRoll_ = preRoll;
  handOverDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandWaitMs);
  handOverPending_ = true;
  // The command is taken: the player plays it from here on.
  if (c.DoneEvent) c.DoneEvent->Set();
  if (!c.CountIn) return;
  // The count-in follows the switch, which flushes what was queued before.
  while (graph.PlaybackGeneration() != generation) {
    if (quit_.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= handOverDeadline_) {
      CheckHandOver(true);
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  handOverPending_ = false;
  const TMetronomeSettings metronome = shell_ ? shell_->MetronomeSettings() : DefaultMetronomeSettings;
  GenerateCountIn(*c.CountIn, metronome, *this);
}

void TQuorPlayer::CheckHandOver(bool expired) {
  if (!handOverPending_) return;
  TQuorAudioGraph& graph = Graph();
  if (graph.PlaybackGeneration() == playGeneration_.load(std::memory_order_acquire)) {
    handOverPending_ = false;
    return;
  }
  if (!expired && std::chrono::steady_clock::now() < handOverDeadline_) return;
  // The main thread rebuilding the graph or restarting its device holds
  // the buffers back: the audio thread switches once it is done.
  std::unique_lock structure(graph.StructureLock(), std::try_to_lock);
  if (!structure.owns_lock()) {
    handOverDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandWaitMs);
    return;
  }
  handOverPending_ = false;
  // No block came in time: the play starts on the stopped and restarted
  // device instead (a count-in is not played then).
  if (!graph.TakeBackHandOver()) return;
  graph.StopAndFlush();
  MarkPlayStart();
  graph.StartPlayback([this](int64_t length, int64_t from) { return RenderCallbackOffline(length, from); },
                      -handOverPreRoll_);
  playGeneration_.store(graph.PlaybackGeneration(), std::memory_order_release);
}

void TQuorPlayer::PerformCommand(std::unique_ptr<TPlayCommandRec> c) {
  TQuorAudioGraph& graph = Graph();
  // On a running device the play starts at a buffer boundary without
  // stopping it.
  // A play handed over before and overdue is started on the restarted
  // device first.
  CheckHandOver(false);
  // A rebuild of the graph or a restart of its device on the main thread
  // is over before a play starts.
  std::unique_lock structure(graph.StructureLock(), std::defer_lock);
  if (c->Command != kPlayCmdStop) structure.lock();
  if (c->Command == kPlayCmdPlay && graph.CanHandOverPlayback()) {
    structure.unlock();
    HandOverPlay(*c);
    return;
  }
  // A play or mixdown that stops the device replaces one still waiting; a
  // stop takes it back in the graph.
  if (c->Command != kPlayCmdStop && handOverPending_) {
    handOverPending_ = false;
    graph.TakeBackHandOver();
  }
  if (c->Command == kPlayCmdPlay || c->Command == kPlayCmdMixdown) {
    countInPlay_.store(c->CountIn.has_value(), std::memory_order_release);
    // The device's stop returns once no block runs: no pause needed after it.
    graph.StopAndFlush();
    if (c->Segments && c->Segments->Count() > 0) segments_ = std::move(c->Segments);
    else segments_ = std::make_unique<TSegmentSequence>(true);
    PrepareStart(*c);
    int64_t preRoll = kDefaultPreRoll;
    if (c->CountIn) {
      const TMetronomeSettings metronome = shell_ ? shell_->MetronomeSettings() : DefaultMetronomeSettings;
      preRoll = GenerateCountIn(*c->CountIn, metronome, *this);
    }
    if (c->Command == kPlayCmdPlay) {
      // A start at 0 renders its first window here, under the song's lock,
      // which the caller of a rebuild may hold.
      if (preRoll == 0) structure.unlock();
      MarkPlayStart();
      graph.StartPlayback([this](int64_t length, int64_t from) { return RenderCallbackOffline(length, from); },
                          -preRoll);
      playGeneration_.store(graph.PlaybackGeneration(), std::memory_order_release);
    }
  } else if (c->Command == kPlayCmdStop) {
    handOverPending_ = false;
    RunOnMainThread([this] { EndOfPlay(); });
  }
  if (c->DoneEvent) c->DoneEvent->Set();
}

void TQuorPlayer::RunOnMainThread(const std::function<void()>& work) {
  if (!dispatcher_ || dispatcher_->IsMainThread() || std::this_thread::get_id() == mainThread_) {
    work();
    return;
  }
  struct TState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Abandoned = false;
  };
  auto state = std::make_shared<TState>();
  dispatcher_->Post([state, work] {
    std::lock_guard guard(state->Lock);
    if (!state->Abandoned) work();
    state->Finished = true;
    state->Done.notify_all();
  });
  std::unique_lock lock(state->Lock);
  while (!state->Finished) {
    // The player is going away: the work may never run, so do not wait for it.
    if (quit_.load(std::memory_order_acquire)) {
      state->Abandoned = true;
      return;
    }
    state->Done.wait_for(lock, std::chrono::milliseconds(20));
  }
}

// ---- commands ----

std::unique_ptr<TPlayCommandRec> TQuorPlayer::BuildPlayCommand(int32_t command, const TCountInSettings* countIn,
                                                               std::span<const int32_t> starts,
                                                               std::span<const int32_t> lengths,
                                                               int32_t loopIndex, int32_t tickOffset,
                                                               int32_t numerator, int32_t denominator) {
  auto rec = std::make_unique<TPlayCommandRec>();
  rec->Command = command;
  if (countIn) rec->CountIn = *countIn;
  {
    auto tracks = tracks_.Read();
    for (TQuorPlayTrack* t : *tracks) t->NotifyA(0, 0);
  }
  {
    auto tempo = tempo_.Read();
    rec->Segments = TSegmentSequence::FromSpans(*tempo, starts, lengths, loopIndex);
  }
  rec->TickOffset = tickOffset;
  rec->Numerator = numerator;
  rec->Denominator = denominator;
  return rec;
}

bool TQuorPlayer::Play(const TCountInSettings* countIn, std::span<const int32_t> starts,
                       std::span<const int32_t> lengths, int32_t loopIndex, int32_t tickOffset, int32_t numerator,
                       int32_t denominator) {
  auto rec = BuildPlayCommand(kPlayCmdPlay, countIn, starts, lengths, loopIndex, tickOffset, numerator, denominator);
  TPlayDoneEvent done = std::make_shared<TEvent>(true, false);
  rec->DoneEvent = done;
  PostCommand(std::move(rec));
  return done->Wait(kCommandWaitMs);
}

void TQuorPlayer::Stop() {
  auto rec = std::make_unique<TPlayCommandRec>();
  rec->Command = kPlayCmdStop;
  PostCommand(std::move(rec));
}

bool TQuorPlayer::Mixdown(std::span<const int32_t> starts, std::span<const int32_t> lengths,
                          TRenderBlockCallback callback, void* context, int32_t tickOffset, int32_t numerator,
                          int32_t denominator) {
  auto rec = BuildPlayCommand(kPlayCmdMixdown, nullptr, starts, lengths, -1, tickOffset, numerator, denominator);
  TPlayDoneEvent done = std::make_shared<TEvent>(true, false);
  rec->DoneEvent = done;
  PostCommand(std::move(rec));
  if (!done->Wait(kCommandWaitMs)) return false;
  if (Graph().Opened()) StopAudio();
  RenderOffline(callback, context, kMixdownStart);
  EndOfPlay();
  if (Graph().Opened()) StartAudio();
  return true;
}

void TQuorPlayer::RenderOffline(TRenderBlockCallback callback, void* context, int64_t startTime) {
  // The graph renders the song on this thread, asking for events at once.
  offline_.store(true, std::memory_order_release);
  Graph().RenderOffline(
      [&](float* block, int32_t bytes, int64_t bufferTime) {
        return callback && callback(context, block, bytes, bufferTime);
      },
      startTime);
  offline_.store(false, std::memory_order_release);
}

void TQuorPlayer::PostCommand(std::unique_ptr<TPlayCommandRec> command) {
  {
    TLockGuard guard(commandLock_);
    commands_.push_back(std::move(command));
    commandPending_.store(true, std::memory_order_release);
  }
  wakeup_.Set();
}

bool TQuorPlayer::IsPlaying() const { return Graph().Playing.load(std::memory_order_acquire); }

bool TQuorPlayer::WaitPlaybackStarted(uint32_t timeoutMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (servedGeneration_.load(std::memory_order_acquire) != playGeneration_.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// ---- rendering ----

bool TQuorPlayer::RequestRender(int64_t length, int64_t from) {
  bool idle = false;
  if (!renderPending_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return false;
  requestFrom_.store(from, std::memory_order_relaxed);
  requestLength_.store(length, std::memory_order_relaxed);
  requestGeneration_.store(Graph().PlaybackGeneration(), std::memory_order_relaxed);
  requestReady_.store(true, std::memory_order_release);
  wakeup_.Set();
  return true;
}

bool TQuorPlayer::RenderCallbackDirect(int64_t length, int64_t from) {
  render_.RenderFrom = from;
  render_.RenderLength = length;
  RenderWindow();
  servedGeneration_.store(Graph().PlaybackGeneration(), std::memory_order_release);
  return true;
}

bool TQuorPlayer::RenderCallbackOffline(int64_t length, int64_t from) {
  RenderCallbackDirect(length, from);
  return true;
}

void TQuorPlayer::RenderWindow() {
  if (ending_.load(std::memory_order_acquire)) return;  // all of it is rendered
  TRenderHost host(*this);
  auto tracks = tracks_.Read();
  auto tempo = tempo_.Read();
  RenderAhead(render_, *segments_, *tempo, std::span<TQuorPlayTrack* const>(tracks->data(), tracks->size()), *this,
              host);
}

void TQuorPlayer::PublishPosition() {
  auto next = std::make_unique<TPlayPosition>();
  next->Segments = *segments_;
  next->CurSegment = render_.CurSegment;
  position_.Publish(std::move(next));
}

void TQuorPlayer::EndOfPlay() {
  if (markPlays_.load(std::memory_order_acquire) && IsPlaying()) {
    // Input stamped after the last buffer played came while stopped.
    int32_t tick = -1;
    if (!CurrentTick(tick)) tick = -1;
    CaptureList().PushPlayMark(kCapturePlayStop, Graph().GetGraphRefTime(), tick);
  }
  Graph().StopPlayback();
  auto tracks = tracks_.Read();
  for (TQuorPlayTrack* t : *tracks) t->NotifyB(0, 0);
}

// ---- position ----

bool TQuorPlayer::CurrentSegmentPos(int32_t& index, int64_t& offset) const {
  if (!IsPlaying()) return false;
  auto pos = position_.Read();
  pos->Segments.CurrentSegmentPos(pos->CurSegment, Graph().GetGraphRefTime(), index, offset);
  return index >= 0 && index < pos->Segments.Count();
}

bool TQuorPlayer::CurrentTick(int32_t& tick) const {
  if (!IsPlaying()) return false;
  auto pos = position_.Read();
  int32_t index = 0;
  int64_t offset = 0;
  pos->Segments.CurrentSegmentPos(pos->CurSegment, Graph().GetGraphRefTime(), index, offset);
  if (index < 0 || index >= pos->Segments.Count()) return false;
  auto tempo = tempo_.Read();
  tick = tempo->RefTimeToTick(pos->Segments.GetItem(index).StartTime + offset);
  return true;
}

std::unique_ptr<TPlayingMapStaus> TQuorPlayer::GetPlayingMapStatus() const {
  if (!IsPlaying()) return nullptr;
  auto pos = position_.Read();
  if (pos->Segments.Count() == 0) return nullptr;
  int32_t index = 0;
  int32_t tick = 0;
  if (Graph().GetGraphRefTime() < 0 || Graph().HandOverWaiting()) {
    // Before the song's first tick: a count-in has no position to go on
    // from; a play in its pre-roll, or still waiting for the audio thread
    // to switch to it, goes on from its start.
    if (countInPlay_.load(std::memory_order_acquire)) return nullptr;
    index = std::clamp(pos->CurSegment, 0, pos->Segments.Count() - 1);
    tick = pos->Segments.GetItem(index).StartTick;
  } else {
    int64_t offset = 0;
    pos->Segments.CurrentSegmentPos(pos->CurSegment, Graph().GetGraphRefTime(), index, offset);
    if (index < 0 || index >= pos->Segments.Count()) return nullptr;
    auto tempo = tempo_.Read();
    tick = tempo->RefTimeToTick(pos->Segments.GetItem(index).StartTime + offset);
  }
  const TBarPositionState& bar = Graph().BarPosition;
  return PlayingMapStatus(pos->Segments, index, tick, bar.BarStartTick.load(), bar.Numerator.load(),
                          bar.Denominator.load());
}

void TQuorPlayer::ReplayFromStatus(const TPlayingMapStaus& s) {
  if (!Play(nullptr, s.SegmentStarts, s.SegmentLengths, s.LoopIndex, s.TickInBar, s.Numerator, s.Denominator))
    return;
  // As on a restarted device, the play runs on the audio clock with its
  // first window rendered once this returns: what suspends playing next
  // (a rebuild asked for meanwhile) finds it there.
  if (Graph().CanHandOverPlayback()) WaitPlaybackStarted(kCommandWaitMs);
}

// ---- loop recording ----

void TQuorPlayer::PostCallbackMessage(int32_t code, int32_t value1, int32_t value2, int64_t time) {
  PostTimedCallback(&TQuorPlayer::CaptureSwapProc, code, value1, value2, time);
}

void TQuorPlayer::ScheduleEndOfPlay() {
  if (ending_.exchange(true, std::memory_order_acq_rel)) return;
  // The rendered events still to come would be flushed by an end at once:
  // playback ends when the clock reaches the last span's end.
  const TSegmentRec& last = segments_->GetItem(segments_->Count() - 1);
  PostTimedCallback(&TQuorPlayer::EndOfPlayProc, 0,
                    static_cast<int32_t>(playGeneration_.load(std::memory_order_acquire)), 0,
                    std::max<int64_t>(last.PlayEndTick(), 1));
  Graph().PromoteRenderedEvents();
}

void TQuorPlayer::EndOfPlayProc(void* object, int32_t, int64_t, int32_t generation, int32_t) {
  auto* self = static_cast<TQuorPlayer*>(object);
  // The end of a play restarted since, due before the switch of the clock.
  if (static_cast<uint32_t>(generation) != self->playGeneration_.load(std::memory_order_acquire)) return;
  self->endDue_.store(true, std::memory_order_release);
  self->wakeup_.Set();
}

void TQuorPlayer::PostTimedCallback(TTimedCallbackProc proc, int32_t code, int32_t value1, int32_t value2,
                                    int64_t time) {
  TMidiMessageRec* m = Graph().Reservoir().GetNodeWithBuffer();
  if (!m) {
    DebugTrace("ScheduleCallback: no message buffer, not sent");
    return;
  }
  m->Kind = kMsgCallback;
  m->PChannel = 0;
  m->Origin = 0;
  m->Time = time;
  m->NextTool = 0;
  TCallbackData& c = m->Data->Callback;
  c.Proc = proc;
  c.Object = this;
  c.Code = code;
  c.Value1 = value1;
  c.Value2 = value2;
  SendMessage(m);
}

void TQuorPlayer::ScheduleCallback(int32_t code, int32_t value1, int32_t value2, int64_t time) {
  PostCallbackMessage(code, value1, value2, time);
}

void TQuorPlayer::ScheduleCaptureSwapNow() {
  int32_t tick = 0;
  if (!CurrentTick(tick)) tick = 0;
  swapReason_.store(kCaptureSwapNow, std::memory_order_release);
  swapsNowAsked_.fetch_add(1, std::memory_order_acq_rel);
  PostCallbackMessage(2, tick, 0, 0);
}

bool TQuorPlayer::WaitCaptureSwapNow(uint32_t timeoutMs) const {
  const uint32_t asked = swapsNowAsked_.load(std::memory_order_acquire);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (swapsNowMade_.load(std::memory_order_acquire) != asked) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void TQuorPlayer::CaptureSwapProc(void* object, int32_t code, int64_t bufferTime, int32_t value1, int32_t value2) {
  // Audio thread: swap the lists and hand the finished one over; the
  // application's callback runs on the main thread.
  auto* self = static_cast<TQuorPlayer*>(object);
  if (code != 2) return;
  const int32_t reason = self->swapReason_.exchange(kCaptureSwapAtSpanEnd, std::memory_order_acq_rel);
  if (self->swapWaiting_.load(std::memory_order_acquire)) return;  // the last one is not taken yet
  TInputCaptureList& finished = SwapCaptureLists();
  self->swapInfo_.Code = code;
  self->swapInfo_.Time = bufferTime;
  self->swapInfo_.Value1 = value1;
  self->swapInfo_.Value2 = value2;
  self->swapInfo_.Reason = reason;
  self->swapInfo_.Finished = &finished;
  self->swapWaiting_.store(true, std::memory_order_release);
  if (reason == kCaptureSwapNow)
    self->swapsNowMade_.store(self->swapsNowAsked_.load(std::memory_order_acquire), std::memory_order_release);
  self->captureSwapped_.Set();
}

void TQuorPlayer::MarkPlayStart() {
  if (!markPlays_.load(std::memory_order_acquire)) return;
  const auto play = static_cast<int16_t>(markedPlays_.fetch_add(1, std::memory_order_acq_rel) + 1);
  const int64_t time = startMarkTime_.load(std::memory_order_relaxed);
  const int32_t tick = startMarkTick_.load(std::memory_order_relaxed);
  // Into the room reserved when the play was prepared; pushed (which may
  // allocate) only when that room was taken meanwhile.
  TInputCaptureList& list = CaptureList();
  if (!list.PutPlayMark(kCapturePlayStart, time, tick, play)) list.PushPlayMark(kCapturePlayStart, time, tick, play);
}

bool TQuorPlayer::TakeCaptureSwap(TCaptureSwapInfo& info) {
  captureSwapped_.Clear();
  if (!swapWaiting_.load(std::memory_order_acquire)) return false;
  info = swapInfo_;
  swapWaiting_.store(false, std::memory_order_release);
  return true;
}

// ---- time information ----

void TQuorPlayer::FillVstTimeInfo(TPlugTimeInfo& info) {
  vst2::VstTimeInfo& v = info.Vst;
  const bool playing = Graph().Playing.load(std::memory_order_acquire);
  auto pos = position_.Read();
  auto tempo = tempo_.Read();
  const TSegmentSequence& segs = pos->Segments;
  if (segs.Count() == 0) return;
  const TSegmentRec& s0 = segs.GetItem(0);
  v.flags &= ~kVstTransportChanged;  // reported in the buffer of the change only
  int32_t index = 0;
  int64_t offset = 0;
  if (info.BufferTime <= 0 && playing) {
    if (info.BufferTime + info.BufferDuration > 0) v.flags |= kVstTransportChanged | kVstTransportPlaying;
  } else if (playing) {
    segs.CurrentSegmentPos(pos->CurSegment, info.BufferTime, index, offset);
  } else {
    index = std::clamp(pos->CurSegment, 0, segs.Count() - 1);
    offset = info.BufferTime - segs.GetItem(index).PlayTime;
  }
  index = std::clamp(index, 0, segs.Count() - 1);
  const TSegmentRec& s = segs.GetItem(index);
  const bool cycle = (v.flags & kVstCycleActive) != 0;
  if (cycle != (s.IsLoop != 0)) {
    v.flags |= kVstTransportChanged;
    if (s.IsLoop) {
      v.flags |= kVstCycleActive;
      v.cycleStartPos = s.StartTick / 768.0;
      v.cycleEndPos = (int64_t(s.StartTick) + s.LengthTicks) / 768.0;
    } else {
      v.flags &= ~kVstCycleActive;
    }
  }
  const TBarPositionState& bar = Graph().BarPosition;
  const double ticksPerTime = 1e7 / double(std::max(1, Graph().SampleRate()));
  if (v.flags & kVstTransportPlaying) {
    if (segs.Count() == 1 || s.IsLoop) {
      const int64_t songTime = s.StartTime + offset;
      v.samplePos = double(songTime) / ticksPerTime;
      if (const TTempoMapItem* item = tempo->ItemAtRefTime(songTime)) {
        v.tempo = item->Bpm;
        v.ppqPos = (item->Key + RefTimeToTicks(item->Bpm, songTime - item->RefTime)) / 768.0;
      }
      v.barStartPos = double(bar.BarStartTick.load(std::memory_order_relaxed)) / 768.0;
    } else {
      const int64_t time = s0.StartTime + s.PlayTime + offset;
      v.samplePos = double(time) / ticksPerTime;
      const int64_t songTime = s.StartTime + offset;
      if (const TTempoMapItem* item = tempo->ItemAtRefTime(songTime)) {
        v.tempo = item->Bpm;
        const int64_t tick = item->Key + RefTimeToTicks(item->Bpm, songTime - item->RefTime);
        v.ppqPos = double(tick + s0.StartTick + s.PlayTick - s.StartTick) / 768.0;
      }
      v.barStartPos = double(bar.BarOffset.load(std::memory_order_relaxed) +
                             bar.BarStartTick.load(std::memory_order_relaxed) + s0.StartTick) /
                      768.0;
    }
    if (!playing) {
      v.flags &= ~kVstTransportPlaying;
      v.flags |= kVstTransportChanged;
    }
  } else if (const TTempoMapItem* item = tempo->ItemAtRefTime(0)) {
    v.tempo = item->Bpm;
  }
  v.timeSigNumerator = bar.Numerator.load(std::memory_order_relaxed);
  v.timeSigDenominator = bar.Denominator.load(std::memory_order_relaxed);
}

// ---- song and tools ----

void TQuorPlayer::AddTrack(TQuorPlayTrack* track) {
  auto next = std::make_unique<std::vector<TQuorPlayTrack*>>(*tracks_.Read());
  next->push_back(track);
  tracks_.Publish(std::move(next));
}

void TQuorPlayer::ResetSong() {
  ClearTempoMap();
  AddTempo(0, 100.0);
  EndTempoMap();
  UnloadAllCollections();
  tracks_.Publish(std::make_unique<std::vector<TQuorPlayTrack*>>());
}

void TQuorPlayer::ClearTempoMap() {
  TLockGuard guard(tempoBuildLock_);
  tempoBuilding_ = std::make_unique<TTempoMap>();
}

void TQuorPlayer::AddTempo(int32_t tick, double tempo) {
  TLockGuard guard(tempoBuildLock_);
  if (!tempoBuilding_) {
    // Without a clear: add to a copy of what is published.
    tempoBuilding_ = CopyTempoMap(*tempo_.Read());
  }
  tempoBuilding_->AddTempo(tick, tempo);
}

void TQuorPlayer::EndTempoMap() {
  TLockGuard guard(tempoBuildLock_);
  if (!tempoBuilding_) return;
  if (tempoBuilding_->Count() == 0) tempoBuilding_->AddTempo(0, 100.0);
  tempo_.Publish(std::move(tempoBuilding_));
}

std::unique_ptr<TTempoMap> TQuorPlayer::TempoMapCopy() const { return CopyTempoMap(*tempo_.Read()); }

// ---- messages ----

void TQuorPlayer::SendMessage(TMidiMessageRec* message) {
  auto pos = position_.Read();
  auto tempo = tempo_.Read();
  router_.SendMessage(message, pos->Segments, *tempo);
}

}  // namespace quor
