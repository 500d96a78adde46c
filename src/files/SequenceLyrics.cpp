// Lyric entry on the notation page steps from note to note of a part: the
// text editor commits a syllable and asks for the next or previous note
// from where it stands.
#include <algorithm>
#include <vector>

#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"

namespace quor {

namespace {

// Gives the note's start as a fraction of the bar, comparable with BeatFraction: StartNum 2 over
// Den 4 is 0.5. A zero Den counts as the bar's start.
double StartFraction(const TNoteRec& n) { return n.Den ? static_cast<double>(n.StartNum) / n.Den : 0.0; }

// A note with TiePrev set only continues an earlier one, so it is passed over unless continuations
// are wanted.
bool Takes(const TNoteRec& n, bool withContinuations) { return withContinuations || !n.TiePrev; }

int32_t PageFirstBar(const TNotationPageDescr& page) { return page.Count() ? page.System(0)->FirstBar : -1; }

}  // namespace

// Beats count from 1, so beat 3 of a bar with Numerator 4 gives (3 - 1) / 4 = 0.5. A missing bar
// or a zero Numerator gives 0 instead of a division by zero.
double BeatFraction(const barheadtyp* bar, double beat) {
  if (!bar || bar->Numerator == 0) return 0;
  return (beat - 1) / bar->Numerator;
}

// Appends to list without clearing it; a caller that reuses the vector must empty it first.
void CollectBarNotes(barheadtyp* bar, int32_t part, bool withContinuations, std::vector<TNoteRec*>& list) {
  if (!bar) return;
  for (TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next)
    if (Takes(*n, withContinuations)) list.push_back(n);
}

void Museq_D::SetPositionToNote(barheadtyp* bar, const TNoteRec& note) {
  TBarPos pos;
  SetPosition(pos, BarIndex(bar), NoteStartTicks(bar, note), bar);
  SetCurrentPosition(pos);
}

namespace {

// The song bar under x of the system and the fraction of it before x.
barheadtyp* BarUnderX(Museq_D& song, TGroupStaff& system, int32_t x, double& fraction) {
  if (!system.BarFormats || system.BarFormats->Count() == 0) return nullptr;
  const int32_t d = system.BarAtX(x);
  int32_t first = 0, last = 0;
  system.BarRange(d, first, last);
  // When the bar format covers a range of song bars, the first one stands for all of it.
  barheadtyp* bar = song.BarByIndex(first);
  if (!bar) return nullptr;
  fraction = BeatFraction(bar, BarXToBeat(system.BarFormats->BarFormat(d), bar, x));
  return bar;
}

// The note found in another bar: it becomes the current position (the
// window may lay out another page), then its graphic is looked up.
bool TakeNoteOfBar(Museq_D& song, barheadtyp* noteBar, const TNoteRec& note, TGroupStaff*& system,
                   TPartStaff*& staff, TGraphNote*& graphic, barheadtyp*& bar, bool& pageChanged) {
  // Read before the position moves, because the move may replace the page; comparing first bars
  // afterwards shows whether it did. An empty page counts as -1.
  const int32_t firstBar = PageFirstBar(song.PageDescr);
  song.SetPositionToNote(noteBar, note);
  TGraphNote* g = nullptr;
  const bool found = song.PageDescr.FindNoteGraphic(&note, system, staff, g);
  pageChanged = PageFirstBar(song.PageDescr) != firstBar;
  bar = noteBar;
  // The caller's graphic stays untouched when the lookup fails, though bar and the current
  // position have already moved to the note.
  if (found) graphic = g;
  return found;
}

}  // namespace

bool Museq_D::NextNoteAt(TLayoutPoint point, bool withContinuations, TGroupStaff*& system, TPartStaff*& staff,
                         TGraphNote*& graphic, barheadtyp*& bar, bool& pageChanged) {
  if (!system || !staff) return false;
  // The 3 units of slack keep the search from returning the note it stands on: from X 100, a head
  // drawn at 102 is not beyond 103 and is passed over.
  const int32_t x = point.X + 3;
  double f = 0;
  barheadtyp* b = BarUnderX(*this, *system, x, f);
  if (!b) return false;
  // Kept before the loops so that the search stays on this part even if a lookup replaces staff.
  const int32_t part = staff->PartNumber;
  for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next) {
    if (StartFraction(*n) <= f || !Takes(*n, withContinuations)) continue;
    SetPositionToNote(b, *n);
    TGraphNote* g = nullptr;
    const bool found = PageDescr.FindNoteGraphic(n, system, staff, g);
    // The time test alone is not enough, since a later note may still be drawn at or left of x;
    // such a note is skipped and the loop goes on. A note without a graphic ends the search with
    // false.
    if (!found || g->X > x) {
      pageChanged = false;
      bar = b;
      if (found) graphic = g;
      return found;
    }
  }
  // Later bars need no test against x: their first accepted note is the next one, and bars without
  // one are stepped over.
  for (barheadtyp* next = b->Next; next; next = next->Next) {
    TNoteRec* n = PartFirstNote(next, part);
    while (n && !Takes(*n, withContinuations)) n = n->Next;
    if (n) return TakeNoteOfBar(*this, next, *n, system, staff, graphic, bar, pageChanged);
  }
  return false;
}

bool Museq_D::PreviousNoteAt(TLayoutPoint point, bool withContinuations, TGroupStaff*& system, TPartStaff*& staff,
                             TGraphNote*& graphic, barheadtyp*& bar, bool& pageChanged) {
  if (!system || !staff) return false;
  const int32_t x = point.X - 3;
  double f = 0;
  barheadtyp* b = BarUnderX(*this, *system, x, f);
  if (!b) return false;
  const int32_t part = staff->PartNumber;
  // Notes are walked through Next, so the bar's notes are gathered first and then read from the
  // back.
  std::vector<TNoteRec*> notes;
  CollectBarNotes(b, part, withContinuations, notes);
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    TNoteRec* n = *it;
    if (StartFraction(*n) >= f) continue;
    SetPositionToNote(b, *n);
    TGraphNote* g = nullptr;
    const bool found = PageDescr.FindNoteGraphic(n, system, staff, g);
    if (!found || g->X < x) {
      pageChanged = false;
      bar = b;
      if (found) graphic = g;
      return found;
    }
  }
  for (barheadtyp* prev = b->Prev; prev; prev = prev->Prev) {
    notes.clear();
    CollectBarNotes(prev, part, withContinuations, notes);
    // The last accepted note of the nearest earlier bar that has one is the previous note.
    if (!notes.empty()) return TakeNoteOfBar(*this, prev, *notes.back(), system, staff, graphic, bar, pageChanged);
  }
  return false;
}

}  // namespace quor
