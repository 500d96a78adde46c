/*
 * Keeps the keys held in step entry and their length markers in one list, and turns a released key
 * into tied notes in the song. AddHeldKey and SetStepDivision append to the list; ReleaseHeldKey
 * takes a key's entry with the markers behind it, inserts one piece per segment and then drops the
 * entry. A marker counts for the keys that stand before it, so the order of the list carries
 * meaning and must be kept. Releasing a key and changing the step division need Song; the other
 * methods work on the list alone.
 */
#include "notation/NoteStepEntryStruc.h"

#include <algorithm>

#include "base/BigSet.h"
#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PassColl.h"
#include "song/UndoStack.h"

namespace quor {

namespace {

// A step count of 0 (from a song file) counts as 1.
int32_t Steps(const TGridState& c) { return std::max<int32_t>(c.GridSteps, 1); }

// Where step `step` of `steps` lies in the bar, in ticks from its start.
int32_t StepTicks(const barheadtyp* bar, int32_t step, int32_t steps) {
  // Multiplies before dividing, so that only the final result is rounded: step 1 of 7 in a bar of
  // 1920 ticks gives 274, and step 7 of 7 gives exactly 1920.
  return static_cast<int32_t>(RoundEven64(static_cast<long double>(BarLengthTicks(bar)) * step / steps));
}

// One end of a segment of a tone: a bar and a step on that bar's grid.
struct TStepPoint {
  int32_t BarIndex = 0;
  int32_t Step = 0;
  int32_t Steps = 1;
  barheadtyp* Bar = nullptr;  // none when the bar no longer exists
  int64_t Tick = 0;           // from the song's start
};

}  // namespace

void TNoteStepEntryStruc::AddHeldKey(int32_t pitch, int32_t spelling, int32_t velocity, int32_t part, int32_t bar,
                                     const TGridState& cursor) {
  TNoteStepEntryRec rec;
  rec.Cursor = cursor;
  rec.Bar = bar;
  rec.Pitch = pitch;
  rec.Spelling = spelling;
  rec.Velocity = velocity;
  rec.Part = part;
  rec.Collected = 0;
  Add(rec);
}

int32_t TNoteStepEntryStruc::FirstHeldKey() const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Entry(i).Pitch != -1) return i;
  return -1;
}

void TNoteStepEntryStruc::DeleteHeldEntry(int32_t index) {
  // Stays true for index 0 as well. With marker, key A, marker, key B, deleting A takes both
  // markers along and leaves B; deleting B removes B alone, because A still needs the marker after
  // it.
  bool onlyMarkersBefore = true;
  for (int32_t j = 0; j < index; ++j)
    if (Entry(j).Pitch != -1) onlyMarkersBefore = false;
  Delete(index);
  if (!onlyMarkersBefore) return;
  // No key that went down earlier needs the markers in front any more.
  for (int32_t j = 0; j < index; ++j) Delete(0);
  while (Count() > 0 && Entry(0).Pitch == -1) Delete(0);
}

bool TNoteStepEntryStruc::ReleaseHeldKey(int32_t pitch, int32_t part, bool appendUndo, TReleasedTone& tone,
                                         const TGridState& releaseCursor, int32_t releaseBar) {
  tone = {};
  int32_t index = -1;
  // When the same pitch and part went down twice, the earliest entry is the one released.
  for (int32_t i = 0; i < Count(); ++i)
    if (Entry(i).Pitch == pitch && Entry(i).Part == part) {
      index = i;
      break;
    }
  // The pitch range also keeps -1 from releasing a marker as if it were a key.
  if (index < 0 || !Song || pitch < 0 || pitch > 127) return false;
  Museq_D& song = *Song;
  const TNoteStepEntryRec held = Entry(index);

  // The segment ends: the key's step, every marker made since, and the
  // end of the release step.
  std::vector<TStepPoint> points;
  // A point whose bar is gone keeps Tick 0, and the segments on both sides of it are skipped
  // below.
  auto addPoint = [&](int32_t bar, int32_t step, int32_t steps) {
    TStepPoint p{bar, step, steps, song.BarByIndex(bar), 0};
    if (p.Bar) p.Tick = p.Bar->StartTick + StepTicks(p.Bar, step, steps);
    points.push_back(p);
  };
  addPoint(held.Bar, held.Cursor.GridStep, Steps(held.Cursor));
  for (int32_t j = index + 1; j < Count(); ++j)
    if (Entry(j).Pitch == -1) addPoint(Entry(j).Bar, Entry(j).Cursor.GridStep, Steps(Entry(j).Cursor));
  // The +1 gives a key released on its own step one whole step: step 2 of 8 in a bar of 1920 ticks
  // runs from tick 480 to 720.
  addPoint(releaseBar, releaseCursor.GridStep + 1, Steps(releaseCursor));

  // What undo must restore: every bar the segments reach.
  int32_t lo = points.front().BarIndex, hi = lo;
  for (const TStepPoint& p : points) {
    lo = std::min(lo, p.BarIndex);
    hi = std::max(hi, p.BarIndex);
  }
  const int32_t songLast = song.Tail ? song.BarIndex(song.Tail) : 0;
  // lo is clamped first, so that it can serve as a valid lower bound for hi.
  lo = std::clamp(lo, 0, songLast);
  hi = std::clamp(hi, lo, songLast);

  bool saved = false;
  TNoteRec* previous = nullptr;
  barheadtyp* firstBar = nullptr;
  barheadtyp* lastBar = nullptr;
  {
    const Museq_A::TEditGuard edit(song);
    for (size_t k = 0; k + 1 < points.size(); ++k) {
      const TStepPoint& from = points[k];
      const TStepPoint& to = points[k + 1];
      // A marker on the very step where the key went down makes an empty segment. Skipping it
      // leaves previous alone, so the next piece still ties to the last one inserted.
      if (!from.Bar || !to.Bar || to.Tick - from.Tick <= 0) continue;
      const int32_t length = static_cast<int32_t>(std::min<int64_t>(to.Tick - from.Tick, INT32_MAX));
      // One snapshot covers all pieces, and a tone without length leaves none behind.
      if (!saved) {
        // Undo takes the song back to just before the first piece.
        if (appendUndo)
          UndoStack().AddUndoSnapshot(&song, 0, lo, hi);
        else
          UndoStack().PushUndo(LangText(150), &song, 0, lo, hi);
        saved = true;
      }
      barheadtyp* startBar = nullptr;
      TNoteRec* first = song.InsertNote(from.Bar, part, static_cast<uint8_t>(pitch), 255,
                                        static_cast<uint8_t>(std::clamp(held.Velocity, 1, 127)), from.Steps,
                                        StepTicks(from.Bar, from.Step, from.Steps), length, length, startBar);
      if (!first) continue;
      if (previous) {
        previous->TieNext = first;
        first->TiePrev = previous;
      }
      if (!tone.FirstNote) {
        tone.FirstNote = first;
        firstBar = startBar;
      }
      barheadtyp* bar = startBar;
      TNoteRec* last = first;
      // Steps along the ties to the piece's last note, moving bar with it, so that the next
      // segment is tied to the end of this one.
      while (NextTiePiece(bar, last)) {
      }
      previous = last;
      lastBar = bar;
    }
    if (tone.FirstNote) {
      tone.FirstBar = held.Bar;
      tone.LastBar = song.BarIndex(lastBar);
      if (song.Passages) {
        const int32_t key = song.Passages->PlacePassage(
            song, part, song.BarIndex(firstBar), NoteSoundStartTicks(firstBar, *tone.FirstNote), tone.LastBar,
            NoteEndTicks(lastBar, *previous), nullptr);
        SetTieChainPassage(tone.FirstNote, key);
      }
      // A spelling of 0..6 is set on the whole tie chain; with any other value the part's notes
      // are spelled afresh over the tone's bars.
      if (held.Spelling == 255 || held.Spelling < 0 || held.Spelling > 6)
        song.SpellNotes(firstBar, tone.LastBar - song.BarIndex(firstBar), part);
      else
        SetTieChainSpelling(tone.FirstNote, static_cast<uint8_t>(held.Spelling));
    }
  }
  // Also reached when nothing was inserted, so a released key does not stay in the list.
  DeleteHeldEntry(index);
  return tone.FirstNote != nullptr;
}

bool TNoteStepEntryStruc::CollectHeldKeys(int32_t part, TBigSet& pitches, double& fraction, int32_t& bar) {
  pitches.Clear();
  fraction = 0;
  bar = -1;
  int32_t latest = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    const TNoteStepEntryRec& e = Entry(i);
    if (e.Pitch < 0 || e.Part != part) continue;
    // Comes before the Collected test: the set holds the keys collected earlier too, while the
    // position comes from the new ones alone.
    if (e.Pitch <= 127) pitches.Include(e.Pitch);
    if (e.Collected) continue;
    if (latest < 0) {
      latest = i;
      continue;
    }
    const TNoteStepEntryRec& l = Entry(latest);
    // Later bar, else later fraction of the bar (compared exactly).
    const int64_t a = int64_t{e.Cursor.GridStep} * Steps(l.Cursor), b = int64_t{l.Cursor.GridStep} * Steps(e.Cursor);
    // Cross-multiplied, so no division is needed: step 3 of 8 against step 1 of 3 compares 9 with
    // 8 and is later. At equal positions the earlier entry stays.
    if (e.Bar > l.Bar || (e.Bar == l.Bar && a > b)) latest = i;
  }
  if (latest < 0) return false;
  const TNoteStepEntryRec& l = Entry(latest);
  bar = l.Bar;
  fraction = static_cast<double>(l.Cursor.GridStep) / Steps(l.Cursor);
  for (int32_t i = 0; i < Count(); ++i) {
    TNoteStepEntryRec& e = Entry(i);
    if (e.Pitch >= 0 && e.Part == part) e.Collected = 1;
  }
  return true;
}

bool TNoteStepEntryStruc::SetStepDivision(int32_t n) {
  // The step count is a byte: 0 or more than 255 steps cannot be held.
  if (!Song || n < 1 || n > 255) return false;
  Museq_D& song = *Song;
  const int32_t k = song.GridStep, s = std::max<int32_t>(song.GridSteps, 1);
  if (Count() == 0) {
    // Step 3 of 4 becomes step 6 of 8. A result rounded up to n wraps to step 0: step 3 of 4 with
    // n = 2 gives 1.5, then 2, then 0.
    song.GridStep = static_cast<uint8_t>(RoundEven64(static_cast<long double>(k) * n / s) % n);
    song.GridSteps = static_cast<uint8_t>(n);
    return true;
  }
  // With keys held the cursor must not shift, as the lengths depend on it: step 1 of 4 fits n = 8
  // as step 2, but n = 6 is refused.
  if ((int64_t{k} * n) % s != 0) return false;
  song.GridStep = static_cast<uint8_t>(int64_t{k} * n / s);
  song.GridSteps = static_cast<uint8_t>(n);
  TNoteStepEntryRec marker;
  // Read after the song has changed, so the marker carries the new grid.
  marker.Cursor = {song.GridStep, song.GridSteps, song.GridDenominator, song.GridNumerator};
  marker.Bar = song.CurrentPos.BarIndex;
  marker.Pitch = -1;
  marker.Velocity = 100;
  marker.Part = -1;
  Add(marker);
  return true;
}

void TNoteStepEntryStruc::ReplacePitch(int32_t oldPitch, int32_t newPitch) {
  for (int32_t i = 0; i < Count(); ++i)
    if (Entry(i).Pitch == oldPitch) Entry(i).Pitch = newPitch;
}

void TNoteStepEntryStruc::RemovePitch(int32_t pitch) {
  // Runs backwards, so a deletion does not move entries still to be tested.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Entry(i).Pitch == pitch) Delete(i);
}

bool TNoteStepEntryStruc::RemoveHeldKey(int32_t pitch, int32_t part) {
  for (int32_t i = 0; i < Count(); ++i)
    if (Entry(i).Pitch == pitch && Entry(i).Part == part) {
      DeleteHeldEntry(i);
      return true;
    }
  return false;
}

}  // namespace quor
