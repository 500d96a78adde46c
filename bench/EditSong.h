// The editing benchmarks' song: the render benchmark's 32 parts x 2,000
// bars with one passage per part (key 10 + part), and what puts it back
// as it was between runs.
#pragma once
#include <algorithm>
#include <memory>
#include <vector>

#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/Sequence_B.h"
#include "RenderSong.h"

namespace quor::bench {

constexpr int32_t kRegionBar = 1000;  // mid-song

inline Museq_D& RegionSong() {
  static std::unique_ptr<Museq_D> song = [] {
    auto made = BigSong<Museq_D>(true);
    for (int32_t p = 0; p < kParts; ++p) {
      const int32_t key = made->Passages->AddPassage(0, "P", p, 0, 0, kBars - 1, 3071);
      for (barheadtyp* b = made->Head; b; b = b->Next) {
        for (TNoteRec* n : ListOf(PartFirstNote(b, p))) n->PassageId = key;
        for (TBarEventRec* e : ListOf(b->Events))
          if (e->Part == p && e->Type != kEvTempo) e->PassageId = key;
      }
    }
    return made;
  }();
  return *song;
}

// Gives the objects of passages that a split made back to their part's
// own passage (key 10 + part), and deletes those passages.
inline void RestorePassages(Museq_B& song) {
  std::vector<TPassage> made;
  song.Passages->ForEach([&](TPassage& p) {
    if (p.Key < 10 || p.Key >= 10 + kParts) made.push_back(p);
  });
  for (const TPassage& p : made) {
    RenumberPassageObjects(song.Head, std::max(p.StartBar - 1, 0), 0, kBars - 1, -1, p.Part, p.Key,
                           10 + p.Part);
    song.Passages->DeletePassage(p.Key);
  }
}

// Puts back the notes and controllers of emptied bars and the passages.
inline void RefillRegion(Museq_B& song, int32_t first, int32_t count) {
  Museq_A::TEditGuard edit(song);
  RestorePassages(song);
  barheadtyp* bar = song.BarByIndex(first);
  for (int32_t i = 0; bar && i < count; ++i, bar = bar->Next)
    for (int32_t p = 0; p < kParts; ++p) {
      const int32_t key = 10 + p;
      if (!PartFirstNote(bar, p)) {
        TNoteRec** tail = &PartSlot(bar, p, true)->FirstNote;
        for (uint8_t s = 0; s < 16; ++s) {
          AppendNote(tail, s, static_cast<uint8_t>(48 + (s + p) % 24));
          if (s % 4 == 0) {
            AppendNote(tail, s, static_cast<uint8_t>(52 + p % 12));
            AppendNote(tail, s, static_cast<uint8_t>(55 + p % 12));
          }
        }
        for (TNoteRec* n : ListOf(PartFirstNote(bar, p))) n->PassageId = key;
        TBarEventRec* cursor = nullptr;
        InsertBarEvent(bar, cursor, NewBarEvent(kEvController, 11, p, 40, 0, 0, key));
        InsertBarEvent(bar, cursor, NewBarEvent(kEvController, 11, p, 100, 0, 1536, key));
      }
      if (TPassage* passage = song.Passages->FindPassage(key)) {
        passage->StartBar = 0;
        passage->StartTick = 0;
        passage->EndBar = kBars - 1;
        passage->EndTick = 3071;
      }
    }
}

// Marks the rectangle and cuts it into a separate chain.
inline void CutRegion(Museq_B& song, const TMarkRect& rect, TMarkStruc& struc, TBarChainPtr& chain,
                      std::unique_ptr<TPassagLimes>& limits) {
  const TPartToRowFn rowOf = [](int32_t p) { return p; };
  const TRowToPartFn partOf = [](int32_t r) { return r < kParts ? r : -1; };
  uint32_t kinds = 0;
  song.MarkRegion(&rect, 0x7F8, struc, rowOf, partOf, kinds);
  song.CopyMarkedBars(chain, limits, struc, true, true);
}

}  // namespace quor::bench
