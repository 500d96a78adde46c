// The display lock's holder depth and the grace notes that wait for its
// last release.
#include <utility>

#include "song/Museq.h"
#include "song/NoteFlags.h"

namespace quor {

void Museq_A::LockDisplay() {
  DisplayLock.Enter();
  ++DisplayDepth;
}

void Museq_A::UnlockDisplay() {
  if (--DisplayDepth > 0 || PendingGraces.empty()) {
    DisplayLock.Leave();
    return;
  }
  std::vector<TPendingGrace> pending = std::move(PendingGraces);
  PendingGraces.clear();
  DisplayLock.Leave();
  // The playback lock is never taken while the display lock is held, so
  // the edit starts only now; the notes are looked up again, as another
  // edit may have come in between.
  TEditGuard edit(*this);
  for (const TPendingGrace& g : pending) {
    barheadtyp* bar = BarByIndex(g.Bar);
    if (!bar) continue;
    for (TNoteRec* n : ListOf(PartFirstNote(bar, g.Part)))
      if (n == g.Note) {
        SetNoteGraceBit(*n, false);
        break;
      }
  }
}

void Museq_A::DeferGraceToNormal(barheadtyp* bar, int32_t part, TNoteRec* note) {
  for (const TPendingGrace& g : PendingGraces)
    if (g.Note == note) return;
  PendingGraces.push_back({BarIndex(bar), part, note});
}

}  // namespace quor
