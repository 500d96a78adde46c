// Splitting the time a voice leaves empty in a bar into rests that follow the
// bar's beats and beat groups, with the tuplet regions their grids need.
// The staff formatter's rest builders use it; tests call it directly.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "layout/NotationGraphics.h"
#include "layout/SuperObject.h"

namespace quor {

struct barheadtyp;

// Rest pieces in time order: start, length and grid (units per bar) in
// StartNum, LenNum and Den, the value in Value, bit 0 of RestFlags dotted.
using TRestPieces = std::vector<std::unique_ptr<TRestGraphic>>;

// A voice's grid for its rests: the numerator x 8, halved while above 64.
int32_t RestBaseGrid(int32_t numerator);

// Appends the pieces of the span from start / startGrid up to
// (end + 1) / endGrid (end is the span's last unit on the end grid).
// Tuplet regions the pieces need are added to voice's tuplet records (made
// by the rest code, both units the given stem group); no voice: none.
void SplitRestSpan(const barheadtyp& bar, int32_t baseGrid, TSuperObject* voice, int32_t stemGroup, int32_t start,
                   int32_t startGrid, int32_t end, int32_t endGrid, TRestPieces& pieces);

class TPartStaff;

// Where a staff holds several voices in a displayed bar: the rests of each
// voice move to its side of the staff (stems up above the line over the
// centre, stems down below the line under it) and on by whole lines until
// they clear the other voices' heads, stems, flags and rests, at most two
// lines outside the staff unless the rest's own neighbouring notes are
// further out; a rest still on another voice's notes there moves sideways
// the least way that clears all notes. Two rests of different voices still
// on each other: the one of the higher voice number moves out by its
// height and a space, away from the other (not in a bar of hundreds of
// rests piled up at one place, where rests keep off heads and rests only).
// Only the drawn places change; rests the user placed keep theirs. One
// voice: nothing changes.
void SeparateVoiceRests(TPartStaff& staff, int32_t displayBar, int32_t chain);

}  // namespace quor
