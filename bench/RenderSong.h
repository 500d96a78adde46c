// The render benchmark's song, shared with the editing benchmarks: 32 MIDI
// parts x 2,000 bars of dense sixteenths with a triad on every beat, and
// 200 tempo changes.
#pragma once
#include <cstdint>
#include <memory>

#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"

namespace quor::bench {

constexpr int32_t kParts = 32;
constexpr int32_t kBars = 2000;

inline void AppendNote(TNoteRec**& tail, uint8_t start, uint8_t pitch) {
  auto n = NewNoteRec();
  n->StartNum = start;
  n->LenNum = 1;
  n->Den = 16;
  n->NoteValue = 16;
  n->Pitch = pitch;
  n->Velocity = 90;
  *tail = n.release();
  tail = &(*tail)->Next;
}

// 32 MIDI parts of dense sixteenths with a triad on every beat, 200 tempo
// changes; with rampsEverywhere two controller ramps per bar and part, else
// controllers only in the first bar.
template <class Song>
std::unique_ptr<Song> BigSong(bool rampsEverywhere) {
  auto song = std::make_unique<Song>();
  song->InitContainers();
  NewBarChain(kBars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  for (int32_t p = 0; p < kParts; ++p) AddPart(*song->Parts, *song->Lines, kPartMidi, p, "P");
  int32_t index = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++index) {
    for (int32_t p = 0; p < kParts; ++p) {
      TNoteRec** tail = &PartSlot(b, p, true)->FirstNote;
      for (uint8_t s = 0; s < 16; ++s) {
        AppendNote(tail, s, static_cast<uint8_t>(48 + (s + p) % 24));
        if (s % 4 == 0) {
          AppendNote(tail, s, static_cast<uint8_t>(52 + p % 12));
          AppendNote(tail, s, static_cast<uint8_t>(55 + p % 12));
        }
      }
      TBarEventRec* cursor = nullptr;
      if (rampsEverywhere || index == 0) {
        InsertBarEvent(b, cursor, NewBarEvent(kEvController, 11, p, 40, 0, 0, 0));
        InsertBarEvent(b, cursor, NewBarEvent(kEvController, 11, p, 100, 0, 1536, 0));
        if (index == 0) InsertBarEvent(b, cursor, NewBarEvent(kEvController, 7, p, 90, 1, 0, 0));
      }
    }
    if (index % (kBars / 200) == 0) {
      TBarEventRec* cursor = nullptr;
      InsertBarEvent(b, cursor, NewTempoEvent(90 + index % 40, 384 * (index % 8), 0));
    }
  }
  song->RecalcTiming();
  for (int32_t p = 0; p < kParts; ++p) song->RebuildControlInstances(p);
  return song;
}

}  // namespace quor::bench
