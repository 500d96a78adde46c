// The base layer of the song: the bar chain with its timing cache, the
// song-wide positions, the two locks (playback, then display) and the
// conversions between bars, ticks and song time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/MusicTime.h"
#include "song/TimingServices.h"

namespace quor {

class TSongFontInformation;
class TDrumInformation;
class TPassageCollection;
class TPartData;
class TLineData;
class TJumpCollection;

struct TBarPos {
  int32_t BarIndex = 0;
  int32_t Tick = 0;
  barheadtyp* Bar = nullptr;  // none: the position lies beyond the chain
};

// The song's initial tempo.
struct TinitialTempo {
  double TempoValue = 100;
  int32_t TempoRounded = 100;
  uint8_t Marked = 0;
  uint8_t Selected = 0;
  // Refuses a tempo that is not a positive finite number (EQuor).
  void SetTempo(double tempo);
};

// Positions never reach beyond this many bars: appending stops there.
constexpr int32_t kMaxSongBars = 100000;

// Tempo events of a bar in list order.
TBarEventRec* FindBarEvent(barheadtyp* bar, int32_t part, uint8_t type, int32_t param);
TBarEventRec* NextMatchingBarEvent(TBarEventRec* ev);

class Museq_A {
 public:
  explicit Museq_A(ITimingCallback* timing = nullptr);
  virtual ~Museq_A();
  Museq_A(const Museq_A&) = delete;
  Museq_A& operator=(const Museq_A&) = delete;

  // Creates the collections still missing (those of this layer so far).
  void InitContainers();

  // ---- Locks -------------------------------------------------------------
  void LockPlayback() { PlaybackLock.Enter(); }
  void UnlockPlayback() { PlaybackLock.Leave(); }
  void LockDisplay() { DisplayLock.Enter(); }
  void UnlockDisplay() { DisplayLock.Leave(); }
  // Playback lock, then display lock; EndEdit releases them in reverse.
  void BeginEdit() {
    LockPlayback();
    LockDisplay();
  }
  void EndEdit() {
    UnlockDisplay();
    UnlockPlayback();
  }
  // Holds an edit (both locks) for its lifetime. One lock alone is held
  // with a TLockGuard over PlaybackLock or DisplayLock.
  class TEditGuard {
   public:
    explicit TEditGuard(Museq_A& s) : s_(s) { s_.BeginEdit(); }
    ~TEditGuard() { s_.EndEdit(); }
    TEditGuard(const TEditGuard&) = delete;
    TEditGuard& operator=(const TEditGuard&) = delete;

   private:
    Museq_A& s_;
  };

  // ---- Bars ---------------------------------------------------------------
  // Bars before bar, counted from Head.
  int32_t BarIndex(const barheadtyp* bar) const;
  // None past the end.
  barheadtyp* BarByIndex(int32_t index) const;

  // ---- Music time and positions -------------------------------------------
  double TempoAt(const barheadtyp* bar, int32_t tick) const;
  int64_t PositionToTime(const barheadtyp* bar, int32_t tick) const;
  int64_t BarTickToTime(int32_t barIndex, int32_t tick) const;
  bool TimeToPosition(TBarPos& pos, bool extend, int64_t time);
  bool TickToPosition(TBarPos& pos, bool extend, int32_t tick);
  bool RangeFromTicks(TBarPos& start, TBarPos& end, int32_t startTick, int32_t endTick, bool extend);
  int32_t AbsoluteTick(const TBarPos& pos);
  int32_t TicksBetweenPositions(const TBarPos& a, const TBarPos& b) const;
  int64_t ToneDuration(barheadtyp* bar, TNoteRec* note) const;

  bool SetPosition(TBarPos& pos, int32_t barIndex, int32_t tick, barheadtyp* bar) const;
  bool SetPositionExtend(TBarPos& pos, int32_t barIndex, int32_t tick, barheadtyp* bar);
  bool AdvancePosition(TBarPos& pos, int32_t ticks, bool extend);
  // Steps to the next bar, appending one (same meter and keys) after the
  // last. False only when the song already has kMaxSongBars bars.
  bool NextBarExtend(barheadtyp*& bar);
  void ValidateLoop();
  void PositionText(const TBarPos& pos, std::string& text) const;

  int32_t TempoEventBars(int32_t& first, int32_t& last) const;
  // Refuses a factor that would make a tempo invalid (EQuor; nothing changes).
  int32_t ScaleTempoEvents(float factor);

  // The timing pass: the callback when one is installed, else ComputeTiming
  // without a player; always inside an edit.
  void RecalcTiming();
  void AppendBarTiming(barheadtyp* firstNew);
  // Recomputes every bar's StartTime, StartTick and StartTempo and the song
  // end in one pass, rebuilding the player's tempo map when one is given,
  // and clears BarsChanged. Call inside an edit.
  void ComputeTiming(ITempoMapSink* player);

  // ---- Passage limits (PassageLimits.cpp) -------------------------------------
  // Where the objects of a passage lie between the bars first..last (Bar is
  // the bar at index first): its part's notes (sounding positions) and
  // symbols, and events of any part carrying the number.
  bool FirstOccurrence(int32_t Passage, barheadtyp* Bar, int32_t First, int32_t Last, int32_t& BarIndex,
                       int32_t& Tick);
  bool LastOccurrence(int32_t Passage, barheadtyp* Bar, int32_t First, int32_t Last, int32_t& BarIndex,
                      int32_t& Tick);
  // Makes the passages consistent after an older song was read: one part
  // per number, limits fitted to the objects, passages for numbers without
  // one, empty passages removed. True when anything changed.
  bool RebuildPassagesAfterLoad();
  // One passage per run of bars in which a part has content.
  void CreateDefaultPassages();
  // Called whenever a passage's limits change; no effect here.
  virtual void PassageBarsChanged(int32_t Part, int32_t FirstBar, int32_t LastBar);

  // Tells the main window (when there is one) that the selection changed.
  void PostSelectionChanged();

  // ---- Fonts (song font table) ----------------------------------------------
  void SetDefaultFont(int32_t kind);
  void SetDefaultExtraFont(int32_t n);
  void ResetFontTable();
  void CompleteFontTable();
  void TranslateFontKindNames();

  // ---- Data -------------------------------------------------------------------
  uint8_t Modified = 0;
  barheadtyp* Head = nullptr;
  barheadtyp* Tail = nullptr;
  double TempoBeyondEnd = 100;
  int64_t EndTime = 0;
  int64_t EndTick = 0;
  uint8_t GridStep = 0;
  uint8_t GridSteps = 16;
  int32_t GridDenominator = 4;
  int32_t GridNumerator = 4;
  TBarPos CurrentPos;
  int32_t PlayTick = 0;
  std::unique_ptr<TDrumInformation> DrumInfo;
  std::unique_ptr<TSongFontInformation> Fonts;
  std::unique_ptr<TinitialTempo> InitialTempo;
  std::unique_ptr<TPassageCollection> Passages;
  std::unique_ptr<TPartData> Parts;
  std::unique_ptr<TLineData> Lines;
  std::unique_ptr<TJumpCollection> Jumps;
  TGeneralMusObjArr Selection{32};
  TMarkRect MarkRect;
  TBarPos LoopStart;
  TBarPos LoopEnd;
  TCriticalSection PlaybackLock;
  TCriticalSection DisplayLock;
  // Whoever adds bars to the chain, takes bars from it or changes a meter
  // marks it here; the timing pass clears Set.
  TBarsChanged BarsChanged;
  ITimingCallback* TimingCallback = nullptr;

 private:
  // Bar index kept by the timing pass: start times and ticks in chain
  // order for binary search. Usable while no chain change happened since.
  struct TBarIndexEntry {
    int64_t StartTime;
    int64_t StartTick;
    barheadtyp* Bar;
  };
  bool IndexFresh() const { return indexBuilt_ && indexChanges_ == BarsChanged.Changes; }
  int32_t TailIndex() const;
  bool ExtendAllowed(int32_t barIndex) const { return barIndex + 1 < kMaxSongBars; }
  // Appends one bar after bar (the last bar, at barIndex) and steps to it.
  bool AppendAfter(barheadtyp*& bar, int32_t barIndex);

  std::vector<TBarIndexEntry> index_;
  uint64_t indexChanges_ = 0;
  bool indexBuilt_ = false;
  bool indexTimesSorted_ = false;
};

}  // namespace quor
