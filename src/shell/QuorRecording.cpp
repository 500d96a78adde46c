// The controller's side of recording: starting and stopping a recording,
// and merging the MIDI input the engine collected meanwhile into the armed
// MIDI parts as notes and events.
#include <QSocketNotifier>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/BigSet.h"
#include "audiofiles/WaveStreams.h"
#include "base/AudioFileNameManager.h"
#include "engine/AudioRecording.h"
#include "engine/CrossOverGate.h"
#include "engine/InputMapper.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"
#include "engine/TempoMap.h"
#include "files/Sequence_D.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "shell/QuorCEO.h"
#include "shell/ShellServices.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "song/UndoStack.h"
#include "widgets/EventGuard.h"
#include "windows/SamplerEditForm.h"

namespace quor {

namespace {

int32_t PackedMessage(const TCaptureEntryRec& e) { return e.Bytes[0] | e.Bytes[1] << 8 | e.Bytes[2] << 16; }

// Note-ons and note-offs pair on pitch, channel and device.
int64_t NoteKey(const TCaptureEntryRec& e) {
  return static_cast<int64_t>(static_cast<uint16_t>(e.Device)) << 16 | (e.Bytes[0] & 15) << 8 | (e.Bytes[1] & 127);
}

bool IsNoteOn(const TCaptureEntryRec& e) {
  int32_t key = 0, velocity = 0;
  return e.Kind == kCaptureShort && MidiMsgIsNote(PackedMessage(e), key, velocity) && velocity > 0;
}

bool IsNoteOff(const TCaptureEntryRec& e) {
  int32_t key = 0;
  return e.Kind == kCaptureShort && MidiMsgIsNoteOff(PackedMessage(e), key);
}

// Poly pressure, controller, channel pressure and pitch bend become bar events.
constexpr uint32_t kEventTypeMask = 1u << 2 | 1u << 3 | 1u << 5 | 1u << 6;

class TLayerMerge {
 public:
  TLayerMerge(Museq_B& song, uint8_t& flags, TBigSet& set, const TCaptureLineMap& map,
              const TPlayTempoMaps* playMaps, const TCaptureTargets* targets)
      : song_(song), flags_(flags), set_(set), map_(map), playMaps_(playMaps), targets_(targets) {
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (song_.Parts && song_.Parts->NextPart(i, p))
      if (p->Kind != kPartAudio && p->RecordState != 0) armed_.Include(p->Key);
  }

  bool Run(std::vector<TCaptureEntryRec>& input, const TCaptureRecord* info) {
    std::vector<TCaptureEntryRec> entries;
    entries.reserve(input.size());
    std::vector<int64_t> times = SongTimes(input, info, entries);
    if (entries.empty()) return false;

    // Each note-on's note-off: the first later one of its key.
    const size_t n = entries.size();
    std::vector<int32_t> ticks(n);
    std::vector<TBarPos> positions(n);
    std::vector<int32_t> offOf(n, -1);
    std::unordered_map<int64_t, std::vector<int32_t>> open;
    for (size_t i = 0; i < n; ++i) {
      if (IsNoteOn(entries[i])) {
        open[NoteKey(entries[i])].push_back(static_cast<int32_t>(i));
      } else if (IsNoteOff(entries[i])) {
        auto it = open.find(NoteKey(entries[i]));
        if (it == open.end()) continue;
        for (int32_t on : it->second) offOf[static_cast<size_t>(on)] = static_cast<int32_t>(i);
        it->second.clear();
      }
    }

    const Museq_A::TEditGuard edit(song_);
    // The entries come in time order: each is found from the bar of the one
    // before.
    Museq_A::TTimeWalk walk;
    for (size_t i = 0; i < n; ++i) {
      if (!song_.TimeToPositionWalk(positions[i], true, times[i], walk) || !positions[i].Bar) {
        // The song cannot grow that far: the entry stays at the song's end.
        positions[i] = {song_.BarIndex(song_.Tail), BarLengthTicks(song_.Tail) - 1, song_.Tail};
      }
      ticks[i] = song_.AbsoluteTick(positions[i]);
    }
    first_ = positions.front();
    last_ = positions.front();
    for (const TBarPos& p : positions) {
      if (PassagePos(p.BarIndex, p.Tick) < PassagePos(first_.BarIndex, first_.Tick)) first_ = p;
      if (PassagePos(p.BarIndex, p.Tick) > PassagePos(last_.BarIndex, last_.Tick)) last_ = p;
    }
    const int32_t tailIndex = song_.BarIndex(song_.Tail);
    try {
      UndoStack().PushUndo("Record layer", &song_, 0, std::max(first_.BarIndex - 1, 0),
                           std::min(last_.BarIndex + 1, tailIndex));
    } catch (const EQuor& e) {
      // The recording is kept even when its undo step cannot be written.
      DebugTrace(std::string("Record layer: no undo step: ") + e.what());
    }

    for (size_t i = 0; i < n; ++i) {
      TCaptureEntryRec& e = entries[i];
      const TBarPos& at = positions[i];
      int32_t key = 0;
      const uint8_t* bytes = nullptr;
      int32_t count = 0;
      if (e.Kind == kCaptureChunk && e.Chunk && e.Chunk->Size() > 0) {
        if (CaptureEntrySysexData(e, key, bytes, count)) {
          int32_t part = 0;
          if (PartOfLine(LineOf(e.Device, e.Chunk->Data()[0]), part)) {
            auto ev = NewBarEvent(kEvSysex, 0, part, 0, 0, at.Tick, PassageFor(part, at));
            SetBarEventData(*ev, e.Chunk->Data(), static_cast<int32_t>(e.Chunk->Size()));
            Add(part, at, std::move(ev));
            flags_ |= kMergedSysex;
          }
        }
        FreeCaptureEntryData(e);
      } else if (e.Kind == kCaptureSysexPiece) {
        // A short message already routed: the device word is its line.
        int32_t part = 0;
        if (PartOfLine(e.Device, part)) AddMessageEvent(part, at, PackedMessage(e));
      } else if (e.Kind == kCaptureValue) {
        // A parameter change, for its part or for the armed part of its line.
        TCaptureValue v;
        int32_t part = 0;
        if (CaptureEntryValue(e, v) && (v.Part >= 0 ? ArmedPart(v.Part, part) : PartOfLine(v.Line, part)))
          AddAutomation(part, at, v.Index, v.Value);
        FreeCaptureEntryData(e);
      } else if (e.Kind == kCaptureShort) {
        const int32_t message = PackedMessage(e);
        if (IsNoteOff(e)) continue;
        const TMappedEvent mapped = Mapped(e.Device, message);
        int32_t part = 0;
        if (mapped.IsAutomation) {
          if (PartOfTarget(mapped.Target, part)) AddAutomation(part, at, mapped.ParamIndex, mapped.Value);
          continue;
        }
        if (!PartOfLine(mapped.PChannel, part)) continue;
        if (IsNoteOn(e)) {
          const int32_t off = offOf[i];
          if (off < 0) continue;  // no note-off: no note
          const int32_t length = ticks[static_cast<size_t>(off)] - ticks[i];
          if (length < 1) continue;
          const int32_t grid = (16 / std::max<int32_t>(at.Bar->Denominator, 1)) * at.Bar->Numerator;
          barheadtyp* startBar = nullptr;
          TNoteRec* note = song_.InsertNote(at.Bar, part, e.Bytes[1] & 127, 255, std::max<uint8_t>(e.Bytes[2] & 127, 1),
                                            grid, at.Tick, length, length, startBar);
          if (!note) continue;
          SetTieChainPassage(note, PassageFor(part, at));
          Received(part);
          flags_ |= kMergedNotes;
        } else {
          AddMessageEvent(part, at, message);
        }
      } else {
        FreeCaptureEntryData(e);
      }
    }

    if (flags_ & kMergedSysex) song_.RebuildControlInstancesOf(set_);
    if (received_.First() >= 0) song_.SpellNotesOfParts(first_.Bar, last_.BarIndex - first_.BarIndex, received_);
    for (int32_t p = -1; received_.Next(p) >= 0;) {
      if (auto it = passages_.find(p); it != passages_.end()) {
        if (TPassage* passage = song_.Passages->FindPassage(it->second)) {
          if (PassagePos(first_.BarIndex, first_.Tick) < PassagePos(passage->StartBar, passage->StartTick)) {
            passage->StartBar = first_.BarIndex;
            passage->StartTick = first_.Tick;
          }
          if (PassagePos(last_.BarIndex, last_.Tick) > PassagePos(passage->EndBar, passage->EndTick)) {
            passage->EndBar = last_.BarIndex;
            passage->EndTick = last_.Tick;
          }
        }
      }
    }
    return received_.First() >= 0;
  }

 private:
  // The song time of a tick; false when the song has no bar there.
  bool SongTimeOfTick(int32_t tick, int64_t& time) {
    TBarPos pos;
    if (tick < 0 || !song_.TickToPosition(pos, false, tick) || !pos.Bar) return false;
    time = song_.PositionToTime(pos.Bar, pos.Tick);
    return true;
  }

  // The input (its play marks left out) and each entry's song time. Every
  // play's clock starts anew: an entry is timed by the start mark of its
  // play (through the tempo map it was played with when a tempo edit
  // suspended it), else by the play's stop mark, else by the swap's tick
  // and time. What came while stopped goes to the start of the play that
  // followed (without one, to where the play stopped).
  std::vector<int64_t> SongTimes(std::vector<TCaptureEntryRec>& input, const TCaptureRecord* info,
                                 std::vector<TCaptureEntryRec>& entries) {
    struct TPlay {
      std::optional<int64_t> StartOffset, StartSong;  // offset: clock time less song time
      std::optional<int64_t> StopTime, StopOffset, StopSong;
      const TTempoMap* Played = nullptr;  // with its start tick and clock time
      int32_t StartTick = 0;
      int64_t StartTime = 0;
    };
    std::vector<TPlay> plays(1);
    std::vector<size_t> playOf;
    playOf.reserve(input.size());
    for (TCaptureEntryRec& e : input) {
      int64_t song = 0;
      if (e.Kind == kCapturePlayStart) {
        TPlay& play = plays.emplace_back();
        if (SongTimeOfTick(CapturePlayMarkTick(e), song)) {
          play.StartSong = song;
          play.StartOffset = e.Time - song;
        }
        if (playMaps_)
          if (auto it = playMaps_->find(e.Device); it != playMaps_->end() && it->second) {
            play.Played = it->second.get();
            play.StartTick = CapturePlayMarkTick(e);
            play.StartTime = e.Time;
          }
      } else if (e.Kind == kCapturePlayStop) {
        TPlay& play = plays.back();
        if (play.StopTime) continue;
        play.StopTime = e.Time;
        if (SongTimeOfTick(CapturePlayMarkTick(e), song)) {
          play.StopSong = song;
          play.StopOffset = e.Time - song;
        }
      } else {
        playOf.push_back(plays.size() - 1);
        entries.push_back(std::move(e));
      }
    }
    int64_t swapOffset = 0;
    if (int64_t song = 0; info && SongTimeOfTick(info->PlayStartTick, song)) swapOffset = info->EngineTime - song;
    else if (info) swapOffset = info->EngineTime;

    std::vector<int64_t> times(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const size_t p = playOf[i];
      const TPlay& play = plays[p];
      const int64_t t = entries[i].Time;
      if (play.StopTime && t > *play.StopTime) {
        const std::optional<int64_t> at = p + 1 < plays.size() && plays[p + 1].StartSong ? plays[p + 1].StartSong
                                                                                          : play.StopSong;
        if (at) {
          times[i] = std::max<int64_t>(*at, 0);
          continue;
        }
      }
      if (play.Played) {
        // Where it was heard: its tick on that map.
        const int64_t from = play.Played->TickToRefTime(play.StartTick) + (t - play.StartTime);
        if (int64_t song = 0; SongTimeOfTick(play.Played->RefTimeToTick(from), song)) {
          times[i] = song;
          continue;
        }
      }
      const int64_t offset = play.StartOffset ? *play.StartOffset : play.StopOffset ? *play.StopOffset : swapOffset;
      times[i] = std::max<int64_t>(t - offset, 0);
    }
    return times;
  }

  TMappedEvent Mapped(int32_t device, int32_t message) const {
    TMappedEvent mapped;
    mapped.Message = message;
    if (map_) map_(device, message, mapped);
    return mapped;
  }
  int32_t LineOf(int32_t device, int32_t message) const { return Mapped(device, message).PChannel; }

  bool ArmedPart(int32_t key, int32_t& part) const {
    if (!armed_.Contains(key) || !song_.Parts->FindPart(key)) return false;
    part = key;
    return true;
  }

  // The armed part a mapped parameter's target records into: the
  // automation part of the mixer item, else the armed part of the mixer
  // channel's line.
  bool PartOfTarget(const TGuid& target, int32_t& part) {
    if (!targets_) return false;
    if (targets_->AutomationPart)
      if (const int32_t key = targets_->AutomationPart(target); key >= 0 && ArmedPart(key, part)) return true;
    if (targets_->ChannelLine)
      if (const int32_t line = targets_->ChannelLine(target); line >= 0) return PartOfLine(line, part);
    return false;
  }

  // A recorded automation event: the parameter and its value (0..1) in 24
  // bits.
  void AddAutomation(int32_t part, const TBarPos& at, int32_t index, double value) {
    if (!std::isfinite(value)) return;
    const auto v = static_cast<int32_t>(std::nearbyint(std::clamp(value, 0.0, 1.0) * 16777215.0));
    Add(part, at, NewBarEvent(kEvAutomation, index, part, v, 0, at.Tick, PassageFor(part, at)));
  }

  // The first armed part on the line (the parts do not change while the
  // layer is merged: each line's answer is looked up once).
  bool PartOfLine(int32_t line, int32_t& part) {
    if (line < 0) return false;
    if (auto it = lineParts_.find(line); it != lineParts_.end()) {
      part = it->second;
      return part >= 0;
    }
    int32_t found = -1;
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (song_.Parts->NextPart(i, p)) {
      if (p->Line == line && armed_.Contains(p->Key)) {
        found = p->Key;
        break;
      }
    }
    lineParts_.emplace(line, found);
    part = found;
    return found >= 0;
  }

  void AddMessageEvent(int32_t part, const TBarPos& at, int32_t message) {
    int32_t type = 0, value = 0, number = 0;
    if (!MidiMsgMatchesTypeMask(kEventTypeMask, message, type, value, number)) return;
    Add(part, at, NewBarEvent(static_cast<uint8_t>(type), number, part, value, 0, at.Tick, PassageFor(part, at)));
  }

  void Add(int32_t part, const TBarPos& at, std::unique_ptr<TBarEventRec> ev) {
    TBarEventRec* cursor = cursors_[at.Bar];
    InsertBarEvent(at.Bar, cursor, std::move(ev));
    cursors_[at.Bar] = cursor;
    Received(part);
  }

  void Received(int32_t part) {
    received_.Include(part);
    set_.Include(part);
  }

  // One recording passage per part and merge, placed at the part's first
  // recorded object over the recorded range.
  int32_t PassageFor(int32_t part, const TBarPos& at) {
    if (!song_.Passages) return 0;
    auto it = passages_.find(part);
    if (it != passages_.end()) return it->second;
    const int32_t key = song_.Passages->PlacePassage(song_, part, at.BarIndex, at.Tick, last_.BarIndex, last_.Tick,
                                                     nullptr);
    passages_.emplace(part, key);
    return key;
  }

  Museq_B& song_;
  uint8_t& flags_;
  TBigSet& set_;
  const TCaptureLineMap& map_;
  const TPlayTempoMaps* playMaps_;
  const TCaptureTargets* targets_;
  TBigSet armed_;
  TBigSet received_;
  TBarPos first_, last_;
  std::unordered_map<int32_t, int32_t> passages_;
  std::unordered_map<barheadtyp*, TBarEventRec*> cursors_;
  std::unordered_map<int32_t, int32_t> lineParts_;
};

}  // namespace

bool MergeCaptureList(Museq_B& song, TInputCaptureList& list, const TCaptureRecord* info, uint8_t& flags,
                      TBigSet& set, const TCaptureLineMap& map, const TPlayTempoMaps* playMaps,
                      const TCaptureTargets* targets) {
  std::vector<TCaptureEntryRec> entries;
  {
    TCaptureEntryRec e;
    while (list.PopFirst(e)) entries.push_back(std::move(e));
  }
  if (!song.Head || !song.Parts) {
    for (auto& e : entries) FreeCaptureEntryData(e);
    return false;
  }
  return TLayerMerge(song, flags, set, map, playMaps, targets).Run(entries, info);
}

}  // namespace quor

namespace quor {

namespace fs = std::filesystem;

// ---- the controller's recording ------------------------------------------------

namespace {

// An armed audio part's recording object (its takes are cut to the punch
// range when they are placed).
class TPartAudioRecorder final : public TPartRecorder {
 public:
  TPartAudioRecorder(TQuorAudioGraph& graph, TAudioFileNameManager& names, int32_t line)
      : Object(graph, names, line) {}
  TAudioRecordingObject Object;
};

}  // namespace

void TQuorMan::InstallRecordingHooks() {
  // The mixer's kind 2 carries no list of its own: the finished list is
  // the one the player hands over.
  mixer_->Hooks.MixerEvent = [this](int32_t kind, void* data) {
    if (kind == 2) TakeFinishedCapture();
    // The sampler editor stored a new instrument for its channel: the
    // channel plays it.
    windows::TNewSamplerInstrumentNotice notice;
    if (kind == 3 && windows::TakeNewSamplerInstrumentNotice(reinterpret_cast<intptr_t>(data), notice))
      SetLineInstrument(notice.Channel, notice.Collection, notice.ProgramWord, -1);
  };
  mixer_->Hooks.RebindRecordingObjects = [this] { RebindRecordingObjects(); };
  mixer_->Hooks.RearmRecording = [this](int32_t line) { RearmLineRecording(line); };
  // A bus level moved while its buffer records automation: a value entry
  // for the buffer's automation part, which the merge records when armed.
  mixer_->Hooks.BusAutomation = [this](int32_t part, int32_t param, float value) {
    if (player_) player_->CapturePartValueEvent(part, param, value);
  };
  if (!player_) return;
  // The player's capture swap wakes the main thread, which takes the
  // finished list.
  captureNotifier_ = std::make_unique<QSocketNotifier>(player_->CaptureSwapped().Fd(), QSocketNotifier::Read);
  QObject::connect(captureNotifier_.get(), &QSocketNotifier::activated, [this] { RunGuarded([this] { TakeFinishedCapture(); }); });
}

void TQuorMan::TakeFinishedCapture() {
  if (!player_) return;
  TCaptureSwapInfo info;
  if (player_->TakeCaptureSwap(info)) MixerEvent(2, &info);
}

void TQuorMan::ToggleRecord() {
  if (IsRecording()) StopRecording();
  else StartRecording();
}

void TQuorMan::StartRecording() {
  if (!Song || !Song->Head || !player_) return;
  if (IsRecording()) return;
  std::vector<TPartAudioRecorder*> objects;
  {
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (Song->Parts && Song->Parts->NextPart(i, p))
      if (p->Kind == kPartAudio && p->RecordState != 0)
        if (auto* r = dynamic_cast<TPartAudioRecorder*>(p->Recorder.get())) objects.push_back(r);
  }
  const bool wasRecording = Recording;
  if (!wasRecording) recordingPlayMaps_.clear();
  Recording = true;
  // The input is timed by the plays it comes in, the first one included.
  player_->MarkPlaysInCapture(true);
  if (!Gate->DoIsPlaying() && !Play(shellServices_->MetronomeSettings().CountIn)) {
    // Nothing plays (no device): nothing records either.
    Recording = wasRecording;
    player_->MarkPlaysInCapture(false);
    return;
  }
  // Takes and captured input are timed on the play's clock: they start once
  // it runs.
  player_->WaitPlaybackStarted(500);
  if (!wasRecording && !objects.empty()) {
    try {
      undo_.PushUndo("Record", Song.get(), kPieceAudio, 0, Song->BarIndex(Song->Tail));
    } catch (const EQuor& e) {
      // The takes are kept even when their undo step cannot be written.
      DebugTrace(std::string("Record: no undo step: ") + e.what());
    }
  }
  for (TPartAudioRecorder* r : objects) r->Object.StartRecording();
  InputDrainEnabled = false;
  PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 2, 1);
  mixer_->SetRecording(true);
}

void TQuorMan::StopRecording() {
  if (!IsRecording() && !Recording) return;
  // Armed audio parts that no audio reached: said, not passed over.
  std::vector<std::string> silent;
  if (Song && Song->Parts) {
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (Song->Parts->NextPart(i, p))
      if (TAudioRecordingObject* o = RecordingObjectOf(*p)) {
        const bool recording = o->State() == 2;
        o->StopRecording();
        if (recording && !o->ReceivedAudio()) silent.push_back(p->Name);
      }
  }
  // What was played so far reaches the song through the capture swap.
  if (player_) {
    // A swap not taken yet would make the audio thread pass this one over.
    TakeFinishedCapture();
    player_->ScheduleCaptureSwapNow();
    // The swap is made by the play: a stop of the play that follows (the
    // Stop button, a save) must not come before it.
    if (player_->IsPlaying() && !player_->WaitCaptureSwapNow(500))
      DebugTrace("StopRecording: the capture swap was not made in time");
    player_->MarkPlaysInCapture(false);
    // The input poll leaves the list to the swap.
    captureSwapDue_ = std::chrono::steady_clock::now();
  }
  if (player_ && !player_->IsPlaying()) AddRecordedTakes();
  if (AudioFileNames) {
    try {
      AudioFileNames->Refill();
    } catch (const EQuor& e) {
      DebugTrace(std::string("recording names: ") + e.what());
    }
  }
  InputDrainEnabled = true;
  Recording = false;
  mixer_->SetRecording(false);
  PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 2, 0);
  for (const std::string& name : silent)
    Prompts().Message("Nothing was recorded for the part \"" + name + "\": its mixer channel has no audio input.", "");
}

// ---- audio takes ---------------------------------------------------------------

std::unique_ptr<TPartRecorder> TQuorMan::MakeRecorder(int32_t line) {
  if (!player_ || !AudioFileNames) return nullptr;
  try {
    return std::make_unique<TPartAudioRecorder>(player_->Graph(), *AudioFileNames, line);
  } catch (const EQuor& e) {
    // No take file in the recording folder: the part records nothing.
    Prompts().Message(e.what(), "");
    return nullptr;
  }
}

TAudioRecordingObject* TQuorMan::RecordingObjectOf(const TSinglePartData& part) {
  return part.Recorder ? RecordingObjectOf(*part.Recorder) : nullptr;
}

TAudioRecordingObject* TQuorMan::RecordingObjectOf(TPartRecorder& recorder) {
  auto* r = dynamic_cast<TPartAudioRecorder*>(&recorder);
  return r ? &r->Object : nullptr;
}

void TQuorMan::CreateRecordingObjects() {
  if (!Song || !Song->Parts) return;
  int32_t i = -1;
  TSinglePartData* p = nullptr;
  while (Song->Parts->NextPart(i, p))
    if (p->Kind == kPartAudio && p->RecordState == 2) p->Recorder = MakeRecorder(p->Line);
}

void TQuorMan::RebindRecordingObjects() {
  if (!Song || !Song->Parts) return;
  int32_t i = -1;
  TSinglePartData* p = nullptr;
  while (Song->Parts->NextPart(i, p))
    if (TAudioRecordingObject* o = p->Kind == kPartAudio ? RecordingObjectOf(*p) : nullptr) o->AttachToChannel(p->Line);
}

void TQuorMan::RearmLineRecording(int32_t line) {
  if (!Song || !Song->Parts) return;
  // The line's first part that records audio (a MIDI part may share it).
  for (int32_t n = 0;; ++n) {
    TSinglePartData* p = Song->Parts->FindPartOnLine(line, n);
    if (!p) return;
    if (TAudioRecordingObject* o = p->Kind == kPartAudio ? RecordingObjectOf(*p) : nullptr) {
      o->Rearm();
      return;
    }
  }
}

void TQuorMan::AddRecordedTakes() {
  if (!Song || !Song->Parts || !Song->Head) return;
  TBigSet parts(1);
  std::vector<std::string> kept;
  {
    const Museq_A::TEditGuard edit(*Song);
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    std::vector<std::pair<int32_t, std::vector<TRecItem>>> finished;
    while (Song->Parts->NextPart(i, p))
      if (TAudioRecordingObject* o = p->Kind == kPartAudio ? RecordingObjectOf(*p) : nullptr)
        if (std::vector<TRecItem> takes = o->ReleaseTakes(); !takes.empty())
          finished.emplace_back(p->Key, std::move(takes));
    for (auto& [part, takes] : finished) {
      for (const TRecItem& take : takes) {
        const std::string name = take.FileName.string();
        switch (AddRecordedTake(name, part, take.StartTime)) {
          case TTakeResult::Added:
            parts.Include(part);
            break;
          case TTakeResult::OutsideRange: {
            // Nothing of it was wanted.
            std::error_code ec;
            fs::remove(take.FileName, ec);
            break;
          }
          case TTakeResult::NotPlaced:
            kept.push_back(name);
            break;
        }
      }
    }
  }
  if (parts.First() >= 0) Song->NotifyChanged(parts, 3, 0x20);
  for (const std::string& name : kept)
    Prompts().Message("The recorded take " + name + " could not be added to the song; it is kept on disk.", "");
}

namespace {

// The duration (song time) of a WAV file's sample data; false when it
// cannot be read.
bool WaveDuration(const fs::path& fileName, int64_t& duration) {
  try {
    std::unique_ptr<TFileWaveStream> stream = TFileWaveStream::Create(fileName, nullptr);
    const int64_t rate = stream->Format().nSamplesPerSec;
    const int64_t frames = stream->FrameCount();
    FreeAndClose(stream);
    if (rate <= 0 || frames <= 0) return false;
    duration = static_cast<int64_t>(std::llround(static_cast<double>(frames) * 1e7 / static_cast<double>(rate)));
    return true;
  } catch (const EQuor&) {
    return false;
  }
}

}  // namespace

TQuorMan::TTakeResult TQuorMan::AddRecordedTake(const std::string& fileName, int32_t part, int64_t takeStart) {
  TSinglePartData* p = Song && Song->Parts ? Song->Parts->FindPart(part) : nullptr;
  if (!p || !Song->Waves || !Song->Regions) return TTakeResult::NotPlaced;
  int64_t duration = 0;
  if (!WaveDuration(fileName, duration)) return TTakeResult::NotPlaced;
  const int64_t begin = playStartTime_;
  const int64_t start = begin + takeStart;
  const int64_t end = start + duration;
  int64_t from = begin + std::max<int64_t>(takeStart, 0);
  int64_t to = end;
  if (shellServices_->ModeFlag(kModePunchIn)) {
    from = std::max(PunchInTime(), from);
    to = std::min(PunchOutTime(), end);
  }
  if (from >= to) return TTakeResult::OutsideRange;
  // The wave first: a take that cannot be imported changes nothing.
  int32_t key = -1;
  try {
    key = ImportWaveFile(*Song->Waves, 0, fileName);
  } catch (const EQuor& e) {
    DebugTrace(std::string("recorded take: ") + e.what());
  }
  if (key < 0) return TTakeResult::NotPlaced;
  TBarPos first, last;
  if (!Song->TimeToPosition(first, true, from) || !first.Bar || !Song->TimeToPosition(last, true, to) || !last.Bar) {
    Song->Waves->DeleteWave(key);
    return TTakeResult::NotPlaced;
  }
  Song->TempAudioFiles.AddRecorded(fileName);
  Song->Waves->MakeOverview(key);
  Song->NotifyAudioPool(key, 32);
  Song->DeletePartRange(part, first.BarIndex, first.Tick, last.BarIndex, last.Tick);
  // Named after the part and the first number no region of it has.
  std::string name;
  for (int32_t n = 1;; ++n) {
    name = p->Name + " " + std::to_string(n);
    bool taken = false;
    for (int32_t r = 0; r < Song->Regions->Count() && !taken; ++r) taken = Song->Regions->Items(r)->Name == name;
    if (!taken) break;
  }
  const int32_t region = Song->Regions->AddRegion(key, name, from - start, from - start, to - from);
  Song->NotifyAudioPool(region, 16);
  Song->PlaceAudioRegion(region, part, first.BarIndex, first.Tick, true);
  Song->Modified = 1;
  return TTakeResult::Added;
}

bool TQuorMan::PartOfLineInSet(int32_t line, const TBigSet& set, int32_t& part) const {
  if (!Song || !Song->Parts) return false;
  int32_t current = 0;
  if (CurrentPart(current))
    if (TSinglePartData* p = Song->Parts->FindPart(current); p && p->Line == line) {
      part = current;
      return true;
    }
  int32_t i = -1;
  TSinglePartData* p = nullptr;
  while (Song->Parts->NextPart(i, p)) {
    if (p->Line == line && set.Contains(p->Key)) {
      part = p->Key;
      return true;
    }
  }
  return false;
}

void TQuorMan::MixerEvent(int32_t kind, void* data) {
  if (kind != 2 || !data) return;
  auto& info = *static_cast<TCaptureSwapInfo*>(data);
  if (!info.Finished) return;
  TCaptureRecord record;
  record.PlayStartTick = info.Value1;
  record.EngineTime = info.Time;
  // The swap at the stop of a recording hands over what was recorded.
  record.Merge = info.Reason == kCaptureSwapNow;
  if (record.Merge) captureSwapDue_.reset();
  if (Song && (record.Merge || IsRecording())) {
    TBigSet parts(1);
    uint8_t flags = 0;
    if (MergeRecordedLayer(*info.Finished, &record, flags, parts)) Song->NotifyChanged(parts, 3, flags);
  }
  // Emptied, the list is the engine's spare again.
  info.Finished->Clear();
}

bool TQuorMan::MergeRecordedLayer(TInputCaptureList& list, const TCaptureRecord* info, uint8_t& flags,
                                  TBigSet& set) {
  if (!Song) {
    list.Clear();
    return false;
  }
  TQuorPlayer* player = player_.get();
  TCaptureLineMap map;
  if (player)
    map = [player](int32_t device, int32_t message, TMappedEvent& out) {
      player->MapInputEvent(device, message, out);
    };
  TCaptureTargets targets;
  targets.AutomationPart = [this](const TGuid& item) { return AutomationPartOfItem(item); };
  targets.ChannelLine = [this](const TGuid& channel) {
    int32_t line = -1;
    return mixer_ && mixer_->FindChannelOfKey(channel, line) ? line : -1;
  };
  return MergeCaptureList(*Song, list, info, flags, set, map, &recordingPlayMaps_, &targets);
}

bool TQuorMan::PartOfLine(int32_t line, int32_t& part) const {
  if (!Song || !Song->Parts) return false;
  if (TSinglePartData* p = Song->Parts->FindPartOnLine(line, 0)) {
    part = p->Key;
    return true;
  }
  return false;
}

}  // namespace quor
