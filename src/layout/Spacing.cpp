#include "layout/Spacing.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/Utilities.h"
#include "layout/LayoutRests.h"
#include "layout/Sequence_C.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor {

float SpacingWeight(int32_t c, int32_t d, int32_t m) {
  d = std::max(d, 1);
  m = std::max(m, 1);
  return static_cast<float>(0.5 / d + static_cast<double>(c) / (5.0 * m));
}

void TAccidentalState::Reset(int32_t key, bool silent) {
  Silent = silent;
  std::array<int8_t, 7> row{};
  for (int32_t s = 0; s < 7; ++s) row[static_cast<size_t>(s)] = static_cast<int8_t>(KeyAlteration(key, s));
  Alter.fill(row);
}

namespace {

// The cell of the state (octave x 7 + step) a spelled note keeps its
// alteration in, and the alteration; false for an unspelled note.
bool AccidentalCell(int32_t step, int32_t pitch, int32_t& cell, int32_t& alter) {
  if (step < 0 || step > 6) return false;
  static constexpr int32_t kNatural[7] = {0, 2, 4, 5, 7, 9, 11};
  cell = std::clamp(WrittenOctave(step, pitch), 0, 10) * 7 + step;
  alter = pitch % 12 - kNatural[step];
  while (alter > 2) alter -= 12;
  while (alter < -2) alter += 12;
  return true;
}

int8_t& HeldIn(TAccidentalState& state, int32_t cell) {
  return state.Alter[static_cast<size_t>(cell / 7)][static_cast<size_t>(cell % 7)];
}

}  // namespace

int32_t AccidentalFor(int32_t step, int32_t pitch, TAccidentalState& state) {
  int32_t cell = 0, alter = 0;
  if (state.Silent || !AccidentalCell(step, pitch, cell, alter)) return kNoAccidental;
  int8_t& held = HeldIn(state, cell);
  if (alter == held) return kNoAccidental;
  held = static_cast<int8_t>(alter);
  return alter;
}

namespace {

bool SameStart(const TNoteRec& a, const TNoteRec& b) {
  return static_cast<int32_t>(a.StartNum) * b.Den == static_cast<int32_t>(b.StartNum) * a.Den;
}

float UnitsPerBeat(const TNoteRec& n, int32_t numerator) {
  return static_cast<float>(n.Den) / static_cast<float>(std::max(numerator, 1));
}

int32_t Reduced(int32_t a, int32_t b) {
  if (a >= 0 && a <= 16 && b >= 1 && b <= 16) return ReducedDenominatorCached(a, b);
  return ReducedDenominator(a, b);
}

}  // namespace

int32_t ChordAccidentalCount(const TNoteRec* note, bool firstShows, int32_t numerator,
                             float& unitsPerBeat, TAccidentalState& state) {
  int32_t count = 0, inner = 0;
  if (NoteIsGrace(*note)) {
    unitsPerBeat = 1.0f;
    count = firstShows ? 2 : 1;
  } else {
    unitsPerBeat = UnitsPerBeat(*note, numerator);
    inner = 1;
  }
  for (const TNoteRec* n = note->Next; n && SameStart(*n, *note); n = n->Next) {
    const bool grace = NoteIsGrace(*n);
    if (!grace) unitsPerBeat = std::max(unitsPerBeat, UnitsPerBeat(*n, numerator));
    const bool silent = n->TiePrev || NoteIsRhythmNote(*n) ||
                        AccidentalFor(n->Spelling, n->Pitch, state) == kNoAccidental;
    if (silent) {
      if (grace) count += 1;
    } else if (grace) {
      count += 2;
    } else {
      inner += 1;
    }
  }
  return count + std::min(inner, 3);
}

// Walking the rest of the run from note i, ChordAccidentalCount sees each
// later note j show an accidental when its alteration differs from what its
// cell holds: what the last note before j in that cell left there, which
// is known beforehand (Changes), except for the first note of each cell
// after i, which meets the state of the moment. So the counts are sums from
// i to the end, corrected for at most one note per cell; afterwards each
// cell the rest of the run uses holds its last note's alteration.
const TNoteRec* TRunAccidentals::Build(const TNoteRec* first, int32_t numerator, bool silent) {
  items_.clear();
  size_t count = 0;
  bool denominators = true;
  const TNoteRec* end = first;
  for (; end && SameStart(*end, *first); end = end->Next, ++count) denominators = denominators && end->Den != 0;
  if (count < kLongRun || !denominators) return end;
  items_.resize(count);
  cells_.clear();
  touches_.clear();
  std::array<int32_t, 77> slot;  // index into cells_ per cell
  slot.fill(-1);
  std::array<int32_t, 77> lastAlter{};
  size_t i = 0;
  for (const TNoteRec* n = first; n != end; n = n->Next, ++i) {
    TItem& it = items_[i];
    it.Grace = NoteIsGrace(*n);
    it.Units = UnitsPerBeat(*n, numerator);
    int32_t cell = 0, alter = 0;
    if (silent || n->TiePrev || NoteIsRhythmNote(*n) || !AccidentalCell(n->Spelling, n->Pitch, cell, alter)) continue;
    it.Cell = static_cast<int16_t>(cell);
    it.Alter = static_cast<int8_t>(alter);
    int32_t& at = slot[static_cast<size_t>(cell)];
    if (at < 0) {
      at = static_cast<int32_t>(cells_.size());
      cells_.push_back(static_cast<int16_t>(cell));
      touches_.emplace_back();
    } else {
      it.Changes = it.Alter != lastAlter[static_cast<size_t>(cell)];
    }
    lastAlter[static_cast<size_t>(cell)] = it.Alter;
    touches_[static_cast<size_t>(at)].push_back(static_cast<uint32_t>(i));
  }
  graces_.assign(count + 1, 0);
  graceChanges_.assign(count + 1, 0);
  plainChanges_.assign(count + 1, 0);
  units_.assign(count + 1, -1.0f);
  for (size_t k = count; k-- > 0;) {
    const TItem& it = items_[k];
    graces_[k] = graces_[k + 1] + it.Grace;
    graceChanges_[k] = graceChanges_[k + 1] + (it.Grace && it.Changes);
    plainChanges_[k] = plainChanges_[k + 1] + (!it.Grace && it.Changes);
    units_[k] = it.Grace ? units_[k + 1] : std::max(units_[k + 1], it.Units);
  }
  return end;
}

int32_t TRunAccidentals::Count(size_t i, bool firstShows, float& unitsPerBeat, TAccidentalState& state) const {
  const TItem& head = items_[i];
  int32_t count = 0, inner = 0;
  if (head.Grace) {
    unitsPerBeat = 1.0f;
    count = firstShows ? 2 : 1;
  } else {
    unitsPerBeat = head.Units;
    inner = 1;
  }
  const size_t from = i + 1;
  if (units_[from] >= 0) unitsPerBeat = std::max(unitsPerBeat, units_[from]);
  int32_t graceShows = graceChanges_[from], plainShows = plainChanges_[from];
  for (size_t c = 0; c < cells_.size(); ++c) {
    const std::vector<uint32_t>& t = touches_[c];
    const auto next = std::upper_bound(t.begin(), t.end(), static_cast<uint32_t>(i));
    if (next == t.end()) continue;
    const TItem& f = items_[*next];
    int8_t& held = HeldIn(state, cells_[c]);
    (f.Grace ? graceShows : plainShows) += static_cast<int32_t>(f.Alter != held) - static_cast<int32_t>(f.Changes);
    held = items_[t.back()].Alter;
  }
  count += graces_[from] + graceShows;
  inner += plainShows;
  return count + std::min(inner, 3);
}

namespace {

struct TSpacingCell {
  float Weight = 0;
  uint16_t Extra = 0;
};
using TBarCells = std::array<std::array<TSpacingCell, 2>, kBarFormatBeats>;

// A start position of a displayed bar (over all parts) and what stands on
// it: the widest head or rest, a dot, a second beside the stem, and the
// room of its accidentals where no fixed extra before the anchor gives it.
struct TStartPosition {
  double Beat = 0;  // in beats from the bar's start
  int32_t Width = 0;
  int32_t Right = 0;  // how far the ink of its head or rest reaches right of it
  bool Dot = false, Second = false;
  int32_t Accidentals = 0;
};
using TBarPositions = std::vector<TStartPosition>;

// Widths at scale 1: a head from its centre to the next head's centre, a
// rest from its anchor to the centre of a head after it.
constexpr int32_t kHeadRoom = 8, kWholeHeadRoom = 10, kRestRoom = 12;

// How far right of its place a rest of a value reaches, one past its ink
// as a head's half width is (the glyphs of 37-41 are drawn 2 or 3 units
// after the place, the half rest at it).
int32_t RestInkRight(int32_t value) {
  return value >= 64 ? 12 : value == 32 ? 11 : value == 16 ? 10 : value <= 2 ? 9 : 8;
}

TStartPosition& PositionAt(TBarPositions& list, double beat) {
  // Notes come in time order: the match is mostly the latest position.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (std::abs(it->Beat - beat) < 1e-9) return *it;
  list.push_back({beat});
  return list.back();
}

// The rests that fill a voice's gap from start / startGrid up to
// (end + 1) / endGrid, each a position of its own, as the staff formatter
// will split the gap.
void AddGapRests(const barheadtyp& bar, int32_t start, int32_t startGrid, int32_t end, int32_t endGrid,
                 TBarPositions& list) {
  static thread_local TRestPieces pieces;
  pieces.clear();
  SplitRestSpan(bar, RestBaseGrid(bar.Numerator), nullptr, 0, start, startGrid, end, endGrid, pieces);
  const int32_t num = std::max<int32_t>(bar.Numerator, 1);
  for (const auto& r : pieces) {
    if (r->Den == 0) continue;
    TStartPosition& rest = PositionAt(list, static_cast<double>(r->StartNum) * num / r->Den);
    rest.Width = std::max(rest.Width, kRestRoom);
    rest.Right = std::max(rest.Right, RestInkRight(r->Value));
    rest.Dot = rest.Dot || (r->RestFlags & kRestDotted);
  }
  pieces.clear();
}

int32_t BeatsOf(const barheadtyp* bar) { return std::min<int32_t>(bar->Numerator, kBarFormatBeats); }

void RaiseWeight(TSpacingCell& c, float w) { c.Weight = std::max(c.Weight, w); }
void RaiseExtra(TSpacingCell& c, int32_t e) {
  c.Extra = static_cast<uint16_t>(std::clamp<int32_t>(std::max<int32_t>(c.Extra, e), 0, 0xFFFF));
}

// The heads, rests, dots and seconds of one part in one bar.
// Written steps (spelling + 7 x octave) as bit positions: every step of a
// sane pitch fits; others are compared note by note.
constexpr int32_t kStepOffset = 32;
constexpr int32_t kStepSlots = 256;

void CollectPositions(barheadtyp* bar, const TPartStaff& staff, TBarPositions& out) {
  const int32_t num = std::max<int32_t>(bar->Numerator, 1);
  // Per voice, the end of its last note so far (in beats, and as a grid
  // position), for its rests.
  std::array<double, 16> end;
  end.fill(0);
  std::array<std::pair<int32_t, int32_t>, 16> endAt;
  endAt.fill({0, 1});
  const bool steps = staff.Kind != kStaffDigit && staff.Kind != kStaffTab;
  TNoteRec* chord = nullptr;  // the first note of the current start
  // The written steps of the current start's notes so far, per voice, so a
  // second is found without walking the start again for every note (a
  // start may pile up thousands of notes).
  std::array<std::bitset<kStepSlots>, 16> seen;
  for (TNoteRec* n = PartFirstNote(bar, staff.PartNumber); n; n = n->Next) {
    if (!chord || !SameStart(*chord, *n)) {
      chord = n;
      for (auto& s : seen) s.reset();
    }
    const bool stepNote = steps && n->Spelling <= 6 && !NoteIsGrace(*n);
    const int32_t step = stepNote ? n->Spelling + 7 * WrittenOctave(n->Spelling, n->Pitch) : 0;
    const int32_t slot = step + kStepOffset;
    // Held in the set; tested against both neighbours in the set.
    const bool kept = slot >= 0 && slot < kStepSlots;
    const bool inRange = slot >= 1 && slot + 1 < kStepSlots;
    auto& voiceSeen = seen[static_cast<size_t>(NoteVoice(*n)) & 15];
    if (NoteIsGrace(*n) || n->Den == 0) {
      if (stepNote && kept) voiceSeen.set(static_cast<size_t>(slot));
      continue;
    }
    const double beat = static_cast<double>(n->StartNum) * num / n->Den;
    const size_t v = static_cast<size_t>(NoteVoice(*n)) & 15;
    if (beat > end[v] + 1e-9) AddGapRests(*bar, endAt[v].first, endAt[v].second, n->StartNum - 1, n->Den, out);
    const double noteEnd = static_cast<double>(n->StartNum + n->LenNum) * num / n->Den;
    if (noteEnd > end[v]) {
      end[v] = noteEnd;
      endAt[v] = {n->StartNum + n->LenNum, n->Den};
    }
    TStartPosition& p = PositionAt(out, beat);
    p.Width = std::max(p.Width, n->NoteValue <= 1 ? kWholeHeadRoom : kHeadRoom);
    p.Right = std::max(p.Right, (n->NoteValue <= 1 ? kWholeHeadRoom : kHeadRoom) / 2);
    p.Dot = p.Dot || NoteIsDotted(*n);
    if (stepNote && chord != n && !p.Second) {
      if (inRange) {
        if (voiceSeen.test(static_cast<size_t>(slot - 1)) || voiceSeen.test(static_cast<size_t>(slot + 1)))
          p.Second = true;
      } else {
        for (TNoteRec* o = chord; o && o != n; o = o->Next)
          if (NoteVoice(*o) == NoteVoice(*n) && o->Spelling <= 6 && !NoteIsGrace(*o) &&
              std::abs(o->Spelling + 7 * WrittenOctave(o->Spelling, o->Pitch) - step) == 1)
            p.Second = true;
      }
    }
    if (stepNote && kept) voiceSeen.set(static_cast<size_t>(slot));
  }
  // A voice ending before the bar does leaves a rest after its last note.
  for (size_t v = 0; v < end.size(); ++v)
    if (end[v] > 1e-9 && end[v] < num - 1e-9) {
      const int32_t grid = RestBaseGrid(num);
      AddGapRests(*bar, endAt[v].first, endAt[v].second, grid - 1, grid, out);
    }
}

// Rhythm and accidental passes over one part in one bar.
void ScanPartBar(barheadtyp* bar, const TPartStaff& staff, int32_t m, TBarCells& cells, TBarPositions& positions) {
  const int32_t num = std::max<int32_t>(bar->Numerator, 1);
  const int32_t den = std::max<int32_t>(bar->Denominator, 1);
  const int32_t beats = BeatsOf(bar);
  TNoteRec* first = PartFirstNote(bar, staff.PartNumber);
  if (!first) return;
  for (TNoteRec* n = first; n; n = n->Next) {
    int32_t r = 0, u = 0;
    if (NoteIsGrace(*n) || !SplitEvenly(n->StartNum, n->Den, num, r, u) || n->LenNum > u) continue;
    const int32_t e = n->StartNum / u;
    if (e >= beats) continue;
    const int32_t h = r * 2 >= u ? 1 : 0;
    RaiseWeight(cells[static_cast<size_t>(e)][static_cast<size_t>(h)], SpacingWeight(Reduced(r, u), den, m));
    const int32_t hl = (n->LenNum + r - 1) * 2 >= u ? 1 : 0;
    RaiseWeight(cells[static_cast<size_t>(e)][static_cast<size_t>(hl)],
                SpacingWeight(Reduced(n->LenNum + r, u), den, m));
  }
  TAccidentalState state;
  state.Reset(KeyOfPart(*bar->Keys, KeyPartOf(staff)), staff.Kind == kStaffDrum || staff.Kind == kStaffTab);
  // A long run of notes at one start is counted as a whole: walking the
  // rest of it from each of its notes costs the square of its length.
  TRunAccidentals run;
  const TNoteRec* runEnd = first;
  size_t runAt = 0;
  for (TNoteRec* n = first; n; n = n->Next) {
    if (n == runEnd) {
      runEnd = run.Build(n, num, state.Silent);
      runAt = 0;
    } else {
      ++runAt;
    }
    if (n->TiePrev || NoteIsRhythmNote(*n) || n->Den == 0) continue;
    const int32_t a = AccidentalFor(n->Spelling, n->Pitch, state);
    const bool grace = NoteIsGrace(*n);
    if (a == kNoAccidental && !grace) continue;
    float units = 0;
    const int32_t g = run.Size() ? run.Count(runAt, a != kNoAccidental, units, state)
                                 : ChordAccidentalCount(n, a != kNoAccidental, num, units, state);
    const int32_t room = 6 * g + 1;
    // The position in beats as a fraction of the note's denominator.
    const int32_t scaled = static_cast<int32_t>(n->StartNum) * num;
    const int32_t e = scaled / n->Den;
    const int32_t rest = scaled % n->Den;
    if (e >= beats) continue;
    auto& beat = cells[static_cast<size_t>(e)];
    if (rest == 0) {
      RaiseExtra(beat[0], room);
      continue;
    }
    const float w = static_cast<float>(0.5 / den + ((0.8 * g + 1) * units - 1) / 24.0);
    if (rest * 2 == n->Den) {
      if (beat[0].Weight > w) {
        RaiseWeight(beat[1], w);
        const float both = std::max(beat[0].Weight, beat[1].Weight);
        beat[0].Weight = beat[1].Weight = both;
      } else {
        RaiseExtra(beat[1], room);
        continue;
      }
    } else {
      RaiseWeight(beat[rest * 2 >= n->Den ? 1 : 0], w);
    }
    // Off the anchors the accidentals take their room from the notes
    // before them.
    if (!grace) {
      TStartPosition& p = PositionAt(positions, static_cast<double>(scaled) / n->Den);
      p.Accidentals = std::max(p.Accidentals, room);
    }
  }
}

// What one start position asks of the half beats up to the next one: a
// width (Pad x the pads, plus Fixed) over Span of a half beat's width, in
// half beat Cell and, when the next position lies inside a later half
// beat, in Cell2 as well. Cells count over the whole system.
struct TRoomNeed {
  int32_t Cell = 0, Cell2 = -1;
  // Before: the accidentals' fixed room before the anchors crossed (scaled
  // with the other accidental room), and the beat display offsets there.
  double Pads = 0, Fixed = 0, Floor = 0, Before = 0, BeforeOffsets = 0, Span = 1;
};

// The needs of a bar's positions (sorted by time): each position's head or
// rest width plus 2, a dot and a second (the pads), and the next position's
// accidentals in full; an accidental keeps clear of the head or rest before
// it whatever the pads (the floor). Across anchors, the fixed room before
// the later anchors counts.
void AddRoomNeeds(const TBarPositions& positions, const barheadtyp& bar, const TBarCells& cells, int32_t offset,
                  std::vector<TRoomNeed>& out) {
  const int32_t beats = BeatsOf(&bar);
  // The bar's end after the last position: its ink and 2 more.
  const TStartPosition end{static_cast<double>(beats)};
  for (size_t i = 0; i < positions.size(); ++i) {
    const TStartPosition& a = positions[i];
    const bool last = i + 1 == positions.size();
    const TStartPosition& b = last ? end : positions[i + 1];
    const double ca = std::floor(a.Beat * 2), cb = std::floor(b.Beat * 2);
    if (ca < 0 || ca >= 2 * beats) continue;
    const int32_t extras = (a.Dot ? 4 : 0) + (a.Second ? 6 : 0);
    TRoomNeed n;
    n.Cell = offset + static_cast<int32_t>(ca);
    n.Pads = (last ? a.Right : a.Width) + 2 + extras;
    if (b.Accidentals > 0) {
      n.Fixed = b.Accidentals;
      n.Floor = a.Right + extras + 5 + b.Accidentals;
    }
    const double fa = a.Beat * 2 - ca, fb = b.Beat * 2 - cb;
    if (cb == ca) {
      n.Span = std::max(fb - fa, 1e-6);
    } else {
      for (int32_t c = static_cast<int32_t>(ca) + 1; c <= cb && c < 2 * beats; ++c) {
        n.Before += cells[static_cast<size_t>(c / 2)][static_cast<size_t>(c % 2)].Extra;
        n.BeforeOffsets += bar.BeatDisplayOffsets[static_cast<size_t>(c / 2)][static_cast<size_t>(c % 2)];
      }
      n.Span = (1 - fa) + (cb < 2 * beats ? fb : 0);
      if (fb > 0 && cb < 2 * beats) n.Cell2 = offset + static_cast<int32_t>(cb);
    }
    out.push_back(n);
  }
}

// The least width of every half beat with the pads scaled by pad and the
// accidentals' room (the fixed room of the next position and before the
// anchors) by acc; the floor stays whole. Answers their sum.
double LeastRooms(const std::vector<TRoomNeed>& needs, double pad, double acc, std::vector<double>& room) {
  std::fill(room.begin(), room.end(), 0.0);
  for (const TRoomNeed& n : needs) {
    double need = pad * n.Pads + acc * n.Fixed;
    if (n.Fixed > 0) need = std::max(need, n.Floor);
    need -= acc * n.Before + n.BeforeOffsets;
    if (need <= 0) continue;
    const double r = need / n.Span;
    room[static_cast<size_t>(n.Cell)] = std::max(room[static_cast<size_t>(n.Cell)], r);
    if (n.Cell2 >= 0) room[static_cast<size_t>(n.Cell2)] = std::max(room[static_cast<size_t>(n.Cell2)], r);
  }
  double total = 0;
  for (double r : room) total += r;
  return total;
}

}  // namespace

void Museq_C::SpaceNotes(TGroupStaff& system, int32_t width) {
  TBarFormatArr& formats = *system.BarFormats;
  const int32_t shown = formats.Count();
  if (shown == 0) return;
  std::vector<barheadtyp*> bars(static_cast<size_t>(shown), nullptr);
  {
    barheadtyp* b = BarByIndex(system.FirstBar);
    for (int32_t i = 0; i < shown && b; ++i) {
      bars[static_cast<size_t>(i)] = b;
      for (int32_t k = 0; k < std::max(formats.BarFormat(i).SongBarCount, 1) && b; ++k) b = b->Next;
    }
  }
  int32_t m = 2;
  for (barheadtyp* b : bars)
    if (b) m = std::max<int32_t>(m, b->Denominator);

  std::vector<TBarCells> cells(static_cast<size_t>(shown));
  // Scratch kept between systems: layout runs often and on one thread.
  static thread_local std::vector<TBarPositions> positions;
  if (positions.size() < static_cast<size_t>(shown)) positions.resize(static_cast<size_t>(shown));
  for (int32_t i = 0; i < shown; ++i) positions[static_cast<size_t>(i)].clear();
  for (int32_t i = 0; i < shown; ++i) {
    const barheadtyp* b = bars[static_cast<size_t>(i)];
    if (!b) continue;
    const float base = static_cast<float>(0.5 / std::max<int32_t>(b->Denominator, 1));
    for (int32_t e = 0; e < BeatsOf(b); ++e)
      for (auto& half : cells[static_cast<size_t>(i)][static_cast<size_t>(e)]) half.Weight = base;
  }
  const bool equal = Attributes && Attributes->SpacingMode == 'T';
  if (!equal) {
    for (int32_t s = 0; s < system.Count(); ++s) {
      const TPartStaff& staff = *system.PartStaff(s);
      for (int32_t i = 0; i < shown; ++i)
        if (bars[static_cast<size_t>(i)]) {
          ScanPartBar(bars[static_cast<size_t>(i)], staff, m, cells[static_cast<size_t>(i)],
                      positions[static_cast<size_t>(i)]);
          CollectPositions(bars[static_cast<size_t>(i)], staff, positions[static_cast<size_t>(i)]);
        }
    }
    for (int32_t i = 0; i < shown; ++i)
      std::sort(positions[static_cast<size_t>(i)].begin(), positions[static_cast<size_t>(i)].end(),
                [](const TStartPosition& a, const TStartPosition& b) { return a.Beat < b.Beat; });
  }

  double weights = 0;
  int64_t extras = 0, offsetsSum = 0;
  for (int32_t i = 0; i < shown; ++i) {
    const barheadtyp* b = bars[static_cast<size_t>(i)];
    if (!b) continue;
    for (int32_t e = 0; e < BeatsOf(b); ++e)
      for (int32_t h = 0; h < 2; ++h) {
        const TSpacingCell& c = cells[static_cast<size_t>(i)][static_cast<size_t>(e)][static_cast<size_t>(h)];
        weights += c.Weight;
        extras += c.Extra;
        offsetsSum += b->BeatDisplayOffsets[static_cast<size_t>(e)][static_cast<size_t>(h)] +
                      b->BeatExpandOffsets[static_cast<size_t>(e)][static_cast<size_t>(h)];
      }
  }
  const int64_t fixed = extras + offsetsSum;
  double share = width;
  if (share > static_cast<double>(fixed)) share -= static_cast<double>(fixed);
  // The part of the accidentals' fixed room before the anchors that is
  // laid out (less in a system too narrow for all of it).
  double accScale = 1.0;

  // Half beats whose share would fall below their least room get it as a
  // fixed width and the others share the rest. When the rooms and the
  // accidentals' fixed room do not fit the system, all accidental room
  // (before the anchors and before the notes between them) is scaled down
  // alike, so that every head and rest keeps its own width plus 2 and an
  // accidental stays clear of the head or rest before it. When the heads
  // and rests alone do not fit, the accidentals get no more than that and
  // the heads and rests all give up the same part of their pads, down to
  // 0.6 of them; when even that does not fit, every room shrinks alike.
  // Cells count over the system: bar i from offsets[i].
  static thread_local std::vector<TRoomNeed> needs;
  static thread_local std::vector<double> rooms, widths, weightOf;
  static thread_local std::vector<int32_t> offsets;
  static thread_local std::vector<uint8_t> held;
  bool adjusted = false;
  if (!equal && weights > 0) {
    needs.clear();
    offsets.assign(static_cast<size_t>(shown) + 1, 0);
    weightOf.clear();
    for (int32_t i = 0; i < shown; ++i) {
      const barheadtyp* b = bars[static_cast<size_t>(i)];
      const int32_t count = b ? 2 * BeatsOf(b) : 0;
      offsets[static_cast<size_t>(i) + 1] = offsets[static_cast<size_t>(i)] + count;
      for (int32_t c = 0; c < count; ++c)
        weightOf.push_back(cells[static_cast<size_t>(i)][static_cast<size_t>(c / 2)][static_cast<size_t>(c % 2)].Weight);
      if (b)
        AddRoomNeeds(positions[static_cast<size_t>(i)], *b, cells[static_cast<size_t>(i)],
                     offsets[static_cast<size_t>(i)], needs);
    }
    rooms.assign(weightOf.size(), 0.0);
    double total = LeastRooms(needs, 1.0, 1.0, rooms);
    bool short_ = false;
    for (size_t c = 0; c < rooms.size() && !short_; ++c) short_ = rooms[c] > weightOf[c] / weights * share + 1e-9;
    if (short_) {
      adjusted = true;
      if (total > share) {
        // What the half beats share with the accidentals' room scaled by a.
        const double offsetRoom = static_cast<double>(offsetsSum);
        auto shareAt = [&](double a) {
          const double s = width - a * static_cast<double>(extras) - offsetRoom;
          return s > 0 ? s : static_cast<double>(width);
        };
        // The largest factor in [least, 1] at which the rooms fit (fits at
        // least holds or is not asked for).
        auto largest = [](double least, auto&& fits) {
          double lo = least, hi = 1;
          for (int k = 0; k < 12; ++k) {
            const double mid = (lo + hi) / 2;
            (fits(mid) ? lo : hi) = mid;
          }
          return lo;
        };
        // Heads and rests give up at most this part of their pads before
        // every room shrinks alike.
        constexpr double kLeastPad = 0.6;
        accScale = 0;
        double pad = 1;
        if (LeastRooms(needs, 1.0, 0.0, rooms) <= shareAt(0.0)) {
          accScale = largest(0.0, [&](double a) { return LeastRooms(needs, 1.0, a, rooms) <= shareAt(a); });
        } else {
          pad = kLeastPad;
          if (LeastRooms(needs, kLeastPad, 0.0, rooms) <= shareAt(0.0))
            pad = largest(kLeastPad, [&](double p) { return LeastRooms(needs, p, 0.0, rooms) <= shareAt(0.0); });
        }
        share = shareAt(accScale);
        total = LeastRooms(needs, pad, accScale, rooms);
      }
      const double squeeze = total > share ? share / total : 1.0;
      // Cells held at their room leave the others a smaller share.
      held.assign(rooms.size(), 0);
      double k = share / weights;
      for (int round = 0; round < 64; ++round) {
        double heldRoom = 0, freeWeight = 0;
        bool changed = false;
        for (size_t c = 0; c < rooms.size(); ++c) {
          const double r = rooms[c] * squeeze;
          if (!held[c] && r > weightOf[c] * k + 1e-9) {
            held[c] = 1;
            changed = true;
          }
          if (held[c])
            heldRoom += r;
          else
            freeWeight += weightOf[c];
        }
        k = freeWeight > 0 ? std::max(0.0, share - heldRoom) / freeWeight : 0;
        if (!changed) break;
      }
      widths.assign(rooms.size(), 0.0);
      for (size_t c = 0; c < rooms.size(); ++c) widths[c] = held[c] ? rooms[c] * squeeze : weightOf[c] * k;
    }
  }

  auto round = [](double v) { return RoundEven32(v); };
  double x = 13.0;
  for (int32_t i = 0; i < shown; ++i) {
    TBarFormatRec& rec = formats.BarFormat(i);
    const barheadtyp* b = bars[static_cast<size_t>(i)];
    rec.XStart = round(x);
    x += rec.FixedWidth - rec.BarlineWidth + 11;
    rec.NotesX = round(x);
    const int32_t beats = b ? BeatsOf(b) : 0;
    for (int32_t e = 0; e < beats; ++e) {
      TBeatSpan& span = rec.Beats[static_cast<size_t>(e)];
      for (int32_t h = 0; h < 2; ++h) {
        const TSpacingCell& c = cells[static_cast<size_t>(i)][static_cast<size_t>(e)][static_cast<size_t>(h)];
        x += (adjusted ? accScale * c.Extra : c.Extra) +
             b->BeatDisplayOffsets[static_cast<size_t>(e)][static_cast<size_t>(h)];
        const int32_t ax = round(x);
        // Without any weight the half beats get no width.
        if (adjusted)
          x += widths[static_cast<size_t>(offsets[static_cast<size_t>(i)] + 2 * e + h)];
        else if (weights > 0)
          x += c.Weight / weights * share;
        x += b->BeatExpandOffsets[static_cast<size_t>(e)][static_cast<size_t>(h)];
        (h == 0 ? span.X0 : span.X1) = ax;
        (h == 0 ? span.W0 : span.W1) = round(x) - ax;
      }
    }
    rec.NotesWidth = round(x) - rec.NotesX;
    x += 2 + rec.BarlineWidth;
    rec.XEnd = i == shown - 1 ? system.Width() : round(x);
  }
}

void Museq_C::SpaceSystem(int32_t n) {
  TGroupStaff& system = *PageDescr.System(n);
  TBarFormatArr& formats = *system.BarFormats;
  bool notes = false;
  for (int32_t s = 0; s < system.Count(); ++s)
    if (system.PartStaff(s)->Kind != kStaffDigit) notes = true;

  barheadtyp* b = BarByIndex(system.FirstBar);
  barheadtyp* p = b ? b->Prev : nullptr;
  int64_t used = 13;
  for (int32_t i = 0; i < formats.Count() && b; ++i) {
    TBarFormatRec& rec = formats.BarFormat(i);
    rec.ClefWidth = i == 0 && notes ? 17 : 0;
    int32_t changes = 0;
    if (p && !SameKeys(p, b)) {
      for (int32_t s = 0; s < system.Count(); ++s) {
        const TPartStaff& staff = *system.PartStaff(s);
        if (staff.Kind == kStaffDigit) continue;
        const int32_t k0 = KeyOfPart(*p->Keys, KeyPartOf(staff)), k1 = KeyOfPart(*b->Keys, KeyPartOf(staff));
        const int32_t c = (k0 < 0) != (k1 < 0) && k0 != 0 && k1 != 0 ? std::abs(k0) + std::abs(k1)
                                                                  : std::max(std::abs(k0), std::abs(k1));
        changes = std::max(changes, c);
      }
    } else if (i == 0) {
      for (int32_t s = 0; s < system.Count(); ++s) {
        const TPartStaff& staff = *system.PartStaff(s);
        if (staff.Kind != kStaffDigit) changes = std::max(changes, std::abs(KeyOfPart(*b->Keys, KeyPartOf(staff))));
      }
    }
    rec.KeyWidth = changes >= 1 ? 6 * changes + 4 : 0;
    if (!notes || (p && p->ShownNumerator == b->ShownNumerator && p->ShownDenominator == b->ShownDenominator))
      rec.MeterWidth = 0;
    else if (b->ShownNumerator > 9 || b->ShownDenominator > 9)
      rec.MeterWidth = 20;
    else
      rec.MeterWidth = BarShowsMeterSymbol(b) ? 16 : 14;
    // A digit staff's key and meter marker stands before the bar's notes.
    int32_t marker = 0;
    for (int32_t s = 0; s < system.Count(); ++s) {
      const TPartStaff& staff = *system.PartStaff(s);
      if (staff.Kind != kStaffDigit || !(s == 0 || (staff.Part && staff.Part->NumberForceKey))) continue;
      const int32_t part = KeyPartOf(staff), key = KeyOfPart(*b->Keys, part);
      const bool keyShown = !p || KeyOfPart(*p->Keys, part) != key;
      const bool meterShown =
          !p || p->ShownNumerator != b->ShownNumerator || p->ShownDenominator != b->ShownDenominator;
      if (keyShown || meterShown)
        marker = std::max(marker, DigitMarkerWidth(keyShown, key, b->Keys->IsMinor(part), meterShown,
                                                   b->ShownNumerator, b->ShownDenominator));
    }
    if (marker > rec.ClefWidth + rec.KeyWidth + rec.MeterWidth)
      rec.MeterWidth = marker - rec.ClefWidth - rec.KeyWidth;
    rec.StartRepeatWidth = rec.BarlineWidth = 0;
    for (const TSymbolNode* sym = b->BarSymbols; sym; sym = sym->Next) {
      if (sym->Kind != 102) continue;
      if (sym->SubKind == 'Y') rec.StartRepeatWidth = 12;
      if (sym->SubKind == 'X' || sym->SubKind == 'Z' || sym->SubKind == '}') rec.BarlineWidth = 8;
    }
    rec.FixedWidth = rec.ClefWidth + rec.KeyWidth + rec.MeterWidth + rec.StartRepeatWidth + rec.BarlineWidth;
    used += rec.FixedWidth + 13;
    for (int32_t k = 0; k < std::max(rec.SongBarCount, 1) && b; ++k) {
      p = b;
      b = b->Next;
    }
  }
  const int64_t available = system.Width() - used;
  SpaceNotes(system, static_cast<int32_t>(std::max<int64_t>(20LL * formats.Count(), available)));
}

int32_t KeyPartOf(const TPartStaff& staff) { return staff.Part ? staff.Part->Key : staff.PartNumber; }

}  // namespace quor
