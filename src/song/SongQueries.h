// Queries over the song that editors, layout and the player build on:
// walks over a part's notes in time order, the clef-change records of a
// bar, the extent of a set of clips, pitch ranges and symbol ticks.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "song/BarStructure.h"
#include "base/BarRange.h"

namespace quor {

// ---- Note walks over one bar of a part (continuation pieces skipped) ------

// Of the notes starting (notated) where note starts, the one sounding first
// (the first in list order on ties); none when no note starts there.
TNoteRec* EarliestNoteAtStart(barheadtyp* bar, const TNoteRec* note, int32_t part);
// The note after note in the order (sounding start, list position) among
// those with its notated start; none after the last.
TNoteRec* NextNoteAtSameStart(barheadtyp* bar, const TNoteRec* note, int32_t part);
// EarliestNoteAtStart of the first later note with another notated start.
TNoteRec* EarliestNoteAfter(barheadtyp* bar, const TNoteRec* note, int32_t part);

// ---- Clef changes ------------------------------------------------------------

// Codes 1-4 are clefs; bit values 8, 16 and 32 octave changes.
struct TClefChangeRec {
  uint8_t Code = 0;
  int32_t Y = 0;
  int32_t Key = 0;  // round(beat position x 10) + 100; layout: the clef's x
  TSymbolNode* Symbol = nullptr;  // the clef symbol it was made from, once resolved
  int32_t Ref = 0;  // layout: the resolved vertical reference, relative to the part's top
  uint8_t Flags = 0;  // SetClefRecBit1 selected, 4 from a clef symbol, 8 no graphic
};
// One list per staff, sorted by key.
using TClefChangeLists = std::array<std::vector<std::unique_ptr<TClefChangeRec>>, 2>;
// The clef a staff of a staff kind shows without a clef change.
uint8_t DefaultClef(int32_t staffKind, int32_t staff);

// ---- Clip sets ---------------------------------------------------------------

struct TBarElemPair {
  int32_t Part = 0;
  barheadtyp* Bar = nullptr;
  TNoteRec* Note = nullptr;
};

class TBarElemPairArr {
 public:
  TBarElemPairArr() { entries_.reserve(20); }
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  void AddEntry(int32_t part, barheadtyp* bar, TNoteRec* note) { entries_.push_back({part, bar, note}); }
  bool GetEntry(int32_t index, TBarElemPair& entry) const;
  // From the earliest notated start to the latest notated end of the
  // clips' tie chains; false when there are none.
  bool GetExtent(TBarRange& range) const;

 private:
  std::vector<TBarElemPair> entries_;
};

// ---- Other queries -------------------------------------------------------------

// Widens lowest and highest with the part's pitches in count bars from bar.
bool PitchRangeOfPart(barheadtyp* bar, int32_t count, int32_t part, int32_t& lowest, int32_t& highest);
// A symbol's tick in its bar; by kind, bar lines and brackets keep fixed places.
int32_t NodeTick(const TSymbolNode& node, const barheadtyp* bar, bool byKind);
// Lengths shown to the user in the unit the shell's setting names.
double DisplayLengthToInches(double x);
double InchesToDisplayLength(double x);

}  // namespace quor
