// Drawing one voice of a staff: stems, flags, heads, accidentals, dots,
// ledger lines, tremolo strokes, beams, ties, grace groups, tuplet
// brackets, rests, and on audio-part staves the clips.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/LangTable.h"
#include "base/Utilities.h"
#include "layout/NotationGraphics.h"
#include "layout/Sequence_C.h"
#include "layout/SuperObject.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"

namespace quor {

namespace {

// Each drawing call goes to the current page writer, and the entry points return without drawing
// when there is none or it has no DC. TSuperObject::Draw walks the stem groups first, then grace
// groups, tuplets and rests. A stem group draws its stems, flags and beams and passes each chord
// to DrawNoteUnit, which picks heads, dots and ledger lines by staff kind. Positions were computed
// by the layout beforehand, with y growing downwards. The writer's colour mode, its Reduced flag
// and the global DrawShift are shared state, so code that changes one must restore it before
// leaving.
TPageWriter* Writer() { return CurrentPageWriter && CurrentPageWriter->DC ? CurrentPageWriter : nullptr; }

void Line(TPageWriter& w, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t c) {
  w.DrawThickLine(x1, y1, x2, y2, c);
}

constexpr uint16_t kDotSymbol = 9;
constexpr uint16_t kGraceHead = 12;
constexpr uint16_t kGraceFlag = 27;
constexpr int32_t kAlignCentre = 1;
constexpr int32_t kAlignLeft = 0;

uint8_t StaffKindOf(const TSuperObject& v) { return v.Staff ? v.Staff->Kind : uint8_t{kStaffNormal}; }

// Staff numbers outside 1 and 2 are clamped, so the index stays within the first two entries.
// Callers reach the other staff of a pair with 3 - n, which turns 1 into 2 and 2 into 1.
int32_t StaffCentreOf(const TPartStaff* staff, int32_t n) {
  if (!staff) return 0;
  return staff->StaffCentre[static_cast<size_t>(std::clamp(n, 1, 2) - 1)];
}

// The drum map byte at offset + pitch; pitches past 127 read the entries of 127.
uint8_t DrumByte(const TPartStaff* staff, int32_t offset, int32_t pitch) {
  if (!staff || !staff->DrumMap) return 0;
  // The offset selects a run of 128 entries and the pitch an entry in it: offset 128 with pitch 36
  // reads byte 164. Clamping the pitch keeps a lookup from running into the next run.
  return (*staff->DrumMap)[static_cast<size_t>(offset + std::clamp(pitch, 0, 127))];
}

uint16_t AccidentalSymbol(int32_t a, bool small) {
  static constexpr uint16_t normal[5] = {20, 18, 21, 17, 19};
  static constexpr uint16_t reduced[5] = {25, 23, 26, 22, 24};
  // The range test must come before the lookup because a + 2 is the index: -1 gives entry 1, so
  // symbol 18, or 23 when small. A result of 0 makes DrawAccidental draw nothing.
  if (a < -2 || a > 2) return 0;
  return small ? reduced[a + 2] : normal[a + 2];
}

void DrawAccidental(TPageWriter& w, const TGraphNote& g, bool small) {
  if (g.Accidental == kNoAccidental) return;
  if (uint16_t s = AccidentalSymbol(g.Accidental, small)) w.DrawGlyph(g.AccX, g.AccY, s);
}

// The open pitch of a note's string (the last string for one past them).
int32_t FretOf(const TPartStaff* staff, const TNoteRec& n) {
  const TSinglePartData* p = staff ? staff->Part : nullptr;
  // Without a part or strings there is nothing to subtract, so the pitch itself is returned.
  // Otherwise the result is the distance above the open string: pitch 45 on a string tuned to 40
  // gives 5.
  if (!p || p->StringCount <= 0) return n.Pitch;
  int32_t s = NoteTabString(n);
  const int32_t count = std::min(p->StringCount, kMaxTabStrings);
  if (s >= count) s = count - 1;
  return static_cast<int32_t>(n.Pitch) - p->Tuning[static_cast<size_t>(s)];
}

void DrawFret(TPageWriter& w, const TPartStaff* staff, const TGraphNote& g) {
  const int32_t h = staff ? staff->FretTextHeight : 0;
  w.DrawText(g.X, g.Y - (h / 2 - 1), kAlignCentre, 8, std::to_string(FretOf(staff, *g.Note)));
}

// Duration dashes of a digit-staff note or rest of a value below a quarter.
void DrawDigitDashes(TPageWriter& w, const TSuperObject& v, int32_t value, bool dotted, int32_t startTick, int32_t y) {
  // Quarters and shorter values get no dashes; their length is shown by underlines instead.
  if (value >= 4 || !v.Staff || !v.Staff->System || !v.Bar) return;
  // A double whole lasts eight quarters.
  const double quarters = value <= 0 ? 8.0 : 4.0 / value;
  // The digit itself stands for the first quarter, hence the minus one. A whole gives 4 - 1 = 3
  // dashes, a half 1, and a dotted half 2 * 1.5 - 1 = 2, so a dot on these long values appears as
  // dashes and not as a dot glyph.
  const int32_t n = dotted ? static_cast<int32_t>(std::lround(quarters * 1.5)) - 1 : static_cast<int32_t>(quarters) - 1;
  const int32_t barTicks = std::max(BarLengthTicks(v.Bar), 1);
  // Dash k stands k quarters of 768 ticks after the start. Its x comes from the system's time
  // mapping and not from a fixed step, so dashes follow the spacing of the bar.
  for (int32_t k = 1; k <= n; ++k)
    w.DrawText(v.Staff->System->TimeToX(v.DisplayBar, v.BeatsPerBar, startTick + 768 * k, barTicks), y, kAlignCentre,
               9, "-");
}

// Draws the strokes of a tremolo in one of four ways: across the chord's own stem, beside it when
// a two-note tremolo has no following chord, as beams between two half notes, or floating between
// two chords. The caller must make sure the chord has a first note with a note record, since both
// are dereferenced at once.
void DrawTremolo(TPageWriter& w, const TSuperObject& v, const TStemGroup& group, size_t unitIndex, size_t groupIndex) {
  const TNotesUnit& u = *group.Units[unitIndex];
  const TNoteRec& first = *u.First().Note;
  int32_t n = 0, interval = 0;
  bool twoNote = false;
  if (!GetNoteTremolo(first, n, twoNote, interval)) return;
  const bool cue = w.Reduced != 0;
  const double p = cue ? 3 : 4;
  const int32_t d = u.Direction >= 0 ? 1 : -1;
  // The free part of the stem runs from the head nearest the stem's end to that end. Notes are
  // stored highest first, so this head is the first one for an upward stem and the last one for a
  // downward stem.
  const int32_t freeY = d > 0 ? u.First().Y : u.Last().Y;
  const int32_t c = (freeY + u.StemEndY) / 2;
  // Several strokes start half a step towards the heads and then proceed towards the stem's end.
  // With an upward stem from a head at 100 to 70, the middle is 85, and three strokes at normal
  // size fall at 87, 83 and 79; a single stroke stays at 85.
  const int32_t y0 = n != 1 ? c + static_cast<int32_t>(std::lround(d * p / 2)) : c;
  if (!twoNote) {
    for (int32_t k = 0; k < n; ++k) w.DrawFlagShape(u.StemX, y0 - d * static_cast<int32_t>(std::lround(p * k)), 1);
    return;
  }
  const TNotesUnit* next = nullptr;
  // The partner is the next chord of the same group or, after the group's last chord, the first
  // chord of the following group. It is searched only within this voice object, so the last chord
  // of the displayed bar has none.
  if (unitIndex + 1 < group.Units.size())
    next = group.Units[unitIndex + 1].get();
  else if (groupIndex + 1 < v.StemGroups.size() && !v.StemGroups[groupIndex + 1]->Units.empty())
    next = v.StemGroups[groupIndex + 1]->Units.front().get();
  if (!next) {
    for (int32_t k = 0; k < n; ++k) w.DrawFlagShape(u.StemX + 10, y0 + d * static_cast<int32_t>(std::lround(p * k)), 1);
    return;
  }
  // Two half notes with stems on the same side are joined by full beams from stem end to stem end.
  // Further beams are stacked towards the heads at steps of 5, or three quarters of that on a cue
  // voice, which rounds to 4 and 8.
  if (next->Direction == u.Direction && first.NoteValue == 2 && next->First().Note &&
      next->First().Note->NoteValue == 2) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t dk = cue ? static_cast<int32_t>(std::lround(0.75 * d * 5 * k)) : d * 5 * k;
      w.DrawBeam({u.StemX, u.StemEndY + dk}, {next->StemX, next->StemEndY + dk}, d, d);
    }
    return;
  }
  const int32_t x1 = u.Direction > 0 ? u.StemX : u.Last().X;
  const int32_t x2 = next->Direction > 0 ? next->First().X : next->StemX;
  const int32_t x = (x1 + x2) / 2;
  // The outer head is the one farthest from the stem's end. Averaging both outer heads with both
  // stem ends gives the middle height of the two chords together.
  const int32_t outer1 = u.Direction > 0 ? u.Last().Y : u.First().Y;
  const int32_t outer2 = next->Direction > 0 ? next->Last().Y : next->First().Y;
  const int32_t avg = (u.StemEndY + next->StemEndY + outer1 + outer2) / 4;
  const int32_t rising = u.First().Y > next->First().Y ? 1 : 0;
  // Moves the start back by half the stack's height so that the strokes lie evenly around the
  // average: three strokes at normal size fall at -4, 0 and +4 from it.
  const int32_t start = avg + static_cast<int32_t>(std::lround(-d * p * (n - 1) / 2.0));
  for (int32_t k = 0; k < n; ++k) w.DrawFlagShape(x, start + d * static_cast<int32_t>(std::lround(p * k)), rising);
}

// Places the dot of one head. The remembered head carries a decision from one call to the next
// within a chord, so the heads must be passed highest first, as DrawNoteUnit does.
void DrawDot(TPageWriter& w, const TSuperObject& v, const TNotesUnit& u, const TGraphNote& g,
             const TGraphNote*& remembered) {
  const uint8_t kind = StaffKindOf(v);
  const TNoteRec& n = *g.Note;
  if (kind == kStaffTab) {
    // Half notes and longer are left out here because DrawNoteUnit gives the whole tab chord a
    // single dot beside its ellipse.
    if (n.NoteValue > 2) w.DrawGlyph(g.X + 8, g.Y - 3, kDotSymbol);
    return;
  }
  if (kind == kStaffDigit) {
    if (n.NoteValue > 2) w.DrawGlyph(g.X + 8, g.Y, kDotSymbol);
    return;
  }
  int32_t s = 0;
  if (u.Direction > 0) {
    // Three units are one staff step, so this finds a neighbour a second below. If the upper head
    // has the stem on its right, its own dot moves over by 3; otherwise the neighbour is
    // remembered, and its dot moves when the loop reaches it.
    if (g.Neighbour && g.Neighbour->Y == g.Y + 3) {
      if (u.StemX == g.X + 3) {
        s = 1;
      } else {
        s = 0;
        remembered = g.Neighbour;
      }
    } else {
      s = &g == remembered ? 1 : 0;
    }
  } else {
    s = u.StemX == g.X + 3 ? 1 : 0;
  }
  int32_t x;
  if (NoteType(n) == 1)
    x = g.X + 3 * s + (n.NoteValue > 3 ? 2 : 7);
  else if (n.NoteValue == 0)
    x = g.X + 3 + 6 * s;
  else
    x = g.X + 3 * s;
  // A note moved to the other staff must be measured against that staff's centre, or the test for
  // line or space below would use the wrong lines.
  const int32_t centre = StaffCentreOf(v.Staff, NoteCrossStaff(n) ? 3 - g.StaffNo : g.StaffNo);
  // Staff lines lie at multiples of 6 from the centre. With the centre at 100, a head at 106 is on
  // a line and its dot goes up to 103, into the space; a head at 103 is already in a space and its
  // dot goes to 102.
  const bool inSpace = std::abs(g.Y - centre) % 6 != 0;
  w.DrawGlyph(x + 8, inSpace ? g.Y - 1 : g.Y - 3, kDotSymbol);
}

void DrawNoteUnit(TPageWriter& w, const TSuperObject& v, const TNotesUnit& u) {
  if (u.Notes.empty()) return;
  const uint8_t kind = StaffKindOf(v);
  const TPartStaff* staff = v.Staff;
  // The first note decides for the whole chord: either each head with a note record is passed to
  // DrawDot or none is.
  const bool dotted = u.First().Note && NoteIsDotted(*u.First().Note);
  const TGraphNote* remembered = nullptr;
  const int32_t dh = staff ? staff->DigitHeight : 0;
  for (size_t i = 0; i < u.Notes.size(); ++i) {
    const TGraphNote& g = *u.Notes[i];
    if (!g.Note) continue;
    const TNoteRec& n = *g.Note;
    // The shift stays in force after the loop until it is set back to 0 below. A return added in
    // between would leave it on for whatever is drawn next.
    if (u.Direction > 0 && kind != kStaffDrum) DrawShift.StartX = -0.4;
    const bool selected = NoteSelected(n);
    if (selected) SetWriterColorMode(1);
    const bool rhythm = NoteType(n) == 1;
    switch (kind) {
      case kStaffDrum: {
        // A map value of 1 uses the note's own head group; other values use symbol 13 for halves
        // and longer or 14 for shorter notes. Values 3 and 4 also put a mark 7 units beyond the
        // stem's end, above an upward stem and below a downward one.
        const uint8_t k = DrumByte(staff, 128, n.Pitch);
        if (k == 1)
          DrawNoteHeadGlyph(NoteHeadGroup(n), n.NoteValue, g.X, g.Y);
        else
          w.DrawGlyph(g.X, g.Y, n.NoteValue < 3 ? 13 : 14);
        if (k == 3 || k == 4) w.DrawGlyph(g.X, u.StemEndY - u.Direction * 7, k == 3 ? 15 : 16);
        break;
      }
      case kStaffTab:
        if (rhythm)
          w.DrawBlockHead(n.NoteValue, g.X, g.Y);
        else
          DrawFret(w, staff, g);
        break;
      case kStaffDigit:
        if (rhythm) {
          w.DrawText(g.X, g.Y + dh / 2 - dh, kAlignCentre, 9, "X");
        } else {
          const bool lowest = i + 1 == u.Notes.size();
          // Octave dots under the lowest digit must clear the underlines of short values, which
          // are 3 units apart. An eighth has one underline and pushes the dots down by 3, a
          // sixteenth by 6 and a thirty-second by 9.
          const int32_t extra = lowest && g.Octave < 0 && n.NoteValue > 7 ? (n.NoteValue / 16 + 1) * 3 : 0;
          DrawDigit(g.X, g.Y + dh / 2, dh, g.Digit, extra, g.Octave, 3, false);
          DrawAccidental(w, g, true);
        }
        break;
      default:
        if (rhythm) {
          w.DrawBlockHead(n.NoteValue, g.X, g.Y);
        } else {
          if (ColorCodingOn)
            w.DrawColorHead(n.NoteValue, n.Pitch, g.X, g.Y);
          else
            DrawNoteHeadGlyph(NoteHeadGroup(n), n.NoteValue, g.X, g.Y);
          DrawAccidental(w, g, false);
        }
        break;
    }
    // The colour is set back before the dot is drawn, so a selected note's dot keeps the normal
    // colour.
    if (selected) SetWriterColorMode(0);
    if (dotted) DrawDot(w, v, u, g, remembered);
  }
  // Frets have no open or filled heads, so halves and longer are marked by an ellipse around the
  // chord. One fret above 9 anywhere in the chord widens it from 8 to 10 units on each side, to
  // make room for two digits.
  if (kind == kStaffTab && u.First().Note && u.First().Note->NoteValue < 4) {
    const TGraphNote& f = u.First();
    const TGraphNote& l = u.Last();
    if (dotted) w.DrawGlyph(f.X + 10, f.Y - 3, kDotSymbol);
    bool wide = false;
    for (const auto& g : u.Notes)
      if (g->Note && FretOf(staff, *g->Note) > 9) wide = true;
    const int32_t e = wide ? 10 : 8;
    w.DrawEllipse(f.X - e, f.Y - 8, l.X + e, l.Y + 8);
  }
  DrawShift.StartX = 0;
  for (const TAttach& a : u.Attachments)
    if (uint16_t s = AttachSymbol(a.Kind)) w.DrawGlyph(a.X, a.Y, s);
  // Ledger lines make no sense on tab and digit staves, so the rest of the method is for the other
  // kinds only.
  if (kind == kStaffTab || kind == kStaffDigit) return;
  const int32_t value = u.First().Note ? u.First().Note->NoteValue : 4;
  const int32_t width = value < 2 ? 2 : 1;
  bool cross = false;
  if (staff && staff->StaffCount() == 2)
    for (const auto& g : u.Notes)
      if (g->Note && NoteCrossStaff(*g->Note)) cross = true;
  if (!cross) {
    DrawLedgerLines(StaffCentreOf(staff, v.StaffNo), u.First().X, u.First().Y, u.Last().X, u.Last().Y, width);
    return;
  }
  // The first pass takes the notes on the voice's own staff, the second those moved to the other
  // one. Each pass finds its own top and bottom head, relying on the order from highest to lowest.
  // Treating the chord as one would measure both ends against one centre and fill the gap between
  // the staves with ledger lines.
  for (int pass = 0; pass < 2; ++pass) {
    const TGraphNote* top = nullptr;
    const TGraphNote* bottom = nullptr;
    for (const auto& g : u.Notes) {
      if (!g->Note || NoteCrossStaff(*g->Note) != (pass == 1)) continue;
      if (!top) top = g.get();
      bottom = g.get();
    }
    if (top)
      DrawLedgerLines(StaffCentreOf(staff, pass == 1 ? 3 - v.StaffNo : v.StaffNo), top->X, top->Y, bottom->X,
                      bottom->Y, width);
  }
}

void DrawStemGroup(TPageWriter& w, const TSuperObject& v, const TStemGroup& group, size_t groupIndex) {
  const uint8_t kind = StaffKindOf(v);
  if (kind == kStaffDigit) {
    const int32_t dh = v.Staff ? v.Staff->DigitHeight : 0;
    for (const auto& u : group.Units) {
      DrawNoteUnit(w, v, *u);
      if (u->Notes.empty() || !u->Last().Note) continue;
      const TNoteRec& n = *u->Last().Note;
      if (n.NoteValue < 4 && v.Bar)
        DrawDigitDashes(w, v, n.NoteValue, NoteIsDotted(n), NoteStartTicks(v.Bar, n), u->Last().Y - dh / 2);
    }
    // On digit staves the beam records are the underlines below the digits, drawn as plain lines;
    // stems and flags are not drawn here.
    for (const TBeamRec& b : group.Beams) Line(w, b.X1, b.Y1, b.X2, b.Y2, 0);
  } else if (group.Units.size() == 1) {
    const TNotesUnit& u = *group.Units.front();
    const int32_t value = !u.Notes.empty() && u.First().Note ? u.First().Note->NoteValue : 4;
    // A stem of no length (the formatter's stand-in) carries no flag.
    const bool stem = u.StemStartY != u.StemEndY;
    if (value > 4 && stem) {
      static constexpr uint16_t up[4] = {29, 30, 31, 32};
      static constexpr uint16_t down[4] = {33, 34, 35, 36};
      // Values 8, 16 and 32 take entries 0, 1 and 2, and anything shorter takes the last one.
      const int32_t k = value <= 8 ? 0 : value <= 16 ? 1 : value <= 32 ? 2 : 3;
      w.DrawGlyph(u.StemX, u.StemEndY, u.Direction > 0 ? up[k] : down[k]);
    }
    if (value > 1 && stem) Line(w, u.StemX, u.StemStartY, u.StemX, u.StemEndY, 0);
    DrawNoteUnit(w, v, u);
    if (!u.Notes.empty() && u.First().Note) DrawTremolo(w, v, group, 0, groupIndex);
  } else {
    for (size_t i = 0; i < group.Units.size(); ++i) {
      const TNotesUnit& u = *group.Units[i];
      const int32_t value = !u.Notes.empty() && u.First().Note ? u.First().Note->NoteValue : 4;
      if (value > 1 && u.StemStartY != u.StemEndY) Line(w, u.StemX, u.StemStartY, u.StemX, u.StemEndY, 0);
      DrawNoteUnit(w, v, u);
      if (!u.Notes.empty() && u.First().Note) DrawTremolo(w, v, group, i, groupIndex);
    }
    for (const TBeamRec& b : group.Beams) {
      if (!b.Unit1) continue;
      // A beam record that uses only its first chord, or has no second, takes the first chord's
      // stem direction at both ends.
      const TNotesUnit* endUnit = b.UseUnit1 || !b.Unit2 ? b.Unit1 : b.Unit2;
      w.DrawBeam({b.X1, b.Y1}, {b.X2, b.Y2}, b.Unit1->Direction, endUnit->Direction);
    }
  }
  for (const TTieRec& t : group.Ties) DrawTieArc(t.X1, t.Y1, t.X2, t.Direction);
}

void DrawGraceGroup(TPageWriter& w, const TSuperObject& v, const TGraceStemGroup& group) {
  const uint8_t kind = StaffKindOf(v);
  const int32_t dh = v.Staff ? v.Staff->DigitHeight : 0;
  // Grace digits are two thirds of the normal height: 9 becomes 6.
  const int32_t small = static_cast<int32_t>(std::lround(dh * 2.0 / 3.0));
  for (const auto& u : group.Units)
    for (const auto& gp : u->Notes) {
      const TGraphNote& g = *gp;
      if (!g.Note) continue;
      const bool selected = NoteSelected(*g.Note);
      if (selected) SetWriterColorMode(1);
      if (kind == kStaffDigit) {
        DrawDigit(g.X, g.Y + static_cast<int32_t>(std::lround(small / 2.0)), small, g.Digit, 0, g.Octave, 2, true);
        DrawAccidental(w, g, true);
      } else if (kind == kStaffTab) {
        DrawFret(w, v.Staff, g);
      } else {
        w.DrawGlyph(g.X - 1, g.Y, kGraceHead);
        DrawLedgerLines(StaffCentreOf(v.Staff, v.StaffNo), g.X, g.Y, g.X, g.Y, 0);
        DrawAccidental(w, g, true);
      }
      if (selected) SetWriterColorMode(0);
    }
  if (kind != kStaffDigit) {
    // Only a lone grace note gets the flag symbol. A single grace chord of several notes gets its
    // stem but no flag, and two or more chords share the beam line drawn at the end.
    const bool single = group.Units.size() == 1 && group.Units.front()->Notes.size() == 1;
    for (const auto& u : group.Units) {
      if (single) {
        w.DrawGlyph(u->StemX - 1, u->StemEndY, kGraceFlag);
        if (kind != kStaffTab) Line(w, u->StemX, u->StemStartY, u->StemX, u->StemEndY, 0);
      } else {
        Line(w, u->StemX, u->StemStartY, u->StemX, u->StemEndY, 0);
      }
    }
  }
  if (kind == kStaffDigit) {
    Line(w, group.BeamX1, group.BeamY1, group.BeamX2, group.BeamY2, 0);
    // The second, shorter underline covers the last 4 units of the first, or its right half if
    // that is shorter. From 100 to 120 it starts at 116; from 100 to 106 at 103.
    const int32_t hx = std::max((group.BeamX1 + group.BeamX2) / 2, group.BeamX2 - 4);
    Line(w, hx, group.BeamY2, hx, group.BeamY2 + 4, 0);
    Line(w, hx, group.BeamY2 + 4, group.BeamX2, group.BeamY2 + 4, 0);
  } else if (group.Units.size() >= 2) {
    Line(w, group.BeamX1, group.BeamY1, group.BeamX2, group.BeamY2, 2);
  }
}

void DrawTuplets(TPageWriter& w, const TSuperObject& v) {
  for (const auto& t : v.Tuplets) {
    const auto& p = t->P;
    // The two halves are drawn separately, leaving the stretch between P2 and P3 open for the
    // number. The number is printed even without a bracket, so records that have neither must have
    // been removed by PruneTuplets before.
    if (t->ShowBracket) {
      Line(w, p[0].X, p[0].Y, p[1].X, p[1].Y, 0);
      Line(w, p[1].X, p[1].Y, p[2].X, p[2].Y, 0);
      Line(w, p[5].X, p[5].Y, p[4].X, p[4].Y, 0);
      Line(w, p[4].X, p[4].Y, p[3].X, p[3].Y, 0);
    }
    w.DrawText(p[6].X, p[6].Y, kAlignCentre, 0, std::to_string(t->Number));
  }
}

void DrawRests(TPageWriter& w, const TSuperObject& v) {
  const uint8_t kind = StaffKindOf(v);
  const int32_t dh = v.Staff ? v.Staff->DigitHeight : 0;
  for (const TRestGraphic* r = v.Rests; r; r = r->Next) {
    const bool selected = (r->RestFlags & kRestSelected) != 0;
    const bool dotted = (r->RestFlags & kRestDotted) != 0;
    if (selected) SetWriterColorMode(1);
    if (kind == kStaffDigit) {
      DrawDigit(r->X, r->Y + dh / 2, dh, 0, 0, 0, 3, false);
      if (r->Value > 3) {
        if (dotted) w.DrawGlyph(r->DotX, r->DotY, kDotSymbol);
        // A rest inside a beamed beat is covered by the group's underlines and gets none of its
        // own. Otherwise the lines start at the voice's BaseY, 3 apart: one for an eighth, two for
        // a sixteenth.
        if (r->Value > 4 && !r->InBeam)
          for (int32_t k = 0, y = v.BaseY; k < r->Value / 16 + 1; ++k, y += 3) Line(w, r->X - 3, y, r->X + 3, y, 0);
      } else if (v.Bar) {
        // Long rests on digit staves show their dot through the number of dashes, as long notes
        // do.
        DrawDigitDashes(w, v, r->Value, dotted, FractionToTicks(v.Bar, r->StartNum, r->Den), r->Y - dh / 2);
      }
    } else {
      w.DrawGlyph(r->X, r->Y, r->Symbol);
      if (dotted) w.DrawGlyph(r->DotX, r->DotY, kDotSymbol);
    }
    if (selected) {
      DrawSelectionHandle(r->X, r->Y);
      SetWriterColorMode(0);
    }
  }
}

// Whether the unit's first note starts a clip in this displayed bar.
bool StartsClip(const TSuperObject& v, const TNotesUnit& u) {
  const TNoteRec* n = u.First().Note;
  if (!n) return false;
  // A piece tied to an earlier one belongs to a clip already drawn. The exception is the start of
  // the first displayed bar: there the earlier piece is not in this system, so the clip's
  // continuation needs its own box.
  return !n->TiePrev || (v.DisplayBar == 0 && n->StartNum == 0);
}

void DrawAudioClips(TPageWriter& w, const TSuperObject& v, const TStemGroup& group) {
  for (const auto& u : group.Units) {
    // The emptiness test has to come first, since StartsClip reads the first note without
    // checking.
    if (u->Notes.empty() || !StartsClip(v, *u)) continue;
    const TLayoutRect r = AudioClipRect(v, *u);
    const bool selected = NoteSelected(*u->First().Note);
    if (selected) SetWriterColorMode(1);
    w.DrawBox(r, WhiteStockBrush());
    std::string name = u->First().RegionName.empty() ? LangText(232) : u->First().RegionName;
    // The name is shortened from the end until it fits the box, possibly to nothing. Without a
    // font to measure with, it is drawn at full length.
    if (GlobalFontList && GlobalFontList->Count() > 0 && GlobalFontList->FontInfo(0).Font) {
      const TGdiFont& font = *GlobalFontList->FontInfo(0).Font;
      while (!name.empty() && TextExtent(font, name).first > r.Right - r.Left) name.pop_back();
    }
    if (!name.empty()) w.DrawText(r.Left, r.Top + 2, kAlignLeft, 0, name);
    if (selected) SetWriterColorMode(0);
  }
}

}  // namespace

TTupletBracket& AddTupletRecord(TSuperObject& voice, int32_t start, int32_t grid, int32_t firstGroup,
                                int32_t lastGroup, bool fromRests, bool forceEnd) {
  auto rec = std::make_unique<TTupletBracket>();
  rec->Start = start;
  // A grid of at least 1 keeps start / grid a valid fraction for the comparison below.
  rec->Grid = std::max(grid, 1);
  rec->FirstGroup = firstGroup;
  rec->LastGroup = lastGroup;
  rec->FromRests = fromRests ? 1 : 0;
  rec->ForceEnd = forceEnd ? 1 : 0;
  // Compare start / grid as fractions without dividing.
  auto before = [&](const TTupletBracket& t) {
    // 3/8 comes before 1/2 because 3 * 2 = 6 is less than 1 * 8 = 8. The products are formed in 64
    // bits so that they cannot overflow.
    return int64_t{rec->Start} * t.Grid < int64_t{t.Start} * rec->Grid;
  };
  auto at = voice.Tuplets.begin();
  while (at != voice.Tuplets.end() && !before(**at)) ++at;
  // The reference points at the record and not into the vector, so it survives later insertions
  // and ends only when that record is removed.
  return **voice.Tuplets.insert(at, std::move(rec));
}

int32_t LinearAt(int32_t x0, int32_t y0, int32_t x, double slope) {
  // Only the offset from y0 is rounded, with halves going away from zero: from (100, 50) with
  // slope -0.25, x = 110 gives -2.5, rounded to -3, so 47.
  return y0 + static_cast<int32_t>(std::lround(static_cast<double>(x - x0) * slope));
}

double LinearAtExact(double x0, double y0, double x, double slope) { return y0 + (x - x0) * slope; }

uint16_t AttachSymbol(int32_t kind) {
  static constexpr uint16_t symbols[14] = {67, 66, 65, 48, 49, 73, 76, 74, 123, 75, 136, 15, 16, 4};
  return kind >= 0 && kind < 14 ? symbols[kind] : 0;
}

int32_t AttachKindOfArticulation(int32_t articulation) {
  // Entry 0 is only a filler that lets the articulation number index the table directly.
  // Articulation 6 gives kind 11, which AttachSymbol turns into symbol 15.
  static constexpr int32_t kinds[11] = {-1, 1, 0, 2, 3, 5, 11, 12, 7, 9, 13};
  return articulation >= 1 && articulation <= 10 ? kinds[articulation] : -1;
}

void DrawNoteHeadGlyph(int32_t headGroup, int32_t value, int32_t x, int32_t y) {
  TPageWriter* w = Writer();
  if (!w) return;
  uint16_t symbol;
  bool left = value <= 1;
  switch (headGroup) {
    case 1: symbol = 13; break;
    case 2: symbol = value <= 2 ? 167 : 105; break;
    default: symbol = value == 0 ? 139 : value == 1 ? 142 : value == 2 ? 10 : 11; break;
  }
  if (headGroup == 1 && value > 2) symbol = 14;
  // The wide heads of whole and double whole notes are drawn 4 units further left than the others.
  w->DrawGlyph(left ? x - 4 : x, y, symbol);
}

void DrawLedgerLines(int32_t centre, int32_t x1, int32_t yTop, int32_t x2, int32_t yBottom, int32_t w) {
  TPageWriter* pw = Writer();
  if (!pw) return;
  const int32_t left = w == 0 ? 3 : 6;
  const int32_t right = w == 0 ? 5 : w == 1 ? 6 : 8;
  // The outer staff lines are 12 from the centre, and a head at 15 still sits against the staff
  // without a ledger line. The first one is at 18: a head 21 above the centre gets that line only,
  // one at 24 gets lines at 18 and 24.
  if (yTop < centre - 15)
    for (int32_t y = centre - 18; y >= yTop; y -= 6) Line(*pw, x1 - left, y, x1 + right, y, 0);
  if (yBottom > centre + 15)
    for (int32_t y = centre + 18; y <= yBottom; y += 6) Line(*pw, x2 - left, y, x2 + right, y, 0);
}

void DrawLedgerLinesAt(int32_t centre, int32_t topX, int32_t topY, int32_t bottomX, int32_t bottomY, int32_t w) {
  DrawLedgerLines(centre, topX, topY, bottomX, bottomY, w);
}

void DrawDigit(int32_t x, int32_t y, int32_t h, int32_t digit, int32_t extra, int32_t octave, int32_t spacing,
               bool small) {
  TPageWriter* w = Writer();
  if (!w) return;
  // The y passed in is the bottom of the digit, while the number is placed by its top, hence the
  // subtraction of h.
  w->DrawNumber(x, y - h, small, std::to_string(digit));
  // Octaves beyond what a staff can hold are not shown dot by dot.
  const int32_t dots = std::min(std::abs(octave), 8);
  // Dots for low octaves go downwards from the digit's bottom plus extra, those for high octaves
  // upwards from its top. With y = 100, extra 6 and spacing 3, octave -2 puts dots at 109 and 112.
  for (int32_t k = 0; k < dots; ++k) {
    if (octave < 0)
      w->DrawGlyph(x - 1, y + extra + spacing * (1 + k), kDotSymbol);
    else
      w->DrawGlyph(x - 1, y + extra - h - spacing * (1 + k), kDotSymbol);
  }
}

void DrawTieArc(int32_t x1, int32_t y, int32_t x2, int32_t direction) {
  TPageWriter* w = Writer();
  if (!w) return;
  const int32_t d = x2 - x1;
  // Longer ties get a larger inset so that short ones keep some width: a span of 25 uses 5, one of
  // 8 uses 1.
  const int32_t inset = d > 30 ? 7 : d > 20 ? 5 : d > 10 ? 3 : 1;
  w->DrawArc(x1, y, x2, 8, inset, 3, direction);
}

TLayoutRect AudioClipRect(const TSuperObject& v, const TNotesUnit& u) {
  TLayoutRect r;
  const TGroupStaff* system = v.Staff ? v.Staff->System : nullptr;
  const TNoteRec* first = u.Notes.empty() ? nullptr : u.First().Note;
  const int32_t centre = StaffCentreOf(v.Staff, 1);
  r.Top = centre - 7;
  r.Bottom = centre + 6;
  // With no system, first note or bar formats, only the top and bottom of the result have been
  // set.
  if (!system || !first || system->BarFormats->Count() == 0) return r;
  const int32_t displayed = system->BarFormats->Count();
  const int32_t d0 = std::clamp(v.DisplayBar, 0, displayed - 1);
  r.Left = system->TimeToX(d0, v.BeatsPerBar, first->StartNum, first->Den);
  int32_t firstSong = 0, lastSong = 0, unused = 0, sysLast = 0;
  // The last song bar of the system is needed to tell whether the clip ends here or runs on into
  // the next system.
  system->BarRange(displayed - 1, unused, sysLast);
  system->BarRange(d0, firstSong, lastSong);
  barheadtyp* bar = u.First().NoteBar ? u.First().NoteBar : v.Bar;
  TNoteRec* note = const_cast<TNoteRec*>(first);
  int32_t index = firstSong;
  // Follows the ties to the clip's last piece. The search works on copies, so bar and note still
  // name the last piece found when the chain ends. The song bar index grows by one at each change
  // of bar, and the walk stops once it has passed the system's last bar.
  for (;;) {
    barheadtyp* b = bar;
    TNoteRec* n = note;
    if (!n->TieNext || !NextTiePiece(b, n)) break;
    if (b != bar) ++index;
    bar = b;
    note = n;
    if (index > sysLast) break;
  }
  if (index <= sysLast && bar) {
    const int32_t d = system->DisplayIndexOfBar(index);
    const TBarFormatRec& f = system->BarFormats->BarFormat(d);
    // A piece that reaches the end of its bar, such as start 3 plus length 1 of 4, ends at the
    // bar's right edge instead of a time position. Either way 6 units are left free before
    // whatever follows.
    const bool toBarLine = note->Den != 0 && note->StartNum + note->LenNum >= note->Den;
    r.Right = (toBarLine ? f.XEnd : system->TimeToX(d, bar->Numerator, note->StartNum + note->LenNum, note->Den)) - 6;
  } else {
    // A clip that runs on past this system fills it to the right edge, without the gap.
    r.Right = system->BarFormats->BarFormat(displayed - 1).XEnd;
  }
  // A very short clip still gets a box 3 units wide, so the right edge never falls left of the
  // left one.
  if (r.Right - r.Left < 3) r.Right = r.Left + 3;
  return r;
}

bool TSuperObject::IsCueSize() const {
  // A voice without chords, for example one of rests only, counts as normal size.
  if (StemGroups.empty() || StemGroups.front()->Units.empty()) return false;
  const TNotesUnit& u = *StemGroups.front()->Units.front();
  return !u.Notes.empty() && u.First().Note && NoteIsCue(*u.First().Note);
}

void TSuperObject::Draw() {
  TPageWriter* w = Writer();
  if (!w) return;
  const bool cue = IsCueSize();
  // The writer is shared with whatever is drawn after this voice, so the reduced size is switched
  // off again at the end, with the text mode reset after each change. Helpers such as DrawTremolo
  // read the flag for their spacing, so it must be set before the first group.
  if (cue) {
    w->Reduced = 1;
    w->ResetTextMode();
  }
  for (size_t i = 0; i < StemGroups.size(); ++i) {
    // On audio staves the clip boxes take the place of heads, stems, beams and ties.
    if (StaffKindOf(*this) == kStaffAudio)
      DrawAudioClips(*w, *this, *StemGroups[i]);
    else
      DrawStemGroup(*w, *this, *StemGroups[i], i);
  }
  for (const auto& g : GraceGroups) DrawGraceGroup(*w, *this, *g);
  DrawTuplets(*w, *this);
  DrawRests(*w, *this);
  if (cue) {
    w->Reduced = 0;
    w->ResetTextMode();
  }
}

}  // namespace quor
