// What the controller hands the player for a play command: the spans of the
// song to play one after another (from the jump list, the loop or plain),
// the looping span, the meter and tick of the start position in its bar and
// the count-in, built from the song's play tick.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/PlayerRender.h"

namespace quor {

class Museq_A;

struct TPlayRequest {
  std::optional<TCountInSettings> CountIn;
  std::vector<int32_t> Starts;
  std::vector<int32_t> Lengths;
  int32_t LoopIndex = -1;
  int32_t Numerator = 4;
  int32_t Denominator = 4;
  int32_t TickInBar = 0;
};

// How the spans are made: the jump list (rebuilt from the score first with
// autoCreate, else cleaned) before the loop before one plain span.
struct TPlayModes {
  bool CountIn = false;
  bool Loop = false;
  bool UseJumpList = false;
  bool AutoCreate = false;
};

// The request from the song's play tick P, with endTick the end of the
// last bar to play. A plain span starts at P and is endTick long, so play
// from beyond the end still sounds. A position beyond the song's end
// extends the song by bars; the count-in is left out when P has no bar.
// Call inside an edit.
TPlayRequest BuildPlayRequest(Museq_A& song, int32_t endTick, const TPlayModes& modes);

}  // namespace quor
