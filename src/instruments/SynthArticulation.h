// Voice articulation of the sample player: the volume envelope (in decibels),
// the linear modulation envelope, the LFO, the vibrato and the filter
// parameters, built at note-on from a region's parameter blocks and
// evaluated once per block at the block's end time (frames since note-on).
// Also the engine settings InitSampler derives from the sample rate.
#pragma once
#include <cstdint>
#include <vector>

#include "instruments/DLSClass.h"

namespace quor {

// ---- units ----

inline constexpr int64_t kMaxTimeCents = 418533456;  // time cents of 40 s
inline constexpr int32_t kSustainFull = 65536000;    // 100 %
inline constexpr int32_t kMaxResonance = 14417920;   // 22 dB

double SynthDbToGain(double dB);  // 0 at -96 dB and below
double SynthGainToDb(double gain);
double HzToNote(double hz);
int64_t HzToPitchUnits(double hz);
// Frames of a DLS time (minus infinity and below: 0) at the engine rate.
int32_t TimeCentsToFrames(int64_t value);
// Hz of an absolute pitch value (6900 cents = 440 Hz).
double PitchUnitsToHz(int64_t value);
// Toward 40 s (m > 0) or 0 s (m < 0), m in -1..1.
int64_t ModifyTimeCents(int64_t value, double m);
int64_t ModifyInRange(int64_t low, int64_t high, int64_t value, double m);
float ClampFloat(float low, float value, float high);

// ---- voice states ----

struct TVolumeEnvelopeState {
  bool Released = false;
  double ReleaseStartLevel = 0;  // dB
  int32_t ReleaseStartTime = 0;
  double ReleaseSlope = 0;  // dB per frame
  int32_t DecayEnd = 0;
  double SustainGain = 1;
  int32_t DelayEnd = 0, AttackEnd = 0;
  double AttackSlope = 1;  // gain per frame
  int32_t HoldEnd = 0;
  double DecaySlope = 0;  // dB per frame
};

struct TModEnvelopeState {
  bool Released = false;
  float ReleaseStartLevel = 0;
  int32_t ReleaseStartTime = 0;
  double ReleaseSlope = 0;  // level per frame
  int32_t DecayEnd = 0;
  double SustainLevel = 1;
  int32_t DelayEnd = 0, AttackEnd = 0;
  double AttackSlope = 1;
  int32_t HoldEnd = 0;
  double DecaySlope = 0;
  double CutoffAmount = 0;  // semitones at full level
  double PitchAmount = 0;
};

struct TLfoState {
  int32_t StartDelay = 0;
  int32_t FramesPerRadian = 1;
  double VolumeAmount = 0, WheelVolume = 0, PressureVolume = 0;  // dB, dB per step
  double PitchAmount = 0, WheelPitch = 0, PressurePitch = 0;     // semitones, per step
  double CutoffAmount = 0, WheelCutoff = 0;
};

struct TVibratoState {
  int32_t StartDelay = 0;
  int32_t FramesPerRadian = 1;
  double PitchAmount = 0, WheelPitch = 0, PressurePitch = 0;
};

struct TFilterSetting {
  double Cutoff = 0;  // note number
  double Q = 0;
};

// ---- builders and evaluation ----

void MakeVolumeEnvelope(const TDLSEG1Params& block, int32_t key, int32_t velocity, double attackMod,
                        double decayMod, double sustainMod, double releaseMod, TVolumeEnvelopeState& state);
void MakeEnvelopeState(const TDLSEG1Params& block, int32_t key, int32_t velocity, TVolumeEnvelopeState& state);
double VolumeEnvelopeLevel(const TVolumeEnvelopeState& state, int32_t t);
void VolumeEnvelopeRelease(TVolumeEnvelopeState& state, int32_t t);

void MakeModEnvelope(const TDLSEG2Params& block, int32_t key, int32_t velocity, TModEnvelopeState& state);
// The level at t (0 when below 0); adds its pitch and cutoff contribution.
double ModEnvelopeLevel(const TModEnvelopeState& state, int32_t t, double& pitch, double& cutoff);
void ModEnvelopeRelease(TModEnvelopeState& state, int32_t t);

void MakeLfoState(const TDLSLfoParams& block, TLfoState& state);
// pressure and modulation are the channel's controller values 0..127.
void ApplyLfo(const TLfoState& state, int32_t t, int32_t pressure, int32_t modulation, double& gain,
              double& pitch, double& cutoff);
void MakeVibratoState(const TDLSVibratoParams& block, TVibratoState& state);
void ApplyVibrato(const TVibratoState& state, int32_t t, int32_t pressure, int32_t modulation, double& pitch);

TFilterSetting MakeDefaultFilter(const TDLSFilterParams& block, int32_t key, int32_t velocity);
TFilterSetting MakeVoiceFilter(const TDLSFilterParams& block, int32_t key, int32_t velocity, double cutoffMod,
                               double resonanceMod);

// ---- built-in blocks ----

// Volume envelope B: a short delay and attack (metronome and audition).
const TDLSEG1Params& DefaultVolumeEnvelopeB();

// ---- engine settings ----

// Lanes of voice channels a channel's render runs side by side at most.
inline constexpr int kSamplerLanes = 16;

struct TSamplerSettings {
  int32_t SampleRate = 0;
  int32_t BlockSize = 0;
  mutable std::vector<float> ScratchLeft, ScratchRight;  // BlockSize frames each, voices render here
  // Channels whose voices' decimators and filters run side by side: each lane's
  // decimator inputs and outputs, the lanes side by side, and the flush marks.
  mutable std::vector<float> LaneScratch;
  mutable std::vector<uint16_t> LaneFlush;
  long double TimePerSample = 0;                 // 100-ns units
  float RatePitch = 0;                           // note number of the sample rate
  double MaxCutoffNote = 0;
  double KeyGroupCutSlope = 0;  // dB per frame: -96 dB in 18 ms
  int32_t FadeLength = 0;       // end-of-stream fade: 12 ms
  double FadeSlope = 0;
  int64_t FilterHigh = 0, FilterLow = 0;  // 20 kHz and 200 Hz in pitch units
  TVolumeEnvelopeState DefaultVolumeA, DefaultVolumeB;
  TModEnvelopeState DefaultModEnvelope;
  TLfoState DefaultLfo;
  TVibratoState DefaultVibrato;
  TFilterSetting DefaultFilter;
};

// Read by every voice; written only by InitSampler.
const TSamplerSettings& SamplerSettings();
// Before any instrument plays (sample rate 1 and above, block size 1 and above).
void InitSampler(int32_t sampleRate, int32_t blockSize);

}  // namespace quor
