// The song as a play track of the player: the audio region list the
// sample streamer opens streams for. Rendering windows, initial states and
// initial SysEx sends are the player layer's, built over these slots.
#include <cmath>

#include "song/Museq.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"

namespace quor {

void Museq_A::RenderRange(int32_t, IPlayerServices*, int64_t, int64_t, int64_t, int32_t) {
  TLockGuard g(PlaybackLock);
}

void Museq_A::SendInitialState(IPlayerServices*, int32_t, bool) {}

void Museq_A::SendInitialSysex(IPlayerServices*, int32_t) {}

void Museq_A::GetAudioRegionEnumerator(TAudioRegionEnumerator& enumerator) {
  enumerator = [this](int32_t index, std::string& fileName, int64_t& dataOffset, int64_t& frames,
                      TPcmWaveFormat& format, int32_t& regionId) {
    return AudioRegionAt(index, fileName, dataOffset, frames, format, regionId);
  };
}

bool Museq_A::AudioRegionAt(int32_t index, std::string& fileName, int64_t& dataOffset, int64_t& frames,
                            TPcmWaveFormat& format, int32_t& regionId) const {
  if (!Regions || index < 0 || index >= Regions->Count()) return false;
  const TAudioRegion* r = Regions->Items(index);
  regionId = r->Id;
  const TAudioWave* w = Waves ? Waves->WaveByKey(r->WaveKey) : nullptr;
  if (!w) {
    fileName.clear();
    return true;
  }
  fileName = w->FileName;
  format = w->Format;
  frames = static_cast<int64_t>(std::nearbyint(w->TimeToFrames(r->Length)));
  dataOffset = w->DataOffset + static_cast<int64_t>(std::nearbyint(w->TimeToFrames(r->Start))) * w->Format.nBlockAlign;
  return true;
}

}  // namespace quor
