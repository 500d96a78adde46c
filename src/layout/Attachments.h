// Where the articulation signs of a chord go: the chord's extreme points
// with the signs already placed, the boxes of the signs, and the stacking
// of each sign above or below the chord, out of the staff lines.
#pragma once
#include <cstdint>

#include "layout/NotationGraphics.h"

namespace quor {

struct TNotesUnit;

// Attachment kinds whose bit is set in mask are left out of the extreme
// points; kinds above 15 always count. index: the attachment that gave the
// point, -1 when none did.
TLayoutPoint HighestPoint(const TNotesUnit& unit, uint16_t mask, int32_t& index);
TLayoutPoint LowestPoint(const TNotesUnit& unit, uint16_t mask, int32_t& index);
// The point on the note side (below a stem-up chord) and on the stem side.
TLayoutPoint NoteSidePoint(const TNotesUnit& unit, uint16_t mask, int32_t& index);
TLayoutPoint StemSidePoint(const TNotesUnit& unit, uint16_t mask, int32_t& index);
// The box of a sign of the kind anchored at (x, y).
TLayoutRect SymbolBoxAt(int32_t x, int32_t y, int32_t kind);
// A y between from and the staff edge on its side moved to the middle of
// the next space away from from (spaces d apart); others stay.
int32_t SnapOutOfLines(int32_t y, int32_t from, int32_t staffTop, int32_t staffBottom, bool above, int32_t d);
// Places the chord's attachments in list order, each stacked on the ones
// before it: voices on the staff in the bar, the first note's flip flag,
// the staff lines the first note is drawn on, and the voice number.
void PlaceAttachments(TNotesUnit& unit, int32_t voices, bool flipped, int32_t staffBottom, int32_t staffTop,
                      int32_t voice);

}  // namespace quor
