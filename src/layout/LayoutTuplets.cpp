// Tuplet regions with their brackets and numbers, the accidentals drawn in
// a bar, grace-note groups and articulation lists.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "layout/Attachments.h"
#include "layout/Sequence_C2.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"

namespace quor {

namespace {

// A note unit of a voice with the index of its stem group.
struct TUnitRef {
  TNotesUnit* Unit;
  int32_t Group;
  int32_t Index;  // within the group
};

std::vector<TUnitRef> UnitsInOrder(const TSuperObject& voice) {
  std::vector<TUnitRef> out;
  for (size_t g = 0; g < voice.StemGroups.size(); ++g) {
    const auto& units = voice.StemGroups[g]->Units;
    for (size_t u = 0; u < units.size(); ++u)
      if (!units[u]->Notes.empty() && units[u]->First().Note)
        out.push_back({units[u].get(), static_cast<int32_t>(g), static_cast<int32_t>(u)});
  }
  return out;
}

int64_t DenOf(const TNoteRec& n) { return n.Den ? n.Den : 1; }

// A note whose grid is not the numerator times a power of two.
bool IsTupletNote(const TNoteRec& n, int32_t numerator) {
  const int64_t num = std::max(numerator, 1);
  const int64_t den = DenOf(n);
  if (den % num != 0) return true;
  const int64_t ratio = den / num;
  return (ratio & (ratio - 1)) != 0;
}

// Whether a is b times 1, 2, 4, 8 or 16, or b is a times one of them.
bool PowerOfTwoApart(int32_t a, int32_t b) {
  if (a <= 0 || b <= 0) return false;
  const int32_t hi = std::max(a, b), lo = std::min(a, b);
  if (hi % lo != 0) return false;
  const int32_t r = hi / lo;
  return r <= 16 && (r & (r - 1)) == 0;
}

// start / grid as a point on another grid, when it lies on one.
bool OnGrid(int32_t start, int32_t grid, int32_t onto, int32_t& at) {
  const int64_t scaled = int64_t{start} * onto;
  if (grid <= 0 || scaled % grid != 0) return false;
  at = static_cast<int32_t>(scaled / grid);
  return true;
}

// a/b compared with c/d.
int64_t Compare(int64_t a, int64_t b, int64_t c, int64_t d) { return a * d - c * b; }

// Whether the earlier record takes the later one in (a tuplet never
// reaches over a forced end).
bool CanMerge(const TTupletBracket& earlier, const TTupletBracket& later, bool leftToRight) {
  if (later.ForceEnd || !PowerOfTwoApart(earlier.Grid, later.Grid)) return false;
  int32_t at = 0;
  if (leftToRight) return OnGrid(later.Start, later.Grid, earlier.Grid, at);
  return OnGrid(earlier.Start, earlier.Grid, later.Grid, at);
}

void Absorb(TTupletBracket& into, const TTupletBracket& other, bool otherIsLater) {
  if (other.Grid > into.Grid) into.GridFactor = std::max(into.GridFactor, other.Grid / into.Grid * other.GridFactor);
  if (otherIsLater) {
    into.LastGroup = other.LastGroup;
  } else {
    int32_t at = 0;
    OnGrid(other.Start, other.Grid, into.Grid, at);
    into.Start = at;
    into.FirstGroup = other.FirstGroup;
  }
}

int32_t CentreOf(const TSuperObject& voice) {
  if (!voice.Staff) return 0;
  return voice.Staff->StaffCentre[static_cast<size_t>(std::clamp(voice.StaffNo, 1, 2) - 1)];
}

int32_t XAt(const TSuperObject& voice, int64_t num, int64_t den) {
  if (!voice.Staff || !voice.Staff->System) return 0;
  return voice.Staff->System->TimeToX(voice.DisplayBar, voice.BeatsPerBar, static_cast<int32_t>(num),
                                      static_cast<int32_t>(std::max<int64_t>(den, 1)));
}

// A stem group's beam slope; a group whose units share one x has none.
double SlopeOf(const TStemGroup& g) { return g.X2 == g.X1 || !std::isfinite(g.Slope) ? 0.0 : g.Slope; }

// Where a unit's stem ends. Brackets are made before the units' own stems:
// until then the stem group's line (the beam line, or the stem end of a
// group of one) stands for them.
TLayoutPoint StemEndOf(const TStemGroup& g, const TNotesUnit& u, const TPartStaff* staff) {
  if (u.StemX != 0 || u.StemStartY != 0 || u.StemEndY != 0) return {u.StemX, u.StemEndY};
  const int32_t dir = g.Direction >= 0 ? 1 : -1;
  const int32_t x = u.First().X + (staff ? staff->HeadOffset[static_cast<size_t>(dir + 1)] : 3 * dir);
  return {x, g.Units.size() > 1 ? LinearAt(g.X1, g.Y1, x, SlopeOf(g)) : g.Y1};
}

}  // namespace

// ---- Tuplets ----

void Museq_C2::BuildTupletRecords(TSuperObject& voice) {
  const std::vector<TUnitRef> units = UnitsInOrder(voice);
  if (units.empty()) return;
  const int32_t numerator = static_cast<int32_t>(std::max<uint32_t>(voice.BeatsPerBar, 1));
  // The record made last (not one of the rest code's) learns its last unit
  // when the next one starts.
  TTupletBracket* open = nullptr;
  auto add = [&](int32_t start, int32_t grid, size_t at, bool forceEnd) {
    if (open && at > 0) open->LastGroup = units[at - 1].Group;
    open = &AddTupletRecord(voice, start, grid, units[at].Group, units[at].Group, false, forceEnd);
  };
  const TNoteRec& first = *units.front().Unit->First().Note;
  if (IsTupletNote(first, numerator) && first.StartNum == 0) add(0, static_cast<int32_t>(DenOf(first)), 0, false);
  for (size_t k = 1; k < units.size(); ++k) {
    const TNoteRec& a = *units[k - 1].Unit->First().Note;
    const TNoteRec& b = *units[k].Unit->First().Note;
    if (Compare(a.StartNum + a.LenNum, DenOf(a), b.StartNum, DenOf(b)) != 0) continue;
    const bool ta = IsTupletNote(a, numerator), tb = IsTupletNote(b, numerator);
    if (!ta && !tb) continue;
    int32_t beat = 0;
    bool onBeat = false;
    const bool both =
        ta && tb && FindGridStep(b.StartNum, static_cast<int32_t>(DenOf(b)), numerator, beat, onBeat) && onBeat;
    if (both) {
      // A beat between two tuplet notes ends the tuplet before it; the
      // tuplet after it starts a region of its own on its grid.
      add(beat, numerator, k, false);
      add(b.StartNum, static_cast<int32_t>(DenOf(b)), k, NoteTupletForceEnd(b));
    } else if (DenOf(a) != DenOf(b) || NoteTupletForceEnd(b)) {
      add(b.StartNum, static_cast<int32_t>(DenOf(b)), k, NoteTupletForceEnd(b));
    }
  }
  if (open) open->LastGroup = units.back().Group;
}

void Museq_C2::MergeTupletRecords(TSuperObject& voice) {
  auto& t = voice.Tuplets;
  // Left to right: a record takes in the records after it.
  for (size_t i = 0; i < t.size(); ++i)
    while (i + 1 < t.size() && CanMerge(*t[i], *t[i + 1], true) &&
           Compare(t[i + 1]->Start, t[i + 1]->Grid, t[i]->Start, t[i]->Grid) >= 0) {
      Absorb(*t[i], *t[i + 1], true);
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
  // Right to left: a record takes in the records before it.
  for (size_t i = t.size(); i-- > 0;)
    while (i > 0 && i < t.size() && CanMerge(*t[i - 1], *t[i], false) &&
           Compare(t[i - 1]->Start, t[i - 1]->Grid, t[i]->Start, t[i]->Grid) <= 0) {
      Absorb(*t[i], *t[i - 1], false);
      t.erase(t.begin() + static_cast<std::ptrdiff_t>(i - 1));
      --i;
    }
  // Each record ends where the next starts, the last at the bar's end.
  for (size_t i = 0; i < t.size(); ++i) {
    TTupletBracket& r = *t[i];
    r.Level = 1;
    if (i + 1 < t.size())
      r.End = static_cast<int32_t>(int64_t{t[i + 1]->Start} * r.Grid / std::max(t[i + 1]->Grid, 1));
    else
      r.End = r.Grid;
  }
}

void Museq_C2::BuildTupletBrackets(TSuperObject& voice) {
  if (voice.StemGroups.empty()) return;
  const std::vector<TUnitRef> units = UnitsInOrder(voice);
  const int32_t numerator = static_cast<int32_t>(std::max<uint32_t>(voice.BeatsPerBar, 1));
  const bool digits = voice.Staff && voice.Staff->Kind == kStaffDigit;
  const int32_t centre = CentreOf(voice);
  const int32_t groupCount = static_cast<int32_t>(voice.StemGroups.size());
  for (auto& rp : voice.Tuplets) {
    TTupletBracket& r = *rp;
    if (r.Grid <= 0 || IsPowerOfTwo(r.Grid)) continue;
    const int32_t firstGroup = std::clamp(r.FirstGroup, 0, groupCount - 1);
    const int32_t lastGroup = std::clamp(r.LastGroup, firstGroup, groupCount - 1);
    // The units of the region: from its start to its end.
    std::vector<const TUnitRef*> inside;
    for (const TUnitRef& u : units) {
      const TNoteRec& n = *u.Unit->First().Note;
      if (Compare(n.StartNum, DenOf(n), r.Start, r.Grid) >= 0 && Compare(n.StartNum, DenOf(n), r.End, r.Grid) < 0)
        inside.push_back(&u);
    }
    const TStemGroup& g0 = *voice.StemGroups[static_cast<size_t>(firstGroup)];
    const TNoteRec* firstNote = !inside.empty() ? inside.front()->Unit->First().Note
                                : !g0.Units.empty() && !g0.Units.front()->Notes.empty() ? g0.Units.front()->First().Note
                                                                                        : nullptr;
    if (firstNote && NoteTupletSuppressed(*firstNote)) continue;

    // Which records get a bracket and number, and the number.
    const int32_t span = r.End - r.Start;
    int32_t number = 0;
    if (r.Grid < numerator) {
      if (numerator % r.Grid == 0) continue;
      number = span;
    } else {
      const int32_t ratio = r.Grid % numerator == 0 ? r.Grid / numerator : 0;
      if (ratio > 0 && (ratio & (ratio - 1)) == 0) continue;
      number = span;
      if (number % 2 == 0 && number > 3) {
        bool halve = true;
        for (int32_t gi = firstGroup; halve && gi <= lastGroup; ++gi)
          for (const auto& u : voice.StemGroups[static_cast<size_t>(gi)]->Units) {
            if (u->Notes.empty() || !u->First().Note) continue;
            const TNoteRec& n = *u->First().Note;
            const int64_t len = int64_t{n.LenNum} * r.Grid, start = int64_t{n.StartNum} * r.Grid;
            const int64_t d = DenOf(n);
            if (len % d != 0 || start % d != 0 || len / d <= 1 || !IsPowerOfTwo(static_cast<int32_t>(len / d)) ||
                (start / d) % 2 != 0) {
              halve = false;
              break;
            }
          }
        if (halve) number /= 2;
      }
    }

    if (number <= 0) continue;  // an empty region shows nothing

    // Side and ends.
    int32_t d = g0.Direction >= 0 ? 1 : -1;
    if (firstNote && NoteTupletFlipped(*firstNote)) d = -d;
    const bool wanted = !(firstNote && NoteTupletNoBracket(*firstNote));
    const int32_t factor = std::max(r.GridFactor, 1);
    const int32_t xl = XAt(voice, r.Start, r.Grid) + 2 * d - 2;
    const int32_t xr = XAt(voice, int64_t{r.End} * factor - 1, int64_t{r.Grid} * factor) + d + 4;

    // The line: the beam's slope, beyond every covered stem end and head.
    std::vector<TLayoutPoint> outer;
    for (int32_t gi = firstGroup; gi <= lastGroup; ++gi) {
      const TStemGroup& g = *voice.StemGroups[static_cast<size_t>(gi)];
      for (const auto& u : g.Units) {
        if (u->Notes.empty()) continue;
        const TLayoutPoint end = StemEndOf(g, *u, voice.Staff);
        if (d > 0)
          outer.push_back({end.X, std::min(end.Y, u->First().Y)});
        else
          outer.push_back({end.X, std::max(end.Y, u->Last().Y)});
      }
    }
    double slope = digits ? 0.0 : SlopeOf(g0);
    if (slope != 0.0) {
      const int32_t extent = g0.X2 - g0.X1;
      if (lastGroup > firstGroup || extent < 0.7 * (xr - xl)) slope = 0.0;
    }
    int32_t yl = d > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    for (const TLayoutPoint& p : outer) {
      // The line's y at xl that passes through this point.
      const int32_t y = p.Y - LinearAt(xl, 0, p.X, slope);
      yl = d > 0 ? std::min(yl, y) : std::max(yl, y);
    }
    if (outer.empty()) yl = centre - 12 * d;
    int32_t yr = LinearAt(xl, yl, xr, slope);
    // At least 12 beyond the staff centre on its side, then 10 further out.
    const int32_t inner = d > 0 ? std::max(yl, yr) : std::min(yl, yr);
    const int32_t limit = centre - 12 * d;
    const int32_t push = d > 0 ? std::max(0, inner - limit) : std::min(0, inner - limit);
    yl -= push + 10 * d;
    yr -= push + 10 * d;

    // Geometry.
    const int32_t xm = (xl + xr) / 2;
    const int32_t half = (number < 10 ? 10 : 18) / 2;
    r.P[1] = {xl, yl};
    r.P[4] = {xr, yr};
    r.P[0] = {xl, yl + 6 * d};
    r.P[3] = {xr, yr + 6 * d};
    r.P[2] = {xm - half, LinearAt(xl, yl, xm - half, slope)};
    r.P[5] = {xm + half, LinearAt(xl, yl, xm + half, slope)};
    r.P[6] = {xm, (yl + yr) / 2 - 4};
    r.Number = number;
    r.ShowBracket = wanted && xl < xm - half && xm + half < xr ? 1 : 0;
    r.Keep = 1;
    if (voice.Bar && voice.Staff && voice.Staff->Part) {
      if (!voice.Bar->HighGraph) voice.Bar->HighGraph = std::make_unique<THighGraph>();
      const int32_t key = voice.Staff->Part->Key;
      const int32_t top = std::min({r.P[6].Y, yl, yr});
      const int32_t now = voice.Bar->HighGraph->GetValue(key);
      if (now == HighGraphUnset || top < now) voice.Bar->HighGraph->SetValue(key, top);
    }
  }
}

// ---- Articulations ----

void Museq_C2::BuildArticulations(TSuperObject& voice) {
  static constexpr int32_t kOrder[10] = {1, 4, 2, 3, 5, 6, 7, 8, 9, 10};
  const int32_t voices = std::max<int32_t>(static_cast<int32_t>(Work.Voices.size()), 1);
  for (auto& g : voice.StemGroups)
    for (auto& u : g->Units) {
      if (u->Notes.empty() || !u->First().Note) continue;
      const TNoteRec& n = *u->First().Note;
      if (!NoteHasArticulation(n)) continue;
      u->Attachments.clear();
      for (int32_t a : kOrder)
        if (NoteArticulation(n, a)) u->Attachments.push_back({static_cast<uint8_t>(AttachKindOfArticulation(a)), 0, 0});
      int32_t top = 0, bottom = 0;
      if (voice.Staff) voice.Staff->StaffRangeOfNote(u->First(), voice.StaffNo, top, bottom);
      PlaceAttachments(*u, voices, NoteArticulationsFlipped(n), bottom, top, static_cast<int32_t>(voice.Voice));
    }
}

// ---- Drawn accidentals and grace groups ----

namespace {

struct TPlacedNote {
  TGraphNote* Graphic = nullptr;
  TSuperObject* Voice = nullptr;
  int32_t Group = 0, Unit = 0;
};

// Left shifts of the accidentals a[0..count-1] from the top.
void Stagger(std::vector<TGraphNote*>& a) {
  const size_t n = a.size();
  auto shift = [&](size_t i, int32_t by) { a[i]->AccX -= by; };
  switch (n) {
    case 2:
      if (a[1]->Y - a[0]->Y < 15) shift(1, 6);
      break;
    case 3:
      if (a[2]->Y - a[0]->Y < 15) {
        shift(1, 12);
        shift(2, 6);
      } else {
        shift(1, 6);
      }
      break;
    case 4:
      shift(2, 12);
      shift(1, 6);
      break;
    case 5:
      shift(2, 12);
      shift(1, 6);
      shift(4, 6);
      break;
    case 6:
      shift(1, 12);
      shift(4, 12);
      shift(2, 6);
      shift(5, 6);
      break;
    default:
      break;
  }
}

}  // namespace

void Museq_C2::BuildGraceGroups(int32_t staffNo) {
  TPartStaff& staff = *FormatPartStaff;
  const bool tab = staff.Kind == kStaffTab;
  // Where each note of the staff went.
  std::unordered_map<const TNoteRec*, TPlacedNote> placed;
  for (TVoiceExtent& e : Work.Voices) {
    TSuperObject* v = e.Object;
    if (!v) continue;
    for (size_t g = 0; g < v->StemGroups.size(); ++g)
      for (size_t u = 0; u < v->StemGroups[g]->Units.size(); ++u)
        for (auto& n : v->StemGroups[g]->Units[u]->Notes)
          placed.emplace(n->Note, TPlacedNote{n.get(), v, static_cast<int32_t>(g), static_cast<int32_t>(u)});
  }
  auto find = [&](const TNoteRec* n) -> const TPlacedNote* {
    const auto it = placed.find(n);
    return it == placed.end() ? nullptr : &it->second;
  };
  auto shows = [&](const TNoteRec& n) { return AccidentalFor(n.Spelling, n.Pitch, Accidentals); };

  for (TTimeSlot& slot : Work.Slots) {
    // 1. Graces from the earliest (the most negative start offset).
    std::vector<TSlotNote*> graces;
    for (TSlotNote& g : slot.Graces)
      if (g.Graphic) graces.push_back(&g);
    std::stable_sort(graces.begin(), graces.end(), [](const TSlotNote* a, const TSlotNote* b) {
      return a->Note->StartOffset < b->Note->StartOffset;
    });
    for (TSlotNote* g : graces) g->Graphic->Accidental = tab ? kNoAccidental : shows(*g->Note);

    // 2. The slot's notes from the top.
    std::vector<const TPlacedNote*> notes;
    for (const TSlotNote& sn : slot.Notes)
      if (const TPlacedNote* p = find(sn.Note)) notes.push_back(p);
    if (notes.empty()) continue;
    int32_t leftHead = std::numeric_limits<int32_t>::max();
    for (const TPlacedNote* p : notes) leftHead = std::min(leftHead, p->Graphic->X);
    std::vector<TGraphNote*> showing;
    for (const TPlacedNote* p : notes) {
      TGraphNote& g = *p->Graphic;
      const TNoteRec& n = *g.Note;
      g.Accidental = n.TiePrev || tab || NoteType(n) == 1 ? kNoAccidental : shows(n);
      if (g.Accidental == kNoAccidental) continue;
      g.AccX = leftHead - 3;
      g.AccY = g.Y;
      showing.push_back(&g);
    }
    Stagger(showing);
    int32_t leftAcc = std::numeric_limits<int32_t>::max();
    for (TGraphNote* g : showing) {
      g->AccX -= g->Accidental == 0 ? 7 : 9;
      leftAcc = std::min(leftAcc, g->AccX);
    }

    // 3. Grace units, one per grace start, from the chord leftwards.
    if (graces.empty()) continue;
    auto group = std::make_unique<TGraceStemGroup>();
    group->Staff = &staff;
    group->Part = staff.Part;
    group->StaffNo = staffNo;
    std::vector<std::unique_ptr<TNotesUnit>> units;  // right to left
    int32_t x = showing.empty() ? leftHead - 10 : leftAcc - 7;
    bool rightHasAccidental = false;
    const TNoteRec* lastGrace = graces.back()->Note;
    for (size_t k = graces.size(); k-- > 0;) {
      const int32_t start = graces[k]->Note->StartOffset;
      const bool newUnit =
          units.empty() || units.back()->Notes.empty() || units.back()->First().Note->StartOffset != start;
      if (newUnit) {
        if (!units.empty()) x -= rightHasAccidental ? 12 : 6;
        units.push_back(std::make_unique<TNotesUnit>());
        rightHasAccidental = false;
      }
      auto& unit = *units.back();
      std::unique_ptr<TGraphNote> g = std::move(graces[k]->Graphic);
      g->X = x;
      if (g->Accidental != kNoAccidental) {
        g->AccX = x - (g->Accidental == -1 || g->Accidental == 0 ? 6 : 7);
        g->AccY = g->Y;
        rightHasAccidental = true;
      }
      unit.Notes.push_back(std::move(g));
    }
    int32_t highest = std::numeric_limits<int32_t>::max();
    for (auto& u : units) {
      std::stable_sort(u->Notes.begin(), u->Notes.end(), [](const auto& a, const auto& b) { return a->Y < b->Y; });
      highest = std::min(highest, u->First().Y);
    }
    for (auto& u : units) {
      u->Direction = 1;
      u->StemX = u->First().X + staff.HeadOffset[2] - 1;
      u->StemStartY = u->Last().Y;
      if (units.size() == 1)
        u->StemEndY = u->First().Y - 11;
      else
        u->StemEndY = highest - 10 - (tab ? staff.LineDistance : 0);
    }
    std::reverse(units.begin(), units.end());  // left to right
    if (units.size() > 1) {
      group->BeamX1 = units.front()->StemX;
      group->BeamY1 = units.front()->StemEndY;
      group->BeamX2 = units.back()->StemX;
      group->BeamY2 = units.back()->StemEndY;
    }
    group->Units = std::move(units);

    // 4. Linked to the slot's note nearest in pitch to the last grace.
    const TPlacedNote* main = notes.front();
    int32_t best = std::numeric_limits<int32_t>::max();
    for (const TPlacedNote* p : notes) {
      const int32_t dist = std::abs(static_cast<int32_t>(p->Graphic->Note->Pitch) - lastGrace->Pitch);
      if (dist < best) {
        best = dist;
        main = p;
      }
    }
    group->Voice = main->Voice;
    group->MainGroup = main->Group;
    group->MainUnit = main->Unit;
    main->Voice->StemGroup(main->Group)->NotesUnit(main->Unit)->Graces = group.get();
    main->Voice->GraceGroups.push_back(std::move(group));
  }
}

}  // namespace quor
