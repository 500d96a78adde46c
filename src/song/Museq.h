// The base layer of the song: the bar chain and every collection of the
// song, the song-wide positions and the timing cache, the two locks
// (playback, then display), the change notices through the application's
// callbacks, the object walk and the bar-event searches.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "song/BarIndex.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/MusicTime.h"
#include "song/QuorPlayTrack.h"
#include "song/SongQueries.h"
#include "song/TimingServices.h"

namespace quor {

class TSongFontInformation;
class TDrumInformation;
class TSongAttributes;
class TSystemsManager;
class TWaveCollection;
class TRegionCollection;
class TPartData;
class TLineData;
class TPassageCollection;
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

// Values of the song file's play-area chunk, kept and written back.
struct TPlayArea {
  int16_t A = 0;
  int16_t B = 0;
};

// The grid state CursorCallback receives: as it was before the change.
struct TGridState {
  uint8_t GridStep = 0;
  uint8_t GridSteps = 16;
  int32_t GridDenominator = 4;
  int32_t GridNumerator = 4;
};

// Temporary audio files of the song. Files recorded in this run are deleted
// when the song closes; names a song file listed are kept, never deleted.
class TTempAudioFiles {
 public:
  void AddRecorded(const std::string& fileName) { entries_.push_back({fileName, true}); }
  void AddStored(const std::string& fileName) { entries_.push_back({fileName, false}); }
  std::vector<std::string> Names() const;
  // Takes the file off the list (a saved song uses it now).
  void Remove(const std::string& fileName);
  // Deletes the files recorded in this run, each with its overview file,
  // and empties the list.
  void DeleteRecordedFiles();
  void Clear() { entries_.clear(); }

 private:
  struct TEntry {
    std::string Name;
    bool Recorded;
  };
  std::vector<TEntry> entries_;
};

// The callbacks the application controller gives the song. An empty one is
// skipped.
struct TSongCallbacks {
  std::function<int32_t()> PlayerStateQuery;  // kept, not used by the song model
  std::function<void(int32_t id, int32_t flags)> AudioPool;
  std::function<void(const TBigSet& parts, uint8_t flags, int32_t flags32)> Changed;
  std::function<void(const TBigSet& parts, uint8_t flags)> Repaint;
  std::function<void(const TBarPos& oldPos, const TGridState& oldGrid)> Cursor;
  std::function<void(int32_t oldTick, int32_t newTick)> PlayTick;
};

// Called with (bar, part, bar index, object, kind, user value); the object
// is a TNoteRec, TBarEventRec or TSymbolNode by kind.
using TForEachObjectProc =
    std::function<void(barheadtyp* bar, int32_t part, int32_t barIndex, void* object, int32_t kind, intptr_t user)>;

// Positions never reach beyond this many bars: appending stops there.
constexpr int32_t kMaxSongBars = 100000;

// Bar-event searches: the same type and 16-bit parameter, and the same part
// unless the type is tempo (32).
bool BarEventMatches(const TBarEventRec& ev, int32_t part, uint8_t type, int32_t param);
// The first such event of the bar.
TBarEventRec* FindBarEvent(barheadtyp* bar, int32_t part, uint8_t type, int32_t param);
// The next event after ev in its bar's list matching ev.
TBarEventRec* NextMatchingBarEvent(TBarEventRec* ev);

// Takes the node out of the bar's or the part's list, as UnlinkSymbolNode.
void DetachSymbolNode(barheadtyp* bar, int32_t part, TSymbolNode* node);

class Museq_A : public TQuorPlayTrack {
 public:
  explicit Museq_A(ITimingCallback* timing = nullptr, TSongCallbacks callbacks = {});
  ~Museq_A() override;
  Museq_A(const Museq_A&) = delete;
  Museq_A& operator=(const Museq_A&) = delete;

  // Creates every collection that is still missing (the song reader and the
  // MIDI import hand over those they built first).
  void InitContainers();

  // ---- Rendering for the player (MuseqRender.cpp) ---------------------------
  void RenderRange(int32_t restart, IPlayerServices* player, int64_t start, int64_t end, int64_t offset,
                   int32_t origin) override;
  void SendInitialState(IPlayerServices* player, int32_t origin, bool withSysex) override;
  void GetAudioRegionEnumerator(TAudioRegionEnumerator& enumerator) override;
  void SendInitialSysex(IPlayerServices* player, int32_t origin) override;
  bool AudioRegionAt(int32_t index, std::string& fileName, int64_t& dataOffset, int64_t& frames,
                     TPcmWaveFormat& format, int32_t& regionId) const;
  // On restart: the initial state without SysEx, then every part's
  // controllers in force at the start position.
  void RenderStartState(IPlayerServices* player, int32_t origin, int64_t offset, const TBarPos& start);
  // One bar event as channel messages or an NRPN (types 2, 3, 5, 6, 8, 9)
  // or a one-tick automation ramp (12); other types send nothing.
  void SendBarEvent(IPlayerServices* player, int32_t pchannel, int32_t origin, int32_t time, uint8_t type,
                    int32_t param, int32_t value);
  // The ramp from ev to next, the following event of its kind.
  void SendEventRamp(IPlayerServices* player, int32_t pchannel, int32_t origin, const barheadtyp* bar,
                     const TBarEventRec& ev, const barheadtyp* nextBar, const TBarEventRec& next, int64_t offset);

  // ---- Jump list and play segments (MuseqJumps.cpp) --------------------------
  // Rebuilds the jump list from the score's repeats, endings and jump marks.
  void BuildJumpList();
  // One step of the evaluation from the position's bar.
  bool StepJumpList(TBarPos& pos);
  // Removes pairs that no longer fit the chain.
  void CleanJumpList(bool& changed);
  // Segments (start tick, length) following the jump list from a tick.
  void JumpSegments(int32_t startTick, std::vector<int32_t>& starts, std::vector<int32_t>& lengths);
  // Segments to the loop range and the loop itself (mode 1), or one
  // segment to the end tick (mode -1).
  void LoopSegments(int32_t startTick, int32_t endTick, std::vector<int32_t>& starts, std::vector<int32_t>& lengths,
                    int32_t& mode);
  bool JumpToCoda(TBarPos& pos);
  bool JumpRepeat(TBarPos& pos, const TSymbolNode* node);
  bool JumpDaCapo(TBarPos& pos);
  bool JumpDalSegno(TBarPos& pos);
  void AddEndJump(int32_t barIndex);
  // Plays from fromBar until the position reaches targetBar or a step ends
  // the evaluation.
  bool WalkToBar(int32_t fromBar, int32_t targetBar, TBarPos& pos);
  // Moves to tick 0 of the next bar (none appended); false at the chain end.
  bool NextJumpBar(TBarPos& pos);
  // Walks again from fromBar to the position's bar; when the walk comes
  // back there, evaluation goes on after it.
  bool PlayAgainFrom(int32_t fromBar, TBarPos& pos);

  // ---- Queries (MuseqQueries.cpp) ---------------------------------------------
  // A cursor over a part's notes in time order from the bar at firstBar
  // (start with a none note); false after the last note of the chain.
  bool NextPartNote(int32_t firstBar, int32_t part, barheadtyp*& bar, TNoteRec*& note);
  void FirstTiePiece(barheadtyp*& bar, TNoteRec*& note);
  void LastTiePiece(barheadtyp*& bar, TNoteRec*& note);
  // A clef-change record in the staff's list (code 0: the staff's default
  // clef); none for a staff the part does not have.
  TClefChangeRec* InsertClefChange(int32_t part, int32_t staff, int32_t key, int32_t y, uint8_t code, bool flag,
                                   bool selected, TClefChangeLists& lists);
  // Sets every bar's StartClef of the part's staves to the clef in force
  // at the bar start (0: the staff's default).
  void UpdateClefs(int32_t part);
  void UpdateAllClefs();
  // The same after only the bars first..last changed: from first on, and
  // past last only until the clefs in force are those already recorded.
  void UpdateClefsOfBars(int32_t part, barheadtyp* first, barheadtyp* last);
  // One bar of the clef walk: records the clefs in force at its start and
  // carries them through its clef changes.
  void ClefStep(barheadtyp* bar, int32_t part, int32_t kind, std::array<uint8_t, 2>& current);
  // Whether a part symbol spanning time (kinds 41, 42) in the bar or up to
  // barsBack bars before reaches the bar.
  bool SpanningNodeReaches(int32_t barsBack, int32_t part, barheadtyp* bar) const;
  int32_t LyricLineOffset(int32_t line) const;
  void SetInitialTempoMarked(bool flag);
  // The passage a part-level object at the beat position belongs to; 0 for
  // bar-level kinds.
  int32_t EnsurePassageAt(barheadtyp* bar, int32_t part, uint8_t kind, double beatPos);
  // The y of the part's text line node in the bar, made when missing.
  int32_t EnsureTextLineNode(barheadtyp* bar, int32_t part, int32_t line);
  bool NextRehearsalMark(const TBarPos& pos, bool backwards, TBarPos& result);
  void RebuildControlInstances(int32_t part);
  // The same for every part of the set, in one walk over the song.
  void RebuildControlInstancesOf(const TBigSet& parts);

  // ---- Notifications ---------------------------------------------------------
  void NotifyAudioPool(int32_t id, int32_t flags);
  void NotifyRepaintParts(const TBigSet& parts, uint8_t flags);
  void NotifyChanged(const TBigSet& parts, uint8_t flags, int32_t flags32);
  void NotifyPartChanged(int32_t part, uint8_t flags, int32_t flags32);
  void SetPlayTick(int32_t tick);
  // Tells the main window (when there is one) that the selection changed.
  void PostSelectionChanged();
  // Moves the current position; the grid follows the bar's meter.
  void SetCurrentPosition(const TBarPos& pos);
  // The grid converted from the meter it was set in to the bar's meter.
  int32_t GridStepsInBar(const barheadtyp* bar) const;
  // The grid step nearest an absolute tick (with truncate: the step
  // holding it): its bar, the bar's grid count, the step and the step's
  // absolute tick. A step at the bar line is the next bar's step 0 (the
  // last step of the last bar). False for a tick outside the song.
  bool GridStepAtTick(int32_t tick, bool truncate, barheadtyp*& bar, int32_t& count, int32_t& step,
                      int32_t& stepTick);

  // ---- Objects ------------------------------------------------------------------
  // Reports the notes (kind 4 of MIDI parts, 5 of audio parts), part symbols
  // (7), bar events (6), tempo events (9) and bar-level symbols (8) that the
  // kind flags select, of the bars firstIndex..lastIndex and the parts in
  // the set (tempo events whatever the set holds).
  void ForEachObject(int32_t firstIndex, int32_t lastIndex, const TBigSet& parts, int32_t kindFlags,
                     const TForEachObjectProc& proc, intptr_t user);
  // Clears every selected flag (not the selection array). When the array
  // is known to name every selected object of the bars, only the objects
  // it names are cleared (the bars are walked if one of them has left its
  // bar); afterwards the song knows again that the array names them all.
  virtual void ClearSelectedFlags();
  // Clears every selected flag and empties the selection array; the song
  // knows afterwards that the array names every selected object (none), so
  // the objects a click adds next are cleared through the array alone.
  void ClearSelection();
  // Whether the selection array names every selected object of the bars:
  // MarkSelectionListed was called and since then no flag was set, no
  // selected object copied or read and no entry taken from an array
  // (BarStructure.h, SelectionMayGrow).
  bool SelectionListed() const { return selectionListedAt_ == SelectionEpoch(); }
  // For whoever has just made the array name every selected object.
  void MarkSelectionListed() { selectionListedAt_ = SelectionEpoch(); }
  // Links the node in at the front of its list (bar-level or the part's),
  // placing clef changes and bar lines first.
  virtual void InsertSymbolNode(barheadtyp* bar, int32_t part, std::unique_ptr<TSymbolNode> node);
  // Unlinks the note from its tie neighbours and the part's list and frees it.
  void DeleteNote(int32_t part, barheadtyp* bar, TNoteRec* note);
  // Deletes every piece of the note's tie chain.
  void DeleteTone(int32_t part, barheadtyp* bar, TNoteRec* note);
  bool SameKeys(const barheadtyp* a, const barheadtyp* b) const;
  // The last bar with any content (or, without anyContent, with notes);
  // Head when none has.
  barheadtyp* LastUsedBar(bool anyContent) const;

  // ---- Bar-event searches --------------------------------------------------------
  // The next matching event after the cursor (from the bar's first event
  // when the cursor is none), through the following bars.
  bool NextBarEventOfKind(barheadtyp*& bar, TBarEventRec*& event, int32_t part, uint8_t type, int32_t param) const;
  // The matching event in force at the position: the last one strictly
  // before its tick in its bar, else the last one of the nearest earlier bar.
  bool BarEventInForce(const TBarPos& pos, int32_t part, uint8_t type, int32_t param, barheadtyp*& bar,
                       TBarEventRec*& event) const;

  // ---- Locks -------------------------------------------------------------
  void LockPlayback() { PlaybackLock.Enter(); }
  void UnlockPlayback() { PlaybackLock.Leave(); }
  // Every holder of the display lock goes through these: the holder's last
  // release turns the grace notes that layout showed as normal notes into
  // normal notes in the song (under both locks, with no display lock held).
  void LockDisplay();
  void UnlockDisplay();
  // Layout, display lock held: the grace note alone in its time slot
  // becomes a normal note once the display lock is released last.
  void DeferGraceToNormal(barheadtyp* bar, int32_t part, TNoteRec* note);
  // Holds the display lock through LockDisplay/UnlockDisplay.
  class TDisplayGuard {
   public:
    explicit TDisplayGuard(Museq_A& s) : s_(s) { s_.LockDisplay(); }
    ~TDisplayGuard() { s_.UnlockDisplay(); }
    TDisplayGuard(const TDisplayGuard&) = delete;
    TDisplayGuard& operator=(const TDisplayGuard&) = delete;

   private:
    Museq_A& s_;
  };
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
  // The bar from the timing pass's index without walking the chain: none
  // past the end or while the index is stale.
  barheadtyp* IndexedBar(int32_t index) const {
    return index >= 0 && IndexFresh() && static_cast<size_t>(index) < index_.Size()
               ? index_.Bar(static_cast<size_t>(index))
               : nullptr;
  }

  // ---- Music time and positions -------------------------------------------
  double TempoAt(const barheadtyp* bar, int32_t tick) const;
  int64_t PositionToTime(const barheadtyp* bar, int32_t tick) const;
  int64_t BarTickToTime(int32_t barIndex, int32_t tick) const;
  bool TimeToPosition(TBarPos& pos, bool extend, int64_t time);
  bool TickToPosition(TBarPos& pos, bool extend, int32_t tick);
  // Times converted one after another, each as TimeToPosition converts
  // it: a time in the bar of the one before, or a few bars on, is found
  // from there. Walk carries that bar from call to call; the song is not
  // edited between the calls (the bars appended to reach a time aside).
  struct TTimeWalk {
    barheadtyp* Bar = nullptr;
    int32_t Index = 0;
    uint64_t Changes = 0;
    const barheadtyp* EndOf = nullptr;  // the last bar whose end End holds
    int64_t End = 0;
  };
  bool TimeToPositionWalk(TBarPos& pos, bool extend, int64_t time, TTimeWalk& walk);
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
  // Takes back the bars appended after last, the song's former last bar,
  // by an edit that could not be finished: frees them and restores the
  // song's end.
  void DropBarsAfter(barheadtyp* last);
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
  // Every tempo event of the song in song order with its bar's index, for
  // a song just built by one who knows where it put them: while a
  // TKnownTempoEvents lives, the timing pass takes them from the list
  // instead of walking every bar's events.
  struct TKnownTempoEvent {
    int32_t BarIndex;
    const TBarEventRec* Event;
  };
  class TKnownTempoEvents {
   public:
    TKnownTempoEvents(Museq_A& s, const std::vector<TKnownTempoEvent>& events) : s_(s) {
      s_.knownTempoEvents_ = &events;
    }
    ~TKnownTempoEvents() { s_.knownTempoEvents_ = nullptr; }
    TKnownTempoEvents(const TKnownTempoEvents&) = delete;
    TKnownTempoEvents& operator=(const TKnownTempoEvents&) = delete;

   private:
    Museq_A& s_;
  };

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
  // One part's bar events as CreateDefaultPassages finds them in the bars,
  // for events not linked yet: bar indexes and ticks in chain order (bar
  // order at least); Passage receives each one's number.
  struct TPassageEventPlace {
    int32_t BarIndex;
    int32_t Tick;
    int32_t Passage;
  };
  struct TPartEventPlaces {
    int32_t Part = 0;
    std::vector<TPassageEventPlace> Events;
    bool Placed = false;  // set when the part is in the part list (its numbers are written)
  };
  // CreateDefaultPassages with the parts' bar events given instead of
  // found in the bars (tempo events left out; one entry per part).
  void CreateDefaultPassages(std::vector<TPartEventPlaces>& events);
  // Called whenever a passage's limits change; no effect here.
  virtual void PassageBarsChanged(int32_t Part, int32_t FirstBar, int32_t LastBar);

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
  std::unique_ptr<TSongAttributes> Attributes;
  std::unique_ptr<TSystemsManager> Systems;
  std::unique_ptr<TSongFontInformation> Fonts;
  std::unique_ptr<TPlayArea> PlayArea;
  std::unique_ptr<TinitialTempo> InitialTempo;
  std::unique_ptr<TRegionCollection> Regions;
  std::unique_ptr<TWaveCollection> Waves;
  std::unique_ptr<TPassageCollection> Passages;
  std::unique_ptr<TPartData> Parts;
  std::unique_ptr<TLineData> Lines;
  std::unique_ptr<TJumpCollection> Jumps;
  std::unique_ptr<TGeneralMusObjArr> Selection;  // growth step 32
  TMarkRect MarkRect;
  TBarPos LoopStart;
  TBarPos LoopEnd;
  TCriticalSection PlaybackLock;
  TCriticalSection DisplayLock;
  // Guarded by DisplayLock: the holder's depth, and the grace notes waiting
  // for the last release (bar index, part, note).
  int32_t DisplayDepth = 0;
  struct TPendingGrace {
    int32_t Bar = 0;
    int32_t Part = 0;
    TNoteRec* Note = nullptr;
  };
  std::vector<TPendingGrace> PendingGraces;
  TSongCallbacks Callbacks;
  // Whoever adds bars to the chain, takes bars from it or changes a meter
  // marks it here; the timing pass clears Set.
  TBarsChanged BarsChanged;
  ITimingCallback* TimingCallback = nullptr;
  TTempAudioFiles TempAudioFiles;
  // Clips started and tremolo partners played since rendering last restarted.
  std::vector<TNoteRec*> StartedClips;
  std::vector<TNoteRec*> TremoloPartners;
  // Set once the jump evaluation took a da capo or dal segno.
  bool AfterJump = false;

 private:
  // Bar index kept by the timing pass: start times and ticks in chain
  // order for binary search. Usable while no chain change happened since.
  bool IndexFresh() const { return indexBuilt_ && indexChanges_ == BarsChanged.Changes; }
  int32_t TailIndex() const;
  bool ExtendAllowed(int32_t barIndex) const { return barIndex + 1 < kMaxSongBars; }
  // Appends one bar after bar (the last bar, at barIndex) and steps to it.
  bool AppendAfter(barheadtyp*& bar, int32_t barIndex);
  // Clears the flags of the selection's entries in bars; False, clearing
  // nothing, when an entry no longer names an object of its bar.
  bool ClearListedInBars();
  uint64_t selectionListedAt_ = 0;  // the selection epoch then; 0: never

  TBarIndex index_;
  uint64_t indexChanges_ = 0;
  bool indexBuilt_ = false;
  bool indexTimesSorted_ = false;
  const std::vector<TKnownTempoEvent>* knownTempoEvents_ = nullptr;
};

// Clears the selected flags of the objects in the bars first..last (to the
// chain's end when last is none), as ClearSelectedFlags does for the song.
void ClearSelectedInBars(barheadtyp* first, const barheadtyp* last);

}  // namespace quor
