// Dynamic slurs fitted to the chords they span (end points, side,
// curvature, lift over the notes in between) and the tuplet brackets of a
// voice moved clear of its notes and of the slurs passing over it.
#pragma once
#include <cstdint>

#include "layout/NotationGraphics.h"

namespace quor {

class TPartStaff;
class TSuperObject;
class TTransposingSlurObject;
struct TGraceStemGroup;
struct TNotesUnit;
struct TStemGroup;

// A chord of a stem group: Grace -1 the group's unit Unit itself, 0 .. n-1
// the units of the grace group leading into it.
struct TChordPos {
  int32_t Grace = -1;
  int32_t Unit = 0;
};
TNotesUnit* ChordAt(const TStemGroup& group, TChordPos pos);

// The left edge of a chord, of its first grace unit when withGraces.
int32_t UnitLeft(const TNotesUnit& unit, bool withGraces);
// 0.16 for short slurs, 0.08 for long ones, in between linearly.
long double SlurCurvature(TLayoutPoint start, TLayoutPoint end);
// The y where the vertical line through x meets the drawn arc; outside the
// ends' x range the y of the nearer end; for ends that coincide their y.
double SlurYAt(double x, TLayoutPoint start, TLayoutPoint end, long double curvature, int32_t direction);
// a t^2 + b t + c = 0: first (-b + sqrt) / 2a, second (-b - sqrt) / 2a;
// false when there is no real root (or a is 0).
bool SolveQuadratic(long double a, long double b, long double c, long double& first, long double& second);
// Where the segment's line crosses the slur's ellipse: -1 it misses; else
// 3 or 0 when both crossings are on the drawn arc's side or the other, 1
// or 2 when on both sides (which crossing is on the arc's side); bit 0
// kept only when the first crossing lies in the segment's box, bit 1 for
// the second. first is the crossing farther from the axis start.
int32_t LineEllipseCross(TLayoutPoint segStart, TLayoutPoint segEnd, TLayoutPoint slurStart, TLayoutPoint slurEnd,
                         long double curvature, int32_t direction, TLayoutPoint& first, TLayoutPoint& second);

// End points, side, curvature and size of the slur from the chords of
// displayed bar bar and later on staff staffNo; registers it with every
// voice object it passes over.
void PlaceDynamicSlur(TTransposingSlurObject& slur, TPartStaff& staff, int32_t bar, int32_t staffNo);
// Moves an end chord's attachments of kinds 2 and 5-13 outside the arc
// and out of the staff lines; y is the slur end's y at the chord.
void PushAttachmentOut(TNotesUnit& unit, TLayoutPoint start, TLayoutPoint end, int32_t y, long double curvature,
                       int32_t direction, const TPartStaff& staff, int32_t staffNo);

// The box around a tuplet bracket that a slur must not enter.
struct TBracketBox {
  TLayoutPoint TL, TR, BL, BR;
};
struct TTupletBracket;
TBracketBox BracketBox(const TTupletBracket& bracket);
// One step of clearing a slur: false when the slur no longer enters the
// bracket's box, else the vertical move (at least 3 away from the slur).
bool BracketStep(const TTupletBracket& bracket, const TTransposingSlurObject& slur, int32_t& dy);
// All seven points of the bracket moved by dy.
void MoveBracket(TTupletBracket& bracket, int32_t dy);
// Moves the voice's tuplet brackets clear of its chords and of the slurs
// passing over it.
void LiftTupletBrackets(TSuperObject& voice);

}  // namespace quor
