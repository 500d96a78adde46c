// The song's editing layer over Museq_A: fitting passages to their
// content (limits, extension, refit, restoring passages after a drag or
// paste), gathering the user's selection into the selection array, turning
// tones into notated tied pieces and spelling notes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "song/Museq.h"
#include "song/MarkStruc.h"
#include "song/NotePieces.h"
#include "song/PassageLimits.h"
#include "base/BigSet.h"
#include "base/Utilities.h"

namespace quor {

struct TPassage;
class TPassageCollection;
class TGeneralMusObjArr;
class TPassagLimes;
class TBarElemPairArr;

// What every piece of a tone carries.
struct TTonePieceSpec {
  uint8_t Pitch = 60;
  uint8_t Spelling = 0;
  uint8_t Velocity = 100;
  int32_t Staff = 0;
  int32_t Voice = 0;
};

// The grouping of one bar for one grid (BeamGroupPattern): Units steps make
// the group basis, ValueDen is the note value of one unit, Pattern the
// group sizes in units.
struct TPieceGrouping {
  int32_t Units = 1;
  int32_t ValueDen = 4;
  const uint8_t* Pattern = nullptr;
  int32_t PatternLength = 0;
};

// The pieces built so far of one tone: its first and last piece and the
// bar the last one lies in.
struct TPieceCursor {
  TNoteRec* First = nullptr;
  TNoteRec* Last = nullptr;
  barheadtyp* LastBar = nullptr;
};

// What the layout knows of the note at a drag's origin: its diatonic step
// and pitch.
struct TDragLayoutRecord {
  int32_t Step = 0;
  int32_t Pitch = 0;
};

class Museq_B : public Museq_A {
 public:
  using Museq_A::Museq_A;

  // Drops the page layout from the bar on; a song without a layout has
  // nothing to drop.
  virtual void InvalidateLayout(int32_t bar) { (void)bar; }

  // ---- Passages (Sequence_B.cpp) ----------------------------------------
  // Fits the passage (Passage, else the one of Key) to its objects found
  // from one bar before it to one bar after it; a passage without objects
  // is deleted.
  void UpdatePassageLimits(int32_t Key, TPassage* Passage, bool KeepStart);
  // UpdatePassageLimits for the first half of a passage split at Cut, once
  // its objects from the cut to OldEndBar carry the second half's number.
  void UpdateSplitHeadLimits(int32_t Key, const TBarPos& Cut, int32_t OldEndBar);
  // Widens each passage of the set over the objects carrying its number
  // within BarsBefore / BarsAfter bars of it (-1: to the song's start /
  // end). KindFlags: 0x10 notes of MIDI parts, 0x20 clips of audio parts,
  // 0x40 bar events, 0x80 part symbols. True when any passage changed.
  bool ExtendPassagesToContent(uint32_t KindFlags, int32_t BarsBefore, int32_t BarsAfter, const TBigSet& Set);
  // Fits each passage of the set to its objects within Window bars of it
  // (0: the whole song); Mode 1 only widens. A passage without objects is
  // left (EmptyTreatment 0), reported in OutSet (1, the set made when
  // needed) or deleted (2).
  void RefitPassages(int32_t Window, int32_t Mode, int32_t EmptyTreatment, const TBigSet& Set,
                     std::unique_ptr<TBigSet>& OutSet);
  // Puts a passage back among its part's passages: widens the one it
  // overlaps (whose key is answered; passages further on that it reaches
  // into go to Absorbed for the caller to renumber and delete), else adds
  // it under a new key (one free in Other too when given).
  void InsertPassageSorted(const TPassage& Passage, const std::string& Name, int32_t& Key,
                           std::unique_ptr<TBigSet>& Absorbed, const TPassageCollection* Other);
  // Widens the range (bar indexes from FirstBar) over the objects carrying
  // Key inside it; False when none carries it.
  bool PassageExtentFrom(barheadtyp* FirstBar, int32_t Key, int32_t& StartBar, int32_t& StartTick,
                         int32_t& EndBar, int32_t& EndTick);

  // ---- Selection (Sequence_BSelection.cpp) ----------------------------------------
  // Refills the song's selection array and tells the main window.
  void RebuildSelection();
  // Appends every selected object of the song: the initial tempo, initial
  // values, passages, then bar by bar each part's notes and symbols, the
  // bar's events and its bar-level symbols.
  void CollectSelected(TGeneralMusObjArr& Array);
  // RebuildSelection when nothing outside the bars First..Last (indexes)
  // can be selected, as after ClearSelectedFlags and an edit that brought
  // selected objects into those bars only: just those bars are walked.
  void RebuildSelectionInBars(int32_t First, int32_t Last);

  // ---- Notes (Sequence_BNotes.cpp) ------------------------------------------
  // Makes a tone of the pitch sounding from StartTick (relative to Bar; it
  // may lie before or beyond it) for ActualLength ticks, notated as tied
  // pieces on a grid of GridCount steps per bar (the bar's subdivision when
  // outside 1..255) up to StartTick + NominalLength. Bars are appended at
  // the song's end as needed. The pieces go into Part (-1: they stay in the
  // scratch slot). Answers the first piece and its bar; none (and nothing
  // changed) when the song cannot grow far enough.
  TNoteRec* InsertNote(barheadtyp* Bar, int32_t Part, uint8_t Pitch, uint8_t Spelling, uint8_t Velocity,
                       int32_t GridCount, int32_t StartTick, int32_t NominalLength, int32_t ActualLength,
                       barheadtyp*& StartBar);
  // Builds the pieces of one tone into the scratch slots from FirstBar on:
  // Start..End on their grids, BarLinesCrossed bar lines apart; the first
  // piece gets StartOffset, the last EndOffset. Bars missing at the song's
  // end are appended, five at a time. False (nothing built) when they
  // cannot be.
  bool BuildTiedNotes(uint8_t Pitch, uint8_t Spelling, uint8_t Velocity, int32_t StartOffset, int32_t EndOffset,
                      const TGridPosition& Start, const TGridPosition& End, int32_t BarLinesCrossed,
                      int32_t Staff, int32_t Voice, barheadtyp* FirstBar);
  // The same for the layout while it holds only the display lock: takes
  // no lock, appends no bar and writes nothing but the scratch slots. False
  // (nothing built) when the tone reaches past the chain.
  bool BuildTiedNotesForDisplay(uint8_t Pitch, uint8_t Spelling, uint8_t Velocity, int32_t StartOffset,
                                int32_t EndOffset, const TGridPosition& Start, const TGridPosition& End,
                                int32_t BarLinesCrossed, int32_t Staff, int32_t Voice, barheadtyp* FirstBar);
  // The pieces of steps S..E of grid G in one bar, tied on from the cursor.
  static void BuildNotePieces(barheadtyp* Bar, int32_t S, int32_t E, int32_t G, const TTonePieceSpec& Tone,
                              TPieceCursor& Cursor);
  // Pieces of plain, dotted or triplet values over S..E; answers the first.
  static TNoteRec* MakeNotePiece(barheadtyp* Bar, int32_t S, int32_t E, int32_t G, const TPieceGrouping& Grouping,
                                 const TTonePieceSpec& Tone, TPieceCursor& Cursor);
  // Re-creates the tone of First (in Bar, SourcePart) Shift ticks later in
  // TargetPart: with Align, copied piece by piece when it lands on its own
  // notated position in bars of the same meters, else inserted anew on the
  // grid. Answers the new first piece and its bar; none when the song
  // cannot grow far enough.
  TNoteRec* CopyNoteShifted(barheadtyp* Bar, int32_t SourcePart, int32_t TargetPart, TNoteRec* First,
                            int32_t Shift, int32_t GridCount, bool Align, barheadtyp*& NewBar);
  // The piece-by-piece copy of CopyNoteShifted into TargetBar at notated
  // tick Tick; none when it does not apply.
  TNoteRec* CopyNoteAligned(barheadtyp* Bar, TNoteRec* First, int32_t TargetPart, barheadtyp* TargetBar,
                            int32_t Tick);
  // Ticks from the sounding start of the tone's first piece to the sounding
  // end of its last; Nominal gets the notated length.
  int32_t ToneLengthTicks(barheadtyp* Bar, TNoteRec* First, int32_t& Nominal) const;
  // Whether Count successive bars of the two chains have the same meters
  // (True when either chain ends first).
  bool MetersMatch(const barheadtyp* A, const barheadtyp* B, int32_t Count) const;

  // ---- Marks and region operations (Sequence_BMarks.cpp) ---------------------
  // Every operation here that writes to the song holds the edit lock for its
  // whole run; a separate chain needs none.
  //
  // Marks the objects of the rectangle (every object of its bars and rows)
  // or, without one, the selected objects of the parts the window shows,
  // of the kind flags (1 shl kind), and fills Struc. KindsPresent gets bit k
  // for every kind k taken (bit 18 for a rectangle). True when any.
  bool MarkRegion(const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc, const TPartToRowFn& PartToRow,
                  const TRowToPartFn& RowToPart, uint32_t& KindsPresent);
  // The same pass, appending the objects to Objects (made with growth 100
  // when none is given) instead of marking them.
  bool CollectForTransform(const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc,
                           const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart, uint32_t& KindsPresent,
                           std::unique_ptr<TGeneralMusObjArr>& Objects);
  // Sets the marked flag to MarkValue on the selected bar events of the type
  // and 16-bit parameter (and, with IncludeInitial, the selected initial
  // value or initial tempo); their parts go into Parts. True when any.
  bool MarkControllerEvents(uint8_t MarkValue, uint8_t EventType, int32_t ControllerKey, bool IncludeInitial,
                            int32_t& FirstBar, int32_t& LastBar, TBigSet& Parts, uint32_t& KindsPresent);
  void MarkedNotesExtent(const TMarkStruc& Struc, TMarkedExtent& Extent, int32_t Value);
  // Adds the passage numbers of the marked notes, clips, bar events and
  // part symbols of Count bars from FirstBar.
  void MarkedPassages(const TBigSet& Parts, int32_t FirstBar, int32_t Count, TBigSet& Set, uint32_t KindFlags);
  std::unique_ptr<TBigSet> MarkedPassageSet(const TMarkStruc& Struc, uint32_t KindFlags);
  void UnmarkRange(const TBigSet& Parts, int32_t FirstBar, int32_t LastBar, uint32_t KindFlags);
  // Deletes the objects whose marked flag equals MarkedValue, of Count bars
  // of the song from FirstBar (or to the chain end).
  void DeleteObjects(int32_t FirstBar, int32_t Count, const TBigSet& Parts, uint32_t KindFlags,
                     uint8_t MarkedValue, bool NoClefUpdate);
  // The same on a separate chain (no lock, no clef update, no selection).
  void DeleteObjectsInChain(barheadtyp* First, int32_t Count, const TBigSet& Parts, uint32_t KindFlags,
                            uint8_t MarkedValue);
  // Deletes everything in the rectangle (an unset one: the selected objects
  // of the rows the window shows), as one undo step.
  virtual bool DeleteMarkedInRect(const TMarkRect& Rect, uint32_t& KindsPresent, const TPartToRowFn& PartToRow,
                                  const TRowToPartFn& RowToPart);
  // Copies the marked region into a separate chain (Chain); with Cut the
  // marked objects leave the song, as one undo step. Limits gets where
  // the marked objects of each passage lie.
  void CopyMarkedBars(TBarChainPtr& Chain, std::unique_ptr<TPassagLimes>& Limits, TMarkStruc& Struc, bool Notes,
                      bool Cut);
  // Builds a separate chain of up to Count bars from SourceFirst (the song's
  // bar index), copying the parts of Rows that are in Parts.
  bool CopyBars(TBarChainPtr& Chain, barheadtyp*& LastBar, int32_t SourceFirst, int32_t Count,
                const TChanPosArr& Rows, const TBigSet& Parts, bool KeepRegion, bool CopyBarSymbols,
                bool CopyPartSymbols, bool CopyTempo);
  // One part of one bar into TargetBar of a chain; tones reach at most
  // BarsLeft bar lines on and are cut there.
  void CopyPartNotes(barheadtyp* SourceBar, barheadtyp* TargetBar, int32_t Part, int32_t BarsLeft, bool FirstOfRange,
                     bool KeepRegion, bool CopyPartSymbols);
  std::unique_ptr<TPassagLimes> CollectPassageLimits(const TBigSet& PassageSet);
  // Cuts the chain after N bars (tones crossing the cut are cut there) and
  // frees the rest.
  void TruncateChain(barheadtyp* First, int32_t N);
  // The leading pieces of the part in the bar lose their tie to the bar before.
  static void CutTiesAtBarStart(barheadtyp* Bar, int32_t Part);
  // CutTiesAtBarStart for every part of Rows (none: every part).
  void CutTiesAtBar(barheadtyp* Bar, const TChanPosArr* Rows);

  // ---- Audio clips (Sequence_BClips.cpp) ----------------------------------
  // A clip is the tied pieces of one tone in an audio part, all naming one
  // region; a clip whose region id names no region is cut like a MIDI tone.
  //
  // The piece's wave time: its region's Start plus the song time from the
  // clip's sounding start to the piece's. -1 when the clip has no region.
  // The outs describe the region and the clip's first piece.
  int64_t ClipPieceOffset(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, std::string& Name, int64_t& Length,
                          int64_t& Start, int32_t& WaveKey, TNoteRec*& First, barheadtyp*& FirstBar);
  // Cuts the clips of the part tied over the bar's start line: each half
  // gets the region covering its audio (an equal region is reused).
  void SplitClipsAtBarStart(int32_t Part, barheadtyp* Bar);
  // Deletes the run of pieces from RunFirst whose marked flag equals
  // MarkedValue; the parts of the clip before and after it become clips of
  // their own, each with a new region covering its audio.
  void SplitClipAtMarkChange(uint8_t MarkedValue, int32_t Part, barheadtyp* Bar, TNoteRec* RunFirst);
  // First and last bar index of the clips of the parts having a piece with
  // that marked value (INT32_MAX and -INT32_MAX when none).
  void MarkedClipBars(const TBigSet& PartSet, uint8_t MarkedValue, int32_t& FirstBar, int32_t& LastBar);
  // The region ids audio parts play (none when no clip exists); the count.
  int32_t UsedRegions(std::unique_ptr<TBigSet>& Set);
  bool RegionInUse(int32_t Id);
  // The clips playing the region and their parts.
  bool FindRegionUses(int32_t Id, std::unique_ptr<TBarElemPairArr>& Clips, TBigSet& PartSet);
  // A clip of the region sounding from the song time for the region's
  // length (bars appended as needed), on the bar's subdivision grid. None
  // (nothing changed) when the region is unknown or the song cannot grow.
  TNoteRec* CreateClipAtTime(int32_t RegionId, int32_t Part, int64_t Time, barheadtyp*& Bar);
  // The part after the tick of each clip of the part straddling it in the
  // bar (of passage Key, 0xFFFF: any) becomes a clip of its own from the
  // tick; the clips split keep their pieces for the caller to trim.
  void SplitClipsAtTick(int32_t Part, barheadtyp* Bar, int32_t Tick, int32_t Key);
  // Replaces the clip of Piece crossing the song time Cut by a clip before
  // and one after it (the latter of NewPassage when not 0).
  void SplitClipAtTime(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, int64_t Cut, int32_t NewPassage);
  // Deletes the clips playing the region, refits their passages and deletes
  // the region.
  void DeleteRegionClips(int32_t Id);
  // Re-creates the region's clips after its span changed (ChangeFlags 0x1,
  // 0x4 or 0x8); other changes leave them.
  void RebuildRegionClips(int32_t Id, uint32_t ChangeFlags);
  // Re-creates the clips a tempo change at the position may have made too
  // long or too short, and widens their passages.
  void RefitAudioClips(const TBarPos& Position);
  // A clip of the region at {BarIdx, Tick} in the part, in a new passage
  // (NewPassage) or the one placed there; answers the passage's key (0 when
  // no clip could be made).
  int32_t PlaceAudioRegion(int32_t RegionId, int32_t Part, int32_t BarIdx, int32_t Tick, bool NewPassage);

  // ---- Clearing time ranges and cutting at a time (Sequence_BRanges.cpp) ----
  // Empties the parts (none: every part) from {StartBar, StartTick} to
  // {EndBar, EndTick}, both included: notes, clips, part symbols and bar
  // events; tones reaching into the range are cut, and the passages it
  // touches trimmed, split in two or deleted. Sounding: MIDI parts are
  // cleared by sounding positions, as audio parts always are.
  void DeleteRange(const TBigSet* PartSet, int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTick,
                   bool Sounding);
  void DeletePartRange(int32_t Part, int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTick);
  // One part's notes, events and symbols of Key (0xFFFF: any passage)
  // from {StartBar, StartTick} up to {EndBar, EndTickExcl}; bar indexes
  // count from First.
  void ClearPartBars(barheadtyp* First, int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTickExcl,
                     int32_t Part, bool Sounding, int32_t Key);
  void ClearPartRange(int32_t Part, int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTickExcl,
                      bool Sounding, int32_t Key);
  // In one bar: tones crossing StartTick are shortened to end there
  // (CutStart), notes starting in [StartTick, EndTickExcl) and the part's
  // bar events there (tempo and exempt events aside) are deleted. Notated
  // positions with TrimNotated, else sounding ones.
  void TrimNotesInBar(barheadtyp* Bar, int32_t Part, int32_t StartTick, int32_t EndTickExcl, bool CutStart,
                      int32_t Key, bool TrimNotated);
  // A tick below 0 or past the bar moves to the bar before or after.
  TBarPos NormalizePosition(int32_t BarIndex, int32_t Tick) const;
  // Cuts the tones of the passages at the song time; with Split each such
  // passage is split in two there and the new keys go into NewSet (made
  // when none). A cut tone ends at the cut; with KeepTails what of it
  // sounded after the cut stays as a tone of its own from the cut on (in
  // the new passage when split), so the part sounds as before but for the
  // new note-on.
  void SplitAtTime(const TBigSet& PassageSet, bool Split, int64_t Time, std::unique_ptr<TBigSet>* NewSet,
                   bool KeepTails = false);
  // Cuts one MIDI tone, visited at Piece in Bar, at the absolute tick Cut;
  // with KeepTail the part after the cut becomes a tone of TailPassage.
  void SplitNoteAtTime(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, int64_t Cut, bool KeepTail = false,
                       int32_t TailPassage = 0);
  // The note after the run of pieces tied to this one in its bar's list.
  static TNoteRec* LastPieceInBar(TNoteRec* Piece);
  static bool RealInRange(double Lower, double Upper, double X) { return Lower <= X && X <= Upper; }

  // ---- Drag moves of a marked region (Sequence_BDrag.cpp) ----------------------
  // Puts the copied region (Chain, as CopyMarkedBars made it; consumed) back
  // and moves every marked object TickShift ticks on, into the redirected
  // parts and PitchShift semitones up, as one undo step (Moved: the region
  // was cut before, and the drag's snapshot joins the cut's step). Runs
  // under the edit lock. When a layout move throws, or the region cannot be
  // placed after a cut, the song is put back from the newest undo step and
  // the error goes on (placement: False). Nothing stays marked.
  bool DragMarked(TMarkStruc& Struc, const TChanDirectArr* Redirection, TBarChainPtr& Chain,
                  std::unique_ptr<TPassagLimes>& Limits, int32_t TickShift, int32_t PitchShift, bool Notation,
                  bool StaffAware, bool Align, barheadtyp* ReferenceBar, int32_t LayoutValue, bool NotesByLayout,
                  const TDragLayoutRecord& LayoutRecord, int32_t WindowValue, TGridPosition TargetGrid,
                  TGridPosition OriginGrid, TPoint ReferencePoint, TPoint MousePoint, int32_t ModifierIndex,
                  bool KeyState, bool Moved, int32_t VerticalOffset);
  // Re-creates the marked tones of the source part in the bars
  // FirstBarIndex..LastBarIndex TickShift ticks on in the target part; the
  // old tones stay marked for the caller to delete.
  bool MoveMarkedNotes(int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar, int32_t TickShift,
                       int32_t PitchShift, TGridPosition TargetGrid, TGridPosition OriginGrid,
                       barheadtyp* ReferenceBar, int32_t SourcePart, int32_t TargetPart, bool Align);
  // Moves the marked bar events of the region's bars by the shift, in tick
  // order, redirecting their parts; with Unmark they lose the mark. Their
  // passage numbers go into PassageSet when given. True when a tempo event
  // moved.
  bool MoveMarkedBarEvents(const TMarkStruc& Struc, int32_t TickShift, bool Unmark,
                           const TChanDirectArr* Redirection, TBigSet* PassageSet);
  // The beat position Beat of Bar moved by Shift ticks: its bar and beat
  // (bars appended; the walk stops at the song's first bar). False when
  // the song cannot grow far enough.
  bool ShiftBeatPosition(barheadtyp* Bar, int32_t Shift, double Beat, barheadtyp*& NewBar, double& NewBeat);
  // Merges one part of a chain bar by bar into the target chain: symbols
  // in front, notes in start order, rests replaced, and with Events the
  // part's bar events (tempo aside) in tick order under the target part.
  // At the target's end the rest of the source is handed over (HandOver)
  // or bars are appended for it.
  void MovePartContent(int32_t SourcePart, int32_t TargetPart, barheadtyp* SourceChain, barheadtyp* TargetChain,
                       bool HandOver, bool Events);
  // The same for the bar-level symbols and, with Tempo, the tempo events.
  void MoveBarLevelContent(barheadtyp* SourceChain, barheadtyp* TargetChain, bool HandOver, bool BarLevel,
                           bool Tempo);
  // Within the song: Count bars of one part's symbols, events and notes
  // from FirstBar to TargetBar (indexes), their passage numbers into
  // PassageSet; the ties from the bar after the range into it are cut.
  void MovePartContentInBars(int32_t SourcePart, int32_t TargetPart, int32_t FirstBar, int32_t TargetBar,
                             int32_t Count, TBigSet& PassageSet);
  // Each item's passage objects in the chain (bars counted from its start).
  void MeasurePassageLimits(barheadtyp* Chain, TPassagLimes& Limits);
  // Puts the passages of a copied region back at their new place from
  // FirstBar on (moved by TickShift, into the redirected parts): merged
  // into a passage they overlap or added; the chain's objects take the new
  // keys, which go into OutSet.
  void RestorePassages(TPassagLimes& Limits, int32_t FirstBar, TBigSet& OutSet, const TBigSet& SelectedPassages,
                       barheadtyp* Chain, int32_t TickShift, const TChanDirectArr* Redirection);

  // The moves that depend on the page layout; a song without a layout moves
  // by ticks. MovePartSymbols and MoveBarSymbols may throw when the layout
  // cannot place a symbol.
  virtual void MovePartSymbols(bool VerticalFlag, int32_t StaffValue, TPoint ReferencePoint, int32_t SourcePartForY,
                               bool ForceTicks, int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar,
                               int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift, int32_t SourcePart,
                               int32_t TargetPart, uint8_t& ClefMoved);
  virtual void MoveBarSymbols(bool VerticalFlag, TPoint ReferencePoint, int32_t FirstBarIndex, int32_t LastBarIndex,
                              barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift);
  // False stops the drag's walk over the parts.
  virtual bool MovePartNotes(int32_t StaffValue, const TDragLayoutRecord& LayoutRecord, int32_t WindowPart,
                             TGridPosition OriginGrid, TGridPosition TargetGrid, int32_t FirstBarIndex,
                             int32_t LastBarIndex, barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint,
                             int32_t TickShift, int32_t SourcePart, int32_t TargetPart, int32_t AlterationMode,
                             bool SnapToKey, bool KeepPitch);

 protected:
  // One symbol of Bar (of SourcePart, or bar-level) moved TickShift ticks
  // on into TargetPart; False (it stays) when the song cannot grow that far.
  bool ShiftSymbolByTicks(barheadtyp* Bar, TSymbolNode* Symbol, int32_t TickShift, int32_t SourcePart,
                          int32_t TargetPart, bool BarLevel);

 public:
  // ---- Spelling (Sequence_BSpelling.cpp) --------------------------------------
  // Respells the part's notes whose Spelling is 255 in Count + 1 bars from
  // FirstBar (or to the chain end).
  void SpellNotes(barheadtyp* FirstBar, int32_t Count, int32_t Part);
  // SpellNotes for every part of the set, in one walk over the bars.
  void SpellNotesOfParts(barheadtyp* FirstBar, int32_t Count, const TBigSet& PartSet);
  // The same for a song of any layer (the importers fill a Museq_A).
  static void SpellNotesOfParts(Museq_A& Song, barheadtyp* FirstBar, int32_t Count, const TBigSet& PartSet);

 private:
  // UpdatePassageLimits, where GapBar (at index GapFrom) and GapTo, when
  // given, name bars between them known to hold none of the passage's
  // objects.
  void FitPassageLimits(int32_t Key, TPassage* Passage, bool KeepStart, barheadtyp* GapBar, int32_t GapFrom,
                        int32_t GapTo);
  // The drag's work under the edit lock; Pushed tells whether its own undo
  // step went on the stack.
  int32_t DragMarkedLocked(TMarkStruc& Struc, const TChanDirectArr* Redirection, TBarChainPtr& Chain,
                           std::unique_ptr<TPassagLimes>& Limits, int32_t TickShift, int32_t PitchShift,
                           bool Notation, bool StaffAware, bool Align, barheadtyp* ReferenceBar, int32_t LayoutValue,
                           bool NotesByLayout, const TDragLayoutRecord& LayoutRecord, int32_t WindowValue,
                           TGridPosition TargetGrid, TGridPosition OriginGrid, TPoint ReferencePoint,
                           TPoint MousePoint, int32_t ModifierIndex, bool KeyState, bool Moved,
                           int32_t VerticalOffset, bool& Pushed);
  // The tick-driven move of the marked symbols of one list.
  void MoveSymbolsByTicks(int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar, int32_t TickShift,
                          int32_t SourcePart, int32_t TargetPart, bool BarLevel, uint8_t& ClefMoved);
  // Steps both chains to their next bars; at the target's end the rest of
  // the source is handed over (False: nothing more to walk) or a bar of
  // the source's meter is appended.
  bool NextChainBars(barheadtyp*& Source, barheadtyp*& Target, bool HandOver);
  // Puts the song back from the newest undo step after a failed drag.
  void RestoreAfterFailedDrag(const TMarkStruc& Struc);
  // A region for a cut part of a clip: reused when an equal one exists
  // (Reuse), else added and announced to the audio pool.
  int32_t RegionForCut(int32_t WaveKey, const std::string& Name, int64_t Start, int64_t Inner, int64_t Length,
                       bool Reuse);
  // The controller pairs {part, type and key} of the parts' bar events in
  // Count bars from First: taken before an edit deletes events there, they
  // are all that a rebuild of the parts' controller instances could drop.
  std::vector<std::pair<int32_t, uint32_t>> ControlPairsIn(barheadtyp* First, int32_t Count,
                                                           const TBigSet& PartSet) const;
  // Drops the pairs no bar event of the song uses any more from their
  // parts' controller instances: one walk, ending when all are found.
  void DropUnusedControlPairs(std::vector<std::pair<int32_t, uint32_t>> Pairs);
  // Re-creates the clip of First (its first piece, in Bar) at its sounding
  // start with its passage; answers the new first piece (none: unchanged).
  TNoteRec* RecreateClip(int32_t Part, barheadtyp* Bar, TNoteRec* First);
  // Deletes Piece and the pieces after it; the tone ends before it.
  void DeleteToneFrom(int32_t Part, barheadtyp* Bar, TNoteRec* Piece);
  // A new tone replacing Piece and its successors, tied on to Piece's predecessor.
  TNoteRec* ReplaceToneTail(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, int32_t StartTick, int32_t Nominal,
                            int32_t Actual);
  void InitMarkContext(TMarkContext& C, const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc,
                       const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart);
  void ExtendMarkContext(TMarkContext& C, int32_t Kind, int32_t Part, int32_t FirstBar, int64_t LowTick,
                         int32_t LastBar, int64_t HighTick);
  void TakeObject(TMarkContext& C, barheadtyp* Bar, int32_t Part, int32_t BarIndex, void* Object, int32_t Kind,
                  bool Collect);
  bool RunMarkPass(const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc, const TPartToRowFn& PartToRow,
                   const TRowToPartFn& RowToPart, uint32_t& KindsPresent, TGeneralMusObjArr* Objects);
  void FillMarkStruc(TMarkContext& C);
  void DeleteBarObjects(barheadtyp* Bar, const TBigSet& Parts, uint32_t KindFlags, uint8_t MarkedValue,
                        TBigSet* ClefParts, bool InSong);
  void BuildTonePieces(const TTonePieceSpec& Tone, int32_t StartOffset, int32_t EndOffset,
                       const TGridPosition& Start, const TGridPosition& End, int32_t BarLinesCrossed,
                       barheadtyp* FirstBar);
};

}  // namespace quor
