// The sequencer's player: a thread of its own that renders the song into
// timed engine messages a little ahead of the audio clock. It owns the audio
// graph, the tempo map, the spans of the current play command, the tracks
// and the music tools. The controller and the mixer window start, stop and
// relocate playback by posting commands; the audio thread asks for more
// events through RequestRender; the rest of the program reaches the engine
// through the player's senders and services.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/AudioGraph.h"
#include "engine/MidiCapture.h"
#include "engine/MusicTools.h"
#include "engine/PlayerRender.h"
#include "engine/PlayerSenders.h"
#include "engine/ReaderSlot.h"
#include "engine/TempoMap.h"
#include "files/EngineChunks.h"
#include "files/FileServices.h"
#include "instruments/DLSClass.h"
#include "platform/Guid.h"
#include "platform/Sync.h"
#include "song/PlayerServices.h"
#include "song/TimingServices.h"

namespace quor {

class TQuorPlayTrack;
class TAudioFileNameManager;
class TCrossOverGate;
class TDLSSummaryClass;
class TMidiProgSummaryClass;
class TInputMapPage;
class TMixerDefBase;
class TMDLSInstrument;
class TPlayingInstrument;
class TLoadedSoundsList;
struct TMappedEvent;
struct TPcmWaveFormat;

// A plain sampler channel with a loaded instrument.
struct TSamplerChannelInstrument {
  int32_t PChannel = 0;
  TGuid Collection;
  uint32_t ProgramWord = 0;
  TMDLSInstrument* Instrument = nullptr;
  uint32_t Key = 0;
};

// Runs work on the main thread. The shell's posts to the Qt event loop;
// tests run a loop of their own.
class IMainThreadDispatcher {
 public:
  virtual ~IMainThreadDispatcher() = default;
  // Queues work for the main thread; any thread may call it. Work still
  // queued when the dispatcher goes away is dropped unrun.
  virtual void Post(std::function<void()> work) = 0;
  virtual bool IsMainThread() const = 0;
};

// The remote-control items as the player's MIDI input sees them. Called on
// the MIDI receive thread: implementations keep their items behind their
// own short lock.
class IRemoteItems {
 public:
  virtual ~IRemoteItems() = default;
  virtual bool RemoteEnabled() const = 0;
  // The items' byte patterns, which never play through to an instrument.
  virtual std::vector<std::string> ThruPatterns() const = 0;
  // True, with the message for the remote list, when an item matches.
  virtual bool Match(const uint8_t* bytes, int32_t length, TRemoteMessage& message) const = 0;
};

// One command to the player thread.
constexpr int32_t kPlayCmdPlay = 1;     // play or locate
constexpr int32_t kPlayCmdStop = 2;
constexpr int32_t kPlayCmdMixdown = 3;  // prepare a mixdown

// The done notice a caller waits on. Caller and command share it, so a
// command taken late never signals a freed event.
using TPlayDoneEvent = std::shared_ptr<TEvent>;

struct TPlayCommandRec {
  int32_t Command = kPlayCmdStop;
  TPlayDoneEvent DoneEvent;
  std::unique_ptr<TSegmentSequence> Segments;
  std::optional<TCountInSettings> CountIn;
  int32_t TickOffset = 0;  // tick of the start position within its bar
  int32_t Numerator = 4;
  int32_t Denominator = 4;
};

// Why the capture lists were swapped.
constexpr int32_t kCaptureSwapAtSpanEnd = 0;
constexpr int32_t kCaptureSwapNow = 1;

// What a capture swap hands to the application (loop recording).
struct TCaptureSwapInfo {
  int32_t Code = 0;
  int64_t Time = 0;  // the buffer's reference time when it fell due
  int32_t Value1 = 0;
  int32_t Value2 = 0;
  int32_t Reason = kCaptureSwapAtSpanEnd;
  TInputCaptureList* Finished = nullptr;  // the list that was current
};

// The offline render's block callback: the interleaved left/right block, its
// size in bytes and the buffer's reference time. False stops the render.
using TRenderBlockCallback = bool (*)(void* context, const float* block, int32_t bytes, int64_t bufferTime);

// What the player is made with.
struct TPlayerSetup {
  // Without it the graph opens the audio device from the saved settings;
  // with it the graph is made without a device and its owner calls
  // Graph().Process (tests, offline tools).
  std::optional<TGraphDevice> Device;
  IMainThreadDispatcher* Dispatcher = nullptr;  // none: main-thread work runs on the caller
  IShellServices* Shell = nullptr;              // the metronome settings for the count-in
  IRemoteItems* Remote = nullptr;
  // The mixer's automation labels, which show a plug-in port's name.
  TCrossOverGate* Gate = nullptr;
  // Installs the MIDI input handler (off for tests that own the input).
  bool InstallMidiInput = true;
};

// The output port entry of hosted VST instruments.
const TGuid& VstInstrumentPortGuid();

namespace detail {
// Makes the graph before the senders that use its reservoir.
struct TPlayerGraphHolder {
  std::unique_ptr<TQuorAudioGraph> GraphPtr;
};
// The items the installed MIDI input handler asks (none: nothing is remote).
void InstallPlayerRemoteItems(IRemoteItems* items);
}  // namespace detail

class TQuorPlayer : private detail::TPlayerGraphHolder,
                    public TPlayerSenders,
                    private IMessageSink,
                    public ITempoMapSink,
                    public IProgramSources,
                    public IProgramActivation,
                    public TInputMapWriter {
 public:
  explicit TQuorPlayer(const TPlayerSetup& setup = {});
  ~TQuorPlayer() override;
  TQuorPlayer(const TQuorPlayer&) = delete;
  TQuorPlayer& operator=(const TQuorPlayer&) = delete;

  TQuorAudioGraph& Graph() { return *GraphPtr; }
  const TQuorAudioGraph& Graph() const { return *GraphPtr; }

  // ---- commands (main thread) ----

  // Plays the spans (loopIndex names the looping one, -1 none) from
  // tickOffset within the first span's bar, with a count-in when given.
  // Waits up to 500 ms for the thread to take the command; false when it
  // did not (the thread performs it later).
  bool Play(const TCountInSettings* countIn, std::span<const int32_t> starts, std::span<const int32_t> lengths,
            int32_t loopIndex, int32_t tickOffset, int32_t numerator, int32_t denominator);
  // Posts a stop and returns at once.
  void Stop();
  // Before the program's windows go: a running play stops, the MIDI input
  // is let go, the thread ends and the graph processes no more blocks, so
  // no tool or notice reaches a window again. The player stays for the calls of the
  // windows as they go; its destruction finishes the rest.
  void Halt();
  // Renders the spans offline through the graph from 200 ms before the
  // first, handing each block to the callback, with the audio device
  // stopped. False, with nothing rendered, when the thread did not take
  // the command within 500 ms.
  bool Mixdown(std::span<const int32_t> starts, std::span<const int32_t> lengths, TRenderBlockCallback callback,
               void* context, int32_t tickOffset, int32_t numerator, int32_t denominator);
  void PostCommand(std::unique_ptr<TPlayCommandRec> command);
  bool IsPlaying() const;
  // Play returns once the thread has taken the command; the audio clock
  // runs the new play up to a few buffers later. Waits up to timeoutMs for
  // that and the play's first window rendered (input recorded from then on
  // is timed against the play); false when it did not come.
  bool WaitPlaybackStarted(uint32_t timeoutMs) const;

  // ---- rendering ----

  // Audio thread: false when a request is already pending or being served;
  // otherwise stores the window and wakes the thread. Never blocks.
  bool RequestRender(int64_t length, int64_t from);
  // Render the window at once on the calling thread (the start of playback
  // and the offline render).
  bool RenderCallbackDirect(int64_t length, int64_t from);
  bool RenderCallbackOffline(int64_t length, int64_t from);
  // A request is pending or being served (tests and benchmarks wait on it).
  bool RenderPending() const { return renderPending_.load(std::memory_order_acquire); }
  // Main thread: the graph stops playing (all notes off), then every track
  // gets its play-ended notice.
  void EndOfPlay();

  // ---- position (any thread) ----

  // False when not playing.
  bool CurrentSegmentPos(int32_t& index, int64_t& offset) const;
  bool CurrentTick(int32_t& tick) const;
  // nullptr when not playing or during the count-in; before its first tick
  // (its pre-roll, or a hand-over not done yet) a play's start.
  std::unique_ptr<TPlayingMapStaus> GetPlayingMapStatus() const;
  // Plays from the status and, on a running device, waits (up to 500 ms)
  // until the play runs on the audio clock.
  void ReplayFromStatus(const TPlayingMapStaus& status);

  // ---- loop recording ----

  // A timed capture swap at play-line tick `time` (0: at once).
  void ScheduleCallback(int32_t code, int32_t value1, int32_t value2, int64_t time);
  // The stop of recording: a swap at once, value1 = the current tick.
  void ScheduleCaptureSwapNow();
  // Main thread: waits until the audio thread made the swap asked for by
  // the last ScheduleCaptureSwapNow (a stop of the play right after it
  // would drop the request); false when it was not made in time.
  bool WaitCaptureSwapNow(uint32_t timeoutMs) const;
  // Set on the audio thread after a swap; the main thread then takes it.
  TWakeup& CaptureSwapped() { return captureSwapped_; }
  // Main thread: the last swap's values; false when none is waiting.
  bool TakeCaptureSwap(TCaptureSwapInfo& info);
  // While on (a recording runs), every start and stop of a play is marked
  // in the capture list: each play's clock starts anew, and the merge times
  // the input between the marks by them.
  void MarkPlaysInCapture(bool on) { markPlays_.store(on, std::memory_order_release); }
  // The number the last start mark carries.
  int16_t MarkedPlay() const { return markedPlays_.load(std::memory_order_acquire); }

  // Audio thread, every buffer: the transport part of the plug-ins' time
  // information.
  void FillVstTimeInfo(TPlugTimeInfo& info);

  // ---- song and tools ----

  void AddTrack(TQuorPlayTrack* track);
  int32_t TrackCount() const { return static_cast<int32_t>(tracks_.Read()->size()); }
  void AddTool(std::unique_ptr<TMusicTool> tool) { router_.AddTool(std::move(tool)); }
  // The song is closed: the graph lets go of its per-song state, the tempo
  // map is 100 BPM from tick 0 again, the loaded collections are unloaded
  // and the track list is emptied.
  void ResetSong();
  // The tempo map is built anew between ClearTempoMap and EndTempoMap and
  // published whole; readers never see it half built.
  void ClearTempoMap() override;
  void AddTempo(int32_t tick, double tempo) override;
  void EndTempoMap() override;
  // The published tempo map (a copy; for tests and the windows).
  std::unique_ptr<TTempoMap> TempoMapCopy() const;

  // ---- messages ----

  // Runs the tools, converts the play-line tick and routes the message.
  void SendMessage(TMidiMessageRec* message) override;

  // ---- programs and sounds ----

  int32_t ChannelNodeKind(int32_t pchannel) const override;
  bool ResolveProgramSource(int32_t pchannel, int32_t programWord, TGuid& sourceGuid,
                            int32_t& program) const override;
  // Makes the program playable on the channel: key is what the channel's
  // node then plays.
  void PrepareProgram(int32_t pchannel, int32_t programWord, const TDLSSummaryClass* collection, int32_t& key);
  // With the default collection.
  bool ActivateProgram(int32_t programWord, int32_t& instrumentKey) override;
  // A DLS collection is loaded (or found loaded) and the program's
  // instrument made active; nothing for other collections.
  bool ActivateProgram(int32_t programWord, const TDLSSummaryClass* collection, int32_t& instrumentKey);
  std::string ProgramName(int32_t pchannel, int32_t programIndex, int32_t programWord) const;
  std::vector<TSamplerChannelInstrument> ListSamplerChannelInstruments() const;
  // The sample player channel of a plain sampler channel, else none.
  TPlayingInstrument* SamplerInstrumentOf(int32_t pchannel) const;
  // Drops the active instruments no plain sampler channel plays and the
  // loaded-sounds list does not name.
  void ReleaseUnusedSounds(const TLoadedSoundsList* loaded);
  // The first-use work of the sampler done ahead: its module started, the
  // DLS collection (null: the default one) loaded and the stream buffers of
  // every sampler channel and one more made, so a line added later plays
  // its first program without reading a file or making buffers then.
  void PrepareSamplerAhead(const TDLSSummaryClass* collection);

  // ---- audition and region streams (main thread) ----

  // Streams frames of the file from dataOffset at once through the graph's
  // auditioner; the handle for StopAudition. Stream errors raise EQuor.
  int32_t AuditionWaveFile(const std::string& fileName, int64_t dataOffset, int32_t frameCount,
                           const TPcmWaveFormat& format);
  void StopAudition(int32_t handle);
  void EnsureStreamBuffers(int32_t streams);
  // Brings the sampler's region streams in step with the audio regions of
  // every track. While playing, streams are only added; the ones no longer
  // used go at the next call while stopped.
  void SyncAudioRegionStreams();

  // ---- ports and names ----

  struct TOutputPort {
    std::string Name;
    TGuid Guid;
  };
  const std::vector<TOutputPort>& OutputPorts() const { return outputPorts_; }
  void ListOutputPorts();
  std::vector<TOutputPort> ListMidiOutPorts() const;
  std::string PortName(const TGuid& portGuid) const;
  std::string ChannelNodeName(int32_t pchannel) const;
  // The port record of the channel's node; false without a node.
  bool ChannelPortRec(int32_t pchannel, TPortRec& rec) const;
  // Empty, and "xxx", when the channel has no node.
  std::string ChannelParamName(int32_t pchannel, int32_t index) const;
  std::string ChannelParamDisplay(int32_t pchannel, int32_t index) const;
  // The parameter names of the plug-in (or send) with that instance GUID.
  std::vector<std::string> ListPlugInParams(const TGuid& instance) const;
  // The parameter names of the plug-in the pchannel's node plays or moves
  // (a VST instrument, a hosted one, an automated effect; a send's level);
  // none for a node without a plug-in.
  std::vector<std::string> ChannelPlugInParams(int32_t pchannel) const;
  // A VST plug-in's program names up to the first empty one (32 characters
  // each) and its current program; a send, or a plug-in that names none,
  // gives one entry "Default" and 0.
  std::vector<std::string> ListPlugInPrograms(const TGuid& instance, int32_t& current) const;
  bool IsCollectionInUse(const TGuid& collection) const;
  // The MIDI programs the plug-in with that instance GUID names, under
  // headings of their categories; none when it names nothing.
  std::unique_ptr<TMidiProgSummaryClass> PlugInProgramSummary(const TGuid& instance) const;
  // Loads or saves a bank (".fxb") or preset (".fxp") file of the plug-in
  // with that instance GUID; false when there is none. File errors raise
  // EQuor.
  bool PlugInBankOrPreset(const TGuid& instance, bool bank, bool load, const std::string& fileName);
  // The port index of a hosted plug-in's element (an effect or a send): the
  // number of elements of the same kind before it; -1 for anything else.
  int32_t PlugInPortIndex(const void* element) const;
  // The element's display name (a send's name); its automation label on the
  // mixer shows it too.
  void SetPlugInPortName(void* element, const std::string& name);
  // What feeds the bus: the sampler's send source, or the short label of a
  // plug-in output; "Unknown" when nothing feeds it.
  std::string SendSourceName(const TBusNode* bus) const;

  // ---- meters ----

  // A plug-in's reported parameter change or a sampler panel's slider (for
  // the channel's line), captured with the graph's time (not for the audio
  // thread).
  void CaptureValueEvent(void* target, int32_t index, float value, int32_t line = -1);
  // A parameter of what an automation part plays (a bus level), likewise.
  void CapturePartValueEvent(int32_t part, int32_t index, float value);
  // The parameter changes the graph's plug-ins reported since the last
  // call go to the capture, with the time of their report. The player
  // thread does this whenever it wakes, the mixer's idle timer too.
  void CaptureParamMoves();
  // A mixer move (count bytes, at most 4, as a piece for the channel),
  // stamped with the graph's time.
  void CaptureSysexPiece(int32_t pchannel, int32_t count, const uint8_t* bytes);

  // The shown levels of a metered node (a bus or a main input or output);
  // 0 and 0 for anything else; right 0 for a mono node.
  void ReadMeter(const void* node, float& left, float& right);

  // ---- MIDI input ----

  // The MIDI receive thread's handler: remote items first, else captured.
  static void MidiInputHandler(int32_t device, const uint8_t* bytes, int32_t length, int64_t time);
  int32_t MidiInputCount() const { return static_cast<int32_t>(midiInputNames_.size()); }
  std::string MidiInputName(int32_t i) const;
  bool MidiThru() const { return midiThru_.load(std::memory_order_acquire); }
  // Only on a change: off removes the thru handler, on calls OnThruChanged.
  void SetMidiThru(bool on);
  std::function<void(TQuorPlayer&, bool)> OnThruChanged;
  // The thru filter from the remote items' patterns.
  void ApplyRemoteItems();
  void SetThruFilter(std::string_view oldText, std::string_view newText);
  // The input maps, through the graph's mappers.
  void SelectInputMapper(int32_t i, int32_t defaultPChannel);
  void SetInputMapper(int32_t i, const TInputMapPage* page, bool bind);
  std::unique_ptr<TInputMapPage> GetInputMapPage(int32_t i) const;
  int32_t InputMapperCount() const;
  void DeleteInputMapper(int32_t i);
  void MapInputEvent(int32_t device, int32_t message, TMappedEvent& out) const;
  void WriteInputMaps(TStream& stream) override;

  // ---- thin wrappers ----

  void BuildGraph(TMixerDefBase& def, bool keepPlugIns);
  bool RestartEngine() { return Graph().Restart(); }
  int32_t ShowAudioConfig();
  int32_t AudioInputCount() const;
  int32_t AudioOutputCount() const;
  int32_t AudioSampleRate() const { return Graph().SampleRate(); }
  int64_t AudioSampleZeroTime() const;
  // Every track sends its lines' initial state (with the SysEx when asked).
  void SendInitialStates(bool withSysex);
  // Every track sends the mixer's initial SysEx messages.
  void SendMixerChannels();
  // The sampler lets go of every recorded region's stream.
  void ClearRecordedStreams();
  // The recording folder is read again (a new one was chosen); raises
  // EQuor "Set valid wave recording directory" when it does not exist.
  void ReloadRecordingNames();
  // The names of new recording files; none without the program's settings.
  TAudioFileNameManager* AudioFileNames() const { return audioFileNames_.get(); }
  // The editor of a plug-in owner (Graph().OpenPlugInEditor), and the
  // closing of every editor in that window.
  void* OpenPlugInEditor(void* owner, TQuorAudioGraph::TEditorClosed onClosed, TMixerDefBase& def) {
    return Graph().OpenPlugInEditor(owner, std::move(onClosed), def);
  }
  void ClosePlugInEditor(void* form) { Graph().ClosePlugInEditor(form); }
  void WriteMixerMap(TStream& dest, TMixerDefBase& def, std::unique_ptr<TMixerTmpSettings>& settings);
  // Kind 1: the plug-in's idle call, when the host still has it.
  void PlugInIdle(int32_t kind, TVstPlugIn* plugIn);
  void SetElementParam(void* element, int16_t subKind, double value);
  bool GetNodeParam(void* element, int32_t subKind, double& value) const;
  void SetChannelInputRouting(int32_t left, int32_t right, int32_t pchannel) {
    Graph().SetChannelInputRouting(left, right, pchannel);
  }
  void SetChannelMonitor(bool on, int32_t pchannel) { Graph().SetChannelMonitor(on, pchannel); }
  // The plug-in catalogue's name for the GUID; empty when not catalogued.
  std::string PlugInNameOfGuid(const TGuid& guid) const;
  // The mixer's idle timer: editor idle of every open plug-in editor, then
  // the sampler frees samples that finished streaming.
  void IdlePlugInEditors();
  // How often IdlePlugInEditors ran (main thread; for tests).
  int64_t PlugInEditorIdleCalls() const { return plugInEditorIdleCalls_; }

 private:
  int64_t plugInEditorIdleCalls_ = 0;
  void Execute();
  void PerformCommand(std::unique_ptr<TPlayCommandRec> command);
  // The spans, the render position and the bar of a starting play.
  void PrepareStart(const TPlayCommandRec& command);
  // A play started on the running device, which switches its clock at its
  // next buffer; a count-in is queued once it has.
  void HandOverPlay(TPlayCommandRec& command);
  // A hand-over the audio thread has not done by its deadline (or at once
  // when expired) is taken back and the play started on the restarted
  // device.
  void CheckHandOver(bool expired);
  std::unique_ptr<TPlayCommandRec> BuildPlayCommand(int32_t command, const TCountInSettings* countIn,
                                                    std::span<const int32_t> starts,
                                                    std::span<const int32_t> lengths, int32_t loopIndex,
                                                    int32_t tickOffset, int32_t numerator, int32_t denominator);
  // Renders the stored window on the calling thread.
  void RenderWindow();
  // Runs work on the main thread and waits for it; gives up when the player
  // is going away.
  void RunOnMainThread(const std::function<void()>& work);
  void PublishPosition();
  void RenderOffline(TRenderBlockCallback callback, void* context, int64_t startTime);
  static void CaptureSwapProc(void* object, int32_t code, int64_t bufferTime, int32_t value1, int32_t value2);
  // The start mark of the play being started (audio thread at a hand-over's
  // switch, else the player thread before the device starts).
  void MarkPlayStart();
  // The last span is rendered: playback ends when the clock gets there.
  void ScheduleEndOfPlay();
  static void EndOfPlayProc(void* object, int32_t code, int64_t bufferTime, int32_t value1, int32_t value2);
  void PostTimedCallback(TTimedCallbackProc proc, int32_t code, int32_t value1, int32_t value2, int64_t time);
  void PostCallbackMessage(int32_t code, int32_t value1, int32_t value2, int64_t time);

  class TRenderHost;
  friend class TRenderHost;

  IMainThreadDispatcher* dispatcher_;
  IShellServices* shell_;
  IRemoteItems* remote_;
  TCrossOverGate* gate_;
  std::unique_ptr<TAudioFileNameManager> audioFileNames_;
  // One reader of the graph's parameter changes at a time.
  TCriticalSection paramMovesLock_;
  bool installedMidiInput_ = false;
  std::thread::id mainThread_;

  TMessageRouter router_;
  // The tracks as the player thread renders them; replaced whole.
  TReaderSlot<std::vector<TQuorPlayTrack*>> tracks_;
  std::vector<std::string> midiInputNames_;
  std::vector<TOutputPort> outputPorts_;
  // The last wave auditioned from outside the song: its stream is kept
  // through region syncs, since a voice may still read it.
  struct TAuditionStream {
    int32_t Id = 0;
    std::string FileName;
    int64_t DataOffset = 0;
    int32_t FrameCount = 0;
    TDLSWaveFormat Format;
  };
  std::optional<TAuditionStream> audition_;
  std::atomic<bool> midiThru_{true};

  // The tempo map readers see, and the one being built.
  TReaderSlot<TTempoMap> tempo_;
  TCriticalSection tempoBuildLock_;
  std::unique_ptr<TTempoMap> tempoBuilding_;

  // The player thread's own spans (rendering moves a loop along) and the
  // copy other threads read, with the span being rendered.
  struct TPlayPosition {
    TSegmentSequence Segments{true};
    int32_t CurSegment = 0;
  };
  std::unique_ptr<TSegmentSequence> segments_;
  TReaderSlot<TPlayPosition> position_;

  TRenderPosition render_;
  std::atomic<bool> requestReady_{false};
  std::atomic<int64_t> requestFrom_{0}, requestLength_{0};
  // The graph's play a render request came in, and the one being played.
  std::atomic<uint32_t> requestGeneration_{0};
  std::atomic<uint32_t> playGeneration_{0};
  // The play whose first window is rendered.
  std::atomic<uint32_t> servedGeneration_{0};
  // The play being started or played has a count-in.
  std::atomic<bool> countInPlay_{false};
  // The player thread's hand-over still to be done by the audio thread.
  bool handOverPending_ = false;
  int64_t handOverPreRoll_ = 0;
  std::chrono::steady_clock::time_point handOverDeadline_;

  // Wake-up and flags of the thread, checked in this order: render, command,
  // quit; it also wakes every 500 ms.
  TWakeup wakeup_;
  std::atomic<bool> renderPending_{false};
  std::atomic<bool> commandPending_{false};
  std::atomic<bool> quit_{false};
  // The end of the last span is rendered (nothing more is), and its time
  // has come on the audio clock.
  std::atomic<bool> ending_{false};
  std::atomic<bool> endDue_{false};
  std::atomic<bool> offline_{false};  // a mixdown renders on the main thread
  TCriticalSection commandLock_;
  std::vector<std::unique_ptr<TPlayCommandRec>> commands_;

  // The capture swap's hand-over to the application.
  TWakeup captureSwapped_;
  std::atomic<bool> swapWaiting_{false};
  TCaptureSwapInfo swapInfo_;
  std::atomic<int32_t> swapReason_{kCaptureSwapAtSpanEnd};
  // Swaps at once asked for and made.
  std::atomic<uint32_t> swapsNowAsked_{0}, swapsNowMade_{0};
  // The play marks: on or off, and the starting play's first tick with its
  // clock's time there.
  std::atomic<bool> markPlays_{false};
  std::atomic<int32_t> startMarkTick_{0};
  std::atomic<int64_t> startMarkTime_{0};
  std::atomic<int16_t> markedPlays_{0};

  std::thread thread_;
};

}  // namespace quor
