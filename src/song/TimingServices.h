// What the song's timing pass needs from outside the song model: the
// player's tempo map and the timing callback the application controller
// installs. Both are implemented above the song (engine, shell) and faked
// in tests.
#pragma once
#include <cstdint>

namespace quor {

class Museq_A;

// The player's tempo map. Called inside an edit (both song locks held):
// implementations take only their own short lock and never wait for the
// player thread.
class ITempoMapSink {
 public:
  virtual ~ITempoMapSink() = default;
  virtual void ClearTempoMap() = 0;
  virtual void AddTempo(int32_t tick, double tempo) = 0;
  // The map is complete: readers may now see it.
  virtual void EndTempoMap() {}
};

// The song's timing callback. BuildTempoMap suspends playing without
// waiting for the player thread, runs Museq_A::ComputeTiming with the
// player's tempo map and resumes playing.
class ITimingCallback {
 public:
  virtual ~ITimingCallback() = default;
  virtual void BuildTempoMap(Museq_A& song) = 0;
};

}  // namespace quor
