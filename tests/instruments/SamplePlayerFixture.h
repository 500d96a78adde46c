// Channels of the sample player over small collections of our own: helpers
// to load and activate them, send messages and render blocks as the engine
// does (the render epoch moves on once per block).
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "SamplerInstrumentsFixture.h"
#include "instruments/SamplePlayer.h"
#include "platform/DebugTrace.h"

namespace quor::test {

constexpr uint32_t Msg(uint32_t status, uint32_t d1, uint32_t d2 = 0) { return status | d1 << 8 | d2 << 16; }

// DLS time cents of a time in seconds.
inline int32_t TimeCents(double seconds) { return static_cast<int32_t>(std::lround(1200 * std::log2(seconds) * 65536)); }

inline TMDLSArticulation Conn(uint16_t destination, int32_t scale) {
  return TMDLSArticulation(CONN_SRC_NONE, scale, CONN_TRN_NONE, destination, CONN_SRC_NONE);
}

// A looped sine of 100 frames a cycle: 480 Hz at 48 kHz for key 60.
inline WaveSpec SineWave(int32_t frames = 4900) {
  WaveSpec w;
  w.Frames = frames;
  w.SinePeriod = 100;
  return w;
}
inline std::vector<TDLSLoop> SineLoop() { return {TDLSLoop{16, 0, 100, 4800}}; }

struct Rendered {
  std::vector<float> L, R;
};

class PlayerTest : public SamplerModuleTest {
 protected:
  void TearDown() override {
    Channels.clear();
    SamplerModuleTest::TearDown();
  }

  TDLSClass* Load(const std::vector<WaveSpec>& waves, const std::vector<InstrumentSpec>& instruments,
                  const std::string& name = "bank.dls") {
    TDLSClass* c = LoadCollection(WriteCollection(Dir, name, waves, instruments).string());
    EXPECT_TRUE(c);
    return c;
  }
  // Active under its own program word, as a channel selects it.
  static void Activate(TDLSClass* c, uint32_t word) {
    uint32_t key = word;
    ASSERT_TRUE(ActivateInstrument(c, word, key, true));
  }
  TPlayingInstrument& Channel(bool drum = false) {
    Channels.push_back(std::make_unique<TPlayingInstrument>(drum));
    return *Channels.back();
  }
  static void Send(TPlayingInstrument& ch, std::initializer_list<uint32_t> messages) {
    for (uint32_t m : messages) ch.ShortMessage(m);
  }
  // Blocks of the engine's block size added to out.
  static void RenderInto(TPlayingInstrument& ch, int blocks, Rendered& out) {
    const int n = SamplerSettings().BlockSize;
    std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
    for (int b = 0; b < blocks; ++b) {
      SamplerBlockStart();
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      ch.Render(l.data(), r.data(), n);
      out.L.insert(out.L.end(), l.begin(), l.end());
      out.R.insert(out.R.end(), r.begin(), r.end());
    }
  }
  static Rendered RenderBlocks(TPlayingInstrument& ch, int blocks) {
    Rendered out;
    RenderInto(ch, blocks, out);
    return out;
  }
  static int SoundingVoices(const TPlayingInstrument& ch) {
    int n = 0;
    for (const TPlayingNote* note : ch.Notes())
      for (int32_t i = 0; i < note->VoiceCount; ++i) n += note->Voices[static_cast<size_t>(i)]->State != kVoiceFinished;
    return n;
  }
  static double Rms(const std::vector<float>& x, size_t from, size_t n) {
    double s = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(n));
  }

  std::vector<std::unique_ptr<TPlayingInstrument>> Channels;
};

}  // namespace quor::test
