// The keys held down while notes are entered step by step (from a MIDI
// keyboard, the mouse or the digit keys): each remembers the step where it
// went down, length markers made while keys are held extend them, and
// releasing a key turns it into a note (a tied tone when it spans several
// steps or bars) in the song. The shell owns the one instance and keeps its
// song current. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "song/Museq.h"

namespace quor {

class Museq_D;
class TBigSet;
struct TNoteRec;

// One held key, or a length marker (Pitch -1).
struct TNoteStepEntryRec {
  TGridState Cursor;  // the song's step cursor when it was made
  int32_t Bar = 0;    // the song's current bar index then
  int32_t Pitch = -1;
  int32_t Spelling = 255;  // 255: spelled from the key
  int32_t Velocity = 100;
  int32_t Part = -1;
  uint8_t Collected = 0;  // taken into a chord symbol
};

// The entries in the order they were made.
class TNoteEventList {
 public:
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  TNoteStepEntryRec& Entry(int32_t index) { return entries_[static_cast<size_t>(index)]; }
  const TNoteStepEntryRec& Entry(int32_t index) const { return entries_[static_cast<size_t>(index)]; }
  void Add(const TNoteStepEntryRec& rec) { entries_.push_back(rec); }
  void Delete(int32_t index) { entries_.erase(entries_.begin() + index); }
  void Clear() { entries_.clear(); }

 private:
  std::vector<TNoteStepEntryRec> entries_;
};

// What a release put into the song.
struct TReleasedTone {
  int32_t FirstBar = -1;  // the held key's bar
  int32_t LastBar = -1;   // the bar of the tone's last piece
  TNoteRec* FirstNote = nullptr;
};

class TNoteStepEntryStruc : public TNoteEventList {
 public:
  Museq_D* Song = nullptr;

  void AddHeldKey(int32_t pitch, int32_t spelling, int32_t velocity, int32_t part, int32_t bar,
                  const TGridState& cursor);
  // Turns the first held entry of the pitch and part into a tone from its
  // step to the end of the release step (cut at every length marker made
  // since, the pieces tied), places it into a passage and spells it. The
  // bars it covers are saved for undo just before the first piece goes in:
  // into the open undo step with appendUndo, else as a new step. False,
  // nothing changed, when the key has no entry; also false (the entry
  // removed) when the tone had no length.
  bool ReleaseHeldKey(int32_t pitch, int32_t part, bool appendUndo, TReleasedTone& tone,
                      const TGridState& releaseCursor, int32_t releaseBar);
  // The part's held pitches (below 128); the latest position among the
  // entries not yet collected as bar and fraction of the bar (bar -1 when
  // none), those entries becoming collected. True when one was newly
  // collected.
  bool CollectHeldKeys(int32_t part, TBigSet& pitches, double& fraction, int32_t& bar);
  // The song's step count becomes n (1..255). Without entries the cursor
  // is rescaled; with entries only when the cursor lies on the new grid,
  // and a length marker is made there. False (nothing changed) otherwise.
  bool SetStepDivision(int32_t n);
  void ReplacePitch(int32_t oldPitch, int32_t newPitch);
  void RemovePitch(int32_t pitch);
  // Removes the first entry of the pitch and part (the markers it leaves
  // alone at the front go with it); false when there is none.
  bool RemoveHeldKey(int32_t pitch, int32_t part);
  // The index of the first held key (not a marker), -1 when none.
  int32_t FirstHeldKey() const;

 private:
  // Deletes the entry; leading markers no earlier key needs go too.
  void DeleteHeldEntry(int32_t index);
};

}  // namespace quor
