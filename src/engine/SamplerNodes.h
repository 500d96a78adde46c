// The built-in MIDI/audio port's channels in the audio graph: each a sample
// player channel with a region player for recorded audio, an insert chain,
// and optionally a hosted VST instrument, mixing into the buses its mix
// group shares.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/AudioGraph.h"
#include "instruments/SamplePlayer.h"
#include "instruments/SamplerAudition.h"

namespace quor {

class TDefSampNode;

// The buses of one mix group of the built-in port, shared by its channels.
class TDefSampMixGroup {
 public:
  std::vector<TBusNode*> Buses;
};

// A VST instrument hosted on a sampler channel. The channel's volume and its
// two send controllers stay with the sampler instrument; every other
// message goes to the plug-in.
class TMessagedVstPlug {
 public:
  TMessagedVstPlug(TDefSampNode& node, TVstPlugIn* plugIn, const TGuid& instanceGuid, const TGuid& plugInGuid);
  ~TMessagedVstPlug();
  TMessagedVstPlug(const TMessagedVstPlug&) = delete;
  TMessagedVstPlug& operator=(const TMessagedVstPlug&) = delete;

  void HandleMidi(const uint8_t (&bytes)[4]);
  void AcceptMidi(const uint8_t* bytes, int32_t length);
  void SetParameter(int32_t index, float value);
  void SetProgram(int32_t key);
  // The thru events, then the node's due messages, delivered to the plug-in.
  void Dispatch();
  // One buffer of the plug-in from the render pair into the second pair.
  void Process(float* inLeft, float* inRight, float* outLeft, float* outRight, int32_t frames);
  // Lets the plug-in go without releasing it (it moves to a cache).
  TVstPlugIn* Detach();
  void Reset() { events_.Clear(); }

  TVstPlugIn* PlugIn;
  TGuid InstanceGuid, PlugInGuid;
  bool CanReplacing;

 private:
  TDefSampNode& node_;
  TVstEventSlots events_;
  float* outs_[15] = {};
};

// One channel of the built-in MIDI/audio port: the sampler's voices, and
// its audio input (monitored and captured by a recorder).
class TDefSampNode : public TSoftSynthNode {
 public:
  explicit TDefSampNode(TQuorAudioGraph& graph, bool drum = false);
  ~TDefSampNode() override;

  TNodeKind Kind() const override { return Hosted ? TNodeKind::SamplerHostingVst : TNodeKind::Sampler; }
  std::string GetName() override;
  std::string GetParamName(int32_t index) override;
  std::string GetParamDisplay(int32_t index) override;
  TVstPlugIn* GetParamOwner(int32_t index) override;

  void HandleMidi(const uint8_t (&bytes)[4]) override;
  void HandleParam(int32_t index, float value) override;
  void HandleRegion(TMidiMessageRec& message, int64_t bufferTime) override;
  void HandleInstrumentKey(int32_t key) override { (void)key; }
  void AcceptMidi(const uint8_t* bytes, int32_t length) override;
  void DispatchMessages() override;
  void Render(TAudioTimeInfo& time, const TPtrArr& inputs) override;
  void Reset() override;
  // Render in two halves: the channel's voices and regions into the render
  // pair, then the plug-ins and the buses. The first half touches nothing of
  // another channel's; while HandBackTo is set its finished messages go
  // there instead of to the graph.
  void RenderVoices(TAudioTimeInfo& time, const TPtrArr& inputs);
  void RenderOutputs();
  THandBack* HandBackTo = nullptr;
  THandBack AsideHandBack;

  // The sample player channel, and the player of the regions routed to it.
  TPlayingInstrument Instrument;
  TWaveAuditioner Regions;
  TDefSampMixGroup* Group = nullptr;
  TPlugList Chain;
  std::unique_ptr<TMessagedVstPlug> Hosted;
  float Level = 1.0f;
  float* RenderLeft = nullptr;
  float* RenderRight = nullptr;
  // Input channel indexes, -1 none; InputRight -1 is a mono input.
  std::atomic<int32_t> InputLeft{-1}, InputRight{-1};
  std::atomic<bool> Monitor{false};
  // Guarded by Lock (the audio thread renders under it).
  bool Capture = false;
  std::unique_ptr<TRecordThread> Recorder;
  std::mutex Lock;
};

// The gain the sampler's volume controller gives (as its own voices use it).
float SamplerVolumeGain(const TPlayingInstrument& instrument);

// The audition record a kind-3 message carries, or none.
TAuditionRecord* AuditionRecordOf(const TMidiMessageRec& message);
// Audio thread: hands a region start or stop to a player. A start's stream
// buffers become the player's (the record no longer holds them).
void PlayRegionMessage(TWaveAuditioner& player, TMidiMessageRec& message, int64_t bufferTime);

}  // namespace quor
