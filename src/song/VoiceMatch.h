// Whether two notes may sit in one voice: the rule shared by the layout's
// note grouping and the one-voice and minimize-rests commands.
#pragma once
#include <cstdint>

#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/SongFonts.h"

namespace quor {

// Voice numbers are compatible when one of them is 0 (no voice chosen) or
// both are equal.
constexpr bool VoicesCompatible(int voiceA, int voiceB) {
  return voiceA == 0 || voiceB == 0 || voiceA == voiceB;
}
inline bool VoicesCompatible(const TNoteRec& a, const TNoteRec& b) {
  return VoicesCompatible(NoteVoice(a), NoteVoice(b));
}

// Offsets in a drum display block: the note position (staff line) of a
// drum instrument at byte pitch, its stem group at byte 512 + pitch.
constexpr int32_t kDrumNotePositionOffset = 0;
constexpr int32_t kDrumStemGroupOffset = 512;

// Two drum instruments belong on one line of the drum map when their stem
// groups are equal and not 0, or both have none and their note positions
// are equal. A pitch outside 0..127 shares no line.
bool DrumNotesShareLine(const TDrumInformation::TBlock& block, int32_t pitchA, int32_t pitchB);

}  // namespace quor
