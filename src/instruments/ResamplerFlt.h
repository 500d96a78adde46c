// Reads a MipMapFlt at any pitch: picks the level from the pitch, interpolates at
// twice the output rate and decimates for pitches at or above the sample's own,
// interpolates directly below it, and crossfades over 64 frames when the level or
// the path changes. Runs on the audio thread: no allocation after construction.
#pragma once
#include <cstdint>

#include "instruments/Downsampler2Flt.h"
#include "instruments/InterpolatePack.h"
#include "instruments/MipMapFilter.h"

namespace quor {

class TResamplerFlt {
 public:
  static constexpr int BlockLength = 128;
  static constexpr int FadeFrames = 64;

  TResamplerFlt();
  virtual ~TResamplerFlt();

  // Pitch in octaves x 65536; positions and steps in level-0 frames x 2^32.
  void SetSample(MipMapFlt* sample, int32_t pitch);
  void SetPitch(int32_t pitch);
  int32_t Pitch() const { return FPitch; }
  void SetPlayPos(int64_t pos);
  int64_t PlayPos() const;
  void PosAndStep(int64_t& pos, int64_t& step) const;
  // Renders n frames; right is written only for a two-channel sample.
  void InterpolateBlock(float* left, float* right, int n);

  // Deferred decimation, for callers that run many voices' decimators side by
  // side: with a tape set, InterpolateBlock writes each channel's decimator
  // inputs in place of running its decimator. Frame i's pair goes to
  // Work[c][2i] (the even input) and Work[c][2i + 1] (the odd one, 0 where the
  // voice plays at the output rate), Flush[i] gets Bit[c] where the decimator
  // would flush chain A's state before frame i, and Frames counts the frames
  // written. The caller then runs Decimator(c) over them.
  struct TTape {
    float* Work[2] = {};
    uint16_t* Flush = nullptr;
    uint16_t Bit[2] = {};
    int32_t Frames = 0;
  };
  void SetTape(TTape* tape) { FTape = tape; }
  Downsampler2Flt& Decimator(int channel) { return FDown[channel]; }

  // Every resampler takes the 12-tap path at twice the rate at every pitch,
  // below the sample's own too (for benchmarks that measure that path alone).
  static void SetOversampleAllPitches(bool on);

  // Selects the vector or the scalar loops (for comparisons and benchmarks).
  void SetDspCode(DspCode code) { FCode = code; }
  DspCode Code() const { return FCode; }
  bool Fading() const { return FFade; }
  const InterpState& StateA() const { return FA; }

 protected:
  int32_t LevelForPitch(int32_t pitch) const;
  int64_t ComputeStep(int32_t level, bool oversampling) const;
  void UpdateLevel(InterpState& s);
  void BeginFade();
  void FadeBlock(float* dest, int m);
  void RenderChannel(float* dest, int n);
  void RenderStereo(float* left, float* right, int n);
  int CurrentChannel() const { return FDownCur == &FDown[1] ? 1 : 0; }
  float* TapeAt(int channel) const { return FTape->Work[channel] + 2 * FTape->Frames; }
  // Marks the flush a PhaseBlock of m frames from here would end with.
  void TapeFlush(int channel, int m);

  MipMapFlt* FSample = nullptr;
  int FChannels = 1;
  int32_t FPitch = 0;
  InterpState FA, FB;  // current state, state being faded out
  bool FFade = false;
  bool FPending = false;
  int FFaded = 0;

 private:
  alignas(16) float FWork[2 * BlockLength];
  alignas(16) float FWorkRight[2 * BlockLength];  // the second channel's, for stereo
  Downsampler2Flt FDown[2];
  Downsampler2Flt* FDownCur = &FDown[0];
  DspCode FCode = DspCode::Vector;
  TTape* FTape = nullptr;
};

}  // namespace quor
