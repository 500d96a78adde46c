/*
 * Compares two drum pitches by stem group and falls back to note position only when both groups
 * are 0, so groups 0 and 3 differ.
 */
#include "song/VoiceMatch.h"

namespace quor {

bool DrumNotesShareLine(const TDrumInformation::TBlock& block, int32_t pitchA, int32_t pitchB) {
  if (pitchA < 0 || pitchA > 127 || pitchB < 0 || pitchB > 127) return false;
  const uint8_t groupA = block[kDrumStemGroupOffset + pitchA];
  const uint8_t groupB = block[kDrumStemGroupOffset + pitchB];
  if (groupA != 0 || groupB != 0) return groupA == groupB;
  return block[kDrumNotePositionOffset + pitchA] == block[kDrumNotePositionOffset + pitchB];
}

}  // namespace quor
