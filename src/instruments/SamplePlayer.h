// The built-in sample player: one TPlayingInstrument per MIDI channel turns
// channel messages into audio. A note-on becomes a TPlayingNote that sounds
// one TLayerVoice per region the key and velocity select; voices read their
// samples from memory or, block by block, from the streaming buffers.
//
// Threads: channels, notes, voices and both pools belong to the audio thread
// (nothing here allocates, locks or does file I/O once the module runs).
// The main thread reads a channel's modifiers and current instrument, which
// are atomics.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "instruments/DLSClass.h"
#include "instruments/LoadedCollections.h"
#include "instruments/ParamModifiers.h"
#include "instruments/ResamplerFlt.h"
#include "instruments/SampleStreaming.h"
#include "instruments/SynthArticulation.h"
#include "instruments/SynthFilter.h"

namespace quor {

inline constexpr int32_t kNotePoolSize = 128;
inline constexpr int32_t kVoicePoolSize = 128;
inline constexpr int32_t kMaxNoteVoices = 8;
inline constexpr int32_t kMaxChainedRegions = 3;

class TPlayingInstrument;
class TPlayingNote;
struct TVoiceLanes;

struct TVoiceLoop {
  int32_t Start = 0, End = 0, Length = 0;
};

struct TChainedRegion {
  int32_t RegionId = 0;
  TStreamingSample* Sample = nullptr;
};

enum : uint8_t { kVoicePlaying = 0, kVoiceReleased = 2, kVoiceFinished = 3 };

class TLayerVoice : public TResamplerFlt {
 public:
  TPlayingNote* Note = nullptr;
  double PitchBase = 0;
  TSoundSample* Sample = nullptr;
  // Streaming: regions to play after this one, the two buffers, the buffer
  // being played (-1: the sample's own head), the sample frame at position 0
  // of the current block and the read position in the chained sample.
  std::array<TChainedRegion, kMaxChainedRegions> Chain{};
  int32_t ChainCount = 0;
  TStreamBuffer* Buffers[2]{};
  int32_t BufferIndex = -1;
  int64_t BlockStart = 0;
  int64_t ChainedPos = -1;
  int32_t LoopCount = 0, LoopIndex = -1, KeyGroup = 0;
  TVoiceLoop Loops[2]{};
  uint8_t State = kVoicePlaying;
  TVolumeEnvelopeState VolEnv;
  TModEnvelopeState ModEnv;
  bool VolEnvActive = false, ModEnvActive = false;
  TLfoState Lfo;
  TVibratoState Vibrato;
  double FilterCutoff = 0, FilterQ = 0;
  TVoiceFilter Filter;
  float LastGain = 0;
  float RegionGain = 1;  // the region's attenuation
  double Pan = 0.5;
  bool LeaveLoopOnRelease = false;
  TLayerVoice* NextFree = nullptr;
  // Between the two halves of a render that runs voices side by side: the
  // block's gain, the voice's lanes (-1: not rendered) and its tape.
  double BlockGain = 0;
  int32_t Lane[2] = {-1, -1};
  TTape Tape;

  // Starts the resampler on sample at the note's pitch; pitchBase is the
  // pitch at which the sample plays unshifted.
  void Start(TSoundSample* sample, double notePitch, double pitchBase);
  // n frames into left (and right for a two-channel sample).
  void RenderMemory(float* left, float* right, int n);
  void RenderStreamed(float* left, float* right, int n);
  // Points the resampler at a streaming buffer (or a sample's head) without
  // moving its position.
  void PlayBuffer(MipMapFlt* buffer);
  bool Streamed() const { return Sample && Sample->Streamed; }
  bool TwoChannels() const { return FChannels == 2; }
  int32_t ResamplerPitchFor(double pitch) const;
};

class TPlayingNote {
 public:
  TPlayingNote();
  TPlayingInstrument* Owner = nullptr;
  int32_t Key = 0;
  double Pitch = 0;
  int32_t Time = 0;
  int32_t VoiceCount = 0;
  std::array<TLayerVoice*, kMaxNoteVoices> Voices{};
  int32_t SoundingCount = 0;
  float VelocityGain = 0;
  int64_t StartTime = 0;
  int32_t StartOffset = 0;
  bool Released = false, Sustained = false;
  int32_t RegionId = 0;
  TPlayingNote* NextFree = nullptr;

  void Release();
  // Adds n frames into left and right.
  void Render(float* left, float* right, int n);
  // Render in two halves, for channels that run many voices' decimators and
  // filters side by side: the lanes a note's voices take (0: it renders on its
  // own, with Render), the interpolation into them, and after the lanes have
  // run, the mix into left and right. Gives what Render gives.
  int BatchLanes(int n) const;
  void RenderPrepare(int n, TVoiceLanes& lanes);
  void RenderFinish(float* left, float* right, int n, const TVoiceLanes& lanes);
  void AddVoice(TLayerVoice* v) { Voices[static_cast<size_t>(VoiceCount++)] = v; }

 private:
  // Envelopes, LFO and vibrato at the block's end b: sets the voice's pitch
  // and gives its gain and filter cutoff.
  void VoiceControls(TLayerVoice* v, int32_t b, double& gain, double& cutoff) const;
  // The voice's rendered frames (sl, and sr for two channels) into left and
  // right at the block's gain ramp; counts it while it sounds.
  void MixVoice(TLayerVoice* v, double gain, const float* sl, const float* sr, float* left, float* right, int n,
                bool avx2);
};

// ---- pools (module start and end; audio thread between) ----

void CreatePlayerPools();
void FreePlayerPools();
TPlayingNote* AllocNote();  // none when the pool is empty
TLayerVoice* AllocVoice();
// Back to the pool: streaming buffers through the streaming thread, the
// sample's play count lowered.
void FreeVoice(TLayerVoice* voice);
// Frees the note's voices, then the note.
void ReleaseNoteVoices(TPlayingNote* note);
int32_t FreeNoteCount();
int32_t FreeVoiceCount();
// The notes and voices channels could not start for want of a free one,
// counted since the program started.
int64_t MissedNoteCount();
// While on, the pools may be used by several threads at once (channels that
// render side by side); each take and give-back is then guarded. Set only
// while no channel renders.
void SetPlayerPoolsShared(bool on);

// The scratch a thread other than the audio thread renders channels into
// (the audio thread uses the engine's own). Made for the engine's block size.
class TRenderScratch {
 public:
  TRenderScratch();
  std::vector<float> Left, Right, Lanes;
  std::vector<uint16_t> Flush;
};
// The calling thread renders into scratch from now on (nullptr: the engine's).
void SetThreadRenderScratch(TRenderScratch* scratch);

// Channels run their voices' decimators and filters side by side where the
// CPU has AVX2 and FMA (the default); off, every voice renders on its own
// (the same output, for comparisons and benchmarks).
void SetVoicesSideBySide(bool on);

// Once per audio block, before any channel renders: moves the render epoch
// on and retries recycles the request ring could not take.
void SamplerBlockStart();

// ---- channels ----

class TPlayingInstrument {
 public:
  explicit TPlayingInstrument(bool drum);
  virtual ~TPlayingInstrument();
  TPlayingInstrument(const TPlayingInstrument&) = delete;
  TPlayingInstrument& operator=(const TPlayingInstrument&) = delete;

  void ResetControllers();
  // Status in bits 0-7, data 1 in 8-15, data 2 in 16-23; the channel is ignored.
  void ShortMessage(uint32_t message);
  void NoteOn(int32_t key, int32_t velocity);
  void NoteOff(int32_t key);
  void ReleaseSustained();
  void ReleaseKey(int32_t key);
  void AllNotesOff();
  void CutKeyGroup(int32_t group);
  // Adds n frames (at most the engine's block size) into left and right.
  void Render(float* left, float* right, int n);
  void Silence();
  void StopAll();
  // Pairs (index, value); indexes outside 0..5 are skipped.
  void SetParamModifiers(std::span<const std::pair<int32_t, float>> pairs);
  void SetParamModifier(int32_t index, double target);
  double ParamModifierValue(int32_t index) const;  // main thread too
  float Modifier(int32_t index) const;
  TParamModifiers Modifiers() const;
  void SelectInstrument();
  // At most the voices a note-on of key and velocity would take now (a
  // channel whose instrument may change answers the most a note takes);
  // streamed is set when one of them could play a streamed sample.
  int32_t MostVoicesForNote(int32_t key, int32_t velocity, bool& streamed) const;
  // Whether a sounding voice plays from the streaming buffers.
  bool HasStreamedVoices() const;

  uint32_t ProgramWord() const;
  TMDLSInstrument* CurrentInstrument() const { return FCurrent.load(std::memory_order_acquire); }
  const std::vector<TPlayingNote*>& Notes() const { return FNotes; }
  bool Drum() const { return FDrum; }

  // Channel state (audio thread).
  uint8_t BankMsb = 0, BankLsb = 0, Program = 0;
  uint8_t ChannelPressure = 0, Modulation = 0, Volume = 100, Expression = 127;
  uint8_t BendRange = 2;
  int32_t Bend = 0;
  int32_t Rpn = 0x3FFF, Nrpn = 0x3FFF, DataEntry = 0;
  double ChannelPan = 0.5;
  int32_t DataTarget = 0;  // 0 none, 1 registered, 2 non-registered
  bool PedalDown = false;
  double ChannelGain = 0;
  double ReverbSend = 0, ChorusSend = 0;

 protected:
  // Selects again when the active list changed since this channel looked.
  void CheckSnapshot();
  void AppendNote(TPlayingNote* note) { FNotes.push_back(note); }
  double BentPitch(int32_t key) const { return key + Bend / 8192.0 * BendRange; }

  std::vector<TPlayingNote*> FNotes;  // start order; capacity of the whole pool

 private:
  void RenderPiece(float* left, float* right, int n);
  void UpdateGain();
  void ReleaseNote(TPlayingNote* note) { note->Release(); }

  bool FDrum;
  std::atomic<TMDLSInstrument*> FCurrent{nullptr};
  const TActiveList* FSeen = nullptr;
  std::array<std::atomic<float>, kParamModifierCount> FModifiers{};
};

// The collection GUID, program word and key of the channel's instrument;
// false when it has none.
bool GetChannelInstrumentInfo(const TPlayingInstrument& channel, TGuid& guid, uint32_t& programWord,
                              uint32_t& instrumentKey);

}  // namespace quor
