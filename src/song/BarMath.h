// Computations inside one bar and between neighbouring bars: lengths, note
// fractions to ticks, beat positions, beat groups and beam grids, meter
// rescaling, tremolo partners and the tests for multi-bar rests.
#pragma once
#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <vector>

#include "song/BarStructure.h"

namespace quor {

struct TFraction {
  int32_t Num = 0;
  int32_t Den = 1;
};

namespace detail {
// BeatLengthTicks for a denominator other than a power of two up to 1024.
int32_t RoundedBeatLengthTicks(int32_t denominator);
// step / den of a bar of barLength ticks, as round(step / den x barLength)
// in long double gives it (halves to even): a note's start or end.
int32_t GridStepTicks(int32_t step, int32_t den, int32_t barLength);
}  // namespace detail

// round(4 / denominator x 768); the bar length is that times the numerator.
// Real meters have power-of-two denominators; up to 1024 the quotient is an
// exact whole number of ticks, the same the rounding gives. The position
// walks ask for it once per bar and step, so it is inline and shifts.
inline int32_t BeatLengthTicks(int32_t, int32_t denominator) {
  if (denominator <= 0) return 0;
  const auto d = static_cast<uint32_t>(denominator);
  if (d <= 1024 && (d & (d - 1)) == 0) return 3072 >> std::countr_zero(d);
  return detail::RoundedBeatLengthTicks(denominator);
}
inline int32_t BarLengthTicks(int32_t numerator, int32_t denominator) {
  return BeatLengthTicks(numerator, denominator) * std::clamp(numerator, 0, 255);
}
inline int32_t BeatLengthTicks(const barheadtyp* bar) { return BeatLengthTicks(bar->Numerator, bar->Denominator); }
inline int32_t BarLengthTicks(const barheadtyp* bar) { return BarLengthTicks(bar->Numerator, bar->Denominator); }

int32_t FractionToTicks(const barheadtyp* bar, int32_t num, int32_t den);
int32_t FractionRecToTicks(const barheadtyp* bar, const TFraction& f);
int32_t NoteStartTicks(const barheadtyp* bar, const TNoteRec& n);
int32_t NoteEndTicks(const barheadtyp* bar, const TNoteRec& n);
int32_t NoteSoundStartTicks(const barheadtyp* bar, const TNoteRec& n);
int32_t NoteSoundEndTicks(const barheadtyp* bar, const TNoteRec& n);
double NoteStartScaled(const TNoteRec& n, double unit);
double NoteEndScaled(const TNoteRec& n, double unit);
// Where a note starts sounding: an early start before the bar line moves to
// the previous bar (when there is one).
void NoteSoundingStart(const barheadtyp* bar, int32_t barIndex, int32_t barLength, const TNoteRec& n,
                       int32_t& index, int32_t& tick);
// The last sounding tick; a late end reaching the bar length moves on.
void NoteSoundingEnd(const barheadtyp* bar, int32_t barIndex, int32_t barLength, const TNoteRec& n,
                     int32_t& index, int32_t& tick);
// flags bit 0 clear: walk to the first / last piece of the tie chain first;
// bit 1 set: the notated tick, clear: the sounding tick.
int64_t NoteAbsStartTick(const barheadtyp* bar, const TNoteRec* n, int flags);
int64_t NoteAbsEndTick(const barheadtyp* bar, const TNoteRec* n, int flags);

int32_t BeatPosToTick(int32_t beatLength, int32_t barLength, double beatPos);
int32_t SymbolTick(const barheadtyp* bar, const TSymbolNode& node);
int32_t BeatToTick(const barheadtyp* bar, double beatPos);
double TickToBeat(const barheadtyp* bar, int32_t tick);
// One step only, towards a neighbouring bar that exists.
void NormalizeBarTick(barheadtyp*& bar, int32_t& tick);
// bar2 must not lie before bar1.
int32_t TicksBetween(barheadtyp* bar1, barheadtyp* bar2, int32_t tick1, int32_t tick2);

bool BarIsPickup(const barheadtyp* bar);
bool BarShowsMeterSymbol(const barheadtyp* bar);
bool IsMultipleOf(int32_t a, int32_t b);
int32_t BeatGroupIndex(const barheadtyp* bar, int32_t num, int32_t den);
bool SameBeatGroup(const barheadtyp* bar, const TNoteRec& a, const TNoteRec& b);
bool SameBeatGrouping(const barheadtyp* bar, const uint8_t* pattern);
// The beam grid of a bar for a subdivision: count steps of 1/unit grouped
// by pattern (which points into buffer or at the bar's BeatGroups).
void BeamGroupPattern(const barheadtyp* bar, int32_t subdivision, int32_t& count, int32_t& unit,
                      const uint8_t*& pattern, std::vector<uint8_t>& buffer);
int32_t BarSubdivisionCount(const barheadtyp* bar);
int32_t RescaleFractionBase(int32_t nt, int32_t dt, int32_t den, int32_t ns, int32_t ds);
int32_t RescaleFractionForBar(const barheadtyp* target, int32_t den, const barheadtyp* source);
void RescaleNoteValueCodes(barheadtyp* bar, double factor);
int32_t TremoloPartnerInterval(barheadtyp* bar, int32_t part, const TNoteRec* note);
int32_t BarIndexOf(const barheadtyp* bar);
int32_t BarCountFrom(const barheadtyp* bar);

// ---- Multi-bar rests ------------------------------------------------------------

using TSubkindSet = std::bitset<256>;
bool AllSymbolsOfSubkinds(const TSymbolNode* list, uint8_t kind, const TSubkindSet& subkinds);
bool PartHasRestBreakingSymbol(barheadtyp* bar, int32_t part);
bool BarSymbolsAllowMultiRest(const TSymbolNode* list);
bool BarSymbolsAllowMultiRestCont(bool& endsHere, const barheadtyp* bar);
bool BarIsRestOnly(barheadtyp* bar, int32_t part);
bool BarExtendsMultiRest(barheadtyp* bar, int32_t part, bool& endsHere);

}  // namespace quor
