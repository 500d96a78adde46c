// While a song plays its own volume and pan events and the automation of
// bus levels move the strips, and the meters show the levels: the mixer
// tool copies values into the window's ring on the player thread, the main
// thread moves them into the strips one at a time when idle, and a 100 ms
// timer polls the meters.
#include "windows/MixerFeedback.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "windows/SoundMix.h"

namespace quor::windows {

namespace {

constexpr double kBusValueScale = 16777215.0;

// The bus buffer of an automation item that has its part, or none. The
// item holds the part's number; the buffer's index is the pchannel the
// graph gave its automation.
TMixBuf* BusOfItem(const TMixerDef& def, const TAutoMxItemRep* item) {
  if (!item || !item->HasPChannel()) return nullptr;
  TMixElemAddr addr;
  TMixItemBase* base = nullptr;
  if (!def.AddrOfGuid(item->Key, addr, base)) return nullptr;
  if (addr.Kind != kElemGroupBuffer && addr.Kind != kElemMixBuffer) return nullptr;
  TMixBuf* b = def.BufferAtAddr(addr);
  return b && b->Index >= 0 && b->LiveNode ? b : nullptr;
}

// The bus buffer whose level automation plays on the pchannel, or none.
TMixBuf* BusOfPChannel(const TMixerDef& def, const TCrossOverGate* gate, int32_t pchannel) {
  if (!gate || pchannel < 0) return nullptr;
  for (int32_t i = 0; i < gate->AutomationItems.Count(); ++i)
    if (TMixBuf* b = BusOfItem(def, gate->AutomationItems.GetItem(i)); b && b->Index == pchannel) return b;
  return nullptr;
}

}  // namespace

// ---- the tool (player thread) ----

int32_t TMixAsTool::GetMediaTypes(int32_t* types, int32_t count) {
  if (count != 3 || !types) return kFail;
  types[0] = kMsgShort;
  types[1] = kMsgAudioRegion;
  types[2] = kMsgMixerVolume;
  return 0;
}

bool TMixAsTool::ProcessEvent(TQuorPlayer*, TMidiMessageRec* m) {
  if (!m) return true;
  switch (m->Kind) {
    case kMsgShort: {
      if ((m->Status & 0xF0) != 0xB0 || (m->Data1 != 7 && m->Data1 != 10)) return true;
      const int32_t pchannel = m->PChannel;
      // A muted channel stays silent whoever sends its volume, also while
      // a rebuild has no strips published.
      const bool muted = m->Data1 == 7 && mixer_.MutedSet.Contains(pchannel);
      if (mixer_.FeedbackTable().At(pchannel) != TFeedbackTarget::ChannelStrip) return !muted;
      const TDragInProgress drag = ChanControlInDrag();
      if (m->Data1 == 10) {
        if (drag.State == mdPan && drag.StripId == pchannel) return m->Origin == 0;
        mixer_.Storybuf.Put(static_cast<uint16_t>(pchannel), kCodePan, m->Data2);
        return true;
      }
      if (drag.State == mdChanFader && drag.StripId == pchannel) return !muted && m->Origin == 0;
      mixer_.Storybuf.Put(static_cast<uint16_t>(pchannel), kCodeVolume, m->Data2);
      return !muted;
    }
    case kMsgRamp: {
      if (!m->Data) return true;
      // A volume ramp of a muted channel would lift its mute as a plain
      // volume event would: it is dropped the same way.
      if (m->Data->Ramp.RampType == kRampController)
        return !(m->HighWord() == 7 && mixer_.MutedSet.Contains(m->PChannel));
      if (m->Data->Ramp.RampType != kRampParameter) return true;
      const int32_t pchannel = m->PChannel;
      if (mixer_.FeedbackTable().At(pchannel) != TFeedbackTarget::BusBuffer) return true;
      if (m->HighWord() != 0) return true;
      const TDragInProgress drag = ChanControlInDrag();
      if (drag.State == mdBusLevel && drag.StripId == pchannel) return m->Origin == 0;
      mixer_.Storybuf.Put(static_cast<uint16_t>(pchannel), kCodeBusParam, m->Data->Ramp.EndValue);
      return true;
    }
    case kMsgMixerVolume:
      // The window's own mute volume: a plain volume controller that the
      // strips do not mirror.
      m->Kind = kMsgShort;
      return true;
    default:
      return true;
  }
}

// ---- the window's side (main thread) ----

std::unique_ptr<TMixAsTool> TSoundMixer::CreateMixTool() { return std::make_unique<TMixAsTool>(*this); }

void TSoundMixer::PublishFeedbackTable() {
  // The marks in the order made: a later mark of a pchannel replaces an
  // earlier one.
  std::vector<std::pair<int32_t, TFeedbackTarget>> next;
  auto mark = [&](int32_t pchannel, TFeedbackTarget target) {
    if (pchannel >= 0 && pchannel < TMixerFeedbackTable::kPChannels) next.emplace_back(pchannel, target);
  };
  if (def_) {
    for (const Tmxgrp* g : def_->Groups)
      for (const Tpchanctrl* c : g->Channels)
        if (c->Strip) mark(c->Index, TFeedbackTarget::ChannelStrip);
    if (Gate)
      for (int32_t i = 0; i < Gate->AutomationItems.Count(); ++i) {
        if (TMixBuf* b = BusOfItem(*def_, Gate->AutomationItems.GetItem(i)); b && b->Strip) {
          mark(b->Index, TFeedbackTarget::BusBuffer);
          if (auto* strip = dynamic_cast<TBusBufControl*>(b->Strip.get())) strip->SetStripId(b->Index);
        }
      }
  }
  std::stable_sort(next.begin(), next.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<int32_t, TFeedbackTarget>> marks;
  for (size_t i = 0; i < next.size(); ++i)
    if (i + 1 == next.size() || next[i + 1].first != next[i].first) marks.push_back(next[i]);
  // Each entry changes in one store; only the changed ones are written:
  // those marked before and not now go back to none.
  auto& targets = feedbackTable_.Targets;
  auto set = [&](int32_t pchannel, TFeedbackTarget target) {
    std::atomic<TFeedbackTarget>& t = targets[static_cast<size_t>(pchannel)];
    if (t.load(std::memory_order_relaxed) != target) t.store(target, std::memory_order_release);
  };
  for (int32_t pchannel : feedbackTable_.Marked)
    if (!std::binary_search(marks.begin(), marks.end(), std::pair{pchannel, TFeedbackTarget::None},
                            [](const auto& a, const auto& b) { return a.first < b.first; }))
      set(pchannel, TFeedbackTarget::None);
  feedbackTable_.Marked.clear();
  for (const auto& [pchannel, target] : marks) {
    set(pchannel, target);
    if (target != TFeedbackTarget::None) feedbackTable_.Marked.push_back(pchannel);
  }
}

bool TSoundMixer::DrainFaderQueue() {
  TStoryEntry e;
  if (!Storybuf.Get(e)) return true;
  ++ringEntriesApplied_;
  if (def_) {
    const int32_t target = e.Target;
    if (static_cast<uint16_t>(e.Param) & 0x8000) {
      if ((static_cast<uint16_t>(e.Param) & 0x7FFF) == 0)
        if (TMixBuf* b = BusOfPChannel(*def_, Gate, target))
          if (auto* strip = dynamic_cast<TBusBufControl*>(b->Strip.get())) {
            const double gain = std::clamp(e.Value / kBusValueScale, 0.0, 16.0);
            strip->SetFaderValueQuiet(static_cast<int32_t>(std::nearbyint(std::sqrt(gain) * 127.0)));
          }
    } else {
      Tpchanctrl* c = nullptr;
      if (channels_.TryGet(target, c) && c->Group)
        if (auto* strip = dynamic_cast<TChanControl*>(c->Strip.get())) {
          const int32_t v = std::clamp(e.Value, 0, 127);
          if (e.Param == 0x0307) strip->SetFaderValueQuiet(v);
          else if (e.Param == 0x030A) strip->SetPanQuiet(v);
        }
    }
  }
  return Storybuf.Empty();
}

void TSoundMixer::IdleDrain() {
  // A burst of the song's values (a volume and a pan of every channel at
  // once) goes in one slice, so the strips repaint once for it rather than
  // once an entry; a slice is short, so input waits behind it at most that.
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(DrainSliceUs);
  bool empty = DrainFaderQueue();
  while (!empty && std::chrono::steady_clock::now() < end) empty = DrainFaderQueue();
  if (empty) return;
  // The timer is kept: re-arming it posts no event and allocates nothing.
  if (!drainTimer_) {
    drainTimer_ = new QTimer(this);
    drainTimer_->setSingleShot(true);
    drainTimer_->setInterval(0);
    connect(drainTimer_, &QTimer::timeout, this, [this] { IdleDrain(); });
  }
  if (!drainTimer_->isActive()) drainTimer_->start();
}

void TSoundMixer::IdleTimerTimer() {
  IdleDrain();
  if (!def_) return;
  auto poll = [this](void* node, TMeteredControl* strip) {
    if (!node || !strip || !player_) return;
    float left = 0, right = 0;
    player_->ReadMeter(node, left, right);
    strip->SetPeakLeft(left);
    strip->SetPeakRight(right);
    ++meterReads_;
  };
  for (Tmxgrp* g : def_->Groups)
    for (TMixBuf* b : g->Buffers) poll(b->LiveNode, dynamic_cast<TMeteredControl*>(b->Strip.get()));
  for (TMainIOBus* bus : def_->MainOutputs) poll(bus->LiveNode, dynamic_cast<TMeteredControl*>(bus->Strip.get()));
  for (TMainIOBus* bus : def_->MainInputs) poll(bus->LiveNode, dynamic_cast<TMeteredControl*>(bus->Strip.get()));
  for (TMixBuf* b : def_->MixBuffers) poll(b->LiveNode, dynamic_cast<TMeteredControl*>(b->Strip.get()));
  if (SamplerPanelRefreshHook) SamplerPanelRefreshHook();
  if (player_) {
    player_->IdlePlugInEditors();
    player_->CaptureParamMoves();
  }
}

}  // namespace quor::windows
