// Makes every instrument of one outside DLS input playable the way the
// sample player does: loaded from a file, each instrument activated, and the
// first block after the head of every streamed sample read. Shared by the
// corpus test and the fuzz harness; answers the instruments activated.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/ScratchFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SynthArticulation.h"
#include "platform/EQuor.h"

namespace quor::test {

inline int ActivateDLSInput(const std::filesystem::path& file) {
  if (SamplerSettings().SampleRate == 0) InitSampler(48000, 256);
  StartSamplerModule();
  int activated = 0;
  if (TDLSClass* c = LoadCollection(file.string())) {
    for (int i = 0; i < c->Instruments.Count(); ++i) {
      uint32_t key = 0;
      activated += ActivateInstrument(c, c->Instruments.Items(i)->ProgramWord(), key, false) ? 1 : 0;
    }
    TFileStreamingThread reader(false);
    for (TMDLSWave* w : c->Waves) {
      auto* s = dynamic_cast<TStreamingSample*>(w->Sample.get());
      TStreamBuffer *a, *b;
      if (!s || !TakeStreamBuffers(a, b, s->Channels == 2)) continue;
      reader.RequestBlock(s, kStreamHead, a, false);
      reader.ProcessRequests();
      ReturnStreamBuffers(a, b);
    }
  }
  EndSamplerModule();
  return activated;
}

// A WAV file loaded whole into a sample, as clicks and auditions load one:
// true when it loaded, false when it was refused with an error.
inline bool LoadWaveSampleInput(const std::filesystem::path& file) {
  try {
    std::unique_ptr<TSoundSample> s = LoadWaveSample(file);
    if (s && s->SampleLength() < 0) std::abort();
    return s != nullptr;
  } catch (const EQuor&) {
    return false;
  }
}

}  // namespace quor::test
