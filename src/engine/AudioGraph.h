// The real-time half of the engine: the nodes the audio callback runs once
// per buffer, built from a mixer definition. Messages reach the nodes' queues
// from the player and main threads; the audio thread dispatches what falls
// due, renders the nodes, mixes the buses into the outputs and meters them.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/AudioKernelInterfaceTypes.h"
#include "engine/MidiQueue.h"
#include "engine/MixerMap.h"
#include "engine/MixerDefineStructs.h"
#include "engine/MusicTools.h"
#include "engine/ParamMoveRing.h"
#include "engine/ThruFilter.h"
#include "platform/vst2/Vst2.h"

namespace quor {

class TMidiOutDevice;
class TDLSSummaryClass;
class TVstHost;
class TVstPlugIn;
class TQuorAudioGraph;
class TMixerDefBase;
class TBusNode;
class TInputMappers;
class TInputMapPage;
class TStream;
struct TMappedEvent;
class TInternMetro;
class TWaveAuditioner;
class TDefSampMixGroup;
class TDefSampNode;
class Tpchanctrl;
class TRecordThread;
class IRecordWriter;

// The time information every hosted plug-in reads, followed by the buffer's
// reference time and duration.
struct TPlugTimeInfo {
  vst2::VstTimeInfo Vst;
  int64_t BufferTime;
  int64_t BufferDuration;
};
static_assert(sizeof(TPlugTimeInfo) == 104);

// Zeroes it; sample rate, tempo 100, 4/4 and the valid flags.
void InitVstTimeInfo(TPlugTimeInfo& info, double sampleRate);

// 4-float buffer arithmetic over 16-byte aligned buffers.
void BufClear(float* dst, int32_t frames);
void BufCopyGain(float* dst, const float* src, float gain, int32_t frames);
void BufAddGain(float* dst, const float* src, float gain, int32_t frames);
float BufPeak(const float* src, int32_t frames);

// Messages finished with in this buffer, handed back to the pool at once.
struct THandBack {
  TMidiMessageRec* First = nullptr;
  TMidiMessageRec* Last = nullptr;
  void Push(TMidiMessageRec* rec) {
    rec->Next = First;
    rec->Prev = nullptr;
    if (!First) Last = rec;
    First = rec;
  }
};

// What a node does with the messages its handler dispatches. Each does
// nothing unless a node overrides it.
class TNodeHandlers {
 public:
  virtual ~TNodeHandlers() = default;
  virtual void HandleMidi(const uint8_t (&bytes)[4]) { (void)bytes; }
  virtual void HandleSysex(TMidiMessageRec& message) { (void)message; }
  virtual void HandleRegion(TMidiMessageRec& message, int64_t bufferTime) {
    (void)message;
    (void)bufferTime;
  }
  virtual void HandleParam(int32_t index, float value) {
    (void)index;
    (void)value;
  }
  virtual void HandleInstrumentKey(int32_t key) { (void)key; }
  virtual void HandleTranspose(int32_t channelWord, int32_t offset) {
    (void)channelWord;
    (void)offset;
  }
};

// A node's due queue with its active ramps.
class TNodeMsgHandler : public TMidiQueue {
 public:
  explicit TNodeMsgHandler(TNodeHandlers* handlers) : handlers_(handlers) {}
  ~TNodeMsgHandler() override;

  // Audio thread: hands every message before bufferEnd to the handlers and
  // runs the active ramps at bufferTime; finished records go to handBack.
  void DispatchDue(int64_t bufferTime, int64_t bufferEnd, THandBack& handBack);
  // Takes the active ramps (first = latest end) out.
  TMidiMessageRec* TakeRamps();
  bool HasRamps() const { return ramps_ != nullptr; }

 private:
  void AddRamp(TMidiMessageRec* ramp);
  void EmitRamp(TMidiMessageRec& ramp, int32_t value);

  TNodeHandlers* handlers_;
  TMidiMessageRec* ramps_ = nullptr;  // descending end time, linked through Next
};

// The value of a ramp at time t (held within its start and end).
int32_t RampValue(const TMidiMessageRec& ramp, int64_t t);

// ---- buses ----

class TMeteredNode {
 public:
  virtual ~TMeteredNode() = default;
  void Meter(const float* left, const float* right, int32_t frames);
  // Main thread: the peaks since the last read, reset to 0.
  float TakePeakLeft() { return PeakLeft.exchange(0.0f); }
  float TakePeakRight() { return PeakRight.exchange(0.0f); }

  std::atomic<float> PeakLeft{0.0f}, PeakRight{0.0f};
  float ShownLeft = 0.0f, ShownRight = 0.0f;
  bool Stereo = false;
};

class TSendItem;
class TAutoEffectNode;

// One element of an effect chain: a plug-in or a send.
class TPlugElem {
 public:
  TPlugElem(TQuorAudioGraph& graph, TVstPlugIn* plugIn, const TGuid& instanceGuid);
  TPlugElem(TQuorAudioGraph& graph, int32_t channels, const TGuid& instanceGuid, TBusNode* target);
  ~TPlugElem();
  TPlugElem(const TPlugElem&) = delete;
  TPlugElem& operator=(const TPlugElem&) = delete;

  TVstPlugIn* PlugIn = nullptr;
  TGuid PlugInGuid;
  TGuid InstanceGuid;
  std::string PortName;  // the mixer's name of the element
  std::unique_ptr<TSendItem> SendItem;
  int32_t Channels = 2;
  // The automation node of an automated element, dispatched right before
  // the element runs; none otherwise.
  TAutoEffectNode* Messager = nullptr;
  // Lets the plug-in go without releasing it (it moves to a cache).
  TVstPlugIn* Detach();

 private:
  TQuorAudioGraph& graph_;
};

using TPlugList = std::vector<std::unique_ptr<TPlugElem>>;

// A send's parameter object: its one parameter is the level.
class TSendItem {
 public:
  TSendItem() = default;
  // An open level window is closed (without the editor-closed callback).
  ~TSendItem();
  TSendItem(const TSendItem&) = delete;
  TSendItem& operator=(const TSendItem&) = delete;
  TBusNode* Target = nullptr;
  int32_t Channels = 2;
  // Set by the audio thread (the mixer's messages, automation) and the MIDI
  // input's thread (an input map), read by the main thread: a value only.
  std::atomic<float> Level{1.0f};
  int32_t ParamCount = 1;
  TPlugElem* Element = nullptr;
  std::string Name = "Send";
  std::function<void(TSendItem&)> OnEditorClosed;

  std::string GetName() const { return Name; }
  std::string GetParamName(int32_t index) const { return index == 0 ? "Gain" : ""; }
  std::string GetParamDisplay(int32_t index) const;
  // Opens the level window through the factory the windows layer installs
  // (an open one is brought to the front).
  void OpenEditor();
  void CloseEditor();
  void* Form = nullptr;
};

// The send-level window's mappings between level and its 0-127 slider.
int32_t SendLevelToPosition(float level);
float SendPositionToLevel(int32_t position);
// The windows layer's factory of send-level windows; none until installed.
using TSendLevelWindowFactory = std::function<void*(TSendItem&)>;
void SetSendLevelWindowFactory(TSendLevelWindowFactory factory);
// Closes a level window the factory made (its send closed it or went).
using TSendLevelWindowCloser = std::function<void(void* form)>;
void SetSendLevelWindowCloser(TSendLevelWindowCloser closer);

class TBusNode : public TMeteredNode {
 public:
  TBusNode(TQuorAudioGraph& graph, int32_t outputIndex, bool isGlobal);
  void MakeStereo();
  void SetOutputIndex(int32_t index);
  // Audio thread: effects, fading or gain into the outputs, metering.
  void Process(const TPtrArr& outputs);
  void Reset();

  // Gain, input gain, solo state and silencing are set by the audio thread
  // (the mixer's messages, automation) or the MIDI input's thread (an input
  // map) and read by the main thread (the mixer's strips, the stored
  // state): values only, relaxed.
  std::atomic<float> Gain{1.0f};
  std::atomic<float> InputGain{1.0f};
  int32_t ChannelCount = 1;
  float* BufferLeft = nullptr;
  float* BufferRight = nullptr;
  int32_t OutputIndex = 0;
  bool HasLeftOut = false, HasRightOut = false;
  TPlugList Chain;
  TGuid Guid;
  int32_t SendSource = 0;
  std::atomic<uint8_t> SoloState{0};  // 0 normal, 1 muted, 2 soloed
  float FadeGain = 0.0f, FadeStep = 0.0f;
  std::atomic<bool> Silenced{false};
  bool HasInput = false, Fading = false;
  bool IsGlobal = false;
  // Buffers mixed into this buffer so far (first copies, later add).
  void AddInput(const float* left, const float* right, float gain, int32_t frames);

 private:
  TQuorAudioGraph& graph_;
};

class TMainIONode : public TMeteredNode {
 public:
  int32_t Left = -1, Right = -1;  // channel indexes, Right -1 when mono
  std::string LeftName, RightName;
};

// ---- channel nodes ----

enum class TNodeKind : int32_t { None = 0, Sampler = 1, SamplerHostingVst = 2, Vst = 3, MidiOut = 4, AutoEffect = 5 };

class TChannelNode : public TNodeHandlers {
 public:
  TChannelNode(TQuorAudioGraph& graph, int32_t keyOffsetCount);
  ~TChannelNode() override = default;

  virtual TNodeKind Kind() const = 0;
  // What the mixer shows of the node: its name and its parameters' names and
  // values. Unless a node says otherwise they are its parameter owner's,
  // empty when it has none (the name asks for owner -1).
  virtual std::string GetName();
  virtual std::string GetParamName(int32_t index);
  virtual std::string GetParamDisplay(int32_t index);
  // The plug-in whose parameter `index` this is; none in the base.
  virtual TVstPlugIn* GetParamOwner(int32_t index) {
    (void)index;
    return nullptr;
  }
  virtual void DispatchMessages();
  virtual void Render(TAudioTimeInfo& time, const TPtrArr& inputs) {
    (void)time;
    (void)inputs;
  }
  virtual void AcceptMidi(const uint8_t* bytes, int32_t length) {
    (void)bytes;
    (void)length;
  }
  virtual void Reset() {}
  // Whether SysEx reaches this node at all.
  virtual bool TakesSysex() const { return false; }

  void HandleTranspose(int32_t channelWord, int32_t offset) override;
  // Sounding key of a note message: the offset at the note-on, kept for its
  // note-off and poly pressure. Changes bytes[1] in place.
  void MapKey(uint8_t (&bytes)[4]);
  // The key a note-on sounds at under the offset now in force.
  int32_t OnKey(const uint8_t (&bytes)[4]) const;
  // The offset in force for MIDI channel ch.
  int32_t KeyOffset(int ch) const;
  // The keys (as sent) of the notes still sounding on MIDI channel ch, which
  // are forgotten; answers how many.
  int32_t TakeSoundingKeys(int ch, uint8_t (&keys)[128]);

  TQuorAudioGraph& Graph() const { return graph_; }

  TPortRec PortRec;
  TNodeMsgHandler Handler{this};
  TMidiQueue FutureQueue;
  TGuid InstanceGuid;
  std::vector<int32_t> KeyOffsets;
  int32_t ParamCount = 0;

 protected:
  TQuorAudioGraph& graph_;

 private:
  uint8_t sounding_[16][128];  // 0xFF: no note sounding on that key
};

// Up to 32 MIDI events in the VST layout, handed to a plug-in once per
// buffer; thru events come first. Every event is at frame offset 0.
class TVstEventSlots {
 public:
  static constexpr int32_t kMaxEvents = 32;
  TVstEventSlots();
  bool Full() const { return count_ >= kMaxEvents; }
  // The four bytes as the next event; dropped when full.
  void Add(const uint8_t* bytes);
  // What is held so far counts as thru.
  void MarkThru() { thru_ = count_; }
  // Hands the events (when any) to the plug-in and empties the slots.
  void Deliver(TVstPlugIn* plugIn);
  void Clear() { count_ = thru_ = 0; }

 private:
  vst2::VstMidiEvent events_[kMaxEvents] = {};
  int32_t thru_ = 0, count_ = 0;
  struct {
    int32_t numEvents;
    intptr_t reserved;
    vst2::VstEvent* events[kMaxEvents];
  } block_ = {};
};

class TSoftSynthNode : public TChannelNode {
 public:
  using TChannelNode::TChannelNode;
  std::vector<TBusNode*> Outputs;
};

// A VST instrument serving every pchannel of a mix group.
class TVSTiNode : public TSoftSynthNode {
 public:
  static constexpr int32_t kMaxEvents = TVstEventSlots::kMaxEvents;
  TVSTiNode(TQuorAudioGraph& graph, TVstPlugIn* plugIn);
  ~TVSTiNode() override;

  TNodeKind Kind() const override { return TNodeKind::Vst; }
  std::string GetName() override;
  TVstPlugIn* GetParamOwner(int32_t index) override;
  void HandleMidi(const uint8_t (&bytes)[4]) override;
  void HandleParam(int32_t index, float value) override;
  void HandleInstrumentKey(int32_t key) override;
  void AcceptMidi(const uint8_t* bytes, int32_t length) override;
  void Render(TAudioTimeInfo& time, const TPtrArr& inputs) override;
  void Reset() override;
  TVstPlugIn* Detach();

  TVstPlugIn* PlugIn;
  TGuid PlugInGuid;
  std::vector<vst2::VstPinProperties> Pins;
  std::vector<float*> OutputBuffers;
  std::vector<std::string> ProgramNames;

 private:
  TVstEventSlots events_;
};

// A MIDI output device serving every pchannel of a mix group.
class THardOutNode : public TChannelNode {
 public:
  static constexpr int32_t kBlockBytes = 16384, kThruBytes = 1024;
  THardOutNode(TQuorAudioGraph& graph, std::unique_ptr<TMidiOutDevice> device);
  ~THardOutNode() override;

  TNodeKind Kind() const override { return TNodeKind::MidiOut; }
  std::string GetName() override { return "Midi Ext"; }
  void HandleMidi(const uint8_t (&bytes)[4]) override;
  void HandleSysex(TMidiMessageRec& message) override;
  void AcceptMidi(const uint8_t* bytes, int32_t length) override;
  void Render(TAudioTimeInfo& time, const TPtrArr& inputs) override;
  bool TakesSysex() const override { return true; }
  TMidiOutDevice& Device() { return *device_; }
  // The instrument names of what the device plays; none until a program
  // is prepared with a collection.
  const TDLSSummaryClass* InstrumentList = nullptr;

 private:
  void Append(int32_t word);
  std::unique_ptr<TMidiOutDevice> device_;
  int32_t block_[kBlockBytes / 4] = {};
  int32_t blockFill_ = 0;  // bytes of events after the header
  uint8_t thru_[kThruBytes] = {};
  int32_t thruFill_ = 0;
};

// What feeds a bus, as the mixer names it: for a bus of sampler channels
// "L+R", "cc91 Rev", "cc93 Chor" or "Source " and the number; for a bus of a
// VST instrument the short label of the plug-in's output; "Unknown" when no
// node feeds it.
std::string BusSendSourceName(const TQuorAudioGraph& graph, const TBusNode* bus);

// Automation of one bus's gain.
class TAutoBusNode : public TChannelNode {
 public:
  TAutoBusNode(TQuorAudioGraph& graph, TBusNode* bus);
  TNodeKind Kind() const override { return TNodeKind::None; }
  void HandleParam(int32_t index, float value) override;
  // The name of what feeds the bus (BusSendSourceName).
  std::string GetName() override;
  std::string GetParamName(int32_t index) override { return index == 0 ? "Buffer Volume" : ""; }
  std::string GetParamDisplay(int32_t index) override;
  TBusNode* Bus;
};

// Automation of one effect element (a plug-in or a send) on a pchannel of
// its own: parameter messages set the plug-in's parameters (a send's
// parameter 0 is its level), MIDI and program changes reach the plug-in.
// The chain dispatches it right before the element runs.
class TAutoEffectNode : public TChannelNode {
 public:
  TAutoEffectNode(TQuorAudioGraph& graph, TPlugElem* element);
  TNodeKind Kind() const override { return TNodeKind::AutoEffect; }
  TVstPlugIn* GetParamOwner(int32_t index) override;
  std::string GetName() override;
  std::string GetParamName(int32_t index) override;
  std::string GetParamDisplay(int32_t index) override;
  void HandleMidi(const uint8_t (&bytes)[4]) override;
  void HandleParam(int32_t index, float value) override;
  void HandleInstrumentKey(int32_t key) override;
  void DispatchMessages() override;
  // None once the element went.
  TPlugElem* Element;

 private:
  TVstEventSlots events_;
};

// ---- the graph ----

struct TPChannelEntry {
  TChannelNode* Node = nullptr;
  int32_t ChannelWord = 0;
};

// What the engine is told about the audio device; from the device at Init,
// or given by an offline renderer or a test.
struct TGraphDevice {
  int32_t SampleRate = 44100;
  int32_t Frames = 256;
  std::vector<std::string> InputNames, OutputNames;
  int64_t InputLatency = 0, OutputLatency = 0;
};

// The bar being played, shared with the player: written by the player at a
// start and by the audio thread when a bar position falls due.
struct TBarPositionState {
  std::atomic<int64_t> BarStartTick{0};  // song tick of the bar
  std::atomic<int64_t> BarOffset{0};     // the play-line tick offset that came with it
  std::atomic<int32_t> Numerator{4};
  std::atomic<int32_t> Denominator{4};
};

class TQuorAudioGraph : public IGraphRouting, public TMixerLiveStates {
 public:
  using TTimeCallback = std::function<void(TPlugTimeInfo&)>;
  // Returns False when it cannot take the request (one still pending).
  using TRenderRequest = std::function<bool(int64_t length, int64_t from)>;

  // Opens the audio device from the saved settings and starts its stream;
  // Opened() tells whether it could.
  explicit TQuorAudioGraph(TTimeCallback timeCallback);
  // Without a device: Process is called by the owner.
  TQuorAudioGraph(TTimeCallback timeCallback, const TGraphDevice& device);
  ~TQuorAudioGraph() override;

  bool Opened() const { return opened_; }
  bool Init();
  // With keepReservoir the message pool stays (a restart: the player's
  // senders hold on to it).
  void Shutdown(bool keepReservoir = false);
  bool Restart();

  // ---- building ----
  void BuildFromMixerDef(TMixerDefBase& def, bool keepPlugIns);
  void ReleaseNodes();
  // Enters a node made elsewhere (the sample player's channels) for the
  // pchannels, each with its MIDI channel as channel word.
  TChannelNode* AdoptChannelNode(std::unique_ptr<TChannelNode> node, const std::vector<int32_t>& pchannels);
  TNodeKind ChannelNodeKind(int32_t pchannel) const;
  void* FindPlugInByGuid(const TGuid& guid) const;
  // Once the sample player runs: a stream buffer for each of its channel
  // nodes and one for audition.
  void EnsureSamplerStreamBuffers() const;
  int32_t PChannelCount() const { return static_cast<int32_t>(pchannels_.size()); }
  const TPChannelEntry& PChannel(int32_t i) const { return pchannels_[static_cast<size_t>(i)]; }
  const std::vector<std::unique_ptr<TBusNode>>& GroupBuses() const { return groupBuses_; }
  const std::vector<std::unique_ptr<TBusNode>>& GlobalBuses() const { return globalBuses_; }
  const std::vector<std::unique_ptr<TChannelNode>>& ChannelNodes() const { return channels_; }
  std::vector<TBusNode*> AllBuses() const;
  const std::vector<TPlugElem*>& EffectElements() const { return effectElements_; }
  const std::vector<std::unique_ptr<TAutoEffectNode>>& AutoEffectNodes() const { return autoEffects_; }
  const std::vector<std::unique_ptr<TAutoBusNode>>& AutoBusNodes() const { return autoBuses_; }
  // Chains: the definition's effect entries become elements; failed entries
  // leave the definition.
  void BuildEffectChain(TPlugList& chain, int32_t channels, TEffectList& entries, TMixerDefBase& def);
  TVstPlugIn* LoadPlugInByGuid(const TGuid& guid);
  TVstPlugIn* LoadPlugInWithState(const TGuid& guid, const std::vector<uint8_t>& state);
  void WritePlugInStates(std::vector<std::vector<uint8_t>>& dest, const TPlugList& chain);
  bool GetNodeParam(void* element, int32_t subKind, double& value) const;
  // The editor of what owner stands for: a sampler channel node's hosted
  // plug-in, an effect element's plug-in (a send's level window) or a
  // plug-in of the host. onClosed (none: the definition's EditorClosed)
  // hears of the window when it closes. The editor window, or none when
  // owner is none of these or no window could be made.
  using TEditorClosed = std::function<void(void* editor)>;
  void* OpenPlugInEditor(void* owner, TEditorClosed onClosed, TMixerDefBase& def);
  // Closes the editor of every plug-in and send whose editor window is form.
  void ClosePlugInEditor(void* form);

  // ---- what the mixer map reads of the live nodes ----
  std::vector<uint8_t> GroupBank(const Tmxgrp& group) override;
  bool SamplerModifiers(const Tpchanctrl& channel, TParamModifiers& modifiers) override;
  std::vector<uint8_t> HostedPreset(const Tpchanctrl& channel) override;
  TLiveEffectState EffectState(const TEffect& effect) override;

  // ---- processing ----
  // The audio callback.
  void Process(TAudioTimeInfo& time, const TPtrArr& inputs, const TPtrArr& outputs);
  // Off, the audio thread leaves the buffer it is in before this returns and
  // sits out the device's buffers (silent) until processing is on again; the
  // device runs on, its clock and a play's hand-over with it. The device's
  // callback is installed the first time processing goes on.
  void SetProcessing(bool on);
  // Held by whatever rebuilds the graph or restarts its device on the main
  // thread, and by the player while it stops and restarts the device for a
  // play: neither runs inside the other.
  std::recursive_mutex& StructureLock() { return structureLock_; }
  void StartPlayback(const TRenderRequest& firstRender, int64_t startTime);
  void StopPlayback();
  void StopAndFlush();
  // A device of the graph's own is open and runs: a play can start without
  // stopping it.
  bool CanHandOverPlayback() const;
  // Starts playback at startTime on the running device without stopping it
  // and returns at once: at its next buffer the audio thread (after a flush
  // of what is queued, when asked) switches the clock so that startTime
  // falls due HandOverLead() later, at a buffer boundary, and the recorders
  // start again; the sampler channels are reset when startTime is reached.
  // Returns the generation the switch will have.
  uint32_t HandOverPlayback(int64_t startTime, bool flush);
  // Takes back a hand-over the audio thread has not done yet; false when it
  // is done already (or none was asked). A stop takes back its own.
  bool TakeBackHandOver();
  // A hand-over is asked and not done yet.
  bool HandOverWaiting() const { return handOver_.load(std::memory_order_acquire) != 0; }
  // The plays the audio thread has started (the hand-overs done and the
  // starts through StartPlayback).
  uint32_t PlaybackGeneration() const { return playGeneration_.load(std::memory_order_acquire); }
  // The time between the clock's switch and the start time.
  int64_t HandOverLead() const;
  void FlushAllQueues();
  void AllNotesOff(int64_t time);
  void PromoteRenderedEvents();

  void RouteChannelMessage(TMidiMessageRec* message) override;
  void RouteAudition(TMidiMessageRec* message) override;
  void PostGraphMessage(TMidiMessageRec* message) override;
  void PostParamChange(void* element, int16_t subKind, double value);
  void SendToChannelNode(int32_t pchannel, int32_t shortMessage);
  // ---- input mappers (the selected one is the MIDI thru handler) ----
  TInputMappers& InputMappers() { return *inputMappers_; }
  void SetInputMapper(int32_t i, const TInputMapPage* page, bool bind);
  void BindInputMapper(int32_t i);
  std::unique_ptr<TInputMapPage> GetInputMapPage(int32_t i) const;
  int32_t InputMapperCount() const;
  void DeleteInputMapper(int32_t i);
  void SelectInputMapper(int32_t i, int32_t defaultPChannel);
  void MapInputEvent(int32_t device, int32_t message, TMappedEvent& out) const;
  void WriteInputMaps(TStream& stream) const;

  // ---- the sample player: metronome and auditions ----
  // From the audio pool's auditioning: a stop, or a start the auditioner
  // could prepare, into the graph's due queue; a refused start is dropped.
  void PostAudition(TMidiMessageRec* message);
  // None when the click files could not be read.
  TInternMetro* Metronome() const { return metro_.get(); }
  TWaveAuditioner* Auditioner() const { return auditioner_.get(); }

  // ---- sampler channel inputs and recording (each does nothing when the
  // pchannel's node is not a sampler channel) ----
  void SetChannelInputRouting(int32_t left, int32_t right, int32_t pchannel);
  void SetChannelMonitor(bool on, int32_t pchannel);
  bool ChannelInputIsStereo(int32_t pchannel) const;
  // A new record thread writing through writer (none: the recorder is
  // removed); the old one is stopped and freed.
  void AttachRecorder(int32_t pchannel, IRecordWriter* writer);
  void MoveRecorder(int32_t fromPChannel, int32_t toPChannel);
  void EnableChannelCapture(bool on, int32_t pchannel);
  // Capture off; returns once the record thread has written what it held.
  // Answers the buffers lost since the last time.
  int64_t EndChannelCapture(int32_t pchannel);
  // Every recorder restarts its current half.
  void ResetBuffers();
  // Audio thread: every recorder starts its take again.
  void RestartRecorders();
  int64_t HandOverLeadFrames() const;
  int64_t LeadFramesFor(bool fading) const;
  // Controller 123 for every channel node, linked through Next.
  TMidiMessageRec* NotesOffChain(int64_t time);
  // Audio thread: a stop's flush and notes-off.
  void StopOnAudioThread();
  // Main thread: runs the graph without the device from startTime until
  // block returns False (the block: frames x 2 interleaved floats).
  using TBlockCallback = std::function<bool(float* block, int32_t bytes, int64_t bufferTime)>;
  void RenderOffline(const TBlockCallback& block, int64_t startTime);
  // The threads the offline render renders sampler channels on, the calling
  // one among them: 1 renders on the calling thread alone, 0 the default
  // (4), never more than the machine has, the song's channels use, or 8.
  // The output is the same whichever.
  static void SetOfflineThreads(int32_t most);
  // The last offline render's threads, its blocks, and those of them whose
  // sampler channels rendered side by side.
  struct TOfflineStats {
    int32_t Threads = 1;
    int64_t Blocks = 0, BlocksAside = 0;
  };
  static TOfflineStats LastOfflineRender();
  const TGraphDevice& Device() const { return device_; }

  // Any thread: the reference time of the buffer the audio thread is on.
  int64_t GetGraphRefTime() const { return publishedTime_.load(std::memory_order_acquire); }
  // The parameter changes the graph's plug-ins reported, stamped with the
  // graph's time; the player hands them to the input capture.
  TParamMoveRing& ParamMoves() { return paramMoves_; }

  // ---- state the nodes use ----
  float* NewBuffer();
  int32_t Frames() const { return device_.Frames; }
  int32_t SampleRate() const { return device_.SampleRate; }
  int64_t BufferTime() const { return bufferTime_; }
  int64_t BufferEnd() const { return bufferEnd_; }
  int64_t BufferDuration() const { return bufferDuration_; }
  int64_t Horizon() const { return horizon_.load(std::memory_order_acquire); }
  THandBack& HandBack() { return handBack_; }
  TMidiMessageReservoir& Reservoir() { return *reservoir_; }
  TVstHost& Host() { return *host_; }
  TPlugTimeInfo& TimeInfo() { return timeInfo_; }
  float* const* SilentInputs() const { return silentInputs_; }
  float* const* DiscardOutputs() const { return discardOutputs_; }
  float* ScratchLeft() const { return scratch_[0]; }
  float* ScratchRight() const { return scratch_[1]; }
  // Runs a chain over the working pairs; pair 0 is left/right.
  void RunEffects(TPlugList& chain, int32_t& channels, int32_t& pairIndex, float* left, float* right,
                  float*& outLeft, float*& outRight);
  const std::vector<std::unique_ptr<TMainIONode>>& MainInputs() const { return mainInputs_; }
  const std::vector<std::unique_ptr<TMainIONode>>& MainOutputs() const { return mainOutputs_; }
  void ForgetElement(TPlugElem* element);
  void ReleasePlugIn(TVstPlugIn* plugIn);

  std::atomic<bool> MeteringOn{true};
  std::atomic<bool> Playing{false};
  bool Offline = false;
  TRenderRequest RenderRequest;
  TRenderRequest DirectRender;
  // Audio thread: the clock has just switched to a handed-over play (set
  // before the device runs, never changed while it does).
  std::function<void()> PlaybackSwitched;
  TThruFilterSlot ThruFilter;
  TBarPositionState BarPosition;
  // Shown when a plug-in cannot be had ("VST missing " and its name) or the
  // device does not answer.
  std::function<void(const std::string&)> ShowMessage;
  // Frames processed since the graph was made.
  int64_t FramesProcessed() const { return framesProcessed_.load(std::memory_order_acquire); }
  bool AudioRunning() const { return audioRunning_.load(std::memory_order_acquire); }

 private:
  void SetupFixed();
  void ProcessBuffer(TAudioTimeInfo& time, const TPtrArr& inputs, const TPtrArr& outputs);
  // Every channel's render into its buses, in channel order; in the offline
  // render, sampler channels' voices on the render threads where that gives
  // the same output.
  void RenderChannels(TAudioTimeInfo& time, const TPtrArr& inputs);
  // The sampler channels whose voices may render beside each other in this
  // block into asideNodes_; false when the block renders in turn.
  bool PrepareAside();
  void DispatchGraphMessages();
  void ApplyParam(const TMixerParamData& param);
  void RecomputeSilencing();
  template <class F>
  void ForEachBus(F&& f) const;
  // releaseNow: the caller is not the audio thread (see DropNow).
  void FlushQueues(bool releaseNow = true);
  void FlushNode(TChannelNode& node, bool releaseNow = true);
  void RouteLocked(TMidiMessageRec* message);
  bool BuildVstGroup(Tmxgrp& group, TMixerDefBase& def);
  bool BuildMidiGroup(Tmxgrp& group);
  void BuildSamplerGroup(Tmxgrp& group, TMixerDefBase& def);
  void HostInstrument(TDefSampNode& node, Tpchanctrl& channel, TMixerDefBase& def);
  void MissingPlugIn(const TGuid& guid);
  // No block came while the sampler waited for one: the device is stopped
  // and the user told.
  void DeviceDoesNotAnswer();
  // Gives every automated effect, then every automated bus buffer of the
  // definition a pchannel of its own at the end of the table.
  void BuildAutomationNodes(TMixerDefBase& def);
  // Every plug-in and send editor still open tells def when it closes.
  void RebindEditorNotices(TMixerDefBase& def);
  TDefSampNode* SamplerOf(int32_t pchannel) const;
  // Gives a dropped message back; on threads other than the audio thread
  // an audition start's stream buffers go back to the sampler at once.
  void DropNow(TMidiMessageRec* message);
  void StartDevice();
  void StopDevice();
  void WaitForFlush();
  TChannelNode* NodeOf(int32_t pchannel) const;

  TTimeCallback timeCallback_;
  TGraphDevice device_;
  bool ownsDevice_ = false;
  bool opened_ = false;
  std::unique_ptr<TMidiMessageReservoir> reservoir_;
  TMidiQueue futureQueue_, dueQueue_;
  THandBack handBack_;
  // Before the host: its plug-ins may report while they close.
  TParamMoveRing paramMoves_;
  std::unique_ptr<TVstHost> host_;
  TPlugTimeInfo timeInfo_{};

  std::vector<std::unique_ptr<TChannelNode>> channels_;
  std::vector<std::unique_ptr<TAutoBusNode>> autoBuses_;
  std::vector<std::unique_ptr<TAutoEffectNode>> autoEffects_;
  std::vector<std::unique_ptr<TBusNode>> groupBuses_, globalBuses_;
  std::vector<std::unique_ptr<TMainIONode>> mainInputs_, mainOutputs_;
  std::vector<TPChannelEntry> pchannels_;
  std::vector<TPlugElem*> effectElements_;
  std::unique_ptr<TInputMappers> inputMappers_;
  std::vector<std::unique_ptr<TDefSampMixGroup>> sampGroups_;
  std::unique_ptr<TInternMetro> metro_;
  std::unique_ptr<TWaveAuditioner> auditioner_;
  mutable std::shared_mutex routeLock_;

  struct TBufferFree {
    void operator()(float* p) const;
  };
  std::vector<std::unique_ptr<float, TBufferFree>> buffers_;
  float* scratch_[2] = {};
  float* silent_ = nullptr;
  float* discard_ = nullptr;
  float* silentInputs_[13] = {};
  float* discardOutputs_[15] = {};

  // Kept across a rebuild with keepPlugIns.
  std::vector<std::unique_ptr<TPlugElem>> cachedPlugs_;
  struct TCachedVsti {
    TVstPlugIn* PlugIn;
    TGuid InstanceGuid, PlugInGuid;
  };
  std::vector<TCachedVsti> cachedVsti_;

  // Set from the main thread while the device may run.
  std::atomic<int64_t> clockStart_{0};
  // The device frame the clock counts from (a play started while it runs).
  std::atomic<int64_t> sampleBase_{0};
  std::atomic<int64_t> horizon_{0};
  std::atomic<int64_t> publishedTime_{0};
  std::atomic<bool> clearFading_{false};
  double timeScale_ = 0;
  int64_t bufferDuration_ = 0;
  int64_t bufferTime_ = 0, bufferEnd_ = 0;
  std::atomic<bool> processing_{false};
  // The audio thread is inside Process (set before it looks at processing_).
  std::atomic<bool> inProcess_{false};
  bool callbackInstalled_ = false;
  std::recursive_mutex structureLock_;
  std::atomic<bool> audioRunning_{false};
  std::atomic<int> flushRequest_{0};  // 1 asked, 2 being done by the audio thread
  // The hand-over of a play to the running device: 1 asked, 2 being done by
  // the audio thread, 3 being asked, 0 none; then the start time the audio
  // thread waits for.
  std::atomic<int> handOver_{0};
  std::atomic<int64_t> handOverTime_{0};
  std::atomic<int64_t> handOverLeadFrames_{0};  // of the last hand-over asked
  std::atomic<bool> handOverFlush_{false};
  std::atomic<bool> startDue_{false};  // the reset at handOverStart_ is to come
  int64_t handOverStart_ = 0;         // audio thread
  std::atomic<uint32_t> playGeneration_{0};
  // A stop's flush left to the audio thread, with the notes-off it sends.
  std::atomic<bool> stopFlush_{false};
  std::atomic<TMidiMessageRec*> stopNotesOff_{nullptr};
  std::atomic<int64_t> framesProcessed_{0};
  // The offline render's silent inputs and its outputs, made on first use.
  std::vector<float*> offlineInputs_, offlineOutputs_;
  // During the offline render: its threads, and each block's sampler
  // channels that render beside each other with what they render from.
  class TRenderWorkers* workers_ = nullptr;
  std::vector<TDefSampNode*> asideNodes_;  // in channel order
  std::vector<int32_t> asideVoices_, asideOrder_;  // their voices; the order they are handed out in
  TAudioTimeInfo* asideTime_ = nullptr;
  const TPtrArr* asideInputs_ = nullptr;
};

// The song's mixer map as it plays: the definition with the graph's live
// states, and the strip settings the writer fills.
class TGraphMixerMapWriter : public TMixerMapWriter {
 public:
  TGraphMixerMapWriter(TQuorAudioGraph& graph, TMixerDefBase& def, std::unique_ptr<TMixerTmpSettings>& settings)
      : graph_(graph), def_(def), settings_(settings) {}
  void WriteMixerMap(TStream& stream) override;

 private:
  TQuorAudioGraph& graph_;
  TMixerDefBase& def_;
  std::unique_ptr<TMixerTmpSettings>& settings_;
};

}  // namespace quor
