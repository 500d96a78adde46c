/*
 * Plays the built-in port's channels in the audio graph, through sampler voices or a hosted VST
 * instrument, and builds them from the mixer definition. For each buffer a node dispatches its due
 * messages and renders voices, monitored input and regions into its render pair; then the hosted
 * plug-in and the effects run and the result is added to the group's buses. The node's
 * TPlayingInstrument keeps volume and sends even when a plug-in makes the sound. Buses are built
 * before channels, because each channel copies the finished bus list.
 */
#include "engine/SamplerNodes.h"

#include <algorithm>
#include <cstring>

#include "engine/AudioRecording.h"
#include "engine/MixerDefineStructs.h"
#include "instruments/ParamModifiers.h"
#include "instruments/PlugShellImpl.h"

namespace quor {

namespace {

bool IsNoteStatus(uint8_t status) { return status >= 0x80 && status < 0xB0; }

// Puts the status in the lowest byte, so 90 3C 64 becomes 0x643C90; the fourth byte is dropped.
uint32_t Packed(const uint8_t (&b)[4]) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16; }

// Volume and the reverb and chorus sends stay with the sampler instrument.
bool SamplerKeepsController(const uint8_t (&b)[4]) {
  return (b[0] & 0xF0) == 0xB0 && (b[1] == 7 || b[1] == 91 || b[1] == 93);
}

}  // namespace

// Squares the controller value, so 127 gives 1.0 and 64 gives about 0.25, not half.
float SamplerVolumeGain(const TPlayingInstrument& instrument) {
  const float v = instrument.Volume / 127.0f;
  return v * v;
}

TAuditionRecord* AuditionRecordOf(const TMidiMessageRec& message) {
  return message.Kind == kMsgAudioRegion && message.Data ? message.Data->Region.Audition : nullptr;
}

void PlayRegionMessage(TWaveAuditioner& player, TMidiMessageRec& message, int64_t bufferTime) {
  TAuditionRecord* record = AuditionRecordOf(message);
  if (!record) return;
  TAuditionMessage m;
  m.SubKind = message.Status == 0 ? kAuditionStart : kAuditionStop;
  m.Time = message.Time;
  m.Record = record;
  player.HandleEvent(m, bufferTime);
  if (m.SubKind == kAuditionStart) {
    // The voice owns the buffers now; the record goes back with the message.
    record->FirstBuffer = record->SecondBuffer = nullptr;
    record->Sample = record->NextSample = nullptr;
  }
}

// ---- TMessagedVstPlug ----

TMessagedVstPlug::TMessagedVstPlug(TDefSampNode& node, TVstPlugIn* plugIn, const TGuid& instanceGuid,
                                   const TGuid& plugInGuid)
    : PlugIn(plugIn),
      InstanceGuid(instanceGuid),
      PlugInGuid(plugInGuid),
      CanReplacing((plugIn->Flags & TVstPlugIn::kCanReplacing) != 0),
      node_(node) {}

// Does not release PlugIn: the node's destructor does that, unless Detach has taken the pointer
// out first.
TMessagedVstPlug::~TMessagedVstPlug() = default;

TVstPlugIn* TMessagedVstPlug::Detach() {
  TVstPlugIn* p = PlugIn;
  PlugIn = nullptr;
  return p;
}

// Queues the message in events_ for the next Deliver rather than calling the plug-in at once.
// System exclusive, status 0xF0, is dropped, and MapKey works on a copy because the caller's bytes
// are const.
void TMessagedVstPlug::HandleMidi(const uint8_t (&bytes)[4]) {
  if (bytes[0] == 0xF0) return;
  uint8_t b[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
  if (SamplerKeepsController(b)) {
    node_.Instrument.ShortMessage(Packed(b));
    return;
  }
  node_.MapKey(b);
  events_.Add(b);
}

void TMessagedVstPlug::AcceptMidi(const uint8_t* bytes, int32_t length) {
  if (length < 1) return;
  // Short messages are padded with zeros: the two bytes C0 05 become C0 05 00 00.
  uint8_t b[4] = {bytes[0], length > 1 ? bytes[1] : uint8_t(0), length > 2 ? bytes[2] : uint8_t(0), 0};
  if (SamplerKeepsController(b)) {
    node_.Instrument.ShortMessage(Packed(b));
    return;
  }
  // Tested after the kept controllers, so volume and send changes still reach the sampler when the
  // event slots are full; other messages are then dropped.
  if (events_.Full()) return;
  node_.MapKey(b);
  events_.Add(b);
  events_.MarkThru();
}

void TMessagedVstPlug::SetParameter(int32_t index, float value) {
  if (PlugIn) PlugIn->SetParameter(index, value);
}

void TMessagedVstPlug::SetProgram(int32_t key) {
  if (PlugIn) PlugIn->SetProgram(key);
}

void TMessagedVstPlug::Dispatch() {
  // Dispatching comes before Deliver so that messages due in this buffer are among the events the
  // plug-in gets for it.
  node_.Handler.DispatchDue(node_.Graph().BufferTime(), node_.Graph().BufferEnd(), node_.Graph().HandBack());
  events_.Deliver(PlugIn);
}

void TMessagedVstPlug::Process(float* inLeft, float* inRight, float* outLeft, float* outRight, int32_t frames) {
  if (!PlugIn) {
    BufClear(outLeft, frames);
    BufClear(outRight, frames);
    return;
  }
  float* const* silent = node_.Graph().SilentInputs();
  float* const* discard = node_.Graph().DiscardOutputs();
  float* ins[15];
  // All 15 pointers get a buffer, so a plug-in with more than two inputs reads silence; the last
  // two entries reuse silent[0].
  for (int i = 0; i < 15; ++i) ins[i] = i < 13 ? silent[i] : silent[0];
  ins[0] = inLeft;
  ins[1] = inRight;
  for (int i = 0; i < 15; ++i) outs_[i] = discard[i];
  outs_[0] = outLeft;
  // A mono instrument's one output serves both sides.
  outs_[1] = PlugIn->NumOutputs == 1 ? discard[0] : outRight;
  if (CanReplacing) {
    PlugIn->ProcessReplacing(ins, outs_, frames);
  } else {
    // Process adds to its outputs where ProcessReplacing overwrites them, so both must start at
    // zero.
    BufClear(outLeft, frames);
    BufClear(outRight, frames);
    PlugIn->Process(ins, outs_, frames);
  }
  if (PlugIn->NumOutputs == 1) BufCopyGain(outRight, outLeft, 1.0f, frames);
}

// ---- TDefSampNode ----

TDefSampNode::TDefSampNode(TQuorAudioGraph& graph, bool drum)
    : TSoftSynthNode(graph, 1), Instrument(drum) {
  ParamCount = 6;
  RenderLeft = graph.NewBuffer();
  RenderRight = graph.NewBuffer();
}

TDefSampNode::~TDefSampNode() {
  if (Hosted && Hosted->PlugIn) graph_.ReleasePlugIn(Hosted->PlugIn);
}

std::string TDefSampNode::GetName() {
  if (Hosted && Hosted->PlugIn) return Hosted->PlugIn->GetName();
  return "Quor a/m";
}

TVstPlugIn* TDefSampNode::GetParamOwner(int32_t index) {
  return Hosted && Hosted->PlugIn && index < Hosted->PlugIn->ParameterCount ? Hosted->PlugIn : nullptr;
}

// A hosted plug-in's parameters are the channel's; the plain sampler shows
// six fixed parameters without a value of their own.
std::string TDefSampNode::GetParamName(int32_t index) {
  if (Hosted && Hosted->PlugIn) return TSoftSynthNode::GetParamName(index);
  return index >= 0 && index < 6 ? "N/A" : "";
}

std::string TDefSampNode::GetParamDisplay(int32_t index) {
  if (Hosted && Hosted->PlugIn) return TSoftSynthNode::GetParamDisplay(index);
  return index >= 0 && index < 6 ? "N/A" : "";
}

void TDefSampNode::HandleMidi(const uint8_t (&bytes)[4]) {
  if (Hosted) return Hosted->HandleMidi(bytes);
  if (bytes[0] == 0xF0) return;
  uint8_t b[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
  MapKey(b);
  Instrument.ShortMessage(Packed(b));
}

void TDefSampNode::HandleParam(int32_t index, float value) {
  if (Hosted) return Hosted->SetParameter(index, value);
  Instrument.SetParamModifier(index, value);
}

void TDefSampNode::HandleRegion(TMidiMessageRec& message, int64_t bufferTime) {
  PlayRegionMessage(Regions, message, bufferTime);
}

void TDefSampNode::AcceptMidi(const uint8_t* bytes, int32_t length) {
  if (Hosted) return Hosted->AcceptMidi(bytes, length);
  if (length < 1 || bytes[0] == 0xF0) return;
  uint8_t b[4] = {bytes[0], length > 1 ? bytes[1] : uint8_t(0), length > 2 ? bytes[2] : uint8_t(0), 0};
  if (IsNoteStatus(b[0])) MapKey(b);
  Instrument.ShortMessage(Packed(b));
}

void TDefSampNode::DispatchMessages() {
  if (Hosted) Hosted->Dispatch();
  else Handler.DispatchDue(graph_.BufferTime(), graph_.BufferEnd(), HandBackTo ? *HandBackTo : graph_.HandBack());
}

void TDefSampNode::Render(TAudioTimeInfo& time, const TPtrArr& inputs) {
  RenderVoices(time, inputs);
  RenderOutputs();
}

void TDefSampNode::RenderVoices(TAudioTimeInfo& time, const TPtrArr& inputs) {
  const int32_t frames = graph_.Frames();
  auto input = [&](int32_t i) -> const float* {
    return i >= 0 && i < int32_t(inputs.size()) ? inputs[size_t(i)] : nullptr;
  };
  const float* inLeft = input(InputLeft.load(std::memory_order_relaxed));
  const float* inRight = input(InputRight.load(std::memory_order_relaxed));
  if (!inRight) inRight = inLeft;
  {
    std::lock_guard guard(Lock);
    // The input is captured before any volume is applied, and whether or not it is monitored. Lock
    // keeps Capture and Recorder from changing during the call.
    if (Capture && Recorder && inLeft) Recorder->CaptureBuffer(inLeft, inRight, time.BufferTime);
    // Runs before the volume is read and the voices render, so a controller due in this buffer
    // already counts for all of it.
    DispatchMessages();
    if (Monitor.load(std::memory_order_relaxed) && inLeft) {
      const float volume = SamplerVolumeGain(Instrument);
      BufCopyGain(RenderLeft, inLeft, volume, frames);
      BufCopyGain(RenderRight, inRight, volume, frames);
    } else {
      BufClear(RenderLeft, frames);
      BufClear(RenderRight, frames);
    }
    // Both players add to the pair, which is why it was filled with the input or with zeros just
    // before.
    Instrument.Render(RenderLeft, RenderRight, frames);
    Regions.Render(RenderLeft, RenderRight, frames);
  }
}

void TDefSampNode::RenderOutputs() {
  const int32_t frames = graph_.Frames();
  int32_t channels = 2, pair = 0;
  float *left = RenderLeft, *right = RenderRight;
  if (Hosted) {
    // The plug-in takes the render pair as its input, so monitored audio and regions pass through
    // it; its output lands in the scratch pair, and pair = 1 points the effects there.
    Hosted->Process(RenderLeft, RenderRight, graph_.ScratchLeft(), graph_.ScratchRight(), frames);
    // The plug-in does not see the volume controller, so the gain is applied at the buses instead.
    // A plain sampler leaves Level alone, since its voices already use the volume.
    Level = SamplerVolumeGain(Instrument);
    pair = 1;
  }
  float *outLeft = pair ? graph_.ScratchLeft() : left, *outRight = pair ? graph_.ScratchRight() : right;
  if (!Chain.empty()) graph_.RunEffects(Chain, channels, pair, left, right, outLeft, outRight);
  for (TBusNode* bus : Outputs) {
    float gain = Level;
    // A send bus scales by its send level on top of Level: 0.25 times a reverb send of 0.5 and an
    // input gain of 1 adds at 0.125. Other sources get Level and input gain alone, and a zero gain
    // skips the mix.
    if (bus->SendSource == 64) gain *= float(Instrument.ReverbSend);
    else if (bus->SendSource == 65) gain *= float(Instrument.ChorusSend);
    gain *= bus->InputGain.load(std::memory_order_relaxed);
    if (gain > 0.0f) bus->AddInput(outLeft, outRight, gain, frames);
  }
}

void TDefSampNode::Reset() {
  Instrument.Silence();
  Regions.Silence();
  // Only drops the events still queued; the plug-in itself is not called.
  if (Hosted) Hosted->Reset();
}

// ---- the graph's sampler channels ----

TDefSampNode* TQuorAudioGraph::SamplerOf(int32_t pchannel) const {
  return dynamic_cast<TDefSampNode*>(NodeOf(pchannel));
}

void TQuorAudioGraph::BuildSamplerGroup(Tmxgrp& group, TMixerDefBase& def) {
  auto mix = std::make_unique<TDefSampMixGroup>();
  if (group.Buffers.Count() == 0) group.SetBufferCount(1);
  for (int b = 0; b < group.Buffers.Count(); ++b) {
    TMixBuf& buf = *group.Buffers.GetItem(b);
    auto bus = std::make_unique<TBusNode>(*this, buf.DestBus, false);
    // The sampler's voices are panned: its buses carry both sides.
    bus->MakeStereo();
    bus->SendSource = buf.SourceBus;
    bus->Guid = buf.Guid;
    buf.LiveNode = bus.get();
    mix->Buses.push_back(bus.get());
    groupBuses_.push_back(std::move(bus));
  }
  for (int c = 0; c < group.Channels.Count(); ++c) {
    Tpchanctrl& channel = *group.Channels.GetItem(c);
    // Every sixteenth channel from index 9, so 9, 25 and 41, is a drum channel.
    auto node = std::make_unique<TDefSampNode>(*this, channel.Index % 16 == 9);
    node->PortRec = group.Port;
    node->InstanceGuid = channel.Guid;
    node->Group = mix.get();
    node->Outputs = mix->Buses;
    if (channel.InstrumentGuid.IsNull()) {
      // The stored modifiers; a block cut short or with indexes outside
      // the six is not handed on as it stands.
      std::vector<std::pair<int32_t, float>> pairs;
      if (ReadParamModifiers(channel.InstrumentState, pairs)) node->Instrument.SetParamModifiers(pairs);
    } else {
      HostInstrument(*node, channel, def);
    }
    BuildEffectChain(node->Chain, 2, channel.Effects, def);
    if (channel.Index >= 0 && channel.Index < int32_t(pchannels_.size()))
      pchannels_[size_t(channel.Index)] = {node.get(), 0};
    channel.LiveNode = node.get();
    channels_.push_back(std::move(node));
  }
  for (int b = 0; b < group.Buffers.Count(); ++b) {
    TBusNode* bus = mix->Buses[size_t(b)];
    BuildEffectChain(bus->Chain, bus->ChannelCount, group.Buffers.GetItem(b)->Effects, def);
  }
  sampGroups_.push_back(std::move(mix));
}

void TQuorAudioGraph::HostInstrument(TDefSampNode& node, Tpchanctrl& channel, TMixerDefBase& def) {
  TVstPlugIn* plugIn = nullptr;
  // A cached plug-in is reused only when both the plug-in and the channel match, and its stored
  // state is then not loaded.
  for (auto it = cachedVsti_.begin(); it != cachedVsti_.end(); ++it)
    if (it->PlugInGuid == channel.InstrumentGuid && it->InstanceGuid == channel.Guid) {
      plugIn = it->PlugIn;
      // Leaves the cache because the node releases it from now on.
      cachedVsti_.erase(it);
      break;
    }
  if (!plugIn) plugIn = LoadPlugInWithState(channel.InstrumentGuid, channel.InstrumentState);
  if (!plugIn) {
    MissingPlugIn(channel.InstrumentGuid);
    // With the GUID null, the next build treats this channel as a plain sampler; the state goes
    // too, because it belonged to the plug-in and would otherwise be read as modifiers.
    channel.InstrumentGuid = TGuid{};
    channel.InstrumentState.clear();
    return;
  }
  // The callback holds def by reference, so def must outlive it.
  plugIn->OnEditorClosed = [&def](TPlugUIForm* form) { def.EditorClosed(form); };
  plugIn->Id = channel.Index;
  channel.PlugIn = plugIn;
  node.Hosted = std::make_unique<TMessagedVstPlug>(node, plugIn, channel.Guid, channel.InstrumentGuid);
}

}  // namespace quor
