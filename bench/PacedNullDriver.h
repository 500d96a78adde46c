// What the latency benchmarks share: the null driver paced at a buffer size
// and rate of their choosing, and numbered note-ons (the number in the two
// data bytes) to time each message on its way.
#pragma once
#include <cstdint>

#include "engine/AsioManager.h"
#include "platform/audio/NullAudio.h"

namespace quor::bench {

// Opens the null driver on outputs 0 and 1 with frames per buffer at rate;
// false when there is no null driver. The caller sets QUOR_AUDIO_DRIVERS.
inline bool OpenPacedNullDriver(TAsioManager& m, int32_t frames, double rate) {
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  m.Init();
  m.SetSelectedOutputs({0, 1});
  if (!m.OpenDriver(0)) return false;
  m.DisposeBuffers();
  dynamic_cast<TNullAudioDriver*>(m.Driver())->SetPreferredFrames(frames);
  m.SetSampleRate(rate);
  m.CreateBuffers();
  return true;
}

inline int IdOf(uint32_t m) { return static_cast<int>((m >> 8 & 0x7F) | (m >> 16 & 0x7F) << 7); }
inline int32_t MessageOf(int id) { return 0x90 | (id & 0x7F) << 8 | (id >> 7 & 0x7F) << 16; }

}  // namespace quor::bench
