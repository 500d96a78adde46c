// Music time of the song: the timing pass with its per-bar cache and bar
// index, the conversions between positions, ticks and song time, and the
// position arithmetic that walks and extends the chain.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/EQuor.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/Museq.h"
#include "base/Utilities.h"

namespace quor {

namespace {

// A tempo near zero makes a bar last longer than song time can count: the
// song's times then stay at the end of the scale.
int64_t AddTimeSaturated(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The tick of a time inside a bar (from the bar's start time and its tempo
// events); the bar's length when the time rounds up to its end.
int32_t TickInBar(const barheadtyp* bar, int64_t time) {
  int64_t acc = bar->StartTime;
  int32_t prev = 0;
  double tempo = bar->StartTempo;
  for (const TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
    if (ev->Type != kEvTempo) continue;
    const int64_t at = acc + TicksToTime(int64_t{ev->Tick} - prev, tempo);
    if (at >= time) break;
    acc = at;
    prev = ev->Tick;
    tempo = TempoEventValue(*ev);
  }
  return SaturateInt32(prev + RoundEven64(static_cast<long double>(tempo) * 768.0L / 6e8L *
                                          static_cast<long double>(time - acc)));
}

}  // namespace

double Museq_A::TempoAt(const barheadtyp* bar, int32_t tick) const {
  double tempo = bar->StartTempo;
  for (const TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
    if (ev->Tick > tick) break;
    if (ev->Type == kEvTempo) tempo = TempoEventValue(*ev);
  }
  return tempo;
}

int64_t Museq_A::PositionToTime(const barheadtyp* bar, int32_t tick) const {
  int64_t time = bar->StartTime;
  double tempo = bar->StartTempo;
  int32_t prev = 0;
  for (const TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
    if (ev->Tick >= tick) break;
    if (ev->Type != kEvTempo) continue;
    time = AddTimeSaturated(time, TicksToTime(int64_t{ev->Tick} - prev, tempo));
    prev = ev->Tick;
    tempo = TempoEventValue(*ev);
  }
  return AddTimeSaturated(time, TicksToTime(int64_t{tick} - prev, tempo));
}

int64_t Museq_A::BarTickToTime(int32_t barIndex, int32_t tick) const {
  if (const barheadtyp* bar = BarByIndex(barIndex)) return PositionToTime(bar, tick);
  if (!Tail) return 0;
  const int32_t L = BarLengthTicks(Tail);
  const int64_t k = TailIndex();
  return PositionToTime(Tail, L) + TicksToTime(SaturateInt32(tick + L * (barIndex - k - 1)), TempoBeyondEnd);
}

bool Museq_A::TimeToPosition(TBarPos& pos, bool extend, int64_t time) {
  if (!Head) return false;
  pos = {0, 0, Head};
  if (time < Head->StartTime) return true;
  bool appendFailed = false;
  barheadtyp* bar = Head;
  int32_t index = 0;
  if (time < EndTime) {
    if (IndexFresh() && indexTimesSorted_) {
      // At or past the first bar's start time: an entry is found.
      index = static_cast<int32_t>(index_.LastTimeAtOrBelow(time));
      bar = index_.Bar(static_cast<size_t>(index));
    } else {
      while (bar->Next && bar->Next->StartTime <= time) {
        bar = bar->Next;
        ++index;
      }
    }
  } else if (extend && Tail) {
    bar = Tail;
    index = TailIndex();
    while (time >= EndTime) {
      if (!AppendAfter(bar, index)) {
        appendFailed = true;
        break;
      }
      ++index;
    }
  } else {
    appendFailed = extend;  // no tail to extend from
  }

  if (!appendFailed && time < EndTime) {
    const int32_t L = BarLengthTicks(bar);
    if (!bar->Next) {
      // Only with a stale cache: the time lies past the end of the last bar.
      const int64_t E = PositionToTime(bar, L);
      if (time >= E) {
        const long double perTick = 1e5L / static_cast<long double>(TicksToTime(100000, TempoBeyondEnd));
        const int64_t ticks = RoundEven64(perTick * static_cast<long double>(time - E));
        pos.BarIndex = SaturateInt32(index + ticks / L + 1);
        pos.Tick = static_cast<int32_t>(ticks % L);
        pos.Bar = nullptr;
        return true;
      }
    }
    pos.BarIndex = index;
    pos.Bar = bar;
    pos.Tick = TickInBar(bar, time);
    if (pos.Tick == L) {
      pos.Tick = 0;
      ++pos.BarIndex;
      barheadtyp* b = bar;
      if (bar->Next || (extend && AppendAfter(b, index)))
        pos.Bar = bar->Next;
      else
        pos.Bar = nullptr;
    }
    return true;
  }

  // Beyond the end, counted in bars of the last bar's length.
  if (!Tail) return false;
  const int32_t L = BarLengthTicks(Tail);
  const long double t =
      static_cast<long double>(TimeToTicks(time - EndTime, TempoBeyondEnd)) / static_cast<long double>(L);
  const long double whole = std::floor(t);
  pos.BarIndex = SaturateInt32(static_cast<int64_t>(TailIndex()) + 1 +
                         static_cast<int64_t>(std::min<long double>(whole, INT32_MAX)));
  pos.Tick = SaturateInt32(RoundEven64((t - whole) * L));
  pos.Bar = nullptr;
  return !appendFailed;
}

bool Museq_A::TimeToPositionWalk(TBarPos& pos, bool extend, int64_t time, TTimeWalk& walk) {
  constexpr int32_t kSteps = 4;  // further on, the index's search is quicker
  barheadtyp* bar = walk.Bar;
  if (bar && walk.Changes == BarsChanged.Changes && IndexFresh() && indexTimesSorted_ && Head &&
      time >= Head->StartTime && time >= bar->StartTime && time < EndTime) {
    int32_t index = walk.Index;
    for (int32_t steps = 0; bar && bar->Next && bar->Next->StartTime <= time; ++steps) {
      bar = steps < kSteps ? bar->Next : nullptr;
      ++index;
    }
    if (bar) {
      const int32_t L = BarLengthTicks(bar);
      bool inBar = true;
      if (!bar->Next) {
        // As TimeToPosition: past the last bar's own end the cache is stale.
        if (walk.EndOf != bar) {
          walk.End = PositionToTime(bar, L);
          walk.EndOf = bar;
        }
        inBar = time < walk.End;
      }
      if (inBar) {
        const int32_t tick = TickInBar(bar, time);
        // A time rounded up to the bar's end is left to TimeToPosition.
        if (tick != L) {
          pos = {index, tick, bar};
          walk.Bar = bar;
          walk.Index = index;
          return true;
        }
      }
    }
  }
  const bool ok = TimeToPosition(pos, extend, time);
  walk.Bar = pos.Bar;
  walk.Index = pos.BarIndex;
  walk.Changes = BarsChanged.Changes;
  walk.EndOf = nullptr;
  return ok;
}

bool Museq_A::SetPosition(TBarPos& pos, int32_t barIndex, int32_t tick, barheadtyp* bar) const {
  pos.BarIndex = barIndex;
  pos.Tick = tick;
  pos.Bar = bar ? bar : BarByIndex(barIndex);
  return pos.Bar != nullptr;
}

bool Museq_A::SetPositionExtend(TBarPos& pos, int32_t barIndex, int32_t tick, barheadtyp* bar) {
  if (SetPosition(pos, barIndex, tick, bar)) return true;
  if (!Tail || barIndex < 0 || barIndex >= kMaxSongBars) return false;
  barheadtyp* b = Tail;
  for (int32_t i = TailIndex(); i < barIndex; ++i)
    if (!(b->Next ? (b = b->Next, true) : AppendAfter(b, i))) return false;
  pos.Bar = b;
  return true;
}

bool Museq_A::AdvancePosition(TBarPos& pos, int32_t ticks, bool extend) {
  if (!pos.Bar) return false;
  if (ticks < 0) {
    int64_t d = -static_cast<int64_t>(pos.Tick);
    while (d > ticks) {
      if (!pos.Bar->Prev) return false;
      pos.Bar = pos.Bar->Prev;
      d -= BarLengthTicks(pos.Bar);
      --pos.BarIndex;
    }
    pos.Tick = SaturateInt32(ticks - d);
    return true;
  }
  int64_t r = static_cast<int64_t>(BarLengthTicks(pos.Bar)) - pos.Tick;
  while (r <= ticks) {
    barheadtyp* b = pos.Bar;
    if (!b->Next && !(extend && AppendAfter(b, pos.BarIndex))) {
      pos.Tick = BarLengthTicks(pos.Bar);
      return false;
    }
    pos.Bar = pos.Bar->Next;
    ++pos.BarIndex;
    r += BarLengthTicks(pos.Bar);
  }
  pos.Tick = SaturateInt32(BarLengthTicks(pos.Bar) + ticks - r);
  return true;
}

bool Museq_A::TickToPosition(TBarPos& pos, bool extend, int32_t tick) {
  if (!Head) return false;
  if (IndexFresh() && tick >= 0) {
    if (tick < EndTick) {
      const auto k = static_cast<size_t>(index_.LastTickAtOrBelow(tick));
      pos = {static_cast<int32_t>(k), static_cast<int32_t>(tick - index_.Tick(k)), index_.Bar(k)};
      return true;
    }
    // From the last bar on, as the walk would continue there.
    const size_t last = index_.Size() - 1;
    pos = {static_cast<int32_t>(last), 0, index_.Bar(last)};
    return AdvancePosition(pos, SaturateInt32(tick - index_.Tick(last)), extend);
  }
  SetPosition(pos, 0, 0, Head);
  return AdvancePosition(pos, tick, extend);
}

bool Museq_A::RangeFromTicks(TBarPos& start, TBarPos& end, int32_t startTick, int32_t endTick,
                             bool extend) {
  bool ok = TickToPosition(start, extend, startTick);
  end = start;
  return AdvancePosition(end, SaturateInt32(static_cast<int64_t>(endTick) - startTick), extend) && ok;
}

int32_t Museq_A::AbsoluteTick(const TBarPos& pos) {
  barheadtyp* bar = pos.Bar;
  if (!bar) {
    TBarPos p;
    if (!SetPositionExtend(p, pos.BarIndex, pos.Tick, nullptr)) return SaturateInt32(EndTick + pos.Tick);
    bar = p.Bar;
  }
  return SaturateInt32(bar->StartTick + pos.Tick);
}

int32_t Museq_A::TicksBetweenPositions(const TBarPos& a, const TBarPos& b) const {
  const bool before = a.BarIndex < b.BarIndex || (a.BarIndex == b.BarIndex && a.Tick < b.Tick);
  if (a.Bar && b.Bar)
    return before ? TicksBetween(a.Bar, b.Bar, a.Tick, b.Tick) : -TicksBetween(b.Bar, a.Bar, b.Tick, a.Tick);
  // A position beyond the chain counts in bars of the last bar's length.
  auto absolute = [&](const TBarPos& p) -> int64_t {
    if (p.Bar) return p.Bar->StartTick + p.Tick;
    return EndTick + static_cast<int64_t>(p.BarIndex - TailIndex() - 1) * (Tail ? BarLengthTicks(Tail) : 0) + p.Tick;
  };
  return SaturateInt32(absolute(b) - absolute(a));
}

int64_t Museq_A::ToneDuration(barheadtyp* bar, TNoteRec* note) const {
  barheadtyp* lastBar = bar;
  TNoteRec* last = note;
  while (NextTiePiece(lastBar, last)) {
  }
  return PositionToTime(lastBar, NoteSoundEndTicks(lastBar, *last)) -
         PositionToTime(bar, NoteSoundStartTicks(bar, *note));
}

bool Museq_A::NextBarExtend(barheadtyp*& bar) {
  if (bar->Next) {
    bar = bar->Next;
    return true;
  }
  return AppendAfter(bar, BarIndex(bar));
}

bool Museq_A::AppendAfter(barheadtyp*& bar, int32_t barIndex) {
  if (!ExtendAllowed(barIndex)) return false;
  const bool keepIndex = IndexFresh() && bar == Tail;
  NewBarChain(1, bar->Next, bar, bar->Denominator, bar->Numerator, bar->Keys.get(), BarsChanged);
  if (bar == Tail) AppendBarTiming(bar->Next);
  bar = bar->Next;
  if (keepIndex) {
    // Appending at the end keeps the cache valid, so the index grows with it.
    if (bar->StartTime < index_.Time(index_.Size() - 1)) indexTimesSorted_ = false;
    index_.Append(bar->StartTime, bar->StartTick, bar);
    indexChanges_ = BarsChanged.Changes;
  }
  return true;
}

void Museq_A::AppendBarTiming(barheadtyp* firstNew) {
  for (barheadtyp* bar = firstNew; bar; bar = bar->Next) {
    const int32_t len = BarLengthTicks(bar);
    bar->StartTempo = TempoBeyondEnd;
    bar->StartTime = EndTime;
    EndTime += TicksToTime(len, TempoBeyondEnd);
    bar->StartTick = EndTick;
    EndTick += len;
    Tail = bar;
  }
}

void Museq_A::ValidateLoop() {
  TEditGuard edit(*this);
  if (!Head) return;
  auto valid = [&](TBarPos& p) {
    p.Bar = BarByIndex(p.BarIndex);
    if (!p.Bar) {
      if (p.BarIndex < 0)
        p = {0, 0, Head};
      else
        p = {TailIndex(), 0, Tail};
    }
  };
  valid(LoopStart);
  valid(LoopEnd);
  const int32_t len = BarLengthTicks(LoopStart.Bar);
  if (TicksBetweenPositions(LoopStart, LoopEnd) < len) {
    LoopEnd = LoopStart;
    AdvancePosition(LoopEnd, len, true);
  }
}

void Museq_A::PositionText(const TBarPos& pos, std::string& text) const {
  const barheadtyp* bar = pos.Bar ? pos.Bar : Tail;
  int32_t beat = bar ? BeatLengthTicks(bar) : kTicksPerQuarter;
  if (beat <= 0) beat = kTicksPerQuarter;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%5d:%.2d:%.3d", pos.BarIndex + 1, pos.Tick / beat + 1, pos.Tick % beat);
  text = buf;
}

int32_t Museq_A::TempoEventBars(int32_t& first, int32_t& last) const {
  first = 0;
  last = -1;
  int32_t count = 0, index = 0;
  bool any = false;
  for (const barheadtyp* bar = Head; bar; bar = bar->Next, ++index)
    for (const TBarEventRec* ev = bar->Events; ev; ev = ev->Next)
      if (ev->Type == kEvTempo) {
        if (!any) first = index;
        any = true;
        last = index;
        ++count;
      }
  return count;
}

int32_t Museq_A::ScaleTempoEvents(float factor) {
  // Checked first, so a refused factor changes nothing.
  for (const barheadtyp* bar = Head; bar; bar = bar->Next)
    for (const TBarEventRec* ev = bar->Events; ev; ev = ev->Next)
      if (ev->Type == kEvTempo) CheckTempo(TempoEventValue(*ev) * factor);
  int32_t count = 0;
  for (barheadtyp* bar = Head; bar; bar = bar->Next)
    for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next)
      if (ev->Type == kEvTempo) {
        SetTempoEventValue(*ev, TempoEventValue(*ev) * factor);
        ++count;
      }
  return count;
}

void Museq_A::RecalcTiming() {
  TEditGuard edit(*this);
  if (TimingCallback)
    TimingCallback->BuildTempoMap(*this);
  else
    ComputeTiming(nullptr);
  BarsChanged.Set = false;
}

void Museq_A::ComputeTiming(ITempoMapSink* player) {
  TEditGuard edit(*this);
  const double initial = InitialTempo ? InitialTempo->TempoValue : 100.0;
  if (player) {
    player->ClearTempoMap();
    player->AddTempo(0, initial);
  }
  int64_t time = 0, tick = 0;
  double tempo = initial;
  // The index is rewritten in place: its old entries ahead of the walk name
  // the bars the chain most likely goes on with, fetched early (the walk
  // from bar to bar otherwise waits on memory at every bar).
  const size_t oldEntries = index_.Size();
  size_t entries = 0;
  constexpr size_t kAhead = 16;
  indexTimesSorted_ = true;
  // Most bars share the length and tempo of the bar before: its time span
  // is reused, not worked out again.
  int64_t spanTicks = -1;
  uint64_t spanTempo = 0;
  int64_t span = 0;
  auto spanOf = [&](int64_t ticks, double t) {
    if (ticks != spanTicks || std::bit_cast<uint64_t>(t) != spanTempo) {
      spanTicks = ticks;
      spanTempo = std::bit_cast<uint64_t>(t);
      span = TicksToTime(ticks, t);
    }
    return span;
  };
  // The tempo events are picked out of the event lists of a run of bars
  // at a time, all lists walked side by side: in a long song the walk, not
  // the arithmetic, is what costs.
  constexpr size_t kRun = 64;
  std::vector<barheadtyp*> run;
  std::vector<std::pair<const TBarEventRec*, size_t>> lanes;
  std::vector<std::pair<size_t, const TBarEventRec*>> tempos;  // by bar of the run, in list order
  size_t nextKnown = 0;  // in knownTempoEvents_
  for (barheadtyp* next = Head; next;) {
    run.clear();
    for (; next && run.size() < kRun; next = next->Next) {
      const size_t k = entries + run.size();
      if (k + kAhead < oldEntries && index_.Bar(k) == next) {
        // Both lines of the header's walked fields.
        const char* ahead = reinterpret_cast<const char*>(index_.Bar(k + kAhead));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      run.push_back(next);
      lanes.emplace_back(next->Events, run.size() - 1);
    }
    tempos.clear();
    if (knownTempoEvents_) {
      const std::vector<TKnownTempoEvent>& known = *knownTempoEvents_;
      for (; nextKnown < known.size() && static_cast<size_t>(known[nextKnown].BarIndex) < entries + run.size();
           ++nextKnown)
        if (static_cast<size_t>(known[nextKnown].BarIndex) >= entries)
          tempos.emplace_back(static_cast<size_t>(known[nextKnown].BarIndex) - entries, known[nextKnown].Event);
      lanes.clear();
    } else {
      ForEachInterleaved(lanes, [&](size_t at, const TBarEventRec* ev) {
        if (ev->Type == kEvTempo) tempos.emplace_back(at, ev);
      });
    }
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto found = tempos.begin();
    for (size_t at = 0; at < run.size(); ++at) {
      barheadtyp* bar = run[at];
      bar->StartTime = time;
      bar->StartTick = tick;
      bar->StartTempo = tempo;
      if (entries > 0 && time < index_.Time(entries - 1)) indexTimesSorted_ = false;
      if (entries < oldEntries)
        index_.Set(entries, time, tick, bar);
      else
        index_.Append(time, tick, bar);
      ++entries;
      int32_t prev = 0;
      for (; found != tempos.end() && found->first == at; ++found) {
        const TBarEventRec* ev = found->second;
        time = AddTimeSaturated(time, spanOf(int64_t{ev->Tick} - prev, tempo));
        prev = ev->Tick;
        tempo = TempoEventValue(*ev);
        if (player) player->AddTempo(SaturateInt32(tick + ev->Tick), tempo);
      }
      const int32_t len = BarLengthTicks(bar);
      time = AddTimeSaturated(time, spanOf(int64_t{len} - prev, tempo));
      tick += len;
      Tail = bar;
    }
  }
  index_.Truncate(entries);
  if (player) player->EndTempoMap();
  TempoBeyondEnd = tempo;
  EndTime = time;
  EndTick = tick;
  BarsChanged.Set = false;
  indexChanges_ = BarsChanged.Changes;
  indexBuilt_ = Head != nullptr;
}

}  // namespace quor
