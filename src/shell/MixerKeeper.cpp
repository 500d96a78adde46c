/*
 * Takes a mixer definition through two stages: NewMixerDef builds one in pending_ over the strips
 * in channels_, then RealizeMixer has the player build its graph from it and makes it live_. The
 * definitions refer to the strips, so ClearChannels and RemovePartChannel take channels out of
 * their groups before the strips go. FixChannelNumbers and MoveChannelToGroup renumber the live
 * channels, report the new numbers and rebuild the graph. Calls that need live_ or the player do
 * nothing, or return false or null, while it is missing.
 */
#include "shell/MixerKeeper.h"

#include <system_error>

#include "engine/MixerMap.h"
#include "engine/QuorPlayer.h"
#include "platform/AppMessages.h"
#include "platform/EQuor.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace quor {

TMixerKeeper::TMixerKeeper(TQuorPlayer* player)
    : player_(player),
      channels_(std::make_unique<TAppChanCtrlListPChanAccess>()),
      tmp_(std::make_unique<TMixerTmpSettings>()) {}

// The definitions go first, while the channels they were built over still exist.
TMixerKeeper::~TMixerKeeper() {
  pending_.reset();
  live_.reset();
}

// Renumber and IsAudioPart are looked up when the definition calls them, so they may be set after
// it was built. The player is copied into the callbacks: a definition keeps the one that was set
// when it was made, whatever SetPlayer does later.
TMixerDefServices TMixerKeeper::DefServices() {
  TMixerDefServices s;
  s.Renumber = [this](const TChannelRenumbering& r) {
    if (Renumber) Renumber(r);
  };
  s.IsAudioPart = [this](int32_t part) { return IsAudioPart && IsAudioPart(part); };
  if (player_) {
    TQuorPlayer* p = player_;
    s.PortRecOfChannel = [p](int32_t id, TPortRec& rec) { return p->ChannelPortRec(id, rec); };
    s.ListPorts = [p] {
      std::vector<TMidiOutPortEntry> list;
      for (const auto& port : p->ListMidiOutPorts()) list.push_back({port.Name, port.Guid});
      return list;
    };
    s.ClosePlugInEditor = [p](void* plugIn) { p->ClosePlugInEditor(plugIn); };
  }
  return s;
}

void TMixerKeeper::ClearChannels() {
  // The groups keep no channel that is about to go.
  for (TMixerDef* def : {live_.get(), pending_.get()})
    if (def)
      for (Tmxgrp* g : def->Groups)
        while (g->Channels.Count() > 0) g->Channels.Remove(g->Channels.Count() - 1);
  channels_ = std::make_unique<TAppChanCtrlListPChanAccess>();
  partChannels_.clear();
}

// Parts may share a channel. With parts 2 and 5 both on channel 3, partChannels_ gets two entries
// but channels_ one strip, since the second call finds the first strip and keeps it.
void TMixerKeeper::AddChannelStrip(int32_t part, int32_t channel, const std::string&) {
  if (channel < 0) return;
  partChannels_[part] = channel;
  Tpchanctrl* existing = nullptr;
  if (channels_->TryGet(channel, existing) && existing) return;
  channels_->Put(channel, std::make_unique<Tpchanctrl>(channel));
}

// True for a map that loaded and for the default definition of a song without a map file. False
// means that the file was there but could not be used; pending_ holds a definition even then, so
// RealizeMixer can follow either way.
bool TMixerKeeper::NewMixerDef(const std::filesystem::path& fileName) {
  pending_.reset();
  std::error_code ec;
  const bool present = !fileName.empty() && std::filesystem::is_regular_file(fileName, ec);
  try {
    pending_ = std::make_unique<TMixerDef>(*channels_, nullptr, 0, present ? fileName : std::filesystem::path(),
                                           DefServices());
  } catch (const EQuor&) {
    pending_.reset();
  }
  if (pending_ && (!present || pending_->MapLoaded)) return true;
  // A damaged map: the default definition stands in for it.
  if (!pending_) pending_ = std::make_unique<TMixerDef>(*channels_, nullptr, 0, std::filesystem::path(), DefServices());
  return false;
}

// On failure there is no live definition: the old one was freed before the build and the new one
// is dropped on return. MIDI thru is off while the graph is exchanged, and comes back after a
// failed build too.
bool TMixerKeeper::RealizeMixer(const TMixGrpTrackPositions* positions, bool, bool sendInitialStates,
                                bool keepPlugIns) {
  if (!pending_) return false;
  std::unique_ptr<TMixerDef> def = std::move(pending_);
  const bool thru = player_ && player_->MidiThru();
  if (thru) player_->SetMidiThru(false);
  FreeMixerDef(keepPlugIns);
  bool built = true;
  try {
    if (positions) def->ReorderGroups(*positions);
    if (player_) player_->BuildGraph(*def, keepPlugIns);
  } catch (const EQuor&) {
    built = false;
  }
  if (built) {
    live_ = std::move(def);
    if (sendInitialStates && player_) player_->SendInitialStates(true);
  }
  if (thru) player_->SetMidiThru(true);
  return built;
}

void TMixerKeeper::FreeMixerDef(bool keepPlugIns) {
  if (!live_) return;
  // The editors close while the definition that holds their plug-ins still exists.
  live_->ClosePlugInEditors(keepPlugIns);
  live_.reset();
}

void TMixerKeeper::ApplySettings(std::unique_ptr<TMixerTmpSettings> settings) {
  if (settings) tmp_ = std::move(settings);
}

// A negative channel, or one without a group, puts the message into the first group, the same one
// DefaultInitialSysex returns.
void TMixerKeeper::AddInitialSysex(int32_t channel, std::span<const uint8_t> message) {
  if (!live_ || live_->Groups.Count() == 0 || message.empty()) return;
  Tmxgrp* group = channel >= 0 ? live_->GroupOfChannel(channel) : nullptr;
  if (!group) group = live_->Groups.GetItem(0);
  group->InitSysex.AddMessage(message);
}

const TSyxList* TMixerKeeper::DefaultInitialSysex() const {
  if (!live_ || live_->Groups.Count() == 0) return nullptr;
  return &live_->Groups.GetItem(0)->InitSysex;
}

// True only when numbers changed. The callback hears of the new numbers before the player builds
// the graph with them.
bool TMixerKeeper::FixChannelNumbers() {
  if (!live_) return false;
  TChannelRenumbering renumbered;
  if (!live_->FixPChannels(*channels_, renumbered)) return false;
  if (Renumber && !renumbered.empty()) Renumber(renumbered);
  if (player_) player_->BuildGraph(*live_, true);
  return true;
}

// The input map pages of the channels live in the mixer window's strips;
// without them the player keeps the map it has.
void TMixerKeeper::SendChannelInputMap(int32_t) {}

void TMixerKeeper::ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) {
  if (!player_) return;
  // Key and velocity are cut to seven bits: a key of 130 goes out as 2.
  player_->SendChannelMessage(channel, 0, 0, on ? 1 : 0, static_cast<uint8_t>(key & 0x7F),
                              static_cast<uint8_t>(velocity & 0x7F));
}

bool TMixerKeeper::IsPlaying() const { return player_ && player_->IsPlaying(); }

void TMixerKeeper::StopPlayer() {
  if (IsPlaying()) player_->Stop();
}

void TMixerKeeper::StopPlaybackAndWait() {
  if (!IsPlaying() || waiting_) return;
  // The events run below can lead back into this method; the flag makes such an inner call return
  // at once instead of starting a second wait.
  waiting_ = true;
  player_->Stop();
  // The player's end of play runs on this thread: events run while waiting
  // (user input does not), at most 90 x 100 ms.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(9000);
  while (IsPlaying() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  waiting_ = false;
}

// The status is taken before the stop, while there is still a playing state to describe. Only with
// a status does the call wait for the end of play; without one it asks for the stop and returns
// null, which ResumePlaying ignores.
std::unique_ptr<TPlayingMapStaus> TMixerKeeper::SuspendPlaying() {
  std::unique_ptr<TPlayingMapStaus> status = player_ ? player_->GetPlayingMapStatus() : nullptr;
  if (status) StopPlaybackAndWait();
  else StopPlayer();
  return status;
}

void TMixerKeeper::ResumePlaying(std::unique_ptr<TPlayingMapStaus> status) {
  if (status && player_) player_->ReplayFromStatus(*status);
}

void TMixerKeeper::PlayStarted() { PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 1, 1); }

void TMixerKeeper::PlayEnded() { PostAppMessage(TAppTarget::MainWindow, kMsgPlayRecordState, 1, 0); }

bool TMixerKeeper::WriteMixerList(TStream& stream) {
  if (!live_) return false;
  live_->WriteMxli(stream);
  return true;
}

namespace {
// Lets WriteMixerSettings write the map without knowing whether there is a player. It holds
// references only, so it must not outlive the definition and the settings.
class TMapWriter final : public TMixerMapWriter {
 public:
  TMapWriter(TQuorPlayer* player, TMixerDef& def, std::unique_ptr<TMixerTmpSettings>& tmp)
      : player_(player), def_(def), tmp_(tmp) {}
  void WriteMixerMap(TStream& s) override {
    if (player_) {
      player_->WriteMixerMap(s, def_, tmp_);
    } else {
      // The qualifier is needed: the plain name would find this method and hide the free function.
      quor::WriteMixerMap(s, def_, tmp_, nullptr);
    }
  }

 private:
  TQuorPlayer* player_;
  TMixerDef& def_;
  std::unique_ptr<TMixerTmpSettings>& tmp_;
};
}  // namespace

void TMixerKeeper::WriteSettings(TStream& stream) {
  if (!live_) return;
  TMapWriter writer(player_, *live_, tmp_);
  WriteMixerSettings(stream, writer, *tmp_);
}

// The index runs through the messages of all groups in order. With groups of 2 and 3 messages,
// index 3 passes the first group, becomes 1 and gives the second group's second message. The
// channel is that of the group's first strip, or 0 for a group without any.
bool TMixerKeeper::InitialSysexAt(int32_t index, const uint8_t*& data, int32_t& length, int32_t& pchannel) {
  if (!live_ || index < 0) return false;
  for (Tmxgrp* g : live_->Groups) {
    if (index < g->InitSysex.Count()) {
      const TMemChunk* m = g->InitSysex.MessageAt(index);
      data = m->Data();
      length = static_cast<int32_t>(m->Size());
      pchannel = g->Channels.Count() > 0 ? g->Channels.GetItem(0)->Index : 0;
      return true;
    }
    index -= g->InitSysex.Count();
  }
  return false;
}

// ---- the channels and groups of parts ----

bool TMixerKeeper::MoveChannelToGroup(int32_t channel, int32_t group) {
  Tpchanctrl* c = nullptr;
  if (!live_ || !channels_->TryGet(channel, c) || !c) return false;
  const TQuorPortRep* rep = nullptr;
  if (group >= 0 && group < live_->Groups.Count()) {
    const int32_t index = live_->Groups[group]->PortRepIndex;
    if (index >= 0 && index < live_->PortMap.Count()) rep = live_->PortMap.GetItem(index);
  } else if (live_->PortMap.Count() > 0) {
    rep = live_->PortMap.GetItem(0);
  }
  live_->MoveChannelToGroup(group, rep, c);
  TChannelRenumbering renumbered;
  live_->FixPChannels(*channels_, renumbered);
  if (!renumbered.empty() && Hooks.ApplyLineRemap) Hooks.ApplyLineRemap(renumbered);
  RebuildMixer();
  return true;
}

void TMixerKeeper::RemovePartChannel(int32_t part) {
  const auto it = partChannels_.find(part);
  if (it == partChannels_.end()) return;
  const int32_t channel = it->second;
  partChannels_.erase(it);
  // The strip stays as long as another part still plays on it.
  for (const auto& [other, line] : partChannels_)
    if (line == channel) return;
  Tpchanctrl* c = nullptr;
  if (!channels_->TryGet(channel, c) || !c) return;
  if (Tmxgrp* g = c->Group; g && live_) {
    const int i = g->Channels.IndexOf(c);
    if (i >= 0) g->Channels.Remove(i);
    // The last group is kept even when empty. The graph is not rebuilt here; that takes a call of
    // RebuildMixer.
    if (g->Channels.Count() == 0 && live_->Groups.Count() > 1) live_->RemoveGroup(g);
  }
  c->Group = nullptr;
  channels_->Put(channel, nullptr);
}

void TMixerKeeper::RebuildMixer() {
  if (!live_ || !player_) return;
  try {
    player_->BuildGraph(*live_, true);
  } catch (const EQuor&) {
  }
}

}  // namespace quor
