// The song's editing layer over Museq_A: fitting passages to their
// content (limits, extension, refit, restoring passages after a drag or
// paste), gathering the user's selection into the selection array, turning
// tones into notated tied pieces and spelling notes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "song/Museq.h"
#include "song/NotePieces.h"
#include "base/BigSet.h"

namespace quor {

struct TPassage;
class TPassageCollection;
class TGeneralMusObjArr;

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

  // ---- Spelling (Sequence_BSpelling.cpp) --------------------------------------
  // Respells the part's notes whose Spelling is 255 in Count + 1 bars from
  // FirstBar (or to the chain end).
  void SpellNotes(barheadtyp* FirstBar, int32_t Count, int32_t Part);

 private:
  void BuildTonePieces(const TTonePieceSpec& Tone, int32_t StartOffset, int32_t EndOffset,
                       const TGridPosition& Start, const TGridPosition& End, int32_t BarLinesCrossed,
                       barheadtyp* FirstBar);
};

}  // namespace quor
