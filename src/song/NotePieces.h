// Splitting a span of grid steps in one bar into notatable pieces: the
// power-of-two table, the lengths of binary and ternary pieces, beat groups
// and grid searches. Note insertion and the staff formatter share them.
#pragma once
#include <cstdint>

namespace quor {

struct TNoteRec;
struct barheadtyp;

// A position on a bar's grid: step index 0..count-1 of count steps.
struct TGridPosition {
  uint8_t Step = 0;
  uint8_t Count = 1;
};

// The highest power of two not above b (0 for 0); b is taken as a byte.
int32_t HighestPowerOfTwo(int32_t b);
// Whether a byte value is a power of two; 0 counts as one. Values outside
// 0..255 are not.
bool IsPowerOfTwo(int32_t b);

// Halves the values together while all of them are even (and not all zero).
void HalveWhileEven(int32_t& a, int32_t& b);
void HalveWhileEven3(int32_t& a, int32_t& b, int32_t& c);

// Length in steps of g of the first piece covering steps s..e that may be
// written with one (possibly dotted) binary value, not reaching past step
// limit m (exclusive). At least one step.
int32_t BinaryPieceLength(int32_t s, int32_t e, int32_t m, int32_t g);
// The same for groups of three steps: 1, 2 or 3 steps (or a multiple of 3
// while the span allows). At least one step.
int32_t TernaryPieceLength(int32_t s, int32_t e, int32_t m);

// The beat group holding a position (in beats) of a pattern of group sizes
// (at most 21 of them are read, and never more than length): its start and
// size. Past the pattern's sum: the last group read.
void BeatGroupAt(const uint8_t* pattern, int32_t length, int32_t position, int32_t& groupStart,
                 int32_t& groupLength);

// The first step k of 0..n-1 with k/n >= a/b, and whether k/n equals a/b.
// False (k unchanged) when there is none or b is not positive.
bool FindGridStep(int32_t a, int32_t b, int32_t n, int32_t& k, bool& equal);

// Merges p with its tied successor in the same bar when the two make one
// dotted value inside p's beat group (a: the bar's grouping unit count):
// a unit and a half unit, or a half unit and a unit. The successor is
// freed; last moves to p when it pointed at it. True when merged.
bool MergeTiedPieces(TNoteRec* p, int32_t a, const uint8_t* pattern, int32_t patternLength, TNoteRec*& last);

// A grid count that fits a piece's Den byte: halved while above 255, at
// least 1.
int32_t FitGridCount(int32_t count);

// Both bars have the same numerator and denominator.
bool SameMeter(const barheadtyp* a, const barheadtyp* b);
// Bar by bar from FirstBar while the source slot has notes: each source note
// goes before the first target note starting at or after it; the source
// slot ends empty.
void MergeNoteLists(int32_t SourcePart, int32_t TargetPart, barheadtyp* FirstBar);
// Unlinks the slot's list in each bar from FirstBar on while it has notes,
// freeing nothing.
void ClearNoteSlot(int32_t Part, barheadtyp* FirstBar);
// Whether b starts at or after the end of a (fractions of one bar).
bool NoteStartsAfterEnd(const TNoteRec& a, const TNoteRec& b);

}  // namespace quor
