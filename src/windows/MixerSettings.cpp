// The mixer window's handling of what the user changes on a strip: every
// change is heard at once, kept in the window's strip settings (which
// survive rebuilds, undo and song files) and undoable; mute and solo of the
// channels become the muted set the mixer tool and the player obey.
#include <QMenu>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>

#include "base/BigSet.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "platform/DebugTrace.h"
#include "song/UndoStack.h"
#include "windows/SoundMix.h"

namespace quor::windows {

namespace {

// A channel record: id, monitor (-1 on), audio input 1, audio input 2, then
// the state (low half: 0 normal, 1 muted, 2 solo) and the input map page
// (high half).
enum : size_t { kChanId = 0, kChanMonitor = 1, kChanInput1 = 2, kChanInput2 = 3, kChanStatePage = 4 };
// A buffer record: group (-1 for the window's own buffers), buffer index,
// level and input gain (as float bits), state.
enum : size_t { kBufGroup = 0, kBufIndex = 1, kBufLevel = 2, kBufInputGain = 3, kBufState = 4 };

// A channel record keeps these in the low half of its state word, a buffer record in a whole word.
// Being one value, it cannot hold mute and solo together.
enum : int32_t { kStateNormal = 0, kStateMuted = 1, kStateSolo = 2 };
// What StoreElementSetting stores.
enum : int32_t { kWhatMonitor = 0, kWhatInput1 = 1, kWhatInput2 = 2, kWhatState = 3, kWhatPage = 4, kWhatLevel = 5,
                 kWhatInputGain = 6 };

// The cast to 16 bits drops the page half: a word of 0x00030002 gives state 2.
int32_t ChanState(const TMixerTmpChanRec& r) { return static_cast<int16_t>(r.Words[kChanStatePage] & 0xFFFF); }
// The shift is done unsigned, then the cast to 16 bits brings back the sign: 0x00030002 gives page
// 3, and 0xFFFF0000 gives -1.
int32_t ChanPage(const TMixerTmpChanRec& r) {
  return static_cast<int16_t>(static_cast<uint32_t>(r.Words[kChanStatePage]) >> 16);
}
// Replaces the low half and leaves the page alone: state 2 put into 0x00030001 gives 0x00030002.
// Without the mask on the state, a negative value would overwrite the page as well.
void SetChanState(TMixerTmpChanRec& r, int32_t state) {
  const uint32_t w = static_cast<uint32_t>(r.Words[kChanStatePage]);
  r.Words[kChanStatePage] = static_cast<int32_t>((w & 0xFFFF0000u) | (static_cast<uint32_t>(state) & 0xFFFFu));
}
// Replaces the high half and leaves the state alone. Shifting as unsigned drops the bits of the
// page above 16, so -1 is kept as 0xFFFF and ChanPage reads it back as -1.
void SetChanPage(TMixerTmpChanRec& r, int32_t page) {
  const uint32_t w = static_cast<uint32_t>(r.Words[kChanStatePage]);
  r.Words[kChanStatePage] = static_cast<int32_t>((w & 0xFFFFu) | (static_cast<uint32_t>(page) << 16));
}
// The bits are reinterpreted, not converted: the word 0x3F800000 reads as 1.0, where a numeric
// cast would give about a billion.
float WordFloat(int32_t w) { return std::bit_cast<float>(w); }
int32_t FloatWord(float f) { return std::bit_cast<int32_t>(f); }
// A stored gain from a song file: not a finite number reads as the default
// (unity), negative as silence, past 16 (+24 dB) as 16.
float SaneGain(float g) { return std::isfinite(g) ? std::clamp(g, 0.0f, 16.0f) : 1.0f; }

// The undo step of a mixer change; false (and the change is not made) when
// the snapshot could not be written.
bool PushMixerUndo(TSoundMixer& mixer, const char* text, uint32_t flags) {
  // Callers push the step before they touch the settings or the definition, so the snapshot still
  // holds the old value. The definition is marked as changed after the push has succeeded; an
  // exception from the push skips the mark and becomes false.
  try {
    UndoStack().PushUndo(text, nullptr, flags, -1, 0);
    mixer.MarkDefinitionChanged();
    return true;
  } catch (const std::exception& e) {
    DebugTrace(std::string("SoundMixer: no undo step for ") + text + ": " + e.what());
    return false;
  }
}

// Calls f with the strip's handlers out of the way, so that values the
// window itself sets raise no events even inside a user change.
template <class F>
void Quietly(TCommonMixControl& strip, F f) {
  // Mute, solo and fader handlers are taken out here; the others, such as pan or monitor, stay
  // connected while f runs. The moved-from members are then set to null, because a move alone does
  // not promise to leave them empty.
  auto mute = std::move(strip.OnMuteChange);
  auto solo = std::move(strip.OnSoloChange);
  auto fader = std::move(strip.OnFaderChange);
  strip.OnMuteChange = nullptr;
  strip.OnSoloChange = nullptr;
  strip.OnFaderChange = nullptr;
  f();
  strip.OnMuteChange = std::move(mute);
  strip.OnSoloChange = std::move(solo);
  strip.OnFaderChange = std::move(fader);
}

// Null for a missing element, for one without a strip and for a strip of another type, so callers
// need one test for all three.
TChanControl* StripOf(const Tpchanctrl* c) { return c ? dynamic_cast<TChanControl*>(c->Strip.get()) : nullptr; }
TBusBufControl* StripOf(const TMixBuf* b) { return b ? dynamic_cast<TBusBufControl*>(b->Strip.get()) : nullptr; }

}  // namespace

// ---- the strips' events ----

void TSoundMixer::WireChannelStrip(TChanControl* strip) {
  // The handlers capture this window, so it has to outlive the strip or they must be cleared
  // first. The static casts hold because each handler is installed on a TChanControl and is called
  // with the strip that raised the event.
  if (!strip) return;
  strip->OnFaderChange = [this](TCommonMixControl* s) { ChannelVolumeChange(static_cast<TChanControl*>(s)); };
  strip->OnPanChange = [this](TChanControl* s) { ChannelPanChange(s); };
  strip->OnMuteChange = [this](TCommonMixControl* s) { ChannelMuteChange(static_cast<TChanControl*>(s)); };
  strip->OnSoloChange = [this](TCommonMixControl* s) { ChannelSoloChange(static_cast<TChanControl*>(s)); };
  strip->OnMonitorChange = [this](TChanControl* s) { MonitorChange(s); };
  // Both inputs share a handler: the player takes the two as a pair, and AudioInputChange reads
  // both from the strip again.
  strip->OnAudioInput1Change = [this](TChanControl* s) { AudioInputChange(s); };
  strip->OnAudioInput2Change = [this](TChanControl* s) { AudioInputChange(s); };
  strip->OnInputMapChange = [this](TChanControl* s) { InputMapChange(s); };
  strip->OnStripMouseDown = [this](TCommonMixControl* s, Qt::MouseButton button, int32_t x, int32_t y,
                                   Qt::KeyboardModifiers) { StripMouseDown(static_cast<TChanControl*>(s), button, x, y); };
  strip->SetDragDropHandlers([this](QWidget* w, QDragMoveEvent* e) { FormDragOver(w, e); },
                             [this](QWidget* w, QDropEvent* e) { FormDragDrop(w, e); });
  WireEffectHandlers(strip);
}

void TSoundMixer::WireBufferStrip(TBusBufControl* strip) {
  if (!strip) return;
  // While the fader moves, BusLevelChange makes the level heard but stores nothing. The stored
  // value and its undo step come from OnDragEnd, so a long drag leaves one step rather than one
  // per movement.
  strip->OnFaderChange = [this](TCommonMixControl* s) { BusLevelChange(static_cast<TBusBufControl*>(s)); };
  strip->OnInputGainChange = [this](TBusBufControl* s) { BusInputGainChange(s); };
  strip->OnMuteChange = [this](TCommonMixControl* s) { BusMuteChange(static_cast<TBusBufControl*>(s)); };
  strip->OnSoloChange = [this](TCommonMixControl* s) { BusSoloChange(static_cast<TBusBufControl*>(s)); };
  strip->OnOutputChange = [this](TBusBufControl* s) { BusOutputChange(s); };
  strip->OnDragEnd = [this](TCommonMixControl* s, uint8_t state) {
    BusGainDragEnd(static_cast<TBusBufControl*>(s), state);
  };
  strip->SetDragDropHandlers([this](QWidget* w, QDragMoveEvent* e) { FormDragOver(w, e); },
                             [this](QWidget* w, QDropEvent* e) { FormDragDrop(w, e); });
  WireEffectHandlers(strip);
}

namespace {

// The channel a strip stands for in the live definition, or -1.
int32_t ChannelOfStrip(const TMixerDef* def, const TChanControl* strip, TMixElemAddr& addr) {
  // Also fills addr, which the callers hand on to StoreElementSetting; it may be used when the
  // result is not negative. A strip that the definition does not know gives -1, and the handlers
  // then do nothing.
  if (!def || !strip || !def->AddrOfLabel(strip, addr) || addr.Kind != kElemChannel) return -1;
  const Tpchanctrl* c = def->ChannelAtAddr(addr);
  return c ? c->Index : -1;
}

}  // namespace

// Takes neither an undo step nor a strip setting: the volume goes to the player, to its capture
// and to the gate as the channel's initial value.
void TSoundMixer::ChannelVolumeChange(TChanControl* strip) {
  TMixElemAddr addr;
  const int32_t channel = ChannelOfStrip(def_.get(), strip, addr);
  if (channel < 0) return;
  const auto v = static_cast<uint8_t>(std::clamp(strip->FaderValue(), 0, 127));
  if (player_) {
    player_->SendChannelMessage(channel, 0, 0, 3, 7, v);
    // 176 is 0xB0, the MIDI control change status with a zero channel nibble, and 7 is the volume
    // controller. The channel is passed beside the bytes because pchannels are not limited to the
    // 16 a status byte can name.
    const uint8_t piece[3] = {176, 7, v};
    player_->CaptureSysexPiece(channel, 3, piece);
  }
  // The value stands before the controller number here, the reverse of SendChannelMessage above.
  if (Gate) Gate->DoStoreInitialValue(channel, 3, v, 7);
}

// The same path as for the volume, with controller 10, the MIDI pan.
void TSoundMixer::ChannelPanChange(TChanControl* strip) {
  TMixElemAddr addr;
  const int32_t channel = ChannelOfStrip(def_.get(), strip, addr);
  if (channel < 0) return;
  const uint8_t v = strip->Pan();
  if (player_) {
    player_->SendChannelMessage(channel, 0, 0, 3, 10, v);
    const uint8_t piece[3] = {176, 10, v};
    player_->CaptureSysexPiece(channel, 3, piece);
  }
  if (Gate) Gate->DoStoreInitialValue(channel, 3, v, 10);
}

// The strip has already switched when this runs, so its Muted() is the new state. If no undo step
// can be made, the strip is switched back quietly; with its handlers in place that would call this
// method again.
void TSoundMixer::ChannelMuteChange(TChanControl* strip) {
  TMixElemAddr addr;
  if (ChannelOfStrip(def_.get(), strip, addr) < 0) return;
  if (!PushMixerUndo(*this, "mute", kPieceMixerTmp)) {
    Quietly(*strip, [&] { strip->SetMute(!strip->Muted()); });
    return;
  }
  // Mute and solo share one state: muting a soloed channel ends its solo.
  if (strip->Muted() && strip->Soloed()) Quietly(*strip, [&] { strip->SetSolo(false); });
  StoreElementSetting(addr, kWhatState, strip->Muted() ? kStateMuted : kStateNormal);
  // A recalculation over all channel records is needed, since whether this channel is heard also
  // depends on the solos of the others.
  RecalcMutes();
}

// The mirror of ChannelMuteChange: soloing a muted channel ends its mute, and ending a solo stores
// the normal state, not an earlier mute.
void TSoundMixer::ChannelSoloChange(TChanControl* strip) {
  TMixElemAddr addr;
  if (ChannelOfStrip(def_.get(), strip, addr) < 0) return;
  if (!PushMixerUndo(*this, "solo", kPieceMixerTmp)) {
    Quietly(*strip, [&] { strip->SetSolo(!strip->Soloed()); });
    return;
  }
  if (strip->Soloed() && strip->Muted()) Quietly(*strip, [&] { strip->SetMute(false); });
  StoreElementSetting(addr, kWhatState, strip->Soloed() ? kStateSolo : kStateNormal);
  RecalcMutes();
}

void TSoundMixer::MonitorChange(TChanControl* strip) {
  TMixElemAddr addr;
  const int32_t channel = ChannelOfStrip(def_.get(), strip, addr);
  if (channel < 0) return;
  if (player_) player_->SetChannelMonitor(strip->Monitor(), channel);
  if (!PushMixerUndo(*this, "monitor", kPieceMixerTmp)) return;
  // The word is -1 for on, but ApplySettings takes any nonzero word as on.
  StoreElementSetting(addr, kWhatMonitor, strip->Monitor() ? -1 : 0);
}

void TSoundMixer::AudioInputChange(TChanControl* strip) {
  TMixElemAddr addr;
  const int32_t channel = ChannelOfStrip(def_.get(), strip, addr);
  if (channel < 0) return;
  if (player_) player_->SetChannelInputRouting(strip->AudioInput1(), strip->AudioInput2(), channel);
  // Both inputs are stored under one undo step, so undoing returns the pair together.
  if (PushMixerUndo(*this, "monitor chn", kPieceMixerTmp)) {
    StoreElementSetting(addr, kWhatInput1, strip->AudioInput1());
    StoreElementSetting(addr, kWhatInput2, strip->AudioInput2());
  }
  // Runs whether or not the undo step was made, because the player's routing has already changed
  // by then.
  if (InputRoutingChangedHook) InputRoutingChangedHook(channel);
}

// Stores the page without telling the player; SendChannelInputMap is what selects the mapper
// there, reading the page from the strip.
void TSoundMixer::InputMapChange(TChanControl* strip) {
  TMixElemAddr addr;
  if (ChannelOfStrip(def_.get(), strip, addr) < 0) return;
  if (!PushMixerUndo(*this, "midi input map", kPieceMixerTmp)) return;
  StoreElementSetting(addr, kWhatPage, strip->InputMapPage());
}

namespace {

// The buffer a strip stands for, with its address (kinds 2 and 3 only).
TMixBuf* BufferOfStrip(const TMixerDef* def, const TBusBufControl* strip, TMixElemAddr& addr) {
  // Other kinds of element are refused before the lookup. As with ChannelOfStrip, addr counts only
  // when a buffer comes back.
  if (!def || !strip || !def->AddrOfLabel(strip, addr)) return nullptr;
  if (addr.Kind != kElemGroupBuffer && addr.Kind != kElemMixBuffer) return nullptr;
  return def->BufferAtAddr(addr);
}

}  // namespace

void TSoundMixer::BusLevelChange(TBusBufControl* strip) {
  TMixElemAddr addr;
  TMixBuf* b = BufferOfStrip(def_.get(), strip, addr);
  if (!b) return;
  const float gain = strip->FaderGain();
  // The parameter numbers used on a buffer's live node in this code are 1 for level, 2 for mute, 3
  // for solo, 4 for input gain and 5 for the output pair. Without a live node the step is skipped,
  // and the rest of the change still goes on.
  if (player_ && b->LiveNode) player_->SetElementParam(b->LiveNode, 1, gain);
  if (BusAutomationCallback && BusAutomationPart) {
    // A negative part means that the buffer has no automation to report the movement to.
    const int32_t part = BusAutomationPart(*b);
    if (part >= 0) BusAutomationCallback(part, 0, gain);
  }
}

// Like the level, the input gain is heard during the drag and stored by BusGainDragEnd.
void TSoundMixer::BusInputGainChange(TBusBufControl* strip) {
  TMixElemAddr addr;
  TMixBuf* b = BufferOfStrip(def_.get(), strip, addr);
  if (!b) return;
  if (player_ && b->LiveNode) player_->SetElementParam(b->LiveNode, 4, strip->InputGain());
}

// Buffers take no part in MutedSet, which is built from the channel records, so RecalcMutes is not
// called: the mute goes straight to the live node. A failed undo step switches the strip back
// before the player hears of it.
void TSoundMixer::BusMuteChange(TBusBufControl* strip) {
  TMixElemAddr addr;
  TMixBuf* b = BufferOfStrip(def_.get(), strip, addr);
  if (!b) return;
  if (!PushMixerUndo(*this, "mute", kPieceMixerTmp)) {
    Quietly(*strip, [&] { strip->SetMute(!strip->Muted()); });
    return;
  }
  if (player_ && b->LiveNode) player_->SetElementParam(b->LiveNode, 2, strip->Muted() ? 1 : 0);
  StoreElementSetting(addr, kWhatState, strip->Muted() ? kStateMuted : kStateNormal);
}

// Follows the same order as BusMuteChange: undo step, player, stored state.
void TSoundMixer::BusSoloChange(TBusBufControl* strip) {
  TMixElemAddr addr;
  TMixBuf* b = BufferOfStrip(def_.get(), strip, addr);
  if (!b) return;
  if (!PushMixerUndo(*this, "solo", kPieceMixerTmp)) {
    Quietly(*strip, [&] { strip->SetSolo(!strip->Soloed()); });
    return;
  }
  if (player_ && b->LiveNode) player_->SetElementParam(b->LiveNode, 3, strip->Soloed() ? 1 : 0);
  StoreElementSetting(addr, kWhatState, strip->Soloed() ? kStateSolo : kStateNormal);
}

// The output belongs to the definition, not to the strip settings: it is written to DestBus, and
// so the undo step names the map piece instead of the settings piece.
void TSoundMixer::BusOutputChange(TBusBufControl* strip) {
  TMixElemAddr addr;
  TMixBuf* b = BufferOfStrip(def_.get(), strip, addr);
  if (!b) return;
  if (!PushMixerUndo(*this, "output", kPieceMixerMap)) return;
  b->DestBus = strip->OutputPair();
  if (player_ && b->LiveNode) player_->SetElementParam(b->LiveNode, 5, strip->OutputPair());
}

void TSoundMixer::BusGainDragEnd(TBusBufControl* strip, uint8_t dragState) {
  // Drags of other controls end here too and are ignored. For the two gains the drag state chooses
  // the undo text, the value read and the word stored.
  if (dragState != mdBusLevel && dragState != mdBusInputGain) return;
  TMixElemAddr addr;
  if (!BufferOfStrip(def_.get(), strip, addr)) return;
  const bool level = dragState == mdBusLevel;
  if (!PushMixerUndo(*this, level ? "Bus Gain" : "Bus Input Gain", kPieceMixerTmp)) return;
  const float gain = level ? strip->FaderGain() : strip->InputGain();
  // Records hold whole words, so the gain is passed as its float bits; ApplySettings turns them
  // back with WordFloat.
  StoreElementSetting(addr, level ? kWhatLevel : kWhatInputGain, FloatWord(gain));
}

// ---- settings ----

void TSoundMixer::InitSettingsFromDef() {
  // Reuses an existing settings object, so references to it stay valid; ApplySettings relies on
  // the same object being refilled. Without a definition the three lists are left empty.
  if (!Settings) Settings = std::make_unique<TMixerTmpSettings>();
  TMixerTmpSettings& s = *Settings;
  s.Channels.clear();
  s.GroupBuffers.clear();
  s.MixBuffers.clear();
  if (!def_) return;
  const int32_t unity = FloatWord(1.0f);
  for (int gi = 0; gi < def_->Groups.Count(); ++gi) {
    const Tmxgrp* g = def_->Groups[gi];
    // Defaults of a channel: monitor off, both inputs -1, normal state, page 0. The record is
    // keyed by the pchannel, while buffer records are keyed by their position in the group or
    // list.
    for (const Tpchanctrl* c : g->Channels) s.Channels.push_back({{c->Index, 0, -1, -1, 0}});
    for (int bi = 0; bi < g->Buffers.Count(); ++bi) s.GroupBuffers.push_back({{gi, bi, unity, unity, 0}});
  }
  for (int bi = 0; bi < def_->MixBuffers.Count(); ++bi) s.MixBuffers.push_back({{-1, bi, unity, unity, 0}});
}

void TSoundMixer::ApplySettings(const TMixerTmpSettings& settings) {
  // 1. The object becomes the window's (a copy when it is another's).
  if (&settings != Settings.get()) Settings = std::make_unique<TMixerTmpSettings>(settings);
  // An empty channel list counts as settings that were never filled, and the buffer records are
  // then reset to unity along with it.
  if (Settings->Channels.empty()) InitSettingsFromDef();
  TMixerTmpSettings& s = *Settings;
  // 2. The channels.
  for (const TMixerTmpChanRec& r : s.Channels) {
    Tpchanctrl* c = nullptr;
    // A record whose channel is not there now is passed over but kept, unlike the buffer records
    // below, which are removed.
    if (!channels_.TryGet(r.Words[kChanId], c)) continue;
    TChanControl* strip = StripOf(c);
    if (!strip) continue;
    const int32_t state = ChanState(r);
    // The inputs from before are remembered so that the routing hook runs only for channels whose
    // inputs really differ.
    const int32_t input1 = strip->AudioInput1(), input2 = strip->AudioInput2();
    Quietly(*strip, [&] {
      strip->SetAudioInput1(r.Words[kChanInput1]);
      strip->SetAudioInput2(r.Words[kChanInput2]);
      strip->SetMonitor(r.Words[kChanMonitor] != 0);
      strip->SetMute(state == kStateMuted);
      strip->SetSolo(state == kStateSolo);
      // A stored page of -1 is shown as page 0; the record itself is not rewritten.
      strip->SetInputMap(std::max(0, ChanPage(r)));
    });
    if (player_ && def_ && c->Group) {
      player_->SetChannelInputRouting(strip->AudioInput1(), strip->AudioInput2(), c->Index);
      player_->SetChannelMonitor(strip->Monitor(), c->Index);
    }
    // As for a change on the strip: what records on the channel follows.
    if ((strip->AudioInput1() != input1 || strip->AudioInput2() != input2) && InputRoutingChangedHook)
      InputRoutingChangedHook(c->Index);
  }
  // 3. The buffers; entries of buffers that are gone are pruned.
  auto applyBuffer = [this](const TMixerTmpBufRec& r, TMixBuf* b) {
    // The buffer must not be null, but its strip may be missing: the player still gets both gains
    // then. They are sent here directly, because Quietly keeps the fader handler from doing it.
    TBusBufControl* strip = StripOf(b);
    const float level = SaneGain(WordFloat(r.Words[kBufLevel]));
    const float inputGain = SaneGain(WordFloat(r.Words[kBufInputGain]));
    if (strip)
      Quietly(*strip, [&] {
        strip->SetFaderGain(level);
        strip->SetInputGain(inputGain);
      });
    if (player_ && b->LiveNode) {
      player_->SetElementParam(b->LiveNode, 1, level);
      player_->SetElementParam(b->LiveNode, 4, inputGain);
    }
  };
  // The index moves on only past a record that is kept, since erasing brings the next one to the
  // same place. With one group of two buffers, the records (0,0), (0,1), (1,0) lose the third,
  // whose group 1 does not exist.
  for (size_t i = 0; i < s.GroupBuffers.size();) {
    const TMixerTmpBufRec& r = s.GroupBuffers[i];
    const int32_t gi = r.Words[kBufGroup], bi = r.Words[kBufIndex];
    // The group is tested before it is used to look up the buffer count; the order of these tests
    // matters.
    if (!def_ || gi < 0 || gi >= def_->Groups.Count() || bi < 0 || bi >= def_->Groups[gi]->Buffers.Count()) {
      s.GroupBuffers.erase(s.GroupBuffers.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    applyBuffer(r, def_->Groups[gi]->Buffers[bi]);
    ++i;
  }
  for (size_t i = 0; i < s.MixBuffers.size();) {
    // The group word is not looked at here, since the window's own buffers are found by index
    // alone.
    const int32_t bi = s.MixBuffers[i].Words[kBufIndex];
    if (!def_ || bi < 0 || bi >= def_->MixBuffers.Count()) {
      s.MixBuffers.erase(s.MixBuffers.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    applyBuffer(s.MixBuffers[i], def_->MixBuffers[bi]);
    ++i;
  }
  // 4. The mutes, then the later steps of others.
  RecalcMutes();
  // Comes last so that the hook sees pruned settings and mutes that are already in force.
  if (ApplySettingsHook) ApplySettingsHook(*Settings);
}

// Changes an existing record and never adds one: with no matching record the value is dropped. It
// takes no undo step itself, so callers that want one push it first. The value is a raw word,
// which for gains means float bits.
void TSoundMixer::StoreElementSetting(const TMixElemAddr& address, int32_t what, int32_t value) {
  if (!Settings || !def_) return;
  TMixerTmpSettings& s = *Settings;
  if (address.Kind == kElemChannel) {
    const Tpchanctrl* c = def_->ChannelAtAddr(address);
    if (!c) return;
    for (TMixerTmpChanRec& r : s.Channels) {
      // The address gives a place in the definition, while records are found by pchannel, so the
      // channel is looked up first.
      if (r.Words[kChanId] != c->Index) continue;
      switch (what) {
        case kWhatMonitor: r.Words[kChanMonitor] = value; break;
        case kWhatInput1: r.Words[kChanInput1] = value; break;
        case kWhatInput2: r.Words[kChanInput2] = value; break;
        case kWhatState: SetChanState(r, value); break;
        case kWhatPage: SetChanPage(r, value); break;
        default: break;
      }
      return;
    }
    return;
  }
  std::vector<TMixerTmpBufRec>* list = nullptr;
  if (address.Kind == kElemGroupBuffer) list = &s.GroupBuffers;
  else if (address.Kind == kElemMixBuffer) list = &s.MixBuffers;
  if (!list) return;
  for (TMixerTmpBufRec& r : *list) {
    if (r.Words[kBufIndex] != address.Buffer) continue;
    // The index alone is ambiguous among group buffers: buffer 1 of group 0 and buffer 1 of group
    // 1 differ only in the group word.
    if (address.Kind == kElemGroupBuffer && r.Words[kBufGroup] != address.Group) continue;
    switch (what) {
      case kWhatState: r.Words[kBufState] = value; break;
      case kWhatLevel: r.Words[kBufLevel] = value; break;
      case kWhatInputGain: r.Words[kBufInputGain] = value; break;
      default: break;
    }
    return;
  }
}

// ---- mutes ----

void TSoundMixer::RecalcMutes() {
  // The new set is built apart and replaces the old one in one step, so the
  // player thread never sees the mutes lifted in between.
  TBigSet next(0);
  if (Settings) {
    // One solo anywhere changes the rule for all channels, so the records are searched for it
    // before any channel is judged.
    bool solo = false;
    for (const TMixerTmpChanRec& r : Settings->Channels)
      if (ChanState(r) == kStateSolo) solo = true;
    for (const TMixerTmpChanRec& r : Settings->Channels) {
      const int32_t state = ChanState(r);
      // With channel 3 normal, 4 muted and 5 soloed, the set becomes 3 and 4. Once the solo of 5
      // ends, only 4 stays in it.
      if (solo ? state != kStateSolo : state == kStateMuted) next.Include(r.Words[kChanId]);
    }
  }
  MutedSet.ReplaceAll(std::move(next));
  ApplyMutes();
}

// Brings the channel volumes in line with MutedSet, so the set must be replaced before this is
// called. It does not change the set itself.
void TSoundMixer::ApplyMutes() {
  // The hook is called with true now and with false when the method is left, which covers the
  // early return without a player. It is held by reference, so it must not be replaced in between.
  struct TSongLock {
    const std::function<void(bool)>& hook;
    explicit TSongLock(const std::function<void(bool)>& h) : hook(h) {
      if (hook) hook(true);
    }
    ~TSongLock() {
      if (hook) hook(false);
    }
  } lock(SongLockHook);
  // Values the player queued land in the strips first. Only those already
  // there: a player that goes on sending would keep the ring from running
  // empty, and what it sends now reaches the strips by the idle drain.
  for (int32_t n = 0; n < TStorybuf::kCapacity; ++n)
    if (DrainFaderQueue()) break;
  if (!player_) return;
  for (const Tpchanctrl* c : channels_) {
    if (!c) continue;
    const bool muted = MutedSet.Contains(c->Index);
    // A muted channel gets volume 0, the others their fader volume again. Sent as a mixer volume,
    // the message is turned into a plain controller by the tool without the MutedSet test and
    // without being mirrored to the strips, so a fader keeps its place while its channel is
    // silent.
    player_->SendMixerVolume(c->Index, 0, 0, static_cast<uint8_t>(muted ? 0 : std::clamp(c->FaderVolume(), 0, 127)));
  }
}

// Leaves the settings and the strips' mute and solo buttons as they are and takes no undo step.
// The next RecalcMutes therefore brings back the user's own mutes.
void TSoundMixer::SoloChannelTemporarily(int32_t channel) {
  TBigSet next(0);
  for (const Tpchanctrl* c : channels_)
    if (c && c->Index != channel) next.Include(c->Index);
  MutedSet.ReplaceAll(std::move(next));
  ApplyMutes();
}

// ---- input maps and notes ----

void TSoundMixer::SendChannelInputMap(int32_t channel) {
  Tpchanctrl* c = nullptr;
  if (!player_ || !channels_.TryGet(channel, c)) return;
  const TChanControl* strip = StripOf(c);
  // A channel without a strip gets page 0; an unknown channel was turned away above.
  player_->SelectInputMapper(strip ? strip->InputMapPage() : 0, channel);
}

void TSoundMixer::ChannelNoteOut(bool on, int32_t channel, int32_t key, int32_t velocity) {
  if (!player_) return;
  // The fourth argument is 1 for note on and 0 for note off. Key and velocity are masked to seven
  // bits, so values out of range wrap instead of being limited: key 130 becomes 2.
  player_->SendChannelMessage(channel, 0, 0, on ? 1 : 0, static_cast<uint8_t>(key & 0x7F),
                              static_cast<uint8_t>(velocity & 0x7F));
}

void TSoundMixer::EditInputMap(TChanControl* strip) {
  TMixElemAddr addr;
  const int32_t channel = ChannelOfStrip(def_.get(), strip, addr);
  if (channel < 0 || !InputMapEditorHook) return;
  // The strip may go while the dialog is up (a rebuild): only its channel
  // is kept.
  const int32_t chosen =
      InputMapEditorHook(channel, strip->InputMapPage(), [this](int32_t page) { ShiftInputMapsAfter(page); }, def_.get());
  // A negative result means that no page was chosen.
  if (chosen >= 0) InputMapChosen(channel, chosen);
}

void TSoundMixer::InputMapChosen(int32_t channel, int32_t page) {
  // The channel is looked up afresh because the strip may have been rebuilt since the dialog
  // opened. Choosing the page already set ends here without an undo step.
  Tpchanctrl* c = nullptr;
  if (!channels_.TryGet(channel, c)) return;
  TChanControl* strip = StripOf(c);
  if (!strip || strip->InputMapPage() == page) return;
  // The page has to be on the strip first, as InputMapChange reads it from there to store it.
  strip->SetInputMap(page);
  InputMapChange(strip);
  strip->update();
}

// Moves the strips at or after the given page down by one and takes no undo step of its own.
void TSoundMixer::ShiftInputMapsAfter(int32_t page) {
  const int32_t count = MixerStripHooks().InputMapperCount ? MixerStripHooks().InputMapperCount() : 0;
  for (Tpchanctrl* c : channels_) {
    TChanControl* strip = StripOf(c);
    if (!strip || strip->InputMapPage() < page) continue;
    // With 4 mappers and page 2, a strip on 3 goes to 2, one on 2 goes to 1, and one on 0 was
    // skipped above. The outer limit keeps the result at 0 when there are no mappers, where count
    // - 1 is -1.
    strip->SetInputMap(std::max(std::min(count - 1, strip->InputMapPage() - 1), 0));
    // Kept with the strip's settings, which a rebuild applies again.
    TMixElemAddr addr;
    if (ChannelOfStrip(def_.get(), strip, addr) >= 0) StoreElementSetting(addr, kWhatPage, strip->InputMapPage());
  }
  update();
}

}  // namespace quor::windows
