// The controller's play, stop and locate commands, the play request built
// from the song, the tempo map rebuilt from the song, the song's play
// notices and the restart of the audio engine.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "shell/DumpToDiskDialog.h"
#include "shell/QuorCEO.h"
#include "shell/ShellServices.h"
#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PlayerServices.h"
#include "song/UndoStack.h"

namespace quor {

namespace {

constexpr auto kRestartSpacing = std::chrono::milliseconds(2000);

int32_t BarEndTick(const barheadtyp* bar) {
  return bar ? static_cast<int32_t>(bar->StartTick) + BarLengthTicks(bar) : 0;
}

// Counts the entries it passes on to the player's tempo map.
class TCountingTempoSink final : public ITempoMapSink {
 public:
  explicit TCountingTempoSink(ITempoMapSink* sink) : sink_(sink) {}
  void ClearTempoMap() override {
    Count = 0;
    if (sink_) sink_->ClearTempoMap();
  }
  void AddTempo(int32_t tick, double tempo) override {
    ++Count;
    if (sink_) sink_->AddTempo(tick, tempo);
  }
  void EndTempoMap() override {
    if (sink_) sink_->EndTempoMap();
  }
  int32_t Count = 0;

 private:
  ITempoMapSink* sink_;
};

// The song time the request's first segment starts at.
int64_t SegmentStartTime(Museq_A& song, const TPlayRequest& r) {
  TBarPos pos;
  if (r.Starts.empty() || !song.TickToPosition(pos, true, r.Starts.front()) || !pos.Bar) return 0;
  return song.PositionToTime(pos.Bar, pos.Tick);
}

}  // namespace

TPlayRequest BuildPlayRequest(Museq_A& song, int32_t endTick, const TPlayModes& modes) {
  TPlayRequest r;
  const int32_t p = song.PlayTick;
  if (modes.UseJumpList && song.Jumps) {
    if (modes.AutoCreate) {
      song.BuildJumpList();
    } else {
      bool changed = false;
      song.CleanJumpList(changed);
    }
    song.JumpSegments(p, r.Starts, r.Lengths);
  } else if (modes.Loop && song.Head) {
    int32_t mode = -1;
    song.LoopSegments(p, endTick, r.Starts, r.Lengths, mode);
    r.LoopIndex = mode == 1 ? 1 : -1;
  }
  if (r.Starts.empty()) {
    r.Starts = {p};
    r.Lengths = {endTick};
    r.LoopIndex = -1;
  }
  TBarPos pos;
  if (modes.CountIn && song.TickToPosition(pos, false, p) && pos.Bar) {
    TCountInSettings c;
    c.BeatsPerBar = pos.Bar->Numerator;
    c.Denominator = pos.Bar->Denominator;
    c.Tempo = song.TempoAt(pos.Bar, pos.Tick);
    c.Bars = 1;
    c.ExtraTicks = pos.Tick;
    r.CountIn = c;
  }
  if (song.TickToPosition(pos, true, p) && pos.Bar) {
    r.Numerator = pos.Bar->Numerator;
    r.Denominator = pos.Bar->Denominator;
    r.TickInBar = pos.Tick;
  }
  return r;
}

// ---- callbacks -----------------------------------------------------------------

void TQuorMan::InstallTransportCallbacks() {
  TCrossOverGate& g = *Gate;
  g.SetSongPosition = [this](int32_t tick) { SetSongPosition(tick); };
  g.LocateTo = [this](int32_t tick) { Locate(tick); };
  g.Play = [this](bool countIn) { Play(countIn); };
  g.Stop = [this] { Stop(); };
  g.PlayToEnd = [this](int32_t channel) { PlaySoloChannel(channel); };
}

// The notices come while the player builds or ends a command; they are
// handled once the command is through.
void TQuorMan::InstallPlayNotices() {
  Song->PlayStartNotice = [this](int32_t, int32_t) {
    dispatcher_->Post([this] { PlayStartedCallback(); });
  };
  Song->PlayEndNotice = [this](int32_t, int32_t) {
    dispatcher_->Post([this] { EndOfPlay(); });
  };
}

// ---- play and stop -------------------------------------------------------------

bool TQuorMan::IsRecording() const { return mixer_ && mixer_->IsRecording(); }

bool TQuorMan::Play(bool countIn) {
  if (!Song || !Song->Head || !player_) return false;
  if (IsRecording()) StopRecording();
  const barheadtyp* endBar = Recording ? Song->Tail : Song->LastUsedBar(false);
  const int32_t endTick = BarEndTick(endBar);
  mixer_->StopPlaybackAndWait();
  // Takes of a recording that stopped with this play: placed against the
  // play they were recorded in.
  AddRecordedTakes();
  if (!(shellServices_->SysexSendFlags() & 1)) player_->SendMixerChannels();
  TPlayModes modes;
  modes.CountIn = countIn;
  modes.Loop = shellServices_->ModeFlag(kModeLoop);
  modes.UseJumpList = shellServices_->ModeFlag(kModeUseJumpList);
  modes.AutoCreate = shellServices_->ModeFlag(kModeJumpListAutoCreate);
  TPlayRequest r;
  {
    Museq_A::TEditGuard edit(*Song);
    r = BuildPlayRequest(*Song, endTick, modes);
    playStartTime_ = SegmentStartTime(*Song, r);
  }
  return player_->Play(r.CountIn ? &*r.CountIn : nullptr, r.Starts, r.Lengths, r.LoopIndex, r.TickInBar,
                       r.Numerator, r.Denominator);
}

void TQuorMan::Stop() {
  if (IsRecording()) {
    StopRecording();
    mixer_->StopPlaybackAndWait();
  } else {
    mixer_->StopPlayer();
  }
}

void TQuorMan::StopForSave() {
  if (!Gate->DoIsPlaying()) return;
  StopRecording();
  mixer_->StopPlayer();
  mixer_->StopPlaybackAndWait();
}

void TQuorMan::PlaySoloChannel(int32_t channel) {
  if (!Song || !Song->Head || !player_) return;
  StopRecording();
  const int32_t endTick = BarEndTick(Song->LastUsedBar(false));
  mixer_->StopPlaybackAndWait();
  mixer_->SoloTemporarily(channel);
  TPlayRequest r;
  {
    Museq_A::TEditGuard edit(*Song);
    r = BuildPlayRequest(*Song, endTick, TPlayModes{});
    playStartTime_ = SegmentStartTime(*Song, r);
  }
  player_->Play(nullptr, r.Starts, r.Lengths, -1, r.TickInBar, r.Numerator, r.Denominator);
}

// ---- positions -----------------------------------------------------------------

void TQuorMan::SetSongPosition(int32_t tick) {
  if (Song) Song->SetPlayTick(tick);
}

void TQuorMan::Locate(int32_t tick) {
  if (!Song || !Song->Head) return;
  tick = std::max(tick, 0);
  const bool playing = Gate->DoIsPlaying();
  const TEditor editor = ActiveEditorWindow();
  TBarPos pos;
  {
    Museq_A::TEditGuard edit(*Song);
    if (!Song->TickToPosition(pos, true, tick) || !pos.Bar) return;
  }
  if (playing) {
    Song->SetPlayTick(tick);
    Play(false);
  }
  // While paging during play the pages follow the play; the cursors stay.
  if (!shellServices_->IsPagingDuringPlay() || !playing) {
    Song->SetPlayTick(tick);
    if (editor == TEditor::Notation && notation_->PointerInside())
      notation_->MoveCursorTo(pos);
    else if (editor == TEditor::Arrange && arrangePage_->PointerInside())
      arrangePage_->MoveSongPosition(tick);
    else
      Song->SetCurrentPosition(pos);
  }
  if (arrangeDesk_ && arrangeDesk_->IsVisible() && arrangePage_) arrangePage_->CentreTimeAxis(tick);
}

void TQuorMan::LocateStartOrEnd(bool toEnd) {
  if (!Song || !Song->Head) return;
  Locate(toEnd ? static_cast<int32_t>(Song->LastUsedBar(false)->StartTick) : static_cast<int32_t>(Song->Head->StartTick));
}

void TQuorMan::PositionChanged(int32_t fromTick, int32_t toTick) {
  if (!Song || !Song->Head || Loading) return;
  TBarPos pos;
  {
    Museq_A::TEditGuard edit(*Song);
    if (!Song->TickToPosition(pos, true, fromTick)) return;
    Song->AdvancePosition(pos, toTick - fromTick, true);
  }
  const bool deskVisible = arrangeDesk_ && arrangeDesk_->IsVisible();
  if (shellServices_->IsPagingDuringPlay() && Gate->DoIsPlaying()) {
    if (notation_ && notation_->IsVisible() && pos.Bar && Song->CurrentPos.BarIndex != pos.BarIndex)
      Song->SetCurrentPosition(pos);
    if (!deskVisible) return;
    int32_t left = 0, right = 0;
    if (arrangePage_ && arrangePage_->TimeAxisRange(left, right) && (toTick >= right || toTick < left)) {
      arrangePage_->CentreTimeAxis(toTick);
      return;
    }
  } else if (!deskVisible) {
    return;
  }
  if (arrangePage_) arrangePage_->MovePlayIndicator(fromTick, toTick);
}

// ---- the tempo map -------------------------------------------------------------

void TQuorMan::BuildTempoMap(Museq_A& song) { tempoEntries_ = RebuildTempoMap(song); }

int32_t TQuorMan::BuildTempoMap() {
  if (!Song) return 0;
  Museq_A::TEditGuard edit(*Song);
  tempoEntries_ = RebuildTempoMap(*Song);
  Song->BarsChanged.Set = false;
  return tempoEntries_;
}

// Runs inside an edit, while the player thread may wait for the song's
// lock: the play is suspended without waiting for the thread, and plays on
// from where it was once the edit is over.
int32_t TQuorMan::RebuildTempoMap(Museq_A& song) {
  std::shared_ptr<TPlayingMapStaus> status;
  if (player_ && mixer_ && mixer_->IsPlaying()) {
    status = player_->GetPlayingMapStatus();
    player_->Stop();
    // What the recording's play took in so far was played with this map.
    if (status && IsRecording()) recordingPlayMaps_.emplace(player_->MarkedPlay(), player_->TempoMapCopy());
  }
  TCountingTempoSink sink(player_.get());
  song.ComputeTiming(&sink);
  if (status && dispatcher_)
    dispatcher_->Post([this, status] {
      mixer_->StopPlaybackAndWait();
      mixer_->ResumePlaying(std::make_unique<TPlayingMapStaus>(*status));
    });
  return sink.Count;
}

// ---- notices -------------------------------------------------------------------

void TQuorMan::PlayStartedCallback() { mixer_->PlayStarted(); }

void TQuorMan::EndOfPlay() {
  mixer_->PlayEnded();
  if (!Song || !player_) return;
  Museq_A::TEditGuard edit(*Song);
  DebugTrace("Endplay CB");
  if (shellServices_->SysexSendFlags() & 2) player_->SendMixerChannels();
  player_->SendInitialStates(false);
  AddRecordedTakes();
}

// ---- rendering ----------------------------------------------------------------

void TQuorMan::ShowRenderToDisk() {
  if (!Song || !player_) return;
  Stop();
  TDumpToDiskDialog dialog(*player_);
  dialog.InitForAction(Song.get());
  dialog.exec();
}

// ---- the audio engine ------------------------------------------------------------

void TQuorMan::RestartAudio() {
  const auto now = std::chrono::steady_clock::now();
  if (lastAudioRestart_ && now - *lastAudioRestart_ <= kRestartSpacing) {
    DebugTrace("restart rejected");
    // Not lost: a device chosen meanwhile (the driver dialog closed again)
    // is opened once the spacing has passed, by one restart for all asked.
    if (!restartQueued_) {
      restartQueued_ = true;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRestartSpacing - (now - *lastAudioRestart_)) +
                        std::chrono::milliseconds(10);
      QTimer::singleShot(wait, &restartTimerContext_, [this] {
        restartQueued_ = false;
        PostAppMessage(TAppTarget::MainWindow, kMsgAudioRestart, 0, 0);
      });
    }
    return;
  }
  lastAudioRestart_ = now;
  QCoreApplication::processEvents();
  DebugTrace("restart accepted");
  // The mixer's map is kept in an undo step of our own and put back after
  // the restart, which rebuilds the mixer on the restarted engine; the step
  // goes with it.
  bool pushed = false;
  if (Song && Song->Head) {
    try {
      undo_.PushUndo("", Song.get(), kPieceMixerMap, 0, Song->BarIndex(Song->Tail));
      pushed = true;
    } catch (const EQuor& e) {
      Prompts().Message(e.what(), "");
    }
  }
  mixer_->StopPlaybackAndWait();
  player_->RestartEngine();
  if (pushed) {
    undo_.RestoreNewestStep(*Song);
  } else if (mixer_->NewMixerDef({})) {
    mixer_->RealizeMixer(nullptr, false, false, false);
  }
}

}  // namespace quor
