// Spelling notes: a pitch in the key takes the key's step; any other is
// written on the step that forms the fewest odd intervals with the notes
// around it.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/Sequence_B.h"

namespace quor {

namespace {

constexpr uint8_t kUnspelled = 255;
// Notes waiting for the conflict rule; when the list is full, the older
// half is spelled first.
constexpr size_t kWorkListSize = 500;
constexpr size_t kWorkListFlush = 250;

// The alteration a pitch needs when written on a step: -2 (double flat)
// to 2 (double sharp).
int32_t AlterationOn(int32_t pitch, int32_t step) {
  int32_t a = pitch % 12 - kStepNaturalClass[static_cast<size_t>(step)];
  if (a > 6) a -= 12;
  if (a < -6) a += 12;
  return a;
}

struct TCollectedNote {
  TNoteRec* Note;
  barheadtyp* Bar;
  int32_t Stop;  // the step at which the scan of the key stopped
  int32_t Key;
};

// Spells a note not in the key on the raised step below Stop or on Stop
// lowered; false when a later piece of its tone found in the key has
// spelled it since.
bool SpellCollected(const TCollectedNote& w, int32_t part) {
  TNoteRec* p = w.Note;
  if (p->Spelling != kUnspelled) return false;
  const int32_t f = w.Stop;
  const int32_t below = (f + 6) % 7;

  TNoteRec* from = PartFirstNote(w.Bar, part);
  while (from && NoteStartsAfterEnd(*from, *p)) from = from->Next;
  // p on either step against every spelled note from there on; the
  // written positions are worked out once per note.
  const int32_t belowAt = WrittenPosition(below, p->Pitch), stopAt = WrittenPosition(f, p->Pitch);
  int32_t conflictsBelow = 0, conflictsAt = 0;
  for (TNoteRec* n = from; n; n = n->Next) {
    if (n->Spelling > 6) continue;
    const int32_t at = WrittenPosition(n->Spelling, n->Pitch);
    conflictsBelow += WrittenIntervalConflict(belowAt, p->Pitch, at, n->Pitch);
    conflictsAt += WrittenIntervalConflict(stopAt, p->Pitch, at, n->Pitch);
  }

  int32_t choice = f;
  // With equal conflicts, a double accidental is never chosen where the
  // other step needs at most a single one.
  const bool doubleBelow = std::abs(AlterationOn(p->Pitch, below)) >= 2;
  const bool doubleAt = std::abs(AlterationOn(p->Pitch, f)) >= 2;
  if (conflictsBelow < conflictsAt) {
    choice = below;
  } else if (conflictsBelow == conflictsAt && doubleBelow != doubleAt) {
    choice = doubleBelow ? f : below;
  } else if (conflictsBelow == conflictsAt) {
    // A neighbour within a semitone: p leads up to it, down to it, or takes
    // the spelling of the same pitch.
    int32_t found = -1;
    auto consider = [&](const TNoteRec* n) {
      const int32_t d = static_cast<int32_t>(n->Pitch) - p->Pitch;
      if (d == 1)
        found = below;
      else if (d == -1)
        found = f;
      else if (d == 0 && n->Spelling <= 6)
        found = n->Spelling;
      return found >= 0;
    };
    for (const TNoteRec* n = p->Next; n && !consider(n); n = n->Next) {
    }
    if (found < 0 && w.Bar->Next)
      for (const TNoteRec* n = PartFirstNote(w.Bar->Next, part); n && !consider(n); n = n->Next) {
      }
    if (found >= 0) {
      choice = found;
    } else {
      for (const TNoteRec* n = from; n; n = n->Next) {
        if (n == p) {
          int32_t scaleBelow = 0, scaleAt = 0;
          for (int32_t k = 0; k < 7; ++k) {
            const int32_t scalePitch = kStepNaturalClass[static_cast<size_t>(k)] + KeyAlteration(w.Key, k);
            scaleBelow += SpellingConflict(p->Pitch, below, scalePitch, k);
            scaleAt += SpellingConflict(p->Pitch, f, scalePitch, k);
          }
          choice = scaleBelow < scaleAt ? below : f;
          if (scaleBelow == scaleAt) {
            // A natural sign cancelling the key reads better than a
            // chromatic step (B natural in E flat, not C flat).
            auto cancels = [&](int32_t step) {
              return AlterationOn(p->Pitch, step) == 0 && KeyAlteration(w.Key, step) != 0;
            };
            if (cancels(below) && !cancels(f)) choice = below;
          }
          break;
        }
        if (n->Pitch == p->Pitch && n->Spelling <= 6) {
          choice = n->Spelling;
          break;
        }
      }
    }
  }
  for (TNoteRec* q = p; q; q = q->TiePrev) q->Spelling = static_cast<uint8_t>(choice);
  return true;
}

// The spelled notes of one run of SpellNotes: each decision reaches the
// earlier pieces of its tone at once; at the end the last decision of each
// tone also goes to its later pieces that were spelled before (beyond the
// bars spelled now), so that no piece keeps another step. A later piece
// still to be spelled is left to the run that spells its bar.
class TSpellRun {
 public:
  void Spell(const TCollectedNote& w, int32_t part) {
    if (SpellCollected(w, part)) decided_.push_back(w.Note);
  }
  void Finish() {
    for (TNoteRec* n : decided_)
      for (TNoteRec* q = n->TieNext; q; q = q->TieNext)
        if (q->Spelling != kUnspelled) q->Spelling = n->Spelling;
    decided_.clear();
  }

 private:
  std::vector<TNoteRec*> decided_;
};

// Spells the bar's unspelled notes of the part that the key settles and
// queues the others, spelling the older half of a full queue.
void SpellBarNotes(barheadtyp* bar, int32_t part, std::vector<TCollectedNote>& work, TSpellRun& run) {
  TNoteRec* first = PartFirstNote(bar, part);
  if (!first) return;
  const int32_t key = bar->Keys ? KeyOfPart(*bar->Keys, part) : 0;
  std::array<int32_t, 7> scale;
  for (int32_t s = 0; s < 7; ++s)
    scale[static_cast<size_t>(s)] = kStepNaturalClass[static_cast<size_t>(s)] + KeyAlteration(key, s);
  for (TNoteRec* n : ListOf(first)) {
    if (n->Spelling != kUnspelled) continue;
    const int32_t c = n->Pitch % 12;
    int32_t stop = 0;
    bool inKey = false;
    for (int32_t s = 0; s < 7; ++s) {
      const int32_t e = scale[static_cast<size_t>(s)];
      if (e == c) {
        SetTieChainSpelling(n, static_cast<uint8_t>(s));
        inKey = true;
        break;
      }
      if (c < e) {
        stop = s;
        break;
      }
    }
    if (inKey) continue;
    work.push_back({n, bar, stop, key});
    if (work.size() == kWorkListSize) {
      for (size_t j = 0; j < kWorkListFlush; ++j) run.Spell(work[j], part);
      work.erase(work.begin(), work.begin() + kWorkListFlush);
    }
  }
}

}  // namespace

void Museq_B::SpellNotes(barheadtyp* FirstBar, int32_t Count, int32_t Part) {
  TEditGuard edit(*this);
  std::vector<TCollectedNote> work;
  work.reserve(kWorkListSize);
  TSpellRun run;
  barheadtyp* bar = FirstBar;
  for (int64_t i = 0; bar && i <= Count; ++i, bar = bar->Next) SpellBarNotes(bar, Part, work, run);
  for (const TCollectedNote& w : work) run.Spell(w, Part);
  run.Finish();
}

void Museq_B::SpellNotesOfParts(barheadtyp* FirstBar, int32_t Count, const TBigSet& PartSet) {
  SpellNotesOfParts(*this, FirstBar, Count, PartSet);
}

void Museq_B::SpellNotesOfParts(Museq_A& Song, barheadtyp* FirstBar, int32_t Count, const TBigSet& PartSet) {
  TEditGuard edit(Song);
  // Each part keeps its own queue, so that every part is spelled exactly as
  // SpellNotes spells it alone; the bars are read once for all of them.
  std::vector<int32_t> parts;
  for (int32_t v = -1; PartSet.Next(v) >= 0;) parts.push_back(v);
  std::vector<std::vector<TCollectedNote>> work(parts.size());
  for (auto& w : work) w.reserve(kWorkListSize);
  std::vector<TSpellRun> runs(parts.size());
  barheadtyp* bar = FirstBar;
  for (int64_t i = 0; bar && i <= Count; ++i, bar = bar->Next) {
    PrefetchBarObjects(bar->Next);
    for (size_t k = 0; k < parts.size(); ++k) SpellBarNotes(bar, parts[k], work[k], runs[k]);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    for (const TCollectedNote& w : work[k]) runs[k].Spell(w, parts[k]);
    runs[k].Finish();
  }
}

}  // namespace quor
