// Beat and x conversions inside a bar, and finding a bar on the page.
#include <algorithm>
#include <cmath>

#include "layout/Sequence_C.h"
#include "platform/Rounding.h"
#include "song/BarStructure.h"

namespace quor {

namespace {

int32_t BeatCount(const barheadtyp* bar) {
  return std::clamp<int32_t>(bar ? bar->Numerator : 1, 1, kBarFormatBeats);
}

const TBeatSpan& Beat(const TBarFormatRec& f, int32_t i) { return f.Beats[static_cast<size_t>(i)]; }

}  // namespace

double BarBeatToX(const TBarFormatRec& format, const barheadtyp* bar, double beat) {
  // At or below zero the value is a plain distance from the first anchor, as BarXToBeat returns
  // it; NaN lands on the anchor.
  if (!(beat > 0)) return (std::isfinite(beat) ? beat : 0) + Beat(format, 0).X0;
  const int32_t beats = BeatCount(bar);
  const double whole = std::floor(beat);
  const int32_t i = static_cast<int32_t>(std::min<double>(whole, beats)) - 1;
  const double f = beat - whole;
  const TBeatSpan& b = Beat(format, std::max(i, 0));
  if (f < 0.5) return b.X0 + std::nearbyint(2 * f * (b.X1 - b.X0));
  const double g = 2 * (f - 0.5);
  if (i >= beats - 1) return b.X1 + std::nearbyint(g * (format.XEnd - b.X1 + 1));
  return b.X1 + std::nearbyint(g * (Beat(format, i + 1).X0 - b.X1));
}

int32_t BarBeatToXRounded(const TBarFormatRec& format, const barheadtyp* bar, double beat) {
  return RoundEven32(BarBeatToX(format, bar, beat));
}

double BarXToBeat(const TBarFormatRec& format, const barheadtyp* bar, double x) {
  const int32_t beats = BeatCount(bar);
  // The first beat whose anchor lies right of x: an x on an anchor belongs
  // to the beat starting there, so the first anchor itself is beat 1.
  int32_t i = 0;
  while (i < beats && Beat(format, i).X0 <= x) ++i;
  if (i == 0) return x - Beat(format, 0).X0;
  const TBeatSpan& p = Beat(format, i - 1);
  if (x < p.X1) return i + (x - p.X0) / (2.0 * (p.X1 - p.X0));
  if (i == beats) return i + 0.5 + (x - p.X1) / std::max(2.0 * (format.XEnd - p.X1) + 2, 1.0);
  const int32_t next = Beat(format, i).X0;
  if (next == p.X1) return i + 0.5;
  return i + 0.5 + (x - p.X1) / (2.0 * (next - p.X1));
}

// Counts the systems that start at or before the bar, which needs FirstBar to rise from system to
// system. With starts 0, 4 and 8, bar 5 counts two and gives index 1.
int32_t Museq_C::SystemIndexOfBar(int32_t bar) const {
  const int32_t count = PageDescr.Count();
  int32_t i = 0;
  while (i < count && PageDescr.System(i)->FirstBar <= bar) ++i;
  // Leaving here also covers an empty page, before System(count - 1) is asked for.
  if (i == 0) return -1;
  const TGroupStaff* last = PageDescr.System(count - 1);
  if (i == count && bar >= last->FirstBar + last->SongBarCount()) return -1;
  return i - 1;
}

TGroupStaff* Museq_C::SystemOfBar(int32_t bar) const {
  const int32_t i = SystemIndexOfBar(bar);
  return i < 0 ? nullptr : PageDescr.System(i);
}

bool Museq_C::FindBarFormat(int32_t bar, TGroupStaff*& system, TBarFormatRec*& format) const {
  system = SystemOfBar(bar);
  format = nullptr;
  if (!system || system->BarFormats->Count() == 0) return false;
  format = &system->BarFormatOfBar(bar);
  return true;
}

// Bars on no system share -1, so equal results alone do not prove that a system exists.
int32_t Museq_C::FirstBarOfSystem(int32_t bar) const {
  const TGroupStaff* s = SystemOfBar(bar);
  return s ? s->FirstBar : -1;
}

}  // namespace quor
