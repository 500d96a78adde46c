#include "shell/views/MixerView.h"

#include <system_error>

#include "engine/QuorPlayer.h"
#include "platform/EQuor.h"
#include "windows/SoundMix.h"

namespace quor {

TMixerWindowView::TMixerWindowView(TCrossOverGate& gate, TQuorPlayer* player)
    : player_(player), window_(std::make_unique<windows::TSoundMixer>(player, &gate)) {
  windows::TSoundMixer& w = *window_;
  w.LineRemapHook = [this](const TChannelRenumbering& remap) {
    if (Hooks.ApplyLineRemap) Hooks.ApplyLineRemap(remap);
  };
  w.SelectStripHook = [this] {
    if (Hooks.SelectStripOfCurrentPart) Hooks.SelectStripOfCurrentPart();
  };
  w.SongLockHook = [this](bool enter) {
    if (Hooks.LockSong) Hooks.LockSong(enter);
  };
  w.RebindRecordingHook = [this] {
    if (Hooks.RebindRecordingObjects) Hooks.RebindRecordingObjects();
  };
  w.MixerEventHook = [this](intptr_t kind, intptr_t data) {
    if (Hooks.MixerEvent) Hooks.MixerEvent(static_cast<int32_t>(kind), reinterpret_cast<void*>(data));
  };
}

TMixerWindowView::~TMixerWindowView() {
  pending_.reset();
  window_.reset();
}

void TMixerWindowView::SetPlayer(TQuorPlayer* player) {
  player_ = player;
  window_->SetPlayer(player);
}

void TMixerWindowView::ClearChannels() {
  // The pending definition's groups keep no channel that is about to go.
  if (pending_)
    for (Tmxgrp* g : pending_->Groups)
      while (g->Channels.Count() > 0) g->Channels.Remove(g->Channels.Count() - 1);
  window_->ClearChannels();
}

// The channel of the line, made when the first part on it comes; every part
// that plays through it is listed on it (the arrange rows follow them).
void TMixerWindowView::AddChannelStrip(int32_t part, int32_t channel, const std::string& name) {
  if (channel < 0) return;
  TAppChanCtrlListPChanAccess& channels = window_->Channels();
  Tpchanctrl* existing = nullptr;
  if (!channels.TryGet(channel, existing) || !existing) {
    channels.Put(channel, std::make_unique<Tpchanctrl>(channel));
    channels.TryGet(channel, existing);
  }
  if (!existing) return;
  for (const auto& p : existing->Parts)
    if (p->PartNumber == part) return;
  auto spec = std::make_unique<TPartSpecClass>();
  spec->PartNumber = part;
  spec->Name = name;
  existing->Parts.push_back(std::move(spec));
}

bool TMixerWindowView::NewMixerDef(const std::filesystem::path& fileName) {
  pending_.reset();
  std::error_code ec;
  const bool present = !fileName.empty() && std::filesystem::is_regular_file(fileName, ec);
  try {
    pending_ = window_->NewMixerDef(present ? fileName : std::filesystem::path());
  } catch (const EQuor&) {
    pending_.reset();
  }
  if (pending_ && (!present || pending_->MapLoaded)) return true;
  // A damaged map: the default definition stands in for it.
  pending_ = window_->NewMixerDef({});
  return false;
}

bool TMixerWindowView::RealizeMixer(const TMixGrpTrackPositions* positions, bool clearAutomation,
                                    bool sendInitialStates, bool keepPlugIns) {
  if (!pending_) return false;
  std::unique_ptr<TMixerDef> def = std::move(pending_);
  try {
    if (positions) def->ReorderGroups(*positions);
    window_->RealizeMixer(std::move(def), clearAutomation, nullptr, sendInitialStates, keepPlugIns);
  } catch (const EQuor&) {
    window_->FreeMixerDef(keepPlugIns);
    return false;
  }
  return window_->Def() != nullptr;
}

void TMixerWindowView::FreeMixerDef(bool keepPlugIns) { window_->FreeMixerDef(keepPlugIns); }

void TMixerWindowView::ApplySettings(std::unique_ptr<TMixerTmpSettings> settings) {
  if (settings) window_->Settings = std::move(settings);
  window_->ApplySettings(*window_->Settings);
}

void TMixerWindowView::AddInitialSysex(int32_t channel, std::span<const uint8_t> message) {
  window_->AddInitialSysex(channel, message.data(), static_cast<int32_t>(message.size()));
}

const TSyxList* TMixerWindowView::DefaultInitialSysex() const { return window_->DefaultInitialSysex(); }

bool TMixerWindowView::FixChannelNumbers() {
  TMixerDef* def = window_->Def();
  if (!def) return false;
  TChannelRenumbering renumbered;
  if (!def->FixPChannels(window_->Channels(), renumbered)) return false;
  if (window_->LineRemapHook && !renumbered.empty()) window_->LineRemapHook(renumbered);
  window_->RebuildMixer();
  return true;
}

// The input map pages of the channels live in the strips' input map
// editors; until they are opened the player keeps the map it has.
void TMixerWindowView::SendChannelInputMap(int32_t) {}

void TMixerWindowView::ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) {
  if (!player_) return;
  player_->SendChannelMessage(channel, 0, 0, on ? 1 : 0, static_cast<uint8_t>(key & 0x7F),
                              static_cast<uint8_t>(velocity & 0x7F));
}

bool TMixerWindowView::IsPlaying() const { return window_->IsPlaying(); }

int32_t TMixerWindowView::MixerHeight() const { return window_->MixerHeight(); }

bool TMixerWindowView::IsDocked() const { return window_->IsDocked(); }

void TMixerWindowView::IdleDrain() { window_->DrainNotices(); }

bool TMixerWindowView::WriteMixerList(TStream& stream) { return window_->WriteMixerList(stream); }

void TMixerWindowView::WriteSettings(TStream& stream) { window_->WriteSettings(stream); }

const TMixerTmpSettings& TMixerWindowView::TmpSettings() const { return window_->TmpSettings(); }

QWidget* TMixerWindowView::MenuWindow() const { return window_.get(); }

}  // namespace quor
