// The song's editing layer over Museq_A: fitting passages to their
// content (limits, extension, refit, restoring passages after a drag or
// paste) and gathering the user's selection into the selection array.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "song/Museq.h"
#include "base/BigSet.h"

namespace quor {

struct TPassage;
class TPassageCollection;
class TGeneralMusObjArr;

class Museq_B : public Museq_A {
 public:
  using Museq_A::Museq_A;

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
};

}  // namespace quor
