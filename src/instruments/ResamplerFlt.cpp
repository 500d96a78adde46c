/*
 * Renders a pitched sample into output blocks by stepping a fixed-point position through one level
 * of its mipmap. FA is the state being heard, and FB exists to finish the old sound while a fade
 * runs. SetSample has to come first; SetPitch then only retunes the steps and notes that the level
 * or path should change, and the next InterpolateBlock outside a fade acts on it. Output goes
 * through the channel's decimator, or onto a tape when one is set.
 */
#include "instruments/ResamplerFlt.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/Rounding.h"

namespace quor {

namespace {
// Relaxed order is enough because no other data is published through this flag; a voice sees a
// change when it next evaluates its pitch.
std::atomic<bool> g_oversampleAll{false};

bool Oversampled(int32_t pitch) { return pitch >= 0 || g_oversampleAll.load(std::memory_order_relaxed); }
}  // namespace

void TResamplerFlt::SetOversampleAllPitches(bool on) { g_oversampleAll.store(on, std::memory_order_relaxed); }

TResamplerFlt::TResamplerFlt() {
  FA.Step = FB.Step = int64_t{0x80000000};
  FA.Oversampling = FB.Oversampling = true;
  for (Downsampler2Flt& d : FDown) {
    d.SetCoefs(ResamplerHalfBandCoefs);
    d.ClearBuffers();
  }
  std::memset(FWork, 0, sizeof(FWork));
  std::memset(FWorkRight, 0, sizeof(FWorkRight));
}

TResamplerFlt::~TResamplerFlt() = default;

// Whole octaves above the sample's pitch, limited to the levels the sample has:
// bends, envelopes and vibrato can ask for more than were built.
int32_t TResamplerFlt::LevelForPitch(int32_t pitch) const {
  if (pitch < 0) return 0;
  int32_t last = FSample ? std::max(FSample->LevelCount() - 1, 0) : 0;
  return std::min(pitch >> 16, last);
}

// The step is per interpolated value, in frames of the given level, so each level and the doubled
// rate halve it. One octave up (65536) on level 1 with oversampling gives 2 * 2^30 = 2^31, half a
// frame.
int64_t TResamplerFlt::ComputeStep(int32_t level, bool oversampling) const {
  long double unit = static_cast<long double>(uint64_t{1} << 32 >> (level + (oversampling ? 1 : 0)));
  return RoundEven64(Pow2(FPitch / 65536.0L) * unit);
}

void TResamplerFlt::UpdateLevel(InterpState& s) {
  s.Level = LevelForPitch(FPitch);
  s.Oversampling = Oversampled(FPitch);
  s.LevelLength = FSample->LevelLength(s.Level);
  s.Data = FSample->LevelData(s.Level);
  s.Step = ComputeStep(s.Level, s.Oversampling);
}

// The sample must not be null and is kept as a plain pointer, so it has to outlive its use here.
// Clearing the decimators keeps the previous sample's tail out of the new one.
void TResamplerFlt::SetSample(MipMapFlt* sample, int32_t pitch) {
  FSample = sample;
  FPitch = pitch;
  FChannels = sample->Right ? 2 : 1;
  FA.Position = 0;
  UpdateLevel(FA);
  FDown[0].ClearBuffers();
  if (FChannels == 2) FDown[1].ClearBuffers();
  FDownCur = &FDown[0];
  FFade = false;
  FPending = false;
  FFaded = 0;
}

// The level stays as it is here and only the steps follow the new pitch, so the sound remains in
// tune until the fade starts. A pitch that returns before then clears FPending again.
void TResamplerFlt::SetPitch(int32_t pitch) {
  FPitch = pitch;
  FPending = LevelForPitch(pitch) != FA.Level || Oversampled(pitch) != FA.Oversampling;
  FA.Step = ComputeStep(FA.Level, FA.Oversampling);
  if (FFade) FB.Step = ComputeStep(FB.Level, FB.Oversampling);
}

// Shifts of positions are done unsigned: the frame index may be negative.
static int64_t ShiftLeft(int64_t v, int bits) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) << bits);
}

// Positions count frames of the state's own level, so the level-0 position is scaled down; at
// level 2 the lowest two bits are lost.
void TResamplerFlt::SetPlayPos(int64_t pos) {
  FA.Position = pos >> FA.Level;
  if (FFade) FB.Position = pos >> FB.Level;
}

int64_t TResamplerFlt::PlayPos() const { return ShiftLeft(FA.Position, FA.Level); }

void TResamplerFlt::PosAndStep(int64_t& pos, int64_t& step) const {
  pos = PlayPos();
  // Undoes the scaling of ComputeStep to give level-0 frames per output frame: 2^31 on level 1
  // with oversampling becomes 2^33, two frames.
  step = ShiftLeft(FA.Step, FA.Level + (FA.Oversampling ? 1 : 0));
}

void TResamplerFlt::BeginFade() {
  FB = FA;
  UpdateLevel(FA);
  // UpdateLevel leaves Position alone, so it is rescaled here to the same place in the sample:
  // frame 100 on level 0 becomes frame 50 on level 1.
  int shift = FB.Level - FA.Level;
  FA.Position = shift >= 0 ? ShiftLeft(FB.Position, shift) : FB.Position >> -shift;
  FPending = false;
  FFade = true;
  FFaded = 0;
}

// Both states add into the work buffer at twice the rate: an oversampled state
// fills every value with halved gains, the other every even value (as its
// PhaseBlock would see it); the decimator then gives m frames.
void TResamplerFlt::FadeBlock(float* dest, int m) {
  const InterpPack& pack = TheInterpPack();
  float* work = FTape ? TapeAt(CurrentChannel()) : FWork;
  std::fill_n(work, 2 * m, 0.0f);
  float gIn = static_cast<float>(FFaded) / FadeFrames;
  const float perFrame = 1.0f / FadeFrames;
  auto add = [&](InterpState& s, float gain, float step) {
    // Two values per frame halve the ramp's step as well as its gain, hence a quarter: at FFaded
    // 32 the gain starts at 0.25 and moves by 1/256 a value.
    if (s.Oversampling)
      pack.InterpRampOvr(work, 2 * m, s, gain * 0.5f, step * 0.25f, 1, FCode);
    else
      pack.InterpRampNorm(work, m, s, gain, step, 2, FCode);
  };
  add(FA, gIn, perFrame);
  add(FB, 1.0f - gIn, -perFrame);
  if (!FTape) FDownCur->DownsampleBlock(dest, FWork, m, FCode);
  FFaded += m;
  if (FFaded >= FadeFrames) FFade = false;
}

// The mark belongs to the frame after the piece, so Flush needs one entry more than the frames
// written, and this must run before Frames advances. Bits are only ever added here.
void TResamplerFlt::TapeFlush(int channel, int m) { FTape->Flush[FTape->Frames + m] |= FTape->Bit[channel]; }

void TResamplerFlt::RenderChannel(float* dest, int n) {
  const InterpPack& pack = TheInterpPack();
  while (n > 0) {
    int piece;
    if (FFade) {
      // The piece must fit the work buffer and stop where the fade does, or the gains would pass 0
      // and 1. With 300 frames and a new fade to an oversampled state, the pieces are 64, 128 and
      // 108.
      piece = std::min({BlockLength, n, FadeFrames - FFaded});
      FadeBlock(dest, piece);
    } else if (FA.Oversampling) {
      piece = std::min(BlockLength, n);
      if (FTape) {
        pack.InterpolateBlockOvr(TapeAt(CurrentChannel()), 2 * piece, FA, FCode);
      } else {
        pack.InterpolateBlockOvr(FWork, 2 * piece, FA, FCode);
        FDownCur->DownsampleBlock(dest, FWork, piece, FCode);
      }
    } else {
      piece = n;
      if (FTape) {
        pack.InterpolatePairsNorm(TapeAt(CurrentChannel()), nullptr, nullptr, piece, FA, FCode);
        TapeFlush(CurrentChannel(), piece);
      } else {
        pack.InterpolateBlockNorm(dest, piece, FA, FCode);
        FDownCur->PhaseBlock(dest, dest, piece, FCode);
      }
    }
    if (FTape) FTape->Frames += piece;
    dest += piece;
    n -= piece;
  }
}

// Both channels piece by piece. Each gets what RenderChannel would give it alone
// (the second from copies of the states, with its own decimator), but outside
// fades they share one pass of the interpolator, which then blends each phase's
// coefficients once for both.
void TResamplerFlt::RenderStereo(float* left, float* right, int n) {
  const InterpPack& pack = TheInterpPack();
  MipMapFlt* r = FSample->Right.get();
  while (n > 0) {
    int piece;
    if (FFade) {
      piece = std::min({BlockLength, n, FadeFrames - FFaded});
      // The right channel's pass advances both states and the fade count, so they are put back for
      // the left pass to start from the same point; the left pass's results are the ones kept.
      InterpState a = FA, b = FB;
      int faded = FFaded;
      FA.Data = r->LevelData(FA.Level);
      FB.Data = r->LevelData(FB.Level);
      FDownCur = &FDown[1];
      FadeBlock(right, piece);
      FA = a;
      FB = b;
      FFaded = faded;
      FFade = true;
      FDownCur = &FDown[0];
      FadeBlock(left, piece);
    } else if (FA.Oversampling) {
      piece = std::min(BlockLength, n);
      if (FTape) {
        pack.InterpolateStereoOvr(TapeAt(0), TapeAt(1), r->LevelData(FA.Level), 2 * piece, FA, FCode);
      } else {
        pack.InterpolateStereoOvr(FWork, FWorkRight, r->LevelData(FA.Level), 2 * piece, FA, FCode);
        FDown[1].DownsampleBlock(right, FWorkRight, piece, FCode);
        FDown[0].DownsampleBlock(left, FWork, piece, FCode);
      }
    } else {
      piece = n;
      if (FTape) {
        pack.InterpolatePairsNorm(TapeAt(0), TapeAt(1), r->LevelData(FA.Level), piece, FA, FCode);
        TapeFlush(1, piece);
        TapeFlush(0, piece);
      } else {
        pack.InterpolateStereoNorm(left, right, r->LevelData(FA.Level), piece, FA, FCode);
        FDown[1].PhaseBlock(right, right, piece, FCode);
        FDown[0].PhaseBlock(left, left, piece, FCode);
      }
    }
    // Advanced once for both channels, after both have written at the same tape offset.
    if (FTape) FTape->Frames += piece;
    left += piece;
    right += piece;
    n -= piece;
  }
}

void TResamplerFlt::InterpolateBlock(float* left, float* right, int n) {
  if (!FSample || n <= 0) return;
  // Checked once per call: a change requested during a fade waits for the first call after that
  // fade has ended.
  if (FPending && !FFade) BeginFade();
  if (FChannels == 2 && right)
    RenderStereo(left, right, n);
  else
    RenderChannel(left, n);
}

}  // namespace quor
