// The passes that finish a voice's graphics after its stems and beams:
// numbered-notation digits and their conversions, the beam-list operations
// of digit staves, and the last rest of a rest chain. The passes over a
// whole voice are members of TSuperObject (PlaceTies, ShrinkCueNotes,
// LayoutDigitStaff).
#pragma once
#include <cstdint>
#include <vector>

#include "layout/SuperObject.h"

namespace quor {

// The tonic step (0 = C) of a key of -6..6 sharps.
int32_t TonicStep(int32_t key);

// Scale degree 1-7 of a note and its octave dots (positive above, negative
// below) in a key; digitMode moves the undotted octave down by its value.
struct TDigitOf {
  int32_t Digit = 1;
  int32_t Octave = 0;
};
TDigitOf DigitOf(int32_t key, int32_t step, int32_t pitch, int32_t digitMode);
// The pitch and step of a degree and octave (the inverse of DigitOf).
void DigitToPitch(int32_t key, int32_t digit, int32_t octave, int32_t digitMode, int32_t& pitch, int32_t& step);

// Beam segments of a stem group, as the digit staves' underlines use them.
// A segment of level value div 16 or deeper under x.
bool HasBeamAt(const std::vector<TBeamRec>& beams, int32_t value, int32_t x);
// Cuts every segment deeper than level that runs through x1 into one
// ending at x1 and one starting at x2.
void SplitBeams(std::vector<TBeamRec>& beams, int32_t level, int32_t x1, int32_t x2);
// Moves the nearest right (or left) end of a segment of the level to x.
void ExtendBeam(std::vector<TBeamRec>& beams, int32_t level, int32_t x, bool right);
void AddBeam(std::vector<TBeamRec>& beams, int32_t level, int32_t y, int32_t x1, int32_t x2);

// The last rest graphic of the chain starting at rest.
TRestGraphic* LastRest(TRestGraphic* rest);

}  // namespace quor
