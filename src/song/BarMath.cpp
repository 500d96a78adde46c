/*
 * Converts between fractions of a bar, beats and ticks, and answers questions on meter, beat
 * groups, ties and multi-bar rests. Note positions are stored as fractions of their bar and become
 * ticks through one rounding helper, so equal fractions land on equal ticks. Bars and notes are
 * linked lists, and functions that cross a bar line move the bar and its tick or note together.
 * Most work needs no state beyond the bar passed in and its neighbours; RescaleNoteValueCodes is
 * the one that rewrites notes.
 */
#include "song/BarMath.h"

#include <algorithm>
#include <cmath>

#include "platform/Rounding.h"
#include "song/NoteFlags.h"
#include "base/Utilities.h"

namespace quor {

namespace {
// Limits the result to the int32 range and turns NaN into 0, so callers need no check before the
// cast.
int32_t RoundL(long double x) {
  if (std::isnan(x)) return 0;
  long double r = RoundEvenL(x);
  if (r >= 2147483647.0L) return INT32_MAX;
  if (r <= -2147483648.0L) return INT32_MIN;
  return static_cast<int32_t>(WholeToInt64(r));
}
// The largest power of two not above v (0 for v < 1).
int32_t Pow2Floor(int32_t v) {
  if (v < 1) return 0;
  // Comparing with v / 2 keeps p from overflowing near INT32_MAX. For v = 12, p goes 1, 2, 4, 8
  // and stops, as 8 is above 6.
  int32_t p = 1;
  while (p <= v / 2) p *= 2;
  return p;
}
}  // namespace

// A quarter is 768 ticks, so denominator 4 gives 768 and 8 gives 384.
int32_t detail::RoundedBeatLengthTicks(int32_t denominator) { return RoundL(4.0L / denominator * 768.0L); }

int32_t FractionToTicks(const barheadtyp* bar, int32_t num, int32_t den) {
  if (den == 0) return 0;
  // Multiplies before dividing, in long double, so the product cannot overflow an int32 and
  // rounding happens once: 1/3 of 3072 ticks is 1024.
  return RoundL(static_cast<long double>(BarLengthTicks(bar)) * num / den);
}
int32_t FractionRecToTicks(const barheadtyp* bar, const TFraction& f) {
  return FractionToTicks(bar, f.Num, f.Den);
}

int32_t detail::GridStepTicks(int32_t step, int32_t den, int32_t barLength) {
  // The quotient rounded in integers: a fraction off a half by at least
  // 1/(2 den) rounds as the long double product does (its error is below
  // 2^-32), and an exact half is left to that product.
  const int64_t num = int64_t{step} * barLength;
  // The limits keep the division free of negative values and the result within int32. Step 1 of 7
  // in 3072 ticks leaves 438 remainder 6; twice 6 is above 7, so 439. Step 1 of 2048 is exactly
  // 1.5 and goes on to RoundL.
  if (step >= 0 && den > 0 && barLength >= 0 && num <= INT32_MAX) {
    const int64_t whole = num / den, twice = 2 * (num % den);
    if (twice < den) return static_cast<int32_t>(whole);
    if (twice > den) return static_cast<int32_t>(whole + 1);
  }
  return RoundL(static_cast<long double>(step) / den * barLength);
}

int32_t NoteStartTicks(const barheadtyp* bar, const TNoteRec& n) {
  if (n.Den == 0) return 0;
  return detail::GridStepTicks(n.StartNum, n.Den, BarLengthTicks(bar));
}
int32_t NoteEndTicks(const barheadtyp* bar, const TNoteRec& n) {
  if (n.Den == 0) return 0;
  // Rounds the end as a position, not as start plus a rounded length, so a note ends on the very
  // tick where the next one starts. In sevenths of 3072 ticks the fourth note starts at 1317 and
  // ends at 1755; adding a length of 439 would give 1756.
  return detail::GridStepTicks(n.StartNum + n.LenNum, n.Den, BarLengthTicks(bar));
}
int32_t NoteSoundStartTicks(const barheadtyp* bar, const TNoteRec& n) {
  return NoteStartTicks(bar, n) + n.StartOffset;
}
int32_t NoteSoundEndTicks(const barheadtyp* bar, const TNoteRec& n) {
  return NoteEndTicks(bar, n) + n.EndOffset;
}
double NoteStartScaled(const TNoteRec& n, double unit) {
  // Stays unrounded, and Den must not be zero, as there is no early return here.
  return static_cast<double>(n.StartNum) / n.Den * unit;
}
double NoteEndScaled(const TNoteRec& n, double unit) {
  return static_cast<double>(n.StartNum + n.LenNum) / n.Den * unit;
}

// Gives the bar index and the tick within that bar. Only an early start (negative offset) moves
// the position; a late one reports the written start. Offset -10 on a note at tick 0 after a
// 3072-tick bar gives the previous index and tick 3062. In the first bar the tick stays negative.
void NoteSoundingStart(const barheadtyp* bar, int32_t barIndex, int32_t barLength, const TNoteRec& n,
                       int32_t& index, int32_t& tick) {
  index = barIndex;
  if (n.StartOffset < 0) {
    tick = NoteSoundStartTicks(bar, n);
    if (tick < 0 && bar->Prev) {
      index = barIndex - 1;
      tick += BarLengthTicks(bar->Prev);
    }
  } else {
    tick = NoteStartTicks(bar, n);
  }
}

// Gives the last tick sounded, one before the end. Only a positive offset counts; a shortened note
// reports its written end. In a 3072-tick bar, an end at 3072 with offset 20 gives the next index
// and tick 19. The index moves on without a look at bar->Next, so it can lie one past the last
// bar.
void NoteSoundingEnd(const barheadtyp* bar, int32_t barIndex, int32_t barLength, const TNoteRec& n,
                     int32_t& index, int32_t& tick) {
  index = barIndex;
  if (n.EndOffset > 0) {
    tick = NoteSoundEndTicks(bar, n) - 1;
    if (tick >= barLength) {
      index = barIndex + 1;
      tick -= barLength;
    }
  } else {
    tick = NoteEndTicks(bar, n) - 1;
  }
}

// Bit 0 of flags keeps to this piece instead of going back to the first of its tie; bit 1 takes
// the written start without StartOffset. The casts let the tie walk move local pointers; nothing
// is written through them.
int64_t NoteAbsStartTick(const barheadtyp* bar, const TNoteRec* n, int flags) {
  barheadtyp* b = const_cast<barheadtyp*>(bar);
  TNoteRec* p = const_cast<TNoteRec*>(n);
  if (!(flags & 1))
    while (PrevTiePiece(b, p)) {
    }
  return b->StartTick + ((flags & 2) ? NoteStartTicks(b, *p) : NoteSoundStartTicks(b, *p));
}

int64_t NoteAbsEndTick(const barheadtyp* bar, const TNoteRec* n, int flags) {
  barheadtyp* b = const_cast<barheadtyp*>(bar);
  TNoteRec* p = const_cast<TNoteRec*>(n);
  if (!(flags & 1))
    while (NextTiePiece(b, p)) {
    }
  return b->StartTick + ((flags & 2) ? NoteEndTicks(b, *p) : NoteSoundEndTicks(b, *p));
}

bool NextTiePiece(barheadtyp*& bar, TNoteRec*& note) {
  TNoteRec* next = note->TieNext;
  if (!next) return false;
  // A piece starting at 0 lies in the next bar, any other in the same one. The check comes before
  // either pointer moves, so a false result leaves bar and note a matching pair.
  if (next->StartNum == 0) {
    if (!bar->Next) return false;
    bar = bar->Next;
  }
  note = next;
  return true;
}

bool PrevTiePiece(barheadtyp*& bar, TNoteRec*& note) {
  TNoteRec* prev = note->TiePrev;
  if (!prev) return false;
  // Here the current note decides, not the previous one: a piece starting at 0 continues from the
  // bar before.
  if (note->StartNum == 0) {
    if (!bar->Prev) return false;
    bar = bar->Prev;
  }
  note = prev;
  return true;
}

int32_t BeatPosToTick(int32_t beatLength, int32_t barLength, double beatPos) {
  // Written with a negation so that NaN gives 0 as well. Beats count from 1.
  if (!(beatPos >= 1.0)) return 0;
  // Numerator + 0.9 and beyond stands for the bar end.
  if (beatLength > 0 && beatPos >= barLength / beatLength + 0.9) return barLength - 1;
  // With 768-tick beats in a 3072-tick bar, 4.5 gives 3.5 * 768 = 2688, while 4.9 has already
  // returned 3071. The cap keeps the tick inside the bar.
  return std::min(RoundL((static_cast<long double>(beatPos) - 1) * beatLength), barLength - 1);
}
int32_t SymbolTick(const barheadtyp* bar, const TSymbolNode& node) {
  return BeatToTick(bar, node.BeatPos);
}
int32_t BeatToTick(const barheadtyp* bar, double beatPos) {
  return BeatPosToTick(BeatLengthTicks(bar), BarLengthTicks(bar), beatPos);
}
double TickToBeat(const barheadtyp* bar, int32_t tick) {
  int32_t beat = BeatLengthTicks(bar);
  if (beat <= 0) return 1.0;
  // The integer division gives the whole beat and the remainder its part: tick 1152 with 768-tick
  // beats is 1 + 1 + 0.5 = 2.5.
  return tick / beat + 1 + static_cast<double>(tick % beat) / beat;
}

// Moves by one bar at most, and leaves the tick outside the range where the chain has no
// neighbour.
void NormalizeBarTick(barheadtyp*& bar, int32_t& tick) {
  if (tick < 0) {
    if (bar->Prev) {
      bar = bar->Prev;
      tick += BarLengthTicks(bar);
    }
  } else if (tick >= BarLengthTicks(bar) && bar->Next) {
    // The length of the bar being left has to come off before bar moves on; going back, the bar
    // moves first because the length added is its own.
    tick -= BarLengthTicks(bar);
    bar = bar->Next;
  }
}

// bar2 must not lie before bar1, since the sum walks forward from bar1. From tick 3000 to tick 100
// two bars on, with 3072-tick bars: 72 + 3072 + 100 = 3244. The sum is 64-bit and is limited to
// int32 at the end.
int32_t TicksBetween(barheadtyp* bar1, barheadtyp* bar2, int32_t tick1, int32_t tick2) {
  NormalizeBarTick(bar1, tick1);
  NormalizeBarTick(bar2, tick2);
  if (bar1 == bar2) return tick2 - tick1;
  int64_t sum = BarLengthTicks(bar1) - tick1;
  for (barheadtyp* b = bar1->Next; b && b != bar2; b = b->Next) sum += BarLengthTicks(b);
  sum += tick2;
  return SaturateInt32(sum);
}

// A pickup is a bar whose real meter differs from the one shown, such as 1/4 shown as 4/4.
bool BarIsPickup(const barheadtyp* bar) {
  return bar->Numerator != bar->ShownNumerator || bar->Denominator != bar->ShownDenominator;
}

bool BarShowsMeterSymbol(const barheadtyp* bar) {
  return bar->MeterAsSymbol && ((bar->ShownNumerator == 4 && bar->ShownDenominator == 4) ||
                                (bar->ShownNumerator == 2 && bar->ShownDenominator == 2));
}

// Works in both directions: (8, 4) and (4, 8) hold, (6, 4) does not. One zero passes, two do not,
// so callers that divide test for zero themselves.
bool IsMultipleOf(int32_t a, int32_t b) {
  return (b != 0 && a % b == 0) || (a != 0 && b % a == 0);
}

// Gives the group's number from 1, or 1 when the grid does not fit the numerator. With numerator 8
// and groups 3, 3, 2, position 2/4 passes 3/8 but not 6/8 and is in group 2. A position on a
// boundary belongs to the group that begins there.
int32_t BeatGroupIndex(const barheadtyp* bar, int32_t num, int32_t den) {
  if (!IsMultipleOf(den, bar->Numerator) || den == 0 || bar->Numerator == 0) return 1;
  const double pos = static_cast<double>(num) / den;
  int32_t i = 1;
  int32_t sum = bar->BeatGroups[0];
  while (static_cast<double>(sum) / bar->Numerator <= pos && sum < bar->Numerator && i < kBeatSlots) {
    sum += bar->BeatGroups[static_cast<size_t>(i)];
    ++i;
  }
  return i;
}

bool SameBeatGroup(const barheadtyp* bar, const TNoteRec& a, const TNoteRec& b) {
  // If the grid of a does not fit the numerator, the whole bar counts as one group.
  if (!IsMultipleOf(a.Den, bar->Numerator)) return true;
  return BeatGroupIndex(bar, a.StartNum, a.Den) == BeatGroupIndex(bar, b.StartNum, b.Den);
}

bool SameBeatGrouping(const barheadtyp* bar, const uint8_t* pattern) {
  int32_t sum = 0, n = 0;
  while (n < kBeatSlots && sum < bar->Numerator) sum += bar->BeatGroups[static_cast<size_t>(n++)];
  // Compares just the groups needed to fill the numerator, so later slots may differ. pattern must
  // hold at least that many values.
  return std::equal(bar->BeatGroups.begin(), bar->BeatGroups.begin() + n, pattern);
}

// pattern points into either the bar or buffer, so both must stay unchanged while it is used. A
// fitting subdivision keeps the bar's own meter, with groups of three where the numerator divides
// by 3: 6/8 gives 3, 3. Any other becomes one group of its full count.
void BeamGroupPattern(const barheadtyp* bar, int32_t subdivision, int32_t& count, int32_t& unit,
                      const uint8_t*& pattern, std::vector<uint8_t>& buffer) {
  const int32_t num = bar->Numerator;
  if (IsMultipleOf(subdivision, num)) {
    count = num;
    unit = bar->Denominator;
    if (num % 3 == 0) {
      buffer.assign(static_cast<size_t>(num / 3), 3);
      pattern = buffer.data();
    } else {
      pattern = bar->BeatGroups.data();
    }
    return;
  }
  count = subdivision;
  // Looks for the note value that fits the count into the bar: 10 in 4/4 has k = 2 and unit 8.
  int32_t k = num > 0 ? Pow2Floor(subdivision / num) : 0;
  if (k > 0) {
    unit = bar->Denominator * k;
  } else {
    // Fewer notes than beats need a longer value: for 3 in 4/4, d drops from 4 to 2 and unit from
    // 4 to 2.
    int32_t d = num;
    unit = bar->Denominator;
    while (d > subdivision && unit > 1) {
      d = Pow2Floor(d) / 2;
      unit /= 2;
    }
    k = (unit == 1 || d <= 0) ? 1 : Pow2Floor(subdivision / d);
    unit *= std::max(k, 1);
  }
  buffer.assign(1, static_cast<uint8_t>(count));
  pattern = buffer.data();
}

// Numerators that are odd or divide by 3 count double below denominator 16: 3/4 gives 6 and 6/8
// gives 12. The others count sixteenths, so 4/4 gives 16; for denominators above 16 the factor
// stays at 1.
int32_t BarSubdivisionCount(const barheadtyp* bar) {
  const int32_t num = bar->Numerator, den = bar->Denominator;
  if (num % 3 == 0 || num % 2 == 1) return den >= 16 ? num : 2 * num;
  return num * std::max(den > 0 ? 16 / den : 1, 1);
}

// Carries den from meter ns/ds to nt/dt so that a step keeps about the same length: 16 in 4/4
// becomes 12 in 3/4. Results of 256 or more are halved once.
int32_t RescaleFractionBase(int32_t nt, int32_t dt, int32_t den, int32_t ns, int32_t ds) {
  if (nt == ns && dt == ds) return den;
  if (ns == 0 || dt == 0) return den;
  int32_t r = RoundL(static_cast<long double>(nt) / ns * den * ds / dt);
  if (r <= 0) r = 1;
  if (r >= 256) r /= 2;
  // A grid coarser than the beats is raised to nt, as when 2 in 4/4 first gives 2 and then 3 in
  // 3/4. With equal denominators and even numerators it is kept: 4 in 8/4 gives 2 in 4/4.
  if (r < nt && (dt != ds || nt % 2 != 0 || ns % 2 != 0)) return nt;
  return r;
}

int32_t RescaleFractionForBar(const barheadtyp* target, int32_t den, const barheadtyp* source) {
  return RescaleFractionBase(target->Numerator, target->Denominator, den, source->Numerator,
                             source->Denominator);
}

void RescaleNoteValueCodes(barheadtyp* bar, double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return;
  // The factor works as a power of two, rounded down after rounding to a whole number: 2 and 3
  // both shift by one, and 1.4 leaves the notes alone.
  int32_t p = RoundL(factor >= 1 ? factor : 1.0 / factor);
  int s = 0;
  while (s < 30 && (1 << (s + 1)) <= p) ++s;
  if (s == 0) return;
  auto apply = [&](TNoteRec* first) {
    for (TNoteRec* n : ListOf(first)) {
      if (factor > 1) {
        // Code 0 stands one step below 1, so a shift of one turns 0 into 1 and 4 into 8. Results
        // stop at 128. Shifting down takes 1 back to 0.
        int v = n->NoteValue == 0 ? (1 << (s - 1)) : (n->NoteValue << std::min(s, 8));
        n->NoteValue = static_cast<uint8_t>(std::min(v, 128));
      } else {
        n->NoteValue = static_cast<uint8_t>(n->NoteValue >> std::min(s, 8));
      }
    }
  };
  for (auto& slot : bar->PartSlots) apply(slot.FirstNote);
}

// Finds the chord that starts where this note ends and returns the pitch difference to the note of
// the same rank there, or to its highest if it has fewer notes. From 60, 64, 67 to 62, 65, note 64
// gives 1 and note 67 gives -2. A result of 0 can mean the same pitch or no partner.
int32_t TremoloPartnerInterval(barheadtyp* bar, int32_t part, const TNoteRec* note) {
  // Cross-multiplying compares fractions exactly, so 2/8 equals 1/4 without rounding.
  auto sameFraction = [](int64_t n1, int64_t d1, int64_t n2, int64_t d2) { return n1 * d2 == n2 * d1; };
  auto startsAt = [&](const TNoteRec* n, int64_t num, int64_t den) {
    return sameFraction(n->StartNum, n->Den, num, den);
  };
  const int64_t endNum = note->StartNum + note->LenNum;
  const int64_t den = note->Den;
  std::vector<const TNoteRec*> own, partner;
  // Runs of neighbouring notes with the same start.
  auto runAt = [&](int64_t num, int64_t d, std::vector<const TNoteRec*>& out) {
    // Takes the first run only, so notes with the same start must be neighbours in the list.
    const TNoteRec* n = PartFirstNote(bar, part);
    while (n && !startsAt(n, num, d)) n = n->Next;
    for (; n && startsAt(n, num, d); n = n->Next) out.push_back(n);
  };
  runAt(note->StartNum, den, own);
  runAt(endNum, den, partner);
  if (own.empty() || partner.empty()) return 0;
  size_t rank = 0;
  for (const TNoteRec* n : own)
    if (n->Pitch < note->Pitch) ++rank;
  std::stable_sort(partner.begin(), partner.end(),
                   [](const TNoteRec* a, const TNoteRec* b) { return a->Pitch < b->Pitch; });
  const TNoteRec* p = rank < partner.size() ? partner[rank] : partner.back();
  return static_cast<int32_t>(p->Pitch) - note->Pitch;
}

int32_t BarIndexOf(const barheadtyp* bar) {
  // Counts from 0 by walking back to the first bar, so the cost grows with the position.
  int32_t i = 0;
  for (const barheadtyp* b = bar->Prev; b; b = b->Prev) ++i;
  return i;
}

int32_t BarCountFrom(const barheadtyp* bar) {
  int32_t i = 0;
  for (const barheadtyp* b = bar; b; b = b->Next) ++i;
  return i;
}

// ---- Multi-bar rests ------------------------------------------------------------

bool AllSymbolsOfSubkinds(const TSymbolNode* list, uint8_t kind, const TSubkindSet& subkinds) {
  // An empty list passes.
  for (const TSymbolNode* n = list; n; n = n->Next)
    if (n->Kind != kind || !subkinds.test(n->SubKind)) return false;
  return true;
}

bool PartHasRestBreakingSymbol(barheadtyp* bar, int32_t part) {
  for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part)))
    if (n->SubKind == '_' || n->SubKind == 'c') return true;
  // A '_' also affects the bar after its own, while a 'c' counts only in its own bar.
  if (bar->Prev)
    for (TSymbolNode* n : ListOf(PartFirstSymbol(bar->Prev, part)))
      if (n->SubKind == '_') return true;
  return false;
}

bool BarSymbolsAllowMultiRest(const TSymbolNode* list) {
  for (const TSymbolNode* n = list; n; n = n->Next) {
    bool ok = (n->Kind == 102 && n->SubKind == 'Y') || (n->Kind == 25 && n->SubKind == 0) ||
              (n->Kind == 105 && (n->SubKind == '4' || n->SubKind == 'b')) ||
              (n->Kind == 105 && n->SubKind == '3' && n->BeatPos < 2.0);
    if (!ok) return false;
  }
  return true;
}

// endsHere has a meaning only when the result is true, since it may be set before a later symbol
// refuses the bar.
bool BarSymbolsAllowMultiRestCont(bool& endsHere, const barheadtyp* bar) {
  endsHere = bar->IsLastDisplayBar != 0;
  for (const TSymbolNode* n = bar->BarSymbols; n; n = n->Next) {
    if ((n->Kind == 26 || n->Kind == 27) && n->SubKind == 0) continue;
    if (n->Kind == 102 && (n->SubKind == 'X' || n->SubKind == 'Z' || n->SubKind == '}')) {
      endsHere = true;
      continue;
    }
    if (n->Kind == 105) {
      endsHere = true;
      // A '3' is accepted from the last beat on: in a bar with numerator 4, position 4.5 passes
      // and 3.5 does not. Any other symbol of kind 105 falls through to the refusal.
      if (n->SubKind == '3' && std::trunc(n->BeatPos) >= bar->Numerator) continue;
    }
    return false;
  }
  return true;
}

// Tests a bar without regard to its neighbours' meter or key. Unlike BarExtendsMultiRest, it
// accepts part symbols of kind 40, subkind 0, and does not look at the rehearsal mark.
bool BarIsRestOnly(barheadtyp* bar, int32_t part) {
  if (PartFirstNote(bar, part)) return false;
  if (BarIsPickup(bar)) return false;
  TSubkindSet zero;
  zero.set(0);
  if (!AllSymbolsOfSubkinds(PartFirstSymbol(bar, part), 40, zero)) return false;
  return BarSymbolsAllowMultiRest(bar->BarSymbols) && !PartHasRestBreakingSymbol(bar, part);
}

bool BarExtendsMultiRest(barheadtyp* bar, int32_t part, bool& endsHere) {
  endsHere = false;
  if (PartFirstNote(bar, part) || PartFirstSymbol(bar, part)) return false;
  if (!BarSymbolsAllowMultiRestCont(endsHere, bar)) return false;
  if (BarIsPickup(bar) || bar->RehearsalMark) return false;
  // A rest cannot run across a change of meter, or of this part's key; the key is compared only
  // where both bars carry Keys.
  if (const barheadtyp* p = bar->Prev) {
    if (p->Numerator != bar->Numerator || p->Denominator != bar->Denominator) return false;
    if (p->Keys && bar->Keys && KeyOfPart(*p->Keys, part) != KeyOfPart(*bar->Keys, part)) return false;
  }
  return !PartHasRestBreakingSymbol(bar, part);
}

}  // namespace quor
