/*
 * Plays sampled notes for a synthesizer channel: short MIDI messages start and stop notes, and
 * rendering adds the notes' sound into the caller's stereo buffers. A channel draws notes and
 * voices from shared pools, and a voice plays one region's sample, from memory or in streamed
 * blocks. For a block, a voice first gets its pitch, cutoff and gain, then is resampled, filtered
 * and mixed with a gain ramp; notes left with no sounding voice go back to the pools. Voices that
 * qualify run their decimators and filters eight lanes at a time, split into prepare, run and
 * finish. The pools must exist before a note can start.
 */
#include "instruments/SamplePlayer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/Utilities.h"
#include "instruments/DspAvx2.h"
#include "instruments/SharedRegionValues.h"
#include "platform/Rounding.h"

namespace quor {

namespace {

constexpr long double kFrameUnit = 4294967296.0L;  // positions are frames x 2^32
constexpr float kSilentGain = 1.7783e-5f;          // -95 dB
// Cutoffs are clamped to this value, and a voice whose filter stands at it skips filtering
// altogether.
constexpr double kFilterBypass = 135;

// The arrays own the objects; the free lists are threaded through their NextFree fields, so taking
// or giving back a note or voice allocates nothing.
struct TPools {
  std::unique_ptr<TPlayingNote[]> Notes;
  std::unique_ptr<TLayerVoice[]> Voices;
  TPlayingNote* FreeNotes = nullptr;
  TLayerVoice* FreeVoices = nullptr;
  int32_t NoteCount = 0, VoiceCount = 0;
};
TPools g_pools;
std::atomic<bool> g_sideBySide{true};
// Must be on before a second thread takes from the pools or gives back to them: a guard built
// while it is off holds no lock.
std::atomic<bool> g_poolsShared{false};
std::atomic<int64_t> g_missedNotes{0};
std::atomic_flag g_poolLock = ATOMIC_FLAG_INIT;
// Null means the thread renders in the buffers of the sampler settings; threads that render at the
// same time need a scratch of their own.
thread_local TRenderScratch* t_scratch = nullptr;

// Holds the pools' lock while they are shared between threads.
class TPoolGuard {
 public:
  // The flag is read once and kept in on_, so the destructor unlocks exactly when the constructor
  // locked, even if g_poolsShared changes in between.
  TPoolGuard() : on_(g_poolsShared.load(std::memory_order_relaxed)) {
    if (on_)
      while (g_poolLock.test_and_set(std::memory_order_acquire)) g_poolLock.wait(true, std::memory_order_relaxed);
  }
  ~TPoolGuard() {
    if (!on_) return;
    g_poolLock.clear(std::memory_order_release);
    g_poolLock.notify_one();
  }
  TPoolGuard(const TPoolGuard&) = delete;
  TPoolGuard& operator=(const TPoolGuard&) = delete;

 private:
  bool on_;
};

float* ScratchLeft(const TSamplerSettings& e) { return t_scratch ? t_scratch->Left.data() : e.ScratchLeft.data(); }
float* ScratchRight(const TSamplerSettings& e) { return t_scratch ? t_scratch->Right.data() : e.ScratchRight.data(); }
float* LaneScratch(const TSamplerSettings& e) { return t_scratch ? t_scratch->Lanes.data() : e.LaneScratch.data(); }
uint16_t* LaneFlush(const TSamplerSettings& e) { return t_scratch ? t_scratch->Flush.data() : e.LaneFlush.data(); }

// Frames until the position reaches frame `end`, plus bias (0 or 0.5), rounded
// to nearest, halves to even; at most the int32 range. In integers where the
// distance fits 64 bits (nearly always): the quotient and its remainder give
// the rounding exactly, without the x87 rounding the general case needs.
int64_t FramesUntil(int64_t end, int64_t pos, int64_t step, double bias) {
  // A position that does not move forward never reaches the end, so the answer is larger than a
  // block can be.
  if (step <= 0) return INT32_MAX;
  int64_t num;
  // Within this range end x 2^32 fits 64 bits. The shift is done unsigned because end may be
  // negative, and a subtraction that overflows falls through to the long double path.
  if (end > -(int64_t{1} << 31) && end < (int64_t{1} << 31) &&
      !__builtin_sub_overflow(static_cast<int64_t>(static_cast<uint64_t>(end) << 32), pos, &num)) {
    int64_t q = num / step, r = num % step;
    // C++ division truncates toward zero; this turns it into a floor with a remainder of zero or
    // more. For num -3 and step 2, q -1 and r -1 become q -2 and r 1, which is still -1.5.
    if (r < 0) {
      r += step;
      --q;
    }
    // The value is q + r / step + bias.
    if (bias == 0.5) {
      // With the half added, a remainder rounds up, and an exact quotient is a tie that goes to
      // the even neighbour. From 0 to frame 10 at 3 frames a step, q is 3 with a remainder, so the
      // result is 4: frames 0, 3, 6 and 9 lie before the end. With bias 0 the same distance gives
      // 3.
      if (r != 0 || (q & 1) != 0) ++q;
    } else if (2 * r > step || (2 * r == step && (q & 1) != 0)) {
      ++q;
    }
    return std::clamp<int64_t>(q, INT32_MIN, INT32_MAX);
  }
  long double v = (static_cast<long double>(end) * kFrameUnit - static_cast<long double>(pos)) / step + bias;
  // Clamped before rounding, so the conversion to an integer cannot overflow.
  v = std::clamp<long double>(v, -2147483648.0L, 2147483647.0L);
  return static_cast<int64_t>(RoundEvenL(v));
}

// A voice's frames from..to added into the channel's buffers at a gain that
// moves in a straight line from ga by dg a frame (dg 0: a constant gain), each
// frame's gain from its index. Written once, compiled twice: the AVX2 copy
// gives the same values (no fused multiply-add), eight frames at a time.
#define QUOR_MIX_BODY                                               \
  for (int f = from; f < to; ++f) {                                 \
    const float g = ga + dg * static_cast<float>(f - from);         \
    left[f] += sl[f] * g * lw;                                      \
    right[f] += sr[f] * g * rw;                                     \
  }
void MixRamp(float* left, float* right, const float* sl, const float* sr, int from, int to, float ga, float dg,
             float lw, float rw) {
  QUOR_MIX_BODY
}
__attribute__((target("avx2"))) void MixRampAvx2(float* left, float* right, const float* sl, const float* sr,
                                                 int from, int to, float ga, float dg, float lw, float rw) {
  QUOR_MIX_BODY
}
#undef QUOR_MIX_BODY
void MixConstant(float* left, float* right, const float* sl, const float* sr, int n, float gl, float gr) {
  for (int f = 0; f < n; ++f) {
    left[f] += sl[f] * gl;
    right[f] += sr[f] * gr;
  }
}
__attribute__((target("avx2"))) void MixConstantAvx2(float* left, float* right, const float* sl, const float* sr,
                                                     int n, float gl, float gr) {
  for (int f = 0; f < n; ++f) {
    left[f] += sl[f] * gl;
    right[f] += sr[f] * gr;
  }
}

// A null right buffer stands for a mono voice and is skipped; a count of zero or less does
// nothing.
void ZeroFrames(float* left, float* right, int n) {
  if (n <= 0) return;
  std::memset(left, 0, sizeof(float) * static_cast<size_t>(n));
  if (right) std::memset(right, 0, sizeof(float) * static_cast<size_t>(n));
}

}  // namespace

// ---- voices ----

int32_t TLayerVoice::ResamplerPitchFor(double pitch) const {
  // An octave is 65536 units: 12 semitones above PitchBase gives 65536, and 7 give 38229.33,
  // rounded to 38229.
  double p = (pitch - PitchBase) * 65536.0 / 12.0;
  // Each level of the sample plays one octave up; past the last one the
  // interpolator would step beyond its data, so a bend or scale that asks
  // for more holds at the top.
  const double top = (Sample ? std::max(Sample->LevelCount(), 1) : 1) * 65536.0 - 1;
  // A sample with three levels tops out at 196607, one unit short of three octaves; without a
  // sample one level is assumed.
  return RoundEven32(std::clamp(p, -2147483647.0, top));
}

// Sample and PitchBase have to be set before the SetSample call, because ResamplerPitchFor reads
// both to work out its argument.
void TLayerVoice::Start(TSoundSample* sample, double notePitch, double pitchBase) {
  Sample = sample;
  PitchBase = pitchBase;
  SetSample(sample, ResamplerPitchFor(notePitch));
}

// Puts other data under a running interpolator without touching its position, which the caller has
// to adjust itself. While FFade is set a second level is being read too, so its pointer and length
// must move along with the first.
void TLayerVoice::PlayBuffer(MipMapFlt* buffer) {
  FSample = buffer;
  FChannels = buffer->Right ? 2 : 1;
  FA.Data = buffer->LevelData(FA.Level);
  FA.LevelLength = buffer->LevelLength(FA.Level);
  if (FFade) {
    FB.Data = buffer->LevelData(FB.Level);
    FB.LevelLength = buffer->LevelLength(FB.Level);
  }
}

// Renders up to the loop's or the sample's end, then either wraps back by the loop's length as
// often as the block needs, or fills the rest with silence and finishes the voice.
void TLayerVoice::RenderMemory(float* left, float* right, int n) {
  const bool stereo = FSample->Right != nullptr;
  float* r = stereo ? right : nullptr;
  int64_t pos, step;
  PosAndStep(pos, step);
  // An index outside 0 to LoopCount - 1 means no loop: -1 for a voice without loops, LoopCount for
  // one that left its loops on release.
  const bool looping = LoopIndex >= 0 && LoopIndex < LoopCount;
  const TVoiceLoop& loop = Loops[looping ? LoopIndex : 0];
  const int64_t end = looping ? loop.End : FSample->SampleLength();
  // The half rounds the count up, so the last frame before the end is still played.
  int64_t m = FramesUntil(end, pos, step, 0.5);
  // The end lies beyond this block, so a single run covers it.
  if (m >= n) {
    InterpolateBlock(left, r, n);
    return;
  }
  if (m > 0) {
    InterpolateBlock(left, r, static_cast<int>(m));
    left += m;
    if (r) r += m;
    n -= static_cast<int>(m);
  }
  // The sample ended inside the block: the frames before its end stay audible, the rest is
  // silence.
  if (!looping) {
    ZeroFrames(left, r, n);
    State = kVoiceFinished;
    return;
  }
  const int64_t back = static_cast<int64_t>(static_cast<uint64_t>(loop.Length) << 32);
  SetPlayPos(PlayPos() - back);
  // A loop shorter than the block wraps several times. With a length of 100, a step of one frame
  // and 250 frames left from the loop's start, it renders 100, 100 and then 50 after the break. A
  // k of zero or less renders nothing and steps back again.
  for (;;) {
    PosAndStep(pos, step);
    int64_t k = FramesUntil(end, pos, step, 0);
    if (k >= n) break;
    if (k > 0) {
      InterpolateBlock(left, r, static_cast<int>(k));
      left += k;
      if (r) r += k;
      n -= static_cast<int>(k);
    }
    SetPlayPos(PlayPos() - back);
  }
  InterpolateBlock(left, r, n);
}

// Plays the sample's head from memory, then alternates between the voice's two buffers: while one
// plays, the next block is requested into the other. BlockStart is the sample frame that position
// 0 of the playing data stands for. When the data runs out inside the block, the voice moves to
// the next block, to the chained sample or to its end, and renders the remaining frames there.
void TLayerVoice::RenderStreamed(float* left, float* right, int n) {
  const TSamplerSettings& e = SamplerSettings();
  auto* sample = static_cast<TStreamingSample*>(Sample);
  const bool stereo = FSample->Right != nullptr;
  float* r = stereo ? right : nullptr;
  const int64_t frames = sample->Frames;
  int64_t pos, step;
  PosAndStep(pos, step);

  // Fade out the last 12 ms, so a sample that stops short does not click.
  if (ChainCount == 0 && !VolEnv.Released && FramesUntil(frames - BlockStart, pos, step, 0) < e.FadeLength) {
    VolumeEnvelopeRelease(VolEnv, Note->Time);
    // Set after the release call, so that this slope is the one that holds for the fade.
    VolEnv.ReleaseSlope = e.FadeSlope;
    VolEnvActive = true;
  }

  // Kept because PlayBuffer replaces FSample, while the overlap copy and the chained case still
  // need the data that was playing.
  MipMapFlt* current = FSample;
  int64_t v = FramesUntil(current->SampleLength(), pos, step, 0.5);
  if (v >= n) {
    // The audio thread does not wait for the disk: a block that is not ready is replaced by
    // silence and a trace event.
    if (StreamBlockReady(*current)) {
      InterpolateBlock(left, r, n);
    } else {
      ZeroFrames(left, r, n);
      PostAudioTrace(TAudioTrace::AudioGlitch1);
    }
    return;
  }
  if (v > 0) {
    if (StreamBlockReady(*current)) {
      InterpolateBlock(left, r, static_cast<int>(v));
    } else {
      ZeroFrames(left, r, static_cast<int>(v));
      PostAudioTrace(TAudioTrace::AudioGlitch2);
    }
    left += v;
    if (r) r += v;
    n -= static_cast<int>(v);
  }

  // Renders what is left of the block after a switch. It captures left, r and n by reference, so
  // it sees them already moved past the first part.
  auto renderRest = [&](MipMapFlt* buffer) {
    if (n <= 0) return;
    if (StreamBlockReady(*buffer)) {
      InterpolateBlock(left, r, n);
    } else {
      ZeroFrames(left, r, n);
      PostAudioTrace(TAudioTrace::AudioGlitch3);
    }
  };

  if (BlockStart + kStreamBlock < frames) {
    // Positions count from the start of the buffer, so moving on one block takes kStreamBlock off.
    // The clamp keeps a switch that came a fraction early from starting below zero.
    int64_t p = PlayPos() - (int64_t{kStreamBlock} << 32);
    SetPlayPos(std::max<int64_t>(p, 0));
    // From the head (-1) or buffer 1 the voice goes to buffer 0, from buffer 0 to buffer 1.
    const int32_t next = BufferIndex == -1 || BufferIndex == 1 ? 0 : 1;
    TStreamBuffer* nb = Buffers[next];
    // The overlap the interpolator reads around the switch.
    constexpr int32_t kCopy = 2 * kStreamOverlap;
    // Fills positions -kStreamOverlap to kStreamOverlap of the new buffer from the tail of the old
    // one. It has to happen before the new buffer is rendered, since the interpolator reads
    // neighbours on both sides of its position.
    std::memcpy(nb->LevelData(0) - kStreamOverlap, current->LevelData(0) + kStreamHead - kCopy,
                sizeof(float) * kCopy);
    if (current->Right && nb->Right)
      std::memcpy(nb->RightData() - kStreamOverlap, current->RightData() + kStreamHead - kCopy,
                  sizeof(float) * kCopy);
    PlayBuffer(nb);
    BufferIndex = next;
    BlockStart += kStreamBlock;
    renderRest(nb);

    // The buffer that is not playing now can take the block after this one, which leaves a full
    // block's playing time to load it.
    TStreamBuffer* other = Buffers[1 - next];
    TFileStreamingThread& thread = StreamingThread();
    // The block to request would run past the sample's end, so it also takes the start of the
    // chained sample. With blocks of 1000 frames, BlockStart 3000 and 4600 frames in all, 3000 +
    // 2000 - 4600 gives ChainedPos 400: the chained sample's first 400 frames are spoken for.
    // Later blocks come from the chained sample alone.
    if (ChainCount > 0 && BlockStart + 2 * kStreamBlock - frames > 0) {
      if (ChainedPos < 0) {
        thread.RequestBlockChained(sample, Chain[0].Sample, BlockStart + kStreamHead, other, false);
        ChainedPos = BlockStart + 2 * kStreamBlock - frames;
      } else {
        thread.RequestBlock(Chain[0].Sample, ChainedPos + kStreamOverlap, other, false);
        ChainedPos += kStreamBlock;
      }
      return;
    }
    if (BlockStart + kStreamBlock < frames) thread.RequestBlock(sample, BlockStart + kStreamHead, other, false);
    return;
  }
  if (ChainCount > 0) {
    // The playing buffer already holds the chained sample behind the old one's end, so it goes on
    // without a switch of buffers.
    Note->RegionId = Chain[0].RegionId;
    // The voice now holds the chained sample: the play count moves with it.
    Chain[0].Sample->PlayCount.fetch_add(1);
    Sample->PlayCount.fetch_sub(1);
    Sample = Chain[0].Sample;
    // The queue moves up one place, so that Chain[0] is again the next sample.
    for (int32_t i = 1; i < ChainCount; ++i) Chain[static_cast<size_t>(i - 1)] = Chain[static_cast<size_t>(i)];
    Chain[static_cast<size_t>(--ChainCount)] = {};
    // Continues the example at ChainedPos: one more request has made it 1400, so BlockStart
    // becomes 1400 - 2000 = -600. The chained sample's frame 0 therefore lies at position 600 of
    // the playing buffer, right where the old sample ended.
    BlockStart = ChainedPos - 2 * kStreamBlock;
    ChainedPos = -1;
    // The buffer now plays through to a whole block instead of stopping at the old sample's end.
    current->SetFilled(kStreamBlock);
    renderRest(current);
    return;
  }
  ZeroFrames(left, r, n);
  State = kVoiceFinished;
}

// ---- notes ----

// A voice's last gain before its first block: from its volume envelope.
constexpr float kGainFromEnvelope = -2.0f;

TPlayingNote::TPlayingNote() = default;

// Moves each voice into its release phase at the note's current time. A second call does nothing,
// so a release already under way is not started again.
void TPlayingNote::Release() {
  if (Released) return;
  for (int32_t i = 0; i < VoiceCount; ++i) {
    TLayerVoice* v = Voices[static_cast<size_t>(i)];
    VolumeEnvelopeRelease(v->VolEnv, Time);
    v->VolEnvActive = true;
    ModEnvelopeRelease(v->ModEnv, Time);
    v->ModEnvActive = true;
    v->State = kVoiceReleased;
    // With two loops, index 2 leaves looping and plays on to the sample's end, while index 1 stays
    // in the last loop as the envelope falls. Without loops both forms mean no loop.
    v->LoopIndex = v->LeaveLoopOnRelease ? v->LoopCount : v->LoopCount - 1;
  }
  Released = true;
}

// Works out a voice's controls for time b, the end of the block, and sets its pitch at once, so it
// must run before the voice is resampled. The gain it returns leaves out the volume envelope,
// which MixVoice applies.
void TPlayingNote::VoiceControls(TLayerVoice* v, int32_t b, double& gain, double& cutoff) const {
  const TPlayingInstrument& ch = *Owner;
  gain = ch.ChannelGain * VelocityGain * v->RegionGain;
  double pitch = Pitch;
  cutoff = v->FilterCutoff;
  if (v->ModEnvActive) ModEnvelopeLevel(v->ModEnv, b, pitch, cutoff);
  ApplyLfo(v->Lfo, b, ch.ChannelPressure, ch.Modulation, gain, pitch, cutoff);
  ApplyVibrato(v->Vibrato, b, ch.ChannelPressure, ch.Modulation, pitch);
  const int32_t rp = v->ResamplerPitchFor(pitch);
  if (rp != v->Pitch()) v->SetPitch(rp);
}

// Adds a voice into the channel's buffers, with the gain moving from where the last block ended to
// its value at this block's end. Time must still be the block's start, so callers advance it after
// mixing. It also decides whether the voice has died away.
void TPlayingNote::MixVoice(TLayerVoice* v, double gain, const float* sl, const float* sr, float* left, float* right,
                            int n, bool avx2) {
  const TPlayingInstrument& ch = *Owner;
  const int32_t b = Time + n;
  // The voice's and the channel's pan are averaged, 0 being left and 1 right, and the two sides
  // add up to 1. A centred voice (0.5) on a channel at 1 gets 0.75 right and 0.25 left.
  const float rw = static_cast<float>((v->Pan + ch.ChannelPan) / 2);
  const float lw = 1.0f - rw;
  // Without an active envelope the velocity already counts once, in gain.
  const double unshaped = gain;
  if (v->VolEnvActive) gain *= VolumeEnvelopeLevel(v->VolEnv, b);
  const float g1 = static_cast<float>(gain);
  // A mono voice feeds its one channel to both sides.
  const float* srcR = v->TwoChannels() ? sr : sl;
  // A note's first block starts at the envelope's level at the note's
  // start: silent before a delay or an attack, full where there is none.
  if (v->LastGain == kGainFromEnvelope)
    v->LastGain = static_cast<float>(unshaped * VolumeEnvelopeLevel(v->VolEnv, Time));
  // Must follow the test for kGainFromEnvelope, which is a negative mark too.
  if (v->LastGain < 0) v->LastGain = g1;  // no envelope: the first block at its own gain
  // The ends of the delay and of the attack, where they fall inside the
  // block, bend the block's ramp: an attack shorter than a block keeps
  // its own length instead of the block's.
  int bends[2];
  int bendCount = 0;
  if (v->VolEnvActive && !v->VolEnv.Released)
    for (const int32_t t : {v->VolEnv.DelayEnd, v->VolEnv.AttackEnd})
      if (t > Time && t < b && (bendCount == 0 || t - Time > bends[0])) bends[bendCount++] = t - Time;
  if (g1 != v->LastGain || bendCount > 0) {
    // Each frame's gain from its index, so the loop has no chain from frame to frame.
    auto ramp = [&](int from, int to, float ga, float gb) {
      const float dg = (gb - ga) / static_cast<float>(to - from);
      (avx2 ? MixRampAvx2 : MixRamp)(left, right, sl, srcR, from, to, ga, dg, lw, rw);
    };
    int from = 0;
    float ga = v->LastGain;
    for (int k = 0; k < bendCount; ++k) {
      const float gb = static_cast<float>(unshaped * VolumeEnvelopeLevel(v->VolEnv, Time + bends[k]));
      ramp(from, bends[k], ga, gb);
      from = bends[k];
      ga = gb;
    }
    ramp(from, n, ga, g1);
  } else {
    (avx2 ? MixConstantAvx2 : MixConstant)(left, right, sl, srcR, n, g1 * lw, g1 * rw);
  }
  v->LastGain = g1;

  if (v->State != kVoiceFinished) {
    // Being quiet now is not enough: the envelope must be past its hold and either released or
    // sustaining below the threshold. A voice muted by channel volume, for example, has to stay
    // alive because the volume may come back.
    const bool silent = v->VolEnv.HoldEnd < b && g1 < kSilentGain &&
                        (v->VolEnv.Released || v->VolEnv.SustainGain < kSilentGain);
    if (silent)
      v->State = kVoiceFinished;
    else
      ++SoundingCount;
  }
}

// Renders the note's voices one after another through the scratch buffers. SoundingCount ends as
// the number of voices still alive, and RenderPiece frees the note when it is zero.
void TPlayingNote::Render(float* left, float* right, int n) {
  const TSamplerSettings& e = SamplerSettings();
  float* sl = ScratchLeft(e);
  float* sr = ScratchRight(e);
  const int32_t b = Time + n;
  SoundingCount = 0;
  for (int32_t i = 0; i < VoiceCount; ++i) {
    TLayerVoice* v = Voices[static_cast<size_t>(i)];
    if (v->State == kVoiceFinished) continue;
    double gain, cutoff;
    VoiceControls(v, b, gain, cutoff);

    if (v->Streamed())
      v->RenderStreamed(sl, sr, n);
    else
      v->RenderMemory(sl, sr, n);
    const bool stereo = v->TwoChannels();
    const bool avx2 = ResolveDspCode(v->Code()) == DspCode::Avx2;

    cutoff = std::min(cutoff, kFilterBypass);
    // Coefficients are worked out again just when the cutoff has changed.
    if (static_cast<float>(cutoff) != v->Filter.Cutoff) VoiceFilterSetCutoff(v->Filter, cutoff, v->FilterQ, e.RatePitch);
    if (v->Filter.Cutoff < kFilterBypass) VoiceFilterProcess(v->Filter, sl, stereo ? sr : nullptr, n, v->Code());
    MixVoice(v, gain, sl, sr, left, right, n, avx2);
  }
  // Last, because the envelopes and ramps of all voices are measured from the block's start.
  Time = b;
}

// ---- voices side by side ----

// One lane a voice channel: the voice's decimator inputs (its tape), its
// decimator, its filter and its outputs. The lanes run eight at a time, each
// step of every decimator and filter beside the same step of the others, so
// their chains of dependent multiply-adds overlap instead of waiting in turn.
struct TVoiceLanes {
  int N = 0;
  int Count = 0;
  float* Work[kSamplerLanes]{};  // 2 N values each
  float* Out[kSamplerLanes]{};   // N frames each
  float* Side = nullptr;         // 8 N values: eight lanes side by side
  uint16_t* Flush = nullptr;     // N + 1 marks, a bit a lane
  avx2::AllPassLanes Dec[kSamplerLanes]{};
  // VoiceFilterLanes gets no lane count, so lanes that are unused or unfiltered have to hold null
  // here.
  TVoiceFilter* Filter[kSamplerLanes + 8]{};
  int FilterChannel[kSamplerLanes + 8]{};
  int Frames[kSamplerLanes]{};  // frames the voice rendered; silence after them

  explicit TVoiceLanes(int n) : N(n) {
    const TSamplerSettings& e = SamplerSettings();
    float* p = LaneScratch(e);
    const size_t block = static_cast<size_t>(e.BlockSize);
    // A lane takes three blocks, two for Work and one for Out, and Side starts after the last
    // lane. The scratch thus has to hold 3 x kSamplerLanes + 8 blocks, and N must not exceed
    // BlockSize.
    for (int l = 0; l < kSamplerLanes; ++l, p += 3 * block) {
      Work[l] = p;
      Out[l] = p + 2 * block;
    }
    Side = p;
    Flush = LaneFlush(e);
  }

  // Turns the prepared tapes into finished output in Out, which stays valid until the next batch
  // is prepared. Count returns to zero so the object can take another batch within the same piece.
  void Run() {
    // A voice that ended early wrote just part of its tape, and the rest still holds values from
    // earlier use.
    for (int l = 0; l < Count; ++l)
      if (Frames[l] < N) std::fill(Work[l] + 2 * Frames[l], Work[l] + 2 * N, 0.0f);
    for (int g = 0; g < Count; g += 8) {
      const int lanes = std::min(8, Count - g);
      avx2::DecimateLanes(lanes, N, Work + g, Dec + g, Flush, g, Side);
      bool filtered = false;
      for (int l = 0; l < lanes; ++l) {
        // Cuts what the decimator gives past the voice's end before the filter runs. Frame i of
        // lane l lies at 8 * i + l.
        for (int i = Frames[g + l]; i < N; ++i) Side[8 * i + l] = 0.0f;
        filtered = filtered || Filter[g + l];
      }
      if (filtered) VoiceFilterLanes(Filter + g, FilterChannel + g, Side, N);
      avx2::SplitLanes(lanes, N, Side, Out + g);
    }
    // The marks hold a bit for each lane, so old bits would act on whichever voice gets that lane
    // next.
    std::fill(Flush, Flush + N + 1, uint16_t{0});
    std::fill(std::begin(Filter), std::end(Filter), nullptr);
    Count = 0;
  }
};

void SetVoicesSideBySide(bool on) { g_sideBySide.store(on, std::memory_order_relaxed); }

// Lanes the note needs, or 0 if it has to render on its own: batching is off, it starts inside the
// block, or a playing voice is streamed or not on AVX2 code. A stereo and a mono voice need 3. A
// note whose voices have all finished gives 0 as well and is freed after its own Render.
int TPlayingNote::BatchLanes(int n) const {
  if ((StartOffset > 0 && StartOffset < n) || !g_sideBySide.load(std::memory_order_relaxed)) return 0;
  int lanes = 0;
  for (int32_t i = 0; i < VoiceCount; ++i) {
    const TLayerVoice* v = Voices[static_cast<size_t>(i)];
    if (v->State == kVoiceFinished) continue;
    if (v->Streamed() || ResolveDspCode(v->Code()) != DspCode::Avx2) return 0;
    lanes += v->TwoChannels() ? 2 : 1;
  }
  return lanes;
}

// First half of a batched render: sets the controls and resamples onto the lanes' tapes, leaving
// decimating and filtering to TVoiceLanes::Run. Time stays put until RenderFinish, and the gain
// waits in BlockGain, so that MixVoice sees the same values as in Render.
void TPlayingNote::RenderPrepare(int n, TVoiceLanes& lanes) {
  const TSamplerSettings& e = SamplerSettings();
  const int32_t b = Time + n;
  for (int32_t i = 0; i < VoiceCount; ++i) {
    TLayerVoice* v = Voices[static_cast<size_t>(i)];
    // -1 tells RenderFinish that the voice has no part in this batch.
    v->Lane[0] = v->Lane[1] = -1;
    if (v->State == kVoiceFinished) continue;
    double cutoff;
    VoiceControls(v, b, v->BlockGain, cutoff);

    const bool stereo = v->TwoChannels();
    const int channels = stereo ? 2 : 1;
    TResamplerFlt::TTape& tape = v->Tape;
    tape.Flush = lanes.Flush;
    tape.Frames = 0;
    for (int c = 0; c < channels; ++c) {
      const int l = lanes.Count++;
      v->Lane[c] = l;
      tape.Work[c] = lanes.Work[l];
      tape.Bit[c] = static_cast<uint16_t>(1u << l);
      lanes.Dec[l] = v->Decimator(c).Lanes();
    }
    // The tape is attached for this one call, so a later Render of the same voice works without
    // it.
    v->SetTape(&tape);
    v->RenderMemory(lanes.Out[v->Lane[0]], stereo ? lanes.Out[v->Lane[1]] : nullptr, n);
    v->SetTape(nullptr);

    cutoff = std::min(cutoff, kFilterBypass);
    if (static_cast<float>(cutoff) != v->Filter.Cutoff) VoiceFilterSetCutoff(v->Filter, cutoff, v->FilterQ, e.RatePitch);
    const bool filtered = v->Filter.Cutoff < kFilterBypass;
    for (int c = 0; c < channels; ++c) {
      const int l = v->Lane[c];
      // Read after RenderMemory, which may have stopped short at the sample's end.
      lanes.Frames[l] = tape.Frames;
      lanes.Filter[l] = filtered ? &v->Filter : nullptr;
      lanes.FilterChannel[l] = c;
    }
  }
}

void TPlayingNote::RenderFinish(float* left, float* right, int n, const TVoiceLanes& lanes) {
  SoundingCount = 0;
  for (int32_t i = 0; i < VoiceCount; ++i) {
    TLayerVoice* v = Voices[static_cast<size_t>(i)];
    // Tests the lane and not the state: a voice that finished during RenderPrepare still has its
    // last frames to mix.
    if (v->Lane[0] < 0) continue;
    const float* sl = lanes.Out[v->Lane[0]];
    const float* sr = v->Lane[1] >= 0 ? lanes.Out[v->Lane[1]] : sl;
    MixVoice(v, v->BlockGain, sl, sr, left, right, n, true);
    v->Lane[0] = v->Lane[1] = -1;
  }
  Time += n;
}

// ---- pools ----

void CreatePlayerPools() {
  if (g_pools.Notes) return;
  g_pools.Notes = std::make_unique<TPlayingNote[]>(kNotePoolSize);
  g_pools.Voices = std::make_unique<TLayerVoice[]>(kVoicePoolSize);
  g_pools.FreeNotes = nullptr;
  g_pools.FreeVoices = nullptr;
  for (int32_t i = kNotePoolSize - 1; i >= 0; --i) {
    g_pools.Notes[static_cast<size_t>(i)].NextFree = g_pools.FreeNotes;
    g_pools.FreeNotes = &g_pools.Notes[static_cast<size_t>(i)];
  }
  for (int32_t i = kVoicePoolSize - 1; i >= 0; --i) {
    g_pools.Voices[static_cast<size_t>(i)].NextFree = g_pools.FreeVoices;
    g_pools.FreeVoices = &g_pools.Voices[static_cast<size_t>(i)];
  }
  g_pools.NoteCount = kNotePoolSize;
  g_pools.VoiceCount = kVoicePoolSize;
}

// Channels must have given back their notes and voices by now, since the arrays that own them are
// destroyed here.
void FreePlayerPools() {
  g_pools.FreeNotes = nullptr;
  g_pools.FreeVoices = nullptr;
  g_pools.Notes.reset();
  g_pools.Voices.reset();
  g_pools.NoteCount = g_pools.VoiceCount = 0;
}

// Null when the pool is empty. The note is reset after the lock is dropped, as by then it belongs
// to the caller alone.
TPlayingNote* AllocNote() {
  TPlayingNote* n;
  {
    TPoolGuard guard;
    n = g_pools.FreeNotes;
    if (!n) return nullptr;
    g_pools.FreeNotes = n->NextFree;
    --g_pools.NoteCount;
  }
  *n = TPlayingNote{};
  return n;
}

// Null when the pool is empty. Fields are reset one by one, so a new field that must not carry
// over from the voice's last use has to be added here.
TLayerVoice* AllocVoice() {
  TLayerVoice* v;
  {
    TPoolGuard guard;
    v = g_pools.FreeVoices;
    if (!v) return nullptr;
    g_pools.FreeVoices = v->NextFree;
    --g_pools.VoiceCount;
  }
  v->NextFree = nullptr;
  v->Note = nullptr;
  v->Sample = nullptr;
  v->Chain = {};
  v->ChainCount = 0;
  v->Buffers[0] = v->Buffers[1] = nullptr;
  v->BufferIndex = -1;
  v->BlockStart = 0;
  v->ChainedPos = -1;
  v->LoopCount = 0;
  v->LoopIndex = -1;
  v->KeyGroup = 0;
  v->State = kVoicePlaying;
  v->VolEnvActive = v->ModEnvActive = false;
  v->LastGain = 0;
  v->RegionGain = 1;
  v->Pan = 0.5;
  v->LeaveLoopOnRelease = false;
  return v;
}

// Gives back the stream buffers and the sample's play count before the voice joins the free list,
// where another thread may take it at once. A null Sample drops no count, which NoteOn relies on
// when it gets no stream buffers.
void FreeVoice(TLayerVoice* v) {
  if (v->Buffers[0] || v->Buffers[1]) RecycleStreamBuffers(v->Buffers[0], v->Buffers[1]);
  v->Buffers[0] = v->Buffers[1] = nullptr;
  if (v->Sample) v->Sample->PlayCount.fetch_sub(1);
  v->Sample = nullptr;
  v->Note = nullptr;
  TPoolGuard guard;
  v->NextFree = g_pools.FreeVoices;
  g_pools.FreeVoices = v;
  ++g_pools.VoiceCount;
}

// The caller must take the note out of its own list. The guard comes after the loop because
// FreeVoice takes the same lock, and that lock cannot be taken twice by one thread.
void ReleaseNoteVoices(TPlayingNote* note) {
  for (int32_t i = 0; i < note->VoiceCount; ++i) FreeVoice(note->Voices[static_cast<size_t>(i)]);
  note->VoiceCount = 0;
  note->Owner = nullptr;
  TPoolGuard guard;
  note->NextFree = g_pools.FreeNotes;
  g_pools.FreeNotes = note;
  ++g_pools.NoteCount;
}

int32_t FreeNoteCount() { return g_pools.NoteCount; }
int32_t FreeVoiceCount() { return g_pools.VoiceCount; }
int64_t MissedNoteCount() { return g_missedNotes.load(std::memory_order_relaxed); }

void SetPlayerPoolsShared(bool on) { g_poolsShared.store(on, std::memory_order_relaxed); }

// Sizes are copied from the settings at construction, so a scratch made before a change to larger
// blocks would be too small.
TRenderScratch::TRenderScratch() {
  const TSamplerSettings& e = SamplerSettings();
  Left.assign(e.ScratchLeft.size(), 0.0f);
  Right.assign(e.ScratchRight.size(), 0.0f);
  Lanes.assign(e.LaneScratch.size(), 0.0f);
  Flush.assign(e.LaneFlush.size(), 0);
}

// The pointer is kept, not the object: the scratch has to outlive its use on this thread or be
// replaced by null first.
void SetThreadRenderScratch(TRenderScratch* scratch) { t_scratch = scratch; }

void SamplerBlockStart() {
  AdvanceRenderEpoch();
  // Without the module (a graph with no sampler in use) there is nothing to
  // retry; the audio thread never starts the module itself.
  if (TFileStreamingThread* thread = LiveStreamingThread()) thread->RetryRecycles();
}

// ---- channels ----

TPlayingInstrument::TPlayingInstrument(bool drum) : FDrum(drum) {
  // A channel cannot hold more notes than the pool has, so adding notes does not allocate while
  // rendering.
  FNotes.reserve(kNotePoolSize);
  ResetControllers();
}

TPlayingInstrument::~TPlayingInstrument() { StopAll(); }

void TPlayingInstrument::ResetControllers() {
  ChannelPressure = 0;
  Modulation = 0;
  BendRange = 2;
  Bend = 0;
  // 0x3FFF is MIDI's null parameter number; together with DataTarget 0 it makes data entry change
  // no setting.
  Rpn = Nrpn = 0x3FFF;
  DataEntry = 0;
  Volume = 100;
  Expression = 127;
  UpdateGain();
  ChannelPan = 0.5;
  DataTarget = 0;
}

void TPlayingInstrument::UpdateGain() {
  const double v = Volume, x = Expression;
  // Volume and expression both count squared. The defaults 100 and 127 give (100 / 127)^2, about
  // 0.62.
  ChannelGain = v * v * x * x / (127.0 * 127.0 * 127.0 * 127.0);
}

uint32_t TPlayingInstrument::ProgramWord() const {
  // Bank MSB 1, LSB 2 and program 5 give 0x010205; a drum channel adds its flag.
  uint32_t w = Program | uint32_t{BankLsb} << 8 | uint32_t{BankMsb} << 16;
  return FDrum ? w | kProgWordDrum : w;
}

// Finds the instrument for the current bank and program, the first match winning. With no match
// the current instrument is null and NoteOn starts nothing.
void TPlayingInstrument::SelectInstrument() {
  const TActiveList& list = ActiveSnapshot();
  FSeen = &list;
  const uint32_t w = ProgramWord();
  TMDLSInstrument* found = nullptr;
  for (TMDLSInstrument* i : list.Items)
    if (i->InstrumentKey == w) {
      found = i;
      break;
    }
  FCurrent.store(found, std::memory_order_release);
}

void TPlayingInstrument::CheckSnapshot() {
  // The snapshot's address tells whether the list was replaced, so the search runs just then.
  if (&ActiveSnapshot() != FSeen) SelectInstrument();
}

// The status is in the lowest byte and the data bytes follow; the channel number is dropped.
// 0x643C90 is a note-on for key 60 at velocity 100.
void TPlayingInstrument::ShortMessage(uint32_t message) {
  CheckSnapshot();
  const uint8_t status = message & 0xF0;
  const uint8_t d1 = (message >> 8) & 0x7F, d2 = (message >> 16) & 0x7F;
  switch (status) {
    case 0x80:
      NoteOff(d1);
      break;
    case 0x90:
      // MIDI treats a note-on with velocity 0 as a note-off.
      if (d2 == 0)
        NoteOff(d1);
      else
        NoteOn(d1, d2);
      break;
    case 0xB0:
      switch (d1) {
        case 0: BankMsb = d2; break;
        case 1: Modulation = d2; break;
        case 6:
          DataEntry = d2 << 7 | (DataEntry & 0x7F);
          // Data entry changes the bend range just while registered parameter 0 is the one last
          // selected; after controller 98 or 99 the target is 2 and the range stays.
          if (DataTarget == 1 && Rpn == 0) BendRange = d2;
          break;
        case 7: Volume = d2; UpdateGain(); break;
        case 10: ChannelPan = d2 / 127.0; break;
        case 11: Expression = d2; UpdateGain(); break;
        case 32: BankLsb = d2; break;
        case 38: DataEntry = d2 | (DataEntry & 0x3F80); break;
        case 64: {
          // 64 and above is down, as MIDI has it.
          const bool down = d2 >= 64;
          const bool wasDown = PedalDown;
          PedalDown = down;
          // Acts when the pedal goes from down to up; repeated values on the same side release
          // nothing.
          if (wasDown && !down) ReleaseSustained();
          break;
        }
        case 91: ReverbSend = d2 * d2 / 16129.0; break;
        case 93: ChorusSend = d2 * d2 / 16129.0; break;
        case 98: Nrpn = d2 | (Nrpn & 0x3F80); DataTarget = 2; break;
        case 99: Nrpn = d2 << 7 | (Nrpn & 0x7F); DataTarget = 2; break;
        case 100: Rpn = d2 | (Rpn & 0x3F80); DataTarget = 1; break;
        case 101: Rpn = d2 << 7 | (Rpn & 0x7F); DataTarget = 1; break;
        case 123: AllNotesOff(); break;
        default: break;
      }
      break;
    case 0xC0:
      // Bank bytes are merely stored by controllers 0 and 32 and take effect here, or when
      // CheckSnapshot searches again.
      Program = d1;
      SelectInstrument();
      break;
    case 0xD0:
      ChannelPressure = d1;
      break;
    case 0xE0:
      // The 14-bit value is centred: data bytes 0 and 64 give 0, and the range is -8192 to 8191.
      // Sounding notes are bent as well.
      Bend = (d2 << 7 | d1) - 8192;
      for (TPlayingNote* n : FNotes) n->Pitch = BentPitch(n->Key);
      break;
    default:
      break;
  }
}

// Starts a note with one voice for each region that matches key and velocity, up to
// kMaxNoteVoices. A region without a sample, voice or stream buffers is passed over and the others
// still sound.
void TPlayingInstrument::NoteOn(int32_t key, int32_t velocity) {
  TMDLSInstrument* inst = CurrentInstrument();
  if (!inst) return;
  // An editor may be adding or removing regions: the note is not started
  // then (see BeginRegionListChange).
  inst->NoteStarts.fetch_add(1);
  // The count goes up before the flag is read; the other way round, an editor could begin between
  // the two and miss this note. Each way out from here on has to count down again.
  if (inst->RegionsChanging.load()) {
    inst->NoteStarts.fetch_sub(1);
    return;
  }
  TPlayingNote* note = AllocNote();
  if (!note) {
    inst->NoteStarts.fetch_sub(1);
    g_missedNotes.fetch_add(1, std::memory_order_relaxed);
    PostAudioTrace(TAudioTrace::MissedNote);
    return;
  }
  note->Key = key;
  note->Time = 0;
  note->VoiceCount = 0;
  // Velocity counts squared: 64 gives 4096 / 16129, about 0.25.
  note->VelocityGain = static_cast<float>(velocity * velocity / 16129.0);
  note->Pitch = BentPitch(key);
  note->Released = note->Sustained = false;
  note->StartOffset = 0;
  note->StartTime = 0;
  const TSamplerSettings& e = SamplerSettings();
  for (TMDLSRegion* region : inst->Regions) {
    const TRegionSampleData* data = FindRegionSampleData(*region);
    if (!data) continue;
    // An editor writes these while notes start.
    const int32_t keyGroup = LoadShared(region->KeyGroup);
    if (key < LoadShared(region->KeyLow) || key > data->TopKey.load(std::memory_order_relaxed) ||
        velocity < LoadShared(region->VelLow) || velocity > LoadShared(region->VelHigh))
      continue;
    if (note->VoiceCount >= kMaxNoteVoices) break;
    TSoundSample* sample = data->Sample.load(std::memory_order_acquire);
    if (!sample) continue;  // a region without a playable sample
    TLayerVoice* v = AllocVoice();
    if (!v) {
      g_missedNotes.fetch_add(1, std::memory_order_relaxed);
      PostAudioTrace(TAudioTrace::MissedNote);
      continue;
    }
    // The new note is not in FNotes yet, so its own layers in the same group do not cut one
    // another.
    if (keyGroup != 0) CutKeyGroup(keyGroup);
    sample->PlayCount.fetch_add(1);
    if (sample->Streamed) {
      // Without buffers the play count is taken back by hand. Sample is still null, because Start
      // has not run, so FreeVoice does not take it back a second time.
      if (!TakeStreamBuffers(v->Buffers[0], v->Buffers[1], sample->Right != nullptr)) {
        sample->PlayCount.fetch_sub(1);
        v->Sample = nullptr;
        v->Buffers[0] = v->Buffers[1] = nullptr;
        FreeVoice(v);
        continue;
      }
      v->BufferIndex = -1;
      v->BlockStart = 0;
    }
    v->Note = note;
    v->Start(sample, note->Pitch, RegionPitchBase(*region, key));
    v->RegionGain = static_cast<float>(RegionGain(*region));
    note->AddVoice(v);
    v->State = kVoicePlaying;
    v->KeyGroup = keyGroup;
    v->VolEnvActive = LoadShared(region->EnvelopeFlags[0]) != 0;
    // Built even when the flag is off, because a release or a key group cut switches the envelope
    // on later.
    MakeVolumeEnvelope(LoadSharedBlock(region->EG1), key, velocity, Modifier(0), Modifier(1), Modifier(2), Modifier(3),
                       v->VolEnv);
    // Without an envelope the note starts at full level: at its own gain in
    // the first block, not ramping down from 1 (a loud click for soft notes).
    v->LastGain = v->VolEnvActive ? kGainFromEnvelope : -1.0f;
    // Maps the region's value to 0 for left and 1 for right: -16384000 gives -0.5 and then 0.25.
    v->Pan = (LoadShared(region->Pan) / 32768000.0 + 1) / 2;
    MakeModEnvelope(LoadSharedBlock(region->EG2), key, velocity, v->ModEnv);
    v->ModEnvActive = LoadShared(region->EnvelopeFlags[1]) != 0;
    MakeLfoState(LoadSharedBlock(region->LFO), v->Lfo);
    MakeVibratoState(LoadSharedBlock(region->Vibrato), v->Vibrato);
    const TFilterSetting f =
        MakeVoiceFilter(LoadSharedBlock(region->Filter), key, velocity, Modifier(4), Modifier(5));
    v->FilterCutoff = f.Cutoff;
    v->FilterQ = f.Q;
    VoiceFilterInit(v->Filter, f.Cutoff, f.Q, e.RatePitch);
    v->LoopCount = 0;
    static const std::vector<TDLSLoop> kNoLoops;
    const std::vector<TDLSLoop>* loops = data->LoopsOf(sample);
    // Takes the first loop of type 0 and the first type 1 after it. The voice starts in the
    // former, and a release moves it to the last one. Type 1 loops ahead of a type 0 are passed
    // over, and a sample without type 0 plays unlooped.
    for (const TDLSLoop& l : loops ? *loops : kNoLoops) {
      if (v->LoopCount == 0 && l.LoopType == 0) {
        v->Loops[0] = {static_cast<int32_t>(l.LoopStart), static_cast<int32_t>(l.LoopStart + l.LoopLength),
                       static_cast<int32_t>(l.LoopLength)};
        v->LoopCount = 1;
      } else if (v->LoopCount == 1 && l.LoopType == 1) {
        v->Loops[1] = {static_cast<int32_t>(l.LoopStart), static_cast<int32_t>(l.LoopStart + l.LoopLength),
                       static_cast<int32_t>(l.LoopLength)};
        v->LoopCount = 2;
        break;
      }
    }
    v->LoopIndex = v->LoopCount > 0 ? 0 : -1;
    v->LeaveLoopOnRelease = v->LoopCount > 0 && (LoadShared(region->RcmeValue) & 1) != 0;
    if (sample->Streamed)
      StreamingThread().RequestBlock(static_cast<TStreamingSample*>(sample), kStreamHead, v->Buffers[0], false);
  }
  // Counted down after the last use of the region list, which an editor may change from here on.
  inst->NoteStarts.fetch_sub(1);
  note->Owner = this;
  // A note that got no voices is added too; the next render finds nothing sounding and returns it
  // to the pool.
  FNotes.push_back(note);
}

// Foretells how many voices NoteOn could start, so its region tests must stay in step with those
// there. If the snapshot is out of date or regions are changing, it answers with the maximum.
// streamed is set to true but not cleared, so the caller has to give it a starting value.
int32_t TPlayingInstrument::MostVoicesForNote(int32_t key, int32_t velocity, bool& streamed) const {
  const TMDLSInstrument* inst = CurrentInstrument();
  if (&ActiveSnapshot() != FSeen || (inst && inst->RegionsChanging.load())) {
    streamed = true;
    return kMaxNoteVoices;
  }
  if (!inst) return 0;
  int32_t voices = 0;
  for (TMDLSRegion* region : inst->Regions) {
    const TRegionSampleData* data = FindRegionSampleData(*region);
    if (!data) continue;
    if (key < LoadShared(region->KeyLow) || key > data->TopKey.load(std::memory_order_relaxed) ||
        velocity < LoadShared(region->VelLow) || velocity > LoadShared(region->VelHigh))
      continue;
    const TSoundSample* sample = data->Sample.load(std::memory_order_acquire);
    if (!sample) continue;
    if (sample->Streamed) streamed = true;
    if (++voices == kMaxNoteVoices) break;
  }
  return voices;
}

bool TPlayingInstrument::HasStreamedVoices() const {
  for (const TPlayingNote* n : FNotes)
    for (int32_t i = 0; i < n->VoiceCount; ++i) {
      const TLayerVoice* v = n->Voices[static_cast<size_t>(i)];
      // A voice that holds stream buffers counts even if what it plays now is not streamed.
      if (v->Streamed() || v->Buffers[0] || v->Buffers[1]) return true;
    }
  return false;
}

// Takes the oldest note on the key that is neither released nor held by the pedal, so a key struck
// twice needs two note-offs.
void TPlayingInstrument::NoteOff(int32_t key) {
  for (TPlayingNote* n : FNotes) {
    if (n->Key != key || n->Released || n->Sustained) continue;
    if (PedalDown)
      n->Sustained = true;
    else
      n->Release();
    return;
  }
}

void TPlayingInstrument::ReleaseSustained() {
  for (TPlayingNote* n : FNotes)
    if (n->Sustained && !n->Released) n->Release();
}

// Unlike NoteOff this ignores the pedal and releases a sustained note too.
void TPlayingInstrument::ReleaseKey(int32_t key) {
  for (TPlayingNote* n : FNotes)
    if (n->Key == key && !n->Released) {
      n->Release();
      return;
    }
}

void TPlayingInstrument::AllNotesOff() {
  // Earlier notes are released by the time index i is reached, so ReleaseKey finds note i itself.
  // Releasing removes nothing from FNotes, which keeps the index valid.
  for (size_t i = 0; i < FNotes.size(); ++i)
    if (!FNotes[i]->Released) ReleaseKey(FNotes[i]->Key);
}

// Fades out the first note found in the group; its first voice speaks for the whole note. The
// voices stay in their last loop, so the sample does not run out during the fade.
void TPlayingInstrument::CutKeyGroup(int32_t group) {
  const TSamplerSettings& e = SamplerSettings();
  for (TPlayingNote* n : FNotes) {
    if (n->VoiceCount == 0 || n->Voices[0]->KeyGroup != group) continue;
    for (int32_t i = 0; i < n->VoiceCount; ++i) {
      TLayerVoice* v = n->Voices[static_cast<size_t>(i)];
      VolumeEnvelopeRelease(v->VolEnv, n->Time);
      // Set after the release call, so that the fast cut replaces the region's own release.
      v->VolEnv.ReleaseSlope = e.KeyGroupCutSlope;
      v->VolEnvActive = true;
      ModEnvelopeRelease(v->ModEnv, n->Time);
      v->State = kVoiceReleased;
      v->LoopIndex = v->LoopCount - 1;
    }
    n->Released = true;
    return;
  }
}

void TPlayingInstrument::Render(float* left, float* right, int n) {
  CheckSnapshot();
  // The scratch buffers are sized for BlockSize, so longer requests are split: 1000 frames at 256
  // go as 256, 256, 256 and 232. The lower bound of 1 keeps the loop moving if the setting is
  // zero.
  const int block = std::max(SamplerSettings().BlockSize, 1);
  while (n > 0) {
    const int piece = std::min(n, block);
    RenderPiece(left, right, piece);
    left += piece;
    right += piece;
    n -= piece;
  }
}

// Notes mix in start order. Runs of notes whose voices can go side by side
// render in two halves around one run of their lanes; the others render on
// their own in their place.
void TPlayingInstrument::RenderPiece(float* left, float* right, int n) {
  const size_t count = FNotes.size();
  std::array<TPlayingNote*, kNotePoolSize> notes;
  std::array<int, kNotePoolSize> batched;
  // Works on a copy, where a freed note's entry turns to null while the others keep their places.
  std::copy(FNotes.begin(), FNotes.end(), notes.begin());
  TVoiceLanes lanes(n);
  size_t from = 0;
  // Runs the lanes collected so far, then mixes notes from..to in start order, whether batched or
  // not.
  auto finish = [&](size_t to) {
    if (lanes.Count > 0) lanes.Run();
    for (size_t i = from; i < to; ++i) {
      TPlayingNote* note = notes[i];
      if (batched[i]) {
        note->RenderFinish(left, right, n, lanes);
      } else {
        const int o = note->StartOffset;
        // A note that starts inside the piece renders its remaining frames alone: with offset 100
        // in 256 frames, 156 frames from position 100. The offset is then cleared so the next
        // piece starts at its beginning.
        if (o > 0 && o < n) {
          note->Render(left + o, right + o, n - o);
          note->StartOffset = 0;
        } else {
          note->Render(left, right, n);
        }
      }
      if (note->SoundingCount == 0) {
        ReleaseNoteVoices(note);
        notes[i] = nullptr;
      }
    }
    from = to;
  };
  for (size_t i = 0; i < count; ++i) {
    const int need = notes[i]->BatchLanes(n);
    batched[i] = need;
    if (need == 0) continue;
    // Emptied before note i is prepared, as its lanes belong to the next batch. A single note must
    // therefore fit into kSamplerLanes by itself.
    if (lanes.Count + need > kSamplerLanes) finish(i);
    notes[i]->RenderPrepare(n, lanes);
  }
  finish(count);
  // The survivors go back in their old order, which NoteOff and the mixing depend on.
  FNotes.clear();
  for (size_t i = 0; i < count; ++i)
    if (notes[i]) FNotes.push_back(notes[i]);
}

// Stops at once, without a release or fade.
void TPlayingInstrument::Silence() {
  for (TPlayingNote* n : FNotes) ReleaseNoteVoices(n);
  FNotes.clear();
}

void TPlayingInstrument::StopAll() { Silence(); }

float TPlayingInstrument::Modifier(int32_t index) const {
  // An index out of range reads as 0, which means no change from the baseline.
  if (index < 0 || index >= kParamModifierCount) return 0;
  return FModifiers[static_cast<size_t>(index)].load(std::memory_order_relaxed);
}

TParamModifiers TPlayingInstrument::Modifiers() const {
  TParamModifiers m{};
  for (int32_t i = 0; i < kParamModifierCount; ++i) m[static_cast<size_t>(i)] = Modifier(i);
  return m;
}

void TPlayingInstrument::SetParamModifiers(std::span<const std::pair<int32_t, float>> pairs) {
  for (const auto& [index, value] : pairs)
    if (index >= 0 && index < kParamModifierCount)
      FModifiers[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
}

// Stores the target as a share of the way from the baseline to 1, or to 0 if it lies below. For a
// baseline of 0.25, target 0.625 gives 0.375 / 0.75 = 0.5 and target 0.125 gives -0.5. With
// baseline and target within 0 to 1, neither divisor can be zero.
void TPlayingInstrument::SetParamModifier(int32_t index, double target) {
  const TMDLSInstrument* inst = CurrentInstrument();
  if (!inst || index < 0 || index >= kParamModifierCount) return;
  const double d = static_cast<double>(inst->Baselines[static_cast<size_t>(index)]);
  const double delta = target - d;
  double m;
  if (std::fabs(delta) <= 1e-15)
    m = 0;
  else if (delta > 0)
    m = delta / (1 - d);
  else
    m = delta / d;
  FModifiers[static_cast<size_t>(index)].store(static_cast<float>(m), std::memory_order_relaxed);
}

double TPlayingInstrument::ParamModifierValue(int32_t index) const {
  const TMDLSInstrument* inst = CurrentInstrument();
  if (!inst || index < 0 || index >= kParamModifierCount) return 0;
  const double d = static_cast<double>(inst->Baselines[static_cast<size_t>(index)]);
  const double m = Modifier(index);
  // Undoes SetParamModifier: 0.25 with 0.5 gives 0.625 again, and with -0.5 gives 0.125.
  return m > 0 ? d + m * (1 - d) : d + m * d;
}

// Returns false and leaves the outputs untouched when the channel has no instrument.
bool GetChannelInstrumentInfo(const TPlayingInstrument& channel, TGuid& guid, uint32_t& programWord,
                              uint32_t& instrumentKey) {
  const TMDLSInstrument* inst = channel.CurrentInstrument();
  if (!inst) return false;
  guid = inst->CollectionGUID;
  programWord = inst->ProgramWord();
  instrumentKey = inst->InstrumentKey;
  return true;
}

}  // namespace quor
