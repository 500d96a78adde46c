// The controller's MIDI remote control: the map loaded at start and fed to
// the player's thru filter, and the commands recognised messages run.
#include <algorithm>

#include "base/QuorRegistry.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "shell/QuorCEO.h"
#include "shell/ShellServices.h"
#include "files/Sequence_D.h"
#include "song/BarStructure.h"
#include "song/Museq.h"

namespace quor {

namespace {

// Where a navigation code moves from pos; false when it does not move.
bool NavigationTarget(Museq_D& song, const TRemoteMessage& m, const TBarPos& from, TBarPos& to) {
  // A position without a bar falls back to the song's head, which gives the marker searches a
  // place to start. The other codes work from the bar index or the message value.
  barheadtyp* bar = from.Bar ? from.Bar : song.Head;
  if (!bar) return false;
  switch (m.Code) {
    case kRemoteGoStart:
      return song.SetPosition(to, 0, 0, nullptr);
    case kRemotePrevBar:
      if (from.BarIndex <= 0) return song.SetPosition(to, 0, 0, nullptr);
      return song.SetPosition(to, from.BarIndex - 1, 0, nullptr);
    case kRemoteNextBar:
      // The song grows by a bar at its end.
      return song.SetPositionExtend(to, std::min(from.BarIndex + 1, kMaxSongBars - 1), 0, nullptr);
    case kRemoteBarNumber:
      // Unlike the previous-bar move, this may lengthen the song: the value is clamped to the
      // permitted bar indexes, so a negative number lands on bar 0.
      return song.SetPositionExtend(to, std::clamp<int32_t>(m.Value, 0, kMaxSongBars - 1), 0, nullptr);
    case kRemotePrevMarker:
      // The search begins one bar back, so a mark on the current bar is passed over even when the
      // position lies inside that bar.
      for (barheadtyp* b = bar->Prev; b; b = b->Prev)
        if (b->RehearsalMark) return song.SetPosition(to, song.BarIndex(b), 0, b);
      return false;
    case kRemoteNextMarker:
      for (barheadtyp* b = bar->Next; b; b = b->Next)
        if (b->RehearsalMark) return song.SetPosition(to, song.BarIndex(b), 0, b);
      return false;
    default:
      return false;
  }
}

// Runs a command only if one is installed; an empty slot is skipped.
template <typename F, typename... A>
void Run(const F& f, A... args) {
  if (f) f(args...);
}

}  // namespace

void TQuorMan::InstallRemoteCommands() {
  RemoteCommands.Play = [this](bool countIn) { Play(countIn); };
  RemoteCommands.Stop = [this] { Stop(); };
  RemoteCommands.ToggleRecord = [this] { ToggleRecord(); };
  RemoteCommands.StartRecording = [this] { StartRecording(); };
  RemoteCommands.StopRecording = [this] { StopRecording(); };
  // The flag is turned round here: a remote "down" of true reaches the controller's StepPart as
  // false.
  RemoteCommands.StepPart = [this](bool down) { StepPart(!down); };
  RemoteCommands.GotoPart = [this](int32_t index) { GotoPart(index); };
  RemoteCommands.UndoLast = [this] { UndoLast(); };
}

void TQuorMan::ApplyRemoteItems() {
  remote_->Publish();
  if (player_) player_->ApplyRemoteItems();
}

// Codes below kRemotePartBelow are navigation and are worked off as a batch from the queue. The
// first other message popped ends the batch and is left in m for the switch below, so it is not
// lost.
void TQuorMan::ExecuteRemoteCommand(TRemoteMessage m) {
  if (m.Code < kRemotePartBelow) {
    if (!Song || !Song->Head) {
      // Nothing to move in; the queued navigation goes with it.
      while (PopRemoteMessage(m))
        if (m.Code >= kRemotePartBelow) break;
      if (m.Code < kRemotePartBelow) return;
    } else {
      if (notation_) notation_->SuppressMouse(true);
      if (arrangePage_) arrangePage_->UseKeyNavigation(true);
      const bool playing = Gate->DoIsPlaying();
      TBarPos pos = Song->CurrentPos;
      if (playing) {
        Gate->DoStop();
        Museq_A::TEditGuard edit(*Song);
        // During play the moves count from where the play has got to, not from the stored
        // position.
        Song->TickToPosition(pos, true, Song->PlayTick);
      }
      bool more = true;
      while (more) {
        TBarPos to;
        bool moved = false;
        {
          Museq_A::TEditGuard edit(*Song);
          moved = NavigationTarget(*Song, m, pos, to) && to.Bar;
        }
        if (moved) {
          // Each move starts where the last one ended: from bar index 4, three queued next-bar
          // messages give 5, 6 and 7. A move that fails leaves pos as it was.
          pos = to;
          Song->SetCurrentPosition(pos);
          Gate->DoSetSongPosition(Song->AbsoluteTick(pos));
        }
        more = PopRemoteMessage(m) && m.Code < kRemotePartBelow;
        // 0xFF tells an empty queue from a popped command that still has to run.
        if (!more && m.Code < kRemotePartBelow) m.Code = 0xFF;  // the queue ran dry
      }
      // Play resumes before a leftover command runs, so an arm toggle from the same batch still
      // finds the song playing.
      if (playing) Gate->DoPlay(false);
      if (notation_) notation_->SuppressMouse(false);
      if (arrangePage_) arrangePage_->UseKeyNavigation(false);
      if (m.Code == 0xFF) return;
    }
  }
  switch (m.Code) {
    case kRemotePartBelow: Run(RemoteCommands.StepPart, true); break;
    case kRemotePartAbove: Run(RemoteCommands.StepPart, false); break;
    case kRemotePartPos: Run(RemoteCommands.GotoPart, std::max<int32_t>(m.Value, 0)); break;
    case kRemotePlay:
      // StartRecording starts the play itself when nothing is playing.
      if (remote_->RecordArmed) Run(RemoteCommands.StartRecording);
      else Run(RemoteCommands.Play, false);
      break;
    case kRemoteStop:
      Run(RemoteCommands.Stop);
      remote_->RecordArmed = false;
      break;
    case kRemoteRecord: Run(RemoteCommands.ToggleRecord); break;
    case kRemoteArmToggle:
      // While stopped, only the flag changes, and the next Play acts on it; during play, recording
      // starts or stops at once.
      remote_->RecordArmed = !remote_->RecordArmed;
      if (Gate->DoIsPlaying()) {
        if (remote_->RecordArmed) Run(RemoteCommands.StartRecording);
        else Run(RemoteCommands.StopRecording);
      }
      break;
    case kRemoteUndo: Run(RemoteCommands.UndoLast); break;
    default: break;  // 14, master volume: no effect
  }
}

}  // namespace quor
