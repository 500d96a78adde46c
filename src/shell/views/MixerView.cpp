/*
 * Connects the controller to the mixer window, which does the actual mixing work. The constructor
 * points the window's hooks at the controller's, and most methods forward to the window. A mixer
 * definition is loaded in two steps: NewMixerDef reads it into pending_, and RealizeMixer then
 * moves it into the window, so the first must come before the second. The player is held both here
 * and in the window, and SetPlayer changes the two together.
 */
#include "shell/views/MixerView.h"

#include <system_error>

#include "engine/QuorPlayer.h"
#include "platform/EQuor.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/MixerControls.h"
#include "windows/MixerFeedback.h"
#include "windows/SoundMix.h"

namespace quor {

std::optional<TMixerPlacementRec> TMixerWindowView::Placement() const {
  const windows::TSoundMixer& w = *window_;
  TMixerPlacementRec rec;
  rec.Docked = w.IsDocked();
  // While the mixer is docked its current position belongs to the dock, so the remembered undocked
  // one is recorded instead. The size follows the same rule, but falls back to the current size
  // when no valid one is remembered.
  const QPoint at = rec.Docked ? w.UndockedPos() : w.pos();
  const QSize size = rec.Docked && w.UndockedSize().isValid() ? w.UndockedSize() : w.size();
  // Stored as edges, not as a size: a mixer at 100, 50 with a size of 800 by 300 gives 100, 50,
  // 900, 350. RestorePlacement subtracts the edges to get 800 by 300 back.
  rec.Undocked = {at.x(), at.y(), at.x() + size.width(), at.y() + size.height()};
  rec.WindowState = w.isMaximized() ? TWindowPlacementRec::kMaximised
                    : w.isMinimized() ? TWindowPlacementRec::kMinimised
                                      : TWindowPlacementRec::kNormal;
  rec.Visible = w.isVisible();
  return rec;
}

void TMixerWindowView::RestorePlacement(const TMixerPlacementRec& rec) {
  windows::TSoundMixer& w = *window_;
  const TRect& r = rec.Undocked;
  // A rectangle without width or height leaves position and size alone; the window state and
  // visibility below still apply.
  if (r.Right > r.Left && r.Bottom > r.Top) {
    w.move(r.Left, r.Top);
    w.resize(r.Right - r.Left, r.Bottom - r.Top);
  }
  if (rec.WindowState == TWindowPlacementRec::kMaximised)
    w.setWindowState(Qt::WindowMaximized);
  else if (rec.WindowState == TWindowPlacementRec::kMinimised)
    w.setWindowState(Qt::WindowMinimized);
  w.setVisible(rec.Visible);
}

void TMixerWindowView::DockChanged(bool docked) {
  if (docked)
    window_->Docked(nullptr);
  else
    window_->Undocked();
  // The strips line up with the arrange tracks only while docked, so the alignment follows the
  // dock state both ways.
  window_->SetAlignedToTracks(docked);
}

void TMixerWindowView::ScrollStrips(int32_t distance) { window_->ScrollStrips(0, distance); }

void TMixerWindowView::AlignToTracks() { window_->AlignStripsToTracks(); }

void TMixerWindowView::ShowAudioConfig() { window_->ShowAudioConfig(); }

TMixerWindowView::TMixerWindowView(TCrossOverGate& gate, TQuorPlayer* player)
    : player_(player), window_(std::make_unique<windows::TSoundMixer>(player, &gate)) {
  windows::TSoundMixer& w = *window_;
  // The hooks that lead to the controller test its entry each time they run, so entries may be
  // filled after construction. With an empty entry a notice is dropped, and a question is answered
  // with false or -1.
  w.LineRemapHook = [this](const TChannelRenumbering& remap) {
    if (Hooks.ApplyLineRemap) Hooks.ApplyLineRemap(remap);
  };
  w.SelectStripHook = [this] {
    if (Hooks.SelectStripOfCurrentPart) Hooks.SelectStripOfCurrentPart();
  };
  w.SongLockHook = [this](bool enter) {
    if (Hooks.LockSong) Hooks.LockSong(enter);
  };
  w.BindPlugInPartHook = [this](TMixItemBase* element, int32_t pchannel) {
    if (Hooks.BindPlugInPart) Hooks.BindPlugInPart(element, pchannel);
  };
  w.PlugInPartHook = [this](TAutoMxItemRep* item, int32_t) { return Hooks.PlugInPart && Hooks.PlugInPart(item); };
  w.RebindRecordingHook = [this] {
    if (Hooks.RebindRecordingObjects) Hooks.RebindRecordingObjects();
  };
  // A strip's audio inputs changed: the armed audio part of the channel's
  // line records from them.
  w.InputRoutingChangedHook = [this](int32_t channel) {
    if (Hooks.RearmRecording) Hooks.RearmRecording(channel);
  };
  // A bus buffer with an automation part: its level moves are recorded there.
  w.BusAutomationPart = [this](const TMixBuf& buffer) {
    // A buffer with a negative index is not looked up at all; -1 tells the mixer that no part
    // takes its moves.
    return buffer.Index >= 0 && Hooks.AutomationPart ? Hooks.AutomationPart(buffer.Guid) : -1;
  };
  w.BusAutomationCallback = [this](int32_t part, int32_t param, float gain) {
    if (Hooks.BusAutomation) Hooks.BusAutomation(part, param, gain);
  };
  w.MixerEventHook = [this](intptr_t kind, intptr_t data) {
    // The data word goes on as a pointer without being looked at here; its meaning depends on the
    // kind.
    if (Hooks.MixerEvent) Hooks.MixerEvent(static_cast<int32_t>(kind), reinterpret_cast<void*>(data));
  };
  // The window passes patch before program while the controller's hook takes program first, so the
  // two cross over here. Both are references, and swapping them would exchange the results without
  // any compile error.
  w.LineInstrumentHook = [this](int32_t channel, int32_t& patch, int32_t& program) {
    return Hooks.LineInstrument && Hooks.LineInstrument(channel, program, patch);
  };
  w.DefinitionChangedHook = [this] {
    if (Hooks.MixerChanged) Hooks.MixerChanged();
  };
  // With no hook set, volume and pan keep the values the mixer passed in.
  w.ChannelStartLevelsHook = [this](int32_t channel, int32_t& volume, int32_t& pan) {
    if (Hooks.LineStartLevels) Hooks.LineStartLevels(channel, volume, pan);
  };
  w.InputMapEditorHook = [this](int32_t channel, int32_t page, std::function<void(int32_t)> deleted,
                                 TMixerDef* def) {
    return Hooks.InputMapEditor ? Hooks.InputMapEditor(channel, page, std::move(deleted), def) : -1;
  };
  w.ShowChannelProgramSelectorHook = [](const TGuid& channelKey) { windows::ShowChannelProgramSelector(channelKey); };
}

void TMixerWindowView::UpdateInstrumentText(int32_t channel) {
  Tpchanctrl* c = nullptr;
  // A channel that is not found, or whose entry is null, is skipped without a notice, so callers
  // need not check the number first.
  if (!window_->Channels().TryGet(channel, c) || !c) return;
  // Only a TChanControl can show the text; the cast gives null for another kind of strip and for a
  // channel that has none.
  auto* strip = dynamic_cast<windows::TChanControl*>(c->Strip.get());
  if (!strip) return;
  int32_t program = -1, patch = -1;
  const bool known = Hooks.LineInstrument && Hooks.LineInstrument(channel, program, patch);
  // An unknown instrument or a missing player gives an empty text, which clears a name left from
  // before.
  strip->SetInstrumentText(known && player_ ? player_->ProgramName(channel, program, patch) : std::string());
}

void TMixerWindowView::UpdateInstrumentTexts() {
  if (!window_->Def()) return;
  // One paint of the mixer afterwards: a strip painted at once would paint
  // every other window part waiting for a paint with it (the arrange
  // page's tracks of the song just opened), and again after the next change.
  const bool enabled = window_->updatesEnabled();
  // Switched off only if it was on, and switched back on only then, so a caller that has already
  // stopped updates keeps them stopped.
  if (enabled) window_->setUpdatesEnabled(false);
  for (const Tmxgrp* g : window_->Def()->Groups)
    for (const Tpchanctrl* c : g->Channels) UpdateInstrumentText(c->Index);
  if (enabled) window_->setUpdatesEnabled(true);
}

bool TMixerWindowView::GiveChannelFirstInputs(int32_t channel) {
  Tpchanctrl* c = nullptr;
  if (!window_->Channels().TryGet(channel, c) || !c) return false;
  auto* strip = dynamic_cast<windows::TChanControl*>(c->Strip.get());
  // No player counts as no inputs, so the check below returns before player_ is used.
  const int32_t inputs = player_ ? player_->AudioInputCount() : 0;
  if (!strip || inputs <= 0) return false;
  // Set as the program sets it, not as a musician's change: the part's
  // own undo step covers it.
  strip->SetAudioInput1(0);
  // Inputs count from 0, and -1 means none: one input gives the pair 0 and -1, two or more give 0
  // and 1.
  strip->SetAudioInput2(inputs > 1 ? 1 : -1);
  // The routing is read back from the strip, so the player gets what the strip actually holds.
  player_->SetChannelInputRouting(strip->AudioInput1(), strip->AudioInput2(), channel);
  return true;
}

bool TMixerWindowView::FindChannelOfKey(const TGuid& key, int32_t& channel) const {
  return window_->FindChannelByKey(key, channel);
}

bool TMixerWindowView::ChannelKeyOf(int32_t channel, TGuid& key) const { return window_->ChannelKey(channel, key); }

// Only the built-in sampler and VST instruments of the channel's own are
// devices a channel can change to; the channel is rebuilt after a change.
void TMixerWindowView::ExecuteProgramCommand(int32_t channel, const TGuid& device) {
  window_->ExecuteProgramCommand(channel, device);
}

// The pending definition was made by the window, so it is released while the window still exists.
TMixerWindowView::~TMixerWindowView() {
  pending_.reset();
  window_.reset();
}

// Both copies have to change together: the one here serves program names and input routing, the
// other serves the window itself.
void TMixerWindowView::SetPlayer(TQuorPlayer* player) {
  player_ = player;
  window_->SetPlayer(player);
}

// The pending definition itself stays, only emptied of its channels, and can still be realised
// afterwards.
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
  window_->AddChannelStrip(part, channel, name);
}

// True means that the definition is what the file name calls for: its map was loaded, or there is
// no such file and the default was made. An empty path therefore gives true. False means that the
// file exists but could not be used and the default replaced it; leftOut_ is then empty. An EQuor
// thrown while that replacement is made reaches the caller.
bool TMixerWindowView::NewMixerDef(const std::filesystem::path& fileName) {
  pending_.reset();
  std::error_code ec;
  // With the error_code form a path that cannot be examined gives false instead of an exception,
  // so it is treated like a missing file.
  const bool present = !fileName.empty() && std::filesystem::is_regular_file(fileName, ec);
  try {
    pending_ = window_->NewMixerDef(present ? fileName : std::filesystem::path());
  } catch (const EQuor&) {
    pending_.reset();
  }
  // Cleared before the outcome is known, so that channels left out by an earlier load are not
  // reported for this one.
  leftOut_.clear();
  if (pending_ && (!present || pending_->MapLoaded)) {
    leftOut_ = pending_->LeftOutChannels;
    return true;
  }
  // A damaged map: the default definition stands in for it.
  pending_ = window_->NewMixerDef({});
  return false;
}

bool TMixerWindowView::RealizeMixer(const TMixGrpTrackPositions* positions, bool clearAutomation,
                                    bool sendInitialStates, bool keepPlugIns) {
  if (!pending_) return false;
  // The pending definition is used up here whatever happens next, so a second call needs a new
  // NewMixerDef first and returns false without it.
  std::unique_ptr<TMixerDef> def = std::move(pending_);
  try {
    // The groups are put in order before the definition is handed over, while it is still held
    // here.
    if (positions) def->ReorderGroups(*positions);
    window_->RealizeMixer(std::move(def), clearAutomation, nullptr, sendInitialStates, keepPlugIns);
  } catch (const EQuor&) {
    // An exception can leave the window with a partly realised definition, so it is freed;
    // keepPlugIns is passed on so that the caller's choice also holds in this case.
    window_->FreeMixerDef(keepPlugIns);
    return false;
  }
  if (!window_->Def()) return false;
  // A fresh definition starts from plain strips (a song's own settings
  // follow when it has them): none of the previous song's mutes carry over.
  window_->Settings = std::make_unique<TMixerTmpSettings>();
  window_->ApplySettings(*window_->Settings);
  return true;
}

void TMixerWindowView::FreeMixerDef(bool keepPlugIns) { window_->FreeMixerDef(keepPlugIns); }

void TMixerWindowView::ApplySettings(std::unique_ptr<TMixerTmpSettings> settings) {
  // Null keeps the current settings and applies them again; otherwise the window takes ownership
  // of the new ones first.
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
  // Goes through the window's own hook, and so to the controller's ApplyLineRemap, before the
  // rebuild. An empty renumbering is not announced, but the mixer is still rebuilt.
  if (window_->LineRemapHook && !renumbered.empty()) window_->LineRemapHook(renumbered);
  window_->RebuildMixer();
  return true;
}

void TMixerWindowView::SendChannelInputMap(int32_t channel) { window_->SendChannelInputMap(channel); }

void TMixerWindowView::ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) {
  window_->ChannelNoteOut(on, channel, key, velocity);
}

std::unique_ptr<TMusicTool> TMixerWindowView::TakeTool() { return window_->CreateMixTool(); }

bool TMixerWindowView::IsPlaying() const { return window_->IsPlaying(); }

int32_t TMixerWindowView::MixerHeight() const { return window_->MixerHeight(); }

bool TMixerWindowView::IsDocked() const { return window_->IsDocked(); }

void TMixerWindowView::IdleDrain() {
  window_->DrainNotices();
  window_->IdleDrain();
}

void TMixerWindowView::StopPlayer() { window_->StopPlayer(); }
void TMixerWindowView::StopPlaybackAndWait() { window_->StopPlaybackAndWait(); }
std::unique_ptr<TPlayingMapStaus> TMixerWindowView::SuspendPlaying() { return window_->SuspendPlaying(); }
void TMixerWindowView::ResumePlaying(std::unique_ptr<TPlayingMapStaus> status) {
  window_->ResumePlaying(std::move(status));
}
void TMixerWindowView::PlayStarted() { window_->OnInitPlayCB(); }
void TMixerWindowView::PlayEnded() { window_->OnEndPlayCB(); }
bool TMixerWindowView::IsRecording() const { return window_->Recording; }
void TMixerWindowView::SetRecording(bool on) { window_->Recording = on; }
// The strips' solo buttons are the window's; the temporary mark ends with
// the play (OnEndPlayCB).
void TMixerWindowView::SoloTemporarily(int32_t channel) {
  window_->TempSolo = true;
  window_->SoloChannelTemporarily(channel);
}

bool TMixerWindowView::WriteMixerList(TStream& stream) { return window_->WriteMixerList(stream); }

void TMixerWindowView::WriteSettings(TStream& stream) { window_->WriteSettings(stream); }

const TMixerTmpSettings& TMixerWindowView::TmpSettings() const { return window_->TmpSettings(); }

QWidget* TMixerWindowView::MenuWindow() const { return window_.get(); }

QWidget* TMixerWindowView::StripArea() const { return window_.get(); }

TMixerDef* TMixerWindowView::LiveDef() const { return window_->Def(); }

bool TMixerWindowView::MoveChannelToGroup(int32_t channel, int32_t group) {
  const TQuorPortRep* rep = nullptr;
  // The window takes the group before the channel, the reverse of this method, and gets a null
  // port here.
  return window_->MoveChannelToGroup(group, channel, rep, true);
}

// The caller rebuilds once its parts are gone.
void TMixerWindowView::RemovePartChannel(int32_t part) {
  bool rebuild = false;
  window_->RemovePartChannel(part, rebuild);
}

void TMixerWindowView::SetPartChannel(int32_t part, int32_t channel) {
  bool rebuild = false, moved = false;
  window_->SetPartChannel(part, channel, rebuild, moved);
  // A rebuild takes precedence, and the lighter relayout runs only when the channel moved without
  // needing one. With neither flag set, the mixer's layout is left as it is.
  if (rebuild)
    window_->RebuildMixer();
  else if (moved)
    window_->Relayout();
}

void TMixerWindowView::RenameChannel(int32_t part, const std::string& name) { window_->RenameChannel(part, name); }

void TMixerWindowView::ChangePortDevice(int32_t channel, const TGuid& portGuid) {
  window_->ChangePortDevice(channel, portGuid);
}

void TMixerWindowView::RebuildMixer() { window_->RebuildMixer(); }

void TMixerWindowView::EnableAutomationItem(const TGuid& key) { window_->EnableAutomationItem(key); }

void TMixerWindowView::RemoveAutomationItem(const TGuid& key) { window_->RemoveAutomationItem(key); }

void TMixerWindowView::RebindPlugInParts() { window_->RebindPlugInParts(); }

}  // namespace quor
