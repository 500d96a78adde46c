// Dynamic slurs over the chords of a part staff and the clearance of tuplet
// brackets against notes and slurs.
#include "layout/DynamicSlurs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/Utilities.h"
#include "layout/Attachments.h"
#include "layout/Curves.h"
#include "layout/Sequence_C.h"
#include "layout/SuperObject.h"
#include "platform/Rounding.h"
#include "song/NoteFlags.h"

namespace quor {

namespace {

// Attachment kinds 2 and 5-13: the ones a slur end may push aside.
constexpr uint16_t kMovableKinds = (1u << 2) | 0x3FE0;
// A bracket is moved at least 3 units a step; more steps than this against
// one slur can only come from damaged coordinates.
constexpr int32_t kMaxBracketMoves = 100;

// Tests the same kinds that kMovableKinds holds as bits (0x3FE0 is bits 5 to 13), so a change to
// one set has to be made in the other.
bool MovableKind(int32_t kind) { return kind == 2 || (kind >= 5 && kind <= 13); }

const TAttach* FirstMovable(const TNotesUnit& unit) {
  // The first match in list order decides. PushAttachmentOut starts from the same attachment, so
  // the conflict test and the push agree on it.
  for (const TAttach& a : unit.Attachments)
    if (MovableKind(a.Kind)) return &a;
  return nullptr;
}

// Without a note the value falls back to 4, which fails the "above 4" test for a beamed end in
// PlaceDynamicSlur.
int32_t UnitValue(const TNotesUnit& u) { return u.First().Note ? u.First().Note->NoteValue : 4; }

// Carries layout coordinates over unscaled, so the ellipse frames built here are in layout units,
// not device pixels.
TGdiPoint Gdi(TLayoutPoint p) { return {p.X, p.Y}; }

// A chord visited by the walk through the joined stem groups.
struct TChordRef {
  // The group is kept beside the chord because the anchor choice reads its beams and the search
  // for the last chord compares group pointers. Neither pointer owns anything.
  TStemGroup* Group = nullptr;
  TChordPos Pos;
  TNotesUnit* Unit = nullptr;
};

// The forward walk through a group: each chord's grace units, then the chord.
void AppendWalk(std::vector<TChordRef>& out, TStemGroup& group) {
  for (size_t i = 0; i < group.Units.size(); ++i) {
    TNotesUnit* u = group.Units[i].get();
    // Grace units come first because they stand before their chord. Units without notes are left
    // out, so later code can call First() and Last() on each listed chord.
    if (u->Graces)
      for (size_t j = 0; j < u->Graces->Units.size(); ++j)
        if (!u->Graces->Units[j]->Notes.empty())
          out.push_back({&group, {static_cast<int32_t>(j), static_cast<int32_t>(i)}, u->Graces->Units[j].get()});
    if (!u->Notes.empty()) out.push_back({&group, {-1, static_cast<int32_t>(i)}, u});
  }
}

const TNotesUnit* FirstChord(const TStemGroup& g) {
  for (const auto& u : g.Units)
    if (!u->Notes.empty()) return u.get();
  return nullptr;
}

// Searches the same units as FirstChord from the other end, so for one group both return null or
// neither does.
const TNotesUnit* LastChord(const TStemGroup& g) {
  for (auto it = g.Units.rbegin(); it != g.Units.rend(); ++it)
    if (!(*it)->Notes.empty()) return it->get();
  return nullptr;
}

// y of the line through a and b at x (a's y for a vertical line).
double LineYAt(TLayoutPoint a, TLayoutPoint b, double x) {
  // Also keeps the division below from dividing by zero.
  if (a.X == b.X) return a.Y;
  return a.Y + (x - a.X) * static_cast<double>(b.Y - a.Y) / (b.X - a.X);
}

bool InBox(TLayoutPoint p, TLayoutPoint a, TLayoutPoint b) {
  return p.X >= std::min(a.X, b.X) && p.X <= std::max(a.X, b.X) && p.Y >= std::min(a.Y, b.Y) &&
         p.Y <= std::max(a.Y, b.Y);
}

// The end of a slur at the note or stem side of a chord; an excluded
// attachment does not count as the extreme point.
TLayoutPoint SidePoint(const TNotesUnit& unit, bool noteSide, bool above, uint16_t mask) {
  int32_t at = -1;
  TLayoutPoint p = noteSide ? NoteSidePoint(unit, mask, at) : StemSidePoint(unit, mask, at);
  // A non-negative index means that the extreme point belongs to an attachment, so the slur ends
  // at the outer edge of that symbol's box.
  if (at >= 0) {
    const TAttach& a = unit.Attachments[static_cast<size_t>(at)];
    const TLayoutRect b = SymbolBoxAt(a.X, a.Y, a.Kind);
    p.Y = above ? b.Top : b.Bottom;
  } else {
    // y grows downwards and Direction 1 is stem up. The note side of such a chord is therefore
    // moved 3 down and its stem side 3 up, in both cases away from the chord.
    p.Y += (noteSide ? unit.Direction : -unit.Direction) * 3;
  }
  return p;
}

// The end of a slur along the stem of an unbeamed chord, against the y of
// the other end (other: the other end's chord).
TLayoutPoint AlongStem(const TNotesUnit& u, int32_t otherY, const TNotesUnit& other, bool asStart) {
  TLayoutPoint p;
  if (u.Direction == -1) {
    p.X = asStart ? u.Last().X : u.Last().X - 6;
    int32_t e = 0;
    // The end leans away from the other end by about half the height difference, in steps of 3 and
    // by at least 3. With Last().Y 40 and otherY 100: 60 / 3 / 2 = 10, so e is -30 and the target
    // is 70.
    if (u.Last().Y < otherY) e = -std::max((std::abs(u.Last().Y - otherY) / 3) / 2, 1) * 3;
    // Clamp takes low, value, high. The end stays between 6 below the last note and 3 past the
    // stem end: a target of 70 with the note at 40 and the stem end at 60 gives 63.
    p.Y = Clamp(u.Last().Y + 6, otherY + e, u.StemEndY + 3);
  } else {
    p.X = asStart ? u.Last().X + 6 : u.First().X;
    // Unlike the stem-down case, the offset is at least 3 even when both chords have the same
    // height; only its sign depends on which first note is higher.
    int32_t e = std::max((std::abs(u.First().Y - other.First().Y) / 3) / 2, 1) * 3;
    if (u.First().Y < other.First().Y) e = -e;
    p.Y = Clamp(u.StemEndY - 3, otherY + e, u.First().Y - 6);
  }
  return p;
}

bool HasConflict(int32_t kind, const TNotesUnit& unit, int32_t y) {
  // Kind 0 is an end outside the chords, so there is no attachment to collide with.
  if (kind == 0) return false;
  const TAttach* a = FirstMovable(unit);
  // True when the attachment and the slur end lie on the same side of the chord's first note.
  return a && (a->Y < unit.First().Y) == (y < unit.First().Y);
}

// Divides by the x distance, so callers must first make sure that the two x values differ.
double Slope(TLayoutPoint s, TLayoutPoint e) { return static_cast<double>(e.Y - s.Y) / (e.X - s.X); }

}  // namespace

TNotesUnit* ChordAt(const TStemGroup& group, TChordPos pos) {
  // A position out of range gives null here and for the grace index below; a negative Grace
  // selects the main unit.
  if (pos.Unit < 0 || static_cast<size_t>(pos.Unit) >= group.Units.size()) return nullptr;
  TNotesUnit* u = group.Units[static_cast<size_t>(pos.Unit)].get();
  if (pos.Grace < 0) return u;
  if (!u->Graces || static_cast<size_t>(pos.Grace) >= u->Graces->Units.size()) return nullptr;
  return u->Graces->Units[static_cast<size_t>(pos.Grace)].get();
}

int32_t UnitLeft(const TNotesUnit& unit, bool withGraces) {
  const TNotesUnit* grace = nullptr;
  if (withGraces && unit.Graces && !unit.Graces->Units.empty() && !unit.Graces->Units.front()->Notes.empty())
    grace = unit.Graces->Units.front().get();
  // The main unit's direction decides for the grace unit too. With the stem down the stem is the
  // left edge; otherwise the edge lies a little left of the first note.
  if (unit.Direction == -1) return grace ? grace->StemX : unit.StemX;
  return grace ? grace->First().X - 1 : unit.First().X - 3;
}

long double SlurCurvature(TLayoutPoint start, TLayoutPoint end) {
  // The straight distance counts, not the width. A distance of 135 gives 0.08 + 15 / 30 * 0.08 =
  // 0.12, and the ramp meets both constants at 120 and 150 without a jump.
  const long double d = std::hypot(static_cast<long double>(end.X - start.X), static_cast<long double>(end.Y - start.Y));
  if (d < 120) return 0.16L;
  if (d > 150) return 0.08L;
  return 0.08L + (150 - d) / 30 * 0.08L;
}

double SlurYAt(double x, TLayoutPoint start, TLayoutPoint end, long double curvature, int32_t direction) {
  // Ordered by x, so a slur whose start lies right of its end works as well.
  const TLayoutPoint& lo = start.X <= end.X ? start : end;
  const TLayoutPoint& hi = start.X <= end.X ? end : start;
  if (x <= lo.X) return lo.Y;
  if (x >= hi.X) return hi.Y;
  const double flat = LineYAt(start, end, x);
  const TEllipseFrame f = EllipseArcGeometry(Gdi(start), Gdi(end), direction, curvature);
  if (f.Degenerate) return flat;
  // The ellipse as along = c (1 + cos th), across = h sin th; page x =
  // A.x + along cos - across sin. Solve for th on the vertical line.
  const long double ca = f.C * f.Cos, hs = f.H * f.Sin;
  // ca cos th - hs sin th equals r cos(th + psi), which turns the equation into a single arc
  // cosine with the two solutions w - psi and -w - psi.
  const long double r = std::hypot(ca, hs);
  if (r == 0) return flat;
  // Rounding, or a line just beyond the ellipse, could push the quotient out of -1 to 1, where
  // acos has no result. The clamp then takes the outermost point.
  const long double q = std::clamp((x - f.A.X - ca) / r, -1.0L, 1.0L);
  const long double psi = std::atan2(hs, ca), w = std::acos(q);
  const bool negativeSide = direction == 1;
  double best = flat;
  bool found = false, inRange = false;
  for (const long double th : {w - psi, -w - psi}) {
    const long double along = f.C * (1 + std::cos(th)), across = f.H * std::sin(th);
    const long double tol = 1e-9L * std::max<long double>(1, f.H);
    // Keeps only the drawn half: across is negative for direction 1. The tolerance grows with H so
    // that a point on the axis is not lost to rounding.
    if (negativeSide ? across > tol : across < -tol) continue;
    // R is the overhang of the axis past each chord end, so the drawn arc covers R to S - R along
    // the axis.
    const bool range = along >= f.R - 1e-6L && along <= f.S - f.R + 1e-6L;
    // The first candidate on the right half is kept; the second replaces it only if it is within
    // the chord's range and the first is not. With no candidate the straight chord's y stands.
    if (found && (inRange || !range)) continue;
    best = static_cast<double>(f.A.Y + along * f.Sin + across * f.Cos);
    found = true;
    inRange = range;
  }
  return best;
}

bool SolveQuadratic(long double a, long double b, long double c, long double& first, long double& second) {
  const long double disc = b * b - 4 * a * c;
  // Written as a negated comparison so that a NaN discriminant is rejected as well.
  if (a == 0 || !(disc >= 0)) return false;
  const long double root = std::sqrt(disc);
  // With a positive a this is the larger root. LineEllipseCross relies on that to return the
  // crossing farther along the axis first.
  first = (-b + root) / (2 * a);
  second = (-b - root) / (2 * a);
  return true;
}

int32_t LineEllipseCross(TLayoutPoint segStart, TLayoutPoint segEnd, TLayoutPoint slurStart, TLayoutPoint slurEnd,
                         long double curvature, int32_t direction, TLayoutPoint& first, TLayoutPoint& second) {
  const TEllipseFrame f = EllipseArcGeometry(Gdi(slurStart), Gdi(slurEnd), direction, curvature);
  if (f.Degenerate) {
    // A slur without length is the point of its ends: crossed only where
    // the segment runs through it.
    const TLayoutPoint p = slurStart;
    // Zero exactly when the point lies on the segment's line. The factor is widened first so that
    // the product is formed in 64 bits.
    const int64_t cross = static_cast<int64_t>(segEnd.X - segStart.X) * (p.Y - segStart.Y) -
                          static_cast<int64_t>(segEnd.Y - segStart.Y) * (p.X - segStart.X);
    if (cross != 0 || !InBox(p, segStart, segEnd)) return -1;
    first = second = p;
    return 3;
  }
  // Turns page points into the ellipse's own frame, with the origin at A. With Cos 1 and Sin 0,
  // along is p.X - A.X and across is p.Y - A.Y, so negative across lies higher on the page.
  const auto along = [&](TLayoutPoint p) { return (p.X - f.A.X) * f.Cos + (p.Y - f.A.Y) * f.Sin; };
  const auto across = [&](TLayoutPoint p) { return -(p.X - f.A.X) * f.Sin + (p.Y - f.A.Y) * f.Cos; };
  const long double a0 = along(segStart), b0 = across(segStart);
  const long double da = along(segEnd) - a0, db = across(segEnd) - b0;
  const long double c = f.C, h = f.H;
  long double t1 = 0, t2 = 0, u1 = 0, u2 = 0, s = 0;
  // The slope db / da would be useless for such a line, so it is handled apart; the limit is
  // relative to the length across.
  if (std::fabs(da) <= 1e-9L * std::max<long double>(1, std::fabs(db))) {
    // Perpendicular to the axis: one along value, the crossings at +/-.
    const long double q = (a0 - c) / c;
    // The line passes beyond one end of the axis.
    if (q * q > 1) return -1;
    t1 = t2 = a0;
    u1 = std::sqrt(h * h * (1 - q * q));
    u2 = -u1;
    s = db > 0 ? std::numeric_limits<long double>::infinity() : -std::numeric_limits<long double>::infinity();
  } else {
    s = db / da;
    // Writes the line as across = s * along - m.
    const long double m = s * a0 - b0;
    // The line put into (t - c)^2 / c^2 + u^2 / h^2 = 1 and multiplied out. With c 50, h 10, s 0
    // and m 6 it reads 100 t^2 - 10000 t + 90000 = 0, giving t 90 and 10, both at across -6.
    if (!SolveQuadratic(h * h + s * s * c * c, -2 * c * (h * h + s * m * c), m * m * c * c, t1, t2)) return -1;
    u1 = s * t1 - m;
    u2 = s * t2 - m;
  }
  const bool arcNegative = direction == 1;
  int32_t answer;
  if ((u1 < 0) == (u2 < 0))
    answer = (u1 < 0) == arcNegative ? 3 : 0;
  else
    answer = (direction > 0 && s < 0) || (direction < 0 && s > 0) ? 1 : 2;
  const auto back = [&](long double t, long double u) {
    // Turns back to page coordinates and rounds to whole units, so the box tests below see rounded
    // points.
    return TLayoutPoint{RoundEven32(static_cast<double>(f.A.X + t * f.Cos - u * f.Sin)),
                        RoundEven32(static_cast<double>(f.A.Y + t * f.Sin + u * f.Cos))};
  };
  first = back(t1, u1);
  second = back(t2, u2);
  // A crossing of the endless line counts only within the segment. The answer can thus drop to 0
  // although the line meets the ellipse; -1 is kept for a line that misses it.
  if (!InBox(first, segStart, segEnd)) answer &= ~1;
  if (!InBox(second, segStart, segEnd)) answer &= ~2;
  return answer;
}

void PushAttachmentOut(TNotesUnit& unit, TLayoutPoint start, TLayoutPoint end, int32_t y, long double curvature,
                       int32_t direction, const TPartStaff& staff, int32_t staffNo) {
  size_t at = 0;
  while (at < unit.Attachments.size() && !MovableKind(unit.Attachments[at].Kind)) ++at;
  if (at == unit.Attachments.size()) return;
  const TAttach& a = unit.Attachments[at];
  const TLayoutRect b = SymbolBoxAt(a.X, a.Y, a.Kind);
  const bool above = direction == 1;
  // The arc is measured at both edges of the symbol's box and the outermost value is used, since a
  // slanting arc may be clear at one edge only.
  const int32_t yl = RoundEven32(SlurYAt(b.Left, start, end, curvature, direction));
  const int32_t yr = RoundEven32(SlurYAt(b.Right, start, end, curvature, direction));
  // Puts the box edge facing the slur on the arc. Above, with yl 50, yr 48 and the box reaching 5
  // below a.Y, v is 48 - 5 = 43.
  int32_t v = above ? std::min(yr, yl) - (b.Bottom - a.Y) : std::max(yr, yl) + (a.Y - b.Top);
  v = SnapOutOfLines(v, y, staff.StaffTopY(staffNo), staff.StaffBottomY(staffNo), above, 6);
  const int32_t d = v - a.Y;
  // Moves outwards only. Everything from this attachment on shifts by the same amount, movable or
  // not, so the spacing within the stack is kept.
  if (above ? d <= 0 : d > 0)
    for (size_t i = at; i < unit.Attachments.size(); ++i) unit.Attachments[i].Y += d;
}

void PlaceDynamicSlur(TTransposingSlurObject& slur, TPartStaff& staff, int32_t bar0, int32_t staffNo) {
  // Staff numbers index two-element arrays as staffNo - 1 below.
  staffNo = std::clamp(staffNo, 1, 2);
  const int32_t slurVoice = slur.Symbol ? SymbolDataByte(*slur.Symbol, 8) : 0;
  // 1. The stem groups the slur spans, of its voice in each bar.
  std::vector<TStemGroup*> groups;
  int32_t voiceNo = 0, voiceCount = 0;
  for (size_t b = static_cast<size_t>(std::max(bar0, 0)); b < staff.BarGraphics.size(); ++b) {
    // A bar without an entry in VoiceCount counts as having no voices and is skipped.
    const int32_t count = b < staff.VoiceCount.size() ? staff.VoiceCount[b][static_cast<size_t>(staffNo - 1)] : 0;
    if (count < 1) continue;
    // The symbol's byte counts voices from 0. Byte 1 means voice 2, but voice 1 in a bar that has
    // just one voice.
    const int32_t v = Clamp(1, slurVoice + 1, count);
    for (TMusGraphic* g = staff.BarGraphics[b][static_cast<size_t>(staffNo - 1)].First; g; g = g->Next) {
      auto* voice = dynamic_cast<TSuperObject*>(g);
      if (!voice || static_cast<int32_t>(voice->Voice) != v || voice->StemGroups.empty()) continue;
      const TNotesUnit* first = FirstChord(*voice->StemGroups.front());
      const TNotesUnit* last = LastChord(*voice->StemGroups.back());
      // A slur starting on the voice's last chord still spans it.
      if (!first || !last || UnitLeft(*first, true) >= slur.EndX || slur.X > last->First().X) continue;
      bool joined = false;
      for (const auto& group : voice->StemGroups) {
        const TNotesUnit* f = FirstChord(*group);
        const TNotesUnit* l = LastChord(*group);
        // Only f needs a null test: FirstChord and LastChord search the same units, so l is set
        // whenever f is.
        if (!f || UnitLeft(*f, true) >= slur.EndX || l->First().X < slur.X) continue;
        // The voice and voice count of the first spanned group settle the slur's side, even if
        // later bars have another number of voices.
        if (groups.empty()) {
          voiceNo = v;
          voiceCount = count;
        }
        groups.push_back(group.get());
        joined = true;
      }
      // LiftTupletBrackets reads this list. The search keeps a repeated placement from registering
      // the slur twice.
      if (joined && std::find(voice->Slurs.begin(), voice->Slurs.end(), &slur) == voice->Slurs.end())
        voice->Slurs.push_back(&slur);
    }
  }

  // 2. The first and the last chord.
  std::vector<TChordRef> chords;
  size_t firstIdx = 0, lastIdx = 0;
  if (!groups.empty()) {
    // The first group is walked apart so that its chord count is known: the start chord is sought
    // in this group alone, with its last chord as the fallback.
    AppendWalk(chords, *groups.front());
    const size_t inFirst = chords.size();
    for (size_t k = 1; k < groups.size(); ++k) AppendWalk(chords, *groups[k]);
    firstIdx = inFirst ? inFirst - 1 : 0;
    for (size_t i = 0; i < inFirst; ++i)
      if (chords[i].Unit->First().X >= slur.X) {
        firstIdx = i;
        break;
      }
    size_t lastStart = chords.size();
    while (lastStart > 0 && chords[lastStart - 1].Group == groups.back()) --lastStart;
    // Falls back to the last group's first chord when none of its chords starts at or before the
    // slur's end.
    lastIdx = lastStart;
    for (size_t i = chords.size(); i-- > lastStart;)
      if (chords[i].Unit->First().X <= slur.EndX) {
        lastIdx = i;
        break;
      }
    // When both ends fall in the same group, the two searches can cross; the slur then spans a
    // single chord.
    lastIdx = std::max(lastIdx, firstIdx);
  }
  const bool beganBefore = slur.SpanKind == kSpanBegunBefore || slur.SpanKind == kSpanBoth;
  const bool continues = slur.SpanKind == kSpanContinues || slur.SpanKind == kSpanBoth;

  // 3. Nothing to fit: a flat slur at the symbol's own y, bulging downwards.
  if (chords.empty() || (firstIdx == lastIdx && !beganBefore && !continues)) {
    // Only the curve fields and EndY are set on this path; X, EndX and Small keep their values,
    // and the slur stays registered with any voice joined above.
    const TLayoutPoint start{slur.X, slur.Y}, end{slur.EndX, slur.Y};
    slur.Curvature = SlurCurvature(start, end);
    slur.Direction = -1;
    slur.EndY = slur.Y;
    return;
  }
  TNotesUnit& firstUnit = *chords[firstIdx].Unit;
  TNotesUnit& lastUnit = *chords[lastIdx].Unit;

  // 4. The side.
  int32_t h = firstUnit.Direction;
  // h ends as 0 when the stems in the span point both ways.
  for (size_t i = firstIdx; i <= lastIdx; ++i)
    if (chords[i].Unit->Direction != h) h = 0;
  // A lone voice puts the slur above unless all stems point up, so mixed stems also give above.
  // With several voices, voice 1 gets it above and the others below.
  const bool above = voiceNo == 1 && voiceCount == 1 ? h != 1 : voiceNo == 1;

  // 5. Anchor kinds of the ends.
  const auto anchor = [&](const TChordRef& c, bool outside) {
    // Kinds: 0 an end outside the chords, 1 the note side, 2 the stem side of a beamed chord, 3
    // along a free stem.
    if (outside) return 0;
    if ((c.Unit->Direction == 1) != above) return 1;
    if (c.Pos.Grace < 0) {
      if (UnitValue(*c.Unit) > 4 && !c.Group->Beams.empty()) return 2;
    } else {
      const TNotesUnit* main = c.Group->NotesUnit(c.Pos.Unit);
      if (main->Graces && main->Graces->Units.size() >= 2) return 2;
    }
    return 3;
  };
  const int32_t t = anchor(chords[firstIdx], beganBefore);
  const int32_t u = anchor(chords[lastIdx], continues);

  // 6-7. The end points.
  const int32_t edgeY = above ? staff.StaffTopY(staffNo) - 3 : staff.StaffBottomY(staffNo) + 3;
  const auto sidePoint = [&](const TNotesUnit& unit, int32_t kind, uint16_t mask) {
    return SidePoint(unit, kind == 1, above, mask);
  };
  TLayoutPoint start, end;
  if (t == 0) {
    const TBarFormatArr* formats = staff.System ? staff.System->BarFormats.get() : nullptr;
    start = {(formats && formats->Count() ? formats->BarFormat(0).Beats[0].X0 : 0) - 11, edgeY};
  } else if (t == 3) {
    // Halfway along the stem, and only provisional when the other end is at a chord: that end
    // needs some start y to be placed, after which the start is computed again.
    start = above ? TLayoutPoint{firstUnit.First().X + 6, (firstUnit.First().Y + firstUnit.StemEndY) / 2}
                  : TLayoutPoint{firstUnit.Last().X, (firstUnit.Last().Y + firstUnit.StemEndY) / 2};
  } else {
    start = sidePoint(firstUnit, t, kMovableKinds);
  }
  if (u == 0)
    end = {staff.Width(), edgeY};
  else if (u == 3)
    end = AlongStem(lastUnit, start.Y, firstUnit, false);
  else
    end = sidePoint(lastUnit, u, kMovableKinds);
  // Needs the final end. If the slur continues past the staff (u is 0), the halfway point stays.
  if (t == 3 && u != 0) start = AlongStem(firstUnit, end.Y, lastUnit, true);

  // 8-9. Ends whose chord has a movable attachment on the slur's side; a
  // steep slur may end on that attachment instead.
  bool startConflict = HasConflict(t, firstUnit, start.Y);
  bool endConflict = HasConflict(u, lastUnit, end.Y);
  // The x test protects the division in Slope.
  if (start.X != end.X && (startConflict || endConflict)) {
    const double slope = Slope(start, end);
    // Steeper than 45 degrees.
    if (std::fabs(slope) > 1) {
      if ((slope < 0) == above && startConflict && (t == 1 || t == 2)) {
        // Mask 0 excludes no attachment, so the end may now sit on the outer edge of the symbol it
        // would have pushed aside.
        const TLayoutPoint again = sidePoint(firstUnit, t, 0);
        // Taken only if the slur gets flatter. Clearing the conflict then keeps step 12 from
        // moving the attachment the slur now ends on.
        if (again.X != end.X && std::fabs(Slope(again, end)) < std::fabs(slope)) {
          start = again;
          startConflict = false;
        }
      } else if ((slope > 0) == above && endConflict && (u == 1 || u == 2)) {
        const TLayoutPoint again = sidePoint(lastUnit, u, 0);
        if (again.X != start.X && std::fabs(Slope(start, again)) < std::fabs(slope)) {
          end = again;
          endConflict = false;
        }
      }
    }
  }

  // 10. Side and curvature.
  const int32_t direction = above ? 1 : -1;
  // Computed once, before the lift: that shifts both ends equally, so their distance and the
  // curvature do not change.
  const long double curvature = SlurCurvature(start, end);

  // 11. Lift the slur over the chords in between.
  const size_t from = t != 0 ? firstIdx + 1 : firstIdx;
  const size_t to = u != 0 ? lastIdx : lastIdx + 1;
  for (size_t i = from; i < to; ++i) {
    const TNotesUnit& unit = *chords[i].Unit;
    int32_t at = -1;
    const TLayoutPoint p = above ? HighestPoint(unit, 0, at) : LowestPoint(unit, 0, at);
    // Captures the ends by reference, so each chord is measured against the slur as already lifted
    // for the chords before it.
    const auto yAt = [&](double x) { return SlurYAt(x, start, end, curvature, direction); };
    double d;
    if (at < 0) {
      // Asks for 3 units between point and arc. Above, a point at 40 under an arc at 45 gives 40 -
      // 45 - 3 = -8, so the slur rises by 8.
      d = above ? p.Y - yAt(p.X) - 3 : p.Y - yAt(p.X) + 3;
    } else {
      const TAttach& a = unit.Attachments[static_cast<size_t>(at)];
      const TLayoutRect b = SymbolBoxAt(a.X, a.Y, a.Kind);
      d = above ? std::min(b.Top - yAt(b.Left), b.Top - yAt(b.Right))
                : std::max(b.Bottom - yAt(b.Left), b.Bottom - yAt(b.Right));
    }
    // Whole units outwards, so that the clearance holds.
    const int32_t move = above ? RoundEven32(std::floor(d)) : RoundEven32(std::ceil(d));
    // Moves go outwards only, so a later chord cannot undo the clearance gained for an earlier
    // one.
    if (above ? move < 0 : move > 0) {
      start.Y += move;
      end.Y += move;
    }
  }

  // 12. Attachments out of the slur's way; cue size.
  if (startConflict) PushAttachmentOut(firstUnit, start, end, start.Y, curvature, direction, staff, staffNo);
  if (endConflict) PushAttachmentOut(lastUnit, start, end, end.Y, curvature, direction, staff, staffNo);
  // Both end chords must begin with a cue note; a missing note counts as not cue.
  slur.Small = firstUnit.First().Note && lastUnit.First().Note && NoteIsCue(*firstUnit.First().Note) &&
                       NoteIsCue(*lastUnit.First().Note)
                   ? 1
                   : 0;
  // 13.
  slur.Direction = direction;
  slur.Curvature = curvature;
  // Overwritten only now, since the chord search above reads the old X and EndX. A further call
  // would search from the fitted ends.
  slur.X = start.X;
  slur.Y = start.Y;
  slur.EndX = end.X;
  slur.EndY = end.Y;
}

TBracketBox BracketBox(const TTupletBracket& r) {
  const auto moved = [](TLayoutPoint p, int32_t dy) { return TLayoutPoint{p.X, p.Y + dy}; };
  // P[1] above P[0] marks a bracket over the notes. The margin is 4 on the P[1] and P[4] side and
  // 3 on the other: with P[0].Y 20 and P[1].Y 14 the box runs from 10 to 23.
  if (r.P[1].Y < r.P[0].Y) return {moved(r.P[1], -4), moved(r.P[4], -4), moved(r.P[0], 3), moved(r.P[3], 3)};
  return {moved(r.P[0], -3), moved(r.P[3], -3), moved(r.P[1], 4), moved(r.P[4], 4)};
}

void MoveBracket(TTupletBracket& r, int32_t dy) {
  for (TLayoutPoint& p : r.P) p.Y += dy;
}

bool BracketStep(const TTupletBracket& r, const TTransposingSlurObject& slur, int32_t& dy) {
  const bool above = r.P[1].Y < r.P[0].Y, below = !above;
  const TBracketBox box = BracketBox(r);
  // The corners facing the notes; moves are measured from them so that this edge ends up past the
  // slur.
  const TLayoutPoint leftRef = below ? box.TL : box.BL, rightRef = below ? box.TR : box.BR;
  const TLayoutPoint s{slur.X, slur.Y}, e{slur.EndX, slur.EndY};
  const auto cross = [&](TLayoutPoint a, TLayoutPoint b, TLayoutPoint& p1, TLayoutPoint& p2) {
    return LineEllipseCross(a, b, s, e, slur.Curvature, slur.Direction, p1, p2);
  };
  const auto outermost = [&](TLayoutPoint p1, TLayoutPoint p2) {
    return below ? std::max(p1.Y, p2.Y) : std::min(p1.Y, p2.Y);
  };
  const auto finish = [&](int32_t o) {
    // The minimum of 3 makes each step move outwards, even when the measured distance is zero or
    // points the other way.
    dy = below ? std::max(o, 3) : std::min(o, -3);
    return true;
  };
  TLayoutPoint p1, p2;
  // The sides: where the arc enters the box there.
  int32_t k = cross(box.TL, box.BL, p1, p2);
  // The facing corner is moved onto the crossing. For a bracket above, BL.Y 23 and a crossing at
  // 18 give -5; a crossing at 21 gives -2, which becomes -3.
  if (k == 1 || k == 2) return finish((k == 1 ? p1.Y : p2.Y) - leftRef.Y);
  if (k == 3) return finish(outermost(p1, p2) - leftRef.Y);
  k = cross(box.BR, box.TR, p1, p2);
  if (k == 1 || k == 2) return finish((k == 1 ? p1.Y : p2.Y) - rightRef.Y);
  if (k == 3) return finish(outermost(p1, p2) - rightRef.Y);
  // The bottom edge.
  k = cross(box.BL, box.BR, p1, p2);
  // The arc dips in and out through this edge, so no corner gives a distance; the smallest step is
  // taken and the caller tries again.
  if (k == 3) return finish(below ? 3 : -3);
  if (k == 1 || k == 2) {
    const auto yAt = [&](int32_t x) { return RoundEven32(SlurYAt(x, s, e, slur.Curvature, slur.Direction)); };
    // Measures at the corner towards which the slur runs outwards: the right one if it falls to
    // the right under a lower bracket or rises to the right over an upper one.
    if ((s.Y < e.Y) == below) return finish(yAt(box.TR.X) - rightRef.Y);
    return finish(yAt(box.TL.X) - leftRef.Y);
  }
  // An end of the slur inside the box.
  const auto inside = [&](TLayoutPoint p) {
    if (p.X < std::min(box.TL.X, box.TR.X) || p.X > std::max(box.TL.X, box.TR.X)) return false;
    // The bracket may slant, so the box's top and bottom are taken at the point's own x.
    const double top = LineYAt(box.TL, box.TR, p.X), bottom = LineYAt(box.BL, box.BR, p.X);
    return p.Y >= std::min(top, bottom) && p.Y <= std::max(top, bottom);
  };
  TLayoutPoint p;
  if (inside(s))
    p = s;
  else if (inside(e))
    p = e;
  else
    return false;
  const double edge = below ? LineYAt(box.TL, box.TR, p.X) : LineYAt(box.BL, box.BR, p.X);
  const double o = p.Y - edge;
  // Rounded outwards, so the facing edge does not stop short of the slur's end.
  return finish(below ? RoundEven32(std::ceil(o)) : RoundEven32(std::floor(o)));
}

void LiftTupletBrackets(TSuperObject& voice) {
  if (voice.StemGroups.empty()) return;
  // Limits the bracket's group range to the groups that exist.
  const int32_t lastGroup = static_cast<int32_t>(voice.StemGroups.size()) - 1;
  // 1. Clear of the chords under the bracket.
  for (auto& bracket : voice.Tuplets) {
    TTupletBracket& r = *bracket;
    // Stays valid while the bracket moves, since its points all shift together.
    const bool above = r.P[1].Y < r.P[0].Y;
    const int32_t x1 = std::min(r.P[1].X, r.P[4].X), x2 = std::max(r.P[1].X, r.P[4].X);
    for (int32_t g = std::max(r.FirstGroup, 0); g <= std::min(r.LastGroup, lastGroup); ++g)
      for (const auto& unit : voice.StemGroup(g)->Units) {
        // Chords whose stem lies outside the bracket's width do not push it.
        if (unit->Notes.empty() || unit->StemX < x1 || unit->StemX > x2) continue;
        // Reads the bracket by reference, so each chord is tested against the position reached so
        // far.
        const auto line = [&](double x) { return LineYAt(r.P[0], r.P[3], x); };
        int32_t at = -1;
        const TLayoutPoint p = above ? HighestPoint(*unit, 0, at) : LowestPoint(*unit, 0, at);
        double d;
        if (at < 0) {
          d = above ? p.Y - line(p.X) - 3 : p.Y - line(p.X) + 3;
        } else {
          const TAttach& a = unit->Attachments[static_cast<size_t>(at)];
          const TLayoutRect b = SymbolBoxAt(a.X, a.Y, a.Kind);
          d = above ? std::min(b.Top - line(b.Left), b.Top - line(b.Right))
                    : std::max(b.Bottom - line(b.Left), b.Bottom - line(b.Right));
        }
        const int32_t move = RoundEven32(d);
        // Only moves away from the notes are made; a bracket with room to spare is not pulled in.
        if (move != 0 && (move < 0) == above) MoveBracket(r, move);
      }
  }
  // 2. Clear of the slurs passing over the voice.
  for (auto& bracket : voice.Tuplets)
    for (const TTransposingSlurObject* slur : voice.Slurs) {
      TTupletBracket& r = *bracket;
      // Slurs that do not overlap the bracket in x are skipped. The slur's ends are read as
      // stored, so slurs must be placed before this runs.
      if (slur->X > r.P[3].X || slur->EndX < r.P[0].X) continue;
      int32_t dy = 0;
      // Repeated because one move can bring another part of the arc into the box; it stops at the
      // first step that finds no contact.
      for (int32_t n = 0; n < kMaxBracketMoves && BracketStep(r, *slur, dy); ++n) MoveBracket(r, dy);
    }
}

}  // namespace quor
