// Small builders for song tests: a song of n bars, tempo changes, notes.
#pragma once
#include <memory>

#include "song/BarMath.h"
#include "song/Museq.h"

namespace quor::test {

// A song of count bars of num/den at the given initial tempo, timed.
template <class Song = Museq_A>
std::unique_ptr<Song> MakeSong(int32_t count, uint8_t num = 4, uint8_t den = 4, double tempo = 100) {
  auto song = std::make_unique<Song>();
  song->InitContainers();
  song->InitialTempo->SetTempo(tempo);
  NewBarChain(count, song->Head, nullptr, den, num, nullptr, song->BarsChanged);
  song->RecalcTiming();
  return song;
}

// A tempo change at a tick of a bar (the caller runs the timing pass).
inline void AddTempoChange(barheadtyp* bar, int32_t tick, double tempo) {
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(bar, cursor, NewTempoEvent(tempo, tick, 0));
}

// A note of a part, appended to the part's list.
inline TNoteRec* AddNote(barheadtyp* bar, int32_t part, uint8_t start, uint8_t len, uint8_t den,
                         uint8_t pitch = 60) {
  auto n = NewNoteRec();
  n->StartNum = start;
  n->LenNum = len;
  n->Den = den;
  n->Pitch = pitch;
  TNoteRec** link = &PartSlot(bar, part, true)->FirstNote;
  while (*link) link = &(*link)->Next;
  *link = n.release();
  return *link;
}

}  // namespace quor::test
