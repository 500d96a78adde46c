// What the player knows of a song: a play track with two notices (play
// started, play ended) and four operations the player calls to render a
// window of ticks, send every line's initial state, list the audio regions
// to stream and send the mixer's initial SysEx messages.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace quor {

class IPlayerServices;
struct TPcmWaveFormat;

// Region number index of the song (in collection order): its file, the
// byte offset of its first frame, its length in frames, the wave format and
// the region id. False past the last region.
using TAudioRegionEnumerator =
    std::function<bool(int32_t index, std::string& fileName, int64_t& dataOffset, int64_t& frames,
                       TPcmWaveFormat& format, int32_t& regionId)>;

class TQuorPlayTrack {
 public:
  using TPlayNotice = std::function<void(int32_t, int32_t)>;

  virtual ~TQuorPlayTrack() = default;

  // Call the notices when they are assigned.
  virtual void NotifyA(int32_t a, int32_t b) {
    if (PlayStartNotice) PlayStartNotice(a, b);
  }
  virtual void NotifyB(int32_t a, int32_t b) {
    if (PlayEndNotice) PlayEndNotice(a, b);
  }

  // Renders the ticks [start, end) through the player; restart is nonzero
  // for the first window after a start, a locate or a jump.
  virtual void RenderRange(int32_t restart, IPlayerServices* player, int64_t start, int64_t end, int64_t offset,
                           int32_t origin) = 0;
  virtual void SendInitialState(IPlayerServices* player, int32_t origin, bool withSysex) = 0;
  virtual void GetAudioRegionEnumerator(TAudioRegionEnumerator& enumerator) = 0;
  virtual void SendInitialSysex(IPlayerServices* player, int32_t origin) = 0;

  TPlayNotice PlayStartNotice;
  TPlayNotice PlayEndNotice;
};

}  // namespace quor
