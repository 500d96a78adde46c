// The player's rendering ahead of the audio clock: the count-in clicks, the
// walk over the play command's spans and loops, and the snapshot of the
// playing position that lets playback resume after a graph rebuild.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/QuorRegistry.h"
#include "engine/TempoMap.h"

namespace quor {

class IPlayerServices;
class TQuorPlayTrack;

// The count-in a play command brings.
struct TCountInSettings {
  int32_t BeatsPerBar = 4;
  int32_t Denominator = 4;
  double Tempo = 120.0;  // beats per minute
  int32_t Bars = 1;
  int32_t ExtraTicks = 0;
};

// Sends the count-in clicks at negative reference times (they pass the time
// conversion unchanged) and returns the pre-roll, in 100-ns units. A MIDI
// click is a note-on and a note-on of velocity 0 on the metronome's
// pchannel, else an internal click; the first beat of each bar is accented.
// The count-in's pre-roll (100 ns units); 0 for settings that give none.
int64_t CountInPreRoll(const TCountInSettings& countIn);
int64_t GenerateCountIn(const TCountInSettings& countIn, const TMetronomeSettings& metronome,
                        IPlayerServices& senders);

// Where rendering stands. RenderFlags goes to the tracks with the next
// window: 1 after a start, 2 after crossing into another span or loop pass.
struct TRenderPosition {
  int64_t RenderFrom = 0;        // play-line reference time of the next window
  int64_t RenderLength = 5000000;
  uint8_t RenderFlags = 1;
  int32_t CurSegment = 0;
};

// What rendering asks of the player besides the tracks.
class IRenderHost {
 public:
  virtual ~IRenderHost() = default;
  // A capture-swap callback at a span's end or a loop pass's start on the
  // play line; endTick is the span's end in song ticks.
  virtual void PostSpanCallback(int64_t playTick, int32_t endTick) = 0;
  // The last span is used up: playback ends (once).
  virtual void EndOfPlay() = 0;
  // The window is rendered: the graph takes the rendered events.
  virtual void PromoteRenderedEvents() = 0;
  // The current span or a loop's pass moved on (before its window renders).
  virtual void SegmentsChanged(const TSegmentSequence& segments, int32_t curSegment) {
    (void)segments;
    (void)curSegment;
  }
};

// Renders RenderLength from RenderFrom through every track in order (the
// track's 1-based number is its origin). False when the last span was used
// up: EndOfPlay ran and nothing was promoted.
bool RenderAhead(TRenderPosition& position, TSegmentSequence& segments, const TTempoMap& tempo,
                 std::span<TQuorPlayTrack* const> tracks, IPlayerServices& senders, IRenderHost& host);

// The playing position, kept to resume playback after the graph is rebuilt.
class TPlayingMapStaus {
 public:
  int32_t CurrentTick = 0;
  int32_t TickInBar = 0;
  int32_t Numerator = 4;
  int32_t Denominator = 4;
  std::vector<int32_t> SegmentStarts;
  std::vector<int32_t> SegmentLengths;
  int32_t LoopIndex = -1;
};

// The spans still to play from currentTick in span `segment` on: the rest
// of a looping span's pass, then the loop; else the rest of the current
// span and every later one. nullptr for a negative tick (the count-in).
std::unique_ptr<TPlayingMapStaus> PlayingMapStatus(const TSegmentSequence& segments, int32_t segment,
                                                   int32_t currentTick, int64_t barStartTick, int32_t numerator,
                                                   int32_t denominator);

}  // namespace quor
